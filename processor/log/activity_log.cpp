// The activity log: one stamped line per step, in the view and in the day's file of the
// kind of document being processed.
#include "processor/core/dorvane_core.h"
#include "shared/files.h"
#include "shared/text.h"

namespace dorvane {
namespace {

constexpr int kMaxViewLines = 1000;

const char* kindWord(int kind) {
  if (kind == kGNRE) return "GNRE";
  if (kind == kNFCe || kind == kNFCeVoiding) return "NFCe";
  return "NFe";
}

}  // namespace

std::string DorvaneCore::fisDayFolder(int kind, shared::DateTime date) const {
  return programFolder_ + kindWord(kind) + "/" + shared::formatDateTime("yy-mm-dd", date) + "/";
}

std::string DorvaneCore::logFilePath(shared::DateTime date) const {
  return fisDayFolder(tipoDocAtual, date) + "LOGs/" + kindWord(tipoDocAtual) + "-" +
         shared::formatDateTime("yymmdd", date) + ".LOG";
}

void DorvaneCore::fislog(const std::string& message, LogColour colour, bool showBox,
                         bool visible) {
  if (shared::trim(message).empty()) return;
  if (heldLog_) {
    heldLog_->push_back({message, colour, showBox, visible});
    return;
  }
  const shared::DateTime now = clock();
  const std::string line = shared::formatDateTime("dd.mm.yy - hh:nn:ss", now) + " - " + message;
  if (visible) {
    LogColour shown = colour;
    if (message.compare(0, 5, "Erro:") == 0) shown = LogColour::Red;
    else if (shared::upperCase(message) == "OK") shown = LogColour::Green;
    if (ui_.logLineCount() > kMaxViewLines) ui_.clearLog();
    if (!ui_.appendLogLine(line, shown)) {
      ui_.clearLog();
      ui_.appendLogLine(line, shown);
    }
  }
  // A log file that cannot be written must not stop the work.
  logFile_.append(logFilePath(now), line);
  if (visible) {
    ui_.processEvents();
    if (showBox) ui_.showMessage(message, colour == LogColour::Red ? BoxKind::Error
                                                                   : BoxKind::Information);
  }
}

void DorvaneCore::holdLog() {
  if (!heldLog_) heldLog_.emplace();
}

void DorvaneCore::releaseLog(bool write) {
  if (!heldLog_) return;
  std::vector<HeldLine> lines = std::move(*heldLog_);
  heldLog_.reset();
  if (!write) return;
  for (const HeldLine& l : lines) fislog(l.message, l.colour, l.showBox, l.visible);
}

std::string DorvaneCore::statusChangeText(int status, bool nfce) {
  const std::string word = nfce ? "NFCe" : "NFe";
  switch (status) {
    case 0: return "Aguardando comandos";
    case 1: return "Verificando Status do servico";
    case 2: return "Enviando dados da " + word;
    case 3: return "Recebendo dados da " + word;
    case 4: return "Consultando " + word;
    case 5: return "Enviando cancelamento de " + word;
    case 6: return "Enviando pedido de Inutilização";
    case 7: return "Consultando Recibo de Lote";
    case 8: return "Consultando Cadastro";
    case 9: return "Enviando Email";
    case 10: return "Enviando CCe";
    case 11: return "Enviando evento";
    case 12: return "Consultanto " + word + " dest";
    case 13: return "Efetuando download da " + word;
    case 14: return "Acessando area de administração";
    case 15: return "Enviando DistDFeInt";
    case 16: return "Enviando consulta para o webservice";
    default: return {};
  }
}

}  // namespace dorvane
