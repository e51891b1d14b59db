/*
 * Turns numbers into fixed-width texts and values into SQL literals. Each number text starts from
 * an eight-decimal rendering that is then cut, without rounding again, to the wanted decimals and
 * padded on the left. The SQL side quotes texts, writes numbers with '.', and renders dates and
 * times through formatDateTime before quoting them.
 */
#include "shared/numbers.h"

#include <cmath>
#include <cstdio>
#include <stdexcept>

#include "shared/regional.h"

namespace shared {
namespace {

std::string fixedEight(double value) {
  if (!std::isfinite(value)) throw std::invalid_argument("valor numérico inválido");
  char buf[400];
  // %.8f rounds at the eighth decimal, so 0.123456789 becomes "0.12345679" before any cut.
  std::snprintf(buf, sizeof buf, "%.8f", value);
  std::string s = buf;
  // A tiny negative that rounds to zero prints as "-0.00000000"; dropping the sign makes
  // -0.0000000001 come out as "0.00".
  if (s == "-0.00000000") s.erase(0, 1);
  return s;
}

std::string cutDecimals(const std::string& s, int decimals) {
  const size_t dot = s.find('.');
  if (dot == std::string::npos) return s;
  if (decimals <= 0) return s.substr(0, dot);
  return s.substr(0, std::min(s.size(), dot + 1 + static_cast<size_t>(decimals)));
}

}  // namespace

std::string numToZeroText(double value, int width, int decimals) {
  std::string s = cutDecimals(fixedEight(value), decimals);
  if (width > 0 && s.size() < static_cast<size_t>(width))
    s.insert(0, static_cast<size_t>(width) - s.size(), '0');
  return s;
}

Value numToVarText(double value, int width, int decimals) {
  if (width == 0) return Value(Value(value).toInt()).toText();
  std::string s = cutDecimals(fixedEight(value), decimals);
  if (s.size() < static_cast<size_t>(width))
    s.insert(0, static_cast<size_t>(width) - s.size(), ' ');
  return Value(s);
}

std::string sqlQuote(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  // One backslash anywhere makes the whole literal an escape string, and inside it every backslash
  // is doubled: C:\dados becomes E'C:\\dados'.
  const bool escape = text.find('\\') != std::string_view::npos;
  if (escape) out += 'E';
  out += '\'';
  for (char c : text) {
    if (c == '\0') continue;  // a text column cannot hold it, and it would end the statement
    if (c == '\'') out += '\'';
    if (c == '\\') out += '\\';
    out += c;
  }
  out += '\'';
  return out;
}

std::string sqlVarToStr(const Value& value, std::string_view kind) {
  if (kind == "C") return sqlQuote(value.toText());
  if (kind == "N") {
    const double d = value.toDouble();
    if (!std::isfinite(d)) throw std::invalid_argument("valor numérico inválido em sqlVarToStr().");
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.15g", d);
    std::string s = buf;
    // snprintf follows the C locale, which may write a decimal comma; turning it back into '.'
    // keeps the literal valid SQL.
    for (char& c : s)
      if (c == ',') c = '.';
    return s;
  }
  if (kind == "I") return std::to_string(value.toInt());
  if (kind == "D") return sqlQuote(formatDateTime("yyyy/mm/dd", value.toDate()));
  if (kind == "H") return sqlQuote(formatDateTime("hh:nn:ss", value.toDate()));
  throw std::invalid_argument("Erro na definição do parâmetro em sqlVarToStr().");
}

}  // namespace shared
