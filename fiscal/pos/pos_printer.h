// A receipt printer: its command set and settings, the port it is reached through while
// active, and the operations the point of sale asks for.
#pragma once

#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

#include "fiscal/pos/dialect.h"
#include "fiscal/pos/printer_port.h"
#include "fiscal/pos/receipt.h"

namespace fiscal::pos {

class PosError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

struct PrinterSettings {
  PrinterModel model = PrinterModel::Bematech;
  std::string port;
  int columns = 0;               // normal-font columns; 0: the model's own
  int lineSpacing = 0;           // extra dots between lines; 0: the printer's default
  int linesBetweenReceipts = 2;  // fed after each receipt
  bool cutAfterReceipt = false;
  int qrModule = 0;              // 0: the model's default
  int timeoutMs = 5000;
};

class PosPrinter {
public:
  PrinterSettings& settings() { return settings_; }
  const PrinterSettings& settings() const { return settings_; }
  Dialect dialect() const { return Dialect(settings_.model); }
  int columns() const;

  bool active() const { return port_ != nullptr; }
  // Opens the port and resets the printer (ESC @, code page). Throws PosError.
  void activate();
  void deactivate() { port_.reset(); }

  // The operations below need an active printer and throw PosError.
  void send(std::string_view bytes);
  // A free line in Windows-1252. A line that carries control bytes is a command the
  // caller built (a QR code, say) and goes out unchanged; other text is converted to the
  // printer's code page.
  void printAnsiLine(std::string_view line);
  void feed(int lines);
  void cut(bool partial);
  void openDrawer();
  // The receipt, then the feed between receipts and the cut when set.
  void print(const Receipt& receipt);

private:
  PrinterSettings settings_;
  std::unique_ptr<PrinterPort> port_;
};

}  // namespace fiscal::pos
