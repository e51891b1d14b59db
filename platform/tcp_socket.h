// TCP streams: network receipt printers (raw port 9100 style) and the loopback listener
// of their emulator.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace platform {

class TcpStream {
public:
  TcpStream() = default;
  ~TcpStream();
  TcpStream(const TcpStream&) = delete;
  TcpStream& operator=(const TcpStream&) = delete;
  TcpStream(TcpStream&& other) noexcept;
  TcpStream& operator=(TcpStream&& other) noexcept;

  // Connects to host:port, waiting at most timeoutMs. Writes then wait at most timeoutMs
  // for room. False with error() set.
  bool connect(const std::string& host, int port, int timeoutMs);
  bool isOpen() const { return socket_ >= 0; }
  void close();
  // Sends every byte; false with error() set when the peer is gone (a close that has
  // already arrived is noticed before anything is sent) or stays full.
  bool write(std::string_view bytes);
  // Reads up to `max` bytes, waiting at most timeoutMs for the first. The count read,
  // 0 on time-out, -1 on error or when the peer closed.
  long read(char* buffer, size_t max, int timeoutMs);
  const std::string& error() const { return error_; }

private:
  friend class TcpListener;
  bool peerClosed();
  int64_t socket_ = -1;
  int timeoutMs_ = 5000;
  std::string error_;
};

// A listener on 127.0.0.1.
class TcpListener {
public:
  TcpListener() = default;
  ~TcpListener();
  TcpListener(const TcpListener&) = delete;
  TcpListener& operator=(const TcpListener&) = delete;

  // Listens on the loopback port (0: any free one); the port, or 0 with error() set.
  int listenLoopback(int port);
  // Waits at most timeoutMs for a connection; false on time-out or error.
  bool accept(TcpStream& stream, int timeoutMs);
  void close();
  const std::string& error() const { return error_; }

private:
  int64_t socket_ = -1;
  std::string error_;
};

}  // namespace platform
