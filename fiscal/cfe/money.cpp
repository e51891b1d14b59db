/*
 * Fixed-point helpers over Amount's ten-thousandths ("units"), all computed in 64-bit integers.
 * parseMoney reads text into units; roundDecimals, multiply and mulDiv reduce a value to a coarser
 * number of decimals and then scale it back to units. All rounding goes through divideEven, ties
 * to even. mul reports overflow, and the arithmetic functions return a default Amount (zero)
 * instead of a wrapped value when an intermediate does not fit.
 */
#include "fiscal/cfe/money.h"

#include <cstdint>

#include "shared/text.h"

namespace fiscal::cfe {

namespace {

using Wide = std::int64_t;

// a × b, or false when it does not fit.
bool mul(Wide a, Wide b, Wide& out) { return !__builtin_mul_overflow(a, b, &out); }

// n / d rounded to the nearest integer, ties to even (d > 0).
Wide divideEven(Wide n, Wide d) {
  // Works on the magnitude so that ties go to even on both sides of zero: 25/10 gives 2, 35/10
  // gives 4, and -35/10 gives -4.
  const bool negative = n < 0;
  if (negative) n = -n;
  Wide q = n / d;
  const Wide r = n % d;
  if (r * 2 > d || (r * 2 == d && (q % 2) != 0)) ++q;
  return negative ? -q : q;
}

Wide pow10(int n) {
  Wide p = 1;
  while (n-- > 0) p *= 10;
  return p;
}

Amount scaled(Wide units, Wide factor) {
  Wide out = 0;
  return mul(units, factor, out) ? Amount::fromUnits(out) : Amount();
}

}  // namespace

bool parseMoney(std::string_view text, char decimalSeparator, Amount& out) {
  const std::string t = shared::trim(text);
  size_t i = 0;
  bool negative = false;
  if (i < t.size() && (t[i] == '-' || t[i] == '+')) negative = t[i++] == '-';
  Wide digits = 0;
  int decimals = 0, count = 0;
  bool separator = false;
  for (; i < t.size(); ++i) {
    const char c = t[i];
    // Only the first separator is accepted; a second one reaches the else branch and the text is
    // rejected.
    if (c == decimalSeparator && !separator) {
      separator = true;
    } else if (c >= '0' && c <= '9') {
      // At most 18 digits, so `digits` stays below 10^18 and fits in int64.
      if (++count > 18) return false;
      digits = digits * 10 + (c - '0');
      if (separator) ++decimals;
    } else {
      return false;
    }
  }
  // Rejects texts with no digit at all, such as "", "-" or ",".
  if (count == 0) return false;
  Wide units = 0;
  // Brings the digits to four decimals: "12,5" gives 125 with one decimal, times 10^3 = 125000
  // units; "0,12345" gives divideEven(12345, 10) = 1234, a tie kept on the even 4.
  if (decimals <= 4) {
    if (!mul(digits, pow10(4 - decimals), units)) return false;
  } else {
    units = divideEven(digits, pow10(decimals - 4));
  }
  out = Amount::fromUnits(negative ? -units : units);
  return true;
}

Amount moneyOrZero(std::string_view text, char decimalSeparator) {
  Amount a;
  return parseMoney(text, decimalSeparator, a) ? a : Amount();
}

Amount roundDecimals(Amount value, int decimals, bool truncate) {
  // With four or more decimals there is nothing to round; a negative count is treated as 0.
  if (decimals >= 4) return value;
  const Wide step = pow10(4 - (decimals < 0 ? 0 : decimals));
  const Wide u = value.units();
  // Truncation uses C++ division, which drops the fraction towards zero. E.g. 12345 units at 2
  // decimals: step 100, divideEven gives 123, scaled back to 12300.
  const Wide q = truncate ? u / step : divideEven(u, step);
  return scaled(q, step);
}

Amount multiply(Amount a, Amount b, int decimals, bool truncate) {
  Wide product = 0;  // ten-thousandths squared
  if (!mul(a.units(), b.units(), product)) return Amount();
  // The product carries eight decimals; dividing by 10^(8-decimals) leaves `decimals`. E.g. 1.5 ×
  // 2.25 at 2 decimals: 15000 × 22500 = 337500000, divided by 10^6 is 337.5, a tie rounded to 338,
  // returned as 33800 units (3.38).
  const Wide step = pow10(8 - decimals);
  const Wide q = truncate ? product / step : divideEven(product, step);
  return scaled(q, pow10(4 - decimals));
}

Amount mulDiv(Amount a, Amount b, Amount c, int decimals) {
  if (c.units() == 0) return Amount();
  // a·b/c in units of 10^-decimals: a.u·b.u / (c.u · 10^(4-decimals))
  Wide n = 0, d = 0;
  if (!mul(a.units(), b.units(), n) || !mul(c.units(), pow10(4 - decimals), d)) return Amount();
  // Moves the sign to the numerator so that divideEven gets the positive divisor it requires.
  if (d < 0) {
    d = -d;
    n = -n;
  }
  return scaled(divideEven(n, d), pow10(4 - decimals));
}

}  // namespace fiscal::cfe
