/*
 * Turns a file's bytes into record lines. decodeTxt refuses empty, oversized and control-byte
 * input and yields UTF-8; splitTxt cuts that text into lines, splits each line at its pipes into
 * one shared token buffer and checks the first non-empty line as the NOTAFISCAL header. The
 * returned lines view both the text given to splitTxt and the token buffer, so that text must
 * outlive them and stay unchanged.
 */
#include "fiscal/txt/txt_lines.h"

#include <algorithm>

#include "shared/encoding.h"

namespace fiscal::txt {

namespace {

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Tab, CR and LF pass as layout whitespace; bytes from 0x80 up are not control, so Windows-1252
// and UTF-8 letters pass.
bool isControl(unsigned char c) { return (c < 0x20 && c != '\t' && c != '\r' && c != '\n') || c == 0x7f; }

int lineOf(std::string_view text, std::size_t pos) {
  int line = 1;
  for (std::size_t i = 0; i < pos && i < text.size(); ++i)
    if (text[i] == '\n') ++line;
  return line;
}

// Appends the trimmed pipe-separated tokens of a line; a line written with the final pipe
// ends in one empty token that is not a field, and that one is left out.
void appendTokens(std::string_view line, std::vector<std::string_view>& out) {
  std::size_t start = 0;
  for (;;) {
    const std::size_t bar = line.find('|', start);
    out.push_back(trim(line.substr(start, bar == std::string_view::npos ? std::string_view::npos : bar - start)));
    if (bar == std::string_view::npos) break;
    start = bar + 1;
  }
  // Only one trailing empty token goes: "X|9||" still yields X, 9 and one empty field.
  if (!line.empty() && line.back() == '|') out.pop_back();
}

bool readHeader(const TxtLine& first, int& documents, TxtError& error) {
  std::string id;
  for (char c : first.id)
    if (c != ' ') id += static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
  // Filled before any check so each refusal names the header's line and its id as written; a line
  // without pipes is all id.
  error = {first.number, std::string(first.id), {}, {}};
  if (id != "NOTAFISCAL") {
    error.message = "o arquivo não começa pelo registro NOTAFISCAL (não é um TXT de NF-e)";
    return false;
  }
  documents = 0;
  const std::string qtd = first.fields.empty() ? std::string() : std::string(first.fields[0]);
  // Exactly one field of one to four digits: "NOTAFISCAL|1" and "NOTAFISCAL|1|" pass,
  // "NOTAFISCAL|1|2|" fails, and the length bound keeps stoi within int.
  bool ok = !qtd.empty() && qtd.size() <= 4 && first.fields.size() == 1;
  for (char c : qtd) ok = ok && c >= '0' && c <= '9';
  if (!ok) {
    error.field = "qtd";
    error.message = "quantidade de notas inválida: '" + qtd.substr(0, 20) + "'";
    return false;
  }
  documents = std::stoi(qtd);
  return true;
}

}  // namespace

bool decodeTxt(std::string_view bytes, std::string& utf8, TxtError& error) {
  error = {};
  // A file holding only a byte-order mark passes here and is then refused by splitTxt as empty.
  if (bytes.empty()) {
    error.message = "arquivo vazio";
    return false;
  }
  if (bytes.size() > kMaxFileBytes) {
    error.message = "arquivo grande demais (" + std::to_string(bytes.size()) + " bytes)";
    return false;
  }
  const bool bom = bytes.substr(0, 3) == "\xEF\xBB\xBF";
  if (bom) bytes.remove_prefix(3);
  bool ascii = true;  // plain ASCII is UTF-8 as it stands
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    ascii = ascii && static_cast<unsigned char>(bytes[i]) < 0x80;
    if (isControl(static_cast<unsigned char>(bytes[i]))) {
      // Line and position count from after a removed byte-order mark.
      error.line = lineOf(bytes, i);
      error.message = "o arquivo não é texto (byte de controle " + std::to_string(static_cast<unsigned char>(bytes[i])) +
                      " na posição " + std::to_string(i + 1) + ")";
      return false;
    }
  }
  // Pure ASCII is copied. A byte-order mark makes UTF-8 compulsory and invalid sequences are
  // refused. Otherwise valid UTF-8 is kept and anything else is read as Windows-1252: 0xE7
  // followed by 'a' is not valid UTF-8, so it is converted and becomes ç.
  if (ascii) {
    utf8.assign(bytes);
  } else if (bom || shared::isUtf8(bytes)) {
    if (!shared::isUtf8(bytes)) {
      error.message = "o arquivo começa pela marca UTF-8 mas não é UTF-8 válido";
      return false;
    }
    utf8.assign(bytes);
  } else {
    utf8 = shared::cp1252ToUtf8(bytes);
  }
  return true;
}

bool splitTxt(std::string_view text, TxtLines& out, int& documents, TxtError& error) {
  out.lines.clear();
  out.tokens.clear();
  // Every token ends at a pipe or at a line end, so neither buffer grows (nor moves, which
  // the lines' views of the tokens rely on).
  const auto lineEnds = static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
  out.lines.reserve(lineEnds + 1);
  // One token per pipe plus one per line bounds the count: "A|4.00|\n" reserves 2 + 1 + 1 = 4
  // slots, pushes 3 and keeps 2 after the final empty token is dropped.
  out.tokens.reserve(static_cast<std::size_t>(std::count(text.begin(), text.end(), '|')) + lineEnds + 1);
  error = {};
  bool header = true;
  // Counts every physical line, blank ones too, so reported numbers match the file.
  int number = 0;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(pos, end - pos);
    pos = end + 1;
    ++number;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // Length is taken after the CR is cut but before trimming, so padding counts toward the limit.
    if (line.size() > kMaxLineBytes) {
      error = {number, {}, {}, "linha longa demais (" + std::to_string(line.size()) + " bytes; o máximo é " +
                                   std::to_string(kMaxLineBytes) + ")"};
      return false;
    }
    line = trim(line);
    if (line.empty()) continue;
    const std::size_t first = out.tokens.size();
    appendTokens(line, out.tokens);
    const std::span<const std::string_view> all(out.tokens.data() + first, out.tokens.size() - first);
    // A non-empty line always yields a token; a line ending in a pipe pushes at least two before
    // the pop.
    TxtLine rec{number, all.front(), all.subspan(1)};
    if (header) {
      if (!readHeader(rec, documents, error)) return false;
      header = false;
      continue;
    }
    out.lines.push_back(rec);
  }
  // There was no non-empty line. The line stays 0, so the text is the message alone.
  if (header) {
    error.message = "arquivo vazio";
    return false;
  }
  return true;
}

}  // namespace fiscal::txt
