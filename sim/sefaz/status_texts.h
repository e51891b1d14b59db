// The xMotivo texts the emulator answers with, one per cStat it can give.
#pragma once

#include <map>
#include <string>

namespace sim::sefaz {

// Catalogue text of a cStat, with the bracketed placeholders still in it ("[nRec:9...9]");
// a neutral text when the code is not one the emulator knows (a forced status).
std::string statusText(int cStat);

// Every code the emulator knows, with its text.
const std::map<int, std::string>& statusTexts();

}  // namespace sim::sefaz
