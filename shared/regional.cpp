/*
 * Parses and formats numbers, dates and times using one process-wide set of regional settings,
 * which callers may also pass in explicitly. The parsers trim the text, then walk it with small
 * scanners that advance a shared index, and each succeeds only when the whole text is consumed.
 * Dates follow the short-date format's order, with short years placed in a window ending at the
 * current year. Numbers are rewritten with '.' for strtod, and formatting maps '.' back to the
 * regional separator.
 */
#include "shared/regional.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <vector>

namespace shared {
namespace {

RegionalSettings& current() {
  // A function-local static gives one shared settings object, which setRegionalSettings replaces
  // as a whole.
  static RegionalSettings rs;
  return rs;
}

// Every byte up to ' ' counts as blank, so tabs and line ends are trimmed as well.
std::string_view trimBlanks(std::string_view s) {
  while (!s.empty() && static_cast<unsigned char>(s.front()) <= ' ') s.remove_prefix(1);
  while (!s.empty() && static_cast<unsigned char>(s.back()) <= ' ') s.remove_suffix(1);
  return s;
}

// Reads an unsigned decimal number at s[i]; false when no digit is there.
bool readNumber(std::string_view s, size_t& i, int& value, int& digits) {
  value = 0;
  digits = 0;
  while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) {
    // Only the first nine digits enter value, keeping it within int, but all are counted, so
    // callers see the true length: "2026" gives 2026 and 4.
    if (digits < 9) value = value * 10 + (s[i] - '0');
    ++digits;
    ++i;
  }
  return digits > 0;
}

// Only spaces are skipped here, unlike trimBlanks.
void skipBlanks(std::string_view s, size_t& i) {
  while (i < s.size() && s[i] == ' ') ++i;
}

// Order of day, month and year in the short-date format: a text such as "DMY".
std::string dateOrder(const std::string& format) {
  std::string order;
  for (char c : format) {
    const char u = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if ((u == 'D' || u == 'M' || u == 'Y') && order.find(u) == std::string::npos) order += u;
  }
  // Each letter counts at its first appearance, whatever its case: "dd/mm/yyyy" gives "DMY" and
  // "yyyy-mm-dd" gives "YMD". A format missing a letter falls back to "DMY".
  return order.size() == 3 ? order : "DMY";
}

int currentYear() {
  return decodeDateTime(nowLocal()).year;
}

bool scanDate(std::string_view s, size_t& i, DateTime& out, const RegionalSettings& rs) {
  int values[3];
  int digits[3];
  int count = 0;
  skipBlanks(s, i);
  while (count < 3) {
    if (!readNumber(s, i, values[count], digits[count])) return false;
    ++count;
    // A separator is consumed only while another part may follow; one after the third part is left
    // for the caller to reject.
    if (count < 3 && i < s.size() && s[i] == rs.dateSeparator) {
      ++i;
      continue;
    }
    break;
  }
  // A lone number is not a date.
  if (count < 2) return false;
  const std::string order = dateOrder(rs.shortDateFormat);
  int day = 0, month = 0, year = 0, yearDigits = 4;
  if (count == 3) {
    for (int k = 0; k < 3; ++k) {
      if (order[k] == 'D') day = values[k];
      if (order[k] == 'M') month = values[k];
      if (order[k] == 'Y') {
        year = values[k];
        yearDigits = digits[k];
      }
    }
  } else {
    // Two parts: day and month in the format's order, this year.
    const bool monthFirst = order.find('M') < order.find('D');
    month = monthFirst ? values[0] : values[1];
    day = monthFirst ? values[1] : values[0];
    year = currentYear();
  }
  // One- or two-digit years land in the hundred years starting at pivot. With the current year
  // 2026 and a window of 50, pivot is 1976: "80" gives 1980, and "25" gives 1925 and then 2025.
  if (yearDigits <= 2) {
    const int now = currentYear();
    const int pivot = now - rs.twoDigitYearWindow;
    year += (pivot / 100) * 100;
    if (year < pivot) year += 100;
  }
  return tryEncodeDate(year, month, day, out);
}

bool scanTime(std::string_view s, size_t& i, double& fraction, const RegionalSettings& rs) {
  int parts[3] = {0, 0, 0};
  int count = 0;
  int ms = 0;
  skipBlanks(s, i);
  while (count < 3) {
    int digits;
    if (!readNumber(s, i, parts[count], digits)) return false;
    ++count;
    if (count < 3 && i < s.size() && s[i] == rs.timeSeparator) {
      ++i;
      continue;
    }
    break;
  }
  // A fraction may follow only the seconds, after '.' or the regional decimal separator.
  if (count == 3 && i < s.size() && (s[i] == '.' || s[i] == rs.decimalSeparator)) {
    ++i;
    int digits;
    if (!readNumber(s, i, ms, digits)) return false;
    // The fraction is scaled to milliseconds and truncated: ".5" gives 500, ".12345" gives 123.
    while (digits < 3) {
      ms *= 10;
      ++digits;
    }
    while (digits > 3) {
      ms /= 10;
      --digits;
    }
  }
  skipBlanks(s, i);
  int hour = parts[0];
  if (i < s.size()) {
    const std::string rest(s.substr(i));
    std::string up;
    for (char c : rest) up += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // The rest must be exactly AM or PM in any case. Anything else is left unconsumed, so the
    // caller's end check fails.
    if (up == "AM" || up == "PM") {
      if (hour < 1 || hour > 12) return false;
      // 12 AM becomes 0, 12 PM stays 12 and 1 PM becomes 13.
      hour = hour % 12 + (up == "PM" ? 12 : 0);
      i = s.size();
    }
  }
  return tryEncodeTime(hour, parts[1], parts[2], ms, fraction);
}

}  // namespace

const RegionalSettings& regionalSettings() { return current(); }

void setRegionalSettings(const RegionalSettings& settings) { current() = settings; }

bool parseFloat(std::string_view text, double& out, const RegionalSettings& rs) {
  const std::string_view s = trimBlanks(text);
  if (s.empty()) return false;
  // The text is rebuilt in C form for strtod: "1234,5" under a decimal comma becomes "1234.5". A
  // '.' under a comma setting, or a thousands separator, stops the scan and fails.
  std::string c;
  c.reserve(s.size());
  size_t i = 0;
  if (s[i] == '+' || s[i] == '-') c += s[i++];
  bool mantissa = false;
  while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) {
    c += s[i++];
    mantissa = true;
  }
  if (i < s.size() && s[i] == rs.decimalSeparator) {
    c += '.';
    ++i;
    while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) {
      c += s[i++];
      mantissa = true;
    }
  }
  // At least one digit is needed on either side of the separator: "," fails, while ",5" reads 0.5.
  if (!mantissa) return false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    c += 'e';
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) c += s[i++];
    bool exp = false;
    while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) {
      c += s[i++];
      exp = true;
    }
    if (!exp) return false;
  }
  if (i != s.size()) return false;
  char* end = nullptr;
  errno = 0;
  const double v = std::strtod(c.c_str(), &end);
  // An overflow such as "1e400" gives an infinity and is refused.
  if (end != c.c_str() + c.size() || !std::isfinite(v)) return false;
  out = v;
  return true;
}

bool parseInt(std::string_view text, long long& out) {
  std::string_view s = trimBlanks(text);
  bool negative = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  int base = 10;
  // Hex is marked by "0x" followed by at least one digit, or by "$": "$FF" gives 255, while "0x"
  // alone fails as decimal.
  if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    base = 16;
    s.remove_prefix(2);
  } else if (s.size() > 1 && s[0] == '$') {
    base = 16;
    s.remove_prefix(1);
  }
  if (s.empty()) return false;
  unsigned long long v = 0;
  for (char ch : s) {
    int d;
    if (ch >= '0' && ch <= '9') d = ch - '0';
    else if (base == 16 && ch >= 'a' && ch <= 'f') d = ch - 'a' + 10;
    else if (base == 16 && ch >= 'A' && ch <= 'F') d = ch - 'A' + 10;
    else return false;
    // Refuses the digit that would overflow 64 unsigned bits.
    if (v > (0xFFFFFFFFFFFFFFFFULL - static_cast<unsigned>(d)) / static_cast<unsigned>(base))
      return false;
    v = v * static_cast<unsigned>(base) + static_cast<unsigned>(d);
  }
  if (base == 16 && !negative) {
    // Hexadecimal texts may spell the two's-complement form of a negative number.
    out = static_cast<long long>(v);
    return true;
  }
  if (negative) {
    // The negative range reaches one further than the positive. Its lowest value is built
    // directly, since negating the positive form would overflow.
    if (v > 0x8000000000000000ULL) return false;
    out = v == 0x8000000000000000ULL ? static_cast<long long>(-0x7FFFFFFFFFFFFFFFLL - 1)
                                     : -static_cast<long long>(v);
  } else {
    if (v > 0x7FFFFFFFFFFFFFFFULL) return false;
    out = static_cast<long long>(v);
  }
  return true;
}

int intOrZero(std::string_view text) {
  long long n = 0;
  // A failure and a value outside int both give 0, which cannot be told apart from a real zero.
  if (!parseInt(text, n) || n < std::numeric_limits<int>::min() || n > std::numeric_limits<int>::max())
    return 0;
  return static_cast<int>(n);
}

bool parseDate(std::string_view text, DateTime& out, const RegionalSettings& rs) {
  const std::string_view s = trimBlanks(text);
  size_t i = 0;
  DateTime d;
  if (!scanDate(s, i, d, rs)) return false;
  skipBlanks(s, i);
  if (i != s.size()) return false;
  out = d;
  return true;
}

bool parseDateTime(std::string_view text, DateTime& out, const RegionalSettings& rs) {
  const std::string_view s = trimBlanks(text);
  if (s.empty()) return false;
  size_t i = 0;
  DateTime d;
  double fraction = 0;
  // A time alone has its separator before any date separator.
  const size_t dateSep = s.find(rs.dateSeparator);
  const size_t timeSep = s.find(rs.timeSeparator);
  // With '/' and ':' as separators, "10:30" is a time alone, while "13/12/2026 10:30" starts with
  // a date.
  const bool timeOnly = timeSep != std::string_view::npos &&
                        (dateSep == std::string_view::npos || timeSep < dateSep);
  if (!timeOnly) {
    if (!scanDate(s, i, d, rs)) return false;
    skipBlanks(s, i);
    if (i == s.size()) {
      out = d;
      return true;
    }
  }
  if (!scanTime(s, i, fraction, rs)) return false;
  skipBlanks(s, i);
  if (i != s.size()) return false;
  // For a time alone, d stays default-constructed and only the fraction is added to its value.
  out = DateTime{d.value + fraction};
  return true;
}

std::string formatFloat(double value, const RegionalSettings& rs) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.15G", value);
  std::string s = buf;
  // Keep the exponent short, as "1E20" rather than "1E+20".
  const size_t e = s.find('E');
  if (e != std::string::npos) {
    std::string mant = s.substr(0, e);
    std::string exp = s.substr(e + 1);
    bool neg = !exp.empty() && exp[0] == '-';
    if (!exp.empty() && (exp[0] == '+' || exp[0] == '-')) exp.erase(0, 1);
    while (exp.size() > 1 && exp[0] == '0') exp.erase(0, 1);
    s = mant + "E" + (neg ? "-" : "") + exp;
  }
  // The separator is swapped last, after the exponent work, so under a comma setting 1234.5 gives
  // "1234,5".
  for (char& c : s)
    if (c == '.') c = rs.decimalSeparator;
  return s;
}

std::string formatDateTimeRegional(DateTime dt, const RegionalSettings& rs) {
  std::string out = formatDateTime(rs.shortDateFormat, dt);
  // The time is added only when the value has a fractional part, so midnight shows as a date
  // alone.
  if (dt.value != std::floor(dt.value)) out += " " + formatDateTime(rs.longTimeFormat, dt);
  return out;
}

}  // namespace shared
