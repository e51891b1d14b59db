/*
 * Checks the machine look-ups: settings-store reads with ORL_USER_SETTINGS set to a per-process
 * file, the local name and address, and JSON member extraction with malformed inputs. It also runs
 * ipPublic against a loopback HTTP peer.
 */
#include "shared/machine.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "shared/files.h"
#include "tests/support/loopback_peer.h"

namespace fs = std::filesystem;

namespace shared {
namespace {

TEST(Machine, ReadsSettingsStoreStrings) {
  const fs::path file =
      fs::temp_directory_path() / ("orl-reg-" + std::to_string(::getpid()) + ".ini");
  ::setenv("ORL_USER_SETTINGS", file.c_str(), 1);
  ASSERT_TRUE(platform::settingsWrite(platform::RootKey::CurrentUser,
                                      "SOFTWARE\\Orlentis\\Vendara", "Caixa", "003"));
  // The value is written under SOFTWARE and read under Software, so the key path must match
  // without regard to case. The missing value and the entry without ; both give empty elements.
  const TArrayOfString got = regReadStrings(
      platform::RootKey::CurrentUser,
      {"Software\\Orlentis\\Vendara;Caixa", "Software\\Orlentis\\Vendara;Nada", "sem ponto"});
  EXPECT_EQ(got, (TArrayOfString{"003", "", ""}));
  fs::remove(file);
  ::unsetenv("ORL_USER_SETTINGS");
}

TEST(Machine, LocalHostAndAddress) {
  std::string host, ip, error;
  const bool ok = ipLocal(host, ip, error);
  // The name is expected even when ok is false, since ipLocal stores it before resolving; hostName
  // may cut it to 64 bytes.
  EXPECT_FALSE(host.empty());
  EXPECT_EQ(host.substr(0, 64), hostName());
  if (ok) {
    in_addr a{};
    EXPECT_EQ(inet_pton(AF_INET, ip.c_str(), &a), 1) << ip;
  } else {
    EXPECT_FALSE(error.empty());
  }
}

TEST(Machine, JsonMember) {
  EXPECT_EQ(jsonStringMember(R"({"ip":"203.0.113.7"})", "ip"), "203.0.113.7");
  EXPECT_EQ(jsonStringMember(R"( {"city":"S\u00e3o Paulo","loc":[1,{"a":null}],"ip" : "1.2.3.4"} )",
                             "ip"),
            "1.2.3.4");
  EXPECT_EQ(jsonStringMember(R"({"city":"S\u00e3o"})", "city"), "São");
  // Each bad input breaks one rule: empty text, an array, a number member, a different name, an
  // unclosed object, trailing content, and a literal run followed by an unclosed object.
  for (const char* bad : {"", "[]", R"({"ip":1})", R"({"ipx":"1"})", R"({"ip":"1")",
                          R"({"ip":"1"} x)", R"({"a":tru, "ip":"1")"}) {
    EXPECT_THROW(jsonStringMember(bad, "ip"), std::runtime_error) << bad;
  }
}

TEST(Machine, PublicAddressFromTheEchoService) {
  const std::string body = R"({"ip":"198.51.100.23","org":"x"})";
  {
    testsupport::LoopbackPeer server(testsupport::LoopbackPeer::Mode::Answer,
                                     testsupport::LoopbackPeer::http200(body));
    // The trailing slash on the base must not show up doubled in the request line.
    EXPECT_EQ(ipPublic(server.base() + "/"), "198.51.100.23");
    EXPECT_EQ(server.request().rfind("GET /json HTTP/1.1", 0), 0u) << server.request();
  }
  {
    testsupport::LoopbackPeer server(testsupport::LoopbackPeer::Mode::Answer,
                                     "HTTP/1.1 503 Busy\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    EXPECT_THROW(ipPublic(server.base()), std::runtime_error);
  }
  EXPECT_THROW(ipPublic("http://127.0.0.1:1"), std::runtime_error);  // nobody listens there
}

}  // namespace
}  // namespace shared
