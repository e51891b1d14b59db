/*
 * Exercises the fiscal text helpers through their public functions. It covers the storage form of
 * XML in both directions, with round trips over sample fiscal documents and over every printable
 * Windows-1252 character, and the repair of the protocol patterns and of damaged delimiters. It
 * also covers accent folding, the CR LF Windows-1252 stream, telephone formatting and parameter
 * splitting. The reply-file tests run in a per-process temporary folder that their fixture creates
 * and removes.
 */
#include "shared/fiscal_text.h"
#include "shared/xml_text_testing.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "shared/encoding.h"
#include "shared/files.h"

namespace fs = std::filesystem;

namespace shared {
namespace {

TEST(XmlStorage, StoresQuotesAsPlaceholdersAndReadsThemBack) {
  const std::string xml = "<xObs campo=\"nota\">D'Ávila `x`</xObs>";
  const std::string stored = xmlStorageText(xml, false);
  // Each of the three quote signs maps to its own placeholder wherever it stands, in attribute
  // values and in text content alike.
  EXPECT_EQ(stored, "<xObs campo=¾nota¾>D½Ávila ¨x¨</xObs>");
  EXPECT_EQ(xmlStorageText(stored, true), xml);
}

// Every printable Windows-1252 character but the three placeholders ¨ ½ ¾.
std::string printableWindows1252() {
  std::string bytes;
  // Walks the bytes from blank to 0xFF. It skips DEL, the five codes Windows-1252 leaves
  // undefined, and the three placeholder bytes, since XML that holds a placeholder of its own does
  // not come back unchanged from storage form.
  for (int b = 0x20; b <= 0xFF; ++b) {
    const bool undefined = b == 0x81 || b == 0x8D || b == 0x8F || b == 0x90 || b == 0x9D;
    if (b == 0x7F || undefined || b == 0xA8 || b == 0xBD || b == 0xBE) continue;
    bytes += static_cast<char>(b);
  }
  return cp1252ToUtf8(bytes);
}

using shared::testing::escapedXml;

TEST(XmlStorage, ReadingGivesBackWhatWritingStored) {
  const std::string all = printableWindows1252();
  // These documents mix real quotes of both kinds with ¥ ó ¢ Â used as plain letters and signs.
  // They appear in text, attribute values, comments, CDATA, a DOCTYPE and a processing
  // instruction, so reading must not mistake them for delimiters. The last document puts every
  // printable character into an attribute value and into text.
  const std::string docs[] = {
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?><NFe xmlns=\"http://www.portalfiscal.inf.br/nfe\">"
      "<infNFe versao=\"4.00\" Id=\"NFe35260512345678000195550010000045671209315640\"><emit>"
      "<xNome>Padaria D'Ávila Ltda</xNome><enderEmit><xLgr>Rua São João</xLgr>"
      "<xMun>Florianópolis</xMun><UF>SC</UF></enderEmit></emit></infNFe></NFe>",
      "<det nItem=\"1\"><prod><xProd>LÂMPADA LED 9W \"BIVOLT\"</xProd><uCom>UN</uCom></prod></det>",
      "<det nItem='2'><prod><xProd>Pão de Ló 500g</xProd></prod></det>",
      "<infCpl>Preço ¥ 10, ¢ 5, § 3, µ 2, € 1,99 `promoção` «São» ÂÊÔ óÓ</infCpl>",
      "<obsCont xCampo='Cliente ó'><xTexto>=ó1ó =¥2¥ =¢3¢ =Â'4Â' Â\"</xTexto></obsCont>",
      "<a b=\"=ó\" c='=¢x¢' d=\"=Â'\" e = \"¥\" f='ó>ó'>=¥</a>",
      "<!-- <a b=ó1ó> --><a><![CDATA[<b c=¥1¥ d='x'>]]></a>",
      "<!DOCTYPE a [<!ENTITY e \"<b c=ó1ó>\">]><a/>",
      "<?pi a=\"ó\" b='¢'?><a/>",
      "<x a=\"" + escapedXml(all, true) + "\">" + escapedXml(all, false) + "</x>",
  };
  for (const std::string& xml : docs) {
    const std::string stored = xmlStorageText(xml, false);
    // Writing must leave no quote at all; otherwise reading could not tell a stored quote from a
    // real one.
    EXPECT_EQ(stored.find_first_of("`'\""), std::string::npos) << stored;
    EXPECT_EQ(xmlStorageText(stored, true), xml);
  }
}

TEST(XmlStorage, ReadingRepairsTheProtocolPatterns) {
  struct Case {
    const char* stored;
    const char* xml;
  } cases[] = {
      {"<protNFe versao=½4.00½>", "<protNFe versao=\"\"4.00\"\">"},
      {"<infProt Id=½½ID123½½><tpAmb>", "<infProt Id='ID123'><tpAmb>"},
      {"", ""},
  };
  // The stored versao pattern with ½ delimiters reads back as two double quotes on each side. The
  // ½½ around the infProt Id reads back as a single apostrophe on each side. Empty input stays
  // empty.
  for (const auto& c : cases) EXPECT_EQ(xmlStorageText(c.stored, true), c.xml) << c.stored;
}

TEST(XmlStorage, ReadingTurnsDamagedDelimitersIntoQuotes) {
  struct Case {
    const char* stored;
    const char* xml;
  } cases[] = {
      {"<protNFe versao=ó4.00ó>", "<protNFe versao=\"4.00\">"},
      {"<a b=¥x¥ c=¢y¢>", "<a b=\"x\" c='y'>"},
      {"<protNFe versao=Â¾4.00Â¾>", "<protNFe versao=\"4.00\">"},
      {"<a b=Â½x yÂ½/>", "<a b='x y'/>"},
      {"<?xml version=ó1.0ó encoding=¥UTF-8¥?><a/>", "<?xml version=\"1.0\" encoding=\"UTF-8\"?><a/>"},
      {"<a b = \t¥x¥\n c=\r\n¢y¢>", "<a b = \t\"x\"\n c=\r\n'y'>"},
      {"<a b=¥Pão de Ló¥>Florianópolis ó</a>", "<a b=\"Pão de Ló\">Florianópolis ó</a>"},
      {"<a b=ó1ó c=¾ó¾ d=½¢½ e=¢2¢>", "<a b=\"1\" c=\"ó\" d='¢' e='2'>"},
      {"<a b=¾x>y¾ c=ó1ó>", "<a b=\"x>y\" c=\"1\">"},
      {"<a b=ó½ó>", "<a b=\"'\">"},
      {"<a b=óó>", "<a b=\"\">"},
      // where no attribute value delimiter can be, the letters and signs stay
      {"<xNome>ó</xNome>", "<xNome>ó</xNome>"},
      {"<a b=¾ó¾>", "<a b=\"ó\">"},
      {"<a b=½¥x¥½>", "<a b='¥x¥'>"},
      {"<a>b=ó1ó c=Â¾2Â¾</a>", "<a>b=ó1ó c=Â\"2Â\"</a>"},
      {"<a b=ó1>ó</a>", "<a b=ó1>ó</a>"},  // no second ó before the tag's end
      {"<a b=Âx>LÂMPADA Â</a>", "<a b=Âx>LÂMPADA Â</a>"},
      {"<a b=¥x¢>", "<a b=¥x¢>"},  // the forms must match
      {"<!-- <a b=ó1ó> --><![CDATA[<a b=¢1¢>]]>", "<!-- <a b=ó1ó> --><![CDATA[<a b=¢1¢>]]>"},
      {"</a b=ó1ó>a=¥1¥ < b=¥1¥", "</a b=ó1ó>a=¥1¥ < b=¥1¥"},
      {"a¥b Ló x¢y SÂO", "a¥b Ló x¢y SÂO"},
  };
  // Each damaged form becomes the quote of its kind only right after = in a start tag or
  // declaration, blanks and line breaks included, and only when the same form closes it before the
  // next >. The cases after the marker check that the following stay untouched: text content, end
  // tags, comments, CDATA, values enclosed by real quotes, unmatched or mixed forms, and a <
  // outside a tag.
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
  // Every output is area code plus number. Two blanks stand for a missing or 00 area code, digits
  // before the area code are dropped, and a short number is padded on the left with zeros to eight
  // digits.
  for (const auto& c : cases) EXPECT_EQ(formatPhone(c.in), c.out) << c.in;
}

TEST(FiscalText, NextParam) {
  // Traced: each call cuts everything up to the first | off rest. It splits that item at its first
  // : into key and value, and trims blanks from the value but not from the key. An item without :
  // gives an empty key and an empty value.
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
    // The process id keeps parallel runs apart; folder_ carries a trailing slash, the form the
    // reply functions receive here.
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
  // A non-empty directory under the reply name makes every rename attempt fail, so the call must
  // give up and still delete its work file. The second call fails because its folder does not
  // exist.
  fs::create_directories(folder_ + "FISCMD.RET/busy");  // a reply that cannot be replaced
  EXPECT_FALSE(writeCommandReply(folder_, "OK:"));
  EXPECT_FALSE(fs::exists(folder_ + "FISCMD.TRE"));
  EXPECT_FALSE(writeCommandReply(dir_.string() + "/missing/", "OK:"));
}

}  // namespace
}  // namespace shared
