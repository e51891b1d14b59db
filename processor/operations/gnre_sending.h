// A GNRE guide of a "GNR" row: the guide from the row's pre-document, written to "gnfe.xml"
// before each attempt, sent to the GNRE portal with up to three attempts while the transport
// times out or drops the answer, and the portal's result into the row ("CE", or "ER" through
// the failure bookkeeping).
#pragma once

#include <string>

#include "fiscal/gnre/client.h"
#include "fiscal/gnre/guide.h"
#include "processor/components/fiscal_components.h"
#include "processor/model/queue_row.h"
#include "processor/operations/operation_context.h"
#include "processor/operations/result_writer.h"

namespace dorvane {

class GnreSending {
public:
  GnreSending(OperationContext context, GnreComponent& gnredoc, ResultWriter& results)
      : ctx_(std::move(context)), gnredoc_(gnredoc), results_(results) {}

  // The operation of a GNR row: records the row's outcome itself; false on failure.
  bool sendGuide(const QueueRow& row, const std::string& iniPath, std::string& error);

  // The pause between attempts.
  int retryWaitMs = 2000;

private:
  // Up to three attempts while the transport fails on its way; false with the reason.
  bool send(const fiscal::gnre::Guide& guide, fiscal::gnre::Result& result, std::string& error);

  OperationContext ctx_;
  GnreComponent& gnredoc_;
  ResultWriter& results_;
};

}  // namespace dorvane
