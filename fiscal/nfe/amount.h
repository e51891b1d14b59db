// Fixed-point amounts of the NF-e document model: money and quantities held as an integer
// number of ten-thousandths (4 decimals), formatted exactly with 0 to 4 decimals.
#pragma once

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>

namespace fiscal::nfe {

class Amount {
public:
  constexpr Amount() = default;
  // From a double, rounded half away from zero to the ten-thousandth.
  static Amount fromDouble(double value);
  static constexpr Amount fromUnits(std::int64_t tenThousandths) {
    Amount a;
    a.units_ = tenThousandths;
    return a;
  }
  // Parses "123", "-1.5", "0.0001" (at most 4 decimals after rounding: extra decimals are
  // rounded half away from zero). False on anything else.
  static bool parse(std::string_view text, Amount& out);

  constexpr std::int64_t units() const { return units_; }
  double toDouble() const { return static_cast<double>(units_) / 10000.0; }
  constexpr bool isZero() const { return units_ == 0; }

  // Exact text with `decimals` (0..4) decimals, "." separator; rounds half away from zero
  // when fewer than 4 decimals are asked for.
  std::string format(int decimals) const;
  // As format(4) without trailing zeros beyond `minDecimals` (for the "v" types: up to 4).
  std::string formatTrim(int minDecimals, int maxDecimals = 4) const;

  friend constexpr Amount operator+(Amount a, Amount b) { return fromUnits(a.units_ + b.units_); }
  friend constexpr Amount operator-(Amount a, Amount b) { return fromUnits(a.units_ - b.units_); }
  Amount& operator+=(Amount b) {
    units_ += b.units_;
    return *this;
  }
  Amount& operator-=(Amount b) {
    units_ -= b.units_;
    return *this;
  }
  friend constexpr bool operator==(Amount, Amount) = default;
  friend constexpr auto operator<=>(Amount, Amount) = default;

private:
  std::int64_t units_ = 0;
};

// Formats a double with exactly `decimals` decimals (rounded half away from zero), "."
// separator, no exponent; "-0.00" never appears.
std::string formatDecimal(double value, int decimals);
// Parses a plain decimal text ("12.5", "-3"); false on anything else.
bool parseDecimal(std::string_view text, double& out);
// A whole number written in decimal digits only, at most 17 of them (so that it fits before
// the caller checks it against its field's type); out is left alone when false.
bool parseWholeNumber(std::string_view text, long long& out);

}  // namespace fiscal::nfe
