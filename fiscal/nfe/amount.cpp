#include "fiscal/nfe/amount.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace fiscal::nfe {

namespace {
constexpr std::int64_t kPow10[] = {1, 10, 100, 1000, 10000};
}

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

std::string Amount::format(int decimals) const {
  if (decimals < 0) decimals = 0;
  if (decimals > 4) decimals = 4;
  const std::int64_t div = kPow10[4 - decimals];
  std::int64_t abs = units_ < 0 ? -units_ : units_;
  std::int64_t scaled = (abs + div / 2) / div;  // half away from zero
  const bool negative = units_ < 0 && scaled != 0;
  const std::int64_t p = kPow10[decimals];
  char buf[48];
  char* end = buf;
  if (negative) *end++ = '-';
  end = std::to_chars(end, buf + sizeof buf, scaled / p).ptr;
  if (decimals > 0) {
    *end++ = '.';
    std::int64_t fraction = scaled % p;
    for (int i = decimals - 1; i >= 0; --i, fraction /= 10) end[i] = static_cast<char>('0' + fraction % 10);
    end += decimals;
  }
  return std::string(buf, end);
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

std::string formatDecimal(double value, int decimals) {
  if (!std::isfinite(value)) value = 0;
  if (decimals < 0) decimals = 0;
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
