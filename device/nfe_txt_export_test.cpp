// nfeDllConvTXTXML's reply and files: the XML where it was asked for (a folder without the
// trailing delimiter is a folder; no name means the default name), "ERRO: " texts naming
// the fault, and nothing left behind when the conversion fails.
#include <gtest/gtest.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <string>

#include "device/nfe_txt_export.h"
#include "platform/platform.h"
#include "shared/encoding.h"
#include "shared/files.h"

namespace {

namespace fs = std::filesystem;

const std::string kKey = "35240112345678000195550010000001231123456781";

class NfeTxtExport : public ::testing::Test {
protected:
  void SetUp() override {
    // The process id in the name keeps concurrent runs from sharing a folder.
    dir_ = fs::temp_directory_path() / ("orl-txt-export-" + std::to_string(::getpid()));
    // Anything left from an earlier run with the same id is removed first.
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "xml");
    ASSERT_TRUE(shared::readFileBytes(std::string(ORL_SOURCE_ROOT) + "/fiscal/txt/testdata/emitter-4.00-illustration.txt", txt_));
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string write(const std::string& name, const std::string& bytes) {
    const std::string path = (dir_ / name).string();
    EXPECT_TRUE(shared::writeFileBytes(path, bytes));
    return path;
  }
  std::string reply() {
    std::string bytes;
    EXPECT_TRUE(shared::readFileBytes((dir_ / "FISCMD.RET").string(), bytes));
    return shared::cp1252ToUtf8(bytes);
  }
  std::size_t xmlFiles() {
    std::size_t n = 0;
    // Every entry counts, so any file left in the xml folder shows up.
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir_ / "xml")) ++n;
    return n;
  }

  fs::path dir_;
  std::string txt_;
};

TEST_F(NfeTxtExport, WritesTheXmlWithTheDefaultOrTheGivenName) {
  // An empty name must produce the default key-based file name.
  const std::string folder = dir_.string() + "/";  // the caller gives its folder with the delimiter
  const std::string txt = write("nota.txt", txt_);
  EXPECT_EQ(device::convertNfeTxt(folder, txt, (dir_ / "xml").string(), ""), 0);
  EXPECT_EQ(reply(), "OK:");
  std::string xml;
  ASSERT_TRUE(shared::readFileBytes((dir_ / "xml" / (kKey + "-nfe.xml")).string(), xml));
  EXPECT_NE(xml.find("<infNFe versao=\"4.00\" Id=\"NFe" + kKey + "\">"), std::string::npos);
  // This time the xml folder carries a trailing delimiter and an explicit name, so both folder
  // forms are covered.
  EXPECT_EQ(device::convertNfeTxt(folder, txt, (dir_ / "xml").string() + "/", "nota.xml"), 0);
  EXPECT_EQ(reply(), "OK:");
  EXPECT_TRUE(fs::exists(dir_ / "xml" / "nota.xml"));
}

TEST_F(NfeTxtExport, RefusalsReplyErroAndLeaveNoXml) {
  const std::string folder = dir_.string() + "/";  // the caller gives its folder with the delimiter
  // The text is cut 20 bytes past the first "W02|", which leaves that record short of fields and
  // drops everything after it.
  const std::string bad = txt_.substr(0, txt_.find("W02|") + 20);
  const struct {
    const char* label;
    std::string txt, name, reply;
  } cases[] = {
      {"missing file", (dir_ / "nenhum.txt").string(), "",
       "ERRO: arquivo não encontrado ou ilegível: " + (dir_ / "nenhum.txt").string()},
      {"empty file", write("vazio.txt", ""), "", "ERRO: arquivo vazio"},
      {"truncated file", write("cortado.txt", bad), "",
       "ERRO: Linha 20, registro W02: quantidade de campos inválida: 3 (o leiaute 4.00 tem 20)"},
      {"binary file", write("binario.txt", std::string("NOTAFISCAL|1|\n\0\x01\x02", 17)), "",
       "ERRO: Linha 2: o arquivo não é texto (byte de controle 0 na posição 15)"},
      {"unknown record", write("desconhecido.txt", txt_.substr(0, txt_.find("\nC|") + 1) + "QQ|1|\n"), "",
       "ERRO: Linha 4, registro QQ: registro desconhecido no leiaute 4.00"},
      {"file name with a folder", write("nota.txt", txt_), "../fora.xml",
       "ERRO: Nome de arquivo XML inválido (não pode conter pastas): ../fora.xml"},
  };
  for (const auto& c : cases) {
    // Every refusal must return -1, write the exact reply and leave the xml folder empty.
    EXPECT_EQ(device::convertNfeTxt(folder, c.txt, (dir_ / "xml").string(), c.name), -1) << c.label;
    EXPECT_EQ(reply(), c.reply) << c.label;
    EXPECT_EQ(xmlFiles(), 0u) << c.label;
  }
  // A name like "../fora.xml" would land in dir_ if folder parts were accepted, so its absence is
  // checked as well.
  EXPECT_FALSE(fs::exists(dir_ / "fora.xml"));
}

TEST_F(NfeTxtExport, AnUnwritableFolderIsAnError) {
  const std::string txt = write("nota.txt", txt_);
  // The target folder is never created, so the write fails. The reply names the full path with the
  // default file name.
  EXPECT_EQ(device::convertNfeTxt(dir_.string() + "/", txt, (dir_ / "naoexiste").string(), ""), -1);
  EXPECT_EQ(reply(), "ERRO: Não foi possível gravar o arquivo " + (dir_ / "naoexiste" / (kKey + "-nfe.xml")).string());
}

// A 2.00 file is completed from the user's settings; without them it is refused naming what
// is missing. It is dated today in São Paulo, as a 2.00 note takes the time of conversion.
TEST_F(NfeTxtExport, Layout200TakesItsValuesFromTheSettings) {
  std::string v200;
  ASSERT_TRUE(shared::readFileBytes(std::string(ORL_SOURCE_ROOT) + "/fiscal/txt/testdata/emitter-2.00-two-items.txt", v200));
  // Subtracting three hours from UTC gives the local date named in the comment above the test.
  const std::time_t now = std::time(nullptr) - 3 * 3600;
  char today[16];
  std::strftime(today, sizeof today, "%Y-%m-%d", std::gmtime(&now));
  // Every occurrence of the fixed date is replaced by today, so the dates in the file match the
  // conversion time.
  for (std::size_t at; (at = v200.find("2024-01-15")) != std::string::npos;) v200.replace(at, 10, today);
  v200.replace(v200.find("NFe35"), 47, "");
  const std::string txt = write("n200.txt", v200);
  ::setenv("ORL_USER_SETTINGS", (dir_ / "registry.ini").c_str(), 1);
  // Settings now point at a file that does not exist yet, so all three values read as empty and
  // the 2.00 file is refused.
  EXPECT_EQ(device::convertNfeTxt(dir_.string() + "/", txt, (dir_ / "xml").string(), "n200.xml"), -1);
  EXPECT_NE(reply().find("ERRO: Linha 3, registro B, campo indFinal: o leiaute 2.00 não tem indFinal"), std::string::npos)
      << reply();
  EXPECT_EQ(xmlFiles(), 0u);
  // The three values are written through the same settings API that convertNfeTxt reads, into the
  // file named by ORL_USER_SETTINGS.
  for (const auto& [name, value] : {std::pair{"TXTIndFinal", "1"}, {"TXTIndPres", "1"}, {"TXTTPag", "01"}})
    ASSERT_TRUE(platform::settingsWrite(platform::RootKey::CurrentUser, "Software\\Orlentis\\Kestrun", name, value));
  EXPECT_EQ(device::convertNfeTxt(dir_.string() + "/", txt, (dir_ / "xml").string(), "n200.xml"), 0) << reply();
  std::string xml;
  ASSERT_TRUE(shared::readFileBytes((dir_ / "xml" / "n200.xml").string(), xml));
  // The values taken from the settings must appear in the XML exactly as written.
  EXPECT_NE(xml.find("<indFinal>1</indFinal><indPres>1</indPres>"), std::string::npos);
  EXPECT_NE(xml.find("<tPag>01</tPag><vPag>150.00</vPag>"), std::string::npos);
  ::unsetenv("ORL_USER_SETTINGS");
}

}  // namespace
