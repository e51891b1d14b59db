// The processor's core: every fis… operation, with no window behind it. The window
// (TfrDorvane) and the headless program own one and show it through a UiPort.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "processor/config/installation.h"
#include "processor/config/settings.h"
#include "processor/core/fiscal_components.h"
#include "processor/core/ui_port.h"
#include "processor/log/activity_log.h"
#include "processor/queue/queue_row.h"
#include "processor/queue/queue_table.h"
#include "shared/files.h"
#include "fiscal/predoc/builders.h"
#include "shared/datetime.h"
#include "shared/sql.h"

namespace dorvane {

// Connection state of the select connection.
enum class ConnectState { Never = 0, First = 1, Again = 2, Already = 4 };

class DorvaneCore {
public:
  DorvaneCore(UiPort& ui, std::string programFolder);
  ~DorvaneCore();
  DorvaneCore(const DorvaneCore&) = delete;
  DorvaneCore& operator=(const DorvaneCore&) = delete;

  UiPort& ui() { return ui_; }
  const std::string& programFolder() const { return programFolder_; }
  InstallationSettings& installation() { return installation_; }

  // ---- activity log ------------------------------------------------------------------
  // The line into the activity log (log/activity_log.h), stamped by this core's clock, into
  // the day file of the kind being processed.
  void fislog(const std::string& message, LogColour colour = LogColour::Black,
              bool showBox = false, bool visible = true);
  // The service holds the log of each activation attempt so a database that stays away is
  // told once a minute, not every five seconds; releaseLog writes the kept lines or not.
  void holdLog();
  void releaseLog(bool write);
  // Why DorvaneSeguro.ini was refused (empty when it was read or is absent).
  const std::string& installationError() const { return installationError_; }
  // Program folder + kind word + "/" + YY-MM-DD + "/".
  std::string fisDayFolder(int kind, shared::DateTime date) const;
  std::string logFilePath(shared::DateTime date) const;
  // Text of a web-service status of the fiscal component (empty for unknown values).
  static std::string statusChangeText(int status, bool nfce);
  // The kind whose day file receives the log lines: the tick sets it for each row.
  void setLogKind(int kind) { logKind_ = kind; }
  // Clock of the log stamps and day folders; tests fix it.
  shared::DateTime (*clock)() = shared::nowLocal;

  // ---- database ----------------------------------------------------------------------
  void fisReadLocalIni();
  bool fisDefineDatabase();
  bool fisConnect(shared::pg::Connection& connection, std::string& error);
  bool fisDisconnect();
  bool fisSqlSelect(shared::SqlQuery& query, const std::string& sql, std::string& error,
                    bool win1252);
  // One statement text, one transaction, never sent twice.
  bool fisSqlUpdate(const std::string& sql, std::string& error, bool win1252);
  // For a write that changes nothing when repeated (guarded by IS NULL / = 0 conditions, or
  // setting fixed values): when the link to the server failed, tried once more on a fresh
  // session.
  bool fisSqlUpdateGuarded(const std::string& sql, std::string& error, bool win1252);
  bool fisReadConfig(const std::string& key, const std::string& environment, std::string& value,
                     const std::string& message = {}, const std::string& fallback = {});
  static std::string fisConfigColumn(const std::string& environment);
  void fisSetRemoteConnection(shared::pg::Connection& connection) const;
  // libpq connection text for the ERP database with the current coordinates.
  std::string erpConnInfo() const;

  // Coordinates and the ERP's local file.
  std::string location, senhaSegura = "Nao", simulaErro = "Nao";
  std::string DBHost, DBName, DBPassword;
  ConnectState connectState = ConnectState::Never;

  // Connections and datasets of the data module.
  shared::pg::Connection cncServer, cncSelect;
  // Updates run one transaction each on a connection of their own, kept between updates
  // (a new session costs tens of milliseconds; a statement well under one). It is replaced
  // when found dropped, after any failed update, and by fisDisconnect.
  shared::pg::Connection cncUpdate;
  std::mutex updateMutex;
  // Time spent in fisSqlSelect and fisSqlUpdate, summed (for measurements).
  long long databaseMicroseconds = 0;
  // Statements that failed because the server could not be reached or the link dropped:
  // a row whose work saw one is left queued for the next tick instead of being failed.
  long long databaseConnectionFailures = 0;
  shared::SqlQuery qryProcessa{cncSelect}, qryServer{cncSelect}, qryBackup{cncSelect},
      qryConsulta{cncSelect}, qryErrorLog{cncSelect}, qryCCE{cncSelect};

  // Single-value read: the column of the first row (by SR_RECNO) matching the condition;
  // a NULL or missing value gives the default. A failed query is logged, leaves value as
  // it was and answers false.
  bool fisReadField(const std::string& table, const std::string& column,
                    const std::string& condition, std::string& value,
                    const std::string& fallback = {});

  // ---- configuration ------------------------------------------------------------------
  std::string fisReadEnvironment();
  bool fisValidateEnvironment(int& number);
  bool fisReadGeneralConfig(bool apply);
  bool fisWriteGeneralConfig(const TFISConfig& config);
  bool fisReadNTConfig(TFISConfigNT& config);
  bool fisWriteNTConfig(const TFISConfigNT& config);
  bool fisLoadOnlineConfig(TFISConfigNT& config);
  // Writes the environment number to the per-user settings store.
  bool fisWriteEnvironment(const std::string& number);

  // The switch in force: the online item when remote settings are on and it was loaded.
  const TVarCFG& ntInForce(TFISConfigNT::Item item) const;
  bool CFG_ModoSincronoNFCe() const;
  bool CFG_ModoSincronoNFe() const;
  bool CFG_DupAjustaData() const;
  bool CFG_AtivaTroco() const;
  bool CFG_NaoGeraCobranca() const;
  bool CFG_ICMSEfetivo() const;
  bool CFG_AtivaDFeRefItem() const;
  bool CFG_AtivaProdLiq() const;
  bool CFG_AtivaIEEntrega() const;
  std::string CFG_VersaoQrCode() const;
  bool CFG_AtivaIBSCBS() const;
  bool fisSyncMode(int kind) const;

  // The general settings onto the display and, with apply, onto FISDOC (version, QR-code
  // version, certificate, saving of files).
  void fisApplyGeneralConfig(bool apply);
  // Certificate, TLS version and libraries onto FISDOC and GNREDOC.
  void fisApplyCertificate();
  // FISDOC ready for an operation of the model (65 NFC-e, anything else NF-e), its files
  // in the day folder of the row's kind.
  void fisPrepareNFe(int model, int kind);
  // GNREDOC ready for a guide towards the state.
  void fisPrepareGNRE(const std::string& state);
  std::string fisSchemaFolder() const;
  FiscalDocumentComponent FISDOC;
  GnreComponent GNREDOC;
  // Called when FISDOC starts receiving an answer (the row's progress step 7).
  std::function<void()> onReceiving;

  std::string dorvaneIniPath() const { return programFolder_ + "Dorvane.ini"; }

  TFISConfig oDorvaneConfig_Geral;
  TFISConfigNT oDorvaneConfig_NT_Local, oDorvaneConfig_NT_Web;
  TVDConfig vdConfig;
  bool remoteSettingsOn = true;     // ckCFGRemota: checked at start, never stored
  std::string environmentNumber = "1";  // edCfgAmbiente
  std::string emitterState;         // EST
  // Puts the general settings onto the display (and, with apply, onto the fiscal
  // components); set by whoever owns those.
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

  // ---- instance registration -----------------------------------------------------------
  std::string fisComputeID() const;
  std::string fisReadID();
  void fisWriteReference();
  bool fisCheckInstance();
  // The reference stored by the process that initialised last; false when unreadable.
  bool fisStoredReference(long long& reference);
  // At activation: a process that another one displaced stays inactive (told why).
  bool fisInstanceStillOurs();
  bool lbRegistrarIDClick();
  static std::string fisSqlInsertID(const std::string& code, const std::string& id);
  static std::string fisSqlUpdateID(const std::string& code, const std::string& id);
  int32_t FIS_Reference = 0;
  std::string CFIS_ID;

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
  void fisSetStatusBar(const std::string& text);
  bool active() const { return timerEnabled; }
  // Set when the process must end (a fatal condition found while initialising).
  bool terminateRequested = false;

  // Run-time values filled at initialisation.
  std::string certificateNumber, certificatePassword, cscId, csc, nfceEnvironment,
      nfeEnvironment, PastaComunicacao, clientCode, tradeName;
  bool dcoFlag = false, nfceModuleActive = false, nfeModuleActive = false, keepOnTop = false;
  bool firstActivationPending = true, reloadOnlineSettings = false, errorSimulationEnabled = false;
  bool lFIS_Enviando = false;
  bool databaseReady = false;  // the last initialisation read everything it needed
  bool timerEnabled = false;
  Counters counters;
  shared::DateTime startedAt{};
  std::vector<std::string> knownSequenceKeys;  // numbering rows known to exist

  // ==== processing loop, bookkeeping and document operations ============================
  // The processor's version: rows whose VMF is above it (as text) are refused.
  static constexpr const char* kProcessorVersion = "4.0.110";
  // The operation of a row kind: gets the row and its pre-document path, records the row's
  // outcome itself (result writers or fisUpdateStatus) and answers false with a text on
  // failure.
  using RowOperation =
      std::function<bool(const QueueRow& row, const std::string& iniPath, std::string& error)>;
  // NFE/NFC rows, INN/INC rows, GNR rows. Unset: the row fails with a clear message.
  RowOperation processNFe, processVoiding, processGNRE;

  // One tick of the one-second timer: a batch of at most five rows per queue branch.
  void tmOperTimer();
  // Opens the batch on qryProcessa; true when it holds at least one row.
  bool fisSelectQueue();
  static std::string fisQueueSql();
  // The field of the batch's row by its code ("SR_RECNO", "OPE" ...); nullopt, with the
  // error logged and shown, when the batch has no such field.
  std::optional<std::string> fisQueueField(int index, const std::string& code);
  // The batch's row read into a value; fallbackKind stands for a TIP that names no kind.
  QueueRow fisReadQueueRow(int index, int fallbackKind = kNFe);
  void fisWriteReturn(const QueueRow& row, const std::string& step);
  bool fisUpdateNFeStatus(const QueueRow& row, const std::string& text, const std::string& code,
                          std::string& error);
  static std::string fisModelName(const std::string& kind);
  bool inTick = false;  // a tick is running

  // Failure bookkeeping of the row: "ER"/"RJ" with code and message.
  void fisUpdateStatus(const QueueRow& row, int code, const std::string& message);
  void fisRegisterError(const QueueRow& row, const std::string& text, int code);
  // Lock row clause of the row's kind, store and series.
  static std::string fisWhereCCe(const QueueRow& row);
  // The access-key log rows of the row's operation.
  static std::string fisWhereKeyLog(const QueueRow& row);

  // Numbering, operation lock and access-key log.
  bool fisLastNumber(const std::string& tip, long long nlj, const std::string& ser,
                     bool includeLegacy, long long& number, std::string& error);
  bool fisNextNumber(const std::string& tip, const std::string& ori, const std::string& ser,
                     long long nlj, long long ope, long long& number, std::string& error);
  bool fisLogAccessKey(const std::string& kind, long long number, long long ope,
                       const std::string& ori, long long nlj, std::string& error);
  bool fisCheckOperationLock(const QueueRow& row, const std::string& iniPath, std::string& error);
  bool fisTakeOperationLock(const QueueRow& row, const std::string& key, std::string& error);
  bool fisKeyNotAtSefaz(const QueueRow& row, const std::string& iniPath, const std::string& key);

  // What the emission in progress knows; the result writer and the recovery read it.
  struct EmissionState {
    int status = 0;          // SEFAZ status of the outcome (0 in contingency)
    std::string protocol;    // authorisation protocol
    long long number = 0;    // document number
    std::string error;       // error text of the emission
  } emission;

  // Results.
  bool fisAlreadyAuthorised(const QueueRow& row, long long number, bool& ok, std::string& error);
  bool fisSaveResult(const QueueRow& row, bool contingency);
  bool fisSaveVoiding(const QueueRow& row, const std::string& kind, const std::string& protocol);
  shared::DateTime fisContingencyTime() const;
  // tpEmis digit of a document issued in contingency: "9" NFC-e, "6"/"7" NF-e by state.
  std::string fisContingencyType(bool nfce) const;
  bool fisSignDocument(std::string& error);

  // Recovery and consultation.
  void fisRecoverDuplicate(const QueueRow& row);
  bool fisConsultKey(std::string& path, int tries, bool retry, std::string& error, int& status,
                     std::string& protocol, const std::string& key);
  // When the protocol of the loaded document names another digest than its own (the
  // document was signed again after the version SEFAZ registered went out), the version
  // with that digest is taken from the operation's access-key log, protocol kept; when
  // none has it, that is logged in red and the document stays as it is.
  void fisKeepRegisteredVersion(const QueueRow& row);
  // The component's folder of sent documents for a day: day folder + "Enviados/".
  std::string fisSentFolder(int kind, shared::DateTime day) const;
  // Pause between consultation tries; tests shorten it.
  int consultRetryWaitMs = 3000;
  // ==== end of processing loop, bookkeeping and document operations ====================

  // ==== emission of NF-e and NFC-e ======================================================
  // The operation of an NFE/NFC row (the processNFe hook): preview, emission, and the
  // dispatch of cancellations and correction letters. Records the row's outcome itself;
  // false when the row went to the failure bookkeeping, with its text in error.
  bool fisProcessNFe(const QueueRow& row, const std::string& iniPath, std::string& error);
  // Fills FISDOC with the row's document: the signed XML of the access-key log when
  // reuseLoggedXml and the log has it, else what the pre-document builds.
  bool fisLoadOperation(const QueueRow& row, const std::string& iniPath, long long number,
                        bool reuseLoggedXml, std::string& error);
  // What the builders take from this processor's settings for a document of the model.
  fiscal::predoc::BuildContext fisBuildContext(int model) const;
  // Whether the pre-document file can give a document at all (read before numbering).
  bool fisCheckPreDocument(const std::string& iniPath, std::string& error);
  // Once a day, in red, when documents go out without a responsible technician.
  void fisWarnMissingTechnician();
  // The operator's rehearsal of a transport failure (the "Simular erro" field: 12002, 12007
  // or 12030); only read while error simulation is enabled.
  std::string simulatedError;
  // Transport time-out of an emission and the pause between its attempts.
  int emissionTimeoutMs = 30000;
  int emissionRetryWaitMs = 2000;
  // ==== end of emission of NF-e and NFC-e ===============================================


  // What the owner wires in: the worker threads.
  std::function<void()> startWorkers, stopWorkers;

private:
  // The row's version and the ERP's executable allow the work; false when the processor
  // deactivated over it.
  bool admitRow(const QueueRow& row);
  // The operation of the row's kind, which records the row's outcome.
  void runOperation(const QueueRow& row);
  // One update on the kept session; connectionLost tells a failure of the link apart from
  // one of the statement.
  bool runUpdate(const std::string& sql, bool win1252, std::string& error, bool& connectionLost);
  bool certificateAnnounced_ = false;  // "Certificado A1" is logged once
  UiPort& ui_;
  std::string programFolder_;
  InstallationSettings installation_;
  std::string installationError_;
  ActivityLog log_;
  std::string lastQueueError_;           // the reason the last batch could not be read
  long long technicianWarningDay_ = -1;
  int logKind_ = kNFe;  // the day file of the log lines  // the day the missing technician was last told
};

}  // namespace dorvane
