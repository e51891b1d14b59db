#include "fiscal/nfe/amount.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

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
std::string roundDecimalText(const std::string& text, int decimals) {
  bool negative = !text.empty() && text[0] == '-';
  std::string digits = negative ? text.substr(1) : text;
  auto dot = digits.find('.');
  std::string whole = dot == std::string::npos ? digits : digits.substr(0, dot);
  std::string frac = dot == std::string::npos ? std::string() : digits.substr(dot + 1);
  const bool up = static_cast<int>(frac.size()) > decimals && frac[static_cast<std::size_t>(decimals)] >= '5';
  frac.resize(static_cast<std::size_t>(decimals), '0');
  std::string all = whole + frac;
  if (up) {
    int i = static_cast<int>(all.size()) - 1;
    while (i >= 0 && all[static_cast<std::size_t>(i)] == '9') all[static_cast<std::size_t>(i--)] = '0';
    if (i < 0)
      all.insert(all.begin(), '1');
    else
      ++all[static_cast<std::size_t>(i)];
  }
  std::string w = all.substr(0, all.size() - static_cast<std::size_t>(decimals));
  const auto nz = w.find_first_not_of('0');
  w = nz == std::string::npos ? "0" : w.substr(nz);
  std::string out = w;
  if (decimals > 0) out += "." + all.substr(all.size() - static_cast<std::size_t>(decimals));
  if (negative && out.find_first_not_of("0.") != std::string::npos) out = "-" + out;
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
  std::string s = std::to_string(scaled / p);
  if (decimals > 0) {
    std::string f = std::to_string(scaled % p);
    s += '.';
    s.append(static_cast<std::size_t>(decimals) - f.size(), '0');
    s += f;
  }
  return negative ? "-" + s : s;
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
