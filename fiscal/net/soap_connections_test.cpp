/*
 * Tests SoapConnections through soapPost against a local peer that can keep a connection open,
 * hang up or swallow a request. The tests check that requests and connections are counted as
 * expected and that no request is repeated. They also probe connectionLooksOpen directly on a
 * socket pair.
 */
#include "fiscal/net/soap_connections.h"

#include <gtest/gtest.h>

#include "fiscal/net/soap_transport.h"
#include "tests/support/loopback_peer.h"

namespace fiscal::net {
namespace {

using Peer = testsupport::LoopbackPeer;

std::string keptAnswer() {
  // Content-Length and keep-alive let the client read the whole answer and leave the connection
  // open for reuse.
  const std::string body = "<Envelope/>";
  return "HTTP/1.1 200 OK\r\nContent-Type: application/soap+xml\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\nConnection: keep-alive\r\n\r\n" + body;
}

bool post(const Peer& peer, SoapConnections& keeper, TransportError& error) {
  TransportSettings settings;
  settings.timeoutMs = 5000;
  settings.connections = &keeper;
  std::string answer;
  // The error is reset before each call, so a stale failure from an earlier call cannot be read as
  // this call's result.
  error = {};
  return soapPost(peer.base() + "/ws", "acao", "<x/>", settings, answer, error);
}

TEST(SoapConnections, ConsecutiveCallsUseTheKeptConnection) {
  Peer peer(Peer::Mode::KeepThenHangUp, keptAnswer());
  SoapConnections keeper;
  TransportError error;
  ASSERT_TRUE(post(peer, keeper, error)) << error.text;
  peer.waitFirstClosed();
  // The server closed the idle connection: the next call opens another, unnoticed.
  for (int call = 2; call <= 4; ++call) ASSERT_TRUE(post(peer, keeper, error)) << call << error.text;
  // Four requests travel on two connections: the first connection, and the one that replaced it
  // after the hang-up, which then carries calls 2 to 4.
  EXPECT_EQ(peer.requests(), 4);
  EXPECT_EQ(peer.connections(), 2);
  EXPECT_EQ(keeper.connectionsOpened(), 2);
}

TEST(SoapConnections, ARequestTheServerMayHaveReadIsNeverSentAgain) {
  Peer peer(Peer::Mode::KeepThenSwallow, keptAnswer());
  SoapConnections keeper;
  TransportError error;
  ASSERT_TRUE(post(peer, keeper, error)) << error.text;
  // The peer reads the second request but never answers it. The call fails instead of being
  // resent, so the peer counts two requests, not three.
  EXPECT_FALSE(post(peer, keeper, error));
  EXPECT_EQ(error.kind, FailureKind::ConnectionClosed) << error.text;
  EXPECT_NE(error.text.find("Erro Interno: 12030"), std::string::npos) << error.text;
  EXPECT_EQ(peer.requests(), 2);  // the first call's and a single copy of the second
  // The caller's own retry goes out on a new connection.
  EXPECT_TRUE(post(peer, keeper, error)) << error.text;
  EXPECT_EQ(peer.requests(), 3);
}

TEST(SoapConnections, IdleConnectionsAreCheckedBeforeUse) {
  struct Case {
    const char* name;
    bool closed;
    bool open;
  } cases[] = {{"aberta", false, true}, {"fechada", true, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    // Closing the other end makes pair[0] readable at end of stream, which must read as not open.
    if (c.closed) ::close(pair[1]);
    EXPECT_EQ(connectionLooksOpen(pair[0]), c.open);
    ::close(pair[0]);
    if (!c.closed) ::close(pair[1]);
  }
  EXPECT_FALSE(connectionLooksOpen(CURL_SOCKET_BAD));
}

}  // namespace
}  // namespace fiscal::net
