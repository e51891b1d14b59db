/*
 * Runs sqlExecute against a test PostgreSQL cluster; each test in the fixture opens its own
 * session with a temporary table t that lives only in that session. The tests check the text
 * actually run, rollback on failure, text round trips under both client encodings and both
 * string-literal modes, and the single reconnect after the server ends the session.
 */
#include "shared/sql.h"

#include <gtest/gtest.h>

#include "shared/numbers.h"
#include "tests/support/pg_cluster.h"

namespace shared {
namespace {

class Sql : public ::testing::Test {
protected:
  void SetUp() override {
    conn_.setConnInfo(testsupport::pgCluster().conninfo("vendara"));
    std::string error;
    ASSERT_TRUE(conn_.connect(&error)) << error;
    // Being temporary, t starts empty in each test and needs no cleanup.
    conn_.exec("create temporary table t (id int primary key, txt text)");
  }
  pg::Connection conn_;
};

TEST_F(Sql, RunsCommandsInATransactionAndQueriesAsTheyStand) {
  SqlQuery q(conn_);
  std::string sql = "insert into t values (1, 'um')";
  ASSERT_TRUE(sqlExecute(q, sql, false, false)) << sqlLastError();
  EXPECT_EQ(sql, "BEGIN;insert into t values (1, 'um');COMMIT");
  sql = "update t set txt='dois' where id=1";
  ASSERT_TRUE(sqlExecute(q, sql, true, false)) << sqlLastError();
  EXPECT_EQ(sql, "SET CLIENT_ENCODING='WIN1252';BEGIN;update t set txt='dois' where id=1;COMMIT");
  sql = " select txt from t";
  ASSERT_TRUE(sqlExecute(q, sql, false, false));
  EXPECT_EQ(sql, " select txt from t");
  ASSERT_TRUE(q.active);
  // Only the select leaves q active with rows; the column is asked for in capitals and still
  // found.
  EXPECT_EQ(q.field(0, "TXT"), "dois");
}

TEST_F(Sql, AFailedWriteChangesNothingAndLeavesTheConnectionUsable) {
  SqlQuery q(conn_);
  // Both inserts run in one BEGIN;...;COMMIT, so the duplicate key aborts the whole transaction
  // and the first row is not kept either.
  std::string sql = "insert into t values (1, 'a');insert into t values (1, 'b')";
  EXPECT_FALSE(sqlExecute(q, sql, false, false));
  EXPECT_NE(sqlLastError().find("duplicate key"), std::string::npos) << sqlLastError();
  sql = "select count(*) as n from t";
  ASSERT_TRUE(sqlExecute(q, sql, false, false)) << sqlLastError();
  EXPECT_EQ(q.field(0, "n"), "0");  // the first insert went back with the second
  // The successful select emptied the previous message.
  EXPECT_TRUE(sqlLastError().empty());
}

TEST_F(Sql, AccentedTextsSurviveBothClientEncodings) {
  const std::string text = "Ação Pão Coração — 5€ “aspas”";
  SqlQuery q(conn_);
  // The same text goes in and comes out once per session encoding; 29 is its character count, so a
  // byte-level mix-up would change the text or the length.
  for (bool win1252 : {false, true}) {
    std::string sql = "delete from t;insert into t values (2, " + sqlVarToStr(text, "C") + ")";
    ASSERT_TRUE(sqlExecute(q, sql, win1252, false)) << sqlLastError();
    sql = "select txt, length(txt) as n from t";
    ASSERT_TRUE(sqlExecute(q, sql, win1252, false)) << sqlLastError();
    EXPECT_EQ(q.field(0, "txt"), text) << "WIN1252 session: " << win1252;
    EXPECT_EQ(q.field(0, "n"), "29");
  }
  // A character the database cannot hold is refused, not stored as something else.
  std::string sql = "insert into t values (3, " + sqlVarToStr("中", "C") + ")";
  EXPECT_FALSE(sqlExecute(q, sql, true, false));
  EXPECT_FALSE(sqlLastError().empty());
}

TEST_F(Sql, TextLiteralsReadBackExactlyUnderEitherStringMode) {
  const std::string nasty[] = {"O'Brien", "C:\\NFe\\", "\\'; drop table t; --", "''\\\\''",
                               "a\\nb", "fim\\"};
  SqlQuery q(conn_);
  for (const char* mode : {"on", "off"}) {
    // Set directly on the session; with it off a backslash in an ordinary literal is an escape,
    // with it on it is an ordinary character.
    conn_.exec(std::string("set standard_conforming_strings = ") + mode);
    for (const std::string& s : nasty) {
      std::string sql = "select " + sqlVarToStr(s, "C") + " as v";
      ASSERT_TRUE(sqlExecute(q, sql, false, false)) << sqlLastError() << " " << sql;
      EXPECT_EQ(q.field(0, "v"), s) << "standard_conforming_strings=" << mode;
    }
  }
}

TEST_F(Sql, ReconnectsOnceWhenTheConnectionIsLost) {
  pg::Connection killer(testsupport::pgCluster().conninfo("vendara"));
  ASSERT_TRUE(killer.connect());
  // PQbackendPID gives the server process of conn_, which the second connection then ends with
  // pg_terminate_backend.
  const std::string pid = std::to_string(PQbackendPID(conn_.handle()));
  SqlQuery q(conn_);
  killer.exec("select pg_terminate_backend(" + pid + ")");
  std::string sql = "select 1 as um";
  EXPECT_FALSE(sqlExecute(q, sql, false, false));  // without the retry the loss is reported
  // The manual connect starts a new server process, so its PID is read again before ending it.
  ASSERT_TRUE(conn_.connect());
  killer.exec("select pg_terminate_backend(" + std::to_string(PQbackendPID(conn_.handle())) + ")");
  sql = "select 1 as um";
  ASSERT_TRUE(sqlExecute(q, sql, false, true)) << sqlLastError();
  EXPECT_EQ(q.field(0, "um"), "1");
}

TEST(SqlNoServer, ReportsConnectionFailures) {
  // Port 1 has no server and connect_timeout bounds the wait; even with the retry on, the call
  // fails with a message.
  pg::Connection conn("host=127.0.0.1 port=1 dbname=x connect_timeout=2");
  SqlQuery q(conn);
  std::string sql = "select 1";
  EXPECT_FALSE(sqlExecute(q, sql, false, true));
  EXPECT_FALSE(sqlLastError().empty());
}

}  // namespace
}  // namespace shared
