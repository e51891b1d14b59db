/*
 * Keeps one curl handle per connection key so that consecutive calls can reuse an open connection.
 * borrow removes the handle from the map under the mutex, so two calls never hold the same one at
 * once. It then flags the lease fresh when the handle sat idle too long or its socket no longer
 * looks open. giveBack puts the handle back only if its place is still empty, and cleans it up
 * otherwise.
 */
#include "fiscal/net/soap_connections.h"

#ifdef _WIN32
#include <winsock2.h>
#else
#include <poll.h>
#endif

#include <vector>

namespace fiscal::net {

bool connectionLooksOpen(curl_socket_t socket) {
  // A handle whose active socket cannot be read is treated as closed, so the call opens a new
  // connection.
  if (socket == CURL_SOCKET_BAD) return false;
#ifdef _WIN32
  WSAPOLLFD watch{socket, POLLRDNORM, 0};
  return WSAPoll(&watch, 1, 0) == 0;
#else
  pollfd watch{socket, POLLIN | POLLPRI | POLLRDHUP, 0};
  // Ready means something came after the last answer: the server's goodbye, an alert or
  // bytes nobody asked for. None of these leaves room for another request.
  return poll(&watch, 1, 0) == 0;
#endif
}

SoapConnections::~SoapConnections() { clear(); }

SoapConnections::Lease SoapConnections::borrow(const std::string& key) {
  Kept kept;
  {
    std::lock_guard lock(mutex_);
    auto found = kept_.find(key);
    if (found != kept_.end()) {
      kept = found->second;
      kept_.erase(found);
    }
  }
  // A new handle has no connection yet, so there is nothing to distrust and fresh stays false.
  if (!kept.handle) return {curl_easy_init(), false};
  curl_socket_t socket = CURL_SOCKET_BAD;
  if (curl_easy_getinfo(kept.handle, CURLINFO_ACTIVESOCKET, &socket) != CURLE_OK)
    socket = CURL_SOCKET_BAD;
  // For example, a handle last used 31 seconds ago exceeds the 30-second limit and is flagged
  // fresh.
  const bool tooOld =
      std::chrono::steady_clock::now() - kept.lastUsed > std::chrono::seconds(kMaxIdleSeconds);
  return {kept.handle, tooOld || !connectionLooksOpen(socket)};
}

void SoapConnections::giveBack(const std::string& key, CURL* handle, long connectsMade) {
  if (!handle) return;
  // The counter is atomic, so it is updated outside the lock.
  if (connectsMade > 0) opened_ += connectsMade;
  {
    std::lock_guard lock(mutex_);
    Kept& place = kept_[key];
    if (!place.handle) {
      place = {handle, std::chrono::steady_clock::now()};
      return;
    }
  }
  curl_easy_cleanup(handle);  // another call's handle took the place meanwhile
}

void SoapConnections::clear() {
  std::vector<CURL*> handles;
  {
    std::lock_guard lock(mutex_);
    for (auto& [key, kept] : kept_) handles.push_back(kept.handle);
    kept_.clear();
  }
  // Handles are cleaned up after the lock is released, so closing connections never blocks borrow
  // or giveBack.
  for (CURL* handle : handles) curl_easy_cleanup(handle);
}

}  // namespace fiscal::net
