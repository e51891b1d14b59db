// The DANFE NFC-e on a receipt: the divisions of the tax authorities' DANFE NFC-e layout,
// from the issuer's header to the consumer's message, laid out for the printer's columns.
#pragma once

#include <string>
#include <string_view>

#include "fiscal/nfe/document.h"
#include "fiscal/pos/receipt.h"

namespace fiscal::pos {

struct DanfeOptions {
  int columns = 48;
  bool itemsOnOneLine = false;  // one line per item instead of two
  bool summarized = false;      // without the items (the consumer asked for the short form)
};

// Reads the NFC-e XML (NFe or nfeProc). False with an error text when the text is empty,
// is not such a document, or is not model 65.
bool readNfce(std::string_view xml, nfe::NfeDocument& doc, std::string& error);

Receipt buildNfceDanfe(const nfe::NfeDocument& doc, const DanfeOptions& options);

// Text helpers of the printed documents.
std::string moneyText(const nfe::Amount& a);           // "1.234,56"
std::string quantityText(const nfe::Amount& a);        // "2,000" / "1,5"
std::string maskCnpjCpf(const std::string& digits);    // 99.999.999/9999-99 or 999.999.999-99
std::string keyInGroups(const std::string& key);       // 11 groups of 4 separated by spaces
std::string timestampText(const nfe::Timestamp& t);    // dd/mm/aaaa hh:mm:ss
std::string paymentName(const nfe::DetPag& p);

}  // namespace fiscal::pos
