// The lexical side of the TXT: the encoding (a UTF-8 byte-order mark, or bytes >= 0x80 that
// form valid UTF-8, mean UTF-8; anything else is Windows-1252), line ends (CR LF or LF),
// the pipe-separated tokens of each record line, and the NOTAFISCAL header.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "fiscal/txt/txt_error.h"

namespace fiscal::txt {

inline constexpr std::size_t kMaxLineBytes = 16 * 1024;
inline constexpr std::size_t kMaxFileBytes = 32 * 1024 * 1024;

// A record line, viewing the decoded text it was split from.
struct TxtLine {
  int number = 0;                            // 1-based line number in the file
  std::string_view id;                       // record id as written
  std::span<const std::string_view> fields;  // trimmed, after the id; without the final pipe's empty token
};

// The record lines of a file. They view the text they were split from, which must outlive
// them, and their fields share one buffer.
struct TxtLines {
  std::vector<TxtLine> lines;
  std::vector<std::string_view> tokens;
};

// The file's text as UTF-8 (see above); false on bytes that are not text (NUL and other
// control characters besides tab, CR and LF), naming the line.
bool decodeTxt(std::string_view bytes, std::string& utf8, TxtError& error);

// The non-empty lines as records. The first must be the header ("NOTAFISCAL|n|", also
// without the final pipe or written "NOTA FISCAL"); it is not returned. `documents` is
// the count it declares.
bool splitTxt(std::string_view utf8, TxtLines& out, int& documents, TxtError& error);

}  // namespace fiscal::txt
