// Text encodings at the edges. Texts are UTF-8 inside the programs; files and peers that
// speak "ANSI" get Windows-1252.
#pragma once

#include <string>
#include <string_view>

namespace shared {

// Windows-1252 bytes to UTF-8. The five bytes that code page leaves undefined (0x81, 0x8D,
// 0x8F, 0x90, 0x9D) map to the C1 controls of the same value, as Windows does.
std::string cp1252ToUtf8(std::string_view bytes);

// UTF-8 to Windows-1252. A character the code page cannot hold, or a malformed sequence,
// becomes '?'; *lossy (when given) tells whether that happened.
std::string utf8ToCp1252(std::string_view text, bool* lossy = nullptr);

// Whether the text is well-formed UTF-8.
bool isUtf8(std::string_view text);

// UTF-8 <-> code points. Malformed bytes decode as U+FFFD.
std::u32string utf8ToU32(std::string_view text);
std::string u32ToUtf8(std::u32string_view text);
void appendUtf8(std::string& out, char32_t cp);

// Number of characters (code points) of a UTF-8 text.
size_t utf8Length(std::string_view text);
// The first `count` characters of a UTF-8 text (a shorter text stays whole).
std::string utf8Left(std::string_view text, size_t count);

}  // namespace shared
