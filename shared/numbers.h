// Number formatting for fixed-width texts and SQL literals. These always use "." as the
// decimal separator, whatever the regional settings say.
#pragma once

#include <string>
#include <string_view>

#include "shared/value.h"

namespace shared {

// The value with `decimals` decimals (truncated, not rounded, after rounding at the eighth),
// zero-filled on the left up to `width` ("-5" in width 3 is "0-5"). Throws
// std::invalid_argument for a value that is not a finite number.
std::string numToZeroText(double value, int width, int decimals);
// As numToZeroText, but blank-filled; with width 0 the value rounded to an integer.
Value numToVarText(double value, int width, int decimals);

// A value as an SQL literal of kind "C" (text), "N" (number), "I" (integer), "D" (date) or
// "H" (time). Texts come out safe to splice into a statement whatever they hold: quotes are
// doubled, and a text with backslashes is written as an escape string (E'...') so that it
// reads the same under any standard_conforming_strings. Any other kind throws
// std::invalid_argument("Erro na definição do parâmetro em sqlVarToStr().").
std::string sqlVarToStr(const Value& value, std::string_view kind);

// The text as a quoted SQL literal, as sqlVarToStr does for kind "C".
std::string sqlQuote(std::string_view text);

}  // namespace shared
