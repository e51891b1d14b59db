/*
 * Character-aware text helpers: functions that count or change letters decode UTF-8 to code
 * points, work on those and encode the result, while trimming, digit filtering and list searches
 * work on bytes. Case mapping handles ASCII and the Latin-1 letters itself and leaves other
 * characters to the C library; inList builds on trim and upperCase.
 */
#include "shared/text.h"

#include <cwctype>

#include "shared/encoding.h"

namespace shared {
namespace {

char32_t upperChar(char32_t c) {
  if (c >= 'a' && c <= 'z') return c - 32;
  if (c < 0x80) return c;
  // Latin-1 à to þ sit 0x20 above their capitals, except 0xF7, the division sign; ÿ's capital Ÿ is
  // U+0178, outside Latin-1. Anything else goes to std::towupper, whose result depends on the
  // current locale.
  if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return c - 0x20;
  if (c == 0xFF) return 0x178;
  return static_cast<char32_t>(std::towupper(static_cast<wint_t>(c)));
}

char32_t lowerChar(char32_t c) {
  if (c >= 'A' && c <= 'Z') return c + 32;
  if (c < 0x80) return c;
  // Mirror of upperChar: À to Þ except 0xD7, the multiplication sign.
  if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return c + 0x20;
  if (c == 0x178) return 0xFF;
  return static_cast<char32_t>(std::towlower(static_cast<wint_t>(c)));
}

}  // namespace

void arrayAddStr(TArrayOfString& list, std::string text) { list.push_back(std::move(text)); }

std::string copyFrom(std::string_view text, int start, int count) {
  const std::u32string u = utf8ToU32(text);
  // A start below 1 counts as 1 and any negative count means up to the end; a count past the end
  // is cut by substr.
  if (start < 1) start = 1;
  if (static_cast<size_t>(start) > u.size()) return {};
  const size_t from = static_cast<size_t>(start - 1);
  const size_t n = count < 0 ? u.size() - from : static_cast<size_t>(count);
  return u32ToUtf8(std::u32string_view(u).substr(from, n));
}

std::string padLeft(std::string_view text, int width, char fill) {
  const size_t len = utf8Length(text);
  // Width counts characters, so "ã" (two bytes) padded to 3 gets two fills.
  if (width <= 0 || len >= static_cast<size_t>(width)) return std::string(text);
  return std::string(static_cast<size_t>(width) - len, fill) + std::string(text);
}

bool inList(std::string_view item, std::string_view list, bool ignoreCase) {
  std::string l(list);
  // "a|b|c" becomes "|a|b|c|"; an empty list becomes "|" here and "||" below.
  if (l.empty() || l.front() != '|') l.insert(l.begin(), '|');
  if (l.back() != '|' || l.size() == 1) l += '|';
  // The needle carries its own bars so "b" cannot match inside "|ab|"; an item holding a bar can
  // span two entries.
  std::string needle = "|" + trim(item) + "|";
  if (ignoreCase) {
    l = upperCase(l);
    needle = upperCase(needle);
  }
  return l.find(needle) != std::string::npos;
}

bool intInList(long long number, std::string_view list) {
  const std::string needle = "|" + std::to_string(number) + "|";
  return list.find(needle) != std::string_view::npos;
}

bool startsWithDigit(std::string_view text) {
  return !text.empty() && text[0] >= '0' && text[0] <= '9';
}

std::string onlyDigits(std::string_view text) {
  std::string out;
  for (char c : text)
    if (c >= '0' && c <= '9') out += c;
  return out;
}

std::string boolToSN(bool flag) { return flag ? "S" : "N"; }

bool snToBool(std::string_view text) { return text == "S"; }

std::string osArchitectureText(int kind) {
  switch (kind) {
    case 0: return "Win32NT";
    case 1: return "Win64NT";
    default: return "UNKNOWN OS architecture";
  }
}

std::string trimLeft(std::string_view text) {
  size_t b = 0;
  while (b < text.size() && static_cast<unsigned char>(text[b]) <= ' ') ++b;
  return std::string(text.substr(b));
}

std::string trimRight(std::string_view text) {
  size_t e = text.size();
  while (e > 0 && static_cast<unsigned char>(text[e - 1]) <= ' ') --e;
  return std::string(text.substr(0, e));
}

std::string trim(std::string_view text) { return trimLeft(trimRight(text)); }

std::string upperCase(std::string_view text) {
  std::u32string u = utf8ToU32(text);
  for (char32_t& c : u) c = upperChar(c);
  return u32ToUtf8(u);
}

std::string lowerCase(std::string_view text) {
  std::u32string u = utf8ToU32(text);
  for (char32_t& c : u) c = lowerChar(c);
  return u32ToUtf8(u);
}

std::string replaceAll(std::string_view text, std::string_view from, std::string_view to) {
  // An empty pattern would match at the same position forever.
  if (from.empty()) return std::string(text);
  std::string out;
  out.reserve(text.size());
  size_t pos = 0;
  while (true) {
    const size_t hit = text.find(from, pos);
    if (hit == std::string_view::npos) break;
    out.append(text.substr(pos, hit - pos));
    out.append(to);
    // The scan resumes after the match, so replacements are not rescanned and matches never
    // overlap: "aaa" with "aa" to "a" gives "aa".
    pos = hit + from.size();
  }
  out.append(text.substr(pos));
  return out;
}

std::vector<std::string> splitLines(std::string_view text) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' || text[i] == '\n') {
      lines.emplace_back(text.substr(start, i - start));
      // CR LF counts as one break; LF CR counts as two.
      if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
      start = i + 1;
    }
  }
  // Text after the last break is a line; a final break leaves start at the end and adds nothing.
  if (start < text.size()) lines.emplace_back(text.substr(start));
  return lines;
}

}  // namespace shared
