// The tick and the failure bookkeeping against a real ERP database.
#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "processor/testing/queue_fixture.h"
#include "shared/files.h"
#include "shared/text.h"

namespace dorvane {
namespace {

using Queue = testing::QueueFixture;

// An NFC-e row at store 3, series '1', origin 'VEN'. The operation defaults to 1000+recno when ope
// is 0, so each row gets its own operation.
std::string nfcRow(int recno, const std::string& prc, const std::string& vmf = "4.0.110",
                   const std::string& tip = "NFC", int ope = 0) {
  return "INSERT INTO ZVNFCCFI ( SR_RECNO, CFITIPNFC, CFIPRCNFC, CFIVMFNFC, CFIORINFC, CFIOPENFC, "
         "CFINLJNFC, CFINSENFC ) VALUES ( " +
         std::to_string(recno) + ", " + shared::sqlQuote(tip) + ", " + shared::sqlQuote(prc) + ", " +
         shared::sqlQuote(vmf) + ", 'VEN', " + std::to_string(ope ? ope : 1000 + recno) + ", 3, '1' )";
}
// Unlike nfcRow, the version is the fourth parameter here. CFICODNFE is 2000+recno, so recno 1
// gives operation 2001.
std::string nfeRow(int recno, const std::string& prc, const std::string& tip = "NFE",
                   const std::string& vmf = "4.0.110") {
  return "INSERT INTO ZVNFECFI ( SR_RECNO, CFITIPNFE, CFIPRCNFE, CFIVMFNFE, CFICODNFE, CFINLJNFE, "
         "CFISERNFE ) VALUES ( " +
         std::to_string(recno) + ", " + shared::sqlQuote(tip) + ", " + shared::sqlQuote(prc) + ", " +
         shared::sqlQuote(vmf) + ", " + std::to_string(2000 + recno) + ", 3, '1' )";
}
// GNRE rows are always 'EN', at store 3, with operation 3000+recno.
std::string gnrRow(int recno) {
  return "INSERT INTO ZVGNRCFI ( SR_RECNO, CFIPRCGNR, CFIVMFGNR, CFICODGNR, CFINLJGNR ) VALUES ( " +
         std::to_string(recno) + ", 'EN', '4.0.110', " + std::to_string(3000 + recno) + ", 3 )";
}

// An operation that takes the row out of the queue and remembers what it saw.
struct Recorder {
  std::vector<std::pair<int, long long>> seen;  // kind, SR_RECNO
  std::vector<std::string> paths;
  // Marks the row 'CE', which no branch selects, so the next tick does not pick it up again. Both
  // voiding kinds map to their base table: kNFCeVoiding to NFC and kNFeVoiding to NFE.
  DorvaneCore::RowOperation operation(DorvaneCore& core) {
    return [this, &core](const QueueRow& row, const std::string& path, std::string&) {
      seen.emplace_back(row.kind, row.recno);
      paths.push_back(path);
      const char* table = row.kind == kGNRE ? "GNR"
                          : row.kind == kNFCe || row.kind == kNFCeVoiding ? "NFC"
                                                                          : "NFE";
      std::string error;
      return core.database().update(std::string("UPDATE ZV") + table + "CFI SET CFIPRC" + table +
                                   " = 'CE' WHERE " + row.where(),
                               error, true);
    };
  }
};

TEST_F(Queue, FiveRowsPerBranchOldestFirstInBranchOrder) {
  // NFC-e rows inserted out of order; rows in other states are not queue work.
  for (int recno : {17, 11, 15, 13, 12, 16, 14}) exec(nfcRow(recno, "EN"));
  exec(nfcRow(18, "TS"));
  exec(nfcRow(19, "ER"));
  exec(nfcRow(20, "IN", "4.0.110", "INC"));
  for (int recno = 31; recno <= 36; ++recno) exec(gnrRow(recno));
  // Odd numbers get 'EN' and even numbers 'PV'; both states are NF-e queue work.
  for (int recno = 41; recno <= 46; ++recno) exec(nfeRow(recno, recno % 2 ? "EN" : "PV"));
  exec(nfeRow(47, "IN", "INN"));
  // 'CC' is no branch's state, so row 48 is never selected.
  exec(nfeRow(48, "CC"));

  Recorder rec;
  // NFC-e rows also go through processNFe. The voiding hook handles rows 20 (INC) and 47 (INN).
  core_->processNFe = rec.operation(*core_);
  core_->processVoiding = rec.operation(*core_);
  core_->processGNRE = rec.operation(*core_);
  core_->tmOperTimer();
  // The first tick takes 5 GNRE + 5 NFC-e + 1 INC + 5 NF-e + 1 INN = 17 rows.
  const std::vector<std::pair<int, long long>> first = {
      {kGNRE, 31}, {kGNRE, 32}, {kGNRE, 33}, {kGNRE, 34}, {kGNRE, 35},
      {kNFCe, 11}, {kNFCe, 12}, {kNFCe, 13}, {kNFCe, 14}, {kNFCe, 15},
      {kNFCeVoiding, 20},
      {kNFe, 41},  {kNFe, 42},  {kNFe, 43},  {kNFe, 44},  {kNFe, 45},
      {kNFeVoiding, 47}};
  ASSERT_EQ(rec.seen, first);
  EXPECT_EQ(rec.paths[5], core_->settings().erp.PastaComunicacao + "NFC.ini");
  EXPECT_EQ(rec.paths[0], core_->settings().erp.PastaComunicacao + "GNR.ini");

  rec.seen.clear();
  core_->tmOperTimer();
  // Only the leftovers remain, because the first tick marked its rows 'CE'.
  const std::vector<std::pair<int, long long>> second = {
      {kGNRE, 36}, {kNFCe, 16}, {kNFCe, 17}, {kNFe, 46}};
  EXPECT_EQ(rec.seen, second);

  rec.seen.clear();
  core_->tmOperTimer();  // an empty queue: only the query
  EXPECT_TRUE(rec.seen.empty());
  EXPECT_TRUE(core_->active());
  EXPECT_EQ(value("SELECT CFIPRCNFC FROM ZVNFCCFI WHERE SR_RECNO = 18"), "TS");
}

// The row's version is compared as text with "4.0.110". "4.0.11" is a prefix and "4.0.100" differs
// first at '0' < '1', so both are accepted. "4.0.2" is refused because '2' > '1'. "5" is refused
// because '5' > '4'.
TEST_F(Queue, VersionsAreComparedAsText) {
  struct Case {
    const char* vmf;
    bool accepted;
  } cases[] = {{"4.0.110", true}, {"4.0.11", true}, {"4.0.100", true}, {"3.9", true},
               {"4.0.111", false}, {"4.0.2", false}, {"5", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.vmf);
    exec("DELETE FROM ZVNFCCFI");
    exec(nfcRow(1, "EN", c.vmf));
    exec(nfcRow(2, "EN"));
    // A refused case turns the processor off, so each case switches it back on.
    core_->setActiveForTests(true);
    Recorder rec;
    core_->processNFe = rec.operation(*core_);
    core_->tmOperTimer();
    if (c.accepted) {
      EXPECT_EQ(rec.seen.size(), 2u);
      EXPECT_TRUE(core_->active());
    } else {
      // The row is refused, the processor steps down and the rest of the batch waits.
      EXPECT_TRUE(rec.seen.empty());
      EXPECT_FALSE(core_->active());
      EXPECT_EQ(value("SELECT CFIPRCNFC || '|' || CFIRETNFC || '|' || CFISTANFC FROM ZVNFCCFI "
                      "WHERE SR_RECNO = 1"),
                "ER|0 - Versao do Dorvane nao e compativel com o Vendara !|0");
      // Row 2 is acceptable, but after the step-down it is not worked.
      EXPECT_EQ(value("SELECT CFIPRCNFC FROM ZVNFCCFI WHERE SR_RECNO = 2"), "EN");
    }
  }
}

TEST_F(Queue, OldWindowsExecutableRefusesNfeOnly) {
  // Stored with surrounding spaces, and it is below the 170 that the stored message asks for.
  core_->settings().vdConfig.CFIVEXCTR_WIN = " 169 ";
  exec(nfcRow(1, "EN"));
  exec(nfeRow(2, "EN", "NFE", "4.0.111"));  // both checks fail: the executable's message wins
  Recorder rec;
  core_->processNFe = rec.operation(*core_);
  core_->tmOperTimer();
  // Only the NFC-e row runs, so the executable check applies to NF-e and not to NFC-e.
  EXPECT_EQ(rec.seen.size(), 1u);  // the NFC-e went through
  EXPECT_FALSE(core_->active());
  EXPECT_EQ(value("SELECT CFIPRCNFE || '|' || CFIRETNFE FROM ZVNFECFI WHERE SR_RECNO = 2"),
            "ER|0 - O numero atual do executavel do VENDARA WINDOWS nao e compativel com o "
            "Dorvane !;;Atualize o VENDARA WINDOWS para o executavel de numero 170 ou superior.");
}

// Rows with an empty version, an operation that throws, or no operation each end in 'ER'. The
// processor stays active, unlike with a newer version, and the next row still runs.
TEST_F(Queue, RowsWithoutVersionOrOperationFailAndTheLoopGoesOn) {
  exec(nfcRow(1, "EN", ""));
  exec(nfcRow(2, "EN"));
  exec(nfeRow(3, "EN"));
  exec(gnrRow(4));
  core_->processGNRE = nullptr;  // an operation this processor is not given
  core_->processNFe = [](const QueueRow& row, const std::string&, std::string&) -> bool {
    if (row.kind == kNFe) throw std::runtime_error("falha inesperada");
    return true;
  };
  core_->tmOperTimer();
  EXPECT_TRUE(core_->active());
  EXPECT_EQ(value("SELECT CFIPRCNFC || '|' || CFIRETNFC FROM ZVNFCCFI WHERE SR_RECNO = 1"), "ER|0 - ");
  EXPECT_EQ(value("SELECT CFIPRCNFE || '|' || CFIRETNFE FROM ZVNFECFI WHERE SR_RECNO = 3"),
            "ER|0 - falha inesperada");
  EXPECT_EQ(value("SELECT CFIPRCGNR || '|' || CFIRETGNR FROM ZVGNRCFI WHERE SR_RECNO = 4"),
            "ER|0 - Operacao ainda nao disponivel nesta versao do Dorvane.");
  // The hook returned true without touching the row, so it stays 'EN'.
  EXPECT_EQ(value("SELECT CFIPRCNFC FROM ZVNFCCFI WHERE SR_RECNO = 2"), "EN");  // the hook left it
}

TEST_F(Queue, ASupersededInstanceStopsAtOnce) {
  exec(nfcRow(1, "EN"));
  // A stored reference other than the core's 4242 means another instance took over. The tick stops
  // before any row.
  exec("UPDATE ZVCIICFI SET CFIREFCII = 1");
  Recorder rec;
  core_->processNFe = rec.operation(*core_);
  core_->tmOperTimer();
  EXPECT_TRUE(rec.seen.empty());
  EXPECT_FALSE(core_->active());
  EXPECT_EQ(value("SELECT CFIPRCNFC FROM ZVNFCCFI"), "EN");
}

TEST_F(Queue, ALostDatabaseIsNotTheRowsFault) {
  exec(nfcRow(1, "EN"));
  exec(nfcRow(2, "EN"));
  const int port = core_->installation().dbPort;
  const auto serverGone = [&] {
    // Port 1 keeps any reconnect from succeeding until the lambda restores the real port.
    core_->installation().dbPort = 1;  // nothing listens there
    core_->database().cncSelect.disconnect();
    core_->database().cncUpdate.disconnect();
  };
  // The first row's work meets the server gone: nothing is recorded, the rest waits.
  int calls = 0;
  core_->processNFe = [&](const QueueRow& row, const std::string&, std::string& error) {
    ++calls;
    serverGone();
    EXPECT_FALSE(core_->database().select(core_->database().qryServer, "SELECT 1", error, false));
    // Recording the failure needs the server, so nothing is written. The log says the operation
    // stays queued, and the second row is not attempted.
    core_->bookkeeping().updateStatus(row, 0, error);  // the failure path of an operation
    core_->installation().dbPort = port;
    return false;
  };
  core_->tmOperTimer();
  EXPECT_EQ(calls, 1);
  EXPECT_TRUE(core_->active());
  EXPECT_TRUE(logged("a operação continua na fila"));
  EXPECT_EQ(value("SELECT string_agg(CFIPRCNFC, ',' ORDER BY SR_RECNO) FROM ZVNFCCFI"), "EN,EN");

  // An instance check that got no answer is not another instance taking over.
  serverGone();
  // With no answer, the check returns false but leaves the processor active.
  EXPECT_FALSE(core_->fisCheckInstance());
  EXPECT_TRUE(core_->active());
  core_->installation().dbPort = port;
  Recorder rec;
  core_->processNFe = rec.operation(*core_);
  core_->tmOperTimer();
  // Once the server is back, the next tick takes both rows.
  EXPECT_EQ(rec.seen.size(), 2u);
  EXPECT_EQ(value("SELECT string_agg(CFIPRCNFC, ',' ORDER BY SR_RECNO) FROM ZVNFCCFI"), "CE,CE");
}

TEST_F(Queue, UnnumberedNfeShowsTheLegacyNote) {
  // Row 1 has no number, so it shows the note of its own operation (2001) and store (3), which is
  // 777 and '9'. The store-4 note with the same operation is ignored.
  exec(nfeRow(1, "EN"));
  exec("INSERT INTO ZVNOTCFI ( CFICODNOT, CFINLJNOT, CFINUMNOT, CFISERNOT ) VALUES ( 2001, 3, 777, '9' )");
  exec("INSERT INTO ZVNOTCFI ( CFICODNOT, CFINLJNOT, CFINUMNOT, CFISERNOT ) VALUES ( 2001, 4, 888, '8' )");
  exec(nfeRow(2, "EN"));
  // Row 2 has its own number 55, so its note (999, '7') is not used.
  exec("UPDATE ZVNFECFI SET CFINUMNFE = 55 WHERE SR_RECNO = 2");
  exec("INSERT INTO ZVNOTCFI ( CFICODNOT, CFINLJNOT, CFINUMNOT, CFISERNOT ) VALUES ( 2002, 3, 999, '7' )");
  const QueueRow first = selectRow(1);
  EXPECT_EQ(std::to_string(first.number), "777");
  EXPECT_EQ(shared::trim(first.series), "9");
  EXPECT_EQ(first.origin, "NOT");
  const QueueRow second = selectRow(2);
  EXPECT_EQ(std::to_string(second.number), "55");
  EXPECT_EQ(shared::trim(second.series), "1");
  EXPECT_EQ(second.where(), "SR_RECNO = 2");
  EXPECT_FALSE(core_->batch().field(0, "XYZ").has_value());
  // The code is not upper-cased by field, yet the lower-case alias is still found.
  EXPECT_EQ(core_->batch().field(0, "ori"), "NOT");
  EXPECT_EQ(ui_.boxes.back().first, "Erro ao ler CFIXYZFIS\r\nCampo inexistente no lote de processamento.");
}

TEST_F(Queue, ProgressStepsAndPreviewReply) {
  exec(nfcRow(1, "EN"));
  exec(nfeRow(2, "PV"));
  exec(gnrRow(3));
  const struct {
    int recno;
    int kind;
    const char* sql;
  } rows[] = {{1, kNFCe, "SELECT CFIRETNFC FROM ZVNFCCFI WHERE SR_RECNO = 1"},
              {2, kNFe, "SELECT CFIRETNFE FROM ZVNFECFI WHERE SR_RECNO = 2"},
              {3, kGNRE, "SELECT CFIRETGNR FROM ZVGNRCFI WHERE SR_RECNO = 3"}};
  for (const auto& r : rows) {
    const QueueRow row = selectRow(r.recno);
    EXPECT_EQ(row.kind, r.kind);
    // Each kind's return column gets "STA:" plus the step.
    core_->bookkeeping().writeReturn(row, "4");
    // Flushes the write that went out without waiting, so the check below sees it.
    core_->database().collectPending();  // the step goes out without waiting for its answer
    EXPECT_EQ(value(r.sql), "STA:4");
  }
  const QueueRow nfe = selectRow(2);
  std::string error;
  // Quotes, a semicolon and a backslash must reach the column unchanged.
  const std::string xml = "<NFe xmlns=\"http://www.portalfiscal.inf.br/nfe\"><x>O'Brien; \\ok</x></NFe>";
  ASSERT_TRUE(core_->bookkeeping().updateNFeStatus(nfe, xml, "PO", error)) << error;
  EXPECT_EQ(value("SELECT CFIPRCNFE FROM ZVNFECFI WHERE SR_RECNO = 2"), "PO");
  EXPECT_EQ(value("SELECT CFIRETNFE FROM ZVNFECFI WHERE SR_RECNO = 2"), xml);
  EXPECT_EQ(fisModelName("INC"), "NCFe");
  EXPECT_EQ(fisModelName("NFE"), "NFe");
}

// ---------------------------------------------------------------- failure bookkeeping

TEST_F(Queue, OutcomesOfAFailure) {
  // Each failure maps to an expected state, lock release and error log. Code 225 gives 'RJ' and
  // frees the lock for NFC-e and NF-e but gives 'ER' for GNRE. The code-0 messages are told apart
  // by their text: some give 'RJ', some skip the error log.
  struct Case {
    int kind;
    int code;
    const char* message;
    const char* state;
    bool lockFreed;
    bool errorLog;
  } cases[] = {
      {kNFCe, 225, "Rejeição: Falha no Schema XML", "RJ", true, true},
      {kNFe, 225, "Rejeição: Falha no Schema XML", "RJ", true, true},
      {kNFCe, 539, "Rejeição: Duplicidade de NF-e com diferença na Chave de Acesso", "ER", false, true},
      {kNFCe, 105, "Rejeição: Lote em processamento", "ER", false, true},
      {kNFCe, 0, "Data de Emissão muito atrasada", "RJ", true, false},
      {kNFCe, 0, "Não foi definida a série da NCFe !", "ER", false, false},
      {kNFCe, 0, "Erro ao gravar LOG de chaves de acesso.", "ER", false, true},
      {kNFCe, 0, "Falha na conexão", "ER", false, true},
      {kNFCe, 0, "Nota(s) não confirmadas", "ER", false, true},
      {kGNRE, 225, "Rejeição: Falha no Schema XML", "ER", false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    // Each case starts with empty queues, locks and logs.
    exec("DELETE FROM ZVNFCCFI; DELETE FROM ZVNFECFI; DELETE FROM ZVGNRCFI; DELETE FROM ZVERDCFI; "
         "DELETE FROM ZVODECFI; DELETE FROM ZVCCECFI");
    exec(nfcRow(1, "EN", "4.0.110", "NFC", 77));
    exec(nfeRow(2, "EN"));
    exec(gnrRow(3));
    // One lock row per kind, in state 'IN'.
    for (const char* kind : {"NFC", "NFE"})
      exec(std::string("INSERT INTO ZVCCECFI ( CFITIPCCE, CFISERCCE, CFINLJCCE, CFIUOPCCE, CFISTACCE ) "
                       "VALUES ( '") + kind + "', '1', 3, 77, 'IN' )");
    const int recno = c.kind == kNFCe ? 1 : c.kind == kNFe ? 2 : 3;
    const std::string table = c.kind == kNFCe ? "NFC" : c.kind == kNFe ? "NFE" : "GNR";
    const QueueRow row = selectRow(recno);
    EXPECT_EQ(row.kind, c.kind);
    core_->bookkeeping().updateStatus(row, c.code, c.message);
    EXPECT_EQ(value("SELECT CFIPRC" + table + " FROM ZV" + table + "CFI WHERE SR_RECNO = " +
                    std::to_string(recno)),
              c.state);
    // The status column holds the failure code as text.
    EXPECT_EQ(value("SELECT CFISTA" + table + " FROM ZV" + table + "CFI WHERE SR_RECNO = " +
                    std::to_string(recno)),
              std::to_string(c.code));
    const std::string lockKind = c.kind == kNFCe ? "NFC" : "NFE";
    EXPECT_EQ(value("SELECT CFISTACCE FROM ZVCCECFI WHERE CFITIPCCE = '" + lockKind + "'"),
              c.lockFreed ? "  " : "IN");
    // The two logs are written together or not at all: one ZVERDCFI row and one 'EME' row in
    // ZVODECFI.
    EXPECT_EQ(value("SELECT COUNT(*) FROM ZVERDCFI"), c.errorLog ? "1" : "0");
    EXPECT_EQ(value("SELECT COUNT(*) FROM ZVODECFI WHERE CFIPRCODE = 'EME'"), c.errorLog ? "1" : "0");
    // The other kind's lock is never touched.
    EXPECT_EQ(value("SELECT CFISTACCE FROM ZVCCECFI WHERE CFITIPCCE <> '" + lockKind + "'"), "IN");
  }
}

TEST_F(Queue, MessagesAreStoredOnOneLineExactlyAsWritten) {
  exec(nfcRow(1, "EN", "4.0.110", "NFC", 77));
  const QueueRow row = selectRow(1);
  // Backslashes, quotes and SQL fragments are stored exactly as written, after the "code - "
  // prefix.
  const std::string tricky = "C:\\ECF\\NFC.ini n\\'ao; DROP TABLE ZVNFCCFI; -- O'Brien \\\\ fim";
  core_->bookkeeping().updateStatus(row, 0, tricky);
  EXPECT_EQ(value("SELECT CFIRETNFC FROM ZVNFCCFI WHERE SR_RECNO = 1"), "0 - " + tricky);
  core_->bookkeeping().updateStatus(row, 12, "primeira linha\r\nsegunda linha\nterceira");
  // CRLF becomes ';' and a lone LF is dropped, so "segunda linha\nterceira" runs together.
  EXPECT_EQ(value("SELECT CFIRETNFC FROM ZVNFCCFI WHERE SR_RECNO = 1"),
            "12 - primeira linha;segunda linhaterceira");
  EXPECT_NE(ui_.lines.back().text.find("Status 12 - primeira"), std::string::npos);
  EXPECT_EQ(ui_.lines.back().colour, LogColour::Black);
  core_->bookkeeping().updateStatus(row, 12, "12 - já com o código");  // a reason that carries its code
  // A reason that already starts with its code is not prefixed again, and its accents are removed.
  EXPECT_EQ(value("SELECT CFIRETNFC FROM ZVNFCCFI WHERE SR_RECNO = 1"), "12 - ja com o codigo");
}

// Two failures of the same operation on the same day are numbered 1 and 2 in ZVERDCFI, and their
// text is prefixed "Status <code> - " without accents. Each failure also adds one ZVODECFI row,
// whose number 123 comes from CFINCFNFC.
TEST_F(Queue, ErrorLogRowsOfOneOperationAreNumbered) {
  exec(nfcRow(1, "EN", "4.0.110", "NFC", 77));
  exec("UPDATE ZVNFCCFI SET CFINCFNFC = 123 WHERE SR_RECNO = 1");
  const QueueRow row = selectRow(1);
  core_->bookkeeping().updateStatus(row, 225, "Rejeição: Falha no Schema XML");
  core_->bookkeeping().updateStatus(row, 0, "Erro: O'Brien \\ falhou");
  EXPECT_EQ(value("SELECT string_agg(CFISEQERD || ':' || CFISTAERD || ':' || CFITXTERD, '|' ORDER BY "
                  "CFISEQERD) FROM ZVERDCFI WHERE CFITIPERD = 'NFC' AND CFIORIERD = 'VEN' AND "
                  "CFINLJERD = 3 AND CFIOPEERD = 77 AND CFIDATERD = CURRENT_DATE"),
            "1:225:Status 225 - Rejeicao: Falha no Schema XML|2:0:Status 0 - Erro: O'Brien \\ falhou");
  EXPECT_EQ(value("SELECT string_agg(CFINLJODE || ':' || CFITIPODE || ':' || CFISERODE || ':' || "
                  "CFICODODE || ':' || CFIORIODE || ':' || CFIOPEODE || ':' || CFIPRCODE, '|') "
                  "FROM ZVODECFI"),
            "3:NFC:1:123:VEN:77:EME|3:NFC:1:123:VEN:77:EME");
  EXPECT_EQ(value("SELECT LENGTH(CFIHORERD) FROM ZVERDCFI LIMIT 1"), "8");
}

}  // namespace
}  // namespace dorvane

namespace dorvane {
namespace {

// The optional triggers announce the rows the batch takes up, and only those; the core
// sees the announcement without waiting.
TEST_F(Queue, TriggersAnnounceReadyRows) {
  // Before the script is loaded, there is nothing to listen for.
  EXPECT_FALSE(core_->database().listenForQueue()) << "no triggers yet";
  std::string script;
  ASSERT_TRUE(shared::readFileBytes(std::string(ORL_SOURCE_ROOT) + "/sql/queue_wakeup.sql", script));
  exec(script);
  // A second load must leave a single set of triggers, not fire twice.
  exec(script);  // loading it again replaces the triggers
  ASSERT_TRUE(core_->database().listenForQueue());
  shared::pg::Connection& listen = core_->database().cncListen;
  // The marker channel is on the core's own listening session, so the marker and the queue notice
  // arrive through the same connection.
  listen.exec("LISTEN marca");
  // Whether the statement was announced: its notifications arrive before the marker's.
  const auto announced = [&](const std::string& sql) {
    exec(sql);
    exec("NOTIFY marca");
    std::vector<std::string> seen;
    for (int i = 0; i < 400 && std::find(seen.begin(), seen.end(), "marca") == seen.end(); ++i) {
      for (std::string& c : listen.takeNotifications()) seen.push_back(std::move(c));
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_NE(std::find(seen.begin(), seen.end(), "marca"), seen.end());
    return std::find(seen.begin(), seen.end(), "dorvane_fila") != seen.end();
  };
  // Only a change into a queue state is announced. Moves to 'TS' or 'CE', edits of other columns
  // and a rolled-back insert are not.
  const std::pair<const char*, bool> cases[] = {
      {"INSERT INTO ZVNFCCFI ( SR_RECNO, CFITIPNFC, CFIPRCNFC ) VALUES ( 1, 'NFC', 'EN' )", true},
      {"INSERT INTO ZVNFCCFI ( SR_RECNO, CFITIPNFC, CFIPRCNFC ) VALUES ( 2, 'NFC', 'TS' )", false},
      {"UPDATE ZVNFCCFI SET CFIPRCNFC = 'CE' WHERE SR_RECNO = 1", false},
      {"UPDATE ZVNFCCFI SET CFIPRCNFC = 'CN' WHERE SR_RECNO = 1", true},
      {"INSERT INTO ZVNFECFI ( SR_RECNO, CFITIPNFE, CFIPRCNFE ) VALUES ( 1, 'NFE', 'CE' )", false},
      {"UPDATE ZVNFECFI SET CFIPRCNFE = 'CR' WHERE SR_RECNO = 1", true},
      {"UPDATE ZVNFECFI SET CFIRETNFE = 'x' WHERE SR_RECNO = 1", false},
      {"INSERT INTO ZVGNRCFI ( SR_RECNO, CFIPRCGNR ) VALUES ( 1, 'EN' )", true},
      {"BEGIN; INSERT INTO ZVNFCCFI ( SR_RECNO, CFITIPNFC, CFIPRCNFC ) VALUES ( 3, 'NFC', 'EN' ); ROLLBACK", false},
  };
  for (const auto& [sql, expected] : cases) EXPECT_EQ(announced(sql), expected) << sql;

  exec("INSERT INTO ZVNFCCFI ( SR_RECNO, CFITIPNFC, CFIPRCNFC ) VALUES ( 4, 'NFC', 'EN' )");
  bool woke = false;
  for (int i = 0; i < 400 && !woke; ++i) {
    woke = core_->queueWakeUp();
    if (!woke) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_TRUE(woke);
  // The first call consumed the notice.
  EXPECT_FALSE(core_->queueWakeUp()) << "one announcement wakes once";
  // A session that broke is dropped; the ticks go on without it.
  exec("SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE query = 'LISTEN marca'");
  // Until the core notices the broken session, wake-ups stay false; it must end up no longer
  // listening.
  for (int i = 0; i < 400 && core_->database().listening(); ++i) {
    EXPECT_FALSE(core_->queueWakeUp());
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_FALSE(core_->database().listening());
}

}  // namespace
}  // namespace dorvane
