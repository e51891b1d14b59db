/*
 * Checks the fixed-width number texts and the SQL literals. The literals are checked under
 * settings with a decimal comma, which shows that numbers still come out with '.'.
 */
#include "shared/numbers.h"

#include <gtest/gtest.h>

#include "shared/regional.h"

namespace shared {
namespace {

TEST(Numbers, ZeroAndBlankFilledTexts) {
  struct Case {
    double value;
    int width, decimals;
    const char* zero;
  } cases[] = {
      {7, 3, 0, "007"},
      {2.71828, 0, 3, "2.718"},
      {-5, 3, 0, "0-5"},          // zeros go in front of the sign
      {1.9999, 0, 2, "1.99"},     // truncated, not rounded
      {0.123456789, 0, 8, "0.12345679"},  // rounded at the eighth decimal
      {12345, 3, 0, "12345"},     // nothing is cut
      {-0.0000000001, 0, 2, "0.00"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(numToZeroText(c.value, c.width, c.decimals), c.zero) << c.value;
  // Blank fill to ten: 7.9124 cut to three decimals is "7.912", five characters, so five blanks go
  // in front.
  EXPECT_EQ(numToVarText(7.9124, 10, 3).toText(), "     7.912");
  EXPECT_EQ(numToVarText(7.5, 0, 3).toText(), "8");
  EXPECT_THROW(numToZeroText(std::numeric_limits<double>::quiet_NaN(), 3, 0),
               std::invalid_argument);
}

TEST(Numbers, SqlLiterals) {
  RegionalSettings comma;  // decimal comma, as on the stores' workstations
  // These settings stay in force after the test, because setRegionalSettings replaces the one
  // process-wide copy.
  setRegionalSettings(comma);
  DateTime day;
  ASSERT_TRUE(tryEncodeDate(2026, 12, 13, day));
  const DateTime moment = encodeDateTime({2026, 12, 13, 9, 5, 7});
  // A C string "a\0b" ends at its NUL and gives 'a'. The three-byte std::string keeps the NUL, and
  // sqlQuote drops it, giving 'ab'. "1234,5" reads as a number only because of the comma setting
  // above.
  struct Case {
    Value value;
    const char* kind;
    const char* literal;
  } cases[] = {
      {Value("O'Brien"), "C", "'O''Brien'"},
      {Value("C:\\dados"), "C", "E'C:\\\\dados'"},
      {Value("a\0b"), "C", "'a'"},
      {Value(std::string("a\0b", 3)), "C", "'ab'"},
      {Value(1234.5), "N", "1234.5"},
      {Value("1234,5"), "N", "1234.5"},  // regional text read with its comma
      {Value(7.6), "I", "8"},
      {Value(int64_t{-12}), "I", "-12"},
      {Value(day), "D", "'2026/12/13'"},
      {Value(moment), "H", "'09:05:07'"},
  };
  for (const auto& c : cases) EXPECT_EQ(sqlVarToStr(c.value, c.kind), c.literal) << c.literal;
  try {
    sqlVarToStr(Value(1), "X");
    FAIL() << "unknown kind accepted";
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "Erro na definição do parâmetro em sqlVarToStr().");
  }
  // A text that is not a number fails in the conversion to double, before sqlVarToStr gets to its
  // own finiteness check.
  EXPECT_THROW(sqlVarToStr(Value("abc"), "N"), ConversionError);
}

}  // namespace
}  // namespace shared
