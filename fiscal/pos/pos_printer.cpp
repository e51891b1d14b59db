/*
 * Implements PosPrinter's operations. Every byte goes through send, which needs an open port and
 * drops that port when a write fails. After a failure, active() is false until activate is called
 * again. Each call builds a new Dialect from the settings, so a change of model takes effect on
 * the next operation.
 */
#include "fiscal/pos/pos_printer.h"

#include <algorithm>

#include "fiscal/pos/escpos_writer.h"
#include "shared/encoding.h"

namespace fiscal::pos {

int PosPrinter::columns() const {
  // Configured columns win when positive; otherwise the model's normal columns apply.
  return settings_.columns > 0 ? settings_.columns : dialect().normalColumns();
}

void PosPrinter::activate() {
  // Activating a printer that is already active does nothing and does not send the reset again.
  if (active()) return;
  std::string error;
  port_ = openPrinterPort(settings_.port, settings_.timeoutMs, error);
  if (!port_) throw PosError(error);
  // If this first send fails, send drops the new port and throws, so the printer stays inactive.
  send(dialect().initialise());
}

void PosPrinter::send(std::string_view bytes) {
  if (!port_) throw PosError("Impressora não está ativa");
  std::string error;
  if (!port_->write(bytes, error)) {
    port_.reset();  // a broken connection is not reused
    throw PosError(error);
  }
}

void PosPrinter::printAnsiLine(std::string_view line) {
  // A line counts as a command when any byte is below 0x20, other than CR, LF and tab. "Pre\xE7o"
  // has no such byte, so it is converted.
  const bool command = std::any_of(line.begin(), line.end(), [](char c) {
    return static_cast<unsigned char>(c) < 0x20 && c != '\r' && c != '\n' && c != '\t';
  });
  if (command) return send(line);
  // Windows-1252 is converted to UTF-8 and then to the printer's code page, and a line feed is
  // added.
  send(encodeText(shared::cp1252ToUtf8(line), dialect().codePage()) + "\n");
}

void PosPrinter::feed(int lines) { send(dialect().feed(lines)); }

void PosPrinter::cut(bool partial) { send(dialect().cut(partial)); }

void PosPrinter::openDrawer() { send(dialect().drawerPulse()); }

void PosPrinter::print(const Receipt& receipt) {
  const Dialect d = dialect();
  // Line spacing is sent at the start of every receipt, so a setting of 0 restores the default
  // each time.
  std::string bytes = d.lineSpacing(settings_.lineSpacing);
  bytes += receiptBytes(receipt, d, WriterOptions{settings_.qrModule});
  bytes += d.feed(settings_.linesBetweenReceipts);
  // The cut after a receipt is always a partial cut.
  if (settings_.cutAfterReceipt) bytes += d.cut(true);
  // The whole receipt goes out in a single write.
  send(bytes);
}

}  // namespace fiscal::pos
