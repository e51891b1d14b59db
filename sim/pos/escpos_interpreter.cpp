/*
 * Turns a printer byte stream into Paper. run resets the state and walks the bytes: printable
 * characters gather in a pending line, a line feed closes it, and ESC, GS and DLE go to handlers
 * that each return the index of the next byte to read. The handlers branch on model_ and escPos(),
 * so one command can mean different things on different models. Any byte sequence not handled is
 * logged in hex in paper_.unknown and the walk goes on. Images, barcodes, QR codes, cuts and
 * drawer pulses are added as items of their own, in stream order.
 */
#include "sim/pos/escpos_interpreter.h"

#include <algorithm>
#include <cstdio>

namespace sim::pos {
namespace {

// Returns 0 past the end, so a handler reading the parameters of a truncated command sees zeros
// instead of reading out of range; the index it returns may then lie past the end, which ends
// run's loop.
unsigned at(std::string_view s, size_t i) { return i < s.size() ? static_cast<unsigned char>(s[i]) : 0u; }

// Tests only the low bit, so 1 and '1' both mean on, and 0 and '0' both mean off.
bool flag(unsigned n) { return (n & 1u) != 0; }  // 0/1 or '0'/'1'

// The text a CODE-128 symbol carries: after "{B" (or "{A") the bytes themselves, after "{C"
// each byte a pair of digits.
std::string code128Text(std::string_view data) {
  // The caller has already checked that the data is at least two bytes long and starts with '{'.
  // Example: "{C" followed by bytes 12 and 5 gives "1205"; any byte above 99 turns the whole text
  // into "?".
  if (data[1] != 'C') return std::string(data.substr(2));
  std::string digits;
  for (size_t k = 2; k < data.size(); ++k) {
    const unsigned v = static_cast<unsigned char>(data[k]);
    if (v > 99) return "?";
    digits += static_cast<char>('0' + v / 10);
    digits += static_cast<char>('0' + v % 10);
  }
  return digits;
}

// Only the low nibble counts, so 1 and '1' both center, 2 and '2' both right-align, and every
// other value aligns left.
PaperAlign alignOf(unsigned n) {
  switch (n & 0x0Fu) {
    case 1: return PaperAlign::Center;
    case 2: return PaperAlign::Right;
    default: return PaperAlign::Left;
  }
}

}  // namespace

EscPosInterpreter::EscPosInterpreter(PrinterModel model) : model_(model) { reset(); }

void EscPosInterpreter::reset() {
  style_ = PaperText{};
  // ESC @ calls this in mid-stream, so it drops the alignment and styles and also puts back the
  // model's default code page, losing any page chosen by ESC t.
  page_ = model_ == PrinterModel::Daruma ? fiscal::pos::CodePage::Latin1 : fiscal::pos::CodePage::Cp850;
}

void EscPosInterpreter::setCodePage(int n) {
  using fiscal::pos::CodePage;
  // Under escPos() only 16 selects Cp1252, and on Diebold only 4 or '4' does; every other value
  // and model gets Cp850, so after any ESC t Daruma leaves its Latin1 default.
  if (escPos()) page_ = n == 16 ? CodePage::Cp1252 : CodePage::Cp850;
  else if (model_ == PrinterModel::Diebold) page_ = (n == 4 || n == '4') ? CodePage::Cp1252 : CodePage::Cp850;
  else page_ = CodePage::Cp850;
}

void EscPosInterpreter::endLine() {
  // A feed after graphics with no text only clears the flag; the image stays the last item, so
  // bandImage can extend it.
  if (pending_.empty() && lineHasGraphics_) {
    lineHasGraphics_ = false;
    return;  // the feed that ends a line of graphics prints no text line
  }
  // A bare feed gives an empty line in the current style. The text is decoded with the code page
  // in force at the line's end, so a page change in mid-line applies to the whole line.
  PaperText line = pending_.empty() ? style_ : lineStyle_;
  line.text = fiscal::pos::decodeText(pending_, page_);
  paper_.items.push_back(line);
  pending_.clear();
  lineHasGraphics_ = false;
}

// A character takes the styles in force when it arrives; a line is bold, wide... when any
// of its characters is.
void EscPosInterpreter::text(char c) {
  // Example: "ab" with bold turned on between the two characters gives a bold line. Alignment is
  // not merged, so a line keeps the alignment in force at its first character.
  if (pending_.empty()) {
    lineStyle_ = style_;
  } else {
    lineStyle_.bold |= style_.bold;
    lineStyle_.wide |= style_.wide;
    lineStyle_.tall |= style_.tall;
    lineStyle_.condensed |= style_.condensed;
  }
  pending_.push_back(c);
}

void EscPosInterpreter::unknown(std::string_view s, size_t i, size_t n) {
  std::string hex;
  // Each byte becomes two hex digits and a space, stopping at the end of s even when n reaches
  // past it.
  for (size_t k = i; k < i + n && k < s.size(); ++k) {
    char b[4];
    std::snprintf(b, sizeof b, "%02X ", at(s, k));
    hex += b;
  }
  paper_.unknown.push_back(hex);
}

Paper EscPosInterpreter::run(std::string_view s) {
  // Paper, pending text, style and code page start fresh on every run; storedQr_, qrModule_ and
  // lineHasGraphics_ are not reset and carry over from earlier runs.
  paper_ = Paper{};
  pending_.clear();
  reset();
  size_t i = 0;
  while (i < s.size()) {
    const unsigned c = at(s, i);
    switch (c) {
      case 0x0A: endLine(); ++i; break;
      // CR is ignored, so CR LF ends just one line.
      case 0x0D: ++i; break;
      case 0x1B: i = esc(s, i); break;
      case 0x1D: i = gs(s, i); break;
      case 0x10: i = dle(s, i); break;
      case 0x0F: style_.condensed = true; ++i; break;
      case 0x12: style_.condensed = false; ++i; break;
      case 0x0E: style_.wide = true; ++i; break;
      case 0x14: style_.wide = false; ++i; break;
      case 0x11: case 0x13:
        // Bold on and off are single control bytes only on Daruma; other models log them as
        // unknown.
        if (model_ == PrinterModel::Daruma) style_.bold = c == 0x11;
        else unknown(s, i, 1);
        ++i;
        break;
      case 0x19:
        // Closes the pending line and then adds blank lines, four line ends in all.
        if (model_ == PrinterModel::Daruma) for (int k = 0; k < 4; ++k) endLine();
        ++i;
        break;
      case 0x07: ++i; break;  // bell
      default:
        if (c < 0x20) unknown(s, i, 1);
        else text(static_cast<char>(c));
        ++i;
    }
  }
  // Text with no final feed still becomes a line.
  if (!pending_.empty()) endLine();
  return paper_;
}

size_t EscPosInterpreter::esc(std::string_view s, size_t i) {
  const unsigned cmd = at(s, i + 1);
  const unsigned n = at(s, i + 2);
  const bool bemaLike = model_ == PrinterModel::Bematech || model_ == PrinterModel::Diebold;
  switch (cmd) {
    // Commands without a parameter return i + 2 and those with one return i + 3, so the count of
    // bytes used differs by model for the same command letter.
    case '@': reset(); return i + 2;
    case 't': setCodePage(static_cast<int>(n)); return i + 3;
    case 'a':
      if (model_ == PrinterModel::Daruma) break;
      style_.align = alignOf(n);
      return i + 3;
    case 'j':
      if (model_ != PrinterModel::Daruma) break;
      style_.align = alignOf(n);
      return i + 3;
    case 'E':
      if (escPos()) {
        style_.bold = flag(n);
        return i + 3;
      }
      // Outside escPos() ESC E takes no parameter and only sets bold; ESC F clears it.
      style_.bold = true;
      return i + 2;
    case 'F': if (escPos()) break; style_.bold = false; return i + 2;
    case '!':
      style_.bold = (n & 0x08) != 0;
      style_.tall = (n & 0x10) != 0;
      style_.wide = (n & 0x20) != 0;
      // Outside escPos() ESC ! also sets condensed, from bit 0 on Diebold only and cleared on
      // every other model; under escPos() condensed is left alone.
      if (!escPos()) style_.condensed = model_ == PrinterModel::Diebold && (n & 0x01) != 0;
      return i + 3;
    case 'M': if (!escPos()) break; style_.condensed = flag(n); return i + 3;
    // Skipped without effect: ESC - and ESC G always use 3 bytes, ESC 4 uses 3 under escPos() and
    // 2 otherwise.
    case '-': case 'G': case '4': return i + (escPos() || cmd != '4' ? 3 : 2);
    case '5': return i + 2;
    case 'W': if (escPos()) break; style_.wide = flag(n); return i + 3;
    case 'd':
      if (escPos()) {
        for (unsigned k = 0; k < n; ++k) endLine();
      } else {
        style_.tall = flag(n);
      }
      return i + 3;
    case 'w':
      if (model_ == PrinterModel::Daruma) {
        style_.tall = flag(n);
        return i + 3;
      }
      if (!bemaLike) break;
      paper_.items.push_back(PaperCut{false});
      return i + 2;
    case 'f':
      if (escPos() || model_ == PrinterModel::Diebold) break;
      // Feeds as many lines as the byte after n holds, but only when n's low bit is set; 4 bytes
      // are used either way.
      if (flag(n)) for (unsigned k = 0; k < at(s, i + 3); ++k) endLine();
      return i + 4;
    case '2': return i + 2;
    case '3': case 'J': case 'A': return i + 3;
    case 0x0F: style_.condensed = true; return i + 2;
    case 'H': case 'P': if (model_ != PrinterModel::Bematech) break; style_.condensed = false; return i + 2;
    case 'i': if (!bemaLike) break; paper_.items.push_back(PaperCut{false}); return i + 2;
    case 'm': if (escPos()) break; paper_.items.push_back(PaperCut{true}); return i + 2;
    case 'p':
      ++paper_.drawerPulses;
      // Daruma's pulse has no parameters; the other models take three parameter bytes.
      return i + (model_ == PrinterModel::Daruma ? 2 : 5);
    case 'v': if (model_ != PrinterModel::Bematech) break; ++paper_.drawerPulses; return i + 3;
    case 0x80: if (model_ != PrinterModel::Bematech) break; ++paper_.drawerPulses; return i + 3;
    case '&': if (model_ != PrinterModel::Diebold) break; ++paper_.drawerPulses; return i + 5;
    // Column count is little-endian, n plus the next byte times 256, one byte per column, with
    // data starting at i + 4.
    case 'K': return bandImage(s, i + 4, n + at(s, i + 3) * 256u, 1);
    case '*': {
      // Mode 0 gives no columns, and modes of 32 and up use 3 bytes per column. Example: mode 33
      // with count bytes 200, 0 reads 200 columns and 600 data bytes.
      const size_t cols = n == 0 ? 0 : at(s, i + 3) + at(s, i + 4) * 256u;
      return bandImage(s, i + 5, cols, at(s, i + 2) >= 32 ? 3 : 1);
    }
    case 0x81: {
      if (model_ != PrinterModel::Daruma) break;
      // The size counts from byte i + 4, which holds the module; the text starts at i + 6, so it
      // is size - 2 bytes long. A size under 2 is logged as unknown.
      const size_t size = n + at(s, i + 3) * 256u;
      if (size < 2) break;
      paper_.items.push_back(PaperQr{std::string(s.substr(i + 6, size - 2)), static_cast<int>(at(s, i + 4))});
      return i + 4 + size;
    }
    case 'b': {
      if (model_ != PrinterModel::Daruma) break;
      // The barcode text runs from i + 6 to the next NUL; with no NUL the command is logged as
      // unknown.
      const size_t end = s.find('\0', i + 6);
      if (end == std::string_view::npos) break;
      paper_.items.push_back(PaperBarcode{std::string(s.substr(i + 6, end - i - 6))});
      return end + 1;
    }
    case '|': {
      if (model_ != PrinterModel::Diebold) break;
      const size_t len = at(s, i + 6);
      paper_.items.push_back(PaperBarcode{std::string(s.substr(i + 7, len))});
      return i + 7 + len;
    }
    case '(':
      if (model_ == PrinterModel::Diebold && n == 'k') return escPosQr(s, i, false);
      break;
    default: break;
  }
  // Three bytes are logged but only ESC and the command byte are skipped, so the byte after them
  // is read again as ordinary input.
  unknown(s, i, 3);
  return i + 2;
}

size_t EscPosInterpreter::gs(std::string_view s, size_t i) {
  const unsigned cmd = at(s, i + 1);
  const unsigned n = at(s, i + 2);
  switch (cmd) {
    case '!':
      // Any bit in the high nibble sets wide and any bit in the low nibble sets tall; the size
      // factors are reduced to these two flags.
      style_.wide = (n & 0xF0) != 0;
      style_.tall = (n & 0x0F) != 0;
      return i + 3;
    case 'V':
      // With 0x41 or 0x42 one more byte follows; 0x42 sets the cut flag and 0x41 clears it, while
      // other values use the low bit of n.
      if (n == 0x41 || n == 0x42) {
        paper_.items.push_back(PaperCut{n == 0x42});
        return i + 4;
      }
      paper_.items.push_back(PaperCut{flag(n)});
      return i + 3;
    case 'h': case 'w': case 'H': case 'f': return i + 3;
    // Every model but Diebold reads QR codes through GS ( k; Diebold reads them through ESC ( k.
    case '(': if (n == 'k' && model_ != PrinterModel::Diebold) return escPosQr(s, i, true); break;
    case 'k':
      if (n == 'I') {
        const size_t len = at(s, i + 3);
        std::string data(s.substr(i + 4, len));
        // Under escPos() data of two or more bytes starting with '{' is read as CODE-128 text;
        // otherwise the raw bytes are recorded.
        if (escPos() && data.size() >= 2 && data[0] == '{') data = code128Text(data);
        paper_.items.push_back(PaperBarcode{data});
        return i + 4 + len;
      }
      if (n == 'Q' && model_ == PrinterModel::Bematech) {
        const size_t len = at(s, i + 7) + at(s, i + 8) * 256u;
        // Length is little-endian at i + 7, data starts at i + 9, and the module is byte i + 4
        // shifted right by one.
        paper_.items.push_back(PaperQr{std::string(s.substr(i + 9, len)), static_cast<int>(at(s, i + 4) >> 1)});
        return i + 9 + len;
      }
      break;
    case 'v':
      // The byte at i + 3 is skipped, so the raster header starts at i + 4.
      if (n == '0' && model_ != PrinterModel::Daruma) return rasterImage(s, i + 4);
      break;
    default: break;
  }
  unknown(s, i, 3);
  return i + 2;
}

size_t EscPosInterpreter::dle(std::string_view s, size_t i) {
  const unsigned cmd = at(s, i + 1);
  if (cmd == 0x04 || cmd == 0x02) return i + 3;  // status requests: nothing printed
  if (cmd == 0x58 && model_ == PrinterModel::Daruma) return rasterImage(s, i + 3);  // DLE X
  if (cmd == 0x14) {
    ++paper_.drawerPulses;
    return i + 5;
  }
  unknown(s, i, 3);
  // Only the DLE byte is skipped, so its next bytes are read again.
  return i + 1;
}

// A raster bit image: xL xH (bytes per row) yL yH (rows), then the rows, MSB on the left.
size_t EscPosInterpreter::rasterImage(std::string_view s, size_t i) {
  PaperImage img;
  const size_t xBytes = at(s, i) + at(s, i + 1) * 256u;
  const size_t rows = at(s, i + 2) + at(s, i + 3) * 256u;
  const size_t available = s.size() > i + 4 ? s.size() - i - 4 : 0;
  img.width = static_cast<int>(xBytes * 8);
  // Height is cut to the full rows actually present. Example: 2 bytes per row, 10 rows, 7 data
  // bytes give height 3; the returned index still counts all 10 rows, which ends the run.
  img.height = static_cast<int>(xBytes == 0 ? 0 : std::min(rows, available / xBytes));
  img.dots.assign(static_cast<size_t>(img.width) * img.height, false);
  for (int y = 0; y < img.height; ++y)
    for (int x = 0; x < img.width; ++x)
      img.dots[static_cast<size_t>(y) * img.width + x] =
          (at(s, i + 4 + static_cast<size_t>(y) * xBytes + x / 8) & (0x80u >> (x % 8))) != 0;
  paper_.items.push_back(std::move(img));
  return i + 4 + xBytes * rows;
}

// GS ( k / ESC ( k, symbol type 31h: keep the stored data, print it on function 51h.
size_t EscPosInterpreter::escPosQr(std::string_view s, size_t i, bool) {
  // len counts from byte i + 5: symbol type, function, a third byte, then data from i + 8, which
  // is why storing keeps len - 3 bytes.
  const size_t len = at(s, i + 3) + at(s, i + 4) * 256u;
  const unsigned fn = at(s, i + 6);
  if (at(s, i + 5) == 0x31) {
    if (fn == 0x43) qrModule_ = static_cast<int>(at(s, i + 7));
    if (fn == 0x50 && len >= 3) storedQr_ = std::string(s.substr(i + 8, len - 3));
    // Prints the last stored data, which may come from an earlier command or an earlier run.
    if (fn == 0x51) paper_.items.push_back(PaperQr{storedQr_, qrModule_});
  }
  // Every function, and every other symbol type, is skipped as a whole by its length.
  return i + 5 + len;
}

// ESC K / ESC *: one band of columns, each `bytesPerColumn` bytes tall (MSB on top), put
// under the band before it when only line ends came between.
size_t EscPosInterpreter::bandImage(std::string_view s, size_t i, size_t count, int bytesPerColumn) {
  const int rows = 8 * bytesPerColumn;
  PaperImage* img = paper_.items.empty() ? nullptr : std::get_if<PaperImage>(&paper_.items.back());
  // The last item is extended when it is an image of the same width and no text is pending.
  // Example: two 200-column bands of 3 bytes with a feed between them make one image 48 dots tall.
  if (!img || !lineHasGraphics_ || img->width != static_cast<int>(count)) {
    if (!img || img->width != static_cast<int>(count) || !pending_.empty()) {
      paper_.items.push_back(PaperImage{static_cast<int>(count), 0, {}, bytesPerColumn == 1 ? 3 : 1});
      img = &std::get<PaperImage>(paper_.items.back());
    }
  }
  // New rows go below the old height; resizing keeps the earlier rows because the dots are stored
  // row by row at a fixed width.
  const int top = img->height;
  img->height += rows;
  img->dots.resize(static_cast<size_t>(img->width) * img->height, false);
  for (size_t x = 0; x < count; ++x)
    for (int b = 0; b < bytesPerColumn; ++b) {
      const unsigned byte = at(s, i + x * bytesPerColumn + b);
      for (int bit = 0; bit < 8; ++bit)
        if (byte & (0x80u >> bit))
          img->dots[static_cast<size_t>(top + b * 8 + bit) * img->width + x] = true;
    }
  lineHasGraphics_ = true;
  // The flag makes the next feed add no empty text line; the index returned counts all declared
  // data bytes, even past the end of s.
  return i + count * bytesPerColumn;
}

}  // namespace sim::pos
