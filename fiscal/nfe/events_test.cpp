// Event requests (cancellation, CC-e), number voiding, and their answers.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "fiscal/nfe/events.h"
#include "fiscal/nfe/schema_validator.h"
#include "fiscal/nfe/xml_io.h"

namespace fiscal::nfe {
namespace {

// Both paths come from macros defined at build time, so the test needs the build to set them.
const std::string kSchemas = std::string(ORL_NFE_SCHEMAS);
const std::string kExamples = std::string(ORL_TEST_FIXTURES) + "/nfe/examples/";
const std::string kKey = "35260512345678000195550010000045671209315640";

// Binary mode leaves the bytes untranslated, so the files can be compared byte for byte with
// generated XML.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The parse result is ignored: a bad literal gives a default Timestamp, and the failure shows up
// in a later comparison rather than here.
Timestamp ts(const char* text) {
  Timestamp t;
  parseTimestamp(text, t);
  return t;
}

// cOrgao and Id stay at their defaults so that EventBatch::complete must derive them. Other tests
// reuse this batch as the expected request.
EventBatch cancellation() {
  EventBatch b;
  b.idLote = 202605120001;
  Event e;
  e.infEvento.tpAmb = "2";
  e.infEvento.CNPJCPF = "12345678000195";
  e.infEvento.chNFe = kKey;
  e.infEvento.dhEvento = ts("2026-05-12T14:02:10-03:00");
  e.infEvento.tpEvento = kEventCancellation;
  e.infEvento.nSeqEvento = 1;
  e.infEvento.detEvento.nProt = "135260000123456";
  e.infEvento.detEvento.xJust = "Erro na digitacao da quantidade do item 1";
  b.events.push_back(e);
  return b;
}

TEST(Events, CancellationMatchesTheExampleAndValidates) {
  const EventBatch b = cancellation();
  const std::string xml = b.requestXml();
  // The signed example 08 is this request plus its Signature.
  std::string example = readFile(kExamples + "08-envEvento-cancelamento.xml");
  // Offset and length of the signature are measured in the full file; only the length e - s is
  // used after trimming, and trimming text before envEvento does not change it.
  const auto s = example.find("<Signature");
  // 12 is the length of "</Signature>", so e points just past the closing tag.
  const auto e = example.find("</Signature>") + 12;
  example = example.substr(example.find("<envEvento"));
  example = example.substr(0, example.find("</envEvento>") + 12);
  std::string unsignedExample = example;
  unsignedExample.erase(unsignedExample.find("<Signature"), e - s);
  EXPECT_EQ(xml, unsignedExample);
  SchemaValidator v(kSchemas);
  std::string error;
  EXPECT_TRUE(v.validateUnsigned(xml, error)) << error;
  EXPECT_EQ(SchemaValidator::schemaFileFor(xml), "envEventoCancNFe_v1.00.xsd");
}

TEST(Events, CorrectionLetterValidatesWithFixedConditions) {
  EventBatch b;
  b.idLote = 512111426;
  Event e;
  e.infEvento.CNPJCPF = "12345678000195";
  e.infEvento.chNFe = kKey;
  e.infEvento.dhEvento = ts("2026-05-12T11:30:00-03:00");
  e.infEvento.tpEvento = kEventCorrection;
  e.infEvento.nSeqEvento = 2;
  e.infEvento.detEvento.xCorrecao = "Endereco de entrega: Rua do Deposito, 77 & fundos";
  b.events.push_back(e);
  const std::string xml = b.requestXml();
  // The Id ends in "02" because nSeqEvento is 2, and cOrgao 35 comes from the first two digits of
  // kKey since it was left at 0.
  EXPECT_NE(xml.find("Id=\"ID110110" + kKey + "02\""), std::string::npos);
  EXPECT_NE(xml.find("<cOrgao>35</cOrgao>"), std::string::npos);
  EXPECT_NE(xml.find("<descEvento>Carta de Correcao</descEvento>"), std::string::npos);
  // The ampersand in xCorrecao must come out escaped.
  EXPECT_NE(xml.find("77 &amp; fundos"), std::string::npos);
  // The length check guards the fixed conditions-of-use text against accidental edits.
  EXPECT_EQ(std::string(kCCeConditionsOfUse).size(), 525u);
  SchemaValidator v(kSchemas);
  std::string error;
  EXPECT_TRUE(v.validateUnsigned(xml, error)) << error;
  EXPECT_EQ(SchemaValidator::schemaFileFor(xml), "envCCe_v1.00.xsd");
}

TEST(Events, AnswerFillsTheResultAndTheProcessedXml) {
  EventBatch b = cancellation();
  std::string error;
  // The first read runs with no signature on the event and checks the lot and event status fields.
  ASSERT_TRUE(b.readAnswer(readFile(kExamples + "09-retEnvEvento-cancelamento.xml"), error)) << error;
  EXPECT_EQ(b.cStat, 128);
  const EventResult& r = b.events[0].result;
  EXPECT_EQ(r.cStat, 135);
  EXPECT_EQ(r.nProt, "135260000123789");
  EXPECT_EQ(r.xMotivo, "Evento registrado e vinculado a NF-e");
  EXPECT_EQ(formatTimestamp(r.dhRegEvento, 0), "2026-05-12T14:02:11-03:00");
  // The processed file of example 16 is the signed event plus this answer.
  std::string signedEvent = readFile(kExamples + "08-envEvento-cancelamento.xml");
  const auto s = signedEvent.find("<Signature");
  // With the signature added, reading the same answer again must rebuild example 16 exactly, so a
  // second readAnswer replaces the earlier result.
  b.events[0].signatureXml = signedEvent.substr(s, signedEvent.find("</Signature>") + 12 - s);
  ASSERT_TRUE(b.readAnswer(readFile(kExamples + "09-retEnvEvento-cancelamento.xml"), error));
  std::string expected = readFile(kExamples + "16-procEventoNFe-cancelamento.xml");
  expected = expected.substr(expected.find("<procEventoNFe"));
  expected = expected.substr(0, expected.find("</procEventoNFe>") + 16);
  EXPECT_EQ(b.events[0].result.xml, expected);
  SchemaValidator v(kSchemas);
  EXPECT_TRUE(v.validate(b.events[0].result.xml, error)) << error;
  // A document without retEnvEvento must be rejected.
  EXPECT_FALSE(b.readAnswer("<x/>", error));

  // An authorizer that lays out its (signed) answer keeps every byte of it in the file.
  std::string laidOut = readFile(kExamples + "09-retEnvEvento-cancelamento.xml");
  const size_t at = laidOut.find("<tpAmb>", laidOut.find("<retEvento"));
  ASSERT_NE(at, std::string::npos);
  // Whitespace inserted inside retEvento must reach result.xml, since the node is dumped as
  // received.
  laidOut.insert(at, "\n      ");
  ASSERT_TRUE(b.readAnswer(laidOut, error)) << error;
  EXPECT_NE(b.events[0].result.xml.find(">\n      <tpAmb>"), std::string::npos);
}

TEST(Events, ProcessedEventReadsBack) {
  Event e;
  std::string error;
  ASSERT_TRUE(readEventXml(readFile(kExamples + "16-procEventoNFe-cancelamento.xml"), e, error)) << error;
  const InfEvento expected = cancellation().events[0].infEvento;
  EXPECT_EQ(e.infEvento.chNFe, expected.chNFe);
  EXPECT_EQ(e.infEvento.dhEvento, expected.dhEvento);
  EXPECT_EQ(e.infEvento.tpEvento, kEventCancellation);
  EXPECT_EQ(e.infEvento.detEvento.xJust, expected.detEvento.xJust);
  EXPECT_EQ(e.result.cStat, 135);
  EXPECT_FALSE(e.signatureXml.empty());
  // The bare request reads too; what is not an event does not.
  ASSERT_TRUE(readEventXml(cancellation().requestXml(), e, error)) << error;
  EXPECT_EQ(e.result.cStat, 0);
  // Covers empty text, an evento without infEvento, a document without evento, and truncated XML.
  for (const char* bad : {"", "<evento/>", "<nfeProc><NFe/></nfeProc>", "<evento"})
    EXPECT_FALSE(readEventXml(bad, e, error)) << bad;
}

TEST(Inutilizacao, RequestMatchesTheExampleAndTheAnswerIsRead) {
  InutRequest q;
  q.tpAmb = "2";
  q.cUF = 35;
  q.ano = 26;
  q.CNPJ = "12345678000195";
  q.mod = 65;
  q.serie = 1;
  q.nNFIni = 100;
  q.nNFFin = 105;
  q.xJust = "Falha no sistema emissor, numeracao nao utilizada";
  // Each numeric field is zero-padded to its fixed width inside the Id.
  EXPECT_EQ(q.formedId(), "ID35261234567800019565001000000100000000105");
  std::string example = readFile(kExamples + "11-inutNFe.xml");
  example = example.substr(example.find("<inutNFe"));
  example = example.substr(0, example.find("</inutNFe>") + 10);
  const auto s = example.find("<Signature");
  const auto e = example.find("</Signature>") + 12;
  // The signature is lifted from the example so that the generated request can be compared with
  // the signed file.
  q.signatureXml = example.substr(s, e - s);
  EXPECT_EQ(q.requestXml(), example);
  SchemaValidator v(kSchemas);
  std::string error;
  // Cleared so the schema check runs on the unsigned form, then restored so that the ProcInutNFe
  // built by readInutAnswer contains it.
  q.signatureXml.clear();
  EXPECT_TRUE(v.validateUnsigned(q.requestXml(), error)) << error;

  q.signatureXml = example.substr(s, e - s);
  InutResult r;
  ASSERT_TRUE(readInutAnswer(readFile(kExamples + "12-retInutNFe.xml"), &q, r, error)) << error;
  EXPECT_EQ(r.cStat, 102);
  EXPECT_EQ(r.nProt, "135260000124001");
  EXPECT_EQ(r.Id, "ID135260000124001");
  std::string proc = readFile(kExamples + "13-ProcInutNFe.xml");
  proc = proc.substr(proc.find("<ProcInutNFe"));
  proc = proc.substr(0, proc.find("</ProcInutNFe>") + 14);
  // With the request given, the processed file must equal example 13 exactly.
  EXPECT_EQ(r.xml, proc);
  EXPECT_TRUE(v.validate(r.xml, error)) << error;
}

}  // namespace
}  // namespace fiscal::nfe
