/*
 * Serves a byte handler on a pseudo-terminal. start opens the master, opens the slave in raw mode
 * at 9600, creates a wake pipe and only then starts the thread running serve. serve waits on the
 * master and the pipe, passes each chunk read with the current line speed to the handler, and
 * writes the reply back. stop wakes the thread through the pipe, joins it and closes every
 * descriptor; each failing step of start calls it, and so does the destructor. DrawerEmulator only
 * appends bytes under its mutex.
 */
#include "sim/ecf/pty_server.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

namespace sim::ecf {

namespace {

// Only these speeds are mapped; any other value, B0 included, becomes 0, which the emulator takes
// as an unknown speed.
int baudOf(speed_t s) {
  switch (s) {
    case B1200: return 1200;
    case B2400: return 2400;
    case B4800: return 4800;
    case B9600: return 9600;
    case B19200: return 19200;
    case B38400: return 38400;
    case B57600: return 57600;
    case B115200: return 115200;
    default: return 0;
  }
}

}  // namespace

PtyServer::~PtyServer() { stop(); }

bool PtyServer::start(Handler handler, std::string& error) {
  handler_ = std::move(handler);
  // O_NOCTTY keeps the terminal from becoming this process's controlling terminal.
  master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) {
    error = std::string("posix_openpt: ") + std::strerror(errno);
    stop();
    return false;
  }
  char name[128];
  if (ptsname_r(master_, name, sizeof name) != 0) {
    error = std::string("ptsname: ") + std::strerror(errno);
    stop();
    return false;
  }
  slavePath_ = name;
  slave_ = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
  termios t{};
  if (slave_ < 0 || tcgetattr(slave_, &t) != 0) {
    error = std::string("open ") + name + ": " + std::strerror(errno);
    stop();
    return false;
  }
  // Raw mode passes every byte through unchanged, with no echo or line editing; 9600 is the speed
  // the host finds until it sets its own.
  cfmakeraw(&t);
  cfsetispeed(&t, B9600);
  cfsetospeed(&t, B9600);
  tcsetattr(slave_, TCSANOW, &t);
  // The pipe is the only way stop can interrupt serve, whose poll waits with no timeout.
  if (pipe2(wake_, O_CLOEXEC) != 0) {
    error = std::string("pipe: ") + std::strerror(errno);
    stop();
    return false;
  }
  // The thread starts last, so serve never runs on descriptors that are not yet open.
  thread_ = std::thread([this] { serve(); });
  return true;
}

void PtyServer::stop() {
  // The pipe is written only when a thread is running; after a failed start there is none, and
  // stop just closes what was opened.
  if (thread_.joinable()) {
    const char c = 'x';
    [[maybe_unused]] const ssize_t n = ::write(wake_[1], &c, 1);
    thread_.join();
  }
  // Each descriptor is set back to -1, so a second stop, such as the destructor's after an
  // explicit one, closes nothing twice.
  for (int* fd : {&master_, &slave_, &wake_[0], &wake_[1]}) {
    if (*fd >= 0) ::close(*fd);
    *fd = -1;
  }
}

void PtyServer::serve() {
  char buf[4096];
  for (;;) {
    pollfd p[2] = {{master_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    if (poll(p, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // Any event on the pipe ends the thread, even when host bytes are still waiting.
    if (p[1].revents) return;
    if (!(p[0].revents & POLLIN)) continue;
    const ssize_t n = ::read(master_, buf, sizeof buf);
    if (n <= 0) {
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      return;
    }
    termios t{};
    // The speed is read again for each chunk, so a speed change by the host applies from its next
    // write; if tcgetattr fails the handler gets 0.
    const int baud = tcgetattr(master_, &t) == 0 ? baudOf(cfgetospeed(&t)) : 0;
    const std::string reply = handler_(std::string_view(buf, static_cast<size_t>(n)), baud);
    size_t done = 0;
    // Loops over partial writes; a write that returns zero or fails drops the rest of the reply.
    while (done < reply.size()) {
      const ssize_t w = ::write(master_, reply.data() + done, reply.size() - done);
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) break;
      done += static_cast<size_t>(w);
    }
  }
}

// The empty reply means the server writes nothing back to the host.
std::string DrawerEmulator::receive(std::string_view bytes) {
  std::lock_guard lock(mutex_);
  received_.append(bytes);
  return {};
}

// Returns a copy taken under the lock, so the caller can read while the server thread keeps
// appending.
std::string DrawerEmulator::received() const {
  std::lock_guard lock(mutex_);
  return received_;
}

void DrawerEmulator::clear() {
  std::lock_guard lock(mutex_);
  received_.clear();
}

}  // namespace sim::ecf
