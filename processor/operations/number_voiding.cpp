#include "processor/operations/number_voiding.h"

#include <chrono>
#include <exception>
#include <stdexcept>
#include <thread>

#include "fiscal/nfe/access_key.h"
#include "fiscal/predoc/predoc_reader.h"
#include "shared/files.h"
#include "shared/ini_file.h"
#include "shared/regional.h"
#include "shared/text.h"

namespace dorvane {
namespace {

int integerOf(const std::string& text) {
  long long n = 0;
  if (!shared::parseInt(shared::trim(text), n))
    throw std::runtime_error("'" + shared::trim(text) + "' não é um valor inteiro válido");
  return static_cast<int>(n);
}

bool transportGaveUp(const fiscal::nfe::VoidingResult& answer) {
  return answer.failure == fiscal::net::FailureKind::Timeout ||
         answer.failure == fiscal::net::FailureKind::ConnectionClosed;
}

}  // namespace

fiscal::nfe::InutRequest NumberVoiding::request(const QueueRow& row,
                                                const std::string& iniPath) const {
  shared::IniFile ini;
  ini.loadFromFile(iniPath);
  using fiscal::predoc::iniReadValue;
  fiscal::nfe::InutRequest r;
  const bool nfce = row.tip == "INC";
  r.mod = nfce ? 65 : 55;
  r.tpAmb = (nfce ? ctx_.settings.erp.nfceEnvironment : ctx_.settings.erp.nfeEnvironment) == "1"
                ? "1"
                : "2";
  r.cUF = fiscal::nfe::ufCode(ctx_.settings.erp.emitterState);
  r.ano = shared::decodeDateTime(ctx_.clock()).year % 100;
  r.CNPJ = shared::trim(iniReadValue(ini, "Emitente", "Emit_CNPJCPF", "C", "").toText());
  r.xJust = iniReadValue(ini, "Emitente", "Ide_xJust", "C", "").toText();
  r.serie = integerOf(row.series);
  r.nNFIni = static_cast<int>(iniReadValue(ini, "Emitente", "nCFI", "N", 0).toInt());
  r.nNFFin = static_cast<int>(iniReadValue(ini, "Emitente", "nCFF", "N", 0).toInt());
  return r;
}

bool NumberVoiding::send(const QueueRow& row, const std::string& iniPath,
                         fiscal::nfe::VoidingResult& answer, std::string& error) {
  for (int attempt = 1; attempt <= 3; ++attempt) {
    error.clear();
    fiscal::nfe::InutRequest r = request(row, iniPath);
    answer = ctx_.fisdoc.WebServices.voidNumbers(r);
    if (answer.ok) return true;
    error = answer.error;
    if (!transportGaveUp(answer)) return false;
    if (attempt == 1) ctx_.log("Erro: " + error, LogColour::Red);
    if (attempt < 3) std::this_thread::sleep_for(std::chrono::milliseconds(retryWaitMs));
  }
  return false;
}

bool NumberVoiding::voidNumbers(const QueueRow& row, const std::string& iniPath,
                                std::string& error) {
  error.clear();
  ctx_.sending.on = true;
  if (!fiscal::predoc::saveTextToFile(iniPath, row.command)) {
    // Nothing is recorded: a later tick takes the row again.
    ctx_.log("Não foi possível criar " + iniPath, LogColour::Red);
    ctx_.sending.on = false;
    return false;
  }
  fiscal::nfe::VoidingResult answer;
  bool saved = false;
  try {
    const bool nfce = row.tip == "INC";
    ctx_.components.prepareNFe(nfce ? 65 : 55, row.kind);
    ctx_.fisdoc.WebServices.settings.timeoutMs = transportTimeoutMs;
    shared::IniFile ini;
    ini.loadFromFile(iniPath);
    const auto number = [&](const char* key) {
      return std::to_string(fiscal::predoc::iniReadValue(ini, "Emitente", key, "N", 0).toInt());
    };
    ctx_.log("Inutilizando " + fisModelName(row.tip) + " " + number("nCFI") + "/" +
                 shared::trim(row.series) + " até " + number("nCFF") + "...",
             LogColour::Blue);
    ctx_.log("Data/hora do envio: " + shared::formatDateTimeRegional(ctx_.clock()),
             LogColour::Blue);
    ctx_.log("Comunicando-se com WebService...", LogColour::Blue);
    if (!send(row, iniPath, answer, error)) throw std::runtime_error("Erro: " + error);
    // The row keeps the request's identifier, which names the range voided.
    answer.inutilizacao.Id = request(row, iniPath).formedId();
    saved = results_.saveVoiding(row, row.tip, answer.inutilizacao.nProt, answer.inutilizacao);
  } catch (const std::exception& e) {
    // The bookkeeping logs the failure ("Status n - Erro: ...").
    error = e.what();
    ctx_.bookkeeping.updateStatus(row, answer.inutilizacao.cStat, error);
  }
  shared::deleteFileRetry(iniPath);
  ctx_.sending.on = false;
  return saved;
}

}  // namespace dorvane
