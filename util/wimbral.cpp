// Wimbral: tells the ERP whether a program with a given executable file name is running.
//
// The caller passes an "ANSI" (Windows-1252) name; process names arrive as UTF-8. Both are
// decoded to Unicode and upper-cased before comparing, so "explorer.exe" finds EXPLORER.EXE
// and "pão.exe" finds "PÃO.EXE".
#include "wimbral.h"

#include "platform/platform.h"
#include "shared/encoding.h"

#include <cstdint>
#include <string>
#include <string_view>

#ifdef _WIN32
#include "platform/windows_headers.h"
#else
#include <locale.h>
#include <wctype.h>
#endif

namespace {

#ifdef _WIN32

char32_t upper(char32_t c) {
  if (c > 0xFFFF) return c;
  wchar_t unit = static_cast<wchar_t>(c);
  CharUpperBuffW(&unit, 1);  // in the user's locale, as Windows compares file names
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

// Every character upper-cased with upper() above; the C library's global locale plays no part.
std::u32string upperCase(std::u32string text) {
  for (char32_t& c : text) c = upper(c);
  return text;
}

// The wanted name: Windows-1252 bytes, each one character.
std::u32string wantedName(std::string_view ansiName) {
  return upperCase(shared::utf8ToU32(shared::cp1252ToUtf8(ansiName)));
}

// A process's name: malformed UTF-8 decodes as U+FFFD, which no Windows-1252 name can
// produce, so such a name never matches.
std::u32string processName(std::string_view utf8Name) {
  return upperCase(shared::utf8ToU32(utf8Name));
}

}  // namespace

WIMBRAL_API int32_t WIMBRAL_CALL IsExeRunning(const char* exeName) {
  try {
    const std::string_view name = exeName ? std::string_view(exeName) : std::string_view();
    // Process names carry no folder, so a name with one can never match.
    if (name.empty() || name.find_first_of("/\\") != std::string_view::npos) return 0;
    const std::u32string wanted = wantedName(name);
    for (const platform::ProcessEntry& process : platform::processList())
      if (processName(process.exeName) == wanted) return 1;
    return 0;
  } catch (...) {
    return 0;  // nothing may cross into the caller
  }
}
