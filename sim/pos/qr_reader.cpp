/*
 * Finds QR codes in bit images. Each image is copied into an 8-bit grayscale buffer framed with
 * white, then scanned with zbar set to look for QR codes only. decodeImageQrCodes gathers the
 * results for every image on the paper, in paper order.
 */
#include "sim/pos/qr_reader.h"

#include <zbar.h>

namespace sim::pos {

std::vector<std::string> decodeQrCodes(const PaperImage& image) {
  using namespace zbar;
  constexpr int kBorder = 16;
  const int w = image.width + 2 * kBorder;
  // Each source row is repeated yScale times to match the printed proportions; a 24-row image at
  // yScale 3 becomes 72 rows plus 32 rows of border.
  const int h = image.height * image.yScale + 2 * kBorder;
  std::vector<unsigned char> gray(static_cast<size_t>(w) * h, 255);
  for (int y = 0; y < image.height * image.yScale; ++y)
    for (int x = 0; x < image.width; ++x)
      if (image.at(x, y / image.yScale)) gray[static_cast<size_t>(y + kBorder) * w + x + kBorder] = 0;

  std::vector<std::string> found;
  zbar_image_scanner_t* scanner = zbar_image_scanner_create();
  // Disables every symbology, then enables QR alone.
  zbar_image_scanner_set_config(scanner, ZBAR_NONE, ZBAR_CFG_ENABLE, 0);
  zbar_image_scanner_set_config(scanner, ZBAR_QRCODE, ZBAR_CFG_ENABLE, 1);
  zbar_image_t* img = zbar_image_create();
  zbar_image_set_format(img, zbar_fourcc('Y', '8', '0', '0'));
  zbar_image_set_size(img, static_cast<unsigned>(w), static_cast<unsigned>(h));
  // The pixels stay owned by gray, which outlives img, so no cleanup handler is passed.
  zbar_image_set_data(img, gray.data(), gray.size(), nullptr);
  if (zbar_scan_image(scanner, img) > 0)
    for (const zbar_symbol_t* s = zbar_image_first_symbol(img); s; s = zbar_symbol_next(s))
      found.emplace_back(zbar_symbol_get_data(s), zbar_symbol_get_data_length(s));
  zbar_image_destroy(img);
  zbar_image_scanner_destroy(scanner);
  return found;
}

std::vector<std::string> decodeImageQrCodes(const Paper& paper) {
  std::vector<std::string> out;
  for (const auto& item : paper.items)
    if (const auto* img = std::get_if<PaperImage>(&item))
      for (auto& d : decodeQrCodes(*img)) out.push_back(std::move(d));
  return out;
}

}  // namespace sim::pos
