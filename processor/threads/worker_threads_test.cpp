#include "processor/threads/worker_threads.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

namespace dorvane {
namespace {

TEST(WorkerThreads, CyclesRunOnTheThreadThatDrains) {
  MainQueue queue;
  const auto mainId = std::this_thread::get_id();
  int ran = 0;
  bool onMain = true;
  WorkerThread worker("teste", 10, queue, [&] {
    ++ran;
    onMain = onMain && std::this_thread::get_id() == mainId;
  });
  worker.start();
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (ran < 3 && std::chrono::steady_clock::now() < until) {
    queue.drain();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  worker.stop();  // returns even though the thread may be waiting for the main thread
  EXPECT_GE(ran, 3);
  EXPECT_TRUE(onMain);
  EXPECT_FALSE(worker.running());
}

// Waits, bounded, until a hand-over is waiting for the main thread.
bool handOverWaiting(MainQueue& queue) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (queue.waiting() == 0) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

TEST(WorkerThreads, KeepsItsRhythmBetweenCycles) {
  // Each cycle comes one interval after the previous one ended: never sooner.
  MainQueue queue;
  std::vector<std::chrono::steady_clock::time_point> ends;
  WorkerThread worker("teste", 40, queue, [&] { ends.push_back(std::chrono::steady_clock::now()); });
  worker.start();
  for (int cycle = 0; cycle < 4; ++cycle) {
    ASSERT_TRUE(handOverWaiting(queue)) << "cycle " << cycle << " never came";
    queue.drain();
  }
  worker.stop();
  ASSERT_GE(ends.size(), 4u);
  for (size_t i = 1; i < ends.size(); ++i)
    EXPECT_GE(ends[i] - ends[i - 1], std::chrono::milliseconds(40)) << "cycle " << i;
}

TEST(WorkerThreads, FirstCycleAtOnceAndStopCutsTheSleepShort) {
  // TThErro sleeps ten seconds between cycles; a stop must not wait them out, and a cycle
  // still waiting for the main thread is dropped rather than run inside the stop.
  DorvaneThreads threads;
  int cycles = 0;
  std::vector<int> progress;
  threads.erroCycle = [&] { ++cycles; };
  threads.consultaCycle = [&] { ++cycles; };
  threads.progress = [&](int value) { progress.push_back(value); };
  threads.startAll();
  EXPECT_TRUE(threads.running());
  ASSERT_TRUE(handOverWaiting(threads.mainQueue));
  const auto served = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (cycles < 2 && std::chrono::steady_clock::now() < served) {
    threads.mainQueue.drain();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_EQ(cycles, 2) << "the first cycles come at once, before any sleep";
  ASSERT_TRUE(handOverWaiting(threads.mainQueue));  // the backup thread's first cycle
  const auto before = std::chrono::steady_clock::now();
  threads.stopAll();
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(1));
  EXPECT_EQ(cycles, 2);
  EXPECT_FALSE(threads.running());
  EXPECT_EQ(threads.mainQueue.waiting(), 0u);
  EXPECT_EQ(progress, (std::vector<int>{0, 0}));  // no sleep ended: only start and end
  threads.stopAll();  // stopping stopped threads is harmless
}

TEST(WorkerThreads, ProgressStepsOncePerConsultaCycle) {
  DorvaneThreads threads;
  std::vector<int> progress;
  int cycles = 0;
  threads.consultaCycle = [&] { ++cycles; };
  threads.progress = [&](int value) { progress.push_back(value); };
  threads.fisStartThConsulta();
  // The thread's own sleep is 1.3 s; seven cycles would take nine seconds, so the steps
  // are checked on the cycles the thread hands over without waiting for them all.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (cycles < 3 && std::chrono::steady_clock::now() < until) {
    threads.mainQueue.drain();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  threads.fisStopThConsulta();
  EXPECT_EQ(progress, (std::vector<int>{0, 1, 2, 0}));
}

}  // namespace
}  // namespace dorvane
