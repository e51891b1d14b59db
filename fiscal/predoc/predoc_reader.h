// The typed reader of pre-documents: every value the document builders take from the
// ERP's INI text passes through iniReadValue, which fixes how it is typed, defaulted,
// numbered and shortened.
#pragma once

#include <string>
#include <string_view>

#include "shared/ini_file.h"
#include "shared/regional.h"
#include "shared/value.h"

namespace fiscal::predoc {

// type: "C" text, "N" number (double), "I" 32-bit integer ("0x" for hexadecimal),
// "D" date, "DT" date and time; numbers and dates follow the regional settings.
// index > 0 reads the numbered key "NNN_key" (at least three digits). maxLength > 0 cuts the
// result, as text, to that many characters. Never throws: a missing or unconvertible value
// gives the default, and a default that cannot be converted gives "" ("C") or 0.
shared::Value iniReadValue(const shared::IniFile& ini, std::string_view section,
                           std::string_view key, std::string_view type,
                           const shared::Value& fallback, int index = 0, int maxLength = 0);
// The same with the numbers and dates read in the given regional conventions rather than
// the process's.
shared::Value iniReadValue(const shared::IniFile& ini, std::string_view section,
                           std::string_view key, std::string_view type,
                           const shared::Value& fallback, int index, int maxLength,
                           const shared::RegionalSettings& regional);

// The key a numbered group entry is stored under: index 7 and "tPag" give "007_tPag";
// index 0 leaves the key as it is.
std::string indexedKey(std::string_view key, int index);

// Writes the text as Windows-1252 lines with CR LF, replacing the file; true when a file
// exists at the path afterwards.
bool saveTextToFile(const std::string& path, std::string_view text);

}  // namespace fiscal::predoc
