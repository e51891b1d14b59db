/*
 * Tests TEnviaErro against a PostgreSQL cluster, with a LoopbackPeer answering as the IP-echo
 * service. The suite creates its database once from remote.sql, and each test empties zverros
 * first, so rows() counts only that test's inserts. One test checks a complete row column by
 * column. One checks the memory text without connecting. One checks that nothing is inserted, and
 * the password stays out of the error, when either server cannot be reached.
 */
#include "shared/error_report.h"

#include <gtest/gtest.h>

#include "platform/platform.h"
#include "tests/support/loopback_peer.h"
#include "tests/support/pg_cluster.h"

namespace shared {
namespace {

using testsupport::LoopbackPeer;

class ErrorReport : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    database_ = testsupport::freshDatabase("error_reports", "UTF8", "remote.sql");
  }

  void SetUp() override {
    reader_.setConnInfo(testsupport::pgCluster().conninfo(database_));
    std::string error;
    ASSERT_TRUE(reader_.connect(&error)) << error;
    reader_.exec("truncate zverros");
  }

  // The cluster trusts loopback connections, so the password only has to survive the
  // connection text.
  static ReportDatabase where(const std::string& echoService, int port = 0) {
    const testsupport::PgCluster& cluster = testsupport::pgCluster();
    ReportDatabase w;
    w.host = cluster.host;
    // A port of 0 means the cluster's own; the unreachable-database case passes 1.
    w.port = port ? port : cluster.port;
    w.database = database_;
    w.user = cluster.user;
    w.password = "a'b\\ c";
    w.ipEchoService = echoService;
    return w;
  }

  long long rows() { return std::stoll(reader_.exec("select count(*) from zverros").value(0, 0)); }

  static inline std::string database_;
  pg::Connection reader_;
};

TEST_F(ErrorReport, AReportBecomesOneRowAsTheCallerSetIt) {
  // The peer answers with HTTP 200 and this JSON body; a check below expects the request line to
  // start with GET /json.
  LoopbackPeer echo(LoopbackPeer::Mode::Answer, LoopbackPeer::http200(R"({"ip":"203.0.113.7"})"));
  TEnviaErro report(where(echo.base()));
  report.CFISERCTR = "1234567";
  report.CFINOMCTR = "Padaria D'Ouro Ltda";
  report.SISTEMA = "Vendara";
  report.VERSAO = "5.2.1";
  report.LJECF = 3;
  report.LJNCX = 12;
  report.LJTERM = 7;
  report.BD_Nome = "vendara";
  report.BD_Ip = "10.0.0.5";
  report.BD_Conexao = "TCP/IP";
  // Accents, single quotes, backslashes and a dash check that sqlQuote and the UTF8 database keep
  // the text byte for byte.
  report.TxtErro = "Impressora não respondeu (código 'E07') em C:\\Fiscal\\ — ação: repetir";
  ASSERT_TRUE(report.Executar()) << report.lastError();
  EXPECT_EQ(echo.request().rfind("GET /json ", 0), 0u) << echo.request();

  // Time, date and memory vary from run to run, so they come back as booleans that test their
  // shape.
  const pg::Result r = reader_.exec(
      "select cli_serie, cli_nome, ljecf, ljncx, ljterm, ip_internet, erro, aplicativo, "
      "bd_tipoacesso, sistema, versao, bd_nome, bd_ip, conexao, computador, ip_local, "
      "hora ~ '^[0-2][0-9]:[0-5][0-9]:[0-5][0-9]$' as hora_ok, data = current_date as hoje, "
      "memoria_total > memoria_disponivel and memoria_disponivel > 0 as memoria_ok "
      "from zverros");
  ASSERT_EQ(r.rows(), 1);
  // Host name and local address are the constructor's own readings, so they are compared with the
  // object's fields.
  const std::pair<const char*, std::string> expected[] = {
      {"cli_serie", "1234567"},        {"cli_nome", report.CFINOMCTR},
      {"ljecf", "3"},                  {"ljncx", "12"},
      {"ljterm", "7"},                 {"ip_internet", "203.0.113.7"},
      {"erro", report.TxtErro},        {"aplicativo", platform::executablePath()},
      {"bd_tipoacesso", "Zeos"},      {"sistema", "Vendara"},
      {"versao", "5.2.1"},             {"bd_nome", "vendara"},
      {"bd_ip", "10.0.0.5"},           {"conexao", "TCP/IP"},
      {"computador", report.PC_NOME},  {"ip_local", report.PC_IP},
      {"hora_ok", "t"},                {"hoje", "t"},
      {"memoria_ok", "t"},
  };
  for (const auto& [column, value] : expected) EXPECT_EQ(r.value(0, column), value) << column;
}

TEST(ErrorReportStatement, MemoryGoesInGibibytesWithThreeDecimals) {
  TEnviaErro report{ReportDatabase{}};  // builds the text without connecting
  report.MEM_Total = 8;
  report.MEM_EmUso = 6;
  const std::string sql = report.insertStatement("CPU", "203.0.113.7");
  // With total 8 and in use 6, the two memory columns are 8.000 and 2.000, each blank-filled to
  // ten characters, right after the quoted processor.
  EXPECT_NE(sql.find("'CPU',      8.000,      2.000, '"), std::string::npos) << sql;
}

TEST_F(ErrorReport, NothingGoesInWhenEitherServerIsUnreachable) {
  struct Case {
    const char* what;
    bool echoUp;
    bool databaseUp;
  };
  const Case cases[] = {
      {"echo service down", false, true},
      {"report database down", true, false},
  };
  for (const Case& c : cases) {
    LoopbackPeer echo(LoopbackPeer::Mode::Answer,
                      LoopbackPeer::http200(R"({"ip":"203.0.113.7"})"));
    // Nobody listens on port 1 of the loopback address.
    TEnviaErro report(where(c.echoUp ? echo.base() : "http://127.0.0.1:1", c.databaseUp ? 0 : 1));
    report.CFISERCTR = "1";
    EXPECT_FALSE(report.Executar()) << c.what;
    EXPECT_FALSE(report.lastError().empty()) << c.what;
    EXPECT_EQ(report.lastError().find("a'b"), std::string::npos) << report.lastError();
    EXPECT_EQ(rows(), 0) << c.what;
  }
}

}  // namespace
}  // namespace shared
