/*
 * Sends a GNRE guide for a queue row. Once startWithPreDocument succeeds, the guide is built from
 * the pre-document INI, the component is prepared for the guide's favoured state, and send() makes
 * the attempts. A saved answer goes through results_.saveGnre. Any exception, a failed send
 * included, becomes the error text for the bookkeeping. The INI is then deleted and the sending
 * flag cleared on both paths.
 */
#include "processor/operations/gnre_sending.h"

#include <exception>
#include <stdexcept>

#include "fiscal/predoc/gnre_guide.h"
#include "fiscal/predoc/predoc_reader.h"
#include "processor/operations/transport_retries.h"
#include "shared/files.h"
#include "shared/regional.h"
#include "shared/text.h"

namespace dorvane {
bool GnreSending::send(const fiscal::gnre::Guide& guide, fiscal::gnre::Result& result,
                       std::string& error) {
  return attemptThrice(ctx_.log, retryWaitMs, error, [&] {
    // The last guide attempted stays in the program folder.
    std::string ignored;
    // The write's own error text is discarded, so a file that cannot be written does not stop the
    // attempt.
    fiscal::gnre::writeLotFile(guide, ctx_.programFolder + "gnfe.xml", ignored);
    result = gnredoc_.client.send(guide);
    // attemptThrice reads ok, failure and error from the portal's result to decide whether to try
    // again.
    return AttemptOutcome{result.ok, result.failure, result.error};
  });
}

bool GnreSending::sendGuide(const QueueRow& row, const std::string& iniPath, std::string& error) {
  error.clear();
  if (!startWithPreDocument(ctx_, row, iniPath)) return false;
  fiscal::gnre::Result result;
  bool saved = false;
  try {
    shared::IniFile ini;
    ini.loadFromFile(iniPath);
    const fiscal::gnre::Guide guide = fiscal::predoc::gnreGuide(ini);
    ctx_.components.prepareGNRE(guide.c01_UfFavorecida);
    ctx_.log("Enviando GNRE da NF-e " + std::to_string(row.number) + "/" +
                 shared::trim(row.series) + "...",
             LogColour::Blue);
    ctx_.log("Data/hora do envio: " + shared::formatDateTimeRegional(ctx_.clock()),
             LogColour::Blue);
    ctx_.log("Comunicando-se com WebService...", LogColour::Blue);
    ctx_.log("v" + fiscal::predoc::iniReadValue(ini, "GNRE", "Geral_VersaoDF", "C", "200").toText(),
             LogColour::Blue);
    // Throwing sends a failed send down the same catch path as a build or parse failure.
    if (!send(guide, result, error)) throw std::runtime_error("Erro: " + error);
    saved = results_.saveGnre(row, result);
  } catch (const std::exception& e) {
    // The bookkeeping logs the failure ("Status n - Erro: ..."); a guide never ends "RJ".
    error = e.what();
    // When the failure comes before any answer, result is still default-constructed, so its codigo
    // is whatever Result starts with.
    ctx_.bookkeeping.updateStatus(row, result.codigo, error);
  }
  shared::deleteFileRetry(iniPath);
  ctx_.sending.on = false;
  return saved;
}

}  // namespace dorvane
