#include "shared/fiscal_text.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "shared/files.h"

namespace fs = std::filesystem;

namespace shared {
namespace {

TEST(XmlStorage, StoresQuotesAsPlaceholdersAndReadsThemBack) {
  const std::string xml = "<xObs campo=\"nota\">D'Ávila `x`</xObs>";
  const std::string stored = xmlStorageText(xml, false);
  EXPECT_EQ(stored, "<xObs campo=¾nota¾>D½Ávila ¨x¨</xObs>");
  EXPECT_EQ(xmlStorageText(stored, true), xml);
}

TEST(XmlStorage, ReadingRepairsAndFoldsPlaceholders) {
  struct Case {
    const char* stored;
    const char* xml;
  } cases[] = {
      {"<protNFe versao=½4.00½>", "<protNFe versao=\"\"4.00\"\">"},
      {"<infProt Id=½½ID123½½><tpAmb>", "<infProt Id='ID123'><tpAmb>"},
      {"a¥b", "a\"b"},
      {"Ló", "L\""},  // the further placeholder wins over the letter
      {"x¢y", "x'y"},
      {"SÂO", "SO"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(xmlStorageText(c.stored, true), c.xml) << c.stored;
}

TEST(FiscalText, RemoveAccents) {
  EXPECT_EQ(removeAccents("Ação"), "Acao");
  EXPECT_EQ(removeAccents("ÀÁÂÃÇÉÊÍÓÔÕÚàáâãçéêíóôõú"), "AAAACEEIOOOUaaaaceeiooou");
  EXPECT_EQ(removeAccents("Èñü"), "Èñü");
}

TEST(FiscalText, TextStreamIsAnsiWithCrLf) {
  auto stream = xmlTextStream("<a>ç</a>\n<b/>");
  EXPECT_EQ(stream->str(), "<a>\xE7</a>\r\n<b/>\r\n");
  EXPECT_EQ(stream->tellg(), 0);
}

TEST(FiscalText, FormatPhone) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"11987654321", "11987654321"},  // mobile with area code
      {"1134567890", "1134567890"},    // fixed with area code
      {"34567890", "  34567890"},      // no area code
      {"987654321", "  987654321"},
      {"0034567890", "  34567890"},    // area 00 is no area
      {"551134567890", "1134567890"},  // country code dropped, last two kept
      {"4567", "  00004567"},
  };
  for (const auto& c : cases) EXPECT_EQ(formatPhone(c.in), c.out) << c.in;
}

TEST(FiscalText, NextParam) {
  std::string key, value, rest = "NOM:Maria| CNP:123|SEM|VAL: 1:2 ";
  nextParam(key, rest, value);
  EXPECT_EQ(key, "NOM");
  EXPECT_EQ(value, "Maria");
  EXPECT_EQ(rest, " CNP:123|SEM|VAL: 1:2 ");
  nextParam(key, rest, value);
  EXPECT_EQ(key, " CNP");  // the blank stays with the key
  nextParam(key, rest, value);
  EXPECT_EQ(key, "");  // no ":" gives no key
  EXPECT_EQ(value, "");
  nextParam(key, rest, value);
  EXPECT_EQ(key, "VAL");
  EXPECT_EQ(value, "1:2");
  EXPECT_EQ(rest, "");
}

class ReplyFiles : public ::testing::Test {
protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("orl-reply-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
    folder_ = dir_.string() + "/";
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
  std::string folder_;
};

TEST_F(ReplyFiles, PublishesTheReplyAndClearsIt) {
  ASSERT_TRUE(writeCommandReply(folder_, "OK:\xE7"));
  std::string bytes;
  ASSERT_TRUE(readFileBytes(folder_ + "FISCMD.RET", bytes));
  EXPECT_EQ(bytes, "OK:\xE7");
  EXPECT_FALSE(fs::exists(folder_ + "FISCMD.TRE"));
  ASSERT_TRUE(writeCommandReply(folder_, "ERRO: x"));  // replaces the last reply
  ASSERT_TRUE(readFileBytes(folder_ + "FISCMD.RET", bytes));
  EXPECT_EQ(bytes, "ERRO: x");
  EXPECT_TRUE(clearCommandFiles(folder_));
  EXPECT_FALSE(fs::exists(folder_ + "FISCMD.RET"));
  EXPECT_TRUE(clearCommandFiles(folder_));  // nothing to delete is no error
}

TEST_F(ReplyFiles, FailsWithoutLeavingTheWorkFile) {
  fs::create_directories(folder_ + "FISCMD.RET/busy");  // a reply that cannot be replaced
  EXPECT_FALSE(writeCommandReply(folder_, "OK:"));
  EXPECT_FALSE(fs::exists(folder_ + "FISCMD.TRE"));
  EXPECT_FALSE(writeCommandReply(dir_.string() + "/missing/", "OK:"));
}

}  // namespace
}  // namespace shared
