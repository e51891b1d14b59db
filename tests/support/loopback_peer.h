// A one-connection HTTP peer on 127.0.0.1 for tests of clients: it reads one request (up to
// the end of its body) and then answers with the given bytes, closes at once, or stays
// silent for a while before closing. AnswerAtOnce answers as soon as the first bytes come,
// whatever they are: a peer that does not speak the client's protocol.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

namespace testsupport {

class LoopbackPeer {
public:
  enum class Mode { Answer, CloseAfterRequest, Silent, AnswerAtOnce };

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

  static std::string http200(const std::string& body, const std::string& type = "application/json") {
    return "HTTP/1.1 200 OK\r\nContent-Type: " + type + "\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
  }

private:
  void serve() {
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

  Mode mode_;
  std::string answer_;
  int silenceMs_;
  int fd_ = -1, port_ = 0;
  std::string request_;
  std::thread thread_;
};

}  // namespace testsupport
