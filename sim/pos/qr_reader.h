// Reads QR codes back from printed bit images (zbar), as a phone would from the paper.
#pragma once

#include <string>
#include <vector>

#include "sim/pos/paper.h"

namespace sim::pos {

// The data of every QR code found in the image (with a white border added around it).
std::vector<std::string> decodeQrCodes(const PaperImage& image);
// The data of the QR codes of every bit image on the paper.
std::vector<std::string> decodeImageQrCodes(const Paper& paper);

}  // namespace sim::pos
