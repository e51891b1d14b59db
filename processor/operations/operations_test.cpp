// Numbering, the operation lock, the access-key log, the result writers and the recovery of
// sent documents, against a real ERP database and the SEFAZ emulator over TLS.
#include <ctime>
#include <string>

#include "fiscal/net/test_certificates.h"
#include "fiscal/nfe/access_key.h"
#include "fiscal/nfe/sample.h"
#include "processor/testing/emulated_fixture.h"
#include "shared/fiscal_text.h"
#include "sim/sefaz/emulator.h"

namespace fs = std::filesystem;

namespace dorvane {
namespace {


// Builds a timestamp from Unix time with the offset -180 passed to fromUnix.
fiscal::nfe::Timestamp brasilia(std::time_t unixTime) { return fiscal::nfe::Timestamp::fromUnix(unixTime, -180); }

// Each test works against the fixture's ERP database and SEFAZ emulator through core_, and reads
// results with exec, value, selectRow and logged.
class Operations : public testing::EmulatedQueueFixture {
protected:
  // A signed sample of the model with this number, issued now, in FISDOC.
  void issue(int model, int nNF, int cNF = 0) {
    auto& list = core_->fisdoc().NotasFiscais;
    list.clear();
    list.settings = fiscal::nfe::sampleSettings();
    // Replaces any previous document, so FISDOC always holds exactly this one sample.
    auto& doc = list.add().doc;
    doc = fiscal::nfe::sampleDocument(model);
    // The Id is cleared so signing forms it from the number and code set below; a different cNF
    // therefore yields a different key.
    doc.infNFe.Id.clear();
    doc.infNFe.ide.nNF = nNF;
    // Emitted 30 seconds in the past, so the emission time is never ahead of the emulator's clock.
    doc.infNFe.ide.dhEmi = brasilia(std::time(nullptr) - 30);
    if (cNF != 0) doc.infNFe.ide.cNF = cNF;
    // A code the rules forbid for this number is replaced by a random one, so the passed cNF is
    // not always kept.
    if (fiscal::nfe::isForbiddenCNF(doc.infNFe.ide.cNF, nNF))
      doc.infNFe.ide.cNF = fiscal::nfe::randomCNF(nNF);
    std::string error;
    ASSERT_TRUE(list.sign(error)) << error;
  }
  // Sends FISDOC's document to the emulator; its key.
  std::string authorise(int model) {
    // Prepares the component for the model's kind before sending; the send also saves the document
    // in the day's sent folder, which DuplicateRecoveryLooksInThreePlaces relies on.
    core_->fisPrepareNFe(model, model == 65 ? kNFCe : kNFe);
    const auto sent = core_->fisdoc().WebServices.send(core_->fisdoc().NotasFiscais, 1, true);
    EXPECT_TRUE(sent.ok) << sent.error;
    return core_->fisdoc().NotasFiscais[0].doc.accessKey();
  }
  std::string writeIni(int model) {
    // A minimal pre-document holding only Ide_modelo, which is all the key consultation reads from
    // it.
    const std::string path = core_->settings().erp.PastaComunicacao + "NFC.ini";
    EXPECT_TRUE(shared::writeFileBytes(path, "[Identificacao]\r\nIde_modelo=" +
                                                 std::to_string(model) + "\r\n"));
    return path;
  }
  void nfcRow(int recno, int ope, const std::string& extra = {}) {
    // Queue row in store 3, series '1', process "EN" and origin "VEN", with operation ope. extra
    // is an SQL SET list applied afterwards.
    exec("INSERT INTO ZVNFCCFI ( SR_RECNO, CFITIPNFC, CFIPRCNFC, CFIVMFNFC, CFIORINFC, CFIOPENFC, "
         "CFINLJNFC, CFINSENFC ) VALUES ( " +
         std::to_string(recno) + ", 'NFC', 'EN', '4.0.110', 'VEN', " + std::to_string(ope) +
         ", 3, '1' )");
    if (!extra.empty()) exec("UPDATE ZVNFCCFI SET " + extra + " WHERE SR_RECNO = " + std::to_string(recno));
  }

};


// ---------------------------------------------------------------- numbering

TEST_F(Operations, FirstNumberOfASeriesFollowsTheLegacyNotes) {
  // Store 3, series 1 has 480 and 500; store 4 and series 2 must not count. With no queued NF-e,
  // the highest legacy note, 500, gives 501.
  exec("INSERT INTO ZVNOTCFI ( CFICODNOT, CFINLJNOT, CFINUMNOT, CFISERNOT ) VALUES "
       "( 1, 3, 480, '1' ), ( 2, 3, 500, '1' ), ( 3, 4, 900, '1' ), ( 4, 3, 990, '2' )");
  long long number = 0;
  std::string error;
  ASSERT_TRUE(core_->numbering().nextNumber("NFE", "NOT", "1", 3, 7001, number, error)) << error;
  EXPECT_EQ(number, 501);
  EXPECT_TRUE(logged("Gerando sequência inicial para NFe..."));
  EXPECT_TRUE(logged("Sequência para NFe gerada com sucesso."));
  // Exactly one counter row was created for the series.
  EXPECT_EQ(value("SELECT COUNT(*) FROM ZVCCECFI"), "1");
  // The same operation asks again (a retry): the same number.
  ASSERT_TRUE(core_->numbering().nextNumber("NFE", "NOT", "1", 3, 7001, number, error)) << error;
  EXPECT_EQ(number, 501);
  ASSERT_TRUE(core_->numbering().nextNumber("NFE", "NOT", "1", 3, 7002, number, error)) << error;
  EXPECT_EQ(number, 502);

  // Once a key is known, its counter's existence is not asked again: with the row gone the
  // "initial sequence" step would show; it does not.
  ui_.lines.clear();
  // The counter row is removed to show that this process no longer checks for it.
  exec("DELETE FROM ZVCCECFI");
  ASSERT_TRUE(core_->numbering().nextNumber("NFE", "NOT", "1", 3, 7003, number, error)) << error;
  EXPECT_FALSE(logged("Gerando sequência inicial"));
  // One cached key: the NFE series.
  EXPECT_EQ(core_->numbering().knownSequences().size(), 1u);

  // A new NFC-e series starts after the queue's highest number; legacy notes do not count.
  exec("INSERT INTO ZVNFCCFI ( CFITIPNFC, CFINCFNFC, CFINLJNFC, CFINSENFC ) VALUES ( 'NFC', 41, 3, '5' )");
  ASSERT_TRUE(core_->numbering().nextNumber("NFC", "VEN", "5", 3, 9001, number, error)) << error;
  EXPECT_EQ(number, 42);
  EXPECT_TRUE(logged("Gerando sequência inicial para NCFe..."));

  long long last = -1;
  // The padded series is trimmed, and the legacy note of series 2 (990) is found; without legacy
  // the queue has no NFE of that series, so the result is 0.
  ASSERT_TRUE(core_->numbering().lastNumber("NFE", 3, " 2 ", true, last, error));
  EXPECT_EQ(last, 990);
  ASSERT_TRUE(core_->numbering().lastNumber("NFE", 3, "2", false, last, error));
  EXPECT_EQ(last, 0);
}

TEST_F(Operations, EveryAttemptIsLoggedWithItsSignedXmlAndLocksTheSeries) {
  nfcRow(1, 77);
  const QueueRow row = selectRow(1);
  // The counter row already exists, so no initial sequence is created here.
  exec("INSERT INTO ZVCCECFI ( CFITIPCCE, CFISERCCE, CFINLJCCE, CFICODCCE ) VALUES ( 'NFC', '1', 3, 301 )");
  issue(65, 301);
  std::string error;
  ASSERT_TRUE(core_->numbering().logKeyAndLock("NFC", 301, row, core_->fisdoc().NotasFiscais,
                                               core_->clock(), error)) << error;
  const std::string firstKey = core_->fisdoc().NotasFiscais[0].doc.accessKey();
  const std::string firstXml = core_->fisdoc().NotasFiscais[0].xmlOriginal;
  issue(65, 301, 24681357);  // a second attempt: another code, another key
  ASSERT_TRUE(core_->numbering().logKeyAndLock("NFC", 301, row, core_->fisdoc().NotasFiscais,
                                               core_->clock(), error)) << error;
  // Each attempt adds its own log row, so both attempts of operation 77 are recorded.
  EXPECT_EQ(value("SELECT COUNT(*) FROM ZVCCHCFI WHERE CFIOPECCH = 77"), "2");
  // The earliest row keeps the first attempt's key and XML; later attempts do not overwrite it.
  EXPECT_EQ(value("SELECT CFICHVCCH FROM ZVCCHCFI ORDER BY SR_RECNO LIMIT 1"), firstKey);
  EXPECT_EQ(shared::xmlStorageText(value("SELECT CFIXMLCCH FROM ZVCCHCFI ORDER BY SR_RECNO LIMIT 1"),
                                   true),
            firstXml);
  // Concatenation of tip NFC, the fixed 1, number 301, series 1, origin VEN, and whether the date
  // is today.
  EXPECT_EQ(value("SELECT CFITIPCCH || CFINEMCCH || ':' || CFINUMCCH || ':' || CFINSECCH || ':' || "
                  "CFIORICCH || (CFIDATCCH = CURRENT_DATE) FROM ZVCCHCFI LIMIT 1"),
            "NFC1:301:1:VENtrue");
  // The lock names the operation and the key of the last attempt.
  const std::string secondKey = core_->fisdoc().NotasFiscais[0].doc.accessKey();
  // The lock holds operation 77, origin VEN, the second key, state IN, today's date and an
  // eight-character time.
  EXPECT_EQ(value("SELECT CFIUOPCCE || CFIUTPCCE || CFIUCHCCE || CFISTACCE || (CFIDATCCE = CURRENT_DATE) "
                  "|| LENGTH(CFIHORCCE) FROM ZVCCECFI"),
            "77VEN" + secondKey + "INtrue8");

  // A key that cannot be logged takes no lock.
  exec("UPDATE ZVCCECFI SET CFISTACCE = '  ', CFIUCHCCE = ''; "
       "ALTER TABLE ZVCCHCFI RENAME TO ZVCCHCFI_AWAY");
  EXPECT_FALSE(core_->numbering().logKeyAndLock("NFC", 301, row, core_->fisdoc().NotasFiscais,
                                                core_->clock(), error));
  exec("ALTER TABLE ZVCCHCFI_AWAY RENAME TO ZVCCHCFI");
  // After the failed attempt the state and key are still blank, and the log still has two rows.
  EXPECT_EQ(value("SELECT TRIM(CFISTACCE) || '/' || TRIM(CFIUCHCCE) FROM ZVCCECFI"), "/");
  EXPECT_EQ(value("SELECT COUNT(*) FROM ZVCCHCFI"), "2");
}

// ---------------------------------------------------------------- operation lock

TEST_F(Operations, TheLockBlocksOnlyAnUnresolvedOtherOperation) {
  issue(65, 880);
  const std::string knownKey = authorise(65);  // SEFAZ has this one
  // Access-key digits 25 to 33 are the document number. Replacing them with 9999 and recomputing
  // the check digit gives a well-formed key the emulator has never seen.
  std::string unknownKey = knownKey.substr(0, 25) + "000009999" + knownKey.substr(34, 9);
  unknownKey += static_cast<char>('0' + fiscal::nfe::keyCheckDigit(unknownKey));
  const std::string ini = writeIni(65);

  struct Case {
    const char* name;
    // -1 inserts a counter row whose holder is 0: a row that was never locked.
    int holder;            // 0: no lock row at all
    const char* state;
    std::string key;
    bool holderHasProtocol;
    bool passes;
  } cases[] = {
      {"no counter row", 0, "", "", false, true},
      {"never locked", -1, "", "", false, true},
      {"same operation", 77, "IN", knownKey, false, true},
      {"released", 55, "  ", knownKey, false, true},
      {"holder authorised", 55, "IN", knownKey, true, true},
      {"holder unknown to SEFAZ", 55, "IN", unknownKey, false, true},
      {"holder unresolved", 55, "IN", knownKey, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    exec("DELETE FROM ZVNFCCFI; DELETE FROM ZVCCECFI");
    nfcRow(1, 77);
    // Row 2 is the holder's queue document with number 880, with or without a protocol according
    // to the case.
    nfcRow(2, 55, std::string("CFINCFNFC = 880, CFIRECNFC = '") + (c.holderHasProtocol ? "135260000001" : "") + "'");
    if (c.holder != 0)
      exec("INSERT INTO ZVCCECFI ( CFITIPCCE, CFISERCCE, CFINLJCCE, CFICODCCE, CFIUOPCCE, CFIUTPCCE, "
           "CFIUCHCCE, CFISTACCE ) VALUES ( 'NFC', '1', 3, 880, " +
           std::to_string(c.holder < 0 ? 0 : c.holder) + ", 'VEN', " + shared::sqlQuote(c.key) +
           ", " + shared::sqlQuote(c.state) + " )");
    const QueueRow row = selectRow(1);
    std::string error;
    // The SEFAZ check is passed in as a callback, so only cases that reach it consult the
    // emulator.
    EXPECT_EQ(core_->numbering().checkOperationLock(
                  row, [&](const std::string& key) { return core_->recovery().keyNotAtSefaz(row, ini, key); },
                  error), c.passes) << error;
    if (!c.passes) {
      // Only the unresolved case blocks, with the holder's origin, operation and key in the text.
      EXPECT_EQ(error, "Envio da operação VEN-55 já foi iniciado!\r\nE necessário finaliza-lo antes "
                       "de enviar uma nova operação.\r\nChave de acesso: " + knownKey);
    }
  }
}

// ---------------------------------------------------------------- results

TEST_F(Operations, AuthorisedNfceIsWrittenOnceWithTheLockRelease) {
  nfcRow(1, 77);
  // Operation 77 holds both an NFC and an NFE lock, to show that only the matching tip is
  // released.
  exec("INSERT INTO ZVCCECFI ( CFITIPCCE, CFISERCCE, CFINLJCCE, CFIUOPCCE, CFISTACCE ) VALUES ( 'NFC', '1', 3, 77, 'IN' ),"
       " ( 'NFE', '1', 3, 77, 'IN' )");
  const QueueRow row = selectRow(1);
  issue(65, 301);
  const std::string key = authorise(65);
  const auto& doc = core_->fisdoc().NotasFiscais[0].doc;
  // A status 100 result with the document's protocol and number 301.
  core_->emission().state.status = 100;
  core_->emission().state.protocol = doc.protNFe.nProt;
  core_->emission().state.number = 301;
  const int issuedBefore = core_->counters().nfceIssued;
  ASSERT_TRUE(core_->results().saveResult(row, false, core_->emission().state));
  // Concluded row: process CE, key, protocol, status 100, the total as numeric(15,2), 1, E, and
  // the document's verProc.
  EXPECT_EQ(value("SELECT CFIPRCNFC || '|' || CFICHVNFC || '|' || CFIRECNFC || '|' || CFISTANFC || '|' || "
                  "CFIVALNFC || '|' || CFIECFNFC || '|' || CFIBK1NFC || '|' || CFIVSWNFC FROM ZVNFCCFI"),
            "CE|" + key + "|" + doc.protNFe.nProt + "|100|" +
                value("SELECT " + shared::sqlVarToStr(doc.infNFe.total.ICMSTot.vNF.toDouble(), "N") +
                      "::numeric(15,2)") +
                "|1|E|" + doc.infNFe.ide.verProc);
  // The date and time columns are those of the receipt time in the protocol.
  EXPECT_EQ(value("SELECT CFIDATNFC = " + shared::sqlVarToStr(doc.protNFe.dhRecbto.toDateTime(), "D") +
                  " AND CFIHORNFC = " + shared::sqlVarToStr(doc.protNFe.dhRecbto.toDateTime(), "H") +
                  " FROM ZVNFCCFI"),
            "t");
  // What is stored is the signed document as sent, with its protocol.
  const std::string stored = shared::xmlStorageText(value("SELECT CFIXMLNFC FROM ZVNFCCFI"), true);
  const std::string& sent = core_->fisdoc().NotasFiscais[0].xmlOriginal;
  // The stored XML must contain the signed body from "<NFe" on, unchanged, plus the protocol.
  const std::string body = sent.substr(sent.find("<NFe"));
  EXPECT_NE(stored.find(body), std::string::npos);
  EXPECT_NE(stored.find("<nProt>" + doc.protNFe.nProt + "</nProt>"), std::string::npos);
  // The NFC lock is released to two blanks, while the NFE lock of the same operation stays IN.
  EXPECT_EQ(value("SELECT CFISTACCE FROM ZVCCECFI WHERE CFITIPCCE = 'NFC'"), "  ");
  EXPECT_EQ(value("SELECT CFISTACCE FROM ZVCCECFI WHERE CFITIPCCE = 'NFE'"), "IN");
  EXPECT_EQ(core_->counters().nfceIssued, issuedBefore + 1);
  EXPECT_EQ(core_->counters().lastDocument, 301);

  // A second write changes nothing.
  core_->emission().state.protocol = "999";
  ASSERT_TRUE(core_->results().saveResult(row, false, core_->emission().state));
  EXPECT_EQ(value("SELECT CFIRECNFC FROM ZVNFCCFI"), doc.protNFe.nProt);
}

TEST_F(Operations, AFailedResultKeepsTheLock) {
  nfcRow(1, 77);
  exec("INSERT INTO ZVCCECFI ( CFITIPCCE, CFISERCCE, CFINLJCCE, CFIUOPCCE, CFISTACCE ) VALUES ( 'NFC', '1', 3, 77, 'IN' )");
  const QueueRow row = selectRow(1);
  issue(65, 301);
  authorise(65);
  core_->emission().state.status = 100;
  // Thirty characters exceed the protocol column, so the database refuses the update.
  core_->emission().state.protocol = std::string(30, '9');  // longer than the column: the write fails
  const Counters before = core_->counters();
  EXPECT_FALSE(core_->results().saveResult(row, false, core_->emission().state));
  // A failed write changes nothing: the row stays EN, the lock stays IN and the counters stay as
  // they were.
  EXPECT_EQ(value("SELECT CFIPRCNFC FROM ZVNFCCFI"), "EN");
  EXPECT_EQ(value("SELECT CFISTACCE FROM ZVCCECFI"), "IN");
  EXPECT_EQ(core_->counters().nfceIssued, before.nfceIssued);
}

TEST_F(Operations, ContingencyThenAuthorisationFillTheirOwnColumns) {
  nfcRow(1, 77);
  const QueueRow row = selectRow(1);
  // At 10:00:30 the contingency time below is 09:59:30, one minute earlier.
  core_->clock = [] { return shared::encodeDateTime({2026, 12, 13, 10, 0, 30, 0}); };
  issue(65, 302);
  // Emission form 9 with the Id cleared, so the saved key follows the contingency form.
  core_->fisdoc().NotasFiscais[0].doc.infNFe.ide.tpEmis = "9";
  core_->fisdoc().NotasFiscais[0].doc.infNFe.Id.clear();
  core_->fisPrepareNFe(65, kNFCe);
  core_->emission().state = {};
  core_->emission().state.number = 302;
  ASSERT_TRUE(core_->results().saveResult(row, true, core_->emission().state));
  const auto& ide = core_->fisdoc().NotasFiscais[0].doc.infNFe.ide;
  EXPECT_EQ(ide.tpEmis, "9");
  // Saving in contingency fills in the justification text itself.
  EXPECT_EQ(ide.xJust, "Problemas tecnicos no envio do cupom eletronico");
  // Contingency row: CE, status 0, the contingency date and 09:59:30, no authorisation date, an
  // empty protocol, and the key.
  EXPECT_EQ(value("SELECT CFIPRCNFC || '|' || CFISTANFC || '|' || CFIDCONFC || '|' || CFIHCONFC || '|' "
                  "|| (CFIDATNFC IS NULL) || '|' || CFIRECNFC || '|' || CFICHVNFC FROM ZVNFCCFI"),
            "CE|0|2026-12-13|09:59:30|true||" + core_->fisdoc().NotasFiscais[0].doc.accessKey());
  const std::string key = core_->fisdoc().NotasFiscais[0].doc.accessKey();
  // The contingency document is also written to the day's sent folder under its key.
  EXPECT_TRUE(fs::exists((core_->fisDayFolder(kNFCe, core_->clock()) + "Enviados/") + key + "-nfe.xml"));
  EXPECT_NE(shared::xmlStorageText(value("SELECT CFIXMLNFC FROM ZVNFCCFI"), true).find("<dhCont>"),
            std::string::npos);

  // Queued again and authorised: the columns left empty are filled now.
  core_->emission().state.status = 100;
  core_->emission().state.protocol = "135260000000302";
  core_->fisdoc().NotasFiscais[0].doc.protNFe.chNFe = key;
  core_->fisdoc().NotasFiscais[0].doc.protNFe.nProt = "135260000000302";
  core_->fisdoc().NotasFiscais[0].doc.protNFe.cStat = 100;
  core_->fisdoc().NotasFiscais[0].doc.protNFe.dhRecbto = brasilia(std::time(nullptr));
  ASSERT_TRUE(core_->results().saveResult(row, false, core_->emission().state));
  // Status, authorisation date and protocol are now filled, while the contingency date stays.
  EXPECT_EQ(value("SELECT CFISTANFC || '|' || (CFIDATNFC IS NOT NULL) || '|' || CFIRECNFC || '|' || CFIDCONFC FROM ZVNFCCFI"),
            "100|true|135260000000302|2026-12-13");
}

TEST_F(Operations, ContingencyNfeDatesTheDocumentByItsContingencyTime) {
  exec("INSERT INTO ZVNFECFI ( SR_RECNO, CFITIPNFE, CFIPRCNFE, CFIVMFNFE, CFICODNFE, CFINLJNFE, "
       "CFISERNFE ) VALUES ( 5, 'NFE', 'EN', '4.0.110', 88, 3, '1' )");
  const QueueRow row = selectRow(5);
  // With contingency type false, BA gives "7" and SP gives "6"; with true, the type is "9"
  // whatever the state.
  core_->settings().erp.emitterState = "BA";
  EXPECT_EQ(core_->results().contingencyType(false), "7");
  core_->settings().erp.emitterState = "SP";
  EXPECT_EQ(core_->results().contingencyType(false), "6");
  EXPECT_EQ(core_->results().contingencyType(true), "9");
  // Thirty seconds past midnight gives 23:59:30 of the previous day, one minute earlier.
  core_->clock = [] { return shared::encodeDateTime({2026, 12, 14, 0, 0, 30, 0}); };
  EXPECT_EQ(shared::formatDateTime("yyyy-mm-dd hh:nn:ss", core_->results().contingencyTime()),
            "2026-12-13 23:59:30");
  issue(55, 9);
  core_->fisdoc().NotasFiscais[0].doc.infNFe.ide.tpEmis = "6";
  core_->fisdoc().NotasFiscais[0].doc.infNFe.Id.clear();
  core_->fisPrepareNFe(55, kNFe);
  core_->emission().state = {};
  ASSERT_TRUE(core_->results().saveResult(row, true, core_->emission().state));
  // The NF-e date columns take the contingency day, and the receipt date stays null.
  EXPECT_EQ(value("SELECT CFIPRCNFE || '|' || CFIDATNFE || '|' || CFIDCONFE || '|' || CFIHCONFE || '|' || "
                  "(CFIDRCNFE IS NULL) FROM ZVNFECFI"),
            "CE|2026-12-13|2026-12-13|23:59:30|true");
  EXPECT_EQ(core_->fisdoc().NotasFiscais[0].doc.infNFe.ide.xJust,
            "Problemas tecnicos no envio da NF eletronica");
}

TEST_F(Operations, ARowThatAlreadyHasKeyAndProtocolIsConcludedWithoutSending) {
  struct Case {
    const char* prc;
    long long number;
    const char* chv;
    const char* rec;
    bool handled;
  } cases[] = {{"EN", 10, "3526...", "135", true},  {"CN", 10, "3526...", "135", false},
               {"EN", 0, "3526...", "135", false},  {"EN", 10, "   ", "135", false},
               {"EN", 10, "3526...", " ", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.prc) + c.chv + c.rec);
    exec("DELETE FROM ZVNFCCFI");
    nfcRow(1, 77, std::string("CFIPRCNFC = '") + c.prc + "', CFICHVNFC = '" + c.chv +
                      "', CFIRECNFC = '" + c.rec + "', CFISTANFC = 100");
    const QueueRow row = selectRow(1);  // "CN" is queue work too
    bool ok = false;
    std::string error;
    // ok is true in every case, handled or not; only the handled row becomes CE with E.
    EXPECT_EQ(core_->results().alreadyAuthorised(row, c.number, ok, error), c.handled);
    EXPECT_TRUE(ok);
    EXPECT_EQ(value("SELECT CFIPRCNFC || CFIBK1NFC FROM ZVNFCCFI"), c.handled ? "CEE" : c.prc);
  }
  EXPECT_TRUE(logged("Status 100"));
}

// ---------------------------------------------------------------- recovery and consultation

TEST_F(Operations, DuplicateRecoveryLooksInThreePlaces) {
  nfcRow(1, 77);
  // Synchronous NFC-e mode, under which the recovery is tested.
  core_->settings().oDorvaneConfig_NT_Local[TFISConfigNT::ModoSincronoNFCe].Valor = "S";
  const shared::DateTime today = core_->clock();
  // Dates step by whole days: value - 1 is the previous day and value - 7 a week before.
  const shared::DateTime yesterday{today.value - 1};
  const shared::DateTime lastWeek{today.value - 7};
  struct Case {
    const char* name;
    shared::DateTime fileDay;
    bool logDate, orderDate;
  } cases[] = {{"today's folder", today, false, false},
               {"access-key log date", yesterday, true, false},
               {"order date", lastWeek, false, true}};
  int number = 400;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    exec("DELETE FROM ZVCCHCFI; DELETE FROM ZVPEDCFI");
    // Each case starts with no log rows, no order and no saved files.
    fs::remove_all(dir_ / "NFCe");
    const QueueRow row = selectRow(1);
    issue(65, ++number);
    const std::string key = authorise(65);  // saved with its protocol in today's folder
    const std::string saved = (core_->fisDayFolder(kNFCe, today) + "Enviados/") + key + "-nfe.xml";
    ASSERT_TRUE(fs::exists(saved));
    // For the other days the saved file is moved into that day's folder, so only that case's date
    // leads to it.
    if (c.fileDay != today) {
      fs::create_directories((core_->fisDayFolder(kNFCe, c.fileDay) + "Enviados/"));
      fs::rename(saved, (core_->fisDayFolder(kNFCe, c.fileDay) + "Enviados/") + key + "-nfe.xml");
    }
    // Two log rows, one dated on the file's day and one today, so the recovery must try more than
    // today.
    if (c.logDate)
      exec("INSERT INTO ZVCCHCFI ( CFITIPCCH, CFIORICCH, CFIOPECCH, CFINLJCCH, CFIDATCCH ) VALUES "
           "( 'NFC', 'VEN', 77, 3, " + shared::sqlVarToStr(c.fileDay, "D") + " ), "
           "( 'NFC', 'VEN', 77, 3, CURRENT_DATE )");
    if (c.orderDate)
      exec("INSERT INTO ZVPEDCFI ( CFICODPED, CFINLJPED, CFIDTEPED ) VALUES ( 77, 3, " +
           shared::sqlVarToStr(c.fileDay, "D") + " )");
    // The emission rebuilt the document and got 204.
    issue(65, number, 13572468);
    // A rebuilt document with another code but carrying the original key as Id and no protocol, as
    // after a status 204.
    core_->fisdoc().NotasFiscais[0].doc.infNFe.Id = "NFe" + key;
    core_->fisdoc().NotasFiscais[0].doc.protNFe = {};
    core_->emission().state = {};
    core_->emission().state.status = 204;
    core_->recovery().recoverDuplicate(row, core_->emission().state);
    // Recovered: status 100 with the saved document, its key and its protocol.
    EXPECT_EQ(core_->emission().state.status, 100);
    ASSERT_EQ(core_->fisdoc().NotasFiscais.size(), 1u);
    EXPECT_EQ(core_->fisdoc().NotasFiscais[0].doc.accessKey(), key);
    EXPECT_FALSE(core_->fisdoc().NotasFiscais[0].doc.protNFe.nProt.empty());
  }
}

TEST_F(Operations, A539AnswerNamesTheDocumentToRecover) {
  nfcRow(1, 77);
  const QueueRow row = selectRow(1);
  issue(65, 401);
  const std::string earlier = core_->fisdoc().NotasFiscais[0].doc.accessKey();
  // Sent but the answer was lost: the folder holds the document without its protocol.
  core_->fisPrepareNFe(65, kNFCe);
  const auto sent = core_->fisdoc().WebServices.send(core_->fisdoc().NotasFiscais, 1, true);
  ASSERT_TRUE(sent.ok) << sent.error;
  const std::string file = (core_->fisDayFolder(kNFCe, core_->clock()) + "Enviados/") + earlier + "-nfe.xml";
  ASSERT_TRUE(shared::writeFileBytes(file, core_->fisdoc().NotasFiscais[0].xmlOriginal));

  // Both markers are parsed, chNFe with a space after the colon; marker[2] picks a different code
  // for each run.
  for (const char* marker : {"chDFe:", "chNFe: "}) {
    SCOPED_TRACE(marker);
    issue(65, 401, marker[2] == 'D' ? 11223344 : 55667788);  // the rebuilt one, another key
    ASSERT_NE(core_->fisdoc().NotasFiscais[0].doc.accessKey(), earlier);
    core_->emission().state = {};
    core_->emission().state.status = 539;
    core_->emission().state.error = std::string("Rejeição: Duplicidade de NF-e com diferença na Chave de Acesso [") +
                            marker + earlier + "][nRec:123456789012345]";
    const long long consultations = emulator_->calls("NFeConsultaProtocolo4");
    core_->recovery().recoverDuplicate(row, core_->emission().state);
    // The file had no status: one consultation gave it.
    EXPECT_EQ(emulator_->calls("NFeConsultaProtocolo4"), consultations + 1);
    EXPECT_EQ(core_->emission().state.status, 100);
    EXPECT_EQ(core_->fisdoc().NotasFiscais[0].doc.accessKey(), earlier);
  }

  // Nothing in any folder: the first logged attempt of that key is what SEFAZ has.
  fs::remove(file);
  // The earlier attempt is logged with its XML, and the folder copy is gone, so the log is the
  // only source.
  exec("INSERT INTO ZVCCHCFI ( CFITIPCCH, CFIORICCH, CFIOPECCH, CFINLJCCH, CFICHVCCH, CFIXMLCCH ) VALUES "
       "( 'NFC', 'VEN', 77, 3, " + shared::sqlQuote(earlier) + ", " +
       shared::sqlQuote(shared::xmlStorageText(core_->fisdoc().NotasFiscais[0].xmlOriginal, false)) + " )");
  issue(65, 401, 99887766);
  core_->emission().state = {};
  core_->emission().state.status = 539;
  core_->emission().state.error = "Rejeição: Duplicidade [chDFe:" + earlier + "]";
  core_->recovery().recoverDuplicate(row, core_->emission().state);
  EXPECT_EQ(core_->emission().state.status, 100);
  EXPECT_EQ(core_->fisdoc().NotasFiscais[0].doc.accessKey(), earlier);

  // Not found anywhere: nothing changes.
  issue(65, 402);
  const std::string rebuilt = core_->fisdoc().NotasFiscais[0].doc.accessKey();
  core_->emission().state.status = 539;
  core_->emission().state.error = "Rejeição: Duplicidade [chDFe:" + rebuilt + "]";
  core_->recovery().recoverDuplicate(row, core_->emission().state);
  EXPECT_EQ(core_->emission().state.status, 539);
  EXPECT_EQ(core_->fisdoc().NotasFiscais[0].doc.accessKey(), rebuilt);
}

TEST_F(Operations, KeyConsultationTriesAsToldAndRewritesOnlyWhatLacksTheProtocol) {
  nfcRow(1, 77);
  const QueueRow row = selectRow(1);
  issue(65, 500);
  const std::string known = authorise(65);
  // Same construction as in the lock test: the document number becomes 9999 with a fresh check
  // digit.
  std::string unknown = known.substr(0, 25) + "000009999" + known.substr(34, 9);
  unknown += static_cast<char>('0' + fiscal::nfe::keyCheckDigit(unknown));

  std::string path = (dir_ / "NFCe.xml").string(), error, protocol;
  int status = -1;
  const long long before = emulator_->calls("NFeConsultaProtocolo4");
  // Five tries with false stop after one call once status 217 comes back; three tries with true
  // make all three calls (before + 1, then before + 4).
  EXPECT_FALSE(core_->recovery().consultKey(path, 5, false, error, status, protocol, unknown));
  EXPECT_EQ(status, 217);
  EXPECT_EQ(emulator_->calls("NFeConsultaProtocolo4"), before + 1);
  EXPECT_FALSE(core_->recovery().consultKey(path, 3, true, error, status, protocol, unknown));
  EXPECT_EQ(emulator_->calls("NFeConsultaProtocolo4"), before + 4);

  // A file without the protocol is written back with it.
  const std::string sentXml = core_->fisdoc().NotasFiscais[0].xmlOriginal;
  // The file holds the sent document without its protocol.
  ASSERT_TRUE(shared::writeFileBytes(path, sentXml));
  ASSERT_TRUE(core_->recovery().consultKey(path, 5, false, error, status, protocol, known)) << error;
  EXPECT_EQ(status, 100);
  EXPECT_FALSE(protocol.empty());
  std::string rewritten;
  ASSERT_TRUE(shared::readFileBytes(path, rewritten));
  EXPECT_NE(rewritten.find("<nProt>" + protocol + "</nProt>"), std::string::npos);
  // The rewritten file carries the protocol and still contains the signed body unchanged.
  EXPECT_NE(rewritten.find(sentXml.substr(sentXml.find("<NFe"))), std::string::npos);

  // A file that has it is left as it is.
  const std::string marked = rewritten + "\n<!-- mark -->";
  // A file that already has the protocol, marked so that any rewrite would show.
  ASSERT_TRUE(shared::writeFileBytes(path, marked));
  ASSERT_TRUE(core_->recovery().consultKey(path, 5, false, error, status, protocol, known)) << error;
  std::string after;
  ASSERT_TRUE(shared::readFileBytes(path, after));
  EXPECT_EQ(after, marked);
}

}  // namespace
}  // namespace dorvane
