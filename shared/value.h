// A loosely typed value, as the ERP's texts and the typed readers hand them around: empty,
// text, number, integer, date-time or flag, with the conversions between them.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <variant>

#include "shared/datetime.h"

namespace shared {

// A conversion between kinds that cannot be made ("abc" as a number).
class ConversionError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

class Value {
public:
  using Storage = std::variant<std::monostate, std::string, double, int64_t, DateTime, bool>;

  Value() = default;
  Value(std::string text) : v_(std::move(text)) {}
  Value(const char* text) : v_(std::string(text ? text : "")) {}
  Value(double number) : v_(number) {}
  Value(int number) : v_(static_cast<int64_t>(number)) {}
  Value(int64_t number) : v_(number) {}
  Value(DateTime dt) : v_(dt) {}
  Value(bool flag) : v_(flag) {}

  bool isEmpty() const { return std::holds_alternative<std::monostate>(v_); }
  bool isText() const { return std::holds_alternative<std::string>(v_); }
  bool isDouble() const { return std::holds_alternative<double>(v_); }
  bool isInt() const { return std::holds_alternative<int64_t>(v_); }
  bool isDate() const { return std::holds_alternative<DateTime>(v_); }
  bool isBool() const { return std::holds_alternative<bool>(v_); }
  const Storage& storage() const { return v_; }

  // Conversions follow the regional settings for texts; they throw ConversionError.
  std::string toText() const;   // empty -> ""; numbers in general format; dates short form
  double toDouble() const;      // empty -> 0
  int64_t toInt() const;        // doubles round to nearest (ties to even)
  DateTime toDate() const;      // numbers are days since 1899-12-30
  bool toBool() const;

  friend bool operator==(const Value&, const Value&) = default;

private:
  Storage v_;
};

}  // namespace shared
