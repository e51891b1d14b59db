// Tests of the NF-e document component: amounts, access key, QR code and hashCSRT, XML
// writer/reader round trips, the storage form, and schema validation.
#include <gtest/gtest.h>

#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <sstream>

#include "fiscal/nfe/access_key.h"
#include "fiscal/nfe/document_list.h"
#include "fiscal/nfe/qrcode.h"
#include "fiscal/nfe/sample.h"
#include "fiscal/nfe/schema_validator.h"
#include "fiscal/nfe/xml_io.h"
#include "shared/fiscal_text.h"

namespace fiscal::nfe {
namespace {

// Both folders come from build-time macros, so the tests read schemas and example files from
// wherever the build places them rather than from the working directory.
const std::string kSchemas = std::string(ORL_NFE_SCHEMAS);
const std::string kExamples = std::string(ORL_TEST_FIXTURES) + "/nfe/examples/";

std::string readFile(const std::string& path) {
  // Binary mode keeps carriage returns and other bytes unchanged, so byte-for-byte comparisons
  // below see exactly what is on disk; a file that cannot be opened yields an empty string.
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The message of an example file without its declaration and reading comment.
std::string exampleBody(const std::string& name) {
  std::string s = readFile(kExamples + name);
  // Everything up to and including the first "-->" is dropped, which removes the declaration and
  // the leading comment together; a file without a comment is kept whole.
  const auto c = s.find("-->");
  if (c != std::string::npos) s = s.substr(c + 3);
  while (!s.empty() && (s.front() == '\n' || s.front() == '\r')) s.erase(0, 1);
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
  return s;
}

// EXPECT rather than ASSERT is used inside because the helper returns a value; on failure the test
// goes on with whatever xmlOriginal holds.
std::string generated(int model, const std::string& variant = {}) {
  NfeDocumentList list;
  list.settings = sampleSettings();
  list.add().doc = sampleDocument(model, variant);
  std::string error;
  EXPECT_TRUE(list.generate(error)) << error;
  return list[0].xmlOriginal;
}

// ------------------------------------------------------------------ Amount
TEST(Amount, RoundsHalfAwayFromZeroAndFormatsExactly) {
  struct Case {
    double in;
    int decimals;
    const char* out;
  } cases[] = {{1.005, 2, "1.01"},   {-1.005, 2, "-1.01"}, {0.00005, 4, "0.0001"}, {2.5, 0, "3"},
               {-2.5, 0, "-3"},      {123.4567, 2, "123.46"}, {0.0, 2, "0.00"}, {-0.004, 2, "0.00"},
               {1234567.891, 3, "1234567.891"}, {10, 4, "10.0000"}};
  // 1.005 is stored as a double slightly below 1.005, yet the expected text is "1.01", so the
  // rounding cannot simply look at the binary value; -0.004 must also lose its sign once it rounds
  // to zero.
  for (const auto& c : cases) EXPECT_EQ(Amount::fromDouble(c.in).format(c.decimals), c.out) << c.in;
  EXPECT_EQ(Amount::fromDouble(18.5).formatTrim(2), "18.50");
  // formatTrim keeps at least the requested places but never cuts extra non-zero places: 18.5
  // becomes "18.50", while 33.3333 stays whole.
  EXPECT_EQ(Amount::fromDouble(33.3333).formatTrim(2), "33.3333");
  Amount a;
  ASSERT_TRUE(Amount::parse("71.75", a));
  // 71.75 is held as 717500 units, that is, four implied decimal places.
  EXPECT_EQ(a.units(), 717500);
  // A comma as decimal separator and an empty string are both refused rather than read as zero.
  EXPECT_FALSE(Amount::parse("7,5", a));
  EXPECT_FALSE(Amount::parse("", a));
  // Net value of the item: 100 - 18 - 1.65 - 7.60 - 0.10 - 0.90 = 71.75
  Amount net = Amount::fromDouble(100) - Amount::fromDouble(18) - Amount::fromDouble(1.65) -
               Amount::fromDouble(7.6) - Amount::fromDouble(0.1) - Amount::fromDouble(0.9);
  // The chain is done in Amount arithmetic, so the six terms land exactly on 71.75 with no binary
  // drift.
  EXPECT_EQ(net.format(2), "71.75");
  EXPECT_EQ(formatDecimal(35.875, 10), "35.8750000000");
}

// What formatDecimal gives, worked out digit by digit: the shortest text that reads back as
// the value, rounded half away from zero at the last place kept.
std::string roundedShortestText(double value, int decimals) {
  // 400 characters hold the fixed-notation form of any finite double, whose integer or fractional
  // part can run to a few hundred digits.
  char buf[400];
  std::string text(buf, std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed).ptr);
  const bool negative = text[0] == '-';
  if (negative) text.erase(0, 1);
  const std::size_t dot = text.find('.');
  std::string whole = text.substr(0, dot), fraction = dot == std::string::npos ? "" : text.substr(dot + 1);
  const std::size_t places = static_cast<std::size_t>(decimals);
  // Rounding up depends only on the first dropped digit of the shortest text, so 9.995 with 2
  // places gives whole "9", fraction "995", and up is true because fraction[2] is '5'.
  const bool up = fraction.size() > places && fraction[places] >= '5';
  fraction.resize(places, '0');
  std::string digits = whole + fraction;
  if (up) {
    std::size_t i = digits.size();
    while (i > 0 && digits[i - 1] == '9') digits[--i] = '0';
    if (i == 0) digits.insert(0, "1"); else ++digits[i - 1];
  }
  // The last places digits are the fraction and the rest the integer part, so "1000" with 2 places
  // splits into "10" and "00", giving "10.00".
  whole = digits.substr(0, digits.size() - places);
  // Leading zeros are removed but at least one digit is always left, so a value below one still
  // reads "0.xx".
  whole.erase(0, std::min(whole.find_first_not_of('0'), whole.size() - 1));
  std::string out = places == 0 ? whole : whole + "." + digits.substr(digits.size() - places);
  // A minus sign is written only if some digit is non-zero, so -0.00004 at 4 places prints
  // "0.0000" while -0.00005 prints "-0.0001".
  return negative && out.find_first_not_of("0.") != std::string::npos ? "-" + out : out;
}

TEST(Amount, FormatDecimalRoundsTheShortestTextOfTheValue) {
  struct Case {
    double in;
    int decimals;
    const char* out;
  } cases[] = {{1.005, 2, "1.01"},          {2.675, 2, "2.68"},   {-2.675, 2, "-2.68"},  {0.125, 2, "0.13"},
               {-0.125, 2, "-0.13"},        {0.1 + 0.2, 2, "0.30"}, {1e-7, 4, "0.0000"}, {-0.00004, 4, "0.0000"},
               {-0.00005, 4, "-0.0001"},    {59.9, 0, "60"},      {-0.0, 2, "0.00"},     {0.3, 10, "0.3000000000"},
               {123456789.125, 2, "123456789.13"}, {1e20, 2, "100000000000000000000.00"},
               {9.995, 2, "10.00"},         {4503599627370495.5, 0, "4503599627370496"}};
  for (const Case& c : cases) EXPECT_EQ(formatDecimal(c.in, c.decimals), c.out) << c.in << " " << c.decimals;
  // Values on and near the half points of every place kept, and of all magnitudes.
  std::uint64_t seed = 88172645463325252ull;
  // A xorshift generator with a fixed seed makes the 200000 cases the same on every run, so a
  // failure can be reproduced.
  auto next = [&] { return seed ^= seed << 13, seed ^= seed >> 7, seed ^= seed << 17; };
  for (int i = 0; i < 200000; ++i) {
    const int decimals = std::array{0, 2, 3, 4, 10}[i % 5];
    // The numerator is an integer plus 0.5, so dividing by 10^decimals puts the value on a half
    // point of the last kept place; with 2 places, 1234567 gives 234567.5 / 100 = 2345.675.
    const double half = (static_cast<double>(next() % 2000000) - 1000000.0 + 0.5) / std::pow(10.0, decimals);
    // Bit 3 of the counter picks whether the neighbour one step above or below the half point is
    // tested, covering both sides of the rounding boundary.
    const double nearHalf = std::nextafter(half, (i & 8) ? 1e300 : -1e300);
    // A 53-bit mantissa scaled by a power of two between -70 and 9, with the sign taken from bit
    // 4, spreads values over many magnitudes, including ones that round to zero.
    const double any = std::ldexp(static_cast<double>(next() >> 11), static_cast<int>(next() % 80) - 70) *
                       ((i & 16) ? 1 : -1);
    for (double v : {half, nearHalf, any})
      ASSERT_EQ(formatDecimal(v, decimals), roundedShortestText(v, decimals)) << v << " " << decimals;
  }
}

// ------------------------------------------------------------------ access key
TEST(AccessKey, CheckDigitsOfWorkedExamplesAndHandTable) {
  struct Case {
    const char* first43;
    int dv;
  } cases[] = {
      // keys-and-codes.md §2
      {"3526051234567800019565001000000123173461529", 2},
      {"3526051234567800019555001000004567120931564", 0},
      {"4118067839359200014655890000000604102819069", 7},
      {"35260812ABC34501DE3555001000000042158203917", 9},
      {"3526051234567800019565001000000124973461530", 9},
      // by hand: all zeros -> sum 0 -> 0; all ones -> sum 229, r 9 -> 2; all nines ->
      // 2061, r 4 -> 7
      {"0000000000000000000000000000000000000000000", 0},
      {"1111111111111111111111111111111111111111111", 2},
      {"9999999999999999999999999999999999999999999", 7},
      {"5300012345678000190550990000000011000000001", 5},
  };
  // Letters in the issuer field of the fourth case are accepted, so the check digit is computed
  // over more than plain decimal digits.
  for (const auto& c : cases) EXPECT_EQ(keyCheckDigit(c.first43), c.dv) << c.first43;
  // A string of the wrong length and a lower-case letter in the last place both give -1 instead of
  // a digit.
  EXPECT_EQ(keyCheckDigit("123"), -1);
  EXPECT_EQ(keyCheckDigit("352605123456780001956500100000012317346152a"), -1);
}

TEST(AccessKey, ComposeAndParse) {
  KeyParts p;
  p.cUF = 35;
  p.year = 26;
  p.month = 5;
  p.cnpjCpf = "12345678000195";
  p.mod = 65;
  p.serie = 1;
  p.nNF = 123;
  p.tpEmis = 1;
  p.cNF = 73461529;
  std::string key, error;
  ASSERT_TRUE(composeKey(p, key, error)) << error;
  // The key splits as 35 | 2605 | 12345678000195 | 65 | 001 | 000000123 | 1 | 73461529 | 2, for 44
  // characters in all; the final 2 is the check digit from the first table case.
  EXPECT_EQ(key, "35260512345678000195650010000001231734615292");
  p.cnpjCpf = "12345678909";  // CPF issuer: "000" + CPF
  ASSERT_TRUE(composeKey(p, key, error));
  // An 11-digit issuer is padded on the left to fill the 14-character field that starts at offset
  // 6.
  EXPECT_EQ(key.substr(6, 14), "00012345678909");

  KeyParts q;
  // The issuer field comes back as text with its letters kept, while nNF and cNF are read as
  // numbers, so "000000042" becomes 42.
  ASSERT_TRUE(parseKey("35260812ABC34501DE35550010000000421582039179", q, error)) << error;
  EXPECT_EQ(q.cnpjCpf, "12ABC34501DE35");
  EXPECT_EQ(q.nNF, 42);
  EXPECT_EQ(q.cNF, 58203917);

  struct Bad {
    const char* key;
    const char* fragment;
  } bad[] = {{"3526051234567800019565001000000123173461529", "44 caracteres"},
             {"35260512345678000195650010000001231734615293", "Dígito verificador"},
             {"99260512345678000195650010000001231734615292", "UF"},
             {"35261312345678000195650010000001231734615292", "Mês"},
             {"35260512345678000195570010000001231734615292", "Modelo"},
             {"3526051234567800019565001000000123173461529X", "Caractere inválido"}};
  // Besides failing, each case must put a message in error that names the faulty part; the
  // messages are in Portuguese.
  for (const auto& b : bad) {
    EXPECT_FALSE(parseKey(b.key, q, error)) << b.key;
    EXPECT_NE(error.find(b.fragment), std::string::npos) << error;
  }
}

TEST(AccessKey, CnfRules) {
  // These cases show three forbidden kinds of cNF: the sequence 12345678, the same sequence with a
  // leading zero, and a value equal to nNF.
  EXPECT_TRUE(isForbiddenCNF(12345678, 1));
  EXPECT_TRUE(isForbiddenCNF(1234567, 1));  // 01234567
  EXPECT_TRUE(isForbiddenCNF(4567, 4567));  // equal to nNF
  EXPECT_FALSE(isForbiddenCNF(73461529, 123));
  for (int i = 0; i < 100; ++i) {
    // randomCNF must only return values that isForbiddenCNF accepts for that nNF and that fit in
    // eight digits; a hundred draws exercise this.
    const int c = randomCNF(5);
    EXPECT_FALSE(isForbiddenCNF(c, 5));
    EXPECT_LE(c, 99999999);
  }
}

// ------------------------------------------------------------------ QR code, hashCSRT
TEST(QrCode, PublishedRulesVersions1To3) {
  const std::string url = "https://www.homologacao.nfce.fazenda.sp.gov.br/qrcode";
  EXPECT_EQ(qrCodeBaseUrl("SP", 2), url);
  EXPECT_EQ(urlChaveFor("SP", 1), "https://www.nfce.fazenda.sp.gov.br/NFCeConsultaPublica");
  QrCodeInput in;
  in.baseUrl = url;
  in.key = "35260512345678000195650010000001231734615292";
  in.tpAmb = 2;
  in.idCSC = "000001";
  in.csc = "0123456789ABCDEFGHIJKLMNOPQRSTUV";
  std::string qr, error;
  // v2 on-line: keys-and-codes.md §6.1 (SHA-1 recomputed with sha1sum)
  ASSERT_TRUE(buildQrCode(in, qr, error)) << error;
  // The version 2 on-line text is key|version|tpAmb|CSC id|hash, with the id "000001" written
  // without leading zeros as "1".
  EXPECT_EQ(qr, url + "?p=35260512345678000195650010000001231734615292|2|2|1|8875B31A36520159124E3214A447334DC6895CFE");
  // v2 offline
  QrCodeInput off = in;
  off.key = "35260512345678000195650010000001249734615309";
  off.offline = true;
  off.day = 5;
  off.vNF = Amount::fromDouble(19.90);
  off.digestValue = "Vx3m2bN0Q1pZ7kF4yT8rW5sA9cE=";
  ASSERT_TRUE(buildQrCode(off, qr, error)) << error;
  // The offline form inserts the two-digit day, the total with two places and the digest in
  // transformed form before the CSC id and the hash.
  EXPECT_EQ(qr, url + "?p=35260512345678000195650010000001249734615309|2|2|05|19.90|"
                      "5678336d32624e305131705a376b463479543872573573413963453d|1|"
                      "64FE2CF91E0AEC81458E56BFF7FBEFBFCB857159");
  // v3 on-line and offline
  QrCodeInput v3 = in;
  v3.version = 3;
  ASSERT_TRUE(buildQrCode(v3, qr, error));
  // Version 3 on-line carries neither CSC nor hash, only the key, version and tpAmb.
  EXPECT_EQ(qr, url + "?p=35260512345678000195650010000001231734615292|3|2");
  QrCodeInput v3off = off;
  v3off.version = 3;
  EXPECT_EQ(qrCodeV3SignedText(v3off), "35260512345678000195650010000001249734615309|3|2|05|19.90||");
  // Without a signature, a version 3 offline code cannot be built, so the signed text has to be
  // produced and signed first.
  EXPECT_FALSE(buildQrCode(v3off, qr, error));  // no signature yet
  v3off.signature = "c2lnbmF0dXJl";
  ASSERT_TRUE(buildQrCode(v3off, qr, error));
  EXPECT_EQ(qr, url + "?p=35260512345678000195650010000001249734615309|3|2|05|19.90|||c2lnbmF0dXJl");
  v3off.destDoc = "12345678909";
  // Once destDoc is set, the two empty trailing fields of the signed text become "2" and the
  // recipient's document.
  EXPECT_EQ(qrCodeV3SignedText(v3off), "35260512345678000195650010000001249734615309|3|2|05|19.90|2|12345678909");
  // v1 (historical): hash of the parameters followed by the CSC (sha1sum at test-writing time)
  QrCodeInput v1 = in;
  v1.version = 1;
  v1.destDoc = "12345678909";
  v1.dhEmiText = "2026-05-12T10:15:30-03:00";
  v1.vNF = Amount::fromDouble(19.90);
  v1.vICMS = Amount::fromDouble(3.58);
  v1.digestValue = "Vx3m2bN0Q1pZ7kF4yT8rW5sA9cE=";
  ASSERT_TRUE(buildQrCode(v1, qr, error));
  // Version 1 uses named query parameters instead of the pipe-separated form; the date and the
  // digest are written transformed, and cIdToken keeps its leading zeros.
  EXPECT_EQ(qr, url + "?chNFe=35260512345678000195650010000001231734615292&nVersao=100&tpAmb=2&cDest=12345678909"
                      "&dhEmi=323032362d30352d31325431303a31353a33302d30333a3030&vNF=19.90&vICMS=3.58"
                      "&digVal=5678336d32624e305131705a376b463479543872573573413963453d&cIdToken=000001"
                      "&cHashQRCode=5F7104473E062CD03255565D29DD4C9CE2DC9E6A");
  in.csc.clear();
  // An empty CSC makes building fail even for the version 2 case that succeeded above.
  EXPECT_FALSE(buildQrCode(in, qr, error));
}

TEST(QrCode, HashCsrtOfficialExample) {
  // The result is a 28-character Base64 text ending in "=", the length of a 20-byte digest.
  EXPECT_EQ(hashCSRT("G8063VRTNDMO886SFNK5LDUDEI24XJ22YIPO", "41180678393592000146558900000006041028190697"),
            "aWv6LeEM4X6u4+qBI2OYZ8grigw=");
}

// ------------------------------------------------------------------ XML
TEST(NfeXml, SampleCarriesKeyQrAndCsrt) {
  const std::string xml = generated(65);
  // rfind with start position 0 tests only whether the text begins with the prefix, so this is a
  // starts-with check on the root element and Id.
  EXPECT_EQ(xml.rfind("<NFe xmlns=\"http://www.portalfiscal.inf.br/nfe\"><infNFe versao=\"4.00\" "
                      "Id=\"NFe35260512345678000195650010000001231734615292\">",
                      0),
            0u);
  EXPECT_NE(xml.find("<cDV>2</cDV>"), std::string::npos);
  EXPECT_NE(xml.find("|2|2|1|8875B31A36520159124E3214A447334DC6895CFE</qrCode>"), std::string::npos);
  EXPECT_NE(xml.find("<idCSRT>01</idCSRT><hashCSRT>"), std::string::npos);
  // The writer emits no XML declaration.
  EXPECT_EQ(xml.find("<?xml"), std::string::npos);
}

TEST(NfeXml, ReadThenWriteGivesTheSameBytes) {
  for (auto [model, variant] : {std::pair{55, ""}, {55, "simples"}, {65, ""}, {65, "normal"}}) {
    const std::string xml = generated(model, variant);
    NfeDocument doc;
    std::string error;
    ASSERT_TRUE(readNfeXml(xml, doc, error)) << error;
    // Reading and writing again must give the same bytes for every model and variant, so the
    // writer's order and number formats must match what the reader accepts.
    EXPECT_EQ(writeNfeXml(doc), xml) << model << variant;
  }
}

TEST(NfeXml, NfeProcWithProtocolRoundTrips) {
  NfeDocument doc;
  std::string error;
  ASSERT_TRUE(readNfeXml(generated(55), doc, error)) << error;
  ASSERT_TRUE(readProtNFeXml(exampleBody("04-retEnviNFe-sync.xml"), doc.protNFe, error)) << error;
  EXPECT_EQ(doc.protNFe.cStat, 100);
  EXPECT_EQ(doc.protNFe.nProt, "135260000123456");
  EXPECT_EQ(doc.protNFe.digVal, "q8J0bK1x3W9mZ2vR7tY5uP4sN6E=");
  EXPECT_EQ(formatTimestamp(doc.protNFe.dhRecbto, 0), "2026-05-12T10:15:32-03:00");
  // The helper's output minus its last six characters, the length of "</NFe>", leaves only the
  // placeholder signature text.
  doc.signatureXml = withPlaceholderSignatures("</NFe>").substr(0, withPlaceholderSignatures("</NFe>").size() - 6);
  const std::string proc = writeNfeProcXml(doc);
  NfeDocument again;
  ASSERT_TRUE(readNfeXml(proc, again, error)) << error;
  EXPECT_EQ(writeNfeProcXml(again), proc);
  // The protocol answer keeps its own chNFe, read from the example answer file.
  EXPECT_EQ(again.protNFe.chNFe, "35260512345678000195550010000045671209315640");
  SchemaValidator v(kSchemas);
  EXPECT_TRUE(v.validate(proc, error)) << error;
}

TEST(NfeXml, ExampleAnswersRoundTripAndValidate) {
  // Whole documents among the examples: the protocol answer (04) and the processed files.
  ProtNFe prot;
  std::string error;
  const std::string ret = exampleBody("04-retEnviNFe-sync.xml");
  ASSERT_TRUE(readProtNFeXml(ret, prot, error)) << error;
  const auto a = ret.find("<protNFe");
  // Adding 10, the length of "</protNFe>", makes the slice end just after the closing tag.
  const auto b = ret.find("</protNFe>") + 10;
  // Only the protNFe element must come back byte for byte, not the whole answer around it.
  EXPECT_EQ(writeProtNFeXml(prot), ret.substr(a, b - a));
  SchemaValidator v(kSchemas);
  for (const char* f : {"04-retEnviNFe-sync.xml", "08-envEvento-cancelamento.xml", "09-retEnvEvento-cancelamento.xml",
                        "10-envEvento-cce.xml", "11-inutNFe.xml", "12-retInutNFe.xml", "13-ProcInutNFe.xml",
                        "16-procEventoNFe-cancelamento.xml"}) {
    EXPECT_TRUE(v.validate(readFile(kExamples + f), error)) << f << ": " << error;
  }
}

TEST(NfeXml, StorageFormRoundTripsThroughTheList) {
  const std::string xml = generated(55);
  const std::string stored = shared::xmlStorageText(xml, false);
  // Detection must tell the storage form apart from plain XML in both directions.
  ASSERT_TRUE(looksLikeStorageForm(stored));
  ASSERT_FALSE(looksLikeStorageForm(xml));
  NfeDocumentList list;
  std::string error;
  ASSERT_TRUE(list.loadFromString(stored, error)) << error;
  ASSERT_EQ(list.size(), 1u);
  EXPECT_TRUE(list[0].loadedFromStorageForm);
  // A list loaded from the storage form gives back the original XML, not the storage text.
  EXPECT_EQ(list[0].xmlOriginal, xml);
  EXPECT_EQ(writeNfeXml(list[0].doc), xml);
  EXPECT_EQ(list[0].doc.infNFe.ide.nNF, 4567);
  EXPECT_EQ(list[0].doc.accessKey(), "35260512345678000195550010000045671209315640");
}

TEST(NfeXml, ListWritesAndLoadsFiles) {
  NfeDocumentList list;
  list.settings = sampleSettings();
  list.add().doc = sampleDocument(65);
  std::string error;
  ASSERT_TRUE(list.generate(error)) << error;
  const std::string folder = ::testing::TempDir();
  ASSERT_TRUE(list[0].writeFile("", folder, error)) << error;
  // The written file name is the 44-character key followed by "-nfe.xml".
  EXPECT_NE(list[0].fileName.find("35260512345678000195650010000001231734615292-nfe.xml"), std::string::npos);
  NfeDocumentList other;
  ASSERT_TRUE(other.loadFromFile(list[0].fileName, error)) << error;
  EXPECT_EQ(other[0].fileName, list[0].fileName);
  EXPECT_EQ(other[0].xmlOriginal, list[0].xmlOriginal);
  // A missing file makes loading fail instead of giving an empty list.
  EXPECT_FALSE(other.loadFromFile(folder + "/does-not-exist.xml", error));
}

TEST(NfeXml, ReaderRefusesWhatIsNotAnNfe) {
  NfeDocument doc;
  std::string error;
  EXPECT_FALSE(readNfeXml("not xml", doc, error));
  EXPECT_FALSE(readNfeXml("<a/>", doc, error));
  // A non-numeric nNF is refused, and the message names the field.
  EXPECT_FALSE(readNfeXml("<NFe><infNFe><ide><nNF>x1</nNF></ide></infNFe></NFe>", doc, error));
  EXPECT_NE(error.find("nNF"), std::string::npos);
  // Numbers too long for their field are refused, never wrapped around.
  for (const char* n : {"99999999999", "1310100000195650010123"}) {
    EXPECT_FALSE(readNfeXml(std::string("<NFe><infNFe><ide><nNF>") + n + "</nNF></ide></infNFe></NFe>", doc, error)) << n;
    EXPECT_NE(error.find("nNF"), std::string::npos) << n;
  }
}

TEST(NfeXml, OptionalNetValuesOnlyWhenSet) {
  NfeDocument doc = sampleDocument(55);
  doc.infNFe.det[0].prod.vProdLiq = Amount::fromDouble(71.75);
  // vUnComLiq is assigned a plain double and written with ten decimal places, as formatDecimal
  // does in the Amount test.
  doc.infNFe.det[0].prod.vUnComLiq = 35.875;
  doc.infNFe.total.vProdLiqTot = 71.75;
  std::string error;
  ASSERT_TRUE(completeDocument(doc, sampleSettings(), error));
  const std::string xml = writeNfeXml(doc);
  EXPECT_NE(xml.find("<vProdLiq>71.75</vProdLiq><vUnComLiq>35.8750000000</vUnComLiq>"), std::string::npos);
  EXPECT_NE(xml.find("<vProdLiqTot>71.75</vProdLiqTot>"), std::string::npos);
  // The unmodified sample writes none of the optional net-value elements.
  EXPECT_EQ(generated(55).find("vProdLiq"), std::string::npos);
}

// ------------------------------------------------------------------ validation
TEST(SchemaValidation, SamplesValidate) {
  SchemaValidator v(kSchemas);
  for (auto [model, variant] : {std::pair{55, ""}, {55, "simples"}, {65, ""}, {65, "normal"}}) {
    std::string error;
    // The samples are checked with validateUnsigned since the generated text holds no real
    // signature.
    EXPECT_TRUE(v.validateUnsigned(generated(model, variant), error)) << model << variant << ": " << error;
  }
  EXPECT_EQ(SchemaValidator::schemaFileFor("<NFe/>"), "nfe_v4.00.xsd");
  // The schema is chosen from the root element, and a leading XML declaration is skipped.
  EXPECT_EQ(SchemaValidator::schemaFileFor("<?xml version=\"1.0\"?><nfeProc/>"), "procNFe_v4.00.xsd");
  // For events the schema depends on tpEvento as well as on the root element.
  EXPECT_EQ(SchemaValidator::schemaFileFor("<envEvento><tpEvento>110110</tpEvento></envEvento>"), "envCCe_v1.00.xsd");
}

TEST(SchemaValidation, MissingRequiredElementsGiveReadableMessages) {
  SchemaValidator v(kSchemas);
  const std::string xml = generated(55);
  struct Case {
    std::string from, to;
    std::vector<std::string> fragments;
  } cases[] = {
      {"<emit><CNPJ>12345678000195</CNPJ>", "<emit>", {"Elemento 'xNome' (emit)", "CNPJ"}},
      {"<natOp>VENDA DE MERCADORIA</natOp>", "", {"Elemento 'mod' (ide)", "esperado 'natOp'"}},
      {"<CNPJ>98765432000198</CNPJ>", "<CNPJ>123</CNPJ>", {"Elemento 'CNPJ' (dest): valor '123' não atende ao formato exigido"}},
      {"<UF>SP</UF>", "<UF>XX</UF>", {"Elemento 'UF' (enderEmit): valor 'XX' não é um dos valores permitidos"}},
      {"<xFant>Loja Exemplo</xFant>", "<xFant></xFant>", {"Elemento 'xFant' (emit): texto com 0 caracteres é menor que o mínimo de 1"}},
  };
  for (const auto& c : cases) {
    std::string broken = xml;
    const auto p = broken.find(c.from);
    ASSERT_NE(p, std::string::npos) << c.from;
    // Only the first occurrence of from is replaced, so each case breaks one element in a known
    // place.
    broken.replace(p, c.from.size(), c.to);
    std::string error;
    EXPECT_FALSE(v.validateUnsigned(broken, error)) << c.from;
    for (const auto& f : c.fragments) EXPECT_NE(error.find(f), std::string::npos) << error;
  }
  std::string error;
  // An unknown root element and text that is not well-formed XML both fail validation.
  EXPECT_FALSE(v.validate("<unknown/>", error));
  EXPECT_FALSE(v.validate("<NFe", error));
  // A schema folder that does not exist makes every validation fail, with a message that mentions
  // the schema.
  SchemaValidator missing("/nonexistent");
  EXPECT_FALSE(missing.validate(xml, error));
  EXPECT_NE(error.find("schema"), std::string::npos);
}

}  // namespace
}  // namespace fiscal::nfe
