#include "processor/threads/worker_threads.h"

#include <chrono>

namespace dorvane {

bool MainQueue::runOnMain(std::function<void()> call) {
  auto item = std::make_shared<Item>();
  item->call = std::move(call);
  std::unique_lock lock(mutex_);
  if (closed_) return false;
  waiting_.push_back(item);
  cv_.wait(lock, [&] { return item->done || closed_; });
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
    }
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

void MainQueue::close() {
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
    waiting_.clear();
  }
  cv_.notify_all();
}

size_t MainQueue::waiting() {
  std::lock_guard lock(mutex_);
  return waiting_.size();
}

void MainQueue::open() {
  std::lock_guard lock(mutex_);
  closed_ = false;
}

WorkerThread::WorkerThread(std::string name, int intervalMs, MainQueue& queue,
                           std::function<void()> cycle)
    : name_(std::move(name)), intervalMs_(intervalMs), queue_(queue), cycle_(std::move(cycle)) {}

WorkerThread::~WorkerThread() { stop(); }

void WorkerThread::start() {
  if (thread_.joinable()) return;
  terminating_ = false;
  finished_ = false;
  thread_ = std::thread([this] { loop(); });
}

void WorkerThread::loop() {
  while (!terminating_) {
    {
      std::unique_lock lock(sleepMutex_);
      sleepCv_.wait_for(lock, std::chrono::milliseconds(intervalMs_),
                        [this] { return terminating_.load(); });
    }
    if (terminating_) break;
    if (cycle_ && queue_.runOnMain(cycle_)) ++cycles_;
  }
  finished_ = true;
}

void WorkerThread::stop() {
  if (!thread_.joinable()) return;
  {
    std::lock_guard lock(sleepMutex_);
    terminating_ = true;
  }
  sleepCv_.notify_all();
  // The thread may be waiting for its cycle to run here: keep serving until it has ended.
  while (!finished_) {
    queue_.drain();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  thread_.join();
}

}  // namespace dorvane
