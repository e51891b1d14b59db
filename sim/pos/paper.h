// What a receipt printer put on paper: text lines with their styles, QR codes (with the
// data the printer stored), bit images, bar codes and cuts.
#pragma once

#include <string>
#include <variant>
#include <vector>

namespace sim::pos {

enum class PaperAlign { Left, Center, Right };

struct PaperText {
  std::string text;  // UTF-8
  bool bold = false, wide = false, tall = false, condensed = false;
  PaperAlign align = PaperAlign::Left;
};
struct PaperQr {
  std::string data;  // bytes as stored in the printer
  int module = 4;
};
struct PaperImage {
  int width = 0, height = 0;     // dots
  std::vector<bool> dots;        // row by row, true = black
  int yScale = 1;                // 8-dot graphics are stretched down by the printer (3)
  bool at(int x, int y) const { return dots[static_cast<size_t>(y) * width + x]; }
};
struct PaperBarcode { std::string data; };
struct PaperCut { bool partial = true; };

using PaperItem = std::variant<PaperText, PaperQr, PaperImage, PaperBarcode, PaperCut>;

struct Paper {
  std::vector<PaperItem> items;
  int drawerPulses = 0;
  std::vector<std::string> unknown;  // commands the dialect does not have (hex)

  std::string text() const;                 // the text lines joined with '\n'
  std::vector<std::string> qrData() const;  // the data of each native QR code
};

}  // namespace sim::pos
