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

TEST(WorkerThreads, StopServesACycleThatIsWaiting) {
  DorvaneThreads threads;
  int cycles = 0;
  threads.consultaCycle = [&] { ++cycles; };
  threads.startAll();
  EXPECT_TRUE(threads.running());
  // The first hand-over waits for the main thread; stopping serves it, and no other comes.
  ASSERT_TRUE(handOverWaiting(threads.mainQueue));
  threads.stopAll();
  EXPECT_EQ(cycles, 1);
  EXPECT_FALSE(threads.running());
  EXPECT_EQ(threads.mainQueue.waiting(), 0u);
  threads.stopAll();  // stopping stopped threads is harmless
}

}  // namespace
}  // namespace dorvane
