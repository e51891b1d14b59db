// The values the result writers put into their SQL texts: quoted texts, and dates and times
// in the forms of sqlVarToStr ("D", "H").
#pragma once

#include <string>

#include "shared/datetime.h"
#include "shared/numbers.h"

namespace dorvane::sql {

inline std::string lit(const std::string& text) { return shared::sqlQuote(text); }
inline std::string date(shared::DateTime dt) { return shared::sqlVarToStr(dt, "D"); }
inline std::string time(shared::DateTime dt) { return shared::sqlVarToStr(dt, "H"); }

}  // namespace dorvane::sql
