// Writing the outcome of a document into its queue row: the authorised document, the
// document finalised in contingency, a row that already carries key and protocol, an
// accepted number voiding and a generated GNRE guide. Each write is one statement text, one transaction.
#pragma once

#include <string>

#include "fiscal/gnre/client.h"
#include "fiscal/nfe/events.h"
#include "processor/model/queue_row.h"
#include "processor/operations/emission_state.h"
#include "processor/operations/operation_context.h"

namespace dorvane {

class ResultWriter {
public:
  explicit ResultWriter(OperationContext context) : ctx_(std::move(context)) {}

  // A row queued again that already has key and protocol is concluded without sending:
  // true when it was such a row (ok tells whether the write worked).
  bool alreadyAuthorised(const QueueRow& row, long long number, bool& ok, std::string& error);
  // The document of FISDOC into the row with its last progress step ("STA:8"), and the
  // series lock freed in the same transaction; in contingency the document is finalised
  // first (tpEmis, dhCont, xJust, signed again, saved).
  bool saveResult(const QueueRow& row, bool contingency, EmissionState& emission);
  // An accepted voiding into the row ("INN" NF-e, else NFC-e).
  bool saveVoiding(const QueueRow& row, const std::string& kind, const std::string& protocol,
                   const fiscal::nfe::InutResult& inut);
  // A guide the GNRE portal generated into its row.
  bool saveGnre(const QueueRow& row, const fiscal::gnre::Result& result);
  // The time a document finalised in contingency carries: a minute before now.
  shared::DateTime contingencyTime() const;
  // tpEmis digit of a document issued in contingency: "9" NFC-e, "6"/"7" NF-e by state.
  std::string contingencyType(bool nfce) const;
  // FISDOC's documents generated and signed.
  bool signDocument(std::string& error);

private:
  OperationContext ctx_;
};

}  // namespace dorvane
