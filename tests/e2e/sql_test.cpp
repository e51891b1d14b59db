// The ERP and remote databases as the processor meets them: their tables load, the ERP
// database really stores WIN1252, and cceSequencia numbers documents safely when several
// stations ask at once.
#include "tests/support/pg_cluster.h"

#include <gtest/gtest.h>
#include <libpq-fe.h>

#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using testsupport::pgCluster;

struct ConnCloser {
  void operator()(PGconn* c) const { PQfinish(c); }
};
struct ResultCloser {
  void operator()(PGresult* r) const { PQclear(r); }
};
using Conn = std::unique_ptr<PGconn, ConnCloser>;
using Result = std::unique_ptr<PGresult, ResultCloser>;

Conn connect(const std::string& database) {
  Conn c(PQconnectdb(pgCluster().conninfo(database).c_str()));
  if (PQstatus(c.get()) != CONNECTION_OK)
    ADD_FAILURE() << "connect to " << database << ": " << PQerrorMessage(c.get());
  return c;
}

// Runs one statement; a failure is reported with the statement and the server's text.
Result exec(PGconn* c, const std::string& sql) {
  Result r(PQexec(c, sql.c_str()));
  ExecStatusType st = PQresultStatus(r.get());
  if (st != PGRES_COMMAND_OK && st != PGRES_TUPLES_OK)
    ADD_FAILURE() << sql << "\n-> " << PQresultErrorMessage(r.get());
  return r;
}

std::string value(PGconn* c, const std::string& sql) {
  Result r = exec(c, sql);
  if (PQresultStatus(r.get()) != PGRES_TUPLES_OK || PQntuples(r.get()) < 1) return "<no row>";
  return PQgetisnull(r.get(), 0, 0) ? "<null>" : PQgetvalue(r.get(), 0, 0);
}

// The call exactly as the processor writes it.
std::string sequenceCall(const std::string& kind, const std::string& origin,
                         const std::string& series, int store, int operation) {
  return "SELECT cceSequencia( '" + kind + "', '" + origin + "', '" + series + "', " +
         std::to_string(store) + ", " + std::to_string(operation) + " ) AS INFO";
}

int nextNumber(PGconn* c, const std::string& kind, const std::string& origin,
               const std::string& series, int store, int operation) {
  return std::stoi(value(c, sequenceCall(kind, origin, series, store, operation)));
}

TEST(SqlSchema, BothDatabasesLoadWithTheirEncodingsAndTheProcessorsColumns) {
  Conn vendara = connect("vendara");
  Conn remote = connect("remote");
  ASSERT_EQ(PQstatus(vendara.get()), CONNECTION_OK);
  ASSERT_EQ(PQstatus(remote.get()), CONNECTION_OK);
  EXPECT_EQ(value(vendara.get(), "SHOW server_encoding"), "WIN1252");
  EXPECT_EQ(value(remote.get(), "SHOW server_encoding"), "UTF8");

  struct Column {
    PGconn* db;
    const char* table;
    const char* column;
    const char* type;
  };
  const Column columns[] = {
      {vendara.get(), "zvnfccfi", "sr_recno", "integer"},
      {vendara.get(), "zvnfccfi", "cfiprcnfc", "character"},
      {vendara.get(), "zvnfccfi", "cfidtcnfc", "date"},
      {vendara.get(), "zvnfccfi", "cfixmlnfc", "text"},
      {vendara.get(), "zvnfecfi", "cfivalnfe", "numeric"},
      {vendara.get(), "zvnfecfi", "cfidcnnfe", "date"},
      {vendara.get(), "zvgnrcfi", "cfiprtgnr", "character varying"},
      {vendara.get(), "zvodecfi", "cfistaode", "character"},
      {vendara.get(), "zverdcfi", "cfiseqerd", "integer"},
      {vendara.get(), "zvccecfi", "cfistacce", "character"},
      {vendara.get(), "zvcchcfi", "cfixmlcch", "text"},
      {vendara.get(), "zvciicfi", "cfirefcii", "integer"},
      {vendara.get(), "zvcfgcfi", "cfiva2cfg", "text"},
      {vendara.get(), "zvnotcfi", "cfinumnot", "integer"},
      {vendara.get(), "zvpedcfi", "cfidteped", "date"},
      {remote.get(), "zverros", "memoria_disponivel", "numeric"},
      {remote.get(), "zvcfgnfe", "cfiatvcfg", "character"},
      {remote.get(), "zvxmlnfe", "cfiarqxml", "text"},
  };
  for (const Column& c : columns) {
    EXPECT_EQ(value(c.db, std::string("SELECT data_type FROM information_schema.columns "
                                      "WHERE table_schema = 'public' AND table_name = '") +
                              c.table + "' AND column_name = '" + c.column + "'"),
              c.type)
        << c.table << "." << c.column;
  }

  // The start-up check of the processor finds the function.
  EXPECT_EQ(value(vendara.get(),
                  "SELECT COUNT(1) AS INFO FROM information_schema.routines WHERE "
                  "LOWER(specific_name) LIKE '%ccesequencia%' AND routine_catalog='vendara' "
                  "AND routine_schema='public' AND routine_type='FUNCTION'"),
            "1");
}

TEST(SqlSchema, AccentedTextsRoundTripThroughTheWin1252Database) {
  Conn c = connect("vendara");
  ASSERT_EQ(PQstatus(c.get()), CONNECTION_OK);
  // Inside a transaction that is rolled back: the shared ERP database keeps no test rows.
  exec(c.get(), "BEGIN");
  exec(c.get(), "SET client_encoding = 'UTF8'");
  const std::string text = "A\xC3\xA7\xC3\xA3o \xC3\xA9 P\xC3\xA3o";  // "Ação é Pão"
  const std::string id = value(
      c.get(), "INSERT INTO zvnfccfi (cfitipnfc, cfiretnfc) VALUES ('NFC', '" + text +
                   "') RETURNING sr_recno");
  const std::string row = " WHERE sr_recno = " + id;
  const std::string where = " FROM zvnfccfi" + row;

  EXPECT_EQ(value(c.get(), "SELECT cfiretnfc" + where), text);
  // Stored as single-byte WIN1252: ten characters in ten bytes.
  EXPECT_EQ(value(c.get(), "SELECT octet_length(cfiretnfc)" + where), "10");
  // A client speaking WIN1252, as the processor does, gets the single-byte form.
  exec(c.get(), "SET client_encoding = 'WIN1252'");
  EXPECT_EQ(value(c.get(), "SELECT cfiretnfc" + where), "A\xE7\xE3o \xE9 P\xE3o");

  // A character WIN1252 cannot hold is refused instead of being stored mangled.
  exec(c.get(), "SET client_encoding = 'UTF8'");
  Result r(PQexec(c.get(), ("UPDATE zvnfccfi SET cfiretnfc = '\xE2\x9C\x93'" + row).c_str()));
  EXPECT_EQ(PQresultStatus(r.get()), PGRES_FATAL_ERROR);
  exec(c.get(), "ROLLBACK");
}

// Every (kind, store, series) has a counter of its own, created from the numbers already
// issued, and the number lands in the operation's queue row.
TEST(CceSequencia, KeepsOneCounterPerKindStoreAndSeriesStartingAfterIssuedNumbers) {
  const std::string db = testsupport::freshDatabase("seq_counters", "WIN1252", "vendara.sql");
  Conn c = connect(db);
  ASSERT_EQ(PQstatus(c.get()), CONNECTION_OK);
  exec(c.get(),
       "INSERT INTO zvnfccfi (cfitipnfc, cfiprcnfc, cfiorinfc, cfiopenfc, cfinljnfc, cfincfnfc, "
       "cfinsenfc) VALUES ('NFC', 'CE', 'VEN', 1, 5, 41, '3');"
       "INSERT INTO zvnfccfi (cfitipnfc, cfiprcnfc, cfiorinfc, cfiopenfc, cfinljnfc, cfinsenfc) "
       "VALUES ('NFC', 'EN', 'VEN', 900, 5, '3');"
       "INSERT INTO zvnotcfi (cficodnot, cfinljnot, cfinumnot, cfisernot) VALUES (7, 1, 500, '2');"
       "INSERT INTO zvnfecfi (cfitipnfe, cfiprcnfe, cficodnfe, cfinljnfe, cfisernfe) "
       "VALUES ('NFE', 'EN', 901, 1, '');"
       // A counter the processor created itself (the way it does on first use of a series).
       "INSERT INTO ZVCCECFI ( CFITIPCCE, CFISERCCE, CFICODCCE, CFINLJCCE ) "
       "VALUES ( 'NFE', '9' ,77, 4 )");

  struct Case {
    const char* kind;
    const char* origin;
    const char* series;
    int store;
    int operation;
    int expected;
  };
  const Case cases[] = {
      {"NFC", "VEN", "1", 1, 10, 1},    // new series, nothing issued yet
      {"NFC", "VEN", "1", 1, 11, 2},    // same counter moves on
      {"NFC", "VEN", "1  ", 1, 12, 3},  // a padded series is the same series
      {"NFC", "VEN", "2", 1, 10, 1},    // another series
      {"NFC", "VEN", "1", 2, 10, 1},    // another store
      {"NFE", "NOT", "1", 1, 10, 1},    // another kind
      {"NFC", "VEN", "1", 1, 10, 1},    // the first operation asks again
      {"NFC", "PDV", "1", 1, 10, 4},    // same operation number from another origin
      {"NFC", "VEN", "3", 5, 900, 42},  // after the highest NFC-e already in the queue
      {"NFE", "NOT", "2", 1, 901, 501}, // after the highest legacy note of the series
      {"NFE", "NOT", "9", 4, 5, 78},    // from a counter row made by the processor
  };
  for (const Case& k : cases) {
    EXPECT_EQ(nextNumber(c.get(), k.kind, k.origin, k.series, k.store, k.operation), k.expected)
        << k.kind << " " << k.origin << " series '" << k.series << "' store " << k.store
        << " operation " << k.operation;
  }

  EXPECT_EQ(value(c.get(), "SELECT count(1) FROM zvccecfi"), "7");
  EXPECT_EQ(value(c.get(), "SELECT cficodcce FROM zvccecfi WHERE cfitipcce = 'NFC' AND "
                           "cfinljcce = 1 AND TRIM(cfisercce) = '1'"),
            "4");
  // The queue rows now carry their numbers (and the NF-e row the series it was numbered in).
  EXPECT_EQ(value(c.get(), "SELECT cfincfnfc FROM zvnfccfi WHERE cfiopenfc = 900"), "42");
  EXPECT_EQ(value(c.get(), "SELECT cfinumnfe || '/' || TRIM(cfisernfe) FROM zvnfecfi "
                           "WHERE cficodnfe = 901"),
            "501/2");
  // An issued document keeps its number.
  EXPECT_EQ(value(c.get(), "SELECT cfincfnfc FROM zvnfccfi WHERE cfiopenfc = 1"), "41");

  // Without a series there is no number.
  Result bad(PQexec(c.get(), sequenceCall("NFC", "VEN", " ", 1, 99).c_str()));
  EXPECT_EQ(PQresultStatus(bad.get()), PGRES_FATAL_ERROR);
}

// Four stations number documents of the same store and series at once, each through its
// own connection; some operations are asked for by all of them.
TEST(CceSequencia, ConcurrentStationsNeverShareANumberAndRepeatsGetTheirOwn) {
  const std::string db =
      testsupport::freshDatabase("seq_concurrency", "WIN1252", "vendara.sql");
  constexpr int kThreads = 4;
  constexpr int kOwn = 50;     // operations of one station only
  constexpr int kShared = 10;  // operations every station asks for
  const std::string conninfo = pgCluster().conninfo(db);

  struct Got {
    int operation;
    int number;
  };
  std::vector<std::vector<Got>> got(kThreads);
  std::vector<std::string> errors(kThreads);
  auto station = [&](int t, bool secondRound) {
    PGconn* c = PQconnectdb(conninfo.c_str());
    if (PQstatus(c) != CONNECTION_OK) {
      errors[t] = PQerrorMessage(c);
      PQfinish(c);
      return;
    }
    for (int i = 0; i < kOwn + kShared && errors[t].empty(); ++i) {
      // Interleave own and shared operations, in an order that differs per station.
      int operation = (i % 6 == 5) ? 90000 + ((i / 6 + t) % kShared) : 1000 * (t + 1) + i;
      if (secondRound) operation = got[t][static_cast<size_t>(i)].operation;
      PGresult* r = PQexec(c, sequenceCall("NFC", "VEN", "1", 1, operation).c_str());
      if (PQresultStatus(r) == PGRES_TUPLES_OK && PQntuples(r) == 1) {
        int number = std::stoi(PQgetvalue(r, 0, 0));
        if (secondRound) {
          if (number != got[t][static_cast<size_t>(i)].number)
            errors[t] = "operation " + std::to_string(operation) + " got " +
                        std::to_string(number) + " the second time, " +
                        std::to_string(got[t][static_cast<size_t>(i)].number) + " the first";
        } else {
          got[t].push_back({operation, number});
        }
      } else {
        errors[t] = PQresultErrorMessage(r);
      }
      PQclear(r);
    }
    PQfinish(c);
  };

  for (bool secondRound : {false, true}) {
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) threads.emplace_back(station, t, secondRound);
    for (std::thread& th : threads) th.join();
    for (int t = 0; t < kThreads; ++t) ASSERT_EQ(errors[t], "") << "station " << t;
  }

  // One number per operation, one operation per number, and no number skipped.
  std::map<int, int> numberOf;  // operation -> number
  std::map<int, int> operationOf;
  for (const auto& list : got) {
    ASSERT_EQ(list.size(), static_cast<size_t>(kOwn + kShared));
    for (const Got& g : list) {
      EXPECT_GT(g.number, 0);
      auto [it, newOperation] = numberOf.emplace(g.operation, g.number);
      EXPECT_EQ(it->second, g.number) << "operation " << g.operation << " got two numbers";
      auto [jt, newNumber] = operationOf.emplace(g.number, g.operation);
      EXPECT_EQ(jt->second, g.operation) << "number " << g.number << " given twice";
      (void)newOperation;
      (void)newNumber;
    }
  }
  const int distinct = kThreads * (kOwn + kShared - (kOwn + kShared) / 6) + kShared;
  EXPECT_EQ(static_cast<int>(numberOf.size()), distinct);
  EXPECT_EQ(operationOf.begin()->first, 1);
  EXPECT_EQ(operationOf.rbegin()->first, distinct);

  Conn c = connect(db);
  EXPECT_EQ(value(c.get(), "SELECT cficodcce FROM zvccecfi"), std::to_string(distinct));
}

}  // namespace
