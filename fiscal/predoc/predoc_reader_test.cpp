/*
 * Tests iniReadValue, indexedKey and saveTextToFile against one fixture, written as raw
 * Windows-1252 bytes with CR LF and loaded through IniFile. SetUp resets the regional settings to
 * their defaults before every test, because NumbersFollowTheRegionalSettings changes them. Each
 * test works in a directory named after the process id, which TearDown removes. The read helper
 * forwards to iniReadValue with the process's regional settings.
 */
#include "fiscal/predoc/predoc_reader.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "shared/files.h"
#include "shared/regional.h"

namespace fs = std::filesystem;
using shared::Value;

namespace fiscal::predoc {
namespace {

class PreDocument : public ::testing::Test {
protected:
  void SetUp() override {
    shared::setRegionalSettings(shared::RegionalSettings{});
    dir_ = fs::temp_directory_path() / ("orl-predoc-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
    path_ = (dir_ / "NFE.ini").string();
    // Written the way the ERP writes it: Windows-1252 with CR LF.
    const std::string text =
        "[Identificacao]\r\n"
        "Ide_Status=Impor\r\n"
        "ide_natop =  Venda de mercadoria  \r\n"
        "Ide_Vazio=\r\n"
        "Ide_Aspas=\" entre aspas \"\r\n"
        "Ide_Apost='x'\r\n"
        "Ide_dEmi=13/12/2026\r\n"
        "Ide_dhCont=13/12/2026 10:20:30\r\n"
        "Ide_DataRuim=31/02/2026\r\n"
        "Ide_NFref_Itens=2\r\n"
        "Ide_Dup=primeiro\r\n"
        "Ide_Dup=segundo\r\n"
        "[Emitente]\r\n"
        "Emit_Ender_xCpl=" + std::string(80, 'C') + "\r\n"
        "Emit_xNome=Padaria P\xE3o de A\xE7\xFA" "car\r\n"
        "[ITENS]\r\n"
        "nProdItens=3\r\n"
        "003_Prod_cProd=ABC-3\r\n"
        "Prod_cProd=sem indice\r\n"
        "001_Prod_qCom=1234,56\r\n"
        "001_Prod_vUnCom=1234.56\r\n"
        "001_Prod_Ruim=doze\r\n"
        "001_Prod_Hex=0x1F\r\n"
        "001_Prod_Grande=99999999999\r\n"
        "1000_Prod_cProd=mil\r\n"
        "[Informacoes]\r\n"
        "InfAdic_infCpl=" + std::string(3000, 'x') + "\r\n";
    // Later cases rely on quirks of this fixture. The section [ITENS] is read as "Itens", Ide_Dup
    // appears twice, one value has 3000 characters, and one key is numbered 1000.
    ASSERT_TRUE(shared::writeFileBytes(path_, text));
    ASSERT_TRUE(ini_.loadFromFile(path_));
  }
  void TearDown() override { fs::remove_all(dir_); }

  // The default def is Value(), which the tests expect to read as "" for text and 0 for integers.
  Value read(const char* section, const char* key, const char* type, Value def = Value(),
             int index = 0, int maxLength = 0) {
    return iniReadValue(ini_, section, key, type, def, index, maxLength);
  }

  fs::path dir_;
  std::string path_;
  shared::IniFile ini_;
};

TEST_F(PreDocument, TextValues) {
  struct Case {
    const char* section;
    const char* key;
    Value def;
    const char* expected;
  } cases[] = {
      {"identificacao", "IDE_NATOP", Value(), "Venda de mercadoria"},  // case and blanks
      {"Identificacao", "Ide_Ausente", Value("N"), "N"},               // absent: the default
      {"Identificacao", "Ide_Vazio", Value("N"), ""},                  // present and empty
      {"Identificacao", "Ide_Aspas", Value(), "entre aspas"},          // quotes off, then trim
      {"Identificacao", "Ide_Apost", Value(), "x"},
      {"Identificacao", "Ide_Dup", Value(), "primeiro"},
      {"Emitente", "Emit_xNome", Value(), "Padaria Pão de Açúcar"},    // read as Windows-1252
      {"Nenhuma", "Ide_Status", Value(" d "), "d"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(read(c.section, c.key, "C", c.def).toText(), c.expected) << c.key;
}

TEST_F(PreDocument, NumberedKeys) {
  EXPECT_EQ(indexedKey("tPag", 7), "007_tPag");
  // Index 1000 keeps all four digits; the padding never truncates.
  EXPECT_EQ(indexedKey("Prod_cProd", 1000), "1000_Prod_cProd");
  EXPECT_EQ(read("Itens", "Prod_cProd", "C", Value(), 3).toText(), "ABC-3");
  // Index 0 reads the unnumbered key, which is stored apart from the numbered ones.
  EXPECT_EQ(read("Itens", "Prod_cProd", "C", Value(), 0).toText(), "sem indice");
  EXPECT_EQ(read("Itens", "Prod_cProd", "C", Value(), 1000).toText(), "mil");
  EXPECT_EQ(read("Itens", "nProdItens", "I").toInt(), 3);
  EXPECT_EQ(read("Itens", "nAusente", "I").toInt(), 0);
}

TEST_F(PreDocument, NumbersFollowTheRegionalSettings) {
  // Default settings read "1234,56" as 1234.56 and reject "1234.56", so the next line gets its
  // default 7.0. After the switch to '.', the last line reads that same key as 1234.56.
  EXPECT_DOUBLE_EQ(read("Itens", "Prod_qCom", "N", Value(), 1).toDouble(), 1234.56);
  EXPECT_DOUBLE_EQ(read("Itens", "Prod_vUnCom", "N", Value(7.0), 1).toDouble(), 7.0);
  EXPECT_DOUBLE_EQ(read("Itens", "Prod_Ruim", "N", Value(), 1).toDouble(), 0);
  EXPECT_EQ(read("Itens", "Prod_Hex", "I", Value(), 1).toInt(), 31);
  EXPECT_EQ(read("Itens", "Prod_Ruim", "I", Value(5), 1).toInt(), 5);
  // 99999999999 does not fit in 32 bits, so the default Value() gives 0.
  EXPECT_EQ(read("Itens", "Prod_Grande", "I", Value(), 1).toInt(), 0);  // beyond 32 bits
  // A default that cannot be converted gives zero, and nothing escapes.
  EXPECT_EQ(read("Itens", "Prod_Ruim", "N", Value("abc"), 1), Value(int64_t{0}));
  // A date read with an unconvertible default gives integer 0, not a date.
  EXPECT_EQ(read("Itens", "Prod_Ruim", "D", Value("abc"), 1), Value(int64_t{0}));

  shared::RegionalSettings dot;
  dot.decimalSeparator = '.';
  shared::setRegionalSettings(dot);
  EXPECT_DOUBLE_EQ(read("Itens", "Prod_vUnCom", "N", Value(), 1).toDouble(), 1234.56);
}

TEST_F(PreDocument, Dates) {
  const Value d = read("Identificacao", "Ide_dEmi", "D");
  ASSERT_TRUE(d.isDate());
  EXPECT_EQ(shared::formatDateTime("yyyy-mm-dd", d.toDate()), "2026-12-13");
  const Value dt = read("Identificacao", "Ide_dhCont", "DT");
  EXPECT_EQ(shared::formatDateTime("yyyy-mm-dd hh:nn:ss", dt.toDate()), "2026-12-13 10:20:30");
  // An empty value and the impossible 31/02/2026 both fall back to the default date, whose value
  // is 0.
  EXPECT_EQ(read("Identificacao", "Ide_Vazio", "D").toDate().value, 0);
  EXPECT_EQ(read("Identificacao", "Ide_DataRuim", "D").toDate().value, 0);
}

TEST_F(PreDocument, LengthLimits) {
  EXPECT_EQ(read("Emitente", "Emit_Ender_xCpl", "C", Value(), 0, 60).toText(), std::string(60, 'C'));
  // No maxLength is given, yet the 3000 characters come back as 2047, so the limit is applied when
  // IniFile reads the line.
  EXPECT_EQ(read("Informacoes", "InfAdic_infCpl", "C").toText().size(), 2047u);
  EXPECT_EQ(read("Itens", "Prod_qCom", "N", Value(), 1, 4).toText(), "1234");
  // Nine characters end just before "ã", the first character that takes more than one byte.
  EXPECT_EQ(read("Emitente", "Emit_xNome", "C", Value(), 0, 9).toText(), "Padaria P");
}

TEST_F(PreDocument, MissingFileReadsAsDefaults) {
  shared::IniFile none;
  // The failed load leaves an empty IniFile that still answers every read with defaults.
  EXPECT_FALSE(none.loadFromFile((dir_ / "none.ini").string()));
  EXPECT_EQ(iniReadValue(none, "Itens", "nProdItens", "I", Value()).toInt(), 0);
  EXPECT_EQ(iniReadValue(none, "Identificacao", "Ide_Status", "C", Value()).toText(), "");
}

TEST_F(PreDocument, SaveTextToFileWritesAnsiWithCrLf) {
  const std::string target = (dir_ / "NFC.ini").string();
  // Longer old content checks that the file is replaced, with no leftover tail.
  ASSERT_TRUE(shared::writeFileBytes(target, "old content that is longer"));
  // LF, CR LF and a lone CR all become CR LF, and "ç" and "ã" become single Windows-1252 bytes.
  ASSERT_TRUE(saveTextToFile(target, "[Identificacao]\nIde_natOp=Devolução\r\nx=1\ry=2"));
  std::string bytes;
  ASSERT_TRUE(shared::readFileBytes(target, bytes));
  EXPECT_EQ(bytes, "[Identificacao]\r\nIde_natOp=Devolu\xE7\xE3o\r\nx=1\r\ny=2\r\n");
  shared::IniFile back;
  ASSERT_TRUE(back.loadFromFile(target));
  // The file is read back with the section and key in different letter case.
  EXPECT_EQ(back.readString("IDENTIFICACAO", "ide_natop"), "Devolução");
  EXPECT_FALSE(saveTextToFile((dir_ / "no/such/folder/x.ini").string(), "a"));
}

}  // namespace
}  // namespace fiscal::predoc
