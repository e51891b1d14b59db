// The consumer extract of a CF-e SAT ("Extrato do CF-e-SAT") on a receipt: the full and the
// summarized sale extract and the cancellation extract, with the key in groups, the
// CODE-128 bar codes of the key and the QR code, laid out for the printer's columns.
#pragma once

#include <string>
#include <string_view>

#include "fiscal/cfe/cfe_document.h"
#include "fiscal/pos/receipt.h"

namespace fiscal::pos {

struct ExtractOptions {
  int columns = 48;
  bool summarized = false;    // without legend, items and payments (the consumer's choice)
  bool qrCode = true;         // false when the QR code is printed some other way
  int quantityDecimals = 3;   // decimals of the item quantities
};

// Reads the CF-e the unit returned. `cancellation` says which one is expected (CFeCanc or
// CFe). False with an error text when the text is empty, not a CF-e, the other kind, or
// its key is wrong.
bool readExtractCfe(std::string_view xml, bool cancellation, cfe::CfeDocument& doc, std::string& error);

Receipt buildCfeExtract(const cfe::CfeDocument& sale, const ExtractOptions& options);
// The cancellation extract: the cancelled sale's data, then the cancellation's. False with
// an error text when the cancellation does not cancel that sale.
bool buildCfeCancellationExtract(const cfe::CfeDocument& sale, const cfe::CfeDocument& cancellation,
                                 const ExtractOptions& options, Receipt& out, std::string& error);

// The QR code's content: key|AAAAMMDDHHMMSS|vCFe|CPF or CNPJ (empty when none)|assinaturaQRCODE.
std::string cfeQrContent(const cfe::CfeDocument& doc);
// "900.004.019": the unit's serial in groups of three digits.
std::string satSerialText(const std::string& serial);
// "18/07/2015 - 15:44:23" from AAAAMMDD and HHMMSS.
std::string cfeTimestampText(const std::string& dEmi, const std::string& hEmi);
// The description of a cMP payment code.
std::string cfePaymentName(const std::string& cMP);

}  // namespace fiscal::pos
