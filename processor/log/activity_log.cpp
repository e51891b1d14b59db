#include "processor/log/activity_log.h"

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

std::string ActivityLog::dayFolder(int kind, shared::DateTime date) const {
  return programFolder_ + kindWord(kind) + "/" + shared::formatDateTime("yy-mm-dd", date) + "/";
}

std::string ActivityLog::filePath(int kind, shared::DateTime date) const {
  return dayFolder(kind, date) + "LOGs/" + kindWord(kind) + "-" +
         shared::formatDateTime("yymmdd", date) + ".LOG";
}

void ActivityLog::write(const LogLine& l, shared::DateTime now, int kind) {
  if (shared::trim(l.message).empty()) return;
  if (held_) {
    held_->push_back(l);
    return;
  }
  const std::string line = shared::formatDateTime("dd.mm.yy - hh:nn:ss", now) + " - " + l.message;
  if (l.visible) {
    LogColour shown = l.colour;
    if (l.message.compare(0, 5, "Erro:") == 0) shown = LogColour::Red;
    else if (shared::upperCase(l.message) == "OK") shown = LogColour::Green;
    if (ui_.logLineCount() > kMaxViewLines) ui_.clearLog();
    if (!ui_.appendLogLine(line, shown)) {
      ui_.clearLog();
      ui_.appendLogLine(line, shown);
    }
  }
  // A log file that cannot be written must not stop the work.
  file_.append(filePath(kind, now), line);
  if (l.visible) {
    ui_.processEvents();
    if (l.showBox)
      ui_.showMessage(l.message, l.colour == LogColour::Red ? BoxKind::Error : BoxKind::Information);
  }
}

void ActivityLog::hold() {
  if (!held_) held_.emplace();
}

void ActivityLog::release(bool writeKept, shared::DateTime now, int kind) {
  if (!held_) return;
  std::vector<LogLine> lines = std::move(*held_);
  held_.reset();
  if (!writeKept) return;
  for (const LogLine& l : lines) write(l, now, kind);
}

// ---- the core's log surface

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

void DorvaneCore::releaseLog(bool write) { log_.release(write, clock(), logKind_); }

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
