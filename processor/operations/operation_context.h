// What the operations of a row work with, handed to them by the core when it wires them:
// the ERP database and the row's bookkeeping, the log, the fiscal component and its set-up,
// the settings, the window (for repaints), the counters, the clock and the day folders.
#pragma once

#include <functional>
#include <string>

#include "processor/components/component_setup.h"
#include "processor/components/fiscal_components.h"
#include "processor/config/processor_settings.h"
#include "processor/db/erp_database.h"
#include "processor/installation/installation.h"
#include "processor/log/log_writer.h"
#include "processor/queue/row_bookkeeping.h"
#include "processor/ui/ui_port.h"
#include "shared/datetime.h"

namespace dorvane {

// Set while a document, an event, a voiding or a guide is being sent: the window may not
// close then.
struct SendingFlag {
  bool on = false;
};

struct OperationContext {
  ErpDatabase& database;
  RowBookkeeping& bookkeeping;
  LogWriter log;
  FiscalDocumentComponent& fisdoc;
  ComponentSetup& components;
  ProcessorSettings& settings;
  const InstallationSettings& installation;
  UiPort& ui;
  Counters& counters;
  SendingFlag& sending;
  std::function<shared::DateTime()> clock;
  // Program folder + kind word + "/" + YY-MM-DD + "/".
  std::function<std::string(int kind, shared::DateTime day)> dayFolder;
  std::string programFolder;

  // A failure of a periodic cycle: in red, with the time once more in front of the text.
  void logTimedFailure(const std::string& error) const {
    log(shared::formatDateTime("dd.mm.yy - hh:nn:ss", clock()) + " - " + error, LogColour::Red);
  }

  // The component's folder of sent documents for a day: day folder + "Enviados/".
  std::string sentFolder(int kind, shared::DateTime day) const {
    return dayFolder(kind, day) + "Enviados/";
  }
};

}  // namespace dorvane
