// Cancellations, correction letters and number voiding of queued rows, worked by the tick
// against a real ERP database and the SEFAZ emulator over TLS; the stored event XML is
// judged by xmlsec1.
#include <map>
#include <string>

#include "fiscal/net/test_certificates.h"
#include "processor/testing/emission_fixture.h"
#include "shared/files.h"
#include "shared/fiscal_text.h"
#include "shared/text.h"
#include "sim/sefaz/emulator.h"

namespace dorvane {
namespace {

using testing::gShiftSeconds;
using testing::runCommand;

// Quotes, a backslash, accents and SQL's own quote, as a store's operator may type them.
const std::string kTricky = "Cliente \"desistiu\" d'O Brien \\ operação";

class Events : public testing::EmissionFixture {
protected:
  void SetUp() override {
    EmissionFixture::SetUp();
    // No pause after correction-letter sends, so the tests do not wait a second per send.
    core_->events().correctionWaitMs = 0;
    // Short voiding retry pause and a 5 s transport limit; ThreeTimeOutsAreOneErrorLineAndAFailure
    // lowers the limit below the emulator's delay.
    core_->voiding().retryWaitMs = 10;
    core_->voiding().transportTimeoutMs = 5000;
    // Rows the processor inserts get numbers after the ones the tests choose.
    for (const char* table : {"zvnfecfi", "zvnfccfi"})
      exec(std::string("SELECT setval(pg_get_serial_sequence('") + table + "', 'sr_recno'), 1000)");
  }

  // The number of event requests the emulator received, compared before and after a tick to tell
  // whether an event was sent.
  long long eventCalls() const { return emulator_->calls("NFeRecepcaoEvento4"); }
  // Lines of the log view whose message (after the time stamp) starts with the text.
  int linesStartingWith(const std::string& text) const {
    int n = 0;
    // A match counts only when " - " begins at offset 19, right after the 19-character time stamp,
    // so the text must open the message. A comparison adds 1 or 0.
    for (const auto& l : ui_.lines) n += l.text.find(" - " + text) == 19;
    return n;
  }
  // The event XML verifies with xmlsec1 against the test CA.
  void expectSignedEvent(const std::string& xml) {
    // The XML is written into the test's directory because xmlsec1 reads a file.
    const std::string file = dir_.string() + "/event.xml";
    ASSERT_TRUE(shared::writeFileBytes(file, xml));
    std::string output;
    // Signature checked on the infEvento element, with its Id attribute in the NF-e namespace and
    // the test CA trusted. A non-zero exit fails and prints the tool's output.
    EXPECT_EQ(runCommand("xmlsec1 --verify --id-attr:Id http://www.portalfiscal.inf.br/nfe:infEvento "
                  "--trusted-pem '" + fiscal::net::testing::testCertificates().path("ca.pem") +
                      "' '" + file + "'",
                  output),
              0)
        << output;
  }
};

// ---------------------------------------------------------------- cancellation

TEST_F(Events, AnAuthorisedDocumentIsCancelledOnce) {
  // Both models run against the same database in one test, on rows 1 (NFC-e, number 701) and 2
  // (NF-e, number 702).
  for (const bool nfce : {true, false}) {
    SCOPED_TRACE(nfce ? "NFC-e" : "NF-e");
    const int recno = nfce ? 1 : 2;
    const std::string key = authorise(nfce, recno, 700 + recno);
    // Kept to show later that the cancellation leaves the authorisation untouched.
    const std::string authorisation = col(nfce, "REC", recno);
    const Counters before = core_->counters();
    queueEvent(nfce, recno, key, kTricky);
    // One tick works the queued cancellation.
    core_->tmOperTimer();

    EXPECT_EQ(col(nfce, "PRC", recno), "CC") << col(nfce, "RET", recno);
    EXPECT_EQ(col(nfce, "STA", recno), "135");
    // The two models name the cancellation date and time columns differently: DTC/HRC for NFC-e,
    // DCN/HCN for NF-e.
    EXPECT_EQ(col(nfce, nfce ? "DTC" : "DCN", recno), dorvane::testing::brasiliaToday());
    // The time is stored as eight characters.
    EXPECT_EQ(col(nfce, nfce ? "HRC" : "HCN", recno).size(), 8u);
    EXPECT_FALSE(col(nfce, "PCN", recno).empty());
    // The authorisation stays as it was.
    EXPECT_EQ(col(nfce, "REC", recno), authorisation);
    EXPECT_EQ(col(nfce, "CHV", recno), key);
    // The stored column is decoded back to XML before searching it.
    const std::string xml = shared::xmlStorageText(col(nfce, "XMC", recno), true);
    EXPECT_NE(xml.find("<procEventoNFe"), std::string::npos);
    // Double quotes come out as &quot;, while the apostrophe and the backslash stay as typed. The
    // text thus went through the SQL literal and the XML escaping unchanged.
    EXPECT_NE(xml.find("<xJust>Cliente &quot;desistiu&quot; d'O Brien \\ operação</xJust>"),
              std::string::npos)
        << xml;
    EXPECT_NE(xml.find("<nProt>" + col(nfce, "PCN", recno) + "</nProt>"), std::string::npos);
    expectSignedEvent(xml);
    // Each model's counter grows by exactly one, and the other model's by nothing.
    EXPECT_EQ(nfce ? core_->counters().nfceCancelled - before.nfceCancelled
                   : core_->counters().nfeCancelled - before.nfeCancelled,
              1);
  }
}

// Cases, in order: a justification of 14 characters once trimmed is refused before any send (ER,
// status still 100). Fifteen characters are accepted (CC, 135). An NFC-e an hour after
// authorisation is refused with the deadline text. An NF-e two days later is still accepted, with
// 155.
TEST_F(Events, RefusedCancellationsLeaveTheAuthorisation) {
  struct Case {
    const char* name;
    bool nfce;
    std::string justification;
    long long later;  // seconds after the authorisation the cancellation is sent
    const char* state;
    const char* status;
    const char* text;  // the row's return text, or "" when the row was concluded
    bool sent;
  } cases[] = {
      {"fourteen characters", true, "  Desistiu hoje!  ", 0, "ER", "100",
       "0 - A justificativa para o cancelamento nao pode ter menos que 15 caracteres !", false},
      {"fifteen characters", true, "Desistiu hoje!!", 0, "CC", "135", "", true},
      {"NFC-e past its deadline", true, kTricky, 3600, "ER", "100",
       "0 - Rejeicao: Prazo de cancelamento superior ao previsto na Legislacao", true},
      {"NF-e late but accepted", false, kTricky, 2 * 86400, "CC", "155", "", true},
  };
  // Each case gets its own row and document number, 801 to 804.
  int recno = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ++recno;
    const std::string key = authorise(c.nfce, recno, 800 + recno);
    // Both clocks move on together: the authority's and the processor's.
    emulator_->shiftClock(c.later);
    // gShiftSeconds moves the processor's clock, so the event time agrees with the emulator's
    // shifted clock.
    gShiftSeconds += static_cast<double>(c.later);
    queueEvent(c.nfce, recno, key, c.justification);
    const long long calls = eventCalls();
    core_->tmOperTimer();
    EXPECT_EQ(col(c.nfce, "PRC", recno), c.state) << col(c.nfce, "RET", recno);
    EXPECT_EQ(col(c.nfce, "STA", recno), c.status);
    // An empty text skips the return-text check for cases that end concluded.
    if (*c.text) {
      EXPECT_EQ(col(c.nfce, "RET", recno), c.text);
    }
    // The too-short justification must not reach SEFAZ; every other case sends exactly once.
    EXPECT_EQ(eventCalls(), calls + (c.sent ? 1 : 0));
    EXPECT_FALSE(col(c.nfce, "REC", recno).empty());
    // Both shifts are undone so the next case starts from the same time.
    emulator_->shiftClock(-c.later);
    gShiftSeconds -= static_cast<double>(c.later);
  }
}

TEST_F(Events, ACancellationOfARowWithoutAuthorisationDateChangesNothing) {
  const std::string key = authorise(true, 1, 901);
  // Clearing the authorisation date leaves the row outside writeCancelled's WHERE guard.
  exec("UPDATE ZVNFCCFI SET CFIDATNFC = NULL WHERE SR_RECNO = 1");
  queueEvent(true, 1, key, kTricky);
  core_->tmOperTimer();
  EXPECT_EQ(eventCalls(), 1);  // SEFAZ accepted it
  // The row keeps CN and status 100, its cancellation date stays NULL and its protocol column
  // stays empty, even though SEFAZ accepted the event.
  EXPECT_EQ(value("SELECT CFIPRCNFC || '|' || CFISTANFC || '|' || (CFIDTCNFC IS NULL) || '|' || "
                  "CFIPCNNFC FROM ZVNFCCFI"),
            "CN|100|true|");
}

// ---------------------------------------------------------------- correction letter

TEST_F(Events, ACorrectionLetterIsRecordedInItsOwnRow) {
  const std::string key = authorise(false, 1, 950);
  const std::string text = kTricky + " na segunda linha da correção";
  // The row is queued as a correction letter, with a text that carries quotes, an apostrophe, a
  // backslash and accents.
  queueEvent(false, 1, key, text, true);
  core_->tmOperTimer();
  EXPECT_EQ(col(false, "PRC"), "CO") << col(false, "RET");
  // The original row's status stays that of the authorised document.
  EXPECT_EQ(col(false, "STA"), "100");
  // Columns of the inserted CCE row, in order: operation 950, number 1, store 3, value 0.00,
  // series 1, sequence 1, today's date, key, status 135, environment 2, both versions, a
  // registration date and an eight-character time.
  EXPECT_EQ(value("SELECT CFICODNFE || '|' || CFINUMNFE || '|' || CFINLJNFE || '|' || CFIVALNFE || '|' || "
                  "TRIM(CFISERNFE) || '|' || CFISEQNFE || '|' || (CFIDATNFE = '" + dorvane::testing::brasiliaToday() + "') || '|' || "
                  "CFICHVNFE || '|' || CFISTANFE || '|' || CFIAMBNFE || '|' || CFIVSWNFE || '|' || "
                  "TRIM(CFIVMFNFE) || '|' || (CFIDRCNFE IS NOT NULL) || '|' || LENGTH(CFIHRCNFE) "
                  "FROM ZVNFECFI WHERE CFITIPNFE = 'CCE'"),
            "950|1|3|0.00|1|1|true|" + key + "|135|2|4.0.110|4.0.110|true|8");
  // The correction text as typed, the XML on one line.
  EXPECT_EQ(value("SELECT CFIMSGNFE FROM ZVNFECFI WHERE CFITIPNFE = 'CCE'"), text);
  const std::string xml = shared::xmlStorageText(
      value("SELECT CFIXMLNFE FROM ZVNFECFI WHERE CFITIPNFE = 'CCE'"), true);
  // writeCorrection strips CRLF before storing.
  EXPECT_EQ(xml.find("\r\n"), std::string::npos);
  // The protocol inside the event XML is the one recorded in CFIRECNFE.
  EXPECT_NE(xml.find("<nProt>" + value("SELECT CFIRECNFE FROM ZVNFECFI WHERE CFITIPNFE = 'CCE'") +
                     "</nProt>"),
            std::string::npos);
  expectSignedEvent(xml);
}

// 3600+120 s ahead is refused once, then sent an hour earlier, now only 120 s ahead, and accepted
// (CO). 2*3600+600 s ahead is still 4200 s ahead after the shift, so both sends are refused and
// the row ends RJ. Each case makes exactly two sends.
TEST_F(Events, ACorrectionLetterAheadOfSefazClockGoesOnceMoreAnHourEarlier) {
  const std::string key = authorise(false, 1, 960);
  struct Case {
    double ahead;  // seconds the processor's clock runs ahead of the authority's
    const char* state;
    long long sends;
  } cases[] = {{3600 + 120, "CO", 2}, {2 * 3600 + 600, "RJ", 2}};
  int sequence = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ahead);
    // Assigned rather than added, so each case sets its own offset from the authority's clock.
    gShiftSeconds = c.ahead;
    // Each case reuses row 1 with its own sequence value, 1 then 2.
    queueEvent(false, 1, key, "Correcao do endereco de entrega", true, ++sequence);
    const long long calls = eventCalls();
    core_->tmOperTimer();
    EXPECT_EQ(col(false, "PRC"), c.state) << col(false, "RET");
    EXPECT_EQ(eventCalls(), calls + c.sends);
    EXPECT_EQ(col(false, "STA"), "100");  // the document's status is never touched
  }
  // Only the accepted letter leaves a CCE row; the refused one inserts nothing.
  EXPECT_EQ(value("SELECT COUNT(*) FROM ZVNFECFI WHERE CFITIPNFE = 'CCE'"), "1");
}

// ---------------------------------------------------------------- number voiding

class Voiding : public Events {
protected:
  // The command is an ini text with an [Emitente] section: the certificate's CNPJ, the first
  // (nCFI) and last (nCFF) numbers, and the justification. It is queued in state IN as type INC
  // for NFC-e or INN for NF-e, store 3, series 1.
  void voidRow(bool nfce, int recno, int first, int last) {
    const std::string s = nfce ? "NFC" : "NFE";
    const std::string cmd = "[Emitente]\r\nEmit_CNPJCPF=" + fiscal::net::testing::testCertificates().cnpj +
                            "\r\nnCFI=" + std::to_string(first) + "\r\nnCFF=" + std::to_string(last) +
                            "\r\nIde_xJust=" + kTricky + "\r\n";
    if (nfce)
      exec("INSERT INTO ZVNFCCFI ( SR_RECNO, CFITIPNFC, CFIPRCNFC, CFIVMFNFC, CFIORINFC, CFINLJNFC, "
           "CFINSENFC, CFICMDNFC ) VALUES ( " + std::to_string(recno) + ", 'INC', 'IN', '4.0.110', "
           "'VEN', 3, '1', " + lit(cmd) + " )");
    else
      exec("INSERT INTO ZVNFECFI ( SR_RECNO, CFITIPNFE, CFIPRCNFE, CFIVMFNFE, CFINLJNFE, CFISERNFE, "
           "CFICMDNFE ) VALUES ( " + std::to_string(recno) + ", 'INN', 'IN', '4.0.110', 3, '1', " +
           lit(cmd) + " )");
  }
};

TEST_F(Voiding, OneNumberAndARangeAreVoided) {
  // A one-number range for NF-e and the range 60 to 65 for NFC-e are worked by the same tick.
  voidRow(false, 1, 50, 50);
  voidRow(true, 2, 60, 65);
  core_->tmOperTimer();
  for (const bool nfce : {false, true}) {
    SCOPED_TRACE(nfce ? "NFC-e" : "NF-e");
    const int recno = nfce ? 2 : 1;
    EXPECT_EQ(col(nfce, "PRC", recno), "CE") << col(nfce, "RET", recno);
    EXPECT_EQ(col(nfce, "STA", recno), "102");
    // The stored key starts with "ID35".
    EXPECT_EQ(col(nfce, "CHV", recno).rfind("ID35", 0), 0u) << col(nfce, "CHV", recno);
    EXPECT_FALSE(col(nfce, "REC", recno).empty());
    EXPECT_EQ(col(nfce, "VSW", recno), "4.0.110");
    const std::string xml = shared::xmlStorageText(col(nfce, "XML", recno), true);
    EXPECT_NE(xml.find("<xJust>Cliente &quot;desistiu&quot; d'O Brien \\ operação</xJust>"),
              std::string::npos)
        << xml;
  }
  // The NFC-e table holds only the voided row at this point, so this reads that row's CFIECFNFC.
  EXPECT_EQ(value("SELECT CFIECFNFC FROM ZVNFCCFI"), "1");

  // The same range again: SEFAZ refuses it, and the row records the refusal.
  voidRow(true, 3, 60, 65);
  core_->tmOperTimer();
  EXPECT_EQ(col(true, "STA", 3), "563");
  EXPECT_EQ(col(true, "RET", 3).rfind("563 - Erro: ", 0), 0u) << col(true, "RET", 3);
  // The refusal is recorded as 563 with an "Erro: " text, and the row does not become CE.
  EXPECT_NE(col(true, "PRC", 3), "CE");
}

TEST_F(Voiding, ThreeTimeOutsAreOneErrorLineAndAFailure) {
  std::string error;
  // Each of three calls is held 1.5 s, far past the 300 ms transport limit set below, so all three
  // time out.
  ASSERT_TRUE(emulator_->setFaults("NFeInutilizacao4 delay=1500 count=3", error)) << error;
  core_->voiding().transportTimeoutMs = 300;
  voidRow(false, 1, 70, 72);
  // Cleared so that only lines from this tick are counted.
  ui_.lines.clear();
  core_->tmOperTimer();
  EXPECT_EQ(emulator_->calls("NFeInutilizacao4"), 3);
  // Three timed-out attempts write one error line, not one per attempt.
  EXPECT_EQ(linesStartingWith("Erro: "), 1);
  EXPECT_EQ(col(false, "PRC"), "ER");
  EXPECT_EQ(col(false, "STA"), "0");
  EXPECT_EQ(col(false, "RET").rfind("0 - Erro: Erro Interno: 12002", 0), 0u) << col(false, "RET");
  // After the failure the sending flag is down and the INN.ini exchange file no longer exists.
  EXPECT_FALSE(core_->sending());
  EXPECT_FALSE(shared::fileExistsRetry(core_->settings().erp.PastaComunicacao + "INN.ini"));
}


// ---------------------------------------------------------------- GNRE guides

class Gnre : public Events {
protected:
  // The sample guide with keys replaced, queued as the ERP does.
  void gnreRow(int recno, std::map<std::string, std::string> set = {}) {
    std::string raw;
    // The sample guide lives in the source tree, so the test needs ORL_SOURCE_ROOT.
    ASSERT_TRUE(shared::readFileBytes(std::string(ORL_SOURCE_ROOT) + "/fiscal/predoc/samples/gnre_guide.ini", raw));
    // emplace does not overwrite, so values passed by the caller win over the CNPJ and dates set
    // here.
    set.emplace("c03_idContribuinteEmitente", fiscal::net::testing::testCertificates().cnpj);
    const std::string today = shared::formatDateTime("dd/mm/yyyy", testing::brasiliaNow());
    set.emplace("c14_dataVencimento", today);
    set.emplace("c33_dataPagamento", today);
    std::string cmd;
    for (const std::string& line : shared::splitLines(raw)) {
      const size_t eq = line.find('=');
      // Lines without '=' and keys not in the map are copied as they are; matching keys get the
      // new value. Every line ends in CRLF.
      const auto it = eq == std::string::npos ? set.end() : set.find(line.substr(0, eq));
      cmd += (it == set.end() ? line : it->first + "=" + it->second) + "\r\n";
    }
    // Queued in state EN with code 77, store 3, number 2 and series 1.
    exec("INSERT INTO ZVGNRCFI ( SR_RECNO, CFIPRCGNR, CFIVMFGNR, CFICODGNR, CFINLJGNR, CFINUMGNR, "
         "CFISERGNR, CFICMDGNR ) VALUES ( " + std::to_string(recno) + ", 'EN', '4.0.110', 77, 3, 2, '1', " +
         lit(cmd) + " )");
  }
  std::string gnr(const std::string& column, int recno = 1) {
    return value("SELECT CFI" + column + "GNR FROM ZVGNRCFI WHERE SR_RECNO = " + std::to_string(recno));
  }
  // The last lot the processor wrote beside the program, read back to inspect its layout.
  std::string lastLot() {
    std::string xml;
    shared::readFileBytes(core_->programFolder() + "gnfe.xml", xml);
    return xml;
  }
};

TEST_F(Gnre, AGuideIsGeneratedAndRecorded) {
  gnreRow(1);
  core_->tmOperTimer();
  EXPECT_EQ(gnr("PRC"), "CE") << gnr("RET");
  EXPECT_FALSE(gnr("REC").empty());
  // 402 is the status the recorded guide ends with, together with a receipt and a protocol.
  EXPECT_EQ(gnr("STA"), "402");
  EXPECT_FALSE(gnr("PRT").empty());
  EXPECT_EQ(gnr("VSW"), "4.0.110");
  EXPECT_EQ(gnr("RET"), "");
  // The guide's date is today in Brasília time.
  EXPECT_EQ(value("SELECT CFIDATGNR::text FROM ZVGNRCFI"), dorvane::testing::brasiliaToday());
  const std::string reply = shared::xmlStorageText(gnr("XML"), true);
  EXPECT_NE(reply.find("TResultLote_GNRE"), std::string::npos) << reply;
  EXPECT_NE(reply.find(gnr("REC")), std::string::npos);
  // The last guide attempted stays beside the program: layout 2.00 unless "100" is asked.
  EXPECT_NE(lastLot().find("<TDadosGNRE versao=\"2.00\">"), std::string::npos) << lastLot();
  EXPECT_FALSE(core_->sending());
}

// Cases: "100" alone selects layout 1.00; any other text, even "1.00", gives 2.00; an extra field
// given only a code and a value is left out of the lot.
TEST_F(Gnre, TheLayoutAndTheExtraFieldsFollowThePreDocument) {
  struct Case {
    const char* name;
    std::map<std::string, std::string> set;
    const char* present;
    const char* absent;
  } cases[] = {
      {"layout 1.00 only for 100", {{"Geral_VersaoDF", "100"}}, "<TDadosGNRE versao=\"1.00\">", "versao=\"2.00\"><ufFavorecida"},
      {"any other text is 2.00", {{"Geral_VersaoDF", "1.00"}}, "<TDadosGNRE versao=\"2.00\">", "<TDadosGNRE versao=\"1.00\">"},
      {"an extra field without its kind is left out",
       {{"CampoExtra_codigo", "88"}, {"CampoExtra_valor", "12345"}}, "<valorGNRE>", "<camposExtras>"},
  };
  int recno = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case queues a new row and reads the lot file that tick wrote.
    gnreRow(++recno, c.set);
    core_->tmOperTimer();
    EXPECT_NE(lastLot().find(c.present), std::string::npos) << lastLot();
    EXPECT_EQ(lastLot().find(c.absent), std::string::npos) << lastLot();
  }
}

TEST_F(Gnre, ARefusedGuideEndsInError) {
  // Another state's guide of a revenue the favoured state does not take.
  gnreRow(1, {{"c02_receita", "999999"}});
  core_->tmOperTimer();
  EXPECT_EQ(gnr("PRC"), "ER");
  // The return text starts with the status and " - Erro: ", so the separator sits right after the
  // status digits.
  EXPECT_EQ(gnr("RET").find(" - Erro: "), gnr("STA").size()) << gnr("RET");
  EXPECT_NE(gnr("RET").find("205 - "), std::string::npos) << gnr("RET");
  // A refused guide records no protocol.
  EXPECT_EQ(gnr("PRT"), "");
  EXPECT_FALSE(core_->sending());
}

}  // namespace
}  // namespace dorvane
