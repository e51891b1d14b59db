// The steps of nfBuildDocument after the identification, and what they share. Internal.
#pragma once

#include <set>
#include <string>

#include "fiscal/nfe/amount.h"
#include "fiscal/nfe/document.h"
#include "fiscal/predoc/builder_support.h"

namespace fiscal::predoc {

// Working values carried from the identification through the items to the closing steps.
struct BuildState {
  int model = 55;
  int number = 0;
  std::string status;            // Ide_Status
  bool simplesIssuer = false;
  bool refPerItemMode = false;
  bool governmentPurchase = false;

  // Running totals of the items, in ten-thousandths.
  fiscal::nfe::Amount ibsCbsBase, vIBS, ibsUF, ibsMun, cbs, ibsMono, cbsMono, netValue;
  std::set<std::string> cfops;
  bool industrializationReturn = false;
};

void readItems(const detail::PreDoc& pd, fiscal::nfe::InfNFe& doc, BuildState& st);

// Purchase, totals, zero-total refusal, transport, payments, additional information and
// responsible technician. False (error set) on the zero-total refusal.
bool buildClosing(const detail::PreDoc& pd, fiscal::nfe::NfeDocumentList& list,
                  fiscal::nfe::NfeDocument& document, BuildState& st, std::string& error);

}  // namespace fiscal::predoc
