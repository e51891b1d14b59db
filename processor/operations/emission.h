// The emission of NF-e and NFC-e rows: the preview, the numbered, signed and sent document
// with its bounded retries, what SEFAZ's status means for the row, and the record. The
// phases are in emission_run.cpp; the document of a row (what the builders take from the
// settings, the pre-document check, loading from the access-key log or building) here.
#pragma once

#include <functional>
#include <string>

#include "fiscal/predoc/builders.h"
#include "processor/model/queue_row.h"
#include "processor/operations/emission_state.h"
#include "processor/operations/operation_context.h"
#include "processor/operations/recovery.h"
#include "processor/operations/result_writer.h"
#include "processor/operations/series_numbering.h"

namespace dorvane {

class Emission {
public:
  Emission(OperationContext context, SeriesNumbering& numbering, ResultWriter& results,
           Recovery& recovery)
      : ctx_(std::move(context)), numbering_(numbering), results_(results),
        recovery_(recovery) {}

  // The operation of an NFE/NFC row: preview, emission, and the answer to cancellations and
  // correction letters. Records the row's outcome itself; false when the row went to the
  // failure bookkeeping, with its text in error.
  bool processRow(const QueueRow& row, const std::string& iniPath, std::string& error);
  // Fills FISDOC with the row's document: the signed XML of the access-key log when
  // reuseLoggedXml and the log has it, else what the pre-document builds.
  bool loadOperation(const QueueRow& row, const std::string& iniPath, long long number,
                     bool reuseLoggedXml, std::string& error);
  // What the builders take from this processor's settings for a document of the model.
  fiscal::predoc::BuildContext buildContext(int model) const;
  // Whether the pre-document file can give a document at all (read before numbering).
  bool checkPreDocument(const std::string& iniPath, std::string& error);
  // Once a day, in red, when documents go out without a responsible technician.
  void warnMissingTechnician();

  OperationContext& context() { return ctx_; }
  SeriesNumbering& numbering() { return numbering_; }
  ResultWriter& results() { return results_; }
  Recovery& recovery() { return recovery_; }

  // What the emission in progress knows.
  EmissionState state;
  // A document is being sent: the window may not close.
  bool sending = false;
  // A failed row asks for the online settings again before the next one; the core says how.
  bool reloadPending = false;
  std::function<void()> reloadOnlineSettings;
  // The operator's rehearsal of a transport failure (the "Simular erro" field: 12002, 12007
  // or 12030); only read while error simulation is enabled.
  bool errorSimulationEnabled = false;
  std::string simulatedError;
  // Transport time-out of an emission and the pause between its attempts.
  int emissionTimeoutMs = 30000;
  int emissionRetryWaitMs = 2000;

private:
  OperationContext ctx_;
  SeriesNumbering& numbering_;
  ResultWriter& results_;
  Recovery& recovery_;
  long long technicianWarningDay_ = -1;  // the day the missing technician was last told
};

}  // namespace dorvane
