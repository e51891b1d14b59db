/*
 * Checks the Windows-1252 and UTF-8 conversions: a lossless round trip over all 256 byte values,
 * the upper-half mappings both ways, the '?' and lossy flag for characters or broken sequences,
 * and counting and cutting by code point.
 */
#include "shared/encoding.h"

#include <gtest/gtest.h>

namespace shared {
namespace {

TEST(Encoding, EveryWindows1252ByteSurvivesTheRoundTrip) {
  std::string all;
  for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
  const std::string utf8 = cp1252ToUtf8(all);
  EXPECT_TRUE(isUtf8(utf8));
  // Starts true so that the check below proves the conversion clears the flag.
  bool lossy = true;
  EXPECT_EQ(utf8ToCp1252(utf8, &lossy), all);
  EXPECT_FALSE(lossy);
}

TEST(Encoding, MapsTheSpecialUpperHalf) {
  EXPECT_EQ(cp1252ToUtf8("\x80\x96\x93\xE7\xE3"), "€–“çã");
  EXPECT_EQ(utf8ToCp1252("Ação €"), "A\xE7\xE3o \x80");
}

TEST(Encoding, MarksWhatTheCodePageCannotHold) {
  bool lossy = false;
  EXPECT_EQ(utf8ToCp1252("a中b", &lossy), "a?b");
  EXPECT_TRUE(lossy);
  EXPECT_EQ(utf8ToCp1252("x\xC3", &lossy), "x?");  // cut sequence
  EXPECT_TRUE(lossy);
  EXPECT_FALSE(isUtf8("\xC0\xAF"));  // overlong
}

TEST(Encoding, CountsAndCutsByCharacter) {
  EXPECT_EQ(utf8Length("Pão"), 3u);
  EXPECT_EQ(utf8Left("Pãozinho", 2), "Pã");
  EXPECT_EQ(utf8Left("ab", 60), "ab");
  EXPECT_EQ(u32ToUtf8(utf8ToU32("€𝄞é")), "€𝄞é");
}

}  // namespace
}  // namespace shared
