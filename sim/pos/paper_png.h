// The paper drawn as a PNG image (576 dots of print width, as an 80 mm head).
#pragma once

#include <string>

#include "sim/pos/paper.h"

namespace sim::pos {

// normalColumns: characters of the normal font across the paper.
bool writePaperPng(const Paper& paper, int normalColumns, const std::string& path, std::string& error);

}  // namespace sim::pos
