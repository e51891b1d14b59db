#include "fiscal/nfe/amount.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <string>
#include <string_view>

namespace fiscal::nfe {

namespace {
// The shortest decimal text that reads back as the same double ("59.9", "1.005", "1e-05"
// becomes "0.00001"): rounding then works on the digits as written, not on the binary
// approximation.
std::string shortestDecimal(double value) {
  char buf[64];
  const auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
  return std::string(buf, r.ptr);
}

// Rounds a plain decimal text half away from zero to `decimals` places; exactly that many.
std::string roundDecimalText(std::string_view text, int decimals) {
  const bool negative = !text.empty() && text[0] == '-';
  if (negative) text.remove_prefix(1);
  const std::size_t dot = text.find('.');
  const std::string_view whole = text.substr(0, dot);
  const std::string_view frac = dot == std::string_view::npos ? std::string_view() : text.substr(dot + 1);
  const std::size_t places = static_cast<std::size_t>(decimals);
  const bool up = frac.size() > places && frac[places] >= '5';
  std::string all;
  all.reserve(whole.size() + places + 1);
  all.append(whole);
  all.append(frac.substr(0, places));
  all.append(places - std::min(places, frac.size()), '0');
  if (up) {
    std::size_t i = all.size();
    while (i > 0 && all[i - 1] == '9') all[--i] = '0';
    if (i == 0)
      all.insert(all.begin(), '1');
    else
      ++all[i - 1];
  }
  const std::size_t wholeLength = all.size() - places;
  std::size_t firstDigit = 0;
  while (firstDigit < wholeLength && all[firstDigit] == '0') ++firstDigit;
  std::string out;
  out.reserve(all.size() + 3);
  if (negative) out += '-';  // dropped again below when the value rounds to zero
  if (firstDigit == wholeLength)
    out += '0';
  else
    out.append(all, firstDigit, wholeLength - firstDigit);
  if (places > 0) {
    out += '.';
    out.append(all, wholeLength, places);
  }
  if (negative && out.find_first_not_of("0.", 1) == std::string::npos) out.erase(0, 1);
  return out;
}
}  // namespace

Amount Amount::fromDouble(double value) {
  if (!std::isfinite(value) || std::fabs(value) > 9e14) return Amount{};
  Amount a;
  parse(roundDecimalText(shortestDecimal(value), 4), a);
  return a;
}

bool Amount::parse(std::string_view text, Amount& out) {
  std::size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) {
    negative = text[i] == '-';
    ++i;
  }
  std::int64_t whole = 0;
  std::size_t digits = 0;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
    if (whole > 90000000000000LL) return false;
    whole = whole * 10 + (text[i] - '0');
    ++i;
    ++digits;
  }
  std::int64_t frac = 0;
  int fracDigits = 0;
  bool roundUp = false;
  if (i < text.size() && text[i] == '.') {
    ++i;
    std::size_t start = i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
      if (fracDigits < 4) {
        frac = frac * 10 + (text[i] - '0');
        ++fracDigits;
      } else if (fracDigits == 4) {
        roundUp = text[i] >= '5';
        ++fracDigits;
      }
      ++i;
    }
    digits += i - start;
  }
  if (i != text.size() || digits == 0) return false;
  while (fracDigits < 4) {
    frac *= 10;
    ++fracDigits;
  }
  std::int64_t units = whole * 10000 + frac + (roundUp ? 1 : 0);
  out = fromUnits(negative ? -units : units);
  return true;
}

namespace {

constexpr std::uint64_t power10(int n) { return n == 0 ? 1 : 10 * power10(n - 1); }

// Writes a whole number of 10^-D units as digits with D decimals; the divisions by constants
// cost a multiplication each.
template <int D>
char* writeFixed(char* end, std::uint64_t units) {
  constexpr std::uint64_t p = power10(D);
  end = std::to_chars(end, end + 24, units / p).ptr;
  if constexpr (D > 0) {
    *end++ = '.';
    std::uint64_t fraction = units % p;
    for (int i = D - 1; i >= 0; --i, fraction /= 10) end[i] = static_cast<char>('0' + fraction % 10);
    end += D;
  }
  return end;
}

// An amount (units of 10^-4) rounded half away from zero to D decimals.
template <int D>
std::string formatUnits(std::int64_t units) {
  constexpr std::int64_t div = static_cast<std::int64_t>(power10(4 - D));
  const std::int64_t abs = units < 0 ? -units : units;
  const std::int64_t scaled = (abs + div / 2) / div;
  char buf[48];
  char* end = buf;
  if (units < 0 && scaled != 0) *end++ = '-';
  end = writeFixed<D>(end, static_cast<std::uint64_t>(scaled));
  return std::string(buf, end);
}

}  // namespace

std::string Amount::format(int decimals) const {
  switch (decimals <= 0 ? 0 : decimals >= 4 ? 4 : decimals) {
    case 0: return formatUnits<0>(units_);
    case 1: return formatUnits<1>(units_);
    case 2: return formatUnits<2>(units_);
    case 3: return formatUnits<3>(units_);
    default: return formatUnits<4>(units_);
  }
}

std::string Amount::formatTrim(int minDecimals, int maxDecimals) const {
  std::string s = format(maxDecimals);
  const auto dot = s.find('.');
  if (dot == std::string::npos) return s;
  std::size_t keep = dot + 1 + static_cast<std::size_t>(minDecimals);
  while (s.size() > keep && s.back() == '0') s.pop_back();
  if (s.back() == '.') s.pop_back();
  return s;
}

namespace {

// Rounding the shortest text of a value and rounding the value itself to `decimals` places
// give the same digits but where a half point of the last place lies within the error of
// |value| * 10^decimals plus the distance of the shortest text from the value (together
// under 2^-52 of it). Away from such points the digits come straight from the scaled value,
// without writing the value out first; false near one (or for values too large to hold in
// whole units exactly), where the text has to decide.
bool formatScaled(double value, int decimals, std::string& out) {
  static constexpr double kScale[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                      1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
  if (decimals >= static_cast<int>(std::size(kScale))) return false;
  const double scaled = std::fabs(value) * kScale[decimals];
  if (!(scaled < 0x1p52)) return false;
  const double whole = std::floor(scaled);
  const double fraction = scaled - whole;
  if (std::fabs(fraction - 0.5) <= scaled * 0x1p-49) return false;
  const std::uint64_t units = static_cast<std::uint64_t>(whole) + (fraction > 0.5 ? 1 : 0);
  char buf[48];
  char* end = buf;
  if (value < 0 && units != 0) *end++ = '-';
  switch (decimals) {
    case 0: end = writeFixed<0>(end, units); break;
    case 1: end = writeFixed<1>(end, units); break;
    case 2: end = writeFixed<2>(end, units); break;
    case 3: end = writeFixed<3>(end, units); break;
    case 4: end = writeFixed<4>(end, units); break;
    case 10: end = writeFixed<10>(end, units); break;
    default: return false;
  }
  out.assign(buf, end);
  return true;
}

}  // namespace

std::string formatDecimal(double value, int decimals) {
  if (!std::isfinite(value)) value = 0;
  if (decimals < 0) decimals = 0;
  std::string out;
  if (formatScaled(value, decimals, out)) return out;
  return roundDecimalText(shortestDecimal(value), decimals);
}

bool parseWholeNumber(std::string_view text, long long& out) {
  if (text.empty() || text.size() > 17) return false;
  long long x = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    x = x * 10 + (c - '0');
  }
  out = x;
  return true;
}

bool parseDecimal(std::string_view text, double& out) {
  if (text.empty() || text.size() > 60) return false;
  for (char c : text)
    if (!((c >= '0' && c <= '9') || c == '.' || c == '-' || c == '+')) return false;
  std::string s(text);
  char* end = nullptr;
  out = std::strtod(s.c_str(), &end);
  return end == s.c_str() + s.size();
}

}  // namespace fiscal::nfe
