// What an NF-e 4.00 requires and a 2.00 (or 1.10) TXT does not carry, so that it cannot be
// read from the file: whoever converts gives it (fiscal-cli options, the device library's
// settings). An empty value means "not given", and a file that needs it is refused.
#pragma once

#include <string>

namespace fiscal::txt {

struct OlderLayoutValues {
  std::string indFinal;   // 0 normal, 1 final consumer
  std::string indPres;    // the buyer's presence: 0, 1, 2, 3, 4, 5 or 9
  std::string tPag;       // the means of payment of the whole note (4.00 codes but 99)
  long long unixNow = 0;  // the moment of conversion (seconds since 1970): the time of issue
};

}  // namespace fiscal::txt
