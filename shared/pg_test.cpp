/*
 * Checks that conninfo's quoting survives libpq's own parser. Each field must read back as exactly
 * one value, including fields holding quotes, backslashes, spaces, or text shaped like further
 * keywords.
 */
#include "shared/pg.h"

#include <gtest/gtest.h>

#include <map>

namespace shared::pg {
namespace {

// The keywords libpq reads out of a connection text, with their values.
std::map<std::string, std::string> parsed(const std::string& text) {
  char* error = nullptr;
  // PQconninfoParse reads the text as libpq would. On failure it may return a message, which must
  // be freed with PQfreemem.
  PQconninfoOption* options = PQconninfoParse(text.c_str(), &error);
  std::map<std::string, std::string> out;
  if (!options) {
    ADD_FAILURE() << (error ? error : "out of memory") << " in " << text;
    PQfreemem(error);
    return out;
  }
  for (PQconninfoOption* o = options; o->keyword; ++o)
    if (o->val) out[o->keyword] = o->val;
  PQconninfoFree(options);
  return out;
}

TEST(ConnInfo, EveryValueStaysOneValue) {
  struct Case {
    std::string host, dbname, user, password;
  };
  const Case cases[] = {
      {"db.example.com", "remote", "reports", "simples"},
      {"10.0.0.5", "remote", "reports", "a'b\\ c"},
      {"h", "d", "u", "x' host='evil' sslmode='disable"},
      {"h", "d", "u", "fim\\"},
      {"h o", "com espaço", "O'Brien", ""},
      {"h", "d' options='-c x=1", "u\\' dbname='outra", "\\'"},
  };
  for (const Case& c : cases) {
    const std::string text = conninfo(c.host, 5433, c.dbname, c.user, c.password);
    const std::map<std::string, std::string> want = {{"host", c.host},
                                                     {"port", "5433"},
                                                     {"dbname", c.dbname},
                                                     {"user", c.user},
                                                     {"password", c.password}};
    // Map equality also fails when the text produced any keyword beyond these five, or a different
    // value for one of them.
    EXPECT_EQ(parsed(text), want) << text;
  }
}

}  // namespace
}  // namespace shared::pg
