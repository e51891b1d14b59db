/*
 * Renders a Paper as a black-on-white PNG, 576 dots of print width plus a 16-dot margin on each
 * side. writePaperPng sums itemHeight over the items to size the Cairo surface, then walks them
 * again, drawing each at a running y that advances by the same itemHeight. Sizing and drawing
 * therefore stay in step. Text is scaled from the caller's column count, QR codes are rebuilt from
 * their stored data at level M, bit images are drawn dot by dot and cuts become dashed lines. The
 * image is encoded into memory, then written to the path in one call.
 */
#include "sim/pos/paper_png.h"

#include <cairo.h>

#include <algorithm>

#include "fiscal/pos/qr_matrix.h"
#include "shared/encoding.h"
#include "shared/files.h"

namespace sim::pos {
namespace {

// Print width in dots; the image adds kMargin on each side, making it 608 pixels wide.
constexpr int kWidth = 576;
constexpr int kMargin = 16;

// Both are derived from the column count: charWidth is one normal character's width and lineHeight
// one normal line's advance.
struct Layout {
  double charWidth;
  double lineHeight;
};

// Must match the vertical space each draw function uses, since it both sizes the surface and
// advances y. A QR whose matrix cannot be built takes one line height and draws nothing. The +8
// leaves 4 dots above and below the modules.
double itemHeight(const PaperItem& item, const Layout& l) {
  if (const auto* t = std::get_if<PaperText>(&item)) return t->tall ? 2 * l.lineHeight : l.lineHeight;
  if (const auto* q = std::get_if<PaperQr>(&item)) {
    fiscal::pos::QrMatrix m;
    std::string e;
    return fiscal::pos::makeQrMatrix(q->data, fiscal::pos::QrLevel::M, 0, m, e) ? m.size * std::max(q->module, 1) + 8 : l.lineHeight;
  }
  if (const auto* img = std::get_if<PaperImage>(&item)) return img->height * img->yScale + 4;
  if (std::holds_alternative<PaperBarcode>(item)) return 3 * l.lineHeight;
  return l.lineHeight;
}

void drawText(cairo_t* cr, const PaperText& t, double y, const Layout& l) {
  // Wide doubles the horizontal scale and wins over condensed.
  const double scaleX = t.wide ? 2 : t.condensed ? 0.75 : 1;
  const double scaleY = t.tall ? 2 : 1;
  cairo_select_font_face(cr, "DejaVu Sans Mono", CAIRO_FONT_SLANT_NORMAL,
                         t.bold ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
  cairo_matrix_t fm;
  // The font size is charWidth / 0.6 times the scale, so an advance of 0.6 of the size fills one
  // column; with 48 columns, charWidth is 12 and the size is 20.
  cairo_matrix_init_scale(&fm, l.charWidth / 0.6 * scaleX, l.charWidth / 0.6 * scaleY);
  cairo_set_font_matrix(cr, &fm);
  // Counts UTF-8 code points, not bytes, so an accented character takes one column.
  const double textWidth = l.charWidth * scaleX * static_cast<double>(shared::utf8Length(t.text));
  double x = kMargin;
  // Centres across the full image width including both margins; with text 240 wide, x = (608 -
  // 240) / 2 = 184.
  if (t.align == PaperAlign::Center) x = (kWidth + 2 * kMargin - textWidth) / 2;
  if (t.align == PaperAlign::Right) x = kWidth + kMargin - textWidth;
  // Puts the baseline 0.8 of the scaled line height below the top of the slot.
  cairo_move_to(cr, x, y + l.lineHeight * scaleY * 0.8);
  cairo_show_text(cr, t.text.c_str());
}

void drawQr(cairo_t* cr, const PaperQr& q, double y) {
  fiscal::pos::QrMatrix m;
  std::string e;
  if (!fiscal::pos::makeQrMatrix(q.data, fiscal::pos::QrLevel::M, 0, m, e)) return;
  const int module = std::max(q.module, 1);
  // Centres the code on the full image width. Modules are squares of module dots starting 4 dots
  // below y.
  const double x0 = (kWidth + 2 * kMargin - m.size * module) / 2.0;
  for (int r = 0; r < m.size; ++r)
    for (int c = 0; c < m.size; ++c)
      if (m.at(c, r)) cairo_rectangle(cr, x0 + c * module, y + 4 + r * module, module, module);
  // All module rectangles form one path that is filled once.
  cairo_fill(cr);
}

void drawImage(cairo_t* cr, const PaperImage& img, double y) {
  const double x0 = (kWidth + 2 * kMargin - img.width) / 2.0;
  for (int r = 0; r < img.height; ++r)
    for (int c = 0; c < img.width; ++c)
      if (img.at(c, r)) cairo_rectangle(cr, x0 + c, y + r * img.yScale, 1, img.yScale);
  cairo_fill(cr);
}

void drawCut(cairo_t* cr, double y, const Layout& l) {
  cairo_save(cr);
  const double dash[] = {6, 4};
  cairo_set_dash(cr, dash, 2, 0);
  cairo_set_line_width(cr, 1);
  cairo_move_to(cr, 0, y + l.lineHeight / 2);
  cairo_line_to(cr, kWidth + 2 * kMargin, y + l.lineHeight / 2);
  cairo_stroke(cr);
  cairo_restore(cr);
}

}  // namespace

bool writePaperPng(const Paper& paper, int normalColumns, const std::string& path, std::string& error) {
  // charWidth = 576 / columns and lineHeight = charWidth / 0.6 × 1.25, with columns below 1 taken
  // as 1 to avoid dividing by zero; 48 columns gives 12 and 25.
  const Layout l{static_cast<double>(kWidth) / std::max(normalColumns, 1), static_cast<double>(kWidth) / std::max(normalColumns, 1) / 0.6 * 1.25};
  // This first pass only measures, so the surface can be created at its final height.
  double height = 2 * kMargin;
  for (const auto& item : paper.items) height += itemHeight(item, l);
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, kWidth + 2 * kMargin, static_cast<int>(height));
  cairo_t* cr = cairo_create(surface);
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_paint(cr);
  cairo_set_source_rgb(cr, 0, 0, 0);
  double y = kMargin;
  for (const auto& item : paper.items) {
    if (const auto* t = std::get_if<PaperText>(&item)) drawText(cr, *t, y, l);
    if (const auto* q = std::get_if<PaperQr>(&item)) drawQr(cr, *q, y);
    if (const auto* img = std::get_if<PaperImage>(&item)) drawImage(cr, *img, y);
    // A bar code is shown as condensed, centred text framed by bars, on the middle line of its
    // three-line slot.
    if (const auto* b = std::get_if<PaperBarcode>(&item)) drawText(cr, PaperText{"||| " + b->data + " |||", false, false, false, true, PaperAlign::Center}, y + l.lineHeight, l);
    if (std::holds_alternative<PaperCut>(item)) drawCut(cr, y, l);
    y += itemHeight(item, l);
  }
  cairo_destroy(cr);
  std::string png;
  // Encodes into memory through a callback that appends each chunk to png, so the file is written
  // only after encoding succeeds.
  const cairo_status_t status = cairo_surface_write_to_png_stream(
      surface,
      [](void* closure, const unsigned char* data, unsigned int length) {
        static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
        return CAIRO_STATUS_SUCCESS;
      },
      &png);
  // The surface is released before the status check, so neither error return leaks it.
  cairo_surface_destroy(surface);
  if (status != CAIRO_STATUS_SUCCESS) {
    error = std::string("Falha ao gerar o PNG: ") + cairo_status_to_string(status);
    return false;
  }
  if (!shared::writeFileBytes(path, png)) {
    error = "Não foi possível gravar " + path;
    return false;
  }
  return true;
}

}  // namespace sim::pos
