/*
 * Renders a Receipt as one PDF page with cairo. receiptPdf first adds up pieceHeight over all
 * pieces to size the page. It then draws each piece at a running y, advancing by the same heights,
 * so the two loops must agree. The PDF bytes reach the caller's string through appendBytes. Feed
 * pieces only take space, and cut pieces take none.
 */
#include "fiscal/pos/pdf_receipt.h"

#include <cairo-pdf.h>
#include <cairo.h>

#include "fiscal/pos/qr_matrix.h"
#include "shared/encoding.h"
#include "shared/files.h"

namespace fiscal::pos {
namespace {

// Points per millimetre, since a PDF point is 1/72 inch.
constexpr double kMm = 72.0 / 25.4;
constexpr double kPageWidth = 80 * kMm;
constexpr double kMargin = 4 * kMm;
constexpr double kQrSide = 30 * kMm;  // above the 25 mm the DANFE NFC-e asks for

struct Metrics {
  double fontSize;
  double lineHeight;
};

Metrics metricsFor(int columns) {
  const double size = (kPageWidth - 2 * kMargin) / (columns * 0.6);
  return {size, size * 1.25};
}

// A bar code gets two lines of space. A cut, or any other piece, gets 0.
double pieceHeight(const ReceiptPiece& p, const Metrics& m) {
  if (const auto* t = std::get_if<TextLine>(&p)) return t->large ? 2 * m.lineHeight : m.lineHeight;
  if (std::holds_alternative<QrBlock>(p)) return kQrSide + m.lineHeight;
  if (std::holds_alternative<BarcodeBlock>(p)) return 2 * m.lineHeight;
  if (const auto* f = std::get_if<FeedBlock>(&p)) return f->lines * m.lineHeight;
  return 0;
}

void drawText(cairo_t* cr, const TextLine& t, double y, const Metrics& m, int columns) {
  cairo_select_font_face(cr, "DejaVu Sans Mono", CAIRO_FONT_SLANT_NORMAL,
                         t.bold ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
  // When a line is both large and condensed, large wins.
  const double scale = t.large ? 2.0 : t.condensed ? 0.75 : 1.0;
  cairo_set_font_size(cr, m.fontSize * scale);
  const double advance = m.fontSize * 0.6 * scale;
  // When the text is wider than the printable width, room is negative and the text starts at the
  // left margin whatever its alignment.
  const double room = (kPageWidth - 2 * kMargin) - advance * static_cast<double>(shared::utf8Length(t.text));
  double x = kMargin;
  if (t.align == Align::Center && room > 0) x += room / 2;
  if (t.align == Align::Right && room > 0) x += room;
  (void)columns;
  // The baseline sits 0.8 of the scaled line height below the top of the piece.
  cairo_move_to(cr, x, y + m.lineHeight * scale * 0.8);
  cairo_show_text(cr, t.text.c_str());
}

void drawQr(cairo_t* cr, const QrBlock& q, double y) {
  QrMatrix matrix;
  std::string error;
  // If the matrix cannot be built, nothing is drawn: the reserved space stays blank and receiptPdf
  // still succeeds.
  if (!makeQrMatrix(q.data, QrLevel::M, 0, matrix, error)) return;
  // The module size is derived from the matrix size, so every symbol spans 30 mm whatever its
  // size.
  const double module = kQrSide / matrix.size;
  const double x0 = (kPageWidth - kQrSide) / 2;
  for (int r = 0; r < matrix.size; ++r)
    for (int c = 0; c < matrix.size; ++c)
      if (matrix.at(c, r)) cairo_rectangle(cr, x0 + c * module, y + r * module, module, module);
  // All the squares form one path and are filled once.
  cairo_fill(cr);
}

// `closure` is the std::string given to cairo_pdf_surface_create_for_stream; every chunk is
// appended to it and reported as a success.
cairo_status_t appendBytes(void* closure, const unsigned char* data, unsigned int length) {
  static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
  return CAIRO_STATUS_SUCCESS;
}

}  // namespace

bool receiptPdf(const Receipt& receipt, std::string& pdf, std::string& error) {
  const Metrics m = metricsFor(receipt.columns());
  double height = 2 * kMargin;
  for (const auto& p : receipt.pieces()) height += pieceHeight(p, m);
  // The string is cleared because appendBytes only appends.
  pdf.clear();
  cairo_surface_t* surface = cairo_pdf_surface_create_for_stream(appendBytes, &pdf, kPageWidth, height);
  cairo_t* cr = cairo_create(surface);
  cairo_set_source_rgb(cr, 0, 0, 0);
  double y = kMargin;
  for (const auto& p : receipt.pieces()) {
    if (const auto* t = std::get_if<TextLine>(&p)) drawText(cr, *t, y, m, receipt.columns());
    // Drawing half a line down splits the extra line that pieceHeight reserves into half above the
    // code and half below it.
    if (const auto* q = std::get_if<QrBlock>(&p)) drawQr(cr, *q, y + m.lineHeight / 2);
    // A bar code appears as its data printed as centred text, not as bars.
    if (const auto* b = std::get_if<BarcodeBlock>(&p)) drawText(cr, TextLine{b->data, Align::Center}, y, m, receipt.columns());
    y += pieceHeight(p, m);
  }
  cairo_show_page(cr);
  // cairo's error status is sticky, so this single check covers every drawing call made above.
  const cairo_status_t status = cairo_status(cr);
  cairo_destroy(cr);
  // Finishing the surface flushes the remaining PDF bytes through appendBytes before `pdf` is
  // complete.
  cairo_surface_finish(surface);
  cairo_surface_destroy(surface);
  if (status != CAIRO_STATUS_SUCCESS) {
    error = std::string("Falha ao gerar o PDF: ") + cairo_status_to_string(status);
    return false;
  }
  return true;
}

bool writeReceiptPdf(const Receipt& receipt, const std::string& path, std::string& error) {
  std::string pdf;
  if (!receiptPdf(receipt, pdf, error)) return false;
  if (!shared::writeFileBytes(path, pdf)) {
    // A failure from receiptPdf keeps its own message. Only a write failure gets this text.
    error = "Não foi possível gravar " + path;
    return false;
  }
  return true;
}

}  // namespace fiscal::pos
