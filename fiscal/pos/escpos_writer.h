// Turns a receipt into the byte stream of a printer's command set.
#pragma once

#include <string>

#include "fiscal/pos/dialect.h"
#include "fiscal/pos/receipt.h"

namespace fiscal::pos {

struct WriterOptions {
  int qrModule = 0;  // 0: the dialect's default
};

// Text is aligned with spaces to the receipt's columns (every set can print that); QR codes
// and bar codes are centred with the set's alignment command where it has one.
std::string receiptBytes(const Receipt& receipt, const Dialect& dialect, const WriterOptions& options = {});
// One text line in the dialect's code page, with its styles switched on and off around it.
std::string lineBytes(const TextLine& line, const Dialect& dialect, int columns);

}  // namespace fiscal::pos
