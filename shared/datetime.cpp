/*
 * Converts between calendar fields and the day-count DateTime. Dates go through a days-since-1970
 * civil algorithm shifted by kEpochShift, and times become a fraction of 86,400,000 ms.
 * decodeDateTime splits the value into a floored day and a remainder rounded to milliseconds.
 * formatDateTime decodes once, then walks the format string one token at a time.
 */
#include "shared/datetime.h"

#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>

namespace shared {
namespace {

constexpr long kEpochShift = 25569;  // days from 1899-12-30 to 1970-01-01

// Days since 1970-01-01 of a proleptic Gregorian date (Howard Hinnant's algorithm).
long daysFromCivil(long y, unsigned m, unsigned d) {
  // Counts years from March, so the leap day falls at the end of the year. For example, 1970-01-01
  // gives year 1969 and day-of-year 306, and the result is 0.
  y -= m <= 2;
  const long era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<long>(doe) - 719468;
}

void civilFromDays(long z, int& y, int& m, int& d) {
  // Inverse of daysFromCivil: day 0 comes back as 1970-01-01, and a month of 1 or 2 moves the year
  // forward again.
  z += 719468;
  const long era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const long yy = static_cast<long>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  y = static_cast<int>(yy + (m <= 2));
}

bool leap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

}  // namespace

bool tryEncodeDate(int year, int month, int day, DateTime& out) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1) return false;
  // February gains a day only in leap years, so 2023-02-29 is rejected and 2024-02-29 is accepted.
  const int last = kDays[month - 1] + (month == 2 && leap(year) ? 1 : 0);
  if (day > last) return false;
  // For example, 2000-01-01 is 10957 days after 1970-01-01, so the value is 10957 + 25569 = 36526.
  out.value = static_cast<double>(daysFromCivil(year, static_cast<unsigned>(month),
                                                static_cast<unsigned>(day)) +
                                  kEpochShift);
  return true;
}

bool tryEncodeTime(int hour, int minute, int second, int millisecond, double& fraction) {
  if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59 ||
      millisecond < 0 || millisecond > 999)
    return false;
  // Noon gives 43,200,000 / 86,400,000 = 0.5.
  fraction = (((hour * 60.0 + minute) * 60.0 + second) * 1000.0 + millisecond) / 86400000.0;
  return true;
}

DateTime encodeDateTime(const CivilTime& t) {
  DateTime d;
  double f = 0;
  tryEncodeDate(t.year, t.month, t.day, d);
  tryEncodeTime(t.hour, t.minute, t.second, t.millisecond, f);
  d.value += f;
  return d;
}

CivilTime decodeDateTime(DateTime dt) {
  CivilTime t;
  // floor rather than truncation keeps the fraction non-negative for values before day zero.
  const double days = std::floor(dt.value);
  // Round to the millisecond so 10:00:00 does not come back as 09:59:59.999.
  long long ms = std::llround((dt.value - days) * 86400000.0);
  long dayNumber = static_cast<long>(days);
  // A fraction that rounds up to a whole day becomes 00:00:00.000 of the next day. For example,
  // 1.9999999999 decodes as day 2.
  if (ms >= 86400000LL) {
    ms -= 86400000LL;
    ++dayNumber;
  }
  civilFromDays(dayNumber - kEpochShift, t.year, t.month, t.day);
  t.millisecond = static_cast<int>(ms % 1000);
  ms /= 1000;
  t.second = static_cast<int>(ms % 60);
  ms /= 60;
  t.minute = static_cast<int>(ms % 60);
  t.hour = static_cast<int>(ms / 60);
  return t;
}

DateTime dateOf(DateTime dt) { return DateTime{std::floor(dt.value)}; }

DateTime nowLocal() {
  const auto now = std::chrono::system_clock::now();
  const std::time_t secs = std::chrono::system_clock::to_time_t(now);
  // Only the milliseconds come from the clock directly. The other fields come from the local-time
  // breakdown of the same instant.
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                      now.time_since_epoch()).count() % 1000;
  std::tm tm{};
#ifdef _WIN32
  localtime_s(&tm, &secs);
#else
  localtime_r(&secs, &tm);
#endif
  return encodeDateTime(CivilTime{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                                  tm.tm_min, tm.tm_sec, static_cast<int>(ms)});
}

std::string formatDateTime(std::string_view format, DateTime dt) {
  const CivilTime t = decodeDateTime(dt);
  std::string out;
  bool afterHour = false;
  auto num = [&out](int v, int width) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%0*d", width, v);
    out += buf;
  };
  for (size_t i = 0; i < format.size();) {
    const char c = format[i];
    const char lc = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    size_t run = 1;
    // A token is a run of one letter in either case, so "hh" and "HH" are both one two-digit hour
    // token.
    while (i + run < format.size() &&
           std::tolower(static_cast<unsigned char>(format[i + run])) == lc)
      ++run;
    // An unterminated quote copies the rest of the format and ends it.
    if (c == '"' || c == '\'') {
      const size_t end = format.find(c, i + 1);
      const size_t stop = end == std::string_view::npos ? format.size() : end;
      out.append(format.substr(i + 1, stop - i - 1));
      i = stop == format.size() ? stop : stop + 1;
      continue;
    }
    switch (lc) {
      case 'y':
        // Any run of three or more y letters prints four digits; shorter runs print the year
        // modulo 100.
        if (run >= 3) num(t.year, 4);
        else num(t.year % 100, 2);
        afterHour = false;
        break;
      case 'm':
        // Only y, m, d, h, n, s and z tokens reset afterHour. Literal characters such as ':' leave
        // it set, so "hh:mm" prints minutes.
        if (afterHour) num(t.minute, run >= 2 ? 2 : 1);
        else num(t.month, run >= 2 ? 2 : 1);
        afterHour = false;
        break;
      case 'd': num(t.day, run >= 2 ? 2 : 1); afterHour = false; break;
      case 'h': num(t.hour, run >= 2 ? 2 : 1); afterHour = true; break;
      case 'n': num(t.minute, run >= 2 ? 2 : 1); afterHour = false; break;
      case 's': num(t.second, run >= 2 ? 2 : 1); afterHour = false; break;
      case 'z': num(t.millisecond, run >= 3 ? 3 : 1); afterHour = false; break;
      default:
        // The whole run of an unknown character is copied.
        out.append(format.substr(i, run));
        break;
    }
    i += run;
  }
  return out;
}

}  // namespace shared
