// The processor's core, with no window behind it: it creates and wires the parts (the ERP
// database, the settings, the registration, the queue batch and its bookkeeping, the fiscal
// components, the operations), keeps the states inactive and active, and runs the tick. The
// window (TfrDorvane) and the headless program own one and show it through a UiPort.
#pragma once

#include <array>
#include <functional>
#include <memory>
#include <string>

#include "processor/components/component_setup.h"
#include "processor/components/fiscal_components.h"
#include "processor/config/processor_settings.h"
#include "processor/db/erp_database.h"
#include "processor/installation/installation.h"
#include "processor/log/activity_log.h"
#include "processor/model/processor_version.h"
#include "processor/model/queue_row.h"
#include "processor/operations/emission.h"
#include "processor/operations/error_reports.h"
#include "processor/operations/event_sending.h"
#include "processor/operations/gnre_sending.h"
#include "processor/operations/number_voiding.h"
#include "processor/operations/operation_context.h"
#include "processor/operations/operation_document.h"
#include "processor/operations/recovery.h"
#include "processor/operations/remote_requests.h"
#include "processor/operations/result_writer.h"
#include "processor/operations/series_numbering.h"
#include "processor/operations/xml_backup.h"
#include "processor/queue/queue_batch.h"
#include "processor/queue/row_bookkeeping.h"
#include "processor/registration/instance_registration.h"
#include "processor/threads/worker_threads.h"
#include "processor/ui/ui_port.h"
#include "shared/datetime.h"

namespace dorvane {

class DorvaneCore {
public:
  DorvaneCore(UiPort& ui, std::string programFolder);
  ~DorvaneCore();
  DorvaneCore(const DorvaneCore&) = delete;
  DorvaneCore& operator=(const DorvaneCore&) = delete;

  UiPort& ui() { return ui_; }
  const std::string& programFolder() const { return programFolder_; }
  InstallationSettings& installation() { return installation_; }
  // Why DorvaneSeguro.ini was refused (empty when it was read or is absent).
  const std::string& installationError() const { return installationError_; }

  // ---- the parts --------------------------------------------------------------------------
  ErpDatabase& database() { return database_; }
  ProcessorSettings& settings() { return settings_; }
  InstanceRegistration& registration() { return registration_; }
  QueueBatch& batch() { return batch_; }
  RowBookkeeping& bookkeeping() { return bookkeeping_; }
  FiscalDocumentComponent& fisdoc() { return fisdoc_; }
  GnreComponent& gnredoc() { return gnredoc_; }
  ComponentSetup& components() { return components_; }
  SeriesNumbering& numbering() { return numbering_; }
  ResultWriter& results() { return results_; }
  Recovery& recovery() { return recovery_; }
  OperationDocument& document() { return document_; }
  EventSending& events() { return events_; }
  Emission& emission() { return emission_; }
  NumberVoiding& voiding() { return voiding_; }
  GnreSending& gnre() { return gnre_; }
  RemoteRequests& remoteRequests() { return remoteRequests_; }
  XmlBackup& backup() { return backup_; }
  ErrorReports& errorReports() { return errorReports_; }
  DorvaneThreads& threads() { return threads_; }
  Counters& counters() { return counters_; }

  // ---- activity log ------------------------------------------------------------------
  // The line into the activity log, stamped by this core's clock, into the day file of the
  // kind being processed.
  void fislog(const std::string& message, LogColour colour = LogColour::Black,
              bool showBox = false, bool visible = true);
  // What the parts write their lines through.
  LogWriter logWriter();
  // The service holds the log of each activation attempt so a database that stays away is
  // told once a minute, not every five seconds; releaseLog writes the kept lines or not.
  void holdLog();
  void releaseLog(bool write);
  // The kind whose day file receives the log lines: the tick sets it for each row.
  void setLogKind(int kind) { logKind_ = kind; }
  // Program folder + kind word + "/" + YY-MM-DD + "/".
  std::string fisDayFolder(int kind, shared::DateTime date) const;
  std::string logFilePath(shared::DateTime date) const;
  // Clock of the log stamps, day folders and documents; tests fix it.
  shared::DateTime (*clock)() = shared::nowLocal;

  // ---- settings onto the components and the display ------------------------------------
  // The general settings of Dorvane.ini (a failure is shown in a box) onto the display and,
  // with apply, onto the fiscal components.
  bool fisReadGeneralConfig(bool apply);
  void fisApplyGeneralConfig(bool apply);
  // The local switches of Dorvane.ini into config (a failure is shown in a box).
  bool fisReadNTConfig(TFISConfigNT& config);
  // The online switches of the maker's table into config.
  bool fisLoadOnlineConfig(TFISConfigNT& config);
  // FISDOC ready for an operation of the model, its files in the day folder of the kind.
  void fisPrepareNFe(int model, int kind) { components_.prepareNFe(model, kind); }
  void fisPrepareGNRE(const std::string& state) { components_.prepareGNRE(state); }
  // Puts the general settings onto the display; set by whoever shows them.
  std::function<void(bool apply)> onApplyGeneralConfig;

  // ---- editor pages ----------------------------------------------------------------------
  struct ConfigPage {
    std::string pastaSchemas, pastaSchemasGNRE, sslType, environment;
    bool iniciarAtivo = false, primeiroPlano = false, desativaBackup = false,
         permiteCupomPendente = false, certificateBySerial = true;
  };
  struct NTControl {
    std::string value;  // "S"/"N", or the QR-code version
    bool enabled = true;
  };
  // The environment number typed on the page, 1 to 3; false (told) otherwise.
  bool fisValidateEnvironment(int& number);
  // Config page "Confirmar": false when nothing was saved.
  bool btCfgConfirmarClick(const ConfigPage& page);
  ConfigPage configPage() const;
  // NTs page: what each control shows (ModoSincronoNFCe is always shown checked and
  // disabled), and "Confirmar" with the controls' values.
  std::array<NTControl, TFISConfigNT::kCount> fisShowNTConfig() const;
  bool btNTConfirmarClick(const std::array<std::string, TFISConfigNT::kCount>& controls);
  // Certificado page "Confirmar".
  bool btCerConfirmarClick(const std::string& certificate, const std::string& password);
  // The administrator prompt: a masked box titled "Senha"; the upper-cased answer must equal
  // the installation's administrator password.
  bool askAdminPassword();
  // The registration link of the window.
  bool lbRegistrarIDClick() { return registration_.registerTerminal(); }

  // ---- start-up and activation -------------------------------------------------------
  void formCreate();
  void formShow();
  // False when the process has to end (no usable database location, no emitter state).
  bool formActivate();
  bool fisInitDatabase();
  bool fisCheckErpVersion();
  bool fisReadCertificate();
  // The activation toggle; true when the processor is active afterwards.
  bool btAtivaDesativaClick();
  bool fisDeactivate(bool ask);
  // Whether the window may close now (it may not while a document is being sent).
  bool formCloseQuery();
  // A document, an event, a voiding or a guide is being sent.
  bool sending() const { return sending_.on; }
  void fisSetStatusBar(const std::string& text);
  bool active() const { return timerEnabled_; }
  // Tests and the benchmark run ticks without the activation's checks.
  void setActiveForTests(bool active) { timerEnabled_ = active; }
  // Set when the process must end (a fatal condition found while initialising).
  bool terminateRequested() const { return terminateRequested_; }
  shared::DateTime startedAt() const { return startedAt_; }
  // The last initialisation read everything it needed.
  bool databaseReady() const { return databaseReady_; }
  // The worker threads' cycles run here, on the thread that owns the core, whenever its
  // owner has a moment (the window's timer, the service's naps); never inside a tick, and
  // a tick never starts inside a cycle.
  void serveWorkers();
  // Whether the ERP's database announced queued work (sql/queue_wakeup.sql): the owner then
  // starts a tick at once instead of waiting for the second to end. Never waits; while a
  // tick or a cycle runs, the announcement is left for the look after it.
  bool queueWakeUp() { return timerEnabled_ && !inTick_ && !inCycle_ && database_.queueNotified(); }
  // TThBackup's cycle: both tables, unless the backup is switched off.
  void backupCycle();

  // ---- the tick ------------------------------------------------------------------------
  // The operation of a row kind: gets the row and its pre-document path, records the row's
  // outcome itself (result writers or the bookkeeping) and answers false with a text on
  // failure.
  using RowOperation =
      std::function<bool(const QueueRow& row, const std::string& iniPath, std::string& error)>;
  // NFE/NFC rows, INN/INC rows, GNR rows. Unset: the row fails with a clear message.
  RowOperation processNFe, processVoiding, processGNRE;
  // One tick of the one-second timer: a batch of at most five rows per queue branch.
  void tmOperTimer();
  // Whether this process still owns the queue; a displaced one deactivates (told why).
  bool fisCheckInstance();
  static std::string fisModelName(const std::string& kind);

private:
  // What the operations work with.
  OperationContext operationContext();
  // The row's version and the ERP's executable allow the work; false when the processor
  // deactivated over it.
  bool admitRow(const QueueRow& row);
  // The operation of the row's kind, which records the row's outcome.
  void runOperation(const QueueRow& row);
  // The configuration keys of the store into the settings; false (told) at the first
  // missing one.
  bool readStoreKeys();
  bool readModules();
  void updateShippedSchemas();

  UiPort& ui_;
  std::string programFolder_;
  InstallationSettings installation_;
  std::string installationError_;
  ActivityLog log_;
  int logKind_ = kNFe;  // the day file of the log lines

  ErpDatabase database_;
  ProcessorSettings settings_;
  InstanceRegistration registration_;
  QueueBatch batch_;
  RowBookkeeping bookkeeping_;
  FiscalDocumentComponent fisdoc_;
  GnreComponent gnredoc_;
  ComponentSetup components_;
  Counters counters_;
  SendingFlag sending_;
  SeriesNumbering numbering_;
  ResultWriter results_;
  Recovery recovery_;
  OperationDocument document_;
  EventSending events_;
  Emission emission_;
  NumberVoiding voiding_;
  GnreSending gnre_;
  RemoteRequests remoteRequests_;
  XmlBackup backup_;
  ErrorReports errorReports_;

  bool timerEnabled_ = false;
  bool inTick_ = false;   // a tick is running
  bool inCycle_ = false;  // a worker thread's cycle is running
  bool remoteUnsetTold_ = false;  // the backup said once that it has nowhere to go
  bool terminateRequested_ = false;
  bool firstActivationPending_ = true;
  bool databaseReady_ = false;  // the last initialisation read everything it needed
  shared::DateTime startedAt_{};
  // Last, so the threads stop before the parts their cycles use go away.
  DorvaneThreads threads_;
};

}  // namespace dorvane
