// Reads a receipt printer's byte stream as the printer of one command set would, and
// lays out what it prints on a Paper.
#pragma once

#include <string>
#include <string_view>

#include "fiscal/pos/code_page.h"
#include "fiscal/pos/dialect.h"
#include "sim/pos/paper.h"

namespace sim::pos {

using fiscal::pos::PrinterModel;

class EscPosInterpreter {
public:
  explicit EscPosInterpreter(PrinterModel model);
  // Interprets the whole stream from the power-on state.
  Paper run(std::string_view bytes);

private:
  struct State;
  bool escPos() const { return model_ == PrinterModel::Epson || model_ == PrinterModel::Vox; }
  void reset();
  void endLine();
  void text(char c);
  size_t esc(std::string_view s, size_t i);
  size_t gs(std::string_view s, size_t i);
  size_t dle(std::string_view s, size_t i);
  size_t escPosQr(std::string_view s, size_t i, bool gsPrefix);
  size_t rasterImage(std::string_view s, size_t i);
  size_t bandImage(std::string_view s, size_t i, size_t count, int bytesPerColumn);
  void unknown(std::string_view s, size_t i, size_t n);
  void setCodePage(int n);

  PrinterModel model_;
  Paper paper_;
  std::string pending_;  // text bytes of the current line
  bool lineHasGraphics_ = false;
  fiscal::pos::CodePage page_;
  PaperText style_;
  PaperText lineStyle_;  // styles the current line's characters were printed with
  std::string storedQr_;
  int qrModule_ = 3;
};

}  // namespace sim::pos
