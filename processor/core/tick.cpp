// The processing loop: the one-second tick works the batch row by row.
#include "processor/core/dorvane_core.h"
#include "processor/core/flag_scope.h"
#include "shared/regional.h"
#include "shared/text.h"

#include <exception>

namespace dorvane {
namespace {

// The ERP's Windows executable older than this cannot take NF-e from this processor.
constexpr int kMinimumWindowsExe = 170;

}  // namespace

bool DorvaneCore::fisCheckInstance() {
  switch (registration_.standing()) {
    case InstanceRegistration::Standing::Ours:
      return true;
    case InstanceRegistration::Standing::Unknown:
      return false;
    case InstanceRegistration::Standing::Displaced:
      break;
  }
  fisDeactivate(false);
  registration_.tellDisplaced();
  return false;
}

bool DorvaneCore::admitRow(const QueueRow& row) {
  if (row.version.empty()) {
    bookkeeping_.updateStatus(row, 0, "");
    return true;
  }
  std::string refusal;
  if (std::string(kProcessorVersion) < row.version)
    refusal = "Versão do Dorvane não é compatível com o Vendara !";
  long long exe = 0;
  if (!shared::parseInt(shared::trim(settings_.vdConfig.CFIVEXCTR_WIN), exe)) exe = 0;
  if (row.kind == kNFe && row.tip == "NFE" && exe < kMinimumWindowsExe)
    refusal = "O número atual do executável do VENDARA WINDOWS não é compatível com o "
              "Dorvane !\r\n\r\nAtualize o VENDARA WINDOWS para o executável de número " +
              std::to_string(kMinimumWindowsExe) + " ou superior.";
  if (refusal.empty()) return true;
  fislog(refusal, LogColour::Red);
  bookkeeping_.updateStatus(row, 0, refusal);
  fisDeactivate(false);
  return false;
}

void DorvaneCore::runOperation(const QueueRow& row) {
  const std::string path = settings_.erp.PastaComunicacao + row.tip + ".ini";
  const RowOperation* operation = nullptr;
  if (row.kind == kNFe || row.kind == kNFCe) operation = &processNFe;
  else if (row.kind == kNFeVoiding || row.kind == kNFCeVoiding) operation = &processVoiding;
  else if (row.kind == kGNRE) operation = &processGNRE;
  if (!operation || queueKindOf(row.tip) < 0) return;
  if (!*operation) {
    fislog("Erro: Operação ainda não disponível nesta versão do Dorvane.", LogColour::Red);
    bookkeeping_.updateStatus(row, 0, "Operação ainda não disponível nesta versão do Dorvane.");
    return;
  }
  // An operation records its own outcome; one that throws would leave the row in the queue
  // for ever, so it is failed here instead and the loop goes on.
  std::string error;
  try {
    (*operation)(row, path, error);
  } catch (const std::exception& e) {
    fislog("Erro: " + std::string(e.what()), LogColour::Red);
    sending_.on = false;
    bookkeeping_.updateStatus(row, 0, e.what());
  }
}

void DorvaneCore::tmOperTimer() {
  // Ticks never overlap, nor run inside a worker thread's cycle: a tick or a cycle that lets
  // the display run must not start another one.
  if (inTick_ || inCycle_ || !timerEnabled_) return;
  const FlagScope tick(inTick_);
  // The last progress step goes out without waiting; its answer is read when the tick ends.
  struct CollectAtEnd {
    ErpDatabase& database;
    ~CollectAtEnd() { database.collectPending(); }
  } collect{database_};

  if (batch_.select()) {
    int lastKind = kNFe;
    for (int index = 0; index < batch_.rows(); ++index) {
      const QueueRow row = batch_.read(index, lastKind);
      lastKind = row.kind;
      setLogKind(row.kind);
      // Another process took over this terminal: it has already deactivated us.
      if (!fisCheckInstance()) return;
      if (!admitRow(row)) return;
      if (row.version.empty()) continue;
      runOperation(row);
      ui().processEvents();
      if (!timerEnabled_) return;  // deactivated while the row was worked
      // The database went away during the row: the rest waits for the next tick.
      if (database_.connectionFailures != row.connectionMark) break;
    }
  }
  batch_.close();
  ui().showCounters(counters_);
}

}  // namespace dorvane
