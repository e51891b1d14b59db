// Regional conventions for numbers and dates in texts exchanged with the ERP (pre-documents,
// list values). The processor sets them once at start; the default is the Brazilian
// workstation's: decimal comma, "dd/mm/yyyy", "hh:nn:ss".
#pragma once

#include <string>
#include <string_view>

#include "shared/datetime.h"

namespace shared {

struct RegionalSettings {
  char decimalSeparator = ',';
  char thousandSeparator = '.';
  char dateSeparator = '/';
  char timeSeparator = ':';
  std::string shortDateFormat = "dd/mm/yyyy";
  std::string longTimeFormat = "hh:nn:ss";
  // A two-digit year within this many years before today's is taken in the current
  // century window (50: "26" is 2026, "80" is 1980 in 2026).
  int twoDigitYearWindow = 50;
};

// Set once at start, before any worker thread reads them.
const RegionalSettings& regionalSettings();
void setRegionalSettings(const RegionalSettings& settings);

// Number in the regional form: optional blanks, sign, digits with the decimal separator,
// optional exponent; no thousands separators. False when the text is not such a number.
bool parseFloat(std::string_view text, double& out,
                const RegionalSettings& rs = regionalSettings());
// Integer: decimal, or hexadecimal after "0x"/"$". False when not convertible or out of
// the 64-bit range.
bool parseInt(std::string_view text, long long& out);
// The text as parseInt reads it, 0 when it is not a number or does not fit an int.
int intOrZero(std::string_view text);
// Date in the order of the short-date format (day, month and year parts separated by the
// date separator; the year may be left out or written with two digits).
bool parseDate(std::string_view text, DateTime& out,
               const RegionalSettings& rs = regionalSettings());
// Date and time ("13/12/2026 10:20:30"), a date alone, or a time alone.
bool parseDateTime(std::string_view text, DateTime& out,
                   const RegionalSettings& rs = regionalSettings());

// Number in general format (up to 15 significant digits) with the regional decimal separator.
std::string formatFloat(double value, const RegionalSettings& rs = regionalSettings());
// Short date, plus the long time when the value has a time of day.
std::string formatDateTimeRegional(DateTime dt, const RegionalSettings& rs = regionalSettings());

}  // namespace shared
