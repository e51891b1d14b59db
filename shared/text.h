// Small text and list helpers used all over the programs. Texts are UTF-8; positions and
// counts are in characters and 1-based, as the ERP's own texts count them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "shared/datetime.h"

namespace shared {

using TArrayOfString = std::vector<std::string>;
using TArrayOfInteger = std::vector<int32_t>;
using TArrayOfBoolean = std::vector<bool>;
using TArrayOfDateTime = std::vector<DateTime>;

void arrayAddStr(TArrayOfString& list, std::string text);

// `count` characters from position `start` (1-based); count -1 means up to the end.
std::string copyFrom(std::string_view text, int start, int count);
// `fill` repeated on the left up to `width` characters; a longer text stays as it is.
std::string padLeft(std::string_view text, int width, char fill);
// Membership in a "|a|b|c|" list; the list gets its outer bars when it lacks them.
bool inList(std::string_view item, std::string_view list, bool ignoreCase);
// Whether "|number|" occurs in the list as it stands (no bars are added).
bool intInList(long long number, std::string_view list);
bool startsWithDigit(std::string_view text);
std::string onlyDigits(std::string_view text);
std::string boolToSN(bool flag);
bool snToBool(std::string_view text);
// 0: "Win32NT", 1: "Win64NT", anything else: "UNKNOWN OS architecture".
std::string osArchitectureText(int kind);

// Blanks and control characters (everything up to and including ' ') off both ends.
std::string trim(std::string_view text);
std::string trimLeft(std::string_view text);
std::string trimRight(std::string_view text);
// Upper and lower case of every letter, accented Latin letters included.
std::string upperCase(std::string_view text);
std::string lowerCase(std::string_view text);
// Every occurrence of `from` replaced by `to` (case-sensitive).
std::string replaceAll(std::string_view text, std::string_view from, std::string_view to);
// Splits at CR LF, LF or CR; a final line break does not give an empty last line.
std::vector<std::string> splitLines(std::string_view text);

}  // namespace shared
