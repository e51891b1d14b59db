/*
 * Checks the regional parsers and formatters against the default Brazilian settings and against
 * altered copies passed in explicitly, so no test changes the process-wide settings.
 */
#include "shared/regional.h"

#include <gtest/gtest.h>

#include <cmath>

namespace shared {
namespace {

TEST(Regional, NumbersFollowTheDecimalSeparator) {
  RegionalSettings comma;
  RegionalSettings dot;
  // Only the decimal separator differs, so "1234.56" is refused with the comma and accepted with
  // the dot, while "1.234,56" is refused because thousands separators are never read.
  dot.decimalSeparator = '.';
  struct Case {
    const char* text;
    const RegionalSettings* rs;
    bool ok;
    double value;
  } cases[] = {
      {"1234,56", &comma, true, 1234.56}, {" -0,5 ", &comma, true, -0.5},
      {"1234.56", &comma, false, 0},      {"1.234,56", &comma, false, 0},
      {"1234.56", &dot, true, 1234.56},   {"1,5E3", &comma, true, 1500},
      {",5", &comma, true, 0.5},          {"", &comma, false, 0},
      {"abc", &comma, false, 0},          {"12a", &comma, false, 0},
      {"1E999", &comma, false, 0},
  };
  for (const auto& c : cases) {
    double v = 0;
    EXPECT_EQ(parseFloat(c.text, v, *c.rs), c.ok) << c.text;
    if (c.ok) {
      EXPECT_DOUBLE_EQ(v, c.value) << c.text;
    }
  }
}

TEST(Regional, Integers) {
  long long v = 0;
  EXPECT_TRUE(parseInt("0x1F", v));
  EXPECT_EQ(v, 31);
  EXPECT_TRUE(parseInt("-42", v));
  EXPECT_EQ(v, -42);
  EXPECT_FALSE(parseInt("4.2", v));
  EXPECT_FALSE(parseInt("0x", v));
  // Twenty nines exceed 2^63 - 1, so the 64-bit range check refuses them.
  EXPECT_FALSE(parseInt("99999999999999999999", v));
  // Counters and settings read leniently: anything that is not an int reads as 0.
  EXPECT_EQ(intOrZero(" 268 "), 268);
  EXPECT_EQ(intOrZero(""), 0);
  EXPECT_EQ(intOrZero("3a"), 0);
  // 4294967296 is 2^32: it fits the 64-bit parse but not an int, so intOrZero gives 0.
  EXPECT_EQ(intOrZero("4294967296"), 0);
}

TEST(Regional, DatesAndTimes) {
  RegionalSettings rs;
  DateTime d;
  ASSERT_TRUE(parseDate("13/12/2026", d, rs));
  EXPECT_EQ(formatDateTime("yyyy-mm-dd", d), "2026-12-13");
  EXPECT_FALSE(parseDate("31/02/2026", d, rs));
  EXPECT_FALSE(parseDate("2026-12-13", d, rs));
  EXPECT_FALSE(parseDate("13/12/2026 10:00", d, rs));  // a date key holds only a date
  // Single-digit day and month are read, and "26" falls inside the two-digit year window, giving
  // 2026.
  ASSERT_TRUE(parseDate("1/2/26", d, rs));
  EXPECT_EQ(formatDateTime("yyyy-mm-dd", d), "2026-02-01");
  ASSERT_TRUE(parseDateTime("13/12/2026 10:20:30", d, rs));
  // The first "mm" is the month and the one after "hh" the minutes, as the expected 12 and 20
  // show.
  EXPECT_EQ(formatDateTime("dd.mm.yy - hh:mm:ss", d), "13.12.26 - 10:20:30");
  ASSERT_TRUE(parseDateTime("13/12/2026", d, rs));
  // A date alone has no fraction of a day; a time alone, below, is only that fraction, so its
  // value stays under 1.
  EXPECT_EQ(d.value, std::floor(d.value));
  ASSERT_TRUE(parseDateTime("08:15", d, rs));
  EXPECT_EQ(formatDateTime("hh:nn:ss", d), "08:15:00");
  EXPECT_LT(d.value, 1);
  EXPECT_FALSE(parseDateTime("13/12/2026 25:00:00", d, rs));

  RegionalSettings us;
  us.shortDateFormat = "mm/dd/yyyy";
  ASSERT_TRUE(parseDate("12/13/2026", d, us));
  EXPECT_EQ(formatDateTime("yymmdd", d), "261213");
}

TEST(Regional, FormatsOnTheDateScale) {
  DateTime d;
  ASSERT_TRUE(tryEncodeDate(1899, 12, 30, d));
  // Day 0 of the scale is 30/12/1899 and whole days count from it, so 1/1/2000 is 36526.
  EXPECT_EQ(d.value, 0);
  ASSERT_TRUE(tryEncodeDate(2000, 1, 1, d));
  EXPECT_EQ(d.value, 36526);
  const DateTime t = encodeDateTime({2026, 3, 4, 23, 59, 59, 999});
  const CivilTime back = decodeDateTime(t);
  EXPECT_EQ(back.hour, 23);
  EXPECT_EQ(back.millisecond, 999);
  EXPECT_EQ(formatDateTime("yy-mm-dd", t), "26-03-04");
  EXPECT_EQ(formatDateTime("'dia' d", t), "dia 4");
  EXPECT_EQ(formatFloat(1234.5), "1234,5");
  EXPECT_EQ(formatFloat(1e20), "1E20");
}

}  // namespace
}  // namespace shared
