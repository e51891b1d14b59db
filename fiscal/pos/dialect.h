// The command sets of the receipt printers we drive: the bytes for text styles, feeds,
// cut, drawer pulse, QR code and CODE-128 of each one, with its columns and code page.
#pragma once

#include <string>
#include <string_view>

#include "fiscal/pos/code_page.h"

namespace fiscal::pos {

// Bematech in its own command set (ESC/Bema), Epson ESC/POS, Daruma DR700/DR800,
// Diebold IM4X3T (native set) and Elgin VOX (ESC/POS family).
enum class PrinterModel { Bematech, Epson, Daruma, Diebold, Vox };

enum class Align { Left, Center, Right };

const char* modelName(PrinterModel model);

class Dialect {
public:
  explicit Dialect(PrinterModel model) : model_(model) {}
  PrinterModel model() const { return model_; }

  int normalColumns() const;     // 80 mm paper, normal font
  int condensedColumns() const;
  CodePage codePage() const;
  int defaultQrModule() const;   // dots per module of our QR codes

  std::string initialise() const;  // reset, then the code page
  std::string bold(bool on) const;
  std::string large(bool on) const;      // double width and height
  std::string condensed(bool on) const;
  std::string align(Align a) const;      // empty where the set has none
  std::string feed(int lines) const;
  // Extra dots between lines; 0 restores the printer's default spacing.
  std::string lineSpacing(int extraDots) const;
  std::string cut(bool partial) const;
  std::string drawerPulse() const;
  // A QR code of `data` (error correction M, binary data), `module` dots per module.
  std::string qrCode(std::string_view data, int module) const;
  std::string code128(std::string_view data) const;

private:
  bool escPos() const { return model_ == PrinterModel::Epson || model_ == PrinterModel::Vox; }
  PrinterModel model_;
};

}  // namespace fiscal::pos
