/*
 * Renders a QR matrix as 8-dot bit-image bands. Each module is 2 × 2 pixels, and each column of
 * eight pixel rows is packed into one byte with the top row in the high bit.
 */
#include "fiscal/pos/raster_qr.h"

#include "fiscal/pos/qr_matrix.h"

namespace fiscal::pos {

bool rasterQrText(std::string_view content, std::string& out, std::string& error) {
  QrMatrix m;
  if (!makeQrMatrix(content, QrLevel::L, 1, m, error)) return false;
  const int pixels = m.size * 2;
  out = "\x1B\x33\x0F\x1B\x61\x31";
  for (int top = 0; top < pixels; top += 8) {
    std::string band;
    for (int x = 0; x < pixels; ++x) {
      unsigned char b = 0;
      for (int bit = 0; bit < 8; ++bit) {
        const int y = top + bit;
        if (y < pixels && m.at(x / 2, y / 2)) b |= static_cast<unsigned char>(0x80 >> bit);
      }
      band.append(3, static_cast<char>(b));
    }
    out += "\x1B\x4B";
    // The length goes low byte first: a 23-module matrix gives 46 pixel columns, 138 bytes, sent
    // as 138 then 0.
    out.push_back(static_cast<char>(band.size() % 256));
    out.push_back(static_cast<char>(band.size() / 256));
    out += band + "\r\n";
  }
  out += "\x1B\x32\x1B\x61\x30";
  return true;
}

}  // namespace fiscal::pos
