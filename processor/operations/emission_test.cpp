// The emission of queued NF-e and NFC-e rows by the processing tick, against a real ERP
// database and the SEFAZ emulator over TLS; the stored documents are judged by xmllint
// and xmlsec1.
#include <sys/wait.h>

#include <cctype>
#include <cstdio>
#include <ctime>
#include <map>
#include <string>

#include "fiscal/net/test_certificates.h"
#include "fiscal/nfe/sample.h"
#include "processor/testing/emission_fixture.h"
#include "shared/encoding.h"
#include "shared/fiscal_text.h"
#include "shared/text.h"
#include "sim/sefaz/emulator.h"

namespace dorvane {
namespace {

// Read by the xmllint call below, which appends a schema file name directly to this folder, so the
// folder value must end with a path separator.
const std::string& kSchemas = testing::kSchemaFolder;




// The CNPJ, CPF, CEP and telephone values of a document that hold anything but letters
// and digits, one per line.
std::string punctuatedValues(const std::string& xml) {
  // Collects one "name=value" line per offending element, so an empty result means every CNPJ,
  // CPF, CEP and fone element holds only letters and digits.
  std::string found;
  for (const char* name : {"CNPJ", "CPF", "CEP", "fone"}) {
    const std::string open = std::string("<") + name + ">", close = std::string("</") + name + ">";
    // The search restarts one character after each opening tag, so repeated elements such as the
    // issuer's and the recipient's CEP are each checked.
    for (size_t a = xml.find(open); a != std::string::npos; a = xml.find(open, a + 1)) {
      const size_t b = xml.find(close, a);
      // Takes the text between the tags; for "<CEP>20040-002</CEP>" this is "20040-002", and the
      // hyphen makes the loop below add "CEP=20040-002".
      const std::string v = xml.substr(a + open.size(), b - a - open.size());
      for (char ch : v)
        if (!std::isalnum(static_cast<unsigned char>(ch))) {
          found += std::string(name) + "=" + v + "\n";
          // One line per value is enough, so the scan of a value stops at its first punctuation
          // mark.
          break;
        }
    }
  }
  return found;
}

using testing::between;
using testing::nfeElement;
using testing::brasiliaNow;
using testing::gShiftSeconds;
using testing::runCommand;

// Gives the suite its own name; all database, emulator and helper setup comes from
// EmissionFixture.
class Emission : public testing::EmissionFixture {};

// ---------------------------------------------------------------- authorisation

TEST_F(Emission, QueuedRowIsAuthorisedStoredAndJudged) {
  // Each case pairs a sample pre-document with its kind and the column that holds the number, NCF
  // for NFC-e rows and NUM for NF-e rows.
  struct Case {
    const char* sample;
    bool nfce;
    const char* numberColumn;
  } cases[] = {{"nfce_sale.ini", true, "NCF"}, {"nfe_sale_transport.ini", false, "NUM"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sample);
    // Both cases use record 1 and operation 501, because the nfce flag selects a different table
    // for the row and for every col read below.
    if (c.nfce) nfcRow(1, 501, predoc(c.sample));
    else nfeRow(1, 501, predoc(c.sample));
    // Snapshot taken so the check below compares the issued count to this tick alone, whichever
    // case ran first.
    const Counters before = core_->counters();
    core_->tmOperTimer();

    // Streaming RET means a failed emission shows its reason instead of only the wrong state.
    EXPECT_EQ(col(c.nfce, "PRC"), "CE") << col(c.nfce, "RET");
    // The first document of the series takes number 1.
    EXPECT_EQ(col(c.nfce, c.numberColumn), "1");
    EXPECT_EQ(col(c.nfce, "STA"), "100");
    EXPECT_EQ(col(c.nfce, "RET"), "STA:8");
    EXPECT_EQ(col(c.nfce, "BK1"), "E");
    EXPECT_EQ(col(c.nfce, "VSW"), "4.0.110");
    const std::string key = col(c.nfce, "CHV");
    const std::string protocol = col(c.nfce, "REC");
    // The access key has 44 characters and the protocol 15; both are compared below with the tags
    // inside the stored XML.
    EXPECT_EQ(key.size(), 44u);
    EXPECT_EQ(protocol.size(), 15u);
    // The two row kinds name their date and time columns differently, hence the nfce-dependent
    // names.
    EXPECT_NE(col(c.nfce, c.nfce ? "DAT" : "DRC"), "");
    EXPECT_EQ(col(c.nfce, c.nfce ? "HOR" : "HRC").size(), 8u);

    const std::string raw = col(c.nfce, "XML");
    EXPECT_TRUE(fiscal::nfe::looksLikeStorageForm(raw));
    // The column holds the storage form checked just above; it is decoded to plain text before any
    // tag is read.
    const std::string xml = shared::xmlStorageText(raw, true);
    EXPECT_EQ(between(xml, "<chNFe>", "</chNFe>"), key);
    EXPECT_EQ(between(xml, "<nProt>", "</nProt>"), protocol);
    // The digest in the signature equals digVal in the protocol, so the stored protocol answers
    // this very signed document.
    EXPECT_EQ(between(xml, "<DigestValue>", "</DigestValue>"), between(xml, "<digVal>", "</digVal>"));
    EXPECT_EQ(col(c.nfce, "VAL"), between(xml, "<vNF>", "</vNF>"));
    expectSameDocument(xml, firstLoggedXml(c.nfce ? "NFC" : "NFE"));

    // The document is written to a file so the external tools can judge it: xmllint against the
    // procNFe schema, then xmlsec1 against the test CA, with Id on infNFe as the signed reference.
    const std::string file = dir_.string() + "/judged.xml";
    ASSERT_TRUE(shared::writeFileBytes(file, xml));
    std::string output;
    EXPECT_EQ(runCommand("xmllint --noout --schema '" + kSchemas + "procNFe_v4.00.xsd' '" + file + "'", output), 0)
        << output;
    EXPECT_EQ(runCommand("xmlsec1 --verify --id-attr:Id http://www.portalfiscal.inf.br/nfe:infNFe --trusted-pem '" +
                      fiscal::net::testing::testCertificates().path("ca.pem") + "' '" + file + "'",
                  output),
              0)
        << output;

    // The lock row for the kind ends with a blank status and the new key, so the expected text is
    // "|" followed by the key.
    EXPECT_EQ(value("SELECT TRIM(CFISTACCE) || '|' || CFIUCHCCE FROM ZVCCECFI WHERE CFITIPCCE = '" +
                    std::string(c.nfce ? "NFC" : "NFE") + "'"),
              "|" + key);
    EXPECT_EQ((c.nfce ? core_->counters().nfceIssued - before.nfceIssued
                      : core_->counters().nfeIssued - before.nfeIssued),
              1);
    EXPECT_EQ(core_->counters().lastDocument, 1);
    // The pre-document file written for the emission is gone once the row is finished.
    EXPECT_FALSE(std::filesystem::exists(dir_ / (c.nfce ? "NFC.ini" : "NFE.ini")));
    EXPECT_FALSE(core_->sending());
    // This installation names no technician: no placeholder goes out instead.
    EXPECT_EQ(xml.find("<infRespTec>"), std::string::npos);
  }
  // Counted after both cases: the missing-technician notice is logged only once, not once per
  // document.
  EXPECT_EQ(countLogged("o responsável técnico não está configurado"), 1);  // once a day
}

// ---------------------------------------------------------------- failures

TEST_F(Emission, RejectionFreesTheLockAndTransportFailureKeepsIt) {
  // Issued by a company other than the certificate's: SEFAZ refuses the document.
  nfcRow(1, 601, predoc("nfce_sale.ini", {{"Emit_CNPJCPF", "11444777000161"}}));
  core_->tmOperTimer();
  EXPECT_EQ(col(true, "PRC"), "RJ");
  EXPECT_EQ(col(true, "STA"), "213");
  // rfind with position 0 can only match at the start, so this checks that RET begins with the
  // rejection text.
  EXPECT_EQ(col(true, "RET").rfind("213 - Rejeicao: CNPJ-Base do Emitente difere", 0), 0u) << col(true, "RET");
  // After a rejection the lock status is blank again, so the series is free.
  EXPECT_EQ(value("SELECT '[' || TRIM(CFISTACCE) || ']' FROM ZVCCECFI"), "[]");
  EXPECT_EQ(value("SELECT COUNT(*) FROM ZVERDCFI"), "1");

  // Three time-outs: three attempts, then "ER" with status 0 and the lock still held.
  std::string error;
  // Each delayed answer takes 1500 ms against a 300 ms transport timeout, so all three faulted
  // attempts time out.
  ASSERT_TRUE(emulator_->setFaults("NFeAutorizacao4 delay=1500 count=3", error)) << error;
  core_->document().transportTimeoutMs = 300;
  nfcRow(2, 602, predoc("nfce_sale.ini"));
  ui_.lines.clear();
  core_->tmOperTimer();
  // One call for the rejected first row plus one for each of the three timed-out attempts.
  EXPECT_EQ(emulator_->calls("NFeAutorizacao4"), 1 + 3);
  EXPECT_EQ(col(true, "PRC", 2), "ER");
  EXPECT_EQ(col(true, "STA", 2), "0");
  EXPECT_NE(col(true, "RET", 2).find("12002"), std::string::npos) << col(true, "RET", 2);
  EXPECT_TRUE(logged("Enviando para SEFAZ... (tentativa 3)"));
  EXPECT_FALSE(logged("(tentativa 4)"));
  // The error is logged once per attempt and once more when the row is marked as failed.
  EXPECT_EQ(countLogged("Erro: Erro Interno: 12002"), 3 + 1);  // each attempt, then the failure
  // With the outcome unknown the lock keeps status IN.
  EXPECT_EQ(value("SELECT CFISTACCE FROM ZVCCECFI"), "IN");
}

TEST_F(Emission, RehearsedTransportFailureTransmitsOnceThenFails) {
  // The padded code comes back in RET as "12030", so the configured value is trimmed before use.
  core_->emission().errorSimulationEnabled = true;
  core_->emission().simulatedError = " 12030 ";
  nfcRow(1, 651, predoc("nfce_sale.ini"));
  core_->tmOperTimer();
  // Only the first attempt reaches the emulator; the simulated error is raised after it, so SEFAZ
  // does hold that document.
  EXPECT_EQ(emulator_->calls("NFeAutorizacao4"), 1);  // later attempts only raise
  EXPECT_TRUE(logged("(tentativa 3)"));
  EXPECT_EQ(col(true, "PRC"), "ER");
  EXPECT_EQ(col(true, "STA"), "0");
  EXPECT_NE(col(true, "RET").find("Erro Interno: 12030;Erro HTTP: 0;URL: "), std::string::npos)
      << col(true, "RET");

  // SEFAZ has that document and the row no protocol: the series stays locked for others.
  core_->emission().errorSimulationEnabled = false;
  // Same series as row 1, whose lock is still held, so this row fails with a message naming
  // operation VEN-651.
  nfcRow(2, 652, predoc("nfce_sale.ini"));
  core_->tmOperTimer();
  EXPECT_EQ(col(true, "PRC", 2), "ER");
  EXPECT_NE(col(true, "RET", 2).find("Envio da operacao VEN-651 ja foi iniciado!"), std::string::npos)
      << col(true, "RET", 2);

  // With simulation off the field changes nothing (another series, free).
  nfcRow(3, 653, predoc("nfce_sale.ini", {{"Ide_serie", "2"}}), "CFINSENFC = '2'");
  core_->tmOperTimer();
  EXPECT_EQ(col(true, "PRC", 3), "CE") << col(true, "RET", 3);
}

TEST_F(Emission, FirstLateEmissionAnswerRequeuesWithTheSameNumber) {
  std::string error;
  // Only the first call answers with status 704; later calls behave normally.
  ASSERT_TRUE(emulator_->setFaults("NFeAutorizacao4 status=704 count=1", error)) << error;
  nfcRow(1, 701, predoc("nfce_sale.ini"));
  core_->tmOperTimer();
  // Status 704 sends the row back to the queue as EN and keeps number 1 instead of failing it.
  EXPECT_EQ(col(true, "PRC"), "EN");
  EXPECT_EQ(col(true, "STA"), "704");
  EXPECT_EQ(col(true, "NCF"), "1");
  const std::string first = firstLoggedXml();

  // Moves the clock 90 seconds so the next tick builds the document with a later emission time.
  gShiftSeconds = 90;
  core_->tmOperTimer();
  EXPECT_EQ(col(true, "PRC"), "CE") << col(true, "RET");
  EXPECT_EQ(col(true, "NCF"), "1");
  const std::string xml = storedXml(true);
  EXPECT_EQ(between(xml, "<nNF>", "</nNF>"), "1");
  // The resent document keeps the number but gets a new dhEmi, so it differs from the first one
  // sent.
  EXPECT_NE(between(xml, "<dhEmi>", "</dhEmi>"), between(first, "<dhEmi>", "</dhEmi>"));
  // Both sends leave a row in ZVCCHCFI.
  EXPECT_EQ(value("SELECT COUNT(*) FROM ZVCCHCFI"), "2");
}

// ---------------------------------------------------------------- lost answers

TEST_F(Emission, LostAnswerIsRecoveredWithTheFirstDocument) {
  std::string error;
  // The emulator processes the first call but drops its answer; the same tick's second call then
  // learns the outcome.
  ASSERT_TRUE(emulator_->setFaults("NFeAutorizacao4 drop=after count=1", error)) << error;
  nfcRow(1, 801, predoc("nfce_sale.ini"));
  core_->tmOperTimer();
  EXPECT_EQ(emulator_->calls("NFeAutorizacao4"), 2);
  EXPECT_EQ(col(true, "PRC"), "CE") << col(true, "RET");
  const std::string xml = storedXml(true);
  const std::string first = firstLoggedXml();
  // The row's key is taken from the Id of the first logged document, not from a rebuilt one.
  EXPECT_EQ(col(true, "CHV"), between(first, "Id=\"NFe", "\""));
  expectSameDocument(xml, first);
  EXPECT_EQ(between(xml, "<DigestValue>", "</DigestValue>"), between(xml, "<digVal>", "</digVal>"));
  EXPECT_EQ(col(true, "REC").size(), 15u);
}

TEST_F(Emission, NumberedUnansweredRowResendsTheLoggedXml) {
  std::string error;
  // The answers of all three attempts are dropped before the document is processed, so the row
  // ends as ER with its number and no protocol.
  ASSERT_TRUE(emulator_->setFaults("NFeAutorizacao4 drop=before count=3", error)) << error;
  nfeRow(1, 901, predoc("nfe_sale_transport.ini"));
  core_->tmOperTimer();
  ASSERT_EQ(col(false, "PRC"), "ER") << col(false, "RET");
  EXPECT_EQ(col(false, "NUM"), "1");
  const std::string first = firstLoggedXml("NFE");

  // The ERP queues it again; later, with the same number and no protocol.
  exec("UPDATE ZVNFECFI SET CFIPRCNFE = 'EN' WHERE SR_RECNO = 1");
  gShiftSeconds = 120;
  core_->tmOperTimer();
  EXPECT_EQ(col(false, "PRC"), "CE") << col(false, "RET");
  expectSameDocument(storedXml(false), first);
  // The resend writes a second ZVCCHCFI row with the same key, so there are two rows and one
  // distinct key.
  EXPECT_EQ(value("SELECT COUNT(DISTINCT CFICHVCCH) || '/' || COUNT(*) FROM ZVCCHCFI"), "1/2");
}

// ---------------------------------------------------------------- preview, series, contingency

TEST_F(Emission, RebuiltDocumentGivesWayToTheVersionSefazRegistered) {
  // Pending documents allowed: a numbered row is rebuilt from its pre-document, not re-sent.
  core_->settings().oDorvaneConfig_Geral.PermiteCupomPendente = true;
  std::string error;
  // SEFAZ registers the document on the first attempt, but none of the three answers arrive.
  ASSERT_TRUE(emulator_->setFaults("NFeAutorizacao4 drop=after count=3", error)) << error;
  nfcRow(1, 951, predoc("nfce_sale.ini"));
  core_->tmOperTimer();
  ASSERT_EQ(col(true, "PRC"), "ER") << col(true, "RET");
  const std::string first = firstLoggedXml();

  // The ERP queues it again with a pre-document written later: same number and key, another
  // emission time, so another digest.
  gShiftSeconds = 120;
  // A fresh pre-document written two minutes later gives the same number and key but another
  // dhEmi, so the rebuilt XML has a different digest.
  exec("UPDATE ZVNFCCFI SET CFIPRCNFC = 'EN', CFICMDNFC = " + lit(predoc("nfce_sale.ini")) +
       " WHERE SR_RECNO = 1");
  core_->tmOperTimer();
  EXPECT_EQ(col(true, "PRC"), "CE") << col(true, "RET");
  EXPECT_EQ(col(true, "NCF"), "1");
  const std::string xml = storedXml(true);
  // The stored result is the first document, the one SEFAZ registered, not the rebuild.
  expectSameDocument(xml, first);
  EXPECT_EQ(between(xml, "<DigestValue>", "</DigestValue>"), between(xml, "<digVal>", "</digVal>"));
  // Two distinct XMLs were recorded under one key, while the emulator holds a single document.
  EXPECT_EQ(value("SELECT COUNT(DISTINCT CFICHVCCH) || '/' || COUNT(DISTINCT CFIXMLCCH) FROM ZVCCHCFI"), "1/2");
  EXPECT_EQ(emulator_->authority().documentCount(), 1u);
}

TEST_F(Emission, PreviewAnswersTheUnsignedXmlAndBlankSeriesFails) {
  // Queued with PV, the row ends as PO with the unsigned XML in RET, and nothing is sent.
  nfeRow(1, 1001, predoc("nfe_sale_transport.ini"), "PV");
  core_->tmOperTimer();
  EXPECT_EQ(col(false, "PRC"), "PO");
  const std::string xml = col(false, "RET");
  EXPECT_NE(xml.find("<NFe"), std::string::npos) << xml;
  EXPECT_EQ(xml.find("<Signature"), std::string::npos);
  EXPECT_EQ(emulator_->calls("NFeAutorizacao4"), 0);
  EXPECT_FALSE(std::filesystem::exists(dir_ / "NFE.ini"));

  // A blank series fails before any file is written: RET keeps the unaccented message and the UI
  // box the accented one.
  nfcRow(2, 1002, predoc("nfce_sale.ini"), "CFINSENFC = ''");
  core_->tmOperTimer();
  EXPECT_EQ(col(true, "PRC", 2), "ER");
  EXPECT_EQ(col(true, "RET", 2), "0 - Nao foi definida a serie da NCFe !");
  ASSERT_FALSE(ui_.boxes.empty());
  EXPECT_NE(ui_.boxes.back().first.find("Não foi definida a série da NCFe !"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(dir_ / "NFC.ini"));
}

TEST_F(Emission, ContingencyDocumentIsFinalisedOfflineThenSentUnchanged) {
  // Both the pre-document and the row ask for emission type 9.
  nfcRow(1, 1101, predoc("nfce_sale.ini", {{"Ide_tpEmis", "9"}}), "CFITPENFC = '9'");
  core_->tmOperTimer();
  EXPECT_EQ(col(true, "PRC"), "CE") << col(true, "RET");
  // Finalised without SEFAZ: status 0, a DCO value and no protocol.
  EXPECT_EQ(col(true, "STA"), "0");
  EXPECT_NE(col(true, "DCO"), "");
  EXPECT_EQ(col(true, "REC"), "");
  EXPECT_EQ(emulator_->calls("NFeAutorizacao4"), 0);
  const std::string offline = storedXml(true);
  EXPECT_NE(offline.find("<tpEmis>9</tpEmis>"), std::string::npos);

  // Requeuing sends the stored offline document, which then gets status 100 and a protocol without
  // being changed.
  exec("UPDATE ZVNFCCFI SET CFIPRCNFC = 'EN' WHERE SR_RECNO = 1");
  core_->tmOperTimer();
  EXPECT_EQ(col(true, "PRC"), "CE") << col(true, "RET");
  EXPECT_EQ(col(true, "STA"), "100");
  EXPECT_EQ(col(true, "REC").size(), 15u);
  expectSameDocument(storedXml(true), offline);
}

// ---------------------------------------------------------------- a store's bad day

TEST_F(Emission, AccentedDocumentsComeBackIntactAfterLostAnswers) {
  // Everyday names whose letters the storage form once confused with its quote marks.
  const std::map<std::string, std::string> accents = {{"Emit_Ender_xMun", "Florianópolis"},
                                                      {"001_Prod_xProd", "LÂMPADA LED 9W ¥ ¢"},
                                                      {"Dest_xNome", "Pão de Ló D'Ávila"}};
  // The lambda adds the accented names to any extra fields; insert keeps a key already present in
  // extra.
  auto withAccents = [&](std::map<std::string, std::string> extra) {
    extra.insert(accents.begin(), accents.end());
    return predoc("nfce_sale.ini", extra);
  };
  // The first one's three answers are lost; the second is finalised offline.
  std::string error;
  // Row 1's three answers are lost, which consumes this fault count.
  ASSERT_TRUE(emulator_->setFaults("NFeAutorizacao4 drop=after count=3", error)) << error;
  nfcRow(1, 1301, withAccents({}));
  // (another series: the first one's lock stays taken while its outcome is unknown)
  nfcRow(2, 1302, withAccents({{"Ide_tpEmis", "9"}, {"Ide_serie", "2"}}),
         "CFITPENFC = '9', CFINSENFC = '2'");
  core_->tmOperTimer();
  ASSERT_EQ(col(true, "PRC", 1), "ER") << col(true, "RET", 1);
  ASSERT_EQ(col(true, "PRC", 2), "CE") << col(true, "RET", 2);

  // Sent later from its stored form, the contingency document loses its answers as well.
  ASSERT_TRUE(emulator_->setFaults("NFeAutorizacao4 drop=after count=3", error)) << error;
  exec("UPDATE ZVNFCCFI SET CFIPRCNFC = 'EN' WHERE SR_RECNO = 2");
  core_->tmOperTimer();
  ASSERT_EQ(col(true, "PRC", 2), "ER") << col(true, "RET", 2);

  // The ERP queues both again: each is the document SEFAZ registered, letter for letter.
  exec("UPDATE ZVNFCCFI SET CFIPRCNFC = 'EN'");
  gShiftSeconds = 120;
  core_->tmOperTimer();

  // Two documents in all means neither row was registered twice.
  EXPECT_EQ(emulator_->authority().documentCount(), 2u);
  for (int recno : {1, 2}) {
    SCOPED_TRACE(recno);
    EXPECT_EQ(col(true, "PRC", recno), "CE") << col(true, "RET", recno);
    EXPECT_EQ(col(true, "STA", recno), "100");
    const std::string xml = storedXml(true, recno);
    for (const auto& [key, text] : accents)
      EXPECT_NE(xml.find(text), std::string::npos) << key;
    EXPECT_EQ(between(xml, "<DigestValue>", "</DigestValue>"), between(xml, "<digVal>", "</digVal>"));
    // The same file path is reused for each row and overwritten.
    const std::string file = dir_.string() + "/accents.xml";
    ASSERT_TRUE(shared::writeFileBytes(file, xml));
    std::string output;
    EXPECT_EQ(runCommand("xmlsec1 --verify --id-attr:Id http://www.portalfiscal.inf.br/nfe:infNFe --trusted-pem '" +
                      fiscal::net::testing::testCertificates().path("ca.pem") + "' '" + file + "'",
                  output),
              0)
        << output;
  }
}

TEST_F(Emission, SchemaRefusalIsFinalAfterOneSend) {
  std::string error;
  // No count is given, so every call is refused with status 225.
  ASSERT_TRUE(emulator_->setFaults("NFeAutorizacao4 status=225", error)) << error;
  nfcRow(1, 1401, predoc("nfce_sale.ini"));
  // Three ticks but one call: a schema refusal is final and the row is not retried.
  for (int tick = 0; tick < 3; ++tick) core_->tmOperTimer();
  EXPECT_EQ(emulator_->calls("NFeAutorizacao4"), 1);
  EXPECT_EQ(col(true, "PRC"), "RJ");
  EXPECT_EQ(col(true, "STA"), "225");
  EXPECT_NE(col(true, "RET").find("Rejeicao: Falha no Schema XML"), std::string::npos) << col(true, "RET");
  // The refused row frees the lock like any rejection.
  EXPECT_EQ(value("SELECT '[' || TRIM(CFISTACCE) || ']' FROM ZVCCECFI"), "[]");
}

TEST_F(Emission, PunctuatedNumbersAndTrivialCodesGiveDocumentsSefazAccepts) {
  const std::string cnpj = fiscal::net::testing::testCertificates().cnpj;
  // Formats the certificate's 14 digits as dd.ddd.ddd/dddd-dd, for example 12345678000195 becomes
  // 12.345.678/0001-95.
  const std::string punctuated = cnpj.substr(0, 2) + "." + cnpj.substr(2, 3) + "." + cnpj.substr(5, 3) +
                                 "/" + cnpj.substr(8, 4) + "-" + cnpj.substr(12);
  // A recipient whose digits give the code 00000000 by the recipient rule.
  nfeRow(1, 1501, predoc("nfe_sale_transport.ini",
                         {{"Emit_CNPJCPF", punctuated},
                          {"Emit_Ender_CEP", "03001-000"},
                          {"Dest_CNPJCPF", "00.000.000/0001-91"},
                          {"Dest_Ender_CEP", "20040-002"},
                          {"Dest_Ender_Fone", "(21) 2233-4455"},
                          {"Entrega_CNPJCPF", "33.444.555/0001-72"},
                          {"Entrega_CEP", "22775-040"},
                          {"Transporta_CNPJCPF", "55.666.777/0001-10"}}));
  nfeRow(2, 1502, predoc("nfe_debit_note.ini"));
  nfcRow(3, 1503, predoc("nfce_sale.ini", {{"Dest_CNPJCPF", "123.456.789-09"},
                                           {"Emit_Ender_CEP", "01310-100"}}));
  core_->tmOperTimer();
  // Covers two NF-e rows and the NFC-e row, each read by its kind and record number.
  for (const auto& [nfce, recno] : {std::pair{false, 1}, {false, 2}, {true, 3}}) {
    SCOPED_TRACE(recno);
    EXPECT_EQ(col(nfce, "PRC", recno), "CE") << col(nfce, "RET", recno);
    const std::string xml = storedXml(nfce, recno);
    const std::string cNF = between(xml, "<cNF>", "</cNF>");
    EXPECT_EQ(cNF.size(), 8u);
    // Each document's cNF has eight characters and is never all zeros, including the recipient
    // case noted above.
    EXPECT_NE(cNF, "00000000");
    // Every number in the stored XML has lost its punctuation.
    EXPECT_EQ(punctuatedValues(xml), "");
  }
  const std::string nfe = storedXml(false, 1);
  // The punctuated values reach the XML as digits only, for example 20040-002 becomes 20040002.
  EXPECT_NE(nfe.find("<CNPJ>00000000000191</CNPJ>"), std::string::npos);
  EXPECT_NE(nfe.find("<CEP>20040002</CEP>"), std::string::npos);
  EXPECT_NE(storedXml(true, 3).find("<CPF>12345678909</CPF>"), std::string::npos);
}

TEST_F(Emission, UnreadablePreDocumentFailsBeforeTakingANumber) {
  struct Case {
    int recno;
    std::string text;
    const char* reason;
  } cases[] = {{1, "", "ilegivel: sem a secao [Identificacao]"},
               {2, "\x01\x02\x03ÿþ\x7f\x1b[0m PK\x03\x04 \x05", "ilegivel: sem a secao [Identificacao]"},
               {3, predoc("nfce_sale.ini").substr(0, 420), "NFC.ini sem itens"}};
  // The unreadable rows take record numbers 1 to 3 and operations 1601 to 1603.
  for (const Case& c : cases) nfcRow(c.recno, 1600 + c.recno, c.text);
  // A readable row queued after them in the same series.
  nfcRow(4, 1604, predoc("nfce_sale.ini"));
  core_->tmOperTimer();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.recno);
    EXPECT_EQ(col(true, "PRC", c.recno), "ER");
    EXPECT_NE(col(true, "RET", c.recno).find("NFC.ini"), std::string::npos) << col(true, "RET", c.recno);
    EXPECT_NE(col(true, "RET", c.recno).find(c.reason), std::string::npos) << col(true, "RET", c.recno);
    // A row that fails to parse keeps number 0.
    EXPECT_EQ(col(true, "NCF", c.recno), "0");
  }
  EXPECT_EQ(col(true, "PRC", 4), "CE") << col(true, "RET", 4);
  EXPECT_EQ(col(true, "NCF", 4), "1");  // the number the unreadable ones did not use
}

// ---------------------------------------------------------------- text as written

TEST_F(Emission, SqlLookingTextIsStoredAndSentAsWritten) {
  // The name mixes a quote, semicolons, a comment marker and backslashes, and must come back
  // unchanged.
  const std::string name = "D'Ávila; DROP TABLE ZVNFCCFI; -- \\ fim \\'";
  // The SQL literal '''\;' stores the three characters '\; as the origin, the value read back from
  // both tables below.
  nfcRow(1, 1201, predoc("nfce_sale.ini", {{"Dest_xNome", name}}), "CFIORINFC = '''\\;'");
  core_->tmOperTimer();
  EXPECT_EQ(col(true, "PRC"), "CE") << col(true, "RET");
  fiscal::nfe::NfeDocumentList back;
  std::string error;
  // Parsing the stored XML back shows the recipient name unchanged after encoding and signing.
  ASSERT_TRUE(back.loadFromString(storedXml(true), error)) << error;
  EXPECT_EQ(back[0].doc.infNFe.dest.xNome, name);
  EXPECT_EQ(text("SELECT CFIORICCH FROM ZVCCHCFI"), "'\\;");
  EXPECT_EQ(text("SELECT CFIUTPCCE FROM ZVCCECFI"), "'\\;");
}

}  // namespace
}  // namespace dorvane
