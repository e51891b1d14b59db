/*
 * Converts message date-time texts to and from the emulated clock's Unix seconds. Parsing checks
 * the exact form, the civil date and time and the offset, and only then does the arithmetic.
 */
#include "sim/sefaz/date_texts.h"

#include <cmath>
#include <cstdlib>

#include "fiscal/nfe/document.h"
#include "fiscal/nfe/xml_io.h"
#include "shared/datetime.h"

namespace sim::sefaz {

namespace {

constexpr double kUnixEpochDay = 25569;  // 1970-01-01 on the date-time scale
constexpr int kMaxOffsetMinutes = 14 * 60 + 59;
constexpr std::size_t kTextSize = 25;     // "AAAA-MM-DDThh:mm:ss+hh:mm"
constexpr std::size_t kOffsetMinutes = 23;

// The timestamp counts only if both its date and its time can be encoded, which throws out
// impossible calendar values.
bool realCivilTime(const fiscal::nfe::Timestamp& t) {
  shared::DateTime date;
  double fraction = 0;
  return shared::tryEncodeDate(t.year, t.month, t.day, date) &&
         shared::tryEncodeTime(t.hour, t.minute, t.second, 0, fraction);
}

// An offset whose minutes are 00 to 59 and whose hours are 14 at the most.
bool realOffset(std::string_view text, int offsetMinutes) {
  // Index 23 is the tens digit of the offset minutes, so "-03:60" fails; "+15:00" fails as 900
  // minutes.
  return text[kOffsetMinutes] <= '5' && std::abs(offsetMinutes) <= kMaxOffsetMinutes;
}

}  // namespace

bool parseDateTime(std::string_view text, long long& unixTime) {
  fiscal::nfe::Timestamp t;
  if (text.size() != kTextSize || !fiscal::nfe::parseTimestamp(text, t) || !t.offsetMinutes) return false;
  if (!realCivilTime(t) || !realOffset(text, *t.offsetMinutes)) return false;
  const double days = t.toDateTime().value - kUnixEpochDay;
  // For example, "1970-01-01T00:00:00-03:00" gives days 0 and an offset of -180, so unixTime is 0
  // + 10800.
  unixTime = std::llround(days * 86400) - *t.offsetMinutes * 60LL;
  return true;
}

std::string formatDateTime(long long unixTime, int offsetMinutes) {
  return fiscal::nfe::formatTimestamp(fiscal::nfe::Timestamp::fromUnix(unixTime, offsetMinutes), offsetMinutes);
}

int utcYear(long long unixTime) { return fiscal::nfe::Timestamp::fromUnix(unixTime, 0).year; }

}  // namespace sim::sefaz
