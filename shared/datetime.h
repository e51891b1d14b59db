// Date-time values on the scale the ERP and the pre-documents use: days since 1899-12-30,
// with the time of day as the fraction. Day zero is "no date".
#pragma once

#include <string>
#include <string_view>

namespace shared {

struct DateTime {
  double value = 0;  // days since 1899-12-30

  friend bool operator==(const DateTime&, const DateTime&) = default;
  friend auto operator<=>(const DateTime&, const DateTime&) = default;
};

struct CivilTime {
  int year = 1899, month = 12, day = 30;
  int hour = 0, minute = 0, second = 0, millisecond = 0;
};

// False when a field is out of range (month 13, 31 February, hour 24 ...).
bool tryEncodeDate(int year, int month, int day, DateTime& out);
bool tryEncodeTime(int hour, int minute, int second, int millisecond, double& fraction);
DateTime encodeDateTime(const CivilTime& t);  // fields must be valid
CivilTime decodeDateTime(DateTime dt);

DateTime dateOf(DateTime dt);  // midnight of the same day
DateTime nowLocal();

// Formats with the tokens yyyy yy m mm d dd h hh n nn s ss z zzz; "m"/"mm" right after an
// hour token means minutes; text in double or single quotes is copied as it stands; every
// other character is copied too.
std::string formatDateTime(std::string_view format, DateTime dt);

}  // namespace shared
