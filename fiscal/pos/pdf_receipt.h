// A receipt as a PDF page of receipt width (80 mm): vector text in a fixed-pitch face and
// the QR code drawn as vector squares.
#pragma once

#include <string>

#include "fiscal/pos/receipt.h"

namespace fiscal::pos {

// The PDF bytes. False with an error text when cairo fails.
bool receiptPdf(const Receipt& receipt, std::string& pdf, std::string& error);
// receiptPdf written to a file.
bool writeReceiptPdf(const Receipt& receipt, const std::string& path, std::string& error);

}  // namespace fiscal::pos
