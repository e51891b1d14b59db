// QR-code matrices from libqrencode, for the raster QR code and the rendered pages.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace fiscal::pos {

enum class QrLevel { L, M };

struct QrMatrix {
  int size = 0;                  // modules per side, quiet zone included
  std::vector<bool> dark;        // size × size, row by row
  bool at(int x, int y) const { return dark[static_cast<size_t>(y) * size + x]; }
};

// The matrix of `data` (bytes as given), with `quietZone` light modules around it. False
// with an error text when the data does not fit a QR code.
bool makeQrMatrix(std::string_view data, QrLevel level, int quietZone, QrMatrix& out, std::string& error);

}  // namespace fiscal::pos
