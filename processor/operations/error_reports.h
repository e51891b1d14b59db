// The error reports the ERP queues in ZVODECFI ("EME"), sent by the TThErro cycle to the
// maker's report database, one per cycle, with the machine's and the installation's
// description; user and network errors are not reported. The request is deleted whatever
// became of the report.
#pragma once

#include <functional>
#include <string>

#include "processor/operations/operation_context.h"
#include "shared/error_report.h"

namespace dorvane {

class ErrorReports {
public:
  // `currentKind`: the kind of the queue row worked last, which labels the report.
  ErrorReports(OperationContext context, std::function<int()> currentKind)
      : ctx_(std::move(context)), currentKind_(std::move(currentKind)) {}

  // One cycle: the oldest request.
  void sendOldest();
  // Whether a request's text is one worth reporting (not a user or network error).
  static bool reportable(const std::string& text);
  // The report's text for a request row (columns of ZVODECFI) and the kind worked last.
  std::string reportText(const shared::pg::Result& request, int kind) const;

private:
  // Fills and sends the report of the request; true when it was stored.
  bool send(const shared::pg::Result& request);
  void fillSender(shared::TEnviaErro& report) const;

  OperationContext ctx_;
  std::function<int()> currentKind_;
};

}  // namespace dorvane
