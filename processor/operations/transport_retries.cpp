/*
 * Shared start and retry steps for the voiding and the GNRE guide. startWithPreDocument raises the
 * sending flag before writing the row's command and lowers it only when the write fails.
 * attemptThrice repeats an attempt while the transport fails with a timeout or a closed
 * connection.
 */
#include "processor/operations/transport_retries.h"

#include <chrono>
#include <thread>

#include "fiscal/predoc/predoc_reader.h"

namespace dorvane {

bool startWithPreDocument(OperationContext& ctx, const QueueRow& row, const std::string& iniPath) {
  ctx.sending.on = true;
  if (fiscal::predoc::saveTextToFile(iniPath, row.command)) return true;
  ctx.log("Não foi possível criar " + iniPath, LogColour::Red);
  ctx.sending.on = false;
  return false;
}

bool attemptThrice(const LogWriter& log, int pauseMs, std::string& error,
                   const std::function<AttemptOutcome()>& attempt) {
  for (int number = 1; number <= 3; ++number) {
    const AttemptOutcome outcome = attempt();
    error = outcome.error;
    if (outcome.ok) return true;
    // Any failure other than a timeout or a closed connection stops at once, with that attempt's
    // error.
    if (outcome.failure != fiscal::net::FailureKind::Timeout &&
        outcome.failure != fiscal::net::FailureKind::ConnectionClosed)
      return false;
    if (number == 1) log("Erro: " + error, LogColour::Red);
    if (number < 3) std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
  }
  return false;
}

}  // namespace dorvane
