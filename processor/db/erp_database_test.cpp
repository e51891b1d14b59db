/*
 * Exercises the core's ERP database layer against a live PostgreSQL test cluster. It covers how a
 * location and a secure flag become host, database name and password, and how a missing local INI
 * is reported. It also covers how selects, plain, guarded, background and parameterised writes
 * behave when the server ends a session. Each test gets a fresh temporary program folder named
 * after the process id, with the secrets file pointed there through the environment. The core
 * reports to an in-memory UI whose boxes and lines the tests inspect. Tests that need the server
 * call useTestCluster first, and they tag their rows with the process id because other test
 * programs share the database.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <map>

#include "processor/core/dorvane_core.h"
#include "processor/testing/memory_ui.h"
#include "shared/files.h"
#include "shared/numbers.h"
#include "tests/support/pg_cluster.h"

namespace fs = std::filesystem;

namespace dorvane {
namespace {

class Database : public ::testing::Test {
protected:
  void SetUp() override {
    // The process id in the folder name keeps parallel runs of this test program from sharing or
    // deleting each other's folder.
    dir_ = fs::temp_directory_path() / ("orl-db-" + std::to_string(::getpid()));
    // Clears anything left by an earlier run that had the same process id.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    ::setenv("DORVANE_SEGURO", (dir_ / "DorvaneSeguro.ini").c_str(), 1);
    // The variable is set before the core is built, so installationFilePath already resolves to
    // this folder when the core starts. The folder is passed with a trailing slash because
    // installationFilePath appends file names straight onto it.
    core_ = std::make_unique<DorvaneCore>(ui_, dir_.string() + "/");
  }
  void TearDown() override {
    // The core is released before its folder is removed.
    core_.reset();
    fs::remove_all(dir_);
  }
  // Points the core at the test cluster the way an installation would.
  void useTestCluster() {
    // pgCluster supplies the test server's host, port and user.
    const auto& pg = testsupport::pgCluster();
    // Writes the local INI in the ERP's form, with CRLF lines and a location of the form
    // \\host\database|X. This is the same form that the LocationOfTheErpDatabase cases parse into
    // a host and a database name.
    ASSERT_TRUE(shared::writeFileBytes((dir_ / "ZVCFGCFI.INI").string(),
                                       "[LocalDados]\r\nLOJA=\\\\" + pg.host + "\\vendara|X\r\n"));
    // Port and user come from the installation settings, not from the INI, so they must be set
    // before define() builds the connection.
    core_->installation().dbPort = pg.port;
    core_->installation().dbUser = pg.user;
    // readLocalIni must run first, because define() parses the location it loads.
    core_->database().readLocalIni(core_->programFolder());
    ASSERT_TRUE(core_->database().define());
  }
  fs::path dir_;
  MemoryUi ui_;
  // ui_ is declared before core_, so the core, which was handed ui_, is always destroyed first.
  std::unique_ptr<DorvaneCore> core_;
};

// Each case sets the location and the secure flag, then checks define's result, the parsed
// coordinates and the chosen password. \\SERVER\loja|X gives host SERVER and database loja, with
// the part after the bar dropped. "sim" selects the secure password "segunda", while "Nao" and a
// bare "S" keep "primeira". A location without the leading backslashes parses nothing. "\\SERVER\"
// fails but keeps host SERVER. Every failure shows exactly one connection box.
TEST_F(Database, LocationOfTheErpDatabase) {
  core_->installation().dbPassword = "primeira";
  core_->installation().dbPasswordSecure = "segunda";
  struct Case {
    const char* location;
    const char* secure;
    bool ok;
    const char* host;
    const char* name;
    const char* password;
  } cases[] = {
      {"\\\\SERVER\\loja|X", "Nao", true, "SERVER", "loja", "primeira"},
      {"\\\\SERVER\\loja", "sim", true, "SERVER", "loja", "segunda"},
      {"\\\\SERVER\\loja", "S", true, "SERVER", "loja", "primeira"},
      {"SERVER", "Nao", false, "", "", ""},
      {"\\\\SERVER\\", "Nao", false, "SERVER", "", ""},
  };
  for (const auto& c : cases) {
    // Boxes are cleared on each pass, so the single expected box belongs to this case alone.
    ui_.boxes.clear();
    core_->database().location = c.location;
    core_->database().senhaSegura = c.secure;
    EXPECT_EQ(core_->database().define(), c.ok) << c.location;
    EXPECT_EQ(core_->database().DBHost, c.host) << c.location;
    EXPECT_EQ(core_->database().DBName, c.name) << c.location;
    if (c.ok) {
      EXPECT_EQ(core_->database().DBPassword, c.password) << c.location;
    } else {
      ASSERT_EQ(ui_.boxes.size(), 1u);
      EXPECT_EQ(ui_.boxes[0].first, "Não é possível conectar no banco de dados !");
    }
  }
  core_->database().location = "  ";
  EXPECT_FALSE(core_->database().define());  // empty: no message, coordinates untouched
}

// With no ZVCFGCFI.INI in the program folder, readLocalIni drops the earlier location "velho"
// rather than keeping it, and shows one box naming the file.
TEST_F(Database, MissingLocalIniIsReported) {
  core_->database().location = "velho";
  core_->database().readLocalIni(core_->programFolder());
  EXPECT_EQ(core_->database().location, "");
  ASSERT_EQ(ui_.boxes.size(), 1u);
  EXPECT_EQ(ui_.boxes[0].first, "Não foi possível encontrar o arquivo ZVCFGCFI.INI !");
}

// A select whose session the server has ended still succeeds, and the UI reports a reconnection.
// An SQL error, by contrast, fails the call with the table's name in the error text.
TEST_F(Database, SelectReconnectsOnceAfterALostConnection) {
  useTestCluster();
  std::string error;
  ASSERT_TRUE(core_->database().select(core_->database().qryServer, "SELECT CURRENT_DATE AS D", error, true))
      << error;
  // substr(22) skips the fixed 22-character prefix that each UI line carries before its message.
  EXPECT_EQ(ui_.lines.back().text.substr(22), "Banco de dados conectado.");
  // A second connection with the same connection info ends cncSelect's backend by its pid, just as
  // a dropped link would.
  shared::pg::Connection killer(core_->database().connInfo());
  ASSERT_TRUE(killer.connect());
  killer.exec("SELECT pg_terminate_backend(" +
              std::to_string(PQbackendPID(core_->database().cncSelect.handle())) + ")");
  // The next select finds its session dead, reconnects and still returns the row.
  ASSERT_TRUE(core_->database().select(core_->database().qryServer, "SELECT 7 AS N", error, false)) << error;
  EXPECT_EQ(core_->database().qryServer.field(0, "N"), "7");
  EXPECT_EQ(ui_.lines.back().text.substr(22), "Banco de dados reconectado.");
  // A missing table fails the call, and the error text names the table.
  EXPECT_FALSE(core_->database().select(core_->database().qryServer, "SELECT * FROM nada", error, false));
  EXPECT_NE(error.find("nada"), std::string::npos);
}

TEST_F(Database, UpdatesCommitTogetherAndCarryAccents) {
  useTestCluster();
  std::string error;
  // Accents and an em dash check that text passes through sqlVarToStr with "C" and reads back byte
  // for byte.
  const std::string name = "Padaria Pão de Açúcar — filial";
  ASSERT_TRUE(core_->database().update(
      "DELETE FROM ZVCFGCFI WHERE CFICMPCFG IN ('CFINOMCFG','CFIFANCFG');"
      "INSERT INTO ZVCFGCFI (CFICMPCFG, CFIVALCFG, CFIVA1CFG, CFIVA2CFG) VALUES ('CFIFANCFG', " +
          shared::sqlVarToStr(name, "C") + ", 'dois', 'tres')",
      error, true))
      << error;
  // The second statement fails, so the first must not stay.
  EXPECT_FALSE(core_->database().update(
      "DELETE FROM ZVCFGCFI WHERE CFICMPCFG = 'CFIFANCFG';INSERT INTO nada VALUES (1)", error,
      true));
  std::string value;
  // The config index picks the column: "1" is CFIVALCFG, "2" is CFIVA1CFG (checked below) and "3"
  // is CFIVA2CFG, which is why "3" reads back "tres".
  ASSERT_TRUE(core_->database().readConfig("FAN", "1", value));
  EXPECT_EQ(value, name);
  ASSERT_TRUE(core_->database().readConfig("FAN", "3", value));
  EXPECT_EQ(value, "tres");
  ASSERT_TRUE(core_->database().readConfig("FAN", "4", value));  // row found, no such column
  EXPECT_EQ(value, "");
  ui_.boxes.clear();
  // The CFINOMCFG row was deleted above. The read therefore fails, returns the given default
  // "padrão" and shows the given message in one box.
  EXPECT_FALSE(core_->database().readConfig("NOM", "1", value, "Não foi possível ler o nome da empresa !",
                                    "padrão"));
  EXPECT_EQ(value, "padrão");
  ASSERT_EQ(ui_.boxes.size(), 1u);
  EXPECT_EQ(ui_.boxes[0].first, "Não foi possível ler o nome da empresa !");
  EXPECT_EQ(ErpDatabase::configColumn("2"), "VA1");
  EXPECT_EQ(ErpDatabase::configColumn("9"), "");
}

// The update session is kept between calls: two inserts share one backend pid. After the server
// ends that backend while it is idle, the next update runs on a new backend and its row lands
// once. A failed multi-statement update leaves no open transaction behind.
TEST_F(Database, KeptUpdateSessionIsReplacedWhenTheServerEndedIt) {
  useTestCluster();
  std::string error;
  const std::string mark = std::to_string(::getpid());
  // Counts only the rows tagged with this process's mark, reading through the select session.
  const auto count = [&] {
    EXPECT_TRUE(core_->database().select(core_->database().qryServer, "SELECT COUNT(*) AS N FROM ZVCIICFI WHERE CFIREFCII = " + mark,
                                    error, false))
        << error;
    return core_->database().qryServer.field(0, "N");
  };
  // Rows of this process only: the database is shared with other test programs.
  const std::string insert = "INSERT INTO ZVCIICFI ( CFICODCII, CFIREFCII ) VALUES ( 'KUS', " + mark + " )";
  ASSERT_TRUE(core_->database().update(insert, error, true)) << error;
  const int first = PQbackendPID(core_->database().cncUpdate.handle());
  ASSERT_TRUE(core_->database().update(insert, error, false)) << error;
  EXPECT_EQ(PQbackendPID(core_->database().cncUpdate.handle()), first);  // one session for both
  EXPECT_EQ(core_->database().cncUpdate.clientEncoding(), "UTF8");       // as a new session would be

  // Ended by the server while idle: replaced before the statement goes out, applied once.
  shared::pg::Connection killer(core_->database().connInfo());
  ASSERT_TRUE(killer.connect());
  killer.exec("SELECT pg_terminate_backend(" + std::to_string(first) + ")");
  // Polls at most 100 times, 10 ms apart (1 s in all), until cncUpdate no longer reports idle.
  for (int i = 0; i < 100 && core_->database().cncUpdate.idle(); ++i) ::usleep(10000);
  ASSERT_TRUE(core_->database().update(insert, error, true)) << error;
  EXPECT_NE(PQbackendPID(core_->database().cncUpdate.handle()), first);
  // Three rows: the two earlier inserts plus this one. A resend would make it 4.
  EXPECT_EQ(count(), "3");

  // A failed update leaves nothing open for the next one.
  EXPECT_FALSE(core_->database().update(insert + ";INSERT INTO nada VALUES (1)", error, true));
  ASSERT_TRUE(core_->database().update(insert, error, true)) << error;
  // Four, not five, because the insert inside the failed update was rolled back along with it.
  EXPECT_EQ(count(), "4");
}

// Sends one UPDATE whose session the server ends the first time it runs. The plain update fails
// and counts one connection failure. updateGuarded, given the same statement, succeeds at the cost
// of a second counted failure. Its condition CFINIDCII <> 'X' makes a repeated send change nothing
// further.
TEST_F(Database, GuardedWritesSurviveALinkThatDropsOnce) {
  useTestCluster();
  std::string error;
  const std::string mark = std::to_string(::getpid());
  ASSERT_TRUE(core_->database().update("DROP SEQUENCE IF EXISTS orl_once_" + mark + ";CREATE SEQUENCE orl_once_" +
                                      mark + ";INSERT INTO ZVCIICFI ( CFICODCII, CFIREFCII ) VALUES ( 'GRD', " + mark + " )",
                                  error, false))
      << error;
  // The session is ended by the server the first time only (a sequence is not rolled back).
  const std::string dropOnce = ";SELECT CASE WHEN nextval('orl_once_" + mark +
                               "') = 1 THEN pg_terminate_backend(pg_backend_pid()) END";
  // The mark in the row filter keeps other processes' rows out of both the update and the cleanup.
  const std::string row = "CFICODCII = 'GRD' AND CFIREFCII = " + mark;
  const std::string guarded = "UPDATE ZVCIICFI SET CFINIDCII = 'X' WHERE " + row + " AND CFINIDCII <> 'X'" + dropOnce;
  const long long before = core_->database().connectionFailures;
  EXPECT_FALSE(core_->database().update(guarded, error, true));  // plain writes are never sent twice
  EXPECT_EQ(core_->database().connectionFailures, before + 1);
  // setval with false makes the next nextval return 1 again, so the guarded run also meets exactly
  // one drop.
  ASSERT_TRUE(core_->database().update("SELECT setval('orl_once_" + mark + "', 1, false)", error, false)) << error;
  ASSERT_TRUE(core_->database().updateGuarded(guarded, error, true)) << error;
  // Two failures in all: one from the plain update and one from the guarded run's drop.
  EXPECT_EQ(core_->database().connectionFailures, before + 2);
  ASSERT_TRUE(core_->database().select(core_->database().qryServer, "SELECT CFINIDCII FROM ZVCIICFI WHERE " + row,
                                  error, false))
      << error;
  EXPECT_EQ(core_->database().qryServer.field(0, "CFINIDCII"), "X");

  // Every session asks the system to watch a silent link.
  const PQconninfoOption* options = PQconninfo(core_->database().cncUpdate.handle());
  std::map<std::string, std::string> in;
  for (const PQconninfoOption* o = options; o && o->keyword; ++o)
    if (o->val) in[o->keyword] = o->val;
  // The array returned by PQconninfo must be released with PQconninfoFree.
  PQconninfoFree(const_cast<PQconninfoOption*>(options));
  EXPECT_EQ(in["keepalives"], "1");
  EXPECT_EQ(in["keepalives_idle"], "20");
  EXPECT_EQ(in["tcp_user_timeout"], "40000");
  // Cleanup: its result is ignored.
  core_->database().update("DROP SEQUENCE orl_once_" + mark + ";DELETE FROM ZVCIICFI WHERE " + row, error, false);
}

// updateInBackground sends a write without waiting for the answer. Any later statement on the
// session reads the pending answers first, so two background writes land before the append that
// follows. A refused background write adds one UI line when collectPending reads its answer. A
// write whose link drops is counted as one failure and sent again on a new session.
TEST_F(Database, BackgroundWritesArriveInOrderAndTheirFailuresAreTold) {
  useTestCluster();
  std::string error;
  ErpDatabase& db = core_->database();
  const std::string mark = std::to_string(::getpid());
  const std::string row = "CFICODCII = 'BGW' AND CFIREFCII = " + mark;
  ASSERT_TRUE(db.update("DROP SEQUENCE IF EXISTS orl_bg_" + mark + ";CREATE SEQUENCE orl_bg_" + mark +
                            ";INSERT INTO ZVCIICFI ( CFICODCII, CFIREFCII ) VALUES ( 'BGW', " + mark + " )",
                        error, false))
      << error;
  // extra is appended to the WHERE clause, either to make the server refuse the write or to make
  // it end the session.
  const auto set = [&](const std::string& value, const std::string& extra = {}) {
    db.updateInBackground("UPDATE ZVCIICFI SET CFINIDCII = '" + value + "' WHERE " + row + extra, true);
  };
  const auto stored = [&] {
    EXPECT_TRUE(db.select(db.qryServer, "SELECT CFINIDCII FROM ZVCIICFI WHERE " + row, error, false)) << error;
    return db.qryServer.field(0, "CFINIDCII");
  };
  // The next statement on the session reads the answer first: writes land in their order.
  set("ç1");
  set("ç2");
  ASSERT_TRUE(db.update("UPDATE ZVCIICFI SET CFINIDCII = CFINIDCII || '+' WHERE " + row, error, true)) << error;
  // "ç2+" shows that ç1 and then ç2 were applied before the append.
  EXPECT_EQ(stored(), "ç2+");
  // A refused write is told when its answer is read, and the session goes on.
  const size_t lines = ui_.lines.size();
  set("x", " AND nada = 1");
  // collectPending reads the outstanding answers, so the refusal's line exists once it returns.
  db.collectPending();
  ASSERT_EQ(ui_.lines.size(), lines + 1);
  EXPECT_NE(ui_.lines.back().text.find("nada"), std::string::npos);
  // A write whose link dropped goes out once more on a fresh session.
  const long long before = db.connectionFailures;
  set("y", ";SELECT CASE WHEN nextval('orl_bg_" + mark + "') = 1 THEN pg_terminate_backend(pg_backend_pid()) END");
  db.collectPending();
  EXPECT_EQ(db.connectionFailures, before + 1);
  // "y" shows that the resent write was applied.
  EXPECT_EQ(stored(), "y");
  db.update("DROP SEQUENCE orl_bg_" + mark + ";DELETE FROM ZVCIICFI WHERE " + row, error, false);
}

// Values passed as a parameter list arrive literally, whatever quotes, backslashes, dollar signs
// or SQL text they hold. With the WIN1252 flag set, accented text and the euro sign are accepted,
// but Japanese text is refused with WIN1252 in the error. Nothing is written on a refusal, so the
// row keeps the previous case's value.
TEST_F(Database, ValuesGoAsParametersOfAStatementPreparedOnce) {
  useTestCluster();
  std::string error;
  ErpDatabase& db = core_->database();
  const std::string mark = std::to_string(::getpid());
  ASSERT_TRUE(db.update("INSERT INTO ZVCIICFI ( CFICODCII, CFIREFCII ) VALUES ( 'PRM', " + mark + " )",
                        error, false))
      << error;
  const std::string write = "UPDATE ZVCIICFI SET CFINIDCII = $1 WHERE CFICODCII = $2 AND CFIREFCII = $3";
  struct Case {
    std::string value;
    bool win1252;
    bool ok;
    std::string stored;  // what the column holds afterwards
  };
  const Case cases[] = {
      {"O'Brien", true, true, "O'Brien"},
      {"a\\b\\'c", true, true, "a\\b\\'c"},
      {"'); DELETE FROM ZVCIICFI; --", false, true, "'); DELETE FROM ZVCIICFI; --"},
      {"$1 $2 '$3'", true, true, "$1 $2 '$3'"},
      {"Pão de Açúcar €", true, true, "Pão de Açúcar €"},
      {"Pão de Açúcar €", false, true, "Pão de Açúcar €"},
      {std::string("ante\0pós", 9), true, true, "antepós"},  // a NUL is left out, as quoting does
      {"日本", true, false, "antepós"},  // WIN1252 cannot hold it: refused, nothing written
  };
  for (const Case& c : cases) {
    // $1 is the value, $2 the code and $3 the mark. The last argument selects WIN1252.
    EXPECT_EQ(db.update(write, {c.value, "PRM", mark}, error, c.win1252), c.ok) << c.value << ": " << error;
    if (!c.ok) {
      EXPECT_NE(error.find("WIN1252"), std::string::npos) << error;
    }
    std::string stored;
    ASSERT_TRUE(db.readField("ZVCIICFI", "CFINIDCII", "CFICODCII = $1 AND CFIREFCII = $2", {"PRM", mark},
                             stored))
        << c.value;
    EXPECT_EQ(stored, c.stored) << c.value;
  }
  // A NULL value is a NULL, not a text.
  EXPECT_TRUE(db.select(db.qryServer, "SELECT $1::text IS NULL AS N", {std::nullopt}, error, false)) << error;
  EXPECT_EQ(db.qryServer.field(0, "N"), "t");
  // The read ran many times and was prepared once on its session, beside this one.
  ASSERT_TRUE(db.select(db.qryServer, "SELECT COUNT(*) AS N FROM pg_prepared_statements", error, false)) << error;
  EXPECT_EQ(db.qryServer.field(0, "N"), "2");
  db.update("DELETE FROM ZVCIICFI WHERE CFICODCII = 'PRM' AND CFIREFCII = " + mark, error, false);
}

// Five parameterised background writes are queued, and the third puts "x7" into CFIREFCII, which
// the column's type refuses. collectPending adds exactly one UI line naming "x7". The four appends
// still land in their order.
TEST_F(Database, APreparedBackgroundWriteThatFailsIsToldAndTheOthersLand) {
  useTestCluster();
  std::string error;
  ErpDatabase& db = core_->database();
  const std::string mark = std::to_string(::getpid());
  ASSERT_TRUE(db.update("INSERT INTO ZVCIICFI ( CFICODCII, CFIREFCII ) VALUES ( 'PBG', " + mark + " )",
                        error, false))
      << error;
  // $2 in the row filter is the mark. $1 is left for the value.
  const std::string row = " WHERE CFICODCII = 'PBG' AND CFIREFCII = $2";
  const auto append = [&](const std::string& value) {
    db.updateInBackground("UPDATE ZVCIICFI SET CFINIDCII = CFINIDCII || $1" + row, {value, mark}, true);
  };
  const size_t lines = ui_.lines.size();
  append("ç1;");
  append("ç2;");
  // In the middle, a value the column's type refuses.
  db.updateInBackground("UPDATE ZVCIICFI SET CFIREFCII = $1" + row, {"x7", mark}, true);
  append("ç3;");
  append("ç4");
  db.collectPending();
  ASSERT_EQ(ui_.lines.size(), lines + 1);
  EXPECT_NE(ui_.lines.back().text.find("x7"), std::string::npos) << ui_.lines.back().text;
  std::string stored;
  ASSERT_TRUE(db.readField("ZVCIICFI", "CFINIDCII", "CFICODCII = 'PBG' AND CFIREFCII = " + mark, stored));
  // All four appends are present, in order, despite the refused write between them.
  EXPECT_EQ(stored, "ç1;ç2;ç3;ç4");
  db.update("DELETE FROM ZVCIICFI WHERE CFICODCII = 'PBG' AND CFIREFCII = " + mark, error, false);
}

// PostgreSQL refuses to run a prepared statement whose result type has changed. The second read
// must therefore still return 'um' after the column is widened.
TEST_F(Database, APreparedReadOutlivesAChangeOfItsTable) {
  useTestCluster();
  std::string error;
  ErpDatabase& db = core_->database();
  const std::string table = "orl_shape_" + std::to_string(::getpid());
  ASSERT_TRUE(db.update("DROP TABLE IF EXISTS " + table + ";CREATE TABLE " + table +
                            " ( a varchar(5) );INSERT INTO " + table + " VALUES ( 'um' )",
                        error, false))
      << error;
  const std::string read = "SELECT a FROM " + table + " WHERE a = $1";
  ASSERT_TRUE(db.select(db.qryServer, read, {"um"}, error, true)) << error;
  // The ERP widens the column while the read is kept prepared.
  ASSERT_TRUE(db.update("ALTER TABLE " + table + " ALTER COLUMN a TYPE varchar(30)", error, false)) << error;
  ASSERT_TRUE(db.select(db.qryServer, read, {"um"}, error, true)) << error;
  EXPECT_EQ(db.qryServer.field(0, "a"), "um");
  db.update("DROP TABLE " + table, error, false);
}

}  // namespace
}  // namespace dorvane
