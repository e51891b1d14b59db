/*
 * Reads typed values out of a loaded INI text, and writes text back in the encoding and line
 * endings the ERP uses. indexedKey builds the numbered key name that the full iniReadValue looks
 * up. The shorter iniReadValue overload only supplies the process's current regional settings. The
 * full overload does the lookup, conversion, fallback and length cut in that order, inside one
 * catch. saveTextToFile does not depend on the readers.
 */
#include "fiscal/predoc/predoc_reader.h"

#include <climits>
#include <cstdio>

#include "shared/encoding.h"
#include "shared/files.h"
#include "shared/regional.h"
#include "shared/text.h"

namespace fiscal::predoc {

std::string indexedKey(std::string_view key, int index) {
  if (index <= 0) return std::string(key);
  char prefix[16];
  // %03d pads to at least three digits but never cuts: 7 gives "007_", 1000 gives "1000_". Sixteen
  // bytes hold any int with its sign, the underscore and the terminator.
  std::snprintf(prefix, sizeof prefix, "%03d_", index);
  return prefix + std::string(key);
}

shared::Value iniReadValue(const shared::IniFile& ini, std::string_view section,
                           std::string_view key, std::string_view type,
                           const shared::Value& fallback, int index, int maxLength) {
  // The settings are fetched on every call, so a change to them takes effect on the next read.
  return iniReadValue(ini, section, key, type, fallback, index, maxLength, shared::regionalSettings());
}

shared::Value iniReadValue(const shared::IniFile& ini, std::string_view section,
                           std::string_view key, std::string_view type,
                           const shared::Value& fallback, int index, int maxLength,
                           const shared::RegionalSettings& regional) {
  using shared::Value;
  Value result;
  try {
    const std::string name = indexedKey(key, index);
    const std::optional<std::string> raw = ini.read(section, name);
    if (type == "C") {
      // Only an absent key uses the fallback, which is trimmed like read text. A key that is
      // present but empty yields "".
      result = Value(shared::trim(raw ? *raw : fallback.toText()));
    } else if (type == "N") {
      double d;
      if (raw && !raw->empty() && shared::parseFloat(*raw, d, regional)) result = Value(d);
      else result = Value(fallback.toDouble());
    } else if (type == "I") {
      long long i;
      // Out-of-range values fall back, so 99999999999 gives the default; the fallback itself is
      // narrowed to 32 bits.
      if (raw && !raw->empty() && shared::parseInt(*raw, i) && i >= INT32_MIN && i <= INT32_MAX)
        result = Value(static_cast<int64_t>(i));
      else
        result = Value(static_cast<int64_t>(static_cast<int32_t>(fallback.toInt())));
    } else if (type == "D" || type == "DT") {
      shared::DateTime dt;
      const bool ok = raw && !raw->empty() &&
                      (type == "D" ? shared::parseDate(*raw, dt, regional) : shared::parseDateTime(*raw, dt, regional));
      result = ok ? Value(dt) : Value(fallback.toDate());
    } else {
      result = Value(std::string());
    }
    // The cut turns any type into text. For example, the number 1234.56 cut to 4 gives "1234".
    if (maxLength > 0) result = Value(shared::utf8Left(result.toText(), static_cast<size_t>(maxLength)));
  } catch (...) {
    // This includes failures of the fallback's own conversion. Dates and numbers also come back as
    // integer 0 here.
    result = type == "C" ? Value(std::string()) : Value(int64_t{0});
  }
  return result;
}

bool saveTextToFile(const std::string& path, std::string_view text) {
  try {
    std::string out;
    out.reserve(text.size() + text.size() / 16);
    // Each line is re-ended with CR LF, including the last, whether it ended in LF, CR LF or a
    // lone CR.
    for (const std::string& line : shared::splitLines(text)) {
      out += shared::utf8ToCp1252(line);
      out += "\r\n";
    }
    if (!shared::writeFileBytes(path, out)) return false;
    // A successful write is confirmed only when the file can be seen at the path afterwards.
    return shared::fileExistsRetry(path);
  } catch (...) {
    return false;
  }
}

}  // namespace fiscal::predoc
