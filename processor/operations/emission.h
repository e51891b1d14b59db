// The emission of NF-e and NFC-e rows: the preview, the numbered, signed and sent document
// with its bounded retries, what SEFAZ's status means for the row, and the record; a
// cancellation or a correction letter goes to the event sending. The phases are in
// emission_run.cpp.
#pragma once

#include <functional>
#include <string>

#include "processor/model/queue_row.h"
#include "processor/operations/emission_state.h"
#include "processor/operations/event_sending.h"
#include "processor/operations/operation_context.h"
#include "processor/operations/operation_document.h"
#include "processor/operations/recovery.h"
#include "processor/operations/result_writer.h"
#include "processor/operations/series_numbering.h"

namespace dorvane {

class Emission {
public:
  Emission(OperationContext context, OperationDocument& document, SeriesNumbering& numbering,
           ResultWriter& results, Recovery& recovery, EventSending& events)
      : ctx_(std::move(context)), document_(document), numbering_(numbering),
        results_(results), recovery_(recovery), events_(events) {}

  // The operation of an NFE/NFC row: preview, emission, and the answer to cancellations and
  // correction letters. Records the row's outcome itself; false when the row went to the
  // failure bookkeeping, with its text in error.
  bool processRow(const QueueRow& row, const std::string& iniPath, std::string& error);
  OperationContext& context() { return ctx_; }
  OperationDocument& document() { return document_; }
  SeriesNumbering& numbering() { return numbering_; }
  ResultWriter& results() { return results_; }
  Recovery& recovery() { return recovery_; }
  EventSending& events() { return events_; }

  // What the emission in progress knows.
  EmissionState state;
  // A failed row asks for the online settings again before the next one; the core says how.
  bool reloadPending = false;
  std::function<void()> reloadOnlineSettings;
  // The operator's rehearsal of a transport failure (the "Simular erro" field: 12002, 12007
  // or 12030); only read while error simulation is enabled.
  bool errorSimulationEnabled = false;
  std::string simulatedError;
  // The pause between attempts of a transmission.
  int emissionRetryWaitMs = 2000;

private:
  OperationContext ctx_;
  OperationDocument& document_;
  SeriesNumbering& numbering_;
  ResultWriter& results_;
  Recovery& recovery_;
  EventSending& events_;
};

}  // namespace dorvane
