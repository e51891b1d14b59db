/*
 * Turns a Receipt into one byte string in a Dialect's command set. receiptBytes visits each piece
 * with PieceWriter, which appends to the single output string that receiptBytes owns. Text lines
 * go through lineBytes: padded lines them up with spaces, the text is encoded into the dialect's
 * code page, and style commands are switched on before it and off after it. QR codes and bar codes
 * are centred with the set's alignment command, and alignment is then put back to left.
 */
#include "fiscal/pos/escpos_writer.h"

#include "shared/encoding.h"

namespace fiscal::pos {
namespace {

// A large line uses half the columns because its glyphs are double width. For example, 48 columns,
// large, 10 characters: 24 columns, room 14, and Center adds 7 spaces. Text that is too wide comes
// back unchanged, and no spaces are added on the right.
std::string padded(const TextLine& line, int columns) {
  if (line.large) columns /= 2;
  // The length counts UTF-8 characters, not bytes, so an accented letter takes one column.
  const int length = static_cast<int>(shared::utf8Length(line.text));
  const int room = columns - length;
  if (room <= 0 || line.align == Align::Left) return line.text;
  const int left = line.align == Align::Center ? room / 2 : room;
  return std::string(static_cast<size_t>(left), ' ') + line.text;
}

// This is the std::visit visitor. It holds a reference to `out`, so every piece appends to the
// same string.
struct PieceWriter {
  const Dialect& dialect;
  int columns;
  int qrModule;
  std::string& out;

  void operator()(const TextLine& t) { out += lineBytes(t, dialect, columns); }
  void operator()(const QrBlock& q) {
    // Alignment goes back to Left so that later text, which is already padded with spaces, is not
    // shifted a second time.
    out += dialect.align(Align::Center) + dialect.qrCode(q.data, qrModule) + "\n" + dialect.align(Align::Left);
  }
  void operator()(const BarcodeBlock& b) {
    out += dialect.align(Align::Center) + dialect.code128(b.data) + "\n" + dialect.align(Align::Left);
  }
  void operator()(const FeedBlock& f) { out += dialect.feed(f.lines); }
  void operator()(const CutBlock& c) { out += dialect.cut(c.partial); }
};

}  // namespace

// Styles are switched off in the reverse order they were switched on. A condensed line is padded
// to the dialect's condensed width, not to `columns`.
std::string lineBytes(const TextLine& line, const Dialect& dialect, int columns) {
  std::string out;
  if (line.bold) out += dialect.bold(true);
  if (line.large) out += dialect.large(true);
  if (line.condensed) out += dialect.condensed(true);
  const int width = line.condensed ? dialect.condensedColumns() : columns;
  out += encodeText(padded(line, width), dialect.codePage());
  if (line.condensed) out += dialect.condensed(false);
  if (line.large) out += dialect.large(false);
  if (line.bold) out += dialect.bold(false);
  out += '\n';
  return out;
}

std::string receiptBytes(const Receipt& receipt, const Dialect& dialect, const WriterOptions& options) {
  std::string out;
  // A qrModule of zero or less falls back to the dialect's default.
  PieceWriter w{dialect, receipt.columns(), options.qrModule > 0 ? options.qrModule : dialect.defaultQrModule(), out};
  for (const auto& piece : receipt.pieces()) std::visit(w, piece);
  return out;
}

}  // namespace fiscal::pos
