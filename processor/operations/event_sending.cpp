/*
 * Sends the cancellation and correction-letter events of queued NF-e and NFC-e rows and records
 * SEFAZ's answer in the row's table. Both paths start with load. It writes the row's pre-document
 * to the exchange file and loads the operation into the shared ctx_.fisdoc, whose EventoNFe or CCe
 * batch then holds the event to send. After sending, firstAnswer takes the answer of the batch's
 * first event. Its cStat decides success, and writeCancelled or writeCorrection write the outcome.
 * A cancellation is sent once. A correction letter may be sent twice, with its time moved an hour
 * back between the two sends.
 */
#include "processor/operations/event_sending.h"

#include <chrono>
#include <exception>
#include <thread>

#include "fiscal/predoc/predoc_reader.h"
#include "processor/model/processor_version.h"
#include "processor/operations/sql_values.h"
#include "shared/encoding.h"
#include "shared/fiscal_text.h"
#include "shared/numbers.h"
#include "shared/regional.h"
#include "shared/text.h"

namespace dorvane {
namespace {

using sql::date;
using sql::lit;
using sql::time;

// list is a '|'-delimited set such as "|135|155|", matched through intInList.
bool accepted(int status, const char* list) { return shared::intInList(status, list); }

// The event answer SEFAZ gave for the batch's first event (empty when none came).
const fiscal::nfe::EventResult* firstAnswer(const fiscal::nfe::EventBatch& batch) {
  // A cStat of 0 counts as no answer, so a send that failed before SEFAZ replied gives nullptr
  // here.
  if (batch.events.empty() || batch.events.front().result.cStat == 0) return nullptr;
  return &batch.events.front().result;
}

}  // namespace

// Order matters: the exchange file must exist before loadOperation reads it, and the sending flag
// is set before the load starts.
bool EventSending::load(const QueueRow& row, const std::string& iniPath, std::string& error) {
  if (!fiscal::predoc::saveTextToFile(iniPath, row.command)) {
    error = "Não foi possível criar " + iniPath;
    return false;
  }
  ctx_.sending.on = true;
  if (!document_.loadOperation(row, iniPath, 0, false, error)) {
    // A blank error from the loader is replaced so the row never records an empty reason.
    if (shared::trim(error).empty()) error = "Error ao carregar os dados da operação.";
    return false;
  }
  // announce and protocolOf index NotasFiscais[0], so at least one loaded document is required
  // here.
  if (ctx_.fisdoc.NotasFiscais.empty()) {
    error = "Não existe XML associado !";
    return false;
  }
  return true;
}

void EventSending::announce(const std::string& what, const QueueRow& row,
                            const fiscal::nfe::InfEvento& event) {
  const fiscal::nfe::Ide& ide = ctx_.fisdoc.NotasFiscais[0].doc.infNFe.ide;
  ctx_.log("Enviando evento de " + what + " para " + fisModelName(row.tip) + " " +
               std::to_string(ide.nNF) + "/" + std::to_string(ide.serie) + " da operação " +
               row.origin + "-" + std::to_string(row.operation) + "...",
           LogColour::Red);
  ctx_.log("Data/hora do evento: " + shared::formatDateTimeRegional(event.dhEvento.toDateTime()),
           LogColour::Red);
}

// The protocol already in the loaded XML wins. Only when it is blank is SEFAZ asked, by consulting
// the access key.
std::string EventSending::protocolOf(const std::string& key) {
  const std::string loaded = ctx_.fisdoc.NotasFiscais[0].doc.protNFe.nProt;
  if (!shared::trim(loaded).empty()) return loaded;
  const fiscal::nfe::ConsultResult answer = ctx_.fisdoc.WebServices.consult(key, nullptr);
  return answer.protocolo;
}

bool EventSending::cancel(const QueueRow& row, const std::string& iniPath, std::string& error) {
  if (!load(row, iniPath, error)) return false;
  fiscal::nfe::EventBatch& batch = ctx_.fisdoc.EventoNFe;
  if (batch.events.empty()) {
    error = "Não foi definido o evento de cancelamento !";
    return false;
  }
  fiscal::nfe::InfEvento& event = batch.events.front().infEvento;
  // Counted in UTF-8 characters after trimming, before any send. "  Desistiu hoje!  " trims to 14
  // and is refused, while "Desistiu hoje!!" has 15 and goes on.
  if (shared::utf8Length(shared::trim(event.detEvento.xJust)) < 15) {
    error = "A justificativa para o cancelamento não pode ter menos que 15 caracteres !";
    return false;
  }
  announce("Cancelamento", row, event);
  try {
    // A protocol given by the pre-document is kept; only a blank one is looked up.
    if (shared::trim(event.detEvento.nProt).empty()) event.detEvento.nProt = protocolOf(event.chNFe);
    const fiscal::nfe::EventsResult sent = ctx_.fisdoc.WebServices.sendEvents(batch);
    // A failed send or an exception only leaves a message in error. The decision below rests on
    // the answer, and when an answer exists its status overrides this message.
    if (!sent.ok) error = sent.error;
  } catch (const std::exception& e) {
    error = e.what();
  }
  const fiscal::nfe::EventResult* answer = firstAnswer(batch);
  // No answer at all returns false with whatever the send left in error, which may be empty.
  if (!answer) return false;
  if (answer->cStat == 501) {
    error = "Rejeicao: Prazo de cancelamento superior ao previsto na Legislação";
    return false;
  }
  // 135 and 155 are the accepted cancellation statuses; any other status returns SEFAZ's own
  // reason.
  if (!accepted(answer->cStat, "|135|155|")) {
    error = answer->xMotivo;
    return false;
  }
  // Cleared so that a failure reported afterwards comes only from the database write.
  error.clear();
  return writeCancelled(row, *answer, error);
}

bool EventSending::writeCancelled(const QueueRow& row, const fiscal::nfe::EventResult& answer,
                                  std::string& error) {
  ctx_.log("Salvando informações do banco de dados...");
  // qryServer is closed before the update on the same database is issued.
  ctx_.database.qryServer.close();
  const shared::DateTime registered = answer.dhRegEvento.toDateTime();
  const std::string xml = lit(shared::xmlStorageText(answer.xml, false));
  // The kind picks the table and its column names: ZVNFCCFI with the *NFC columns, ZVNFECFI with
  // the *NFE ones. The two spell the cancellation date and time columns differently (DTC/HRC
  // against DCN/HCN).
  const bool nfce = row.kind == kNFCe;
  // Written once, and only onto a document that was authorised.
  const std::string sql =
      nfce ? "UPDATE ZVNFCCFI SET CFIPRCNFC = " + lit("CC") + ", CFISTANFC = " +
                 std::to_string(answer.cStat) + ", CFIDTCNFC = " + date(registered) +
                 ", CFIHRCNFC = " + time(registered) + ", CFIPCNNFC = " + lit(answer.nProt) +
                 ", CFIXMCNFC = " + xml + " WHERE " + row.where() +
                 " AND ( NOT CFIDATNFC IS NULL ) AND ( CFIDTCNFC IS NULL )"
           : "UPDATE ZVNFECFI SET CFIPRCNFE = " + lit("CC") + ", CFISTANFE = " +
                 std::to_string(answer.cStat) + ", CFIDCNNFE = " + date(registered) +
                 ", CFIHCNNFE = " + time(registered) + ", CFIPCNNFE = " + lit(answer.nProt) +
                 ", CFIXMCNFE = " + xml + " WHERE " + row.where() +
                 " AND ( NOT CFIDATNFE IS NULL ) AND ( CFIDCNNFE IS NULL )";
  // Because of the WHERE guard, a row without an authorisation date, or already cancelled, matches
  // nothing: the cancellation accepted by SEFAZ then leaves the row as it was.
  if (!ctx_.database.updateGuarded(sql, error, true)) return false;
  ctx_.log("Ok");
  ctx_.log("Status " + std::to_string(answer.cStat), LogColour::Green);
  // A counter is raised only after the write succeeded.
  if (nfce) ++ctx_.counters.nfceCancelled;
  else ++ctx_.counters.nfeCancelled;
  return true;
}

bool EventSending::correct(const QueueRow& row, const std::string& iniPath, std::string& error) {
  if (!load(row, iniPath, error)) return false;
  fiscal::nfe::EventBatch& batch = ctx_.fisdoc.CCe;
  if (batch.events.empty()) {
    error = "Não foi definido o evento de carta de correção !";
    return false;
  }
  fiscal::nfe::InfEvento& event = batch.events.front().infEvento;
  announce("carta de correção", row, event);
  bool ok = false;
  // Attempts 1 and 2 only, so at most two sends.
  for (int attempt = 1; attempt < 3; ++attempt) {
    try {
      const fiscal::nfe::EventsResult sent = ctx_.fisdoc.WebServices.sendEvents(batch);
      ok = sent.ok;
      if (!ok) error = sent.error;
    } catch (const std::exception& e) {
      error = e.what();
      ok = false;
    }
    // The pause follows every send, the last one included.
    std::this_thread::sleep_for(std::chrono::milliseconds(correctionWaitMs));
    const fiscal::nfe::EventResult* answer = firstAnswer(batch);
    if (answer && accepted(answer->cStat, "|578|579|")) {
      // SEFAZ finds the event's time ahead of its clock, or before the authorisation: the
      // next send is an hour earlier.
      ok = false;
      // The event time is moved back one hour, 1/24 of a day in the DateTime's day units, keeping
      // its UTC offset. 10:30 becomes 09:30. A 578/579 on the second attempt ends the loop with ok
      // false.
      event.dhEvento = fiscal::nfe::Timestamp::fromDateTime(
          shared::DateTime{event.dhEvento.toDateTime().value - 1.0 / 24.0},
          event.dhEvento.offsetMinutes);
      continue;
    }
    // A refusal that came with an answer is tried once more; no answer at all is not.
    if (ok || !answer) break;
  }
  const fiscal::nfe::EventResult* answer = firstAnswer(batch);
  // SEFAZ's reason is preferred, then the send's error, then a fixed text, so a failure never
  // carries an empty reason.
  if (!ok) {
    error = answer && !answer->xMotivo.empty() ? answer->xMotivo
                                               : (error.empty() ? "Erro desconhecido" : error);
    return false;
  }
  // A send reported as ok whose status is not 128, 135 or 136 fails without setting a new reason.
  if (!answer || !accepted(answer->cStat, "|128|135|136|")) return false;
  error.clear();
  return writeCorrection(row, batch.events.front(), error);
}

// Both statements go in one update call. The first marks the corrected row "CO". The second
// inserts a separate "CCE" row with the row's operation, number, store and series, value 0, the
// event's sequence, today's date from ctx_.clock(), SEFAZ's protocol, registration date and time,
// key, XML, status, environment, both versions and the correction text.
bool EventSending::writeCorrection(const QueueRow& row, const fiscal::nfe::Event& event,
                                   std::string& error) {
  const fiscal::nfe::EventResult& answer = event.result;
  // CRLF pairs are removed before storing, so the stored XML holds no line breaks.
  const std::string xml =
      lit(shared::xmlStorageText(shared::replaceAll(answer.xml, "\r\n", ""), false));
  ctx_.log("Salvando informações do banco de dados...");
  ctx_.database.qryServer.close();
  const shared::DateTime registered = answer.dhRegEvento.toDateTime();
  long long series = 0;
  // A series that does not parse as an integer throws instead of returning false, so the exception
  // reaches the caller.
  if (!shared::parseInt(shared::trim(row.series), series))
    throw std::runtime_error("'" + shared::trim(row.series) + "' não é um valor inteiro válido");
  const std::string sql =
      "UPDATE ZVNFECFI SET CFIPRCNFE = " + lit("CO") + " WHERE " + row.where() + ";" +
      "INSERT INTO ZVNFECFI ( CFICODNFE, CFINUMNFE, CFINLJNFE, CFIVALNFE, CFISERNFE, CFITIPNFE, "
      "CFISEQNFE, CFIDATNFE, CFIRECNFE, CFIDRCNFE, CFIHRCNFE, CFICHVNFE, CFIXMLNFE, CFISTANFE, "
      "CFIAMBNFE, CFIVSWNFE, CFIVMFNFE, CFIMSGNFE ) VALUES ( " +
      std::to_string(row.operation) + ", " + std::to_string(row.number) + ", " +
      std::to_string(row.store) + ", 0, " + std::to_string(series) + ", " + lit("CCE") + ", " +
      std::to_string(event.infEvento.nSeqEvento) + ", " + date(ctx_.clock()) + ", " +
      lit(answer.nProt) + ", " + date(registered) + ", " + time(registered) + ", " +
      lit(event.infEvento.chNFe) + ", " + xml + ", " + std::to_string(answer.cStat) + ", " +
      lit(ctx_.settings.erp.nfeEnvironment) + ", " + lit(kProcessorVersion) + ", " +
      lit(row.version) + ", " + lit(event.infEvento.detEvento.xCorrecao) + " )";
  // The insert must not happen twice: sent once.
  if (!ctx_.database.update(sql, error, true)) return false;
  ctx_.log("Ok");
  ctx_.log("Status " + std::to_string(answer.cStat), LogColour::Green);
  return true;
}

}  // namespace dorvane
