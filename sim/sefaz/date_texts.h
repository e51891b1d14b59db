// The date-time texts of the messages ("AAAA-MM-DDThh:mm:ss-03:00") against the emulated
// clock, which counts Unix time.
#pragma once

#include <string>
#include <string_view>

namespace sim::sefaz {

// False unless the text is exactly of that form (offset included) with a real date and time
// and an offset of at most 14:59.
bool parseDateTime(std::string_view text, long long& unixTime);
// The civil time of the instant at the offset, written with that offset.
std::string formatDateTime(long long unixTime, int offsetMinutes);
// The year of the instant in UTC.
int utcYear(long long unixTime);

}  // namespace sim::sefaz
