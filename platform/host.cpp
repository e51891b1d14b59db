// Host name and address look-ups through the system resolver.
#include "platform/platform.h"
#include "platform/detail.h"

#include <cerrno>
#include <cstring>

#ifdef _WIN32
#include "platform/windows_headers.h"
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace platform {

namespace detail {
#ifdef _WIN32
bool networkReady() {
  // A function-local static runs WSAStartup once, thread-safely. A failure is remembered for the
  // whole process and never retried.
  static const bool started = [] {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  return started;
}
#else
bool networkReady() { return true; }
#endif
}  // namespace detail

bool localHostName(std::string& name, std::string& error) {
  if (!detail::networkReady()) {
    error = "Winsock não está respondendo";
    return false;
  }
  char buffer[256] = {};
  // The buffer starts zeroed and one byte is held back, so even a name that fills it stays
  // terminated.
  if (::gethostname(buffer, sizeof buffer - 1) != 0) {
    error = std::string("Não foi possível ler o nome do computador: ") + std::strerror(errno);
    return false;
  }
  // An empty name counts as a failure, so a caller never gets "" with success.
  if (buffer[0] == '\0') {
    error = "O nome do computador está vazio";
    return false;
  }
  name = buffer;
  return true;
}

bool firstIPv4(const std::string& host, std::string& address, std::string& error) {
  if (host.empty()) {
    error = "Nome de computador vazio";
    return false;
  }
  if (!detail::networkReady()) {
    error = "Winsock não está respondendo";
    return false;
  }
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;  // one entry per address instead of one per socket type
  addrinfo* found = nullptr;
  const int rc = ::getaddrinfo(host.c_str(), nullptr, &hints, &found);
  // A success code with no entries is reported as "nenhum endereço", and errors go through
  // gai_strerror.
  if (rc != 0 || found == nullptr) {
    std::string detail = rc == 0 ? "nenhum endereço" : gai_strerror(rc);
#ifdef EAI_SYSTEM
    // EAI_SYSTEM means the real cause is in errno, not in the resolver code.
    if (rc == EAI_SYSTEM) detail = std::strerror(errno);
#endif
    error = "Não foi possível obter o endereço IPv4 de \"" + host + "\": " + detail;
    // Some resolvers may hand back a list even on failure; it is freed so nothing leaks.
    if (found) ::freeaddrinfo(found);
    return false;
  }
  char text[INET_ADDRSTRLEN] = {};
  // Only the first entry is used. The AF_INET hint means every entry holds a sockaddr_in.
  const auto* ipv4 = reinterpret_cast<const sockaddr_in*>(found->ai_addr);
  const bool converted = ::inet_ntop(AF_INET, &ipv4->sin_addr, text, sizeof text) != nullptr;
  ::freeaddrinfo(found);
  if (!converted) {
    error = "Endereço IPv4 de \"" + host + "\" ilegível";
    return false;
  }
  address = text;
  return true;
}

// A negative descriptor counts as no input, with no system call.
bool socketHasInput(int64_t socket) {
  if (socket < 0) return false;
#ifdef _WIN32
  WSAPOLLFD fd{static_cast<SOCKET>(socket), POLLRDNORM, 0};
  // A zero time-out makes this a check that never blocks. Any nonzero result counts, and revents
  // is not read, so hang-up and error states also report true.
  return WSAPoll(&fd, 1, 0) != 0;
#else
  pollfd fd{static_cast<int>(socket), POLLIN, 0};
  return ::poll(&fd, 1, 0) != 0;
#endif
}

}  // namespace platform
