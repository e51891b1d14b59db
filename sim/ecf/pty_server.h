// Serves a byte handler on a pseudo-terminal: the host opens the slave side as if it were
// a serial port; every chunk it writes reaches the handler with the line speed it set.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace sim::ecf {

class PtyServer {
public:
  using Handler = std::function<std::string(std::string_view bytes, int baud)>;

  PtyServer() = default;
  ~PtyServer();
  PtyServer(const PtyServer&) = delete;
  PtyServer& operator=(const PtyServer&) = delete;

  // Opens the terminal pair and starts serving on a thread; false with `error` set.
  bool start(Handler handler, std::string& error);
  void stop();
  const std::string& slavePath() const { return slavePath_; }

private:
  void serve();

  Handler handler_;
  int master_ = -1;
  int slave_ = -1;  // kept open so the master never sees a hang-up between host sessions
  int wake_[2] = {-1, -1};
  std::string slavePath_;
  std::thread thread_;
};

// A stand-alone serial drawer: it has no status to report, so it only records every byte
// it receives and answers nothing.
class DrawerEmulator {
public:
  std::string receive(std::string_view bytes);
  std::string received() const;
  void clear();

private:
  mutable std::mutex mutex_;
  std::string received_;
};

}  // namespace sim::ecf
