/*
 * Judges each event of a batch against the DocumentStore. read pulls the fields out of infEvento.
 * status runs the identity, time and per-kind checks in a fixed order and stops at the first
 * non-zero code. answerFor then writes either a refusal retEvento or registers an EventRecord with
 * a new protocol on the document. Cancellation is recognised by kCancellationEvent, and any other
 * tpEvento goes through the correction-letter checks. One judge carries the batch's limits, client
 * CNPJ, answer context and clock.
 */
#include "sim/sefaz/event_judge.h"

#include <algorithm>

#include "fiscal/nfe/xml_tree.h"
#include "shared/text.h"
#include "sim/sefaz/date_texts.h"
#include "sim/sefaz/message_checks.h"
#include "sim/sefaz/message_reading.h"

namespace sim::sefaz {

namespace xml = fiscal::nfe::xml;

namespace {

// Keeps the last two digits: 7 gives "07" and 112 gives "12".
std::string twoDigits(int value) { return shared::padLeft(std::to_string(value % 100), 2, '0'); }

}  // namespace

EventJudge::EventJudge(const AuthorityLimits& limits, DocumentStore& documents, std::string clientCnpj,
                       const AnswerContext& context, long long now)
    : limits_(limits), documents_(documents), clientCnpj_(std::move(clientCnpj)), context_(context), now_(now) {}

std::string EventJudge::answerFor(xmlNode* infEvento, std::string signedEvent) {
  const Event e = read(infEvento, std::move(signedEvent));
  DocRecord* document = nullptr;
  const int cStat = status(e, document);
  // Only 135 and 155 register the event; any other code answers without a protocol and leaves the
  // store untouched.
  if (cStat != 135 && cStat != 155) return retEvento(e, cStat, refusalText(cStat), {});
  EventRecord record;
  record.tpEvento = e.tpEvento;
  record.nSeq = e.nSeq;
  record.cStat = cStat;
  record.nProt = protocolNumber(context_.cUF, now_, documents_.nextProtocol());
  record.eventoXml = e.text;
  record.retEventoXml = retEvento(e, cStat, motive(cStat), record.nProt);
  // Copied before the record is moved into the store.
  std::string answer = record.retEventoXml;
  documents_.addEvent(*document, std::move(record));
  return answer;
}

EventJudge::Event EventJudge::read(xmlNode* infEvento, std::string signedEvent) {
  Event e;
  e.inf = infEvento;
  e.text = std::move(signedEvent);
  e.key = xml::text(infEvento, "chNFe");
  e.tpEvento = numberAt(infEvento, {"tpEvento"});
  e.nSeq = numberAt(infEvento, {"nSeqEvento"});
  const std::string cnpj = xml::text(infEvento, "CNPJ");
  // A CPF is prefixed with "000", so the author has the 14 characters it is compared with in the
  // key.
  e.author = !cnpj.empty() ? cnpj : "000" + xml::text(infEvento, "CPF");
  return e;
}

int EventJudge::status(const Event& e, DocRecord*& document) const {
  if (int problem = identityProblem(e)) return problem;
  document = documents_.find(e.key);
  // document stays null on every earlier return; answerFor dereferences it only for 135 or 155,
  // and those come after this check.
  if (!document) return 494;
  if (int problem = timeProblem(e, *document)) return problem;
  return e.tpEvento == kCancellationEvent ? cancellationStatus(e, *document) : correctionStatus(e, *document);
}

int EventJudge::identityProblem(const Event& e) const {
  if (int problem = signatureProblem(e.text)) return problem;
  if (numberAt(e.inf, {"tpAmb"}) != limits_.tpAmb) return 252;
  // Example: tpEvento 110111 with nSeqEvento 1 needs the Id "ID110111", followed by the key and
  // "01".
  if (xml::attribute(e.inf, "Id") != "ID" + std::to_string(e.tpEvento) + e.key + twoDigits(e.nSeq)) return 572;
  if (int problem = keyProblem(e.key)) return problem;
  // The author must equal the 14 characters that follow the key's first six.
  if (e.author != e.key.substr(6, 14)) return 574;
  if (!sameCompany(clientCnpj_, e.text, e.author)) return 213;
  return 0;
}

int EventJudge::timeProblem(const Event& e, const DocRecord& document) const {
  long long dhEvento = 0;
  if (!parseDateTime(xml::text(e.inf, "dhEvento"), dhEvento)) return 215;
  // With clockTolerance 300, an event dated 301 seconds ahead of now_ gives 578; past dates pass
  // this check.
  if (dhEvento - now_ > limits_.clockTolerance) return 578;
  if (dhEvento < document.nfe.dhEmi) return 577;
  // Only when tpEmis is 1: the event may not be dated more than the tolerance before the
  // authorisation.
  if (document.nfe.tpEmis == 1 && document.authorisedAt - dhEvento > limits_.clockTolerance) return 579;
  return 0;
}

namespace {

bool registered(const DocRecord& document, int tpEvento, int nSeq) {
  return std::any_of(document.events.begin(), document.events.end(),
                     [&](const EventRecord& e) { return e.tpEvento == tpEvento && e.nSeq == nSeq; });
}

}  // namespace

int EventJudge::cancellationStatus(const Event& e, const DocRecord& document) const {
  // Duplicates are checked before the cancelled state, so a repeated cancellation gets 573 rather
  // than 420.
  if (e.nSeq != 1) return 594;
  if (registered(document, e.tpEvento, e.nSeq)) return 573;
  if (document.cancelStat) return 420;
  if (textAt(e.inf, {"detEvento", "nProt"}) != document.nProt) return 222;
  const bool nfce = document.nfe.series.mod == 65;
  const long long within = nfce ? limits_.nfceCancelWithin : limits_.nfeCancelWithin;
  const long long late = nfce ? limits_.nfceLateCancelWindow : limits_.nfeLateCancelWindow;
  const long long elapsed = now_ - document.authorisedAt;
  // Example: with within 86400 and late 3600, an elapsed 86400 gives 135, 88000 gives 155 and
  // 90001 gives 501.
  if (elapsed > within + late) return 501;
  return elapsed > within ? 155 : 135;
}

int EventJudge::correctionStatus(const Event& e, const DocRecord& document) const {
  // Model 65 documents are refused before any other correction check.
  if (document.nfe.series.mod == 65) return 784;
  if (e.nSeq > 20) return 594;
  // Unlike cancellations, the cancelled state is checked before duplicates here, so a repeated
  // letter on a cancelled document gets 580.
  if (document.cancelStat) return 580;
  if (registered(document, e.tpEvento, e.nSeq)) return 573;
  if (now_ - document.authorisedAt > limits_.correctionWithin) return 596;
  return 135;
}

// 596 names the deadline in force.
std::string EventJudge::refusalText(int cStat) const {
  // Example: correctionWithin 2592000 seconds writes "[30 dias]"; the division drops partial days.
  if (cStat != 596) return motive(cStat);
  return shared::replaceAll(motive(596), "[prazo vigente]",
                            "[" + std::to_string(limits_.correctionWithin / 86400) + " dias]");
}

std::string EventJudge::retEvento(const Event& e, int cStat, const std::string& xMotivo,
                                  const std::string& nProt) const {
  // A non-empty nProt marks a registered event and adds the Id, xEvento and nProt; a refusal
  // carries none of them.
  const bool registeredNow = !nProt.empty();
  std::string r = "<retEvento versao=\"1.00\"><infEvento";
  if (registeredNow) r += " Id=\"ID" + nProt + "\"";
  r += ">" + el("tpAmb", limits_.tpAmb) + el("verAplic", kVerAplic) + el("cOrgao", context_.cUF) + el("cStat", cStat) +
       el("xMotivo", xMotivo) + el("chNFe", e.key) + el("tpEvento", e.tpEvento);
  if (registeredNow)
    r += el("xEvento", e.tpEvento == kCancellationEvent ? "Cancelamento registrado" : "Carta de Correção registrada");
  r += el("nSeqEvento", e.nSeq) + el("dhRegEvento", context_.dhRecbto);
  if (registeredNow) r += el("nProt", nProt);
  return r + "</infEvento></retEvento>";
}

}  // namespace sim::sefaz
