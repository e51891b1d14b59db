/*
 * Converts between Windows-1252 bytes, UTF-8 and UTF-32 code points. UTF-8 is read through
 * decodeOne, which takes one character at a time. On malformed input it returns U+FFFD and
 * consumes a single byte, so callers keep moving and resynchronise on the next byte. Windows-1252
 * differs from Latin-1 only in bytes 0x80..0x9F, which kHigh maps in both directions.
 */
#include "shared/encoding.h"

#include <array>

namespace shared {
namespace {

// Code points of the bytes 0x80..0x9F in Windows-1252; the rest of the upper half is Latin-1.
constexpr std::array<char32_t, 32> kHigh = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

int cp1252Byte(char32_t cp) {
  // Code points 0x80..0x9F map only through kHigh. So U+20AC gives 0x80, while U+0080 gives -1
  // because it is not in the table.
  if (cp < 0x80 || (cp >= 0xA0 && cp <= 0xFF)) return static_cast<int>(cp);
  for (size_t i = 0; i < kHigh.size(); ++i)
    if (kHigh[i] == cp) return static_cast<int>(0x80 + i);
  return -1;
}

// Decodes one character at text[i]; advances i. Returns U+FFFD (and sets bad) on malformed input.
char32_t decodeOne(std::string_view text, size_t& i, bool& bad) {
  const auto b0 = static_cast<unsigned char>(text[i]);
  bad = false;
  if (b0 < 0x80) {
    ++i;
    return b0;
  }
  int extra;
  char32_t cp;
  if ((b0 & 0xE0) == 0xC0) {
    extra = 1;
    cp = b0 & 0x1F;
  } else if ((b0 & 0xF0) == 0xE0) {
    extra = 2;
    cp = b0 & 0x0F;
  } else if ((b0 & 0xF8) == 0xF0) {
    extra = 3;
    cp = b0 & 0x07;
  } else {
    ++i;
    bad = true;
    return 0xFFFD;
  }
  // The check requires every continuation byte to lie inside the text. A two-byte lead as the last
  // byte is rejected.
  if (i + static_cast<size_t>(extra) >= text.size()) {
    ++i;
    bad = true;
    return 0xFFFD;
  }
  for (int k = 1; k <= extra; ++k) {
    const auto b = static_cast<unsigned char>(text[i + k]);
    if ((b & 0xC0) != 0x80) {
      ++i;
      bad = true;
      return 0xFFFD;
    }
    cp = (cp << 6) | (b & 0x3F);
  }
  static constexpr char32_t kMin[] = {0, 0x80, 0x800, 0x10000};
  // kMin rejects overlong forms: C0 80 decodes to 0, which is below 0x80, so it is bad. Surrogate
  // code points are rejected too.
  if (cp < kMin[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    ++i;
    bad = true;
    return 0xFFFD;
  }
  i += extra + 1;
  return cp;
}

}  // namespace

void appendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

std::string cp1252ToUtf8(std::string_view bytes) {
  std::string out;
  // Bytes from 0x80 up grow to two or three UTF-8 bytes. The extra eighth is only a first guess
  // for the reserve.
  out.reserve(bytes.size() + bytes.size() / 8);
  for (char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x80)
      out += c;
    else if (b < 0xA0)
      appendUtf8(out, kHigh[b - 0x80]);
    else
      appendUtf8(out, b);
  }
  return out;
}

std::string utf8ToCp1252(std::string_view text, bool* lossy) {
  std::string out;
  out.reserve(text.size());
  bool lost = false;
  for (size_t i = 0; i < text.size();) {
    bool bad;
    const char32_t cp = decodeOne(text, i, bad);
    const int b = bad ? -1 : cp1252Byte(cp);
    // Unmappable and malformed input both become '?'. A bad multi-byte sequence yields one '?' per
    // byte, because decodeOne steps one byte at a time.
    if (b < 0) {
      out += '?';
      lost = true;
    } else {
      out += static_cast<char>(b);
    }
  }
  // lossy is written only when a pointer is given.
  if (lossy) *lossy = lost;
  return out;
}

bool isUtf8(std::string_view text) {
  for (size_t i = 0; i < text.size();) {
    bool bad;
    decodeOne(text, i, bad);
    if (bad) return false;
  }
  return true;
}

std::u32string utf8ToU32(std::string_view text) {
  std::u32string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    bool bad;
    // Each malformed byte becomes its own U+FFFD.
    out += decodeOne(text, i, bad);
  }
  return out;
}

std::string u32ToUtf8(std::u32string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char32_t cp : text) appendUtf8(out, cp);
  return out;
}

size_t utf8Length(std::string_view text) {
  size_t n = 0;
  for (size_t i = 0; i < text.size();) {
    bool bad;
    decodeOne(text, i, bad);
    // Malformed bytes count one each.
    ++n;
  }
  return n;
}

std::string utf8Left(std::string_view text, size_t count) {
  size_t i = 0;
  for (size_t n = 0; n < count && i < text.size(); ++n) {
    bool bad;
    decodeOne(text, i, bad);
  }
  // The cut always falls on a character boundary. A count beyond the length returns the whole
  // text, and a count of 0 returns an empty string.
  return std::string(text.substr(0, i));
}

}  // namespace shared
