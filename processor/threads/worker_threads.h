// The rhythm of the background work: each worker thread only sleeps its interval and hands
// its cycle to the main thread, waiting until it has run there, so the database, the fiscal
// components and the log are only ever used from the main thread.
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace dorvane {

// Calls handed from worker threads to the main thread.
class MainQueue {
public:
  // From a worker: runs the call on the main thread and waits for it. False when the queue
  // was closed before the call ran (the call is then dropped).
  bool runOnMain(std::function<void()> call);
  // On the main thread: runs every waiting call.
  void drain();
  // Stops accepting calls and releases the waiting workers.
  void close();
  void open();
  // How many hand-overs are waiting for the main thread now.
  size_t waiting();

private:
  struct Item {
    std::function<void()> call;
    bool done = false;
  };
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::shared_ptr<Item>> waiting_;
  bool closed_ = false;
};

class WorkerThread {
public:
  WorkerThread(std::string name, int intervalMs, MainQueue& queue, std::function<void()> cycle);
  ~WorkerThread();
  WorkerThread(const WorkerThread&) = delete;
  WorkerThread& operator=(const WorkerThread&) = delete;

  void start();
  // Asks the thread to end and waits for it, serving the main queue meanwhile so a cycle
  // the thread is waiting on can finish.
  void stop();
  bool running() const { return thread_.joinable(); }
  const std::string& name() const { return name_; }
  long long cycles() const { return cycles_; }

private:
  void loop();

  std::string name_;
  int intervalMs_;
  MainQueue& queue_;
  std::function<void()> cycle_;
  std::atomic<bool> terminating_{false};
  std::atomic<bool> finished_{false};
  std::atomic<long long> cycles_{0};
  std::mutex sleepMutex_;
  std::condition_variable sleepCv_;
  std::thread thread_;
};

}  // namespace dorvane

namespace dorvane {

// The three worker threads of an active processor, with their rhythms: TThConsulta (remote
// requests, 1300 ms), TThBackup (XML backup, 5000 ms), TThErro (error reports, 10000 ms).
// Their cycles are set by whoever does that work; an unset cycle is an empty one.
class DorvaneThreads {
public:
  MainQueue mainQueue;
  std::function<void()> consultaCycle, backupCycle, erroCycle;

  void fisStartThConsulta() { start(FDorvaneTest, "TThConsulta", 1300, consultaCycle); }
  void fisStartThBackup() { start(FDorvaneBackup, "TThBackup", 5000, backupCycle); }
  void fisStartThErro() { start(FDorvaneErro, "TThErro", 10000, erroCycle); }
  void fisStopThConsulta() { stop(FDorvaneTest); }
  void fisStopThBackup() { stop(FDorvaneBackup); }
  void fisStopThErro() { stop(FDorvaneErro); }
  void startAll() {
    mainQueue.open();
    fisStartThConsulta();
    fisStartThBackup();
    fisStartThErro();
  }
  void stopAll() {
    fisStopThConsulta();
    fisStopThBackup();
    fisStopThErro();
  }
  bool running() const { return FDorvaneTest || FDorvaneBackup || FDorvaneErro; }

  std::unique_ptr<WorkerThread> FDorvaneTest, FDorvaneBackup, FDorvaneErro;

private:
  void start(std::unique_ptr<WorkerThread>& slot, const char* name, int intervalMs,
             std::function<void()>& cycle) {
    if (slot) return;
    // The cycle is looked up when it runs, so work set later reaches a running thread.
    std::function<void()>* current = &cycle;
    slot = std::make_unique<WorkerThread>(name, intervalMs, mainQueue, [current] {
      if (*current) (*current)();
    });
    slot->start();
  }
  void stop(std::unique_ptr<WorkerThread>& slot) {
    if (!slot) return;
    slot->stop();
    slot.reset();
  }
};

}  // namespace dorvane
