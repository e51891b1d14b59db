/*
 * Encodes bytes with libqrencode at level L or M and copies the symbol into a QrMatrix with a
 * light border. Empty or oversized data returns false with a message.
 */
#include "fiscal/pos/qr_matrix.h"

#include <qrencode.h>

namespace fiscal::pos {

bool makeQrMatrix(std::string_view data, QrLevel level, int quietZone, QrMatrix& out, std::string& error) {
  if (data.empty()) {
    error = "Conteúdo do QR Code vazio";
    return false;
  }
  QRcode* code = QRcode_encodeData(static_cast<int>(data.size()), reinterpret_cast<const unsigned char*>(data.data()),
                                   0, level == QrLevel::M ? QR_ECLEVEL_M : QR_ECLEVEL_L);
  if (!code) {
    error = "Conteúdo grande demais para um QR Code";
    return false;
  }
  // A 21-module symbol with quietZone 1 gives size 23. The border modules stay false because every
  // cell starts false in the assign below.
  out.size = code->width + 2 * quietZone;
  out.dark.assign(static_cast<size_t>(out.size) * out.size, false);
  for (int y = 0; y < code->width; ++y)
    for (int x = 0; x < code->width; ++x)
      out.dark[static_cast<size_t>(y + quietZone) * out.size + x + quietZone] = (code->data[y * code->width + x] & 1) != 0;
  QRcode_free(code);
  return true;
}

}  // namespace fiscal::pos
