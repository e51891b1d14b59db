// Reading a CF-e SAT: the signed sale CF-e (CFe) or cancellation CF-e (CFeCanc) the unit
// returns, into the plain fields of CfeDocument (issuer, consumer, items, totals,
// payments, key, date and time, number, serial, the signature's and the QR code's pieces).
// The access key is checked: its length, digits, check digit, and that its parts agree
// with the document's identification.
#pragma once

#include <string>
#include <string_view>

#include "fiscal/cfe/cfe_document.h"

namespace fiscal::cfe {

// Loads a CFe or CFeCanc text (UTF-8, with or without declaration). False with a readable
// error when the text is not XML, is no CF-e, or its key is wrong; `doc` then holds what
// could be read.
bool readCfe(std::string_view xml, CfeDocument& doc, std::string& error);

// Reads the input the point of sale sends (a CFe sale input or a CFeCanc cancellation
// input: no Id, no values of the unit). False with a readable error when the text is not
// XML, is neither root, or a number cannot be read.
bool readInput(std::string_view xml, CfeDocument& doc, std::string& error);

// The 44-digit key of a CF-e from its parts (check digit computed); dEmi is AAAAMMDD.
std::string composeCfeKey(int cUF, const std::string& dEmi, const std::string& emitCnpj,
                          const std::string& nserieSAT, int nCFe, int cNF);
// Checks a 44-digit key (or "CFe" + 44 digits): digits, model 59, check digit. False with
// a readable error.
bool checkCfeKey(std::string_view key, std::string& error);
// The check digit of the first 43 digits (modulo 11, weights 2..9 from the right); -1 when
// they are not 43 digits.
int cfeKeyCheckDigit(std::string_view first43);

}  // namespace fiscal::cfe
