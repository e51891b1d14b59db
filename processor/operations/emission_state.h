// What the emission in progress knows; the result writer and the recovery read it.
#pragma once

#include <string>

namespace dorvane {

struct EmissionState {
  int status = 0;          // SEFAZ status of the outcome (0 in contingency)
  std::string protocol;    // authorisation protocol
  long long number = 0;    // document number
  std::string error;       // error text of the emission
};

}  // namespace dorvane
