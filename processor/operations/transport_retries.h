// What the voiding and the GNRE guide share: how they start, and their rule of up to three
// attempts while the transport times out or loses the answer (the first failure logged,
// attempts a pause apart; any other outcome ends the attempts).
#pragma once

#include <functional>
#include <string>

#include "fiscal/net/soap_transport.h"
#include "processor/log/log_writer.h"
#include "processor/model/queue_row.h"
#include "processor/operations/operation_context.h"

namespace dorvane {

struct AttemptOutcome {
  bool ok = false;
  fiscal::net::FailureKind failure = fiscal::net::FailureKind::None;
  std::string error;
};

// The start of the voiding and the GNRE guide: the sending flag up and the row's
// pre-document into the exchange file. When the file cannot be written nothing is recorded
// (a later tick takes the row again): logged, the flag down, false.
bool startWithPreDocument(OperationContext& ctx, const QueueRow& row, const std::string& iniPath);

// True when an attempt was accepted; false with the last attempt's error.
bool attemptThrice(const LogWriter& log, int pauseMs, std::string& error,
                   const std::function<AttemptOutcome()>& attempt);

}  // namespace dorvane
