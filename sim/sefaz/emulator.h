// The SEFAZ emulator: an HTTPS server on loopback that asks every client for a certificate
// issued by the configured CA and serves the six NF-e 4.00 services under the paths the
// authorizers publish, with fault injection for tests and a small control endpoint:
//   GET  /sim/state    counters per service, TLS connections accepted and what is kept (text)
//   GET  /sim/faults   the fault rules in force;  POST /sim/faults  replaces them (body = rules)
//   POST /sim/reset    forgets documents, receipts, repeated rejections, faults, counters and
//                      the clock shift
//   POST /sim/clock    moves the emulated clock by the body's seconds ("+3600", "-60")
//   GET  /sim/gnre     the GNRE portal's settings;  POST /sim/gnre  changes them (gnre_portal.h)
// The GNRE portal's services are served beside them (gnre_portal.h).
#pragma once

#include <atomic>
#include <condition_variable>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "sim/sefaz/authority.h"
#include "sim/sefaz/faults.h"
#include "sim/sefaz/gnre_portal.h"

typedef struct ssl_ctx_st SSL_CTX;

namespace sim::sefaz {

struct EmulatorOptions {
  std::string certFile;      // TLS server certificate (PEM)
  std::string keyFile;       // its private key (PEM)
  std::string clientCaFile;  // CA(s) that issue the accepted client certificates (PEM)
  std::string dataFolder;    // keeps what was authorised across restarts; empty: memory only
  std::string schemaFolder;  // official XSD package
  std::string faultsText;    // initial fault rules
  AuthorityLimits limits;
  GnrePortalOptions gnre;    // the GNRE portal (its schema package, delay ...)
  // A connection waiting this long for its next request is closed, as servers close idle
  // keep-alive connections.
  int idleCloseMs = 60000;
};

class Emulator {
public:
  explicit Emulator(EmulatorOptions options);
  ~Emulator();
  Emulator(const Emulator&) = delete;
  Emulator& operator=(const Emulator&) = delete;

  // Listens on 127.0.0.1:port (0: a free port) and serves on a thread of its own. The
  // port listened on, or 0 with the error text.
  int start(int port, std::string& error);
  int start(int port);
  // Closes the listener and every connection, and waits for their threads.
  void stop();
  int port() const { return port_; }

  bool setFaults(std::string_view text, std::string& error);
  void reset();
  void shiftClock(long long seconds) {
    authority_.shiftClock(seconds);
    gnre_.shiftClock(seconds * 1000);
  }
  Authority& authority() { return authority_; }
  GnrePortal& gnre() { return gnre_; }
  // Requests received by a service (WSDL name), whatever was done with them.
  long long calls(std::string_view service) const;
  // TLS handshakes completed (connections accepted), and those among them that resumed a
  // session. Every request on a kept connection shares its handshake.
  long long connections() const { return handshakes_; }
  long long resumedConnections() const { return resumed_; }
  // Closes the connections waiting for their next request, as a server ending idle
  // keep-alive connections would; the number closed.
  int closeIdleConnections();
  std::string stateText() const;

private:
  struct Connection;
  void acceptLoop();
  void serve(Connection* connection);
  // The HTTP answer to one request; empty when the connection is to be dropped.
  std::string respond(Connection& connection, const std::string& method, const std::string& path,
                      const std::map<std::string, std::string>& headers, const std::string& body, bool& close);
  std::string control(const std::string& method, const std::string& path, const std::string& body);
  // Sleeps unless the emulator stops first.
  void pause(int milliseconds);

  EmulatorOptions options_;
  Authority authority_;
  GnrePortal gnre_;
  FaultPlan faults_;
  SSL_CTX* ctx_ = nullptr;
  int listener_ = -1;
  int wakePipe_[2] = {-1, -1};
  int port_ = 0;
  std::thread acceptThread_;
  std::atomic<bool> stopping_{false};
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::list<std::unique_ptr<Connection>> connections_;
  std::map<std::string, long long, std::less<>> calls_;
  std::atomic<long long> handshakes_{0}, resumed_{0};
};

}  // namespace sim::sefaz
