/*
 * Hands each worker's cycle to the main thread through MainQueue. runOnMain queues an item and
 * blocks the worker until drain, called on the main thread, has run the item and marked it done.
 * One mutex and condition variable guard the queue and every item's started and done flags.
 * WorkerThread alternates between handing over its cycle and sleeping its interval on a separate
 * condition variable. DorvaneThreads keeps each thread in a slot that start fills and stop
 * empties.
 */
#include "processor/threads/worker_threads.h"

#include <algorithm>
#include <chrono>

namespace dorvane {

bool MainQueue::runOnMain(std::function<void()> call, const std::atomic<bool>& abandon) {
  // The item is shared so that drain can still finish and mark it after a worker that gave up has
  // returned.
  auto item = std::make_shared<Item>();
  item->call = std::move(call);
  std::unique_lock lock(mutex_);
  // The abandon flag is checked under the lock, so a stop that came before the hand-over queues
  // nothing.
  if (abandon) return false;
  waiting_.push_back(item);
  cv_.wait(lock, [&] { return item->done || abandon; });
  // An abandoned item that drain has not yet taken is removed, so it never runs. One that has
  // already started is left for drain to finish.
  if (!item->started) waiting_.erase(std::remove(waiting_.begin(), waiting_.end(), item), waiting_.end());
  return item->done;
}

void MainQueue::drain() {
  for (;;) {
    std::shared_ptr<Item> item;
    {
      std::lock_guard lock(mutex_);
      if (waiting_.empty()) return;
      item = waiting_.front();
      waiting_.pop_front();
      item->started = true;
    }
    // The item is marked done even when its call throws, so the waiting worker is always released.
    try {
      item->call();
    } catch (...) {
      // A cycle's failure stays in its cycle; the thread goes on.
    }
    {
      std::lock_guard lock(mutex_);
      item->done = true;
    }
    cv_.notify_all();
  }
}

void MainQueue::wake() {
  { std::lock_guard lock(mutex_); }
  cv_.notify_all();
}

size_t MainQueue::waiting() {
  std::lock_guard lock(mutex_);
  return waiting_.size();
}

WorkerThread::WorkerThread(std::string name, int intervalMs, MainQueue& queue,
                           std::function<void()> cycle)
    : name_(std::move(name)), intervalMs_(intervalMs), queue_(queue), cycle_(std::move(cycle)) {}

WorkerThread::~WorkerThread() { stop(); }

void WorkerThread::start() {
  if (thread_.joinable()) return;
  terminating_ = false;
  thread_ = std::thread([this] { loop(); });
}

void WorkerThread::loop() {
  while (!terminating_) {
    if (cycle_ && queue_.runOnMain(cycle_, terminating_)) ++cycles_;
    std::unique_lock lock(sleepMutex_);
    sleepCv_.wait_for(lock, std::chrono::milliseconds(intervalMs_),
                      [this] { return terminating_.load(); });
  }
}

void WorkerThread::stop() {
  if (!thread_.joinable()) return;
  {
    std::lock_guard lock(sleepMutex_);
    // terminating_ is set under sleepMutex_ for the same reason: a loop about to sleep either sees
    // the flag or receives the notification.
    terminating_ = true;
  }
  sleepCv_.notify_all();
  queue_.wake();
  thread_.join();
}

// ---- the three threads ------------------------------------------------------------------

void DorvaneThreads::fisStartThConsulta() {
  showProgress(0);
  FCount = 0;
  start(FDorvaneTest, "TThConsulta", 1300, [this] {
    // The first cycle shows nothing. After that FCount runs 1, 2, 3, 4, 5, then 5 % 5 + 1 = 1
    // again, and each cycle shows the count left by the one before.
    if (FCount > 0) showProgress(FCount);  // the step after each sleep
    FCount = FCount % 5 + 1;
    if (consultaCycle) consultaCycle();
  });
}

void DorvaneThreads::fisStartThBackup() {
  start(FDorvaneBackup, "TThBackup", 5000, [this] {
    if (backupCycle) backupCycle();
  });
}

void DorvaneThreads::fisStartThErro() {
  start(FDorvaneErro, "TThErro", 10000, [this] {
    if (erroCycle) erroCycle();
  });
}

void DorvaneThreads::fisStopThConsulta() {
  if (!FDorvaneTest) return;
  stop(FDorvaneTest);
  showProgress(0);
}

void DorvaneThreads::fisStopThBackup() { stop(FDorvaneBackup); }
void DorvaneThreads::fisStopThErro() { stop(FDorvaneErro); }

void DorvaneThreads::startAll() {
  fisStartThConsulta();
  fisStartThBackup();
  fisStartThErro();
}

void DorvaneThreads::stopAll() {
  fisStopThConsulta();
  fisStopThBackup();
  fisStopThErro();
}

void DorvaneThreads::start(std::unique_ptr<WorkerThread>& slot, const char* name, int intervalMs,
                           std::function<void()> cycle) {
  if (slot) return;
  slot = std::make_unique<WorkerThread>(name, intervalMs, mainQueue, std::move(cycle));
  slot->start();
}

void DorvaneThreads::stop(std::unique_ptr<WorkerThread>& slot) {
  if (!slot) return;
  slot->stop();
  slot.reset();
}

}  // namespace dorvane
