// The QR code printed as an 8-dot bit image (ESC K bands) for printers whose own QR code
// is not used: each module is 2 × 2 pixels, each band byte is sent three times.
#pragma once

#include <string>
#include <string_view>

namespace fiscal::pos {

// The printer text: ESC 3 15, ESC a 1, one ESC K band per 8 pixel rows (CR LF after each),
// ESC 2, ESC a 0. `content` is UTF-8 as it goes into the code (quiet zone 1, level L).
// False with an error text when the content does not fit a QR code.
bool rasterQrText(std::string_view content, std::string& out, std::string& error);

}  // namespace fiscal::pos
