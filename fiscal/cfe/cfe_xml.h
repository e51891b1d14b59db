// XML of the CF-e SAT: the sale input and the cancellation input the point of sale sends
// to the unit (layouts 0.06, 0.07, 0.08), and the full CF-e the unit returns. Element
// order, occurrences and number formats follow the layout tables; optional elements
// without content are left out.
#pragma once

#include <string>

#include "fiscal/cfe/cfe_document.h"

namespace fiscal::cfe {

// The XML declaration the writers put at the top of the inputs.
inline constexpr const char* kCfeDeclaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";

// <CFe><infCFe versaoDadosEnt="..."> with what the point of sale fills. `indent` blanks per
// level (0: one line).
std::string writeSaleInput(const CfeDocument& sale, int indent = 0);
// <CFeCanc><infCFe chCanc="CFe..."> for the sale `cancel.chCanc`; from layout 0.08 on the
// consumer is not sent.
std::string writeCancellationInput(const CfeDocument& cancel, int indent = 0);
// The whole CF-e as the unit returns it (CFe or CFeCanc), on one line and in canonical
// form (attributes in order, no empty-element tags), without the Signature.
std::string writeCfe(const CfeDocument& doc);

// Whether a layout version is one the writers know ("0.06", "0.07", "0.08").
bool knownLayout(const std::string& version);

// Element text escaping (& < >) and attribute escaping (& < " and the blanks C14N escapes).
std::string escapeText(const std::string& text);
std::string escapeAttribute(const std::string& text);

}  // namespace fiscal::cfe
