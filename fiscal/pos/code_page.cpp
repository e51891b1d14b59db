/*
 * Converts UTF-8 text to and from the single-byte code pages the receipt printers use. encodeText
 * splits the UTF-8 into code points and maps each one through byteFor. ASCII passes through
 * unchanged. Above ASCII, Latin-1 maps by identity for 0xA0..0xFF, code page 850 is looked up in
 * its 128-entry high table, and CP1252 goes through the shared converter. A code point with no
 * byte gets one more try through plainForm's ASCII substitutes before it becomes '?'. decodeText
 * reverses the mapping, and the 850 table serves both directions.
 */
#include "fiscal/pos/code_page.h"

#include "shared/encoding.h"

namespace fiscal::pos {
namespace {

// Code points of bytes 0x80..0xFF of code page 850.
constexpr char32_t kCp850High[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF,
    0x00EE, 0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
    0x00FF, 0x00D6, 0x00DC, 0x00F8, 0x00A3, 0x00D8, 0x00D7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA,
    0x00F1, 0x00D1, 0x00AA, 0x00BA, 0x00BF, 0x00AE, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x00C1, 0x00C2, 0x00C0, 0x00A9, 0x2563, 0x2551, 0x2557,
    0x255D, 0x00A2, 0x00A5, 0x2510, 0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x00E3, 0x00C3,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x00A4, 0x00F0, 0x00D0, 0x00CA, 0x00CB,
    0x00C8, 0x0131, 0x00CD, 0x00CE, 0x00CF, 0x2518, 0x250C, 0x2588, 0x2584, 0x00A6, 0x00CC, 0x2580,
    0x00D3, 0x00DF, 0x00D4, 0x00D2, 0x00F5, 0x00D5, 0x00B5, 0x00FE, 0x00DE, 0x00DA, 0x00DB, 0x00D9,
    0x00FD, 0x00DD, 0x00AF, 0x00B4, 0x00AD, 0x00B1, 0x2017, 0x00BE, 0x00B6, 0x00A7, 0x00F7, 0x00B8,
    0x00B0, 0x00A8, 0x00B7, 0x00B9, 0x00B3, 0x00B2, 0x25A0, 0x00A0};

// Printers lack a few typographic marks our texts carry; these have plain stand-ins.
char32_t plainForm(char32_t cp) {
  switch (cp) {
    // Dashes become a hyphen, so an en dash still prints on pages without it, as in "Item 100 -
    // café".
    case 0x2013: case 0x2014: return U'-';
    case 0x2018: case 0x2019: return U'\'';
    case 0x201C: case 0x201D: return U'"';
    // Any other code point comes back unchanged, so the caller's second byteFor call fails the
    // same way and the character turns into '?'.
    default: return cp;
  }
}

// Returns the page's byte for one code point, or -1 when the page has no byte for it.
int byteFor(char32_t cp, CodePage page) {
  // ASCII bytes are the same on all three pages, so no lookup is needed.
  if (cp < 0x80) return static_cast<int>(cp);
  switch (page) {
    // Latin-1 bytes equal their code points, but 0x80..0x9F are refused here, so U+0085 gets -1
    // rather than a control byte.
    case CodePage::Latin1: return cp >= 0xA0 && cp <= 0xFF ? static_cast<int>(cp) : -1;
    case CodePage::Cp850:
      // Linear search over the 128 entries, and the index gives the byte: U+00FC sits at index 1,
      // so it encodes as 0x81.
      for (int i = 0; i < 128; ++i)
        if (kCp850High[i] == cp) return 0x80 + i;
      return -1;
    case CodePage::Cp1252: {
      bool lossy = false;
      std::string one;
      // The shared converter takes UTF-8, so the single code point is first re-encoded as UTF-8.
      shared::appendUtf8(one, cp);
      const std::string b = shared::utf8ToCp1252(one, &lossy);
      // Only an exact one-byte result that the converter did not mark as lossy is accepted;
      // anything else counts as missing.
      return lossy || b.size() != 1 ? -1 : static_cast<unsigned char>(b[0]);
    }
  }
  // Reached only for a CodePage value outside the three listed.
  return -1;
}

}  // namespace

std::string encodeText(std::string_view utf8, CodePage page, bool* lossy) {
  std::string out;
  // Each code point yields exactly one output byte and takes at least one UTF-8 byte, so the input
  // size is an upper bound.
  out.reserve(utf8.size());
  bool replaced = false;
  for (char32_t cp : shared::utf8ToU32(utf8)) {
    int b = byteFor(cp, page);
    // Second try with the plain substitute, e.g. U+2019 becomes '\'' (0x27), which every page
    // holds.
    if (b < 0) b = byteFor(plainForm(cp), page);
    if (b < 0) {
      // A character that still has no byte is printed as '?', never dropped, so the column layout
      // keeps one cell per character.
      b = '?';
      replaced = true;
    }
    out.push_back(static_cast<char>(b));
  }
  // Only written when the caller passed a pointer; the flag is true if any character fell through
  // to '?'.
  if (lossy) *lossy = replaced;
  return out;
}

std::string decodeText(std::string_view bytes, CodePage page) {
  switch (page) {
    case CodePage::Cp1252: return shared::cp1252ToUtf8(bytes);
    case CodePage::Latin1: {
      std::string out;
      // Every Latin-1 byte is its own code point, so each byte is just re-encoded as UTF-8.
      for (unsigned char c : bytes) shared::appendUtf8(out, c);
      return out;
    }
    case CodePage::Cp850: {
      std::string out;
      // The same table encodeText searches; bytes below 0x80, including control bytes, pass
      // through as ASCII.
      for (unsigned char c : bytes) shared::appendUtf8(out, c < 0x80 ? char32_t(c) : kCp850High[c - 0x80]);
      return out;
    }
  }
  // An unknown CodePage value decodes to an empty string.
  return {};
}

}  // namespace fiscal::pos
