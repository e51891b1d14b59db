/*
 * Lays text out as fixed-width receipt lines. wrapText splits UTF-8 by code point at the last
 * space that fits, and Receipt turns texts, left/right pairs and rules into TextLine pieces that
 * plainText joins back.
 */
#include "fiscal/pos/receipt.h"

#include "shared/encoding.h"

namespace fiscal::pos {

std::vector<std::string> wrapText(const std::string& utf8, int columns) {
  std::vector<std::string> lines;
  std::u32string rest = shared::utf8ToU32(utf8);
  const size_t width = static_cast<size_t>(columns < 1 ? 1 : columns);
  while (rest.size() > width) {
    // rfind from index width also finds a space just past a full line: width 5 and "abcde fg" cuts
    // at 5, and erase drops that space, leaving "fg".
    size_t cut = rest.rfind(U' ', width);
    // A space at index 0 would give an empty line, so it counts as no space and the text is cut
    // hard at width.
    const bool atSpace = cut != std::u32string::npos && cut > 0;
    if (!atSpace) cut = width;
    lines.push_back(shared::u32ToUtf8(rest.substr(0, cut)));
    rest.erase(0, atSpace ? cut + 1 : cut);
  }
  // Empty input still gives one empty line.
  if (!rest.empty() || lines.empty()) lines.push_back(shared::u32ToUtf8(rest));
  return lines;
}

void Receipt::text(const std::string& utf8, Align align, bool bold) {
  for (auto& line : wrapText(utf8, columns_)) pieces_.push_back(TextLine{line, align, bold});
}

void Receipt::pair(const std::string& left, const std::string& right, bool bold) {
  const size_t r = shared::utf8Length(right);
  const size_t width = static_cast<size_t>(columns_);
  // With no room for one gap column the two texts go on separate lines.
  if (r + 1 >= width) {
    text(left, Align::Left, bold);
    text(right, Align::Right, bold);
    return;
  }
  std::string l = shared::utf8Left(left, width - r - 1);
  const size_t gap = width - r - shared::utf8Length(l);
  pieces_.push_back(TextLine{l + std::string(gap, ' ') + right, Align::Left, bold});
}

void Receipt::rule(char c) { pieces_.push_back(TextLine{std::string(static_cast<size_t>(columns_), c)}); }

std::string Receipt::plainText() const {
  std::string out;
  for (const auto& p : pieces_)
    if (const auto* t = std::get_if<TextLine>(&p)) out += t->text + "\n";
  return out;
}

}  // namespace fiscal::pos
