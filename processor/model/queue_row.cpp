/*
 * Maps the queue's TIP texts to document kinds and message words, and reads queue columns as
 * numbers. It tries an integer parse first and falls back to the integer part of a decimal.
 */
#include "processor/model/queue_row.h"

#include <exception>

#include "shared/regional.h"
#include "shared/text.h"

namespace dorvane {

// Only these exact uppercase texts match; "nfe" gives -1.
int queueKindOf(const std::string& tip) {
  if (tip == "NFE") return kNFe;
  if (tip == "INN") return kNFeVoiding;
  if (tip == "NFC") return kNFCe;
  if (tip == "INC") return kNFCeVoiding;
  if (tip == "GNR") return kGNRE;
  return -1;
}

std::string fisModelName(const std::string& kind) {
  return kind == "NFC" || kind == "INC" ? "NCFe" : "NFe";
}

// For "12.50" parseInt fails, stod gives 12.5 and the cast keeps 12; "abc" throws and yields 0.
long long queueNumber(const std::string& text) {
  long long n = 0;
  const std::string trimmed = shared::trim(text);
  if (shared::parseInt(trimmed, n)) return n;
  try {
    return static_cast<long long>(std::stod(trimmed));
  } catch (const std::exception&) {
    return 0;
  }
}

}  // namespace dorvane
