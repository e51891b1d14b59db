// The older layouts read into the 4.00 document: moves and renames the elements of a 2.00
// or 3.10 tree to their 4.00 places before the document is read, and refuses what 4.00 has
// no place for or what cannot be had without inventing a value.
#pragma once

#include <string>

#include "fiscal/txt/txt_error.h"
#include "fiscal/txt/txt_tree.h"

namespace fiscal::txt {

bool adaptTo400(TxtTree& tree, const std::string& version, TxtError& error);

}  // namespace fiscal::txt
