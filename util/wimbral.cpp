// Wimbral: tells the ERP whether a program with a given executable file name is running.
//
// The caller passes an "ANSI" (Windows-1252) name; process names arrive as UTF-8. Both are
// decoded to Unicode and upper-cased before comparing, so "explorer.exe" finds EXPLORER.EXE
// and "pão.exe" finds "PÃO.EXE".
#include "wimbral.h"

#include "platform/platform.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX  // no min and max macros: std::max is used below
#endif
#include <windows.h>
#else
#include <locale.h>
#include <wctype.h>
#endif

namespace {

// Windows-1252 0x80..0x9F; the rest of the code page coincides with Latin-1. The five
// undefined bytes keep their C1 value, as Windows does.
constexpr char32_t kCp1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

std::u32string fromCp1252(std::string_view bytes) {
  std::u32string text;
  text.reserve(bytes.size());
  for (const unsigned char byte : bytes)
    text.push_back(byte >= 0x80 && byte <= 0x9F ? kCp1252High[byte - 0x80] : char32_t(byte));
  return text;
}

// Malformed bytes become U+FFFD, which no Windows-1252 name can produce, so they never match.
std::u32string fromUtf8(std::string_view bytes) {
  std::u32string text;
  text.reserve(bytes.size());
  size_t i = 0;
  while (i < bytes.size()) {
    const unsigned char lead = static_cast<unsigned char>(bytes[i]);
    int extra = 0;
    char32_t cp = 0;
    if (lead < 0x80) cp = lead;
    else if (lead >= 0xC2 && lead <= 0xDF) extra = 1, cp = lead & 0x1F;
    else if (lead >= 0xE0 && lead <= 0xEF) extra = 2, cp = lead & 0x0F;
    else if (lead >= 0xF0 && lead <= 0xF4) extra = 3, cp = lead & 0x07;
    else {
      text.push_back(0xFFFD);
      ++i;
      continue;
    }
    size_t j = i + 1;
    for (; j <= i + size_t(extra) && j < bytes.size(); ++j) {
      const unsigned char next = static_cast<unsigned char>(bytes[j]);
      if ((next & 0xC0) != 0x80) break;
      cp = (cp << 6) | (next & 0x3F);
    }
    const bool complete = j == i + size_t(extra) + 1;
    const bool shortest = extra == 0 || (extra == 1 && cp >= 0x80) ||
                          (extra == 2 && cp >= 0x800) || (extra == 3 && cp >= 0x10000);
    const bool valid = cp <= 0x10FFFF && (cp < 0xD800 || cp > 0xDFFF);
    text.push_back(complete && shortest && valid ? cp : char32_t(0xFFFD));
    i = complete ? j : std::max(j, i + 1);
  }
  return text;
}

#ifdef _WIN32

char32_t upper(char32_t c) {
  if (c > 0xFFFF) return c;
  wchar_t unit = static_cast<wchar_t>(c);
  CharUpperBuffW(&unit, 1);  // the user's locale, as the original comparison did
  return unit;
}

#else

// Upper case of the letters Windows-1252 can spell, for when no Unicode locale is installed.
char32_t latinUpper(char32_t c) {
  if ((c >= U'a' && c <= U'z') || (c >= 0xE0 && c <= 0xFE && c != 0xF7)) return c - 0x20;
  switch (c) {
    case 0xB5: return 0x039C;  // micro sign
    case 0xFF: return 0x0178;
    case 0x0161: return 0x0160;
    case 0x0153: return 0x0152;
    case 0x017E: return 0x017D;
    default: return c;
  }
}

// A locale object of our own: a library must never change the process's locale.
class UnicodeCase {
public:
  UnicodeCase() : locale_(::newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t(0))) {}
  ~UnicodeCase() {
    if (locale_ != locale_t(0)) ::freelocale(locale_);
  }
  UnicodeCase(const UnicodeCase&) = delete;
  UnicodeCase& operator=(const UnicodeCase&) = delete;

  char32_t upper(char32_t c) const {
    if (locale_ == locale_t(0)) return latinUpper(c);
    return static_cast<char32_t>(::towupper_l(static_cast<wint_t>(c), locale_));
  }

private:
  locale_t locale_;
};

char32_t upper(char32_t c) {
  static const UnicodeCase unicodeCase;
  return unicodeCase.upper(c);
}

#endif

std::u32string upperCase(std::u32string text) {
  for (char32_t& c : text) c = upper(c);
  return text;
}

}  // namespace

WIMBRAL_API int32_t WIMBRAL_CALL IsExeRunning(const char* exeName) {
  try {
    const std::string_view name = exeName ? std::string_view(exeName) : std::string_view();
    // Process names carry no folder, so a name with one can never match.
    if (name.empty() || name.find_first_of("/\\") != std::string_view::npos) return 0;
    const std::u32string wanted = upperCase(fromCp1252(name));
    for (const platform::ProcessEntry& process : platform::processList())
      if (upperCase(fromUtf8(process.exeName)) == wanted) return 1;
    return 0;
  } catch (...) {
    return 0;  // nothing may cross into the caller
  }
}
