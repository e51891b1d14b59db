/*
 * Voids a range of NF-e or NFC-e numbers for a queue row. request() reads the INI afresh on every
 * attempt, so each try sends what the file holds at that moment. voidNumbers() prepares the
 * component for model 55 or 65 and sets the transport time-out. It logs the range, lets send()
 * make the attempts, stamps the request's Id on the answer and saves it. Any failure goes to the
 * bookkeeping with the answer's cStat. The INI is deleted and the sending flag cleared on both
 * paths.
 */
#include "processor/operations/number_voiding.h"

#include <exception>
#include <stdexcept>

#include "fiscal/nfe/access_key.h"
#include "fiscal/predoc/predoc_reader.h"
#include "processor/operations/transport_retries.h"
#include "shared/files.h"
#include "shared/ini_file.h"
#include "shared/regional.h"
#include "shared/text.h"

namespace dorvane {
namespace {

// Trims before parsing; text that is not an integer throws with the trimmed text in the message,
// which then becomes the row's error.
int integerOf(const std::string& text) {
  long long n = 0;
  if (!shared::parseInt(shared::trim(text), n))
    throw std::runtime_error("'" + shared::trim(text) + "' não é um valor inteiro válido");
  // Narrows the parsed long long to int without a range check.
  return static_cast<int>(n);
}

}  // namespace

fiscal::nfe::InutRequest NumberVoiding::request(const QueueRow& row,
                                                const std::string& iniPath) const {
  shared::IniFile ini;
  ini.loadFromFile(iniPath);
  using fiscal::predoc::iniReadValue;
  fiscal::nfe::InutRequest r;
  // Only the tip "INC" is NFC-e (model 65); every other tip, "INN" included, gives model 55.
  const bool nfce = row.tip == "INC";
  r.mod = nfce ? 65 : 55;
  // Only a setting of exactly "1" gives environment "1"; anything else, an empty value included,
  // gives "2".
  r.tpAmb = (nfce ? ctx_.settings.erp.nfceEnvironment : ctx_.settings.erp.nfeEnvironment) == "1"
                ? "1"
                : "2";
  r.cUF = fiscal::nfe::ufCode(ctx_.settings.erp.emitterState);
  // Two-digit year: a clock year of 2026 gives 26.
  r.ano = shared::decodeDateTime(ctx_.clock()).year % 100;
  r.CNPJ = shared::trim(iniReadValue(ini, "Emitente", "Emit_CNPJCPF", "C", "").toText());
  r.xJust = iniReadValue(ini, "Emitente", "Ide_xJust", "C", "").toText();
  r.serie = integerOf(row.series);
  // A missing nCFI or nCFF key reads as 0, the default passed here.
  r.nNFIni = static_cast<int>(iniReadValue(ini, "Emitente", "nCFI", "N", 0).toInt());
  r.nNFFin = static_cast<int>(iniReadValue(ini, "Emitente", "nCFF", "N", 0).toInt());
  return r;
}

bool NumberVoiding::send(const QueueRow& row, const std::string& iniPath,
                         fiscal::nfe::VoidingResult& answer, std::string& error) {
  return attemptThrice(ctx_.log, retryWaitMs, error, [&] {
    // The request is rebuilt inside the lambda, so a retry reads the INI again.
    fiscal::nfe::InutRequest r = request(row, iniPath);
    answer = ctx_.fisdoc.WebServices.voidNumbers(r);
    return AttemptOutcome{answer.ok, answer.failure, answer.error};
  });
}

bool NumberVoiding::voidNumbers(const QueueRow& row, const std::string& iniPath,
                                std::string& error) {
  error.clear();
  if (!startWithPreDocument(ctx_, row, iniPath)) return false;
  fiscal::nfe::VoidingResult answer;
  bool saved = false;
  try {
    const bool nfce = row.tip == "INC";
    ctx_.components.prepareNFe(nfce ? 65 : 55, row.kind);
    // Set before send() so every attempt uses this operation's time-out.
    ctx_.fisdoc.WebServices.settings.timeoutMs = transportTimeoutMs;
    shared::IniFile ini;
    ini.loadFromFile(iniPath);
    // Formats the range ends through toInt, so "000123" is logged as 123.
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
    // If send() never produced an answer, cStat is the default of VoidingResult.
    ctx_.bookkeeping.updateStatus(row, answer.inutilizacao.cStat, error);
  }
  shared::deleteFileRetry(iniPath);
  ctx_.sending.on = false;
  return saved;
}

}  // namespace dorvane
