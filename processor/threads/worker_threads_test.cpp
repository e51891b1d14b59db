#include "processor/threads/worker_threads.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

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

TEST(WorkerThreads, StopServesACycleThatIsWaiting) {
  DorvaneThreads threads;
  int cycles = 0;
  threads.consultaCycle = [&] { ++cycles; };
  threads.startAll();
  EXPECT_TRUE(threads.running());
  std::this_thread::sleep_for(std::chrono::milliseconds(1400));  // one hand-over is waiting now
  threads.stopAll();
  EXPECT_FALSE(threads.running());
  EXPECT_LE(cycles, 1);
  threads.stopAll();  // stopping stopped threads is harmless
}

}  // namespace
}  // namespace dorvane
