// The older layouts read into the 4.00 document: moves and renames the elements of a 2.00
// or 3.10 tree to their 4.00 places before the document is read, and refuses what 4.00 has
// no place for or what cannot be had without inventing a value.
#pragma once

#include <string>

#include "fiscal/nfe/document.h"
#include "fiscal/txt/older_layout_values.h"
#include "fiscal/txt/txt_error.h"
#include "fiscal/txt/txt_tree.h"

namespace fiscal::txt {

bool adaptTo400(TxtTree& tree, const std::string& version, const OlderLayoutValues& values, TxtError& error);

// The 2.00 (and 1.10) part of adaptTo400 (layout200_adapter.cpp).
bool adapt200To400(TxtTree& tree, Node& inf, const std::string& version, const OlderLayoutValues& values,
                   TxtError& error);
// Once a 2.00 or 1.10 document was read: the 4.00 totals 2.00 has no field for, from the items
// (the exempted ICMS).
void totalsFrom200(nfe::InfNFe& n);

}  // namespace fiscal::txt
