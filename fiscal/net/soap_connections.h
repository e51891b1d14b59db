// The connections kept open between calls to the web services: one HTTP client handle per
// server (scheme, host and port) and way of connecting (certificate, CA file, TLS version,
// time limit), so that consecutive calls to one server travel on the TLS connection already
// open instead of paying a new handshake with the client certificate each time. When a new
// connection is needed anyway, the handle's TLS session is offered for resumption.
//
// The caller owns the keeper and hands it to soapPost through TransportSettings; without
// one every call opens and closes its own connection. It may be shared by threads: a handle
// lent to one call is not lent to another at the same time (that one gets a handle of its
// own, which is dropped if the place is taken when it comes back).
#pragma once

#include <curl/curl.h>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <string>

namespace fiscal::net {

class SoapConnections {
public:
  // A connection left idle longer than this is not used again: servers drop idle
  // connections after a minute or two, and one found closed after the request went out
  // costs the call (the request is never sent twice).
  static constexpr int kMaxIdleSeconds = 30;

  SoapConnections() = default;
  ~SoapConnections();
  SoapConnections(const SoapConnections&) = delete;
  SoapConnections& operator=(const SoapConnections&) = delete;

  // A handle lent for one call. fresh: the kept connection is not to be used (idle too long,
  // closed by the server or holding unexpected bytes), so the call opens a new one.
  struct Lease {
    CURL* handle = nullptr;
    bool fresh = false;
  };
  // The handle kept for `key` (a new one when none is kept or it is lent); a null handle
  // only when the HTTP client cannot make one.
  Lease borrow(const std::string& key);
  // Takes the handle back after a call that opened `connectsMade` new connections.
  void giveBack(const std::string& key, CURL* handle, long connectsMade);

  // New connections opened through the keeper (each one a TLS handshake on https).
  long long connectionsOpened() const { return opened_; }
  // Closes every kept connection.
  void clear();

private:
  struct Kept {
    CURL* handle = nullptr;
    std::chrono::steady_clock::time_point lastUsed;
  };
  mutable std::mutex mutex_;
  std::map<std::string, Kept> kept_;
  std::atomic<long long> opened_{0};
};

// Whether the connection on this socket can carry another request: nothing has arrived on
// it since the last answer (no end of stream, no alert, no stray bytes) and it has no error.
bool connectionLooksOpen(curl_socket_t socket);

}  // namespace fiscal::net
