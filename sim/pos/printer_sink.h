// The emulated network printer: listens on a loopback port, keeps every byte it receives
// (one connection after another) and reads them as its command set would.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <thread>

#include "sim/pos/escpos_interpreter.h"
#include "sim/pos/paper.h"

namespace sim::pos {

class PrinterSink {
public:
  explicit PrinterSink(PrinterModel model) : model_(model) {}
  ~PrinterSink() { stop(); }
  PrinterSink(const PrinterSink&) = delete;
  PrinterSink& operator=(const PrinterSink&) = delete;

  // Listens on 127.0.0.1:port (0: any free one); the port, or 0 with an error text.
  int start(int port, std::string& error);
  void stop();
  // The connection is dropped once this many bytes arrived (a printer going away
  // mid-receipt); 0: never.
  void dropAfter(size_t bytes) { dropAfter_ = bytes; }

  std::string bytes() const;
  Paper paper() const { return EscPosInterpreter(model_).run(bytes()); }
  int droppedConnections() const { return dropped_; }
  // Waits (at most timeoutMs) until at least `count` bytes have arrived.
  bool waitForBytes(size_t count, int timeoutMs) const;
  void clear();

private:
  void serve();

  PrinterModel model_;
  std::atomic<bool> running_{false};
  std::atomic<size_t> dropAfter_{0};
  std::atomic<int> dropped_{0};
  mutable std::mutex mutex_;
  mutable std::condition_variable arrived_;
  std::string bytes_;
  std::thread thread_;
  int port_ = 0;
  struct Listener;
  std::shared_ptr<Listener> listener_;
};

}  // namespace sim::pos
