/*
 * Converts the model's Timestamp and Date to and from shared::DateTime through the civil-time
 * fields of shared::decodeDateTime and shared::encodeDateTime.
 */
#include "fiscal/nfe/document.h"

namespace fiscal::nfe {

Timestamp Timestamp::fromDateTime(shared::DateTime dt, std::optional<int> offsetMinutes) {
  const shared::CivilTime c = shared::decodeDateTime(dt);
  Timestamp t;
  t.year = c.year;
  t.month = c.month;
  t.day = c.day;
  t.hour = c.hour;
  t.minute = c.minute;
  t.second = c.second;
  t.offsetMinutes = offsetMinutes;
  return t;
}

Timestamp Timestamp::fromUnix(long long unixTime, int offsetMinutes) {
  // Day 25569 of the date-time scale is 1970-01-01.
  const double days = 25569.0 + static_cast<double>(unixTime + offsetMinutes * 60LL) / 86400.0;
  return fromDateTime(shared::DateTime{days}, offsetMinutes);
}

shared::DateTime Timestamp::toDateTime() const {
  // An unset timestamp (year 0) gives a default DateTime instead of encoding year 0.
  if (!isSet()) return shared::DateTime{};
  shared::CivilTime c;
  c.year = year;
  c.month = month;
  c.day = day;
  c.hour = hour;
  c.minute = minute;
  c.second = second;
  return shared::encodeDateTime(c);
}

// The time of day is dropped.
Date Date::fromDateTime(shared::DateTime dt) {
  const shared::CivilTime c = shared::decodeDateTime(dt);
  return Date{c.year, c.month, c.day};
}

}  // namespace fiscal::nfe
