// Money and quantity arithmetic of the CF-e: texts read exactly into four-decimal fixed
// point with ties to even, and the unit's rounding to two decimals (ABNT NBR 5891: ties to
// even) or truncation.
#pragma once

#include <string_view>

#include "fiscal/cfe/cfe_document.h"

namespace fiscal::cfe {

// A plain decimal number ("12", "-3,5", "0,125") with `decimalSeparator` and no grouping,
// blanks around it allowed, read into ten-thousandths; a fifth decimal and beyond round to
// the nearest, ties to even. False (out untouched) when the text is not such a number.
bool parseMoney(std::string_view text, char decimalSeparator, Amount& out);
// As parseMoney, 0 when the text cannot be read.
Amount moneyOrZero(std::string_view text, char decimalSeparator);

// The amount with `decimals` (0..4) decimals: ties to even, or truncated towards zero.
Amount roundDecimals(Amount value, int decimals, bool truncate = false);
// a × b, rounded (ties to even) or truncated to `decimals`.
Amount multiply(Amount a, Amount b, int decimals, bool truncate = false);
// a × b ÷ c (c not zero), rounded with ties to even to `decimals`.
Amount mulDiv(Amount a, Amount b, Amount c, int decimals);

}  // namespace fiscal::cfe
