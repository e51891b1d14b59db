// A one-connection HTTP peer on 127.0.0.1 for tests of clients: it reads one request (up to
// the end of its body) and then answers with the given bytes, closes at once, or stays
// silent for a while before closing. AnswerAtOnce answers as soon as the first bytes come,
// whatever they are: a peer that does not speak the client's protocol.
//
// Two modes keep connections open (the answer should say "Connection: keep-alive") and
// accept new ones after the first: on the first connection KeepThenHangUp answers one
// request and closes while idle; KeepThenSwallow answers one request, reads the next and
// closes without answering. Later connections have every request answered.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

namespace testsupport {

class LoopbackPeer {
public:
  enum class Mode { Answer, CloseAfterRequest, Silent, AnswerAtOnce, KeepThenHangUp, KeepThenSwallow };

  explicit LoopbackPeer(Mode mode, std::string answer = {}, int silenceMs = 800)
      : mode_(mode), answer_(std::move(answer)), silenceMs_(silenceMs) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    ::listen(fd_, 1);
    thread_ = std::thread([this] { serve(); });
  }
  ~LoopbackPeer() {
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    thread_.join();
  }
  LoopbackPeer(const LoopbackPeer&) = delete;
  LoopbackPeer& operator=(const LoopbackPeer&) = delete;

  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
  // The request as received (valid once the client's call has returned).
  const std::string& request() const { return request_; }
  // Kept modes: complete requests read on every connection, and connections accepted.
  int requests() const { return requests_; }
  int connections() const { return connections_; }
  // Kept modes: waits until the first connection is closed.
  void waitFirstClosed() {
    std::unique_lock lock(mutex_);
    closed_.wait(lock, [this] { return firstClosed_; });
  }

  static std::string http200(const std::string& body, const std::string& type = "application/json") {
    return "HTTP/1.1 200 OK\r\nContent-Type: " + type + "\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
  }

private:
  bool kept() const { return mode_ == Mode::KeepThenHangUp || mode_ == Mode::KeepThenSwallow; }

  void serve() {
    if (kept()) return serveKept();
    const int c = ::accept(fd_, nullptr, nullptr);
    if (c < 0) return;
    char buf[65536];
    ssize_t n;
    while ((n = ::recv(c, buf, sizeof buf, 0)) > 0) {
      request_.append(buf, static_cast<size_t>(n));
      if (mode_ == Mode::AnswerAtOnce) break;
      const size_t head = request_.find("\r\n\r\n");
      if (head == std::string::npos) continue;
      const size_t lenAt = request_.find("Content-Length: ");
      const size_t want = lenAt == std::string::npos ? 0 : std::stoul(request_.substr(lenAt + 16));
      if (request_.size() >= head + 4 + want) break;
    }
    if (mode_ == Mode::Answer || mode_ == Mode::AnswerAtOnce)
      ::send(c, answer_.data(), answer_.size(), MSG_NOSIGNAL);
    if (mode_ == Mode::Silent) std::this_thread::sleep_for(std::chrono::milliseconds(silenceMs_));
    ::close(c);
  }

  // Takes one complete request (head and Content-Length body) from the connection, keeping
  // what follows it in `buffer`. False when the connection ends first.
  static bool readRequest(int c, std::string& buffer) {
    char buf[65536];
    for (;;) {
      const size_t head = buffer.find("\r\n\r\n");
      if (head != std::string::npos) {
        const size_t lenAt = buffer.find("Content-Length: ");
        const size_t want =
            lenAt == std::string::npos || lenAt > head ? 0 : std::stoul(buffer.substr(lenAt + 16));
        if (buffer.size() >= head + 4 + want) {
          buffer.erase(0, head + 4 + want);
          return true;
        }
      }
      const ssize_t n = ::recv(c, buf, sizeof buf, 0);
      if (n <= 0) return false;
      buffer.append(buf, static_cast<size_t>(n));
    }
  }

  void serveKept() {
    for (bool first = true;; first = false) {
      const int c = ::accept(fd_, nullptr, nullptr);
      if (c < 0) return;
      ++connections_;
      std::string buffer;
      for (int answered = 0; readRequest(c, buffer); ++answered) {
        ++requests_;
        if (first && answered == 1) break;  // KeepThenSwallow: the second goes unanswered
        ::send(c, answer_.data(), answer_.size(), MSG_NOSIGNAL);
        if (first && mode_ == Mode::KeepThenHangUp) break;
      }
      ::close(c);
      if (first) {
        std::lock_guard lock(mutex_);
        firstClosed_ = true;
        closed_.notify_all();
      }
    }
  }

  Mode mode_;
  std::string answer_;
  int silenceMs_;
  int fd_ = -1, port_ = 0;
  std::string request_;
  std::atomic<int> requests_{0}, connections_{0};
  std::mutex mutex_;
  std::condition_variable closed_;
  bool firstClosed_ = false;
  std::thread thread_;
};

}  // namespace testsupport
