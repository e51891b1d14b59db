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
  // From a worker: runs the call on the main thread and waits for it. False when `abandon`
  // was set (with wake()) before the call ran; the call is then dropped.
  bool runOnMain(std::function<void()> call, const std::atomic<bool>& abandon);
  // On the main thread: runs every waiting call.
  void drain();
  // Wakes the workers waiting in runOnMain so they look at their abandon flag.
  void wake();
  // How many hand-overs are waiting for the main thread now.
  size_t waiting();

private:
  struct Item {
    std::function<void()> call;
    bool started = false, done = false;
  };
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::shared_ptr<Item>> waiting_;
};

class WorkerThread {
public:
  // The cycle runs at once after start and then one interval after each cycle ended.
  WorkerThread(std::string name, int intervalMs, MainQueue& queue, std::function<void()> cycle);
  ~WorkerThread();
  WorkerThread(const WorkerThread&) = delete;
  WorkerThread& operator=(const WorkerThread&) = delete;

  void start();
  // Ends the thread at once: its sleep is cut short and a cycle still waiting for the main
  // thread is dropped (the cycle running now, if stop is called from inside it, finishes).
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
  std::atomic<long long> cycles_{0};
  std::mutex sleepMutex_;
  std::condition_variable sleepCv_;
  std::thread thread_;
};

// The three worker threads of an active processor, with their rhythms: TThConsulta (remote
// requests, 1300 ms), TThBackup (XML backup, 5000 ms), TThErro (error reports, 10000 ms).
// Their cycles are set by whoever does that work; an unset cycle is an empty one.
class DorvaneThreads {
public:
  MainQueue mainQueue;
  std::function<void()> consultaCycle, backupCycle, erroCycle;
  // The progress bar that TThConsulta drives: 0 at its start and end, then 1..5 over and
  // over, one step per cycle. Called on the main thread.
  std::function<void(int)> progress;

  void fisStartThConsulta();
  void fisStartThBackup();
  void fisStartThErro();
  void fisStopThConsulta();
  void fisStopThBackup();
  void fisStopThErro();
  void startAll();
  void stopAll();
  bool running() const { return FDorvaneTest || FDorvaneBackup || FDorvaneErro; }

  std::unique_ptr<WorkerThread> FDorvaneTest, FDorvaneBackup, FDorvaneErro;

private:
  void start(std::unique_ptr<WorkerThread>& slot, const char* name, int intervalMs,
             std::function<void()> cycle);
  void stop(std::unique_ptr<WorkerThread>& slot);
  void showProgress(int value) {
    if (progress) progress(value);
  }

  int FCount = 0;  // TThConsulta's progress counter
};

}  // namespace dorvane
