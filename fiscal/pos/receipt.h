// A receipt as a list of printable pieces, laid out for a column count: what the DANFE and
// the event print produce, and what the printer bytes and the PDF are made from.
#pragma once

#include <string>
#include <variant>
#include <vector>

#include "fiscal/pos/dialect.h"

namespace fiscal::pos {

struct TextLine {
  std::string text;  // UTF-8, at most the columns of its font
  Align align = Align::Left;
  bool bold = false;
  bool large = false;      // double width and height (half the columns)
  bool condensed = false;  // the small font (more columns)
};
struct QrBlock { std::string data; };
struct BarcodeBlock { std::string data; };  // CODE-128
struct FeedBlock { int lines = 1; };
struct CutBlock { bool partial = true; };

using ReceiptPiece = std::variant<TextLine, QrBlock, BarcodeBlock, FeedBlock, CutBlock>;

class Receipt {
public:
  explicit Receipt(int columns) : columns_(columns) {}
  int columns() const { return columns_; }
  const std::vector<ReceiptPiece>& pieces() const { return pieces_; }

  // Adds a text, wrapped at the columns (at spaces where it can).
  void text(const std::string& utf8, Align align = Align::Left, bool bold = false);
  // A left text and a right text on one line (the left one cut when both do not fit).
  void pair(const std::string& left, const std::string& right, bool bold = false);
  void rule(char c = '-');
  template <typename Piece>
  void add(Piece piece) {
    pieces_.emplace_back(std::in_place_type<Piece>, std::move(piece));
  }

  // All text lines joined with '\n' (for checks and the PDF's text layer).
  std::string plainText() const;

private:
  int columns_;
  std::vector<ReceiptPiece> pieces_;
};

// Splits a UTF-8 text into lines of at most `columns` characters, breaking at spaces.
std::vector<std::string> wrapText(const std::string& utf8, int columns);

}  // namespace fiscal::pos
