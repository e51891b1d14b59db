#include "shared/scramble.h"

#include <gtest/gtest.h>

#include "shared/text.h"

namespace shared {
namespace {

TEST(Scramble, CompanyNameRoundTrip) {
  const std::string name = "MERCADO SAO JOAO LTDA - ME 123";
  const std::string stored = scrambleText(name, 1);
  ASSERT_EQ(stored.size(), 240u);
  EXPECT_EQ(onlyDigits(stored), stored);
  EXPECT_EQ(trim(scrambleText(stored, 2)), name);
}

TEST(Scramble, ReadingStopsAtTheFirstUnreadableGroup) {
  const std::string stored = scrambleText("ABCDEF", 1);
  EXPECT_EQ(scrambleText(stored.substr(0, 14), 2), "ABC");  // a cut group ends the text
  std::string damaged = stored;
  damaged[9] = 'x';
  EXPECT_EQ(scrambleText(damaged, 2), "AB");
  EXPECT_EQ(scrambleText("", 2), "");
  EXPECT_EQ(scrambleText("abc", 0), "abc");
}

TEST(Scramble, KeysComeFromTheInstallation) {
  ScrambleKey key;
  std::string error;
  std::string identity;
  for (int i = 1; i <= 60; ++i) identity += (i < 10 ? "0" : "") + std::to_string(i);
  ASSERT_TRUE(parseScrambleKey(identity + ";3", key, error)) << error;
  EXPECT_EQ(key.factors[59], 60);
  EXPECT_EQ(key.addend, 3);
  // With factor 1 and addend 3 the first group of "A" (65) is 62.
  EXPECT_EQ(scrambleText("A", 1, key).substr(0, 4), "0062");
  EXPECT_EQ(trim(scrambleText(scrambleText("Zé", 1, key), 2, key)), "Zé");
  EXPECT_NE(scrambleText("Zé", 1, key), scrambleText("Zé", 1, defaultScrambleKey()));

  EXPECT_FALSE(parseScrambleKey(identity.substr(0, 118), key, error));
  std::string repeated = identity;
  repeated[2] = '0';
  repeated[3] = '1';  // 1 twice, 2 missing
  EXPECT_FALSE(parseScrambleKey(repeated, key, error));
  EXPECT_FALSE(parseScrambleKey(identity + ";x", key, error));
  // A character too large for its factor cannot be stored.
  std::string descending;
  for (int i = 60; i >= 1; --i) descending += (i < 10 ? "0" : "") + std::to_string(i);
  ASSERT_TRUE(parseScrambleKey(descending, key, error));
  EXPECT_THROW(scrambleText("ÿ", 1, key), std::invalid_argument);  // 255 x 60 needs five digits
}

TEST(Scramble, Base36Pairs) {
  struct Case {
    const char* decimal;
    const char* pairs;
  } cases[] = {{"000", "00"}, {"035", "0Z"}, {"036", "10"}, {"999", "RR"}, {"123456", "3FCO"}};
  for (const auto& c : cases) {
    EXPECT_EQ(base36Pairs(c.decimal, false), c.pairs);
    EXPECT_EQ(base36Pairs(c.pairs, true), c.decimal);
  }
  EXPECT_EQ(base36Pairs("12a", false), "00");  // an unreadable group counts as 0
  EXPECT_EQ(base36Pairs("1", true), "001");    // a last short group is used as it is
}

}  // namespace
}  // namespace shared
