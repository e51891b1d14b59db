/*
 * Produces the raw command bytes for each supported printer model. Layout code asks a Dialect for
 * bold, alignment, feeds, cuts, the drawer pulse, QR and CODE-128 symbols, and gets the sequence
 * that model takes. Every method switches on the model the Dialect holds; Epson and Vox usually
 * share one form while the others differ. Counts go in as single bytes or low/high pairs, so
 * inputs are clamped or truncated before they are counted. The code page chosen here must match
 * what initialise() selects, or encoded text prints wrongly.
 */
#include "fiscal/pos/dialect.h"

#include <algorithm>

namespace fiscal::pos {
namespace {

// An even run of digits as CODE-128 set C bytes (each pair's value, 0 to 99); empty for any
// other text.
std::string digitPairs(std::string_view digits) {
  if (digits.empty() || digits.size() % 2 != 0) return {};
  std::string out;
  for (std::size_t i = 0; i < digits.size(); i += 2) {
    const char a = digits[i], b = digits[i + 1];
    // A single non-digit makes the whole text unusable for set C, and the caller then falls back
    // to the raw text.
    if (a < '0' || a > '9' || b < '0' || b > '9') return {};
    // Each pair becomes its numeric value: "0123" gives the bytes 1 and 23.
    out += static_cast<char>((a - '0') * 10 + (b - '0'));
  }
  return out;
}

std::string bytes(std::initializer_list<int> values) {
  std::string out;
  // Values are masked to their low byte, so callers must keep counts within range themselves.
  for (int v : values) out.push_back(static_cast<char>(v & 0xFF));
  return out;
}

// Little-endian two-byte count: 300 gives the bytes 44 and 1.
std::string lowHigh(size_t n) { return bytes({static_cast<int>(n % 256), static_cast<int>(n / 256)}); }

// GS ( k / ESC ( k function with cn 31h: prefix, pL pH, cn, the rest.
std::string qrFunction(int prefix, std::string_view rest) {
  // The count covers the rest plus the cn byte, hence size + 1.
  return bytes({prefix, 0x28, 0x6B}) + lowHigh(rest.size() + 1) + "\x31" + std::string(rest);
}

std::string qrFunctions(int prefix, std::string_view data, int module) {
  // Five functions are sent in order; the module size is the parameter of the second, and the data
  // follows "\x50\x30" in the fourth.
  return qrFunction(prefix, bytes({0x41, 0x32, 0x00})) + qrFunction(prefix, bytes({0x43, module})) +
         qrFunction(prefix, bytes({0x45, 0x31})) + qrFunction(prefix, "\x50\x30" + std::string(data)) +
         qrFunction(prefix, bytes({0x51, 0x30}));
}

}  // namespace

const char* modelName(PrinterModel model) {
  switch (model) {
    case PrinterModel::Bematech: return "Bematech";
    case PrinterModel::Epson: return "Epson";
    case PrinterModel::Daruma: return "Daruma";
    case PrinterModel::Diebold: return "Diebold";
    case PrinterModel::Vox: return "Vox";
  }
  // An out-of-range model value gets an empty name.
  return "";
}

int Dialect::normalColumns() const {
  return model_ == PrinterModel::Epson ? 42 : 48;
}

int Dialect::condensedColumns() const {
  switch (model_) {
    case PrinterModel::Epson: return 56;
    case PrinterModel::Daruma: return 57;
    default: return 64;
  }
}

CodePage Dialect::codePage() const {
  switch (model_) {
    case PrinterModel::Epson: return CodePage::Cp1252;
    case PrinterModel::Daruma: return CodePage::Latin1;
    default: return CodePage::Cp850;
  }
}

int Dialect::defaultQrModule() const { return model_ == PrinterModel::Vox ? 5 : 4; }

std::string Dialect::initialise() const {
  switch (model_) {
    case PrinterModel::Epson: return bytes({0x1B, 0x40, 0x1B, 0x74, 16});  // CP1252
    case PrinterModel::Daruma: return bytes({0x1B, 0x40});  // ISO-8859-1 is set in its configuration
    default: return bytes({0x1B, 0x40, 0x1B, 0x74, 2});     // CP850
  }
}

std::string Dialect::bold(bool on) const {
  // ESC/POS models take one command with an on/off flag; the others use separate codes for on and
  // off.
  if (escPos()) return bytes({0x1B, 0x45, on ? 1 : 0});
  return bytes({0x1B, on ? 0x45 : 0x46});
}

std::string Dialect::large(bool on) const {
  const int n = on ? 1 : 0;
  switch (model_) {
    case PrinterModel::Epson:
    case PrinterModel::Vox: return bytes({0x1D, 0x21, on ? 0x11 : 0x00});
    // Daruma and the default branch send two commands, each taking the same 0 or 1 flag.
    case PrinterModel::Daruma: return bytes({0x1B, 0x57, n, 0x1B, 0x77, n});
    default: return bytes({0x1B, 0x57, n, 0x1B, 0x64, n});
  }
}

std::string Dialect::condensed(bool on) const {
  switch (model_) {
    case PrinterModel::Epson:
    case PrinterModel::Vox: return bytes({0x1B, 0x4D, on ? 1 : 0});
    case PrinterModel::Bematech: return on ? bytes({0x1B, 0x0F}) : bytes({0x1B, 0x48});
    // A single byte switches condensed mode on or off on the remaining models.
    default: return bytes({on ? 0x0F : 0x12});
  }
}

std::string Dialect::align(Align a) const {
  // The Align value is sent directly as the parameter byte.
  const int n = static_cast<int>(a);
  switch (model_) {
    case PrinterModel::Daruma: return bytes({0x1B, 0x6A, n});
    // Diebold gets no alignment bytes at all.
    case PrinterModel::Diebold: return {};
    default: return bytes({0x1B, 0x61, n});
  }
}

std::string Dialect::feed(int lines) const {
  // The line count must fit one byte; zero or less emits nothing.
  lines = std::clamp(lines, 0, 255);
  if (lines == 0) return {};
  switch (model_) {
    case PrinterModel::Epson:
    case PrinterModel::Vox: return bytes({0x1B, 0x64, lines});
    case PrinterModel::Bematech: return bytes({0x1B, 0x66, 0x31, lines});
    default: return std::string(static_cast<size_t>(lines), '\n');  // one LF per line
  }
}

std::string Dialect::lineSpacing(int extraDots) const {
  // Zero or negative extra spacing restores the default line spacing.
  if (extraDots <= 0) return bytes({0x1B, 0x32});
  int base = 30;  // 1/6 in at 180 dpi
  switch (model_) {
    case PrinterModel::Bematech: base = 24; break;  // n/144 in
    case PrinterModel::Diebold: base = 34; break;   // n/203 in
    case PrinterModel::Daruma: base = 25; break;    // n/200 in
    default: break;
  }
  // The extra dots are added to the model's base and capped at 255: Bematech with 6 extra sends
  // 30.
  return bytes({0x1B, 0x33, std::min(base + extraDots, 255)});
}

std::string Dialect::cut(bool partial) const {
  switch (model_) {
    case PrinterModel::Epson:
    case PrinterModel::Vox: return bytes({0x1D, 0x56, partial ? 1 : 0});
    case PrinterModel::Bematech: return bytes({0x1B, partial ? 0x6D : 0x69});
    case PrinterModel::Daruma: return bytes({0x1B, 0x6D});
    case PrinterModel::Diebold: return bytes({0x1D, 0x56, partial ? 0x31 : 0x30});
  }
  return {};
}

std::string Dialect::drawerPulse() const {
  switch (model_) {
    case PrinterModel::Bematech: return bytes({0x1B, 0x76, 200});        // 200 ms
    case PrinterModel::Daruma: return bytes({0x1B, 0x70});
    case PrinterModel::Diebold: return bytes({0x1B, 0x26, 0x30, 12, 48}); // 24 ms on, 96 ms off
    default: return bytes({0x1B, 0x70, 0x00, 0x32, 0xC8});              // 100 ms on, 400 ms off
  }
}

std::string Dialect::qrCode(std::string_view data, int module) const {
  // Module sizes are held to 1..16 on every model; Daruma is further limited to 4..7 below.
  module = std::clamp(module, 1, 16);
  switch (model_) {
    case PrinterModel::Epson:
    case PrinterModel::Vox: return qrFunctions(0x1D, data, module);
    case PrinterModel::Diebold: return qrFunctions(0x1B, data, module);
    case PrinterModel::Bematech:
      // level M, module size in bits 7..1, version chosen by the printer, byte mode
      return bytes({0x1D, 0x6B, 0x51, 0x01, (module << 1) & 0xFE, 0x00, 0x02}) + lowHigh(data.size()) +
             std::string(data);
    case PrinterModel::Daruma:
      // The length counts the data plus the module and the byte that follows it, hence size + 2.
      return bytes({0x1B, 0x81}) + lowHigh(data.size() + 2) + bytes({std::clamp(module, 4, 7), 0x4D}) +
             std::string(data);
  }
  return {};
}

std::string Dialect::code128(std::string_view data) const {
  // Capping at 250 keeps the payload plus its two set-selection bytes within the single count
  // byte.
  const std::string d(data.substr(0, 250));
  switch (model_) {
    case PrinterModel::Epson:
    case PrinterModel::Vox: {
      // Digits in pairs go in code set C, one byte per pair (half the width of set B).
      const std::string pairs = digitPairs(d);
      // Set C is used only for a non-empty, even run of digits; odd or mixed data is sent raw in
      // set B.
      const bool setC = !pairs.empty();
      const std::string& payload = setC ? pairs : d;
      // The count includes the '{' and the set letter: "0123" sends count 4 followed by '{', 'C',
      // 1, 23.
      return bytes({0x1D, 0x68, 0x50, 0x1D, 0x77, 0x02, 0x1D, 0x48, 0x00, 0x1D, 0x6B, 0x49,
                    static_cast<int>(payload.size() + 2), '{', setC ? 'C' : 'B'}) + payload;
    }
    case PrinterModel::Bematech:
      // Bematech takes the raw data with a plain length byte and no set prefix.
      return bytes({0x1D, 0x68, 0x50, 0x1D, 0x77, 0x02, 0x1D, 0x48, 0x00, 0x1D, 0x6B, 0x49,
                    static_cast<int>(d.size())}) + d;
    case PrinterModel::Daruma:
      // Daruma takes at most 25 characters, terminated by a zero byte instead of a count.
      return bytes({0x1B, 0x62, 0x05, 0x02, 0x50, 0x00}) + d.substr(0, 25) + bytes({0x00});
    case PrinterModel::Diebold:
      return bytes({0x1B, 0x7C, 0x33, 0x50, 0x02, 0x00, static_cast<int>(d.size())}) + d;
  }
  return {};
}

}  // namespace fiscal::pos
