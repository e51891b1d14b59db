// The core's construction: the installation settings, the parts and how they are wired,
// and the activity log every part writes through.
#include "processor/core/dorvane_core.h"

#include "processor/core/flag_scope.h"
#include "shared/scramble.h"

namespace dorvane {

// Members are built in declaration order, not in the order of this list, so each part gets members
// that already exist (installation_, log_, fisdoc_ and gnredoc_ come before the parts that take
// them, threads_ comes last). installation_ is only filled in the body below, after every part has
// been built with it.
DorvaneCore::DorvaneCore(UiPort& ui, std::string programFolder)
    : ui_(ui),
      programFolder_(std::move(programFolder)),
      log_(ui, programFolder_),
      database_(installation_, logWriter()),
      settings_(programFolder_ + "Dorvane.ini"),
      registration_(database_, logWriter(), programFolder_),
      batch_(database_, logWriter()),
      bookkeeping_(database_, logWriter()),
      components_(fisdoc_, gnredoc_, settings_, programFolder_, logWriter(),
                  [this](int kind) { return fisDayFolder(kind, clock()); }),
      numbering_(database_, logWriter()),
      results_(operationContext()),
      recovery_(operationContext()),
      document_(operationContext()),
      events_(operationContext(), document_),
      emission_(operationContext(), document_, numbering_, results_, recovery_, events_),
      voiding_(operationContext(), results_),
      gnre_(operationContext(), gnredoc_, results_),
      remoteRequests_(operationContext()),
      backup_(operationContext()),
      errorReports_(operationContext(), [this] { return logKind_; }) {
  // Each row kind goes to its own operation. The operation records the row's outcome and hands
  // back false and an error text for the tick.
  processNFe = [this](const QueueRow& row, const std::string& iniPath, std::string& error) {
    return emission_.processRow(row, iniPath, error);
  };
  processVoiding = [this](const QueueRow& row, const std::string& iniPath, std::string& error) {
    return voiding_.voidNumbers(row, iniPath, error);
  };
  processGNRE = [this](const QueueRow& row, const std::string& iniPath, std::string& error) {
    return gnre_.sendGuide(row, iniPath, error);
  };
  // Each worker cycle forwards to the part that owns its work. The backup goes through backupCycle
  // so that its switch-off and remote-database guards apply.
  threads_.consultaCycle = [this] { remoteRequests_.answer(); };
  threads_.backupCycle = [this] { backupCycle(); };
  threads_.erroCycle = [this] { errorReports_.sendOldest(); };
  threads_.progress = [this](int step) { ui_.setProgress(step); };
  // When emission asks to reload, the online switches are read again into the Web record, the same
  // way formShow reads them.
  emission_.reloadOnlineSettings = [this] { fisLoadOnlineConfig(settings_.oDorvaneConfig_NT_Web); };
  std::string error;
  // A refused installation file does not stop construction. The reason is kept for
  // installationError() and logged in red, and installation_ keeps whatever the failed load left.
  if (!loadInstallationSettings(installationFilePath(programFolder_), installation_, error)) {
    installationError_ = error;
    fislog("Erro: " + error, LogColour::Red);
  }
  // The key is installed process-wide only when the installation gives one and it parses. An
  // absent key changes nothing, and an unparsable one is only logged.
  if (!installation_.scrambleKey.empty()) {
    shared::ScrambleKey key;
    if (shared::parseScrambleKey(installation_.scrambleKey, key, error))
      shared::setScrambleKey(key);
    else
      fislog("Erro: chave do nome da empresa inválida em " + installationFilePath(programFolder_) +
                 ": " + error,
             LogColour::Red);
  }
}

// The destructor body runs before any member is destroyed, so the threads are stopped while every
// part their cycles use still exists.
DorvaneCore::~DorvaneCore() { threads_.stopAll(); }

void DorvaneCore::serveWorkers() {
  // Ticks and cycles never nest: a cycle is refused during a tick or another cycle, and FlagScope
  // clears inCycle_ however drain() leaves.
  if (inTick_ || inCycle_) return;
  const FlagScope cycle(inCycle_);
  threads_.mainQueue.drain();
}

void DorvaneCore::backupCycle() {
  if (settings_.oDorvaneConfig_Geral.DesativaBackup) return;
  if (!installation_.remoteConfig.configured()) {
    // The missing remote database is reported only once. Nothing here clears remoteUnsetTold_, so
    // later cycles return silently.
    if (!remoteUnsetTold_)
      fislog("Backup de XML: o banco remoto não está configurado ([ConfigRemota] de "
             "DorvaneSeguro.ini).", LogColour::Red);
    remoteUnsetTold_ = true;
    return;
  }
  backup_.fisBackupTable("NFC");
  backup_.fisBackupTable("NFE");
}

LogWriter DorvaneCore::logWriter() {
  // The writer looks up clock() and logKind_ on each line, not when it is made, so lines follow
  // the kind the tick is processing.
  return LogWriter([this](const LogLine& line) { log_.write(line, clock(), logKind_); });
}

OperationContext DorvaneCore::operationContext() {
  // A new context is built on each call. The clock and the day folder are passed as lambdas, so
  // the parts see later changes to clock.
  return OperationContext{database_,
                          bookkeeping_,
                          logWriter(),
                          fisdoc_,
                          components_,
                          settings_,
                          installation_,
                          ui_,
                          counters_,
                          sending_,
                          [this] { return clock(); },
                          [this](int kind, shared::DateTime day) { return fisDayFolder(kind, day); },
                          programFolder_};
}

std::string DorvaneCore::fisDayFolder(int kind, shared::DateTime date) const {
  return log_.dayFolder(kind, date);
}

std::string DorvaneCore::logFilePath(shared::DateTime date) const {
  return log_.filePath(logKind_, date);
}

void DorvaneCore::fislog(const std::string& message, LogColour colour, bool showBox,
                         bool visible) {
  log_.write({message, colour, showBox, visible}, clock(), logKind_);
}

void DorvaneCore::holdLog() { log_.hold(); }

// write decides whether the lines held since holdLog go into the log or are dropped. They are
// stamped by the current clock and kind.
void DorvaneCore::releaseLog(bool write) { log_.release(write, clock(), logKind_); }


}  // namespace dorvane
