// The character sets receipt printers print with, and the conversion of our UTF-8 texts
// to them. A character a page lacks is printed as '?', never dropped or sent raw.
#pragma once

#include <string>
#include <string_view>

namespace fiscal::pos {

enum class CodePage { Cp1252, Cp850, Latin1 };

// UTF-8 text to the page's bytes; *lossy (when given) tells whether a character was replaced.
std::string encodeText(std::string_view utf8, CodePage page, bool* lossy = nullptr);
// The page's bytes back to UTF-8 (every byte has a character; controls stay as they are).
std::string decodeText(std::string_view bytes, CodePage page);

}  // namespace fiscal::pos
