// The processor as a store sees it: a row the ERP queues becomes "CE" how long after the
// insert, and how much of a tick is the processor's own work. The core runs its ticks on a
// thread of its own the way dorvaned does (a tick, then one second of rest), against a real
// PostgreSQL and the SEFAZ emulator over TLS answering at once.
//
// What to compare with:
//  - insert to "CE": the one-second rest between ticks bounds it from below (a row waits half
//    a second on average for the next tick); the target is a median under 1.5 s. With the
//    wake-up triggers of sql/queue_wakeup.sql the tick starts when the row is committed, so
//    what is left is one emission (a signature, a round trip to the emulator, about nine
//    statements): the target is a median under 100 ms and a 95th percentile under 250 ms;
//  - a queue of 25 rows worked tick after tick without the rest: the processor's own time
//    (everything but the wait on the web services) against 100 ms for the 25 rows, i.e.
//    4 ms a document, which is about fifteen RSA-2048 signatures; its database share is the
//    floor the ERP's statements set (about nine per document, each its own transaction, the
//    row's statements prepared once per session).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <ctime>
#include <random>
#include <thread>
#include <vector>

#include "fiscal/nfe/sample.h"
#include "processor/testing/emulated_fixture.h"
#include "shared/files.h"

namespace {

using namespace dorvane;
using Clock = std::chrono::steady_clock;

shared::DateTime brasiliaNow() {
  return fiscal::nfe::Timestamp::fromUnix(std::time(nullptr), -180).toDateTime();
}

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// One processor on a fresh ERP database, pointed at a fresh emulator.
struct Store {
  dorvane::testing::QueueRig rig;
  std::unique_ptr<sim::sefaz::Emulator> emulator;
  std::string error;
  int nextRecno = 1;

  bool open(const std::string& name, bool wakeUp = false) {
    emulator = dorvane::testing::startTestEmulator(error);
    if (!emulator || !rig.open(name, error)) return false;
    DorvaneCore& core = *rig.core;
    if (wakeUp) {
      std::string script;
      shared::readFileBytes(std::string(ORL_SOURCE_ROOT) + "/sql/queue_wakeup.sql", script);
      rig.exec(script);
      if (!core.database().listenForQueue()) {
        error = "the wake-up triggers were not found";
        return false;
      }
    }
    if (!dorvane::testing::pointAtEmulator(core, *emulator, error)) return false;
    const auto qr = fiscal::nfe::sampleSettings();
    core.settings().erp.cscId = qr.idCSC;
    core.settings().erp.csc = qr.csc;
    core.settings().oDorvaneConfig_NT_Local[TFISConfigNT::ModoSincronoNFCe].Valor = "S";
    core.settings().oDorvaneConfig_NT_Local[TFISConfigNT::ModoSincronoNFe].Valor = "S";
    core.clock = brasiliaNow;
    core.document().transportTimeoutMs = 5000;
    addHistory();
    return true;
  }

  // A store's queue tables hold its past documents, far more of them than rows waiting: a
  // month of a small store, authorised and backed up (the planner chooses its plans by
  // these proportions).
  void addHistory() {
    constexpr int kNfce = 6000, kNfe = 1500;
    rig.exec("INSERT INTO ZVNFCCFI ( SR_RECNO, CFITIPNFC, CFIPRCNFC, CFIORINFC, CFIOPENFC, "
             "CFINLJNFC, CFINSENFC, CFINCFNFC, CFIDATNFC, CFISTANFC, CFICHVNFC, CFIRETNFC ) "
             "SELECT n, 'NFC', 'CE', 'VEN', 500000 + n, 3, '9', n, CURRENT_DATE - n / 200, 100, "
             "LPAD(n::text, 44, '0'), 'STA:8' FROM generate_series(1, " +
             std::to_string(kNfce) + ") AS n");
    rig.exec("INSERT INTO ZVNFECFI ( SR_RECNO, CFITIPNFE, CFIPRCNFE, CFICODNFE, CFINLJNFE, "
             "CFISERNFE, CFINUMNFE, CFIDATNFE, CFIDRCNFE, CFISTANFE, CFICHVNFE, CFIRETNFE ) "
             "SELECT n, 'NFE', 'CE', 500000 + n, 3, '9', n, CURRENT_DATE - n / 50, "
             "CURRENT_DATE - n / 50, 100, LPAD(n::text, 44, '0'), 'STA:8' "
             "FROM generate_series(1, " + std::to_string(kNfe) + ") AS n");
    rig.exec("ANALYZE");
    nextRecno = kNfce + 1;
  }
  ~Store() { rig.close(); }

  // Queues one row the way the ERP does; its SR_RECNO.
  int queue(bool nfce) {
    const int recno = nextRecno++;
    const std::string ope = std::to_string(1000 + recno);
    const std::string cmd = shared::sqlQuote(dorvane::testing::samplePreDocument(
        nfce ? "nfce_sale.ini" : "nfe_sale_transport.ini", brasiliaNow()));
    if (nfce)
      rig.exec("INSERT INTO ZVNFCCFI ( SR_RECNO, CFITIPNFC, CFIPRCNFC, CFIVMFNFC, CFIORINFC, "
               "CFIOPENFC, CFINLJNFC, CFINSENFC, CFICMDNFC ) VALUES ( " +
               std::to_string(recno) + ", 'NFC', 'EN', '4.0.110', 'VEN', " + ope + ", 3, '1', " +
               cmd + " )");
    else
      rig.exec("INSERT INTO ZVNFECFI ( SR_RECNO, CFITIPNFE, CFIPRCNFE, CFIVMFNFE, CFICODNFE, "
               "CFINLJNFE, CFISERNFE, CFICMDNFE ) VALUES ( " +
               std::to_string(recno) + ", 'NFE', 'EN', '4.0.110', " + ope + ", 3, '1', " + cmd +
               " )");
    return recno;
  }
  std::string state(int recno, bool nfce) {
    return rig.value(nfce ? "SELECT CFIPRCNFC FROM ZVNFCCFI WHERE SR_RECNO = " + std::to_string(recno)
                          : "SELECT CFIPRCNFE FROM ZVNFECFI WHERE SR_RECNO = " + std::to_string(recno));
  }
  int waiting() {
    return std::stoi(rig.value(
        "SELECT ( SELECT COUNT(*) FROM ZVNFCCFI WHERE CFIPRCNFC = 'EN' ) + "
        "( SELECT COUNT(*) FROM ZVNFECFI WHERE CFIPRCNFE = 'EN' )"));
  }
};

// The processor's loop as dorvaned runs it: a tick, then a second's rest in short naps that
// end early when the database announces work.
class Ticker {
public:
  explicit Ticker(DorvaneCore& core)
      : thread_([this, &core] {
          while (!stop_) {
            core.tmOperTimer();
            for (int nap = 0; nap < 50 && !stop_ && !core.queueWakeUp(); ++nap)
              std::this_thread::sleep_for(std::chrono::milliseconds(20));
          }
        }) {}
  ~Ticker() {
    stop_ = true;
    thread_.join();
  }

private:
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

double percentile(std::vector<double> values, double p) {
  std::sort(values.begin(), values.end());
  const size_t at = static_cast<size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
  return values[std::min(at, values.size() - 1)];
}

// NFC-e queued one at a time at random moments of the tick's second, each waited for until
// "CE" (polled every 5 ms on a connection of the ERP's own).
void insertToAuthorised(benchmark::State& state, int documents, bool wakeUp) {
  for (auto _ : state) {
    Store store;
    if (!store.open("bench-latency", wakeUp)) return state.SkipWithError(store.error.c_str());
    std::vector<double> latencies;
    std::mt19937 random(1987);
    std::uniform_int_distribution<int> pause(0, 999);
    {
      Ticker ticker(*store.rig.core);
      for (int n = 0; n < documents; ++n) {
        std::this_thread::sleep_for(std::chrono::milliseconds(pause(random)));
        const Clock::time_point queued = Clock::now();
        const int recno = store.queue(true);
        std::string prc = "EN";
        while (prc == "EN" && Clock::now() - queued < std::chrono::seconds(30)) {
          std::this_thread::sleep_for(std::chrono::milliseconds(5));
          prc = store.state(recno, true);
        }
        if (prc != "CE") return state.SkipWithError(("row ended " + prc).c_str());
        latencies.push_back(seconds(Clock::now() - queued));
      }
    }
    state.counters["median_s"] = percentile(latencies, 0.5);
    state.counters["p95_s"] = percentile(latencies, 0.95);
    state.counters["max_s"] = percentile(latencies, 1.0);
  }
}

// One round trip to the database with nothing for the server to do: the floor of each
// statement, in microseconds.
double roundTripMicroseconds(shared::pg::Connection& connection) {
  constexpr int kTrips = 200;
  const Clock::time_point started = Clock::now();
  for (int i = 0; i < kTrips; ++i) connection.exec("SELECT 1");
  return seconds(Clock::now() - started) * 1e6 / kTrips;
}

// 25 rows waiting (NFC-e only, or 15 NFC-e and 10 NF-e), worked by ticks run back to back:
// the time of the ticks, the part spent waiting on the web services, and what is left, the
// processor's own work (database, building, signing, logs), with its database share: the
// statements of an emission, each its own transaction, as the ERP expects them. The paced
// rate is what dorvaned reaches with its second of rest after each tick.
void queueOf25(benchmark::State& state) {
  const bool mixed = state.range(0) != 0;
  Store store;
  if (!store.open("bench-queue")) return state.SkipWithError(store.error.c_str());
  DorvaneCore& core = *store.rig.core;
  double wall = 0, transport = 0, database = 0, ticks = 0, rounds = 0, statements = 0;
  for (auto _ : state) {
    for (int n = 0; n < 25; ++n) store.queue(!mixed || n % 5 < 3);
    const long long waitedBefore = core.fisdoc().WebServices.transportMicroseconds;
    const long long databaseBefore = core.database().microseconds;
    const long long statementsBefore = core.database().statements;
    // Only the ticks are timed: queueing the rows and counting those left are the
    // benchmark's own work.
    double ticking = 0;
    int round = 0;
    while (store.waiting() > 0 && round < 20) {
      const Clock::time_point started = Clock::now();
      core.tmOperTimer();
      ticking += seconds(Clock::now() - started);
      ++round;
    }
    state.SetIterationTime(ticking);
    wall += ticking;
    transport += static_cast<double>(core.fisdoc().WebServices.transportMicroseconds - waitedBefore) / 1e6;
    database += static_cast<double>(core.database().microseconds - databaseBefore) / 1e6;
    statements += static_cast<double>(core.database().statements - statementsBefore);
    ticks += round;
    ++rounds;
    if (store.waiting() > 0) return state.SkipWithError("rows left waiting after 20 ticks");
  }
  state.counters["ticks_per_25"] = ticks / rounds;
  state.counters["web_ms_per_25"] = transport * 1000 / rounds;
  state.counters["own_ms_per_25"] = (wall - transport) * 1000 / rounds;
  state.counters["db_ms_per_25"] = database * 1000 / rounds;
  // How much of the database's share is the way there and back rather than the server's work.
  const double trip = roundTripMicroseconds(store.rig.admin);
  state.counters["db_statements_per_doc"] = statements / (25 * rounds);
  state.counters["db_round_trip_us"] = trip;
  state.counters["db_round_trip_share"] = statements * trip / 1e6 / database;
  state.counters["docs_per_s"] = 25 * rounds / wall;
  state.counters["paced_docs_per_s"] = 25 * rounds / (wall + ticks);
}

}  // namespace

BENCHMARK_CAPTURE(insertToAuthorised, 3_nfce, 3, false)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(insertToAuthorised, 10_nfce_wakeup, 10, true)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(queueOf25)
    ->ArgName("mixed")
    ->Arg(0)
    ->Arg(1)
    ->UseManualTime()
    ->MinTime(2)
    ->Unit(benchmark::kMillisecond);
// 200 NFC-e: about four minutes.
BENCHMARK_CAPTURE(insertToAuthorised, Soak_200_nfce, 200, false)
    ->Name("Soak_InsertToAuthorised/200_nfce")
    ->Iterations(1)
    ->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(insertToAuthorised, Soak_200_nfce_wakeup, 200, true)
    ->Name("Soak_InsertToAuthorised/200_nfce_wakeup")
    ->Iterations(1)
    ->Unit(benchmark::kSecond);
