/*
 * Runs the emulated printer's receiving side on a background thread. start opens the loopback
 * listener and launches serve. serve accepts one connection at a time and appends its bytes to the
 * shared buffer under the mutex, waking waiters on each chunk. stop clears running_, joins the
 * thread and then closes the socket; the destructor calls it too.
 */
#include "sim/pos/printer_sink.h"

#include <chrono>

#include "platform/tcp_socket.h"

namespace sim::pos {

struct PrinterSink::Listener {
  platform::TcpListener socket;
};

int PrinterSink::start(int port, std::string& error) {
  // Stopping first releases any earlier thread and socket, so start can be called again.
  stop();
  listener_ = std::make_shared<Listener>();
  port_ = listener_->socket.listenLoopback(port);
  // listenLoopback returns 0 on failure, and no thread is started then.
  if (port_ == 0) {
    error = listener_->socket.error();
    return 0;
  }
  running_ = true;
  thread_ = std::thread([this] { serve(); });
  return port_;
}

void PrinterSink::stop() {
  running_ = false;
  if (thread_.joinable()) thread_.join();
  if (listener_) listener_->socket.close();
}

void PrinterSink::serve() {
  for (;;) {  // connections still waiting when stop() is asked for are read too
    platform::TcpStream stream;
    // Sampled before accept. Once stopping, accept does not wait, and the loop ends at the first
    // empty try, so connections already queued are still drained.
    const bool stopping = !running_;
    if (!listener_->socket.accept(stream, stopping ? 0 : 100)) {
      if (stopping) break;
      continue;
    }
    size_t received = 0;
    char buffer[4096];
    for (;;) {  // until the sender closes, or it is quiet once stop() was asked for
      // A negative count means the connection closed or failed; 0 is a 100 ms timeout with nothing
      // read.
      const long n = stream.read(buffer, sizeof buffer, 100);
      if (n < 0) break;
      if (n == 0) {
        if (!running_) break;
        continue;
      }
      size_t keep = static_cast<size_t>(n);
      const size_t limit = dropAfter_;
      // Trims the chunk so a connection keeps exactly limit bytes; e.g. limit 10, 6 received and 8
      // read leaves 4 kept. received counts per connection.
      if (limit > 0 && received + keep >= limit) keep = limit - received;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        bytes_.append(buffer, keep);
      }
      arrived_.notify_all();
      received += keep;
      if (limit > 0 && received >= limit) {
        stream.close();
        ++dropped_;
        arrived_.notify_all();
        break;
      }
    }
  }
}

std::string PrinterSink::bytes() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return bytes_;
}

void PrinterSink::clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  bytes_.clear();
}

bool PrinterSink::waitForBytes(size_t count, int timeoutMs) const {
  std::unique_lock<std::mutex> lock(mutex_);
  // The predicate is rechecked on every wake-up; returns false if count is not reached within
  // timeoutMs.
  return arrived_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return bytes_.size() >= count; });
}

}  // namespace sim::pos
