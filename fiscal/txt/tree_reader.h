// Fills the NF-e document model from the element tree of a TXT document, walking the same
// layout description the XML writer walks (fiscal/nfe/layout.h) but finding each element
// by name wherever the TXT put it. Values are checked against their XML type (digits for
// codes, a point and at most 4 decimals for amounts, 10 for unit prices, dates and
// date-times); a value that lands nowhere in the model (a group the model does not carry,
// a repeated record) is refused rather than dropped.
#pragma once

#include "fiscal/nfe/document.h"
#include "fiscal/txt/txt_error.h"
#include "fiscal/txt/txt_tree.h"

namespace fiscal::txt {

bool readTree(TxtTree& tree, nfe::NfeDocument& doc, TxtError& error);

}  // namespace fiscal::txt
