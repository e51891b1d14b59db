// The ERP's reversible scrambler for short texts (the company name is stored scrambled), and
// the base-36 pair coding of three-digit groups.
#pragma once

#include <array>
#include <string>
#include <string_view>

namespace shared {

// The scrambler's key: 60 factors (a permutation of 1 to 60) and a small addend. The values
// belong to the installation and must equal the ERP's; the built-in key is only a default
// for installations (and tests) that have none of their own.
struct ScrambleKey {
  std::array<int, 60> factors{};
  int addend = 0;
};

const ScrambleKey& defaultScrambleKey();
// "NNNN...N" (120 digits: the 60 factors, two digits each) optionally followed by ";" and
// the addend. False with an error text when the factors are not a permutation of 1 to 60.
bool parseScrambleKey(std::string_view text, ScrambleKey& key, std::string& error);
// The key in force; set once at start from the installation's settings.
const ScrambleKey& scrambleKey();
void setScrambleKey(const ScrambleKey& key);

// mode 2: the scrambled form (60 groups of four digits) back to text; reading stops at the
//         first group that cannot be read. Callers trim the result.
// mode 1: text (blank-padded or cut to 60 characters) to its scrambled form; throws
//         std::invalid_argument for a character the key cannot carry at its position.
// Other modes give the text unchanged.
std::string scrambleText(std::string_view text, int mode, const ScrambleKey& key = scrambleKey());

// toDecimal false: each group of three digits becomes two base-36 characters;
// toDecimal true: each pair of base-36 characters becomes three digits.
std::string base36Pairs(std::string_view text, bool toDecimal);

}  // namespace shared
