// TCP streams over BSD sockets / Winsock.
#include "platform/tcp_socket.h"
#include "platform/detail.h"

#include <cerrno>
#include <cstring>
#include <utility>

#ifdef _WIN32
#include "platform/windows_headers.h"
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace platform {
namespace {

#ifdef _WIN32
using Native = SOCKET;
// Winsock keeps its own error code, separate from errno, so each platform gets a lastError that
// callers use the same way.
int lastError() { return WSAGetLastError(); }
// On Windows the message carries only the numeric code.
std::string errorText(int code) { return "erro de rede " + std::to_string(code); }
void closeNative(int64_t s) { ::closesocket(static_cast<SOCKET>(s)); }
// Waits on one socket for the given events: positive when ready, 0 on time-out, negative on error.
int pollOne(int64_t s, short events, int timeoutMs) {
  WSAPOLLFD p{static_cast<SOCKET>(s), events, 0};
  return WSAPoll(&p, 1, timeoutMs);
}
bool setBlocking(int64_t s, bool blocking) {
  u_long mode = blocking ? 0 : 1;
  return ioctlsocket(static_cast<SOCKET>(s), FIONBIO, &mode) == 0;
}
// A non-blocking connect still underway reports WSAEWOULDBLOCK or WSAEINPROGRESS here, EINPROGRESS
// on POSIX.
bool connectPending(int code) { return code == WSAEWOULDBLOCK || code == WSAEINPROGRESS; }
constexpr int kSendFlags = 0;
#else
using Native = int;
int lastError() { return errno; }
std::string errorText(int code) { return std::strerror(code); }
void closeNative(int64_t s) { ::close(static_cast<int>(s)); }
int pollOne(int64_t s, short events, int timeoutMs) {
  pollfd p{static_cast<int>(s), events, 0};
  int r;
  // Retried when a signal interrupts poll; each retry starts the full timeout again.
  do r = ::poll(&p, 1, timeoutMs);
  while (r < 0 && errno == EINTR);
  return r;
}
bool setBlocking(int64_t s, bool blocking) {
  const int flags = ::fcntl(static_cast<int>(s), F_GETFL, 0);
  if (flags < 0) return false;
  return ::fcntl(static_cast<int>(s), F_SETFL, blocking ? flags & ~O_NONBLOCK : flags | O_NONBLOCK) == 0;
}
bool connectPending(int code) { return code == EINPROGRESS; }
// MSG_NOSIGNAL makes a send to a closed peer fail with an error instead of raising SIGPIPE;
// Winsock has no such signal, so no flag there.
constexpr int kSendFlags = MSG_NOSIGNAL;
#endif

}  // namespace

TcpStream::~TcpStream() { close(); }

// The source is left at -1 so its destructor does not close the socket now owned here.
TcpStream::TcpStream(TcpStream&& other) noexcept
    : socket_(std::exchange(other.socket_, -1)), timeoutMs_(other.timeoutMs_), error_(std::move(other.error_)) {}

TcpStream& TcpStream::operator=(TcpStream&& other) noexcept {
  if (this != &other) {
    // The current socket is closed first; overwriting socket_ would otherwise leak it.
    close();
    socket_ = std::exchange(other.socket_, -1);
    timeoutMs_ = other.timeoutMs_;
    error_ = std::move(other.error_);
  }
  return *this;
}

void TcpStream::close() {
  if (socket_ >= 0) closeNative(socket_);
  socket_ = -1;
}

// Drops any previous connection and keeps timeoutMs for later writes; the addresses from
// getaddrinfo are tried in order and the first that connects within the timeout wins.
bool TcpStream::connect(const std::string& host, int port, int timeoutMs) {
  close();
  timeoutMs_ = timeoutMs;
  const std::string where = host + ":" + std::to_string(port);
  if (!detail::networkReady()) {
    error_ = "Winsock não está respondendo";
    return false;
  }
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  if (::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &list) != 0 || !list) {
    error_ = "Endereço não encontrado: " + host;
    return false;
  }
  // This default stays only when every address fails at once; later attempts overwrite it with a
  // time-out or SO_ERROR text, so error() reports the last failure.
  error_ = "Não foi possível conectar a " + where;
  for (addrinfo* a = list; a; a = a->ai_next) {
    const Native s = ::socket(a->ai_family, a->ai_socktype, a->ai_protocol);
    if (s == static_cast<Native>(-1)) continue;
    // Non-blocking so connect returns at once and the wait can be bounded by poll.
    setBlocking(s, false);
    int r = ::connect(s, a->ai_addr, static_cast<int>(a->ai_addrlen));
    if (r != 0 && connectPending(lastError())) {
      if (pollOne(s, POLLOUT, timeoutMs) <= 0) {
        error_ = "Tempo esgotado ao conectar a " + where;
        closeNative(s);
        continue;
      }
      // Becoming writable only means the attempt finished; SO_ERROR tells whether it succeeded.
      int code = 0;
      socklen_t len = sizeof code;
      ::getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&code), &len);
      r = code == 0 ? 0 : -1;
      if (code != 0) error_ = "Não foi possível conectar a " + where + ": " + errorText(code);
    }
    if (r == 0) {
      // Back to blocking; read and write bound their own waits with pollOne.
      setBlocking(s, true);
      socket_ = static_cast<int64_t>(s);
      break;
    }
    closeNative(s);
  }
  ::freeaddrinfo(list);
  // error_ is cleared only on success, so a failed connect keeps its reason.
  if (socket_ >= 0) error_.clear();
  return socket_ >= 0;
}

bool TcpStream::write(std::string_view bytes) {
  if (socket_ < 0) {
    error_ = "Conexão não está aberta";
    return false;
  }
  // A close that already arrived is detected before any byte is sent.
  if (peerClosed()) {
    error_ = "A impressora encerrou a conexão";
    return false;
  }
  size_t done = 0;
  while (done < bytes.size()) {
    // The timeout applies to each chunk separately, so a slow peer accepting small pieces can take
    // longer than timeoutMs_ in total.
    if (pollOne(socket_, POLLOUT, timeoutMs_) <= 0) {
      error_ = "Tempo esgotado ao enviar à impressora";
      return false;
    }
    const auto n = ::send(static_cast<Native>(socket_), bytes.data() + done,
                          static_cast<int>(bytes.size() - done), kSendFlags);
    if (n <= 0) {
      error_ = "A conexão foi encerrada: " + errorText(lastError());
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

// A readable socket whose peeked recv gives 0 (orderly close) or an error counts as closed;
// MSG_PEEK leaves pending data for read, and the zero timeout means no waiting.
bool TcpStream::peerClosed() {
  if (pollOne(socket_, POLLIN, 0) <= 0) return false;
  char b;
  return ::recv(static_cast<Native>(socket_), &b, 1, MSG_PEEK) <= 0;
}

long TcpStream::read(char* buffer, size_t max, int timeoutMs) {
  // A closed stream returns -1 without setting error_.
  if (socket_ < 0) return -1;
  const int r = pollOne(socket_, POLLIN, timeoutMs);
  if (r == 0) return 0;
  if (r < 0) return -1;
  const auto n = ::recv(static_cast<Native>(socket_), buffer, static_cast<int>(max), 0);
  if (n <= 0) {
    // recv returning 0 means the peer closed, reported as -1 like an error but with its own
    // message.
    error_ = n == 0 ? "A conexão foi encerrada" : errorText(lastError());
    return -1;
  }
  return static_cast<long>(n);
}

TcpListener::~TcpListener() { close(); }

void TcpListener::close() {
  if (socket_ >= 0) closeNative(socket_);
  socket_ = -1;
}

// Binds only to 127.0.0.1. With port 0 the system picks a free port, and getsockname reads back
// the real one, which is returned.
int TcpListener::listenLoopback(int port) {
  close();
  if (!detail::networkReady()) {
    error_ = "Winsock não está respondendo";
    return 0;
  }
  const Native s = ::socket(AF_INET, SOCK_STREAM, 0);
  if (s == static_cast<Native>(-1)) {
    error_ = errorText(lastError());
    return 0;
  }
  // SO_REUSEADDR allows rebinding a port whose earlier connections are still in TIME_WAIT; its
  // result is not checked.
  int yes = 1;
  ::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char*>(&yes), sizeof yes);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<unsigned short>(port));
  socklen_t len = sizeof addr;
  // Backlog of 8 pending connections.
  if (::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(s, 8) != 0 ||
      ::getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    error_ = "Não foi possível escutar na porta " + std::to_string(port) + ": " + errorText(lastError());
    closeNative(s);
    return 0;
  }
  socket_ = static_cast<int64_t>(s);
  return ntohs(addr.sin_port);
}

// Time-out and poll failure both return false without touching error_. On success the stream's
// previous socket is closed and replaced; the stream keeps its own timeoutMs_ and error_.
bool TcpListener::accept(TcpStream& stream, int timeoutMs) {
  if (socket_ < 0 || pollOne(socket_, POLLIN, timeoutMs) <= 0) return false;
  const Native s = ::accept(static_cast<Native>(socket_), nullptr, nullptr);
  if (s == static_cast<Native>(-1)) {
    error_ = errorText(lastError());
    return false;
  }
  stream.close();
  stream.socket_ = static_cast<int64_t>(s);
  return true;
}

}  // namespace platform
