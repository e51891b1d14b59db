/*
 * Converts a Value's variant content to text, number, integer, date or logical value, each through
 * a visitor with one overload per held type. Texts are read with the regional parsers, so the
 * decimal comma and short-date format apply, and a text that cannot be read throws ConversionError
 * rather than falling back to zero. An empty Value gives an empty text, 0, a default DateTime or
 * false.
 */
#include "shared/value.h"

#include <cmath>
#include <limits>

#include "shared/regional.h"

namespace shared {
namespace {

int64_t roundToInt(double d) {
  // std::nearbyint follows the current rounding mode, by default ties to even: 2.5 gives 2.
  const double r = std::nearbyint(d);
  // The bounds are ±2^63: -2^63 fits int64_t but +2^63 does not, hence >= on the upper side; NaN
  // and infinities are refused too.
  if (!std::isfinite(r) || r < -9.2233720368547758e18 || r >= 9.2233720368547758e18)
    throw ConversionError("valor fora da faixa de inteiros");
  return static_cast<int64_t>(r);
}

}  // namespace

std::string Value::toText() const {
  struct V {
    std::string operator()(std::monostate) const { return {}; }
    std::string operator()(const std::string& s) const { return s; }
    std::string operator()(double d) const { return formatFloat(d); }
    std::string operator()(int64_t i) const { return std::to_string(i); }
    std::string operator()(DateTime dt) const { return formatDateTimeRegional(dt); }
    std::string operator()(bool b) const { return b ? "True" : "False"; }
  };
  return std::visit(V{}, v_);
}

double Value::toDouble() const {
  struct V {
    double operator()(std::monostate) const { return 0; }
    double operator()(const std::string& s) const {
      double d;
      if (parseFloat(s, d)) return d;
      throw ConversionError("'" + s + "' não é um número válido");
    }
    double operator()(double d) const { return d; }
    double operator()(int64_t i) const { return static_cast<double>(i); }
    double operator()(DateTime dt) const { return dt.value; }
    // True is -1 and false 0, as in toInt below.
    double operator()(bool b) const { return b ? -1 : 0; }
  };
  return std::visit(V{}, v_);
}

int64_t Value::toInt() const {
  struct V {
    int64_t operator()(std::monostate) const { return 0; }
    int64_t operator()(const std::string& s) const {
      long long i;
      // An integer text is tried first so hexadecimal texts and values beyond double's exact range
      // keep every digit; "2,7" then reads as a regional float and rounds to 3.
      if (parseInt(s, i)) return i;
      double d;
      if (parseFloat(s, d)) return roundToInt(d);
      throw ConversionError("'" + s + "' não é um inteiro válido");
    }
    int64_t operator()(double d) const { return roundToInt(d); }
    int64_t operator()(int64_t i) const { return i; }
    int64_t operator()(DateTime dt) const { return roundToInt(dt.value); }
    int64_t operator()(bool b) const { return b ? -1 : 0; }
  };
  return std::visit(V{}, v_);
}

DateTime Value::toDate() const {
  struct V {
    DateTime operator()(std::monostate) const { return {}; }
    DateTime operator()(const std::string& s) const {
      DateTime dt;
      if (parseDateTime(s, dt)) return dt;
      throw ConversionError("'" + s + "' não é uma data válida");
    }
    // Numbers are taken as day serials on the DateTime scale, the fraction being the time of day.
    DateTime operator()(double d) const { return DateTime{d}; }
    DateTime operator()(int64_t i) const { return DateTime{static_cast<double>(i)}; }
    DateTime operator()(DateTime dt) const { return dt; }
    DateTime operator()(bool) const { throw ConversionError("um valor lógico não é uma data"); }
  };
  return std::visit(V{}, v_);
}

bool Value::toBool() const {
  struct V {
    bool operator()(std::monostate) const { return false; }
    bool operator()(const std::string& s) const {
      // Only these three spellings of each word count; anything else must read as a number, where
      // non-zero is true.
      if (s == "True" || s == "true" || s == "TRUE") return true;
      if (s == "False" || s == "false" || s == "FALSE") return false;
      double d;
      if (parseFloat(s, d)) return d != 0;
      throw ConversionError("'" + s + "' não é um valor lógico válido");
    }
    bool operator()(double d) const { return d != 0; }
    bool operator()(int64_t i) const { return i != 0; }
    bool operator()(DateTime dt) const { return dt.value != 0; }
    bool operator()(bool b) const { return b; }
  };
  return std::visit(V{}, v_);
}

}  // namespace shared
