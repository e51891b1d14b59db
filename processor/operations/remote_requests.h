// The ERP's remote requests, answered by the TThConsulta cycle: a "TS" row in a queue table
// asks whether a processor is alive (answered "CT"), a "CSO" request in ZVODECFI asks for
// the SEFAZ status service (answered "PRC" with the service's text).
#pragma once

#include <string>

#include "processor/operations/operation_context.h"

namespace dorvane {

class RemoteRequests {
public:
  explicit RemoteRequests(OperationContext context) : ctx_(std::move(context)) {}

  // One cycle: every pending test and status request of the four tables.
  void answer();
  // The status service through the NFC-e settings: true with "Serviço em operação." when
  // it answers 107; otherwise false with the service's reason, or the failure when nothing
  // came back.
  bool fisConsultService(std::string& answer);

private:
  // The statement answering one row of the four-branch query.
  std::string answerStatement(const std::string& table, const std::string& recno);

  OperationContext ctx_;
};

}  // namespace dorvane
