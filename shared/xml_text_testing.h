// For tests and fuzz targets of the storage form: a text as XML content or attribute value.
#pragma once

#include <string>
#include <string_view>

namespace shared::testing {

inline std::string escapedXml(std::string_view text, bool attribute) {
  std::string out;
  for (const char c : text) {
    if (c == '&')
      out += "&amp;";
    else if (c == '<')
      out += "&lt;";
    else if (c == '>')
      out += "&gt;";
    else if (c == '"' && attribute)
      out += "&quot;";
    else
      out += c;
  }
  return out;
}

}  // namespace shared::testing
