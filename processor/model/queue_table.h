// The kinds of queued documents and the ERP table each one lives in.
#pragma once

#include <string>

namespace dorvane {

// Kind of the row being processed; chooses tables, day folders and log files.
enum TipoDoc : int { kNFe = 0, kNFeVoiding = 1, kNFCe = 2, kNFCeVoiding = 3, kGNRE = 4 };

// The queue table of a kind and the suffix its columns end with (CFIPRC + suffix ...):
// NF-e and its voiding in ZVNFECFI, NFC-e and its voiding in ZVNFCCFI, GNRE in ZVGNRCFI.
struct QueueTable {
  const char* table;
  const char* suffix;
  // "CFI" + stem + suffix: column("PRC") of an NFC-e row is "CFIPRCNFC".
  std::string column(const char* stem) const { return std::string("CFI") + stem + suffix; }
};

constexpr QueueTable queueTableOf(int kind) {
  if (kind == kGNRE) return {"ZVGNRCFI", "GNR"};
  if (kind == kNFCe || kind == kNFCeVoiding) return {"ZVNFCCFI", "NFC"};
  return {"ZVNFECFI", "NFE"};
}

}  // namespace dorvane
