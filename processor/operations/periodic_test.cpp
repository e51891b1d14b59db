// The three periodic jobs against a real ERP database, the maker's remote database and the
// SEFAZ emulator: the answers to the ERP's remote requests, the XML backup (judged again by
// xmlsec1 when read back) and the error reports; and how the core runs their cycles.
#include <chrono>
#include <string>
#include <thread>

#include "fiscal/net/test_certificates.h"
#include "processor/testing/emission_fixture.h"
#include "shared/fiscal_text.h"
#include "tests/support/loopback_peer.h"

namespace dorvane {
namespace {

using testing::runCommand;
using testsupport::LoopbackPeer;

// The ERP company's CNPJ, set as CFINCGCTR in SetUp. The NFC-e backup row is expected to carry it
// in cficgcxml, but the NF-e row carries the certificate's CNPJ there instead.
constexpr const char* kCompanyCnpj = "11222333000181";  // the ERP's company, not the issuer

// Adds a fresh remote database for each test to the emission fixture, and a direct connection to
// it, so tests can read what the backup and the error reports wrote.
class Periodic : public testing::EmissionFixture {
protected:
  void SetUp() override {
    EmissionFixture::SetUp();
    const auto& pg = testsupport::pgCluster();
    // The process id in the name keeps test processes running side by side from sharing one remote
    // database. It is created as UTF8 from remote.sql.
    remoteDb_ = testsupport::freshDatabase("dorvane_remote_" + std::to_string(::getpid()), "UTF8",
                                           "remote.sql");
    // The same database serves both the backup target and the error reports. Later tests break
    // just one of them by changing only that one's port.
    const RemoteDatabase where{pg.host, remoteDb_, pg.user, "", pg.port};
    core_->installation().remoteConfig = where;
    core_->installation().errorReports = where;
    remote_.setConnInfo(pg.conninfo(remoteDb_));
    // Stops the test at once if the direct connection fails, since every remote check reads
    // through it.
    ASSERT_TRUE(remote_.connect());
    // These config parts feed the error report. The serial and the client name appear as they are,
    // and each version is built from its three parts, e.g. 3.12, 182 and 1 give "3.12.182
    // (Exe:1)".
    TVDConfig& c = core_->settings().vdConfig;
    c.CFINCGCTR = kCompanyCnpj;
    c.CFISERCTR = "4711";
    c.CLIENTE = "Padaria d'Oeste Ltda";
    c.CFIVERCTR_TXT = "3.12";
    c.CFIRLSCTR_TXT = "182";
    c.CFIVEXCTR_TXT = "1";
    c.CFIVERCTR_WIN = "3.15";
    c.CFIRLSCTR_WIN = "0";
    c.CFIVEXCTR_WIN = "268";
    // The trailing spaces are deliberate: the report header shows "Cliente 4711 - Padaria Oeste",
    // so the report code must trim them.
    core_->settings().erp.clientCode = "4711  ";
    core_->settings().erp.tradeName = "Padaria Oeste  ";
  }

  // Returns the first column of the first row, or "<no row>" so a missing row fails an equality
  // check with a readable value.
  std::string remoteValue(const std::string& sql) {
    const shared::pg::Result r = remote_.exec(sql);
    return r.rows() > 0 ? r.value(0, 0) : std::string("<no row>");
  }
  int remoteRows(const std::string& table) { return std::stoi(remoteValue("SELECT count(*) FROM " + table)); }
  // The backup mark of an NFC-e or NF-e row. In these tests it goes from 'E' or 'C' to ' ' once
  // copied, and to 'X' when the row has nothing usable.
  std::string mark(bool nfce, int recno) { return col(nfce, "BK1", recno); }
  // Both calls must return true even when the remote database refuses rows or cannot be reached,
  // because the later tests call this in those states.
  void backUpBoth() {
    EXPECT_TRUE(core_->backup().fisBackupTable("NFC"));
    EXPECT_TRUE(core_->backup().fisBackupTable("NFE"));
  }
  // Every request has type NFC, series 1, number 123 and operation VEN 77. These come back in the
  // error report as "Operação: VEN - 77" and "NCFe: NFC - 123/1". The status starts as three
  // spaces, meaning not yet handled.
  void request(int recno, const std::string& code, const std::string& info) {
    exec("INSERT INTO ZVODECFI ( SR_RECNO, CFITIPODE, CFISERODE, CFICODODE, CFIORIODE, CFIOPEODE, "
         "CFIPRCODE, CFIINFODE, CFISTAODE ) VALUES ( " + std::to_string(recno) +
         ", 'NFC', '1', 123, 'VEN', 77, " + lit(code) + ", " + lit(info) + ", '   ' )");
  }
  // Passing count(*) as the column tells whether the request row still exists.
  std::string ode(int recno, const std::string& column) {
    return value("SELECT " + column + " FROM ZVODECFI WHERE SR_RECNO = " + std::to_string(recno));
  }

  std::string remoteDb_;
  shared::pg::Connection remote_;
};

// ---------------------------------------------------------------- remote requests

TEST_F(Periodic, TestsAndStatusRequestsAreAnswered) {
  // Test rows ('TS') go into the NFC-e, NF-e and GNR tables, plus one NFC-e row that is not a
  // test. A single answer() pass must turn every TS into CT.
  exec("INSERT INTO ZVNFCCFI ( SR_RECNO, CFITIPNFC, CFIPRCNFC ) VALUES ( 1, 'NFC', 'TS' )");
  exec("INSERT INTO ZVNFECFI ( SR_RECNO, CFITIPNFE, CFIPRCNFE, CFIVMFNFE ) VALUES ( 1, 'NFE', 'TS', '9.9.999' )");
  exec("INSERT INTO ZVGNRCFI ( SR_RECNO, CFIPRCGNR ) VALUES ( 1, 'TS' )");
  exec("INSERT INTO ZVNFCCFI ( SR_RECNO, CFITIPNFC, CFIPRCNFC ) VALUES ( 2, 'NFC', 'EN' )");
  request(1, "CSO", "");
  // Request 2 is already marked PRC before the pass, so its info text must survive unchanged.
  request(2, "CSO", "respondido antes");
  exec("UPDATE ZVODECFI SET CFISTAODE = 'PRC' WHERE SR_RECNO = 2");
  core_->remoteRequests().answer();
  EXPECT_EQ(col(true, "PRC", 1), "CT");
  // The NF-e row asks for version 9.9.999 and is still answered.
  EXPECT_EQ(col(false, "PRC", 1), "CT");  // whatever version the row asks for
  EXPECT_EQ(value("SELECT CFIPRCGNR FROM ZVGNRCFI WHERE SR_RECNO = 1"), "CT");
  EXPECT_EQ(col(true, "PRC", 2), "EN");  // not a test
  EXPECT_EQ(ode(1, "CFISTAODE"), "PRC");
  EXPECT_EQ(ode(1, "CFIINFODE"), "Servico em operacao.");
  EXPECT_EQ(ode(2, "CFIINFODE"), "respondido antes");
  EXPECT_TRUE(logged("Respondendo aplicação remota..."));
  EXPECT_TRUE(logged("Consulta concluída"));

  // A service out of operation gives its reason; no answer at all gives the failure.
  struct Case {
    const char* fault;
    const char* expected;
  } cases[] = {{"NFeStatusServico4 status=108", "Servico Paralisado"},
               {"NFeStatusServico4 drop=before", "Erro: "}};
  // Starts at 2 so the loop's requests take recnos 3 and 4.
  int recno = 2;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fault);
    std::string error;
    // The emulator takes a fault description per service and fills error when it rejects one.
    ASSERT_TRUE(emulator_->setFaults(c.fault, error)) << error;
    // A short transport timeout makes the dropped-connection case fail within about two seconds.
    core_->document().transportTimeoutMs = 2000;
    request(++recno, "CSO", "");
    core_->remoteRequests().answer();
    EXPECT_EQ(ode(recno, "CFISTAODE"), "PRC");
    // rfind(prefix, 0) == 0 is a starts-with check, since the text after "Erro: " varies.
    EXPECT_EQ(ode(recno, "CFIINFODE").rfind(c.expected, 0), 0u) << ode(recno, "CFIINFODE");
  }
}

// ---------------------------------------------------------------- XML backup

TEST_F(Periodic, AuthorisedAndCancelledDocumentsAreBackedUp) {
  // The longest name the layout takes: 60 characters, stored cut to 40.
  const std::string longName =
      std::string("Maria Aparecida dos Santos Oliveira Pereira de Albuquerque Lima").substr(0, 60);
  // Overrides the recipient name with the 60-character name to check the 40-character cut in the
  // backup.
  const std::string nfceKey = authorise(true, 1, 501, {{"Dest_xNome", longName}});
  const std::string nfeKey = authorise(false, 2, 502);
  const std::string cancelledKey = authorise(true, 3, 503);
  queueEvent(true, 3, cancelledKey, "Cliente desistiu da compra");
  // One operation tick sends the queued cancellation. The row must reach CC, and the RET column is
  // printed if it does not.
  core_->tmOperTimer();
  ASSERT_EQ(col(true, "PRC", 3), "CC") << col(true, "RET", 3);
  exec("UPDATE ZVNFCCFI SET CFIBK1NFC = 'C' WHERE SR_RECNO = 3");  // as the ERP marks a cancellation
  // Before the backup runs, the authorised rows carry 'E' and the cancelled row carries 'C'.
  for (const auto& [nfce, recno, expected] : {std::tuple{true, 1, "E"}, {false, 2, "E"}, {true, 3, "C"}})
    ASSERT_EQ(mark(nfce, recno), expected) << recno;
  // An NF-e whose authorisation record says cancelled (101) is stored as cancelled.
  exec("INSERT INTO ZVNFECFI ( SR_RECNO, CFITIPNFE, CFIPRCNFE, CFIBK1NFE, CFIXMLNFE ) "
       "SELECT 4, 'NFE', 'CE', 'E', replace(CFIXMLNFE, '<cStat>100</cStat>', '<cStat>101</cStat>') "
       "FROM ZVNFECFI WHERE SR_RECNO = 2");

  // Four rows are expected: NFC-e 1 and 3, plus two rows for the NF-e key. Row 4 copies row 2's
  // XML, so the key is stored once with operation ' ' and once with 'C'.
  backUpBoth();
  ASSERT_EQ(remoteRows("zvxmlnfe"), 4);
  for (const auto& [nfce, recno] : {std::pair{true, 1}, {false, 2}, {true, 3}, {false, 4}})
    EXPECT_EQ(mark(nfce, recno), " ") << recno;
  const auto row = [&](const std::string& where, const std::string& columns) {
    return remoteValue("SELECT " + columns + " FROM zvxmlnfe WHERE " + where);
  };
  const std::string fields = "concat_ws('|', cficgcxml, cfichvxml, cficndxml, cfiverxml, cfiserxml, "
                             "cfinumxml, cfinclxml, cfitipxml)";
  const std::string issuer = fiscal::net::testing::testCertificates().cnpj;
  // Series and number are cut from the key at offsets 22 (3 digits) and 25 (9 digits), then passed
  // through stoi to drop leading zeros, so "001" gives "1". The name is cut to 40 characters.
  EXPECT_EQ(row("cfichvxml = '" + nfceKey + "' AND cfiopexml = ' '", fields),
            std::string(kCompanyCnpj) + "|" + nfceKey + "|12345678909|4.0.110|" +
                std::to_string(std::stoi(nfceKey.substr(22, 3))) + "|" +
                std::to_string(std::stoi(nfceKey.substr(25, 9))) + "|" + longName.substr(0, 40) + "|NFC");
  // For the NF-e, cficgcxml holds the issuing certificate's CNPJ rather than the ERP company's,
  // next to the recipient's document.
  EXPECT_EQ(row("cfichvxml = '" + nfeKey + "' AND cfiopexml = ' '", "concat_ws('|', cficgcxml, cficndxml, cfitipxml)"),
            issuer + "|33444555000172|NFE");
  EXPECT_EQ(row("cfichvxml = '" + nfeKey + "' AND cfiopexml = 'C'", "cfiverxml"), "4.0.110");
  EXPECT_EQ(row("cfichvxml = '" + cancelledKey + "'", "cfiopexml || cfiverxml"), "C4.0.110");
  // Times as MM/DD/YYYY HH:NN:SS: the authorisation's, or the cancellation event's.
  const std::string stored = storedXml(true, 1);
  // dhRecbto is in YYYY-MM-DDThh:mm:ss form. The substrings at 5, 8, 0 and 11 rebuild it as
  // MM/DD/YYYY hh:mm:ss.
  const std::string dh = testing::between(stored, "<dhRecbto>", "</dhRecbto>");
  EXPECT_EQ(row("cfichvxml = '" + nfceKey + "'", "cfidtexml"),
            dh.substr(5, 2) + "/" + dh.substr(8, 2) + "/" + dh.substr(0, 4) + " " + dh.substr(11, 8));
  // The cancelled row is dated by its cancellation event's dhEvento, not by its authorisation
  // time.
  const std::string event = shared::xmlStorageText(col(true, "XMC", 3), true);
  const std::string dhEvento = testing::between(event, "<dhEvento>", "</dhEvento>");
  EXPECT_EQ(row("cfichvxml = '" + cancelledKey + "'", "cfidtexml"),
            dhEvento.substr(5, 2) + "/" + dhEvento.substr(8, 2) + "/" + dhEvento.substr(0, 4) + " " +
                dhEvento.substr(11, 8));
  // Cast to text, the value must equal vNF character for character, so the numeric column keeps
  // the decimal places.
  EXPECT_EQ(row("cfichvxml = '" + nfceKey + "'", "cfivalxml::text"),
            testing::between(stored, "<vNF>", "</vNF>"));

  // The document read back from the backup is the one SEFAZ authorised, signature and all.
  const std::string backedUp =
      shared::xmlStorageText(row("cfichvxml = '" + nfceKey + "'", "cfiarqxml"), true);
  // The backup must hold the stored XML byte for byte. xmlsec1 then checks the signature on
  // infNFe's Id against the test CA, and exit code 0 is required.
  EXPECT_EQ(backedUp, stored);
  const std::string file = dir_.string() + "/backup.xml";
  ASSERT_TRUE(shared::writeFileBytes(file, backedUp));
  std::string output;
  EXPECT_EQ(runCommand("xmlsec1 --verify --id-attr:Id http://www.portalfiscal.inf.br/nfe:infNFe --trusted-pem '" +
                    fiscal::net::testing::testCertificates().path("ca.pem") + "' '" + file + "'",
                output),
            0)
      << output;

  // Nothing more to do: the next cycle leaves the table as it is.
  backUpBoth();
  // All marks are now ' ', so a second pass adds no rows.
  EXPECT_EQ(remoteRows("zvxmlnfe"), 4);
}

TEST_F(Periodic, RowsWithoutUsableXmlAreMarkedAndFailedCopiesKeepTheirMark) {
  // Three rows with nothing to copy: an empty XML, text that is not XML, and a row of type INC.
  exec("INSERT INTO ZVNFCCFI ( SR_RECNO, CFITIPNFC, CFIPRCNFC, CFIBK1NFC, CFIXMLNFC ) VALUES "
       "( 1, 'NFC', 'CE', 'E', '' ), ( 2, 'NFC', 'CE', 'E', 'isto nao e um XML' ), "
       "( 3, 'INC', 'CE', 'E', '' )");
  // Row 4 is a real authorised NF-e. Row 5 copies it as cancelled but with an empty event column.
  const std::string key = authorise(false, 4, 504);
  exec("INSERT INTO ZVNFECFI ( SR_RECNO, CFITIPNFE, CFIPRCNFE, CFIBK1NFE, CFIXMLNFE, CFIXMCNFE ) "
       "SELECT 5, 'NFE', 'CC', 'C', CFIXMLNFE, '' FROM ZVNFECFI WHERE SR_RECNO = 4");
  // The remote table refuses NF-e for now.
  remote_.exec("ALTER TABLE zvxmlnfe ADD CONSTRAINT sem_nfe CHECK (cfitipxml <> 'NFE')");
  backUpBoth();
  EXPECT_EQ(mark(true, 1), "X");
  EXPECT_EQ(mark(true, 2), "X");
  EXPECT_EQ(mark(true, 3), "E");  // a voiding row is not the backup's
  EXPECT_EQ(mark(false, 4), "E");
  EXPECT_EQ(mark(false, 5), "X");  // cancelled without its event
  EXPECT_TRUE(logged("Erro: "));
  // Nothing arrives: the NF-e is refused and the NFC-e rows had nothing to send.
  EXPECT_EQ(remoteRows("zvxmlnfe"), 0);

  // An unreachable remote database leaves the mark too; once it takes them, they go.
  remote_.exec("ALTER TABLE zvxmlnfe DROP CONSTRAINT sem_nfe");
  const int port = core_->installation().remoteConfig.port;
  // Nothing listens on port 1, so the backup database is unreachable until the original port is
  // restored.
  core_->installation().remoteConfig.port = 1;
  backUpBoth();
  EXPECT_EQ(mark(false, 4), "E");
  core_->installation().remoteConfig.port = port;
  backUpBoth();
  // Row 5 keeps its 'X' and is not retried, so the single remote row is row 4's key.
  EXPECT_EQ(mark(false, 4), " ");
  EXPECT_EQ(remoteValue("SELECT cfichvxml FROM zvxmlnfe"), key);
}

TEST_F(Periodic, BackupSwitchedOffTouchesNothing) {
  exec("INSERT INTO ZVNFCCFI ( SR_RECNO, CFITIPNFC, CFIPRCNFC, CFIBK1NFC, CFIXMLNFC ) VALUES ( 1, 'NFC', 'CE', 'E', '' )");
  core_->settings().oDorvaneConfig_Geral.DesativaBackup = true;
  // The database's accumulated statement time. If it is unchanged after the cycle, no statement
  // ran.
  const long long spent = core_->database().microseconds;
  core_->backupCycle();
  EXPECT_EQ(core_->database().microseconds, spent);  // not one statement
  EXPECT_EQ(mark(true, 1), "E");
  core_->settings().oDorvaneConfig_Geral.DesativaBackup = false;
  // Once switched back on, the same cycle marks the empty-XML row 'X'.
  core_->backupCycle();
  EXPECT_EQ(mark(true, 1), "X");
}

// ---------------------------------------------------------------- error reports

TEST_F(Periodic, ErrorRequestsAreReportedOnceAndDeleted) {
  // A local peer answers with a JSON ip, which must show up in the report's ip_internet column.
  LoopbackPeer echo(LoopbackPeer::Mode::Answer, LoopbackPeer::http200(R"({"ip":"203.0.113.7"})"));
  core_->installation().ipEchoService = echo.base();
  // The environment number shows up in the report as ljterm.
  core_->settings().environmentNumber = "2";
  request(1, "EME", "Rejeição: falha de esquema 'xyz'");
  request(2, "EME", "Erro: 12002 - TimeOut de Requisicao (30 s)");
  core_->setLogKind(kNFCe);
  // Each call handles one request, the lowest recno. It sends and deletes request 1 and leaves
  // request 2.
  core_->errorReports().sendOldest();
  EXPECT_EQ(ode(1, "count(*)"), "0");
  EXPECT_EQ(ode(2, "count(*)"), "1");  // one request per cycle
  ASSERT_EQ(remoteRows("zverros"), 1);
  // db_ is the ERP database name. The last two items check that the report is dated today and that
  // the time has the form hh:mm:ss, giving t|t.
  EXPECT_EQ(remoteValue("SELECT concat_ws('|', cli_serie, cli_nome, sistema, versao, bd_tipoacesso, "
                        "ljterm, ip_internet, bd_nome, conexao, data = current_date, hora ~ '^\\d\\d:\\d\\d:\\d\\d$') FROM zverros"),
            "4711|Padaria d'Oeste Ltda|Dorvane|4.0.110|Zeos|2|203.0.113.7|" + db_ + "|dorvane|t|t");
  // The lines are joined with CRLF. The document line keeps its two trailing spaces, and the
  // request's info text comes last.
  EXPECT_EQ(remoteValue("SELECT erro FROM zverros"),
            "Dorvane v4.0.110 - Erro (Cliente 4711 - Padaria Oeste)\r\n"
            "Versão VD-TXT: 3.12.182 (Exe:1)\r\n"
            "Versão VD-WIN: 3.15.0 (Exe:268)\r\n"
            "Operação: VEN - 77\r\n"
            "NCFe: NFC - 123/1  \r\n"
            "Rejeição: falha de esquema 'xyz'");
  EXPECT_TRUE(logged("Enviando LOG de erro..."));

  // A network error is not reported; an unreachable report database reports nothing.
  core_->errorReports().sendOldest();
  EXPECT_EQ(ode(2, "count(*)"), "0");
  request(3, "EME", "Erro de verdade");
  // Only the report database becomes unreachable. Request 3 is still deleted and no row is added,
  // so a failed send is not retried.
  core_->installation().errorReports.port = 1;
  core_->errorReports().sendOldest();
  EXPECT_EQ(ode(3, "count(*)"), "0");
  EXPECT_EQ(remoteRows("zverros"), 1);
}

// ---------------------------------------------------------------- the cycles in the core

TEST_F(Periodic, CyclesRunBetweenTicksAndStopAtOnce) {
  // A test row that the remote-request cycle answers by changing TS to CT.
  exec("INSERT INTO ZVNFCCFI ( SR_RECNO, CFITIPNFC, CFIPRCNFC ) VALUES ( 1, 'NFC', 'TS' )");
  // A cycle handed over while a tick runs waits for the tick to end.
  int servedInTick = 0;
  // Runs inside the tick. It waits up to 5 s until the main queue holds a waiting item, serves the
  // workers, then records whether the test row was answered during the tick.
  core_->processNFe = [&](const QueueRow&, const std::string&, std::string&) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (core_->threads().mainQueue.waiting() == 0 && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    core_->serveWorkers();
    // This must stay 0 even after serveWorkers ran inside the tick, because a cycle handed in
    // during a tick is held until the tick ends.
    servedInTick = col(true, "PRC", 1) == "CT";
    return true;
  };
  // Gives the tick an NFC-e row so that processNFe is actually called.
  nfcRow(2, 601, predoc("nfce_sale.ini"));
  core_->threads().startAll();
  core_->tmOperTimer();
  EXPECT_EQ(servedInTick, 0);
  EXPECT_EQ(col(true, "PRC", 1), "TS");
  // Answered at the first serving after the tick (the bound only keeps a broken run short).
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // Polls every 20 ms; the 10 s limit only ends a broken run.
  while (col(true, "PRC", 1) != "CT" && std::chrono::steady_clock::now() < until) {
    core_->serveWorkers();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(col(true, "PRC", 1), "CT");
  const auto before = std::chrono::steady_clock::now();
  // Deactivation must finish within a second, with the threads stopped and the progress reset to
  // 0.
  EXPECT_TRUE(core_->fisDeactivate(false));
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(1));
  EXPECT_FALSE(core_->threads().running());
  EXPECT_EQ(ui_.progress, 0);
}

}  // namespace
}  // namespace dorvane
