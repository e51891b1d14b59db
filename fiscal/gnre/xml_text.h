// Writing the small XML texts of the GNRE messages: escaped values and elements that are
// left out when they have nothing to say.
#pragma once

#include <string>
#include <string_view>

namespace fiscal::gnre {

// The five characters XML reserves, as entities.
inline std::string escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '&': out += "&amp;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      default: out += c;
    }
  }
  return out;
}

// <name>value</name>, or nothing when the value is empty.
inline std::string tag(std::string_view name, std::string_view value) {
  if (value.empty()) return {};
  std::string out = "<";
  out.append(name).append(">").append(escape(value)).append("</").append(name).append(">");
  return out;
}

}  // namespace fiscal::gnre
