/*
 * Table and direct checks of the text helpers, covering the edge cases callers rely on: bar
 * handling in lists, 1-based character positions in multibyte text, trimming of control
 * characters, exact S/N flags, accented case mapping and each line-break form.
 */
#include "shared/text.h"

#include <gtest/gtest.h>

namespace shared {
namespace {

TEST(Text, ListMembership) {
  struct Case {
    const char* item;
    const char* list;
    bool ignoreCase;
    bool expected;
  } cases[] = {
      {"b", "a|b|c", false, true},   // outer bars are added
      {"B", "|a|b|c|", true, true},  // case ignored
      {"B", "|a|b|c|", false, false},
      {" b ", "|a|b|", false, true},  // item trimmed
      {"a|b", "|a|b|", false, true},
      {"", "|a|b|", false, false},
      {"ç", "|Ç|", true, true},
      {"x", "", false, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(inList(c.item, c.list, c.ignoreCase), c.expected) << c.item << " in " << c.list;
  // 12 is not found because the needle "|12|" needs bars on both sides.
  EXPECT_FALSE(intInList(12, "|1|2|"));
  EXPECT_TRUE(intInList(2, "|1|2|"));
  EXPECT_FALSE(intInList(2, "1|2"));  // no bars added for numbers
}

TEST(Text, CopyPadAndTrim) {
  EXPECT_EQ(copyFrom("abcdef", 3, -1), "cdef");
  EXPECT_EQ(copyFrom("abcdef", 2, 2), "bc");
  // Positions count characters, not bytes: ç and ú take two bytes each in UTF-8.
  EXPECT_EQ(copyFrom("açúcar", 2, 3), "çúc");
  EXPECT_EQ(copyFrom("abc", 9, 2), "");
  EXPECT_EQ(padLeft("7", 3, '0'), "007");
  EXPECT_EQ(padLeft("1234", 3, '0'), "1234");
  EXPECT_EQ(padLeft("ã", 3, ' '), "  ã");
  EXPECT_EQ(trim("\t a b \r\n\x01"), "a b");
  EXPECT_EQ(onlyDigits("(11) 9.8765-4321"), "11987654321");
  EXPECT_TRUE(startsWithDigit("1a"));
  // Only the first byte is looked at, so a leading blank is not skipped.
  EXPECT_FALSE(startsWithDigit(" 1"));
}

TEST(Text, FlagsAndArchitecture) {
  EXPECT_EQ(boolToSN(true), "S");
  EXPECT_EQ(boolToSN(false), "N");
  EXPECT_TRUE(snToBool("S"));
  EXPECT_FALSE(snToBool("Sim"));
  // Only the exact capital "S" is true.
  EXPECT_FALSE(snToBool("s"));
  EXPECT_EQ(osArchitectureText(0), "Win32NT");
  EXPECT_EQ(osArchitectureText(1), "Win64NT");
  EXPECT_EQ(osArchitectureText(7), "UNKNOWN OS architecture");
}

TEST(Text, CaseOfAccentedLetters) {
  // ÿ maps to Ÿ, the one Latin-1 letter whose capital lies outside Latin-1.
  EXPECT_EQ(upperCase("ação ÿ"), "AÇÃO Ÿ");
  EXPECT_EQ(lowerCase("ÇÃO É"), "ção é");
}

TEST(Text, SplitsEveryKindOfLineBreak) {
  EXPECT_EQ(splitLines("a\r\nb\nc\rd"), (std::vector<std::string>{"a", "b", "c", "d"}));
  EXPECT_EQ(splitLines("a\r\n"), (std::vector<std::string>{"a"}));
  // Two breaks in a row give an empty line between them.
  EXPECT_EQ(splitLines("a\n\nb"), (std::vector<std::string>{"a", "", "b"}));
  EXPECT_EQ(replaceAll("aXbXc", "X", "--"), "a--b--c");
}

}  // namespace
}  // namespace shared
