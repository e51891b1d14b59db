// Voiding (inutilização) of a range of NF-e ("INN") or NFC-e ("INC") numbers of one series
// that will never be issued: the request from the row's pre-document, up to three attempts
// while the transport times out or drops the answer, and the accepted result into the row.
#pragma once

#include <string>

#include "processor/model/queue_row.h"
#include "processor/operations/operation_context.h"
#include "processor/operations/result_writer.h"

namespace dorvane {

class NumberVoiding {
public:
  NumberVoiding(OperationContext context, ResultWriter& results)
      : ctx_(std::move(context)), results_(results) {}

  // The operation of an INN/INC row: records the row's outcome itself; false on failure.
  bool voidNumbers(const QueueRow& row, const std::string& iniPath, std::string& error);

  // The pause between attempts, and the transport time-out of each.
  int retryWaitMs = 2000;
  int transportTimeoutMs = 30000;

private:
  // The request of the pre-document, read anew for each attempt.
  fiscal::nfe::InutRequest request(const QueueRow& row, const std::string& iniPath) const;
  // Sends until accepted, refused, or three transport failures; false with the reason.
  bool send(const QueueRow& row, const std::string& iniPath, fiscal::nfe::VoidingResult& answer,
            std::string& error);

  OperationContext ctx_;
  ResultWriter& results_;
};

}  // namespace dorvane
