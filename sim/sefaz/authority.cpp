/*
 * Emulates the tax authority's web services: each request is parsed into a Request that carries
 * its tree and the state, environment and time its answer reports. The checks run in a fixed
 * order, and the first failing one becomes a rejection with the service's opening. Passing
 * requests are judged against the DocumentStore and stored there, and asynchronous batches are
 * answered later from a receipt map. Every public entry point takes the mutex, and the service
 * methods it calls run under that lock. A clock shift moves the time that answers and judges use.
 */
#include "sim/sefaz/authority.h"

#include <libxml/tree.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <vector>

#include "fiscal/nfe/access_key.h"
#include "fiscal/nfe/schema_validator.h"
#include "fiscal/nfe/xml_tree.h"
#include "shared/text.h"
#include "sim/sefaz/answer_writing.h"
#include "sim/sefaz/batch_judge.h"
#include "sim/sefaz/date_texts.h"
#include "sim/sefaz/document_store.h"
#include "sim/sefaz/event_judge.h"
#include "sim/sefaz/message_checks.h"
#include "sim/sefaz/repeated_rejections.h"

namespace sim::sefaz {

namespace xml = fiscal::nfe::xml;

namespace {

// An asynchronous batch's protocols, for the client that sent it once they are ready.
struct ReceiptRecord {
  // The receipt belongs to the CNPJ root, so another branch of the same company may read it.
  std::string cnpj;
  // The steady clock decides readiness, so shiftClock does not make a receipt ready sooner.
  std::chrono::steady_clock::time_point readyAt;
  std::vector<std::string> protXmls;
};

// One message being answered: read as a tree, with what its answer tells beside the status.
struct Request {
  ServiceId id;
  std::string_view message;
  // The tree is null when the message is not well formed, and formProblem checks that first;
  // message must outlive the Request.
  xml::Doc doc;
  xmlNode* root = nullptr;
  AnswerContext context;
  long long now = 0;
};

bool digitsOnly(const std::string& text) { return shared::onlyDigits(text) == text; }

// The cUF of the answer, when the text is the code of a state.
void takeUf(AnswerContext& c, const std::string& text) {
  // A text that is not a known state code leaves the default state in place.
  const int code = toInt(text);
  if (!fiscal::nfe::ufAcronym(code).empty()) c.cUF = code;
}

void readReceiptContext(xmlNode* root, AnswerContext& c) {
  const std::string nRec = textAt(root, {"nRec"});
  // Fifteen characters with a positive state prefix, the layout receiptNumber writes; anything
  // else keeps the default nRec of zeros.
  if (nRec.size() != 15 || toInt(nRec.substr(0, 2)) <= 0) return;
  c.nRec = nRec;
  takeUf(c, nRec.substr(0, 2));
}

void readConsultationContext(xmlNode* root, AnswerContext& c) {
  const std::string key = textAt(root, {"chNFe"});
  if (key.size() != 44 || !digitsOnly(key)) return;
  c.chNFe = key;
  takeUf(c, key.substr(0, 2));
}

void readEventContext(xmlNode* root, AnswerContext& c) {
  const std::string idLote = textAt(root, {"idLote"});
  // idLote is kept only when it has 1 to 15 digits; otherwise the answer reports "0".
  if (!idLote.empty() && idLote.size() <= 15 && digitsOnly(idLote)) c.idLote = idLote;
  takeUf(c, textAt(root, {"evento", "infEvento", "cOrgao"}));
}

// What can be read from a request for its answer, whatever the request holds.
AnswerContext contextOf(ServiceId id, xmlNode* root, const AuthorityLimits& limits, long long now) {
  AnswerContext c;
  c.tpAmb = limits.tpAmb;
  c.cUF = limits.defaultUf;
  switch (id) {
    case ServiceId::Status: takeUf(c, textAt(root, {"cUF"})); break;
    case ServiceId::Authorisation: takeUf(c, textAt(root, {"NFe", "infNFe", "ide", "cUF"})); break;
    case ServiceId::Receipt: readReceiptContext(root, c); break;
    case ServiceId::Consultation: readConsultationContext(root, c); break;
    case ServiceId::Voiding: takeUf(c, textAt(root, {"infInut", "cUF"})); break;
    case ServiceId::Event: readEventContext(root, c); break;
  }
  // The receipt time uses the offset of the state just read, so the state must be settled before
  // this line.
  c.dhRecbto = formatDateTime(now, fiscal::nfe::ufUtcOffsetMinutes(c.cUF));
  return c;
}

Request readRequest(ServiceId id, std::string_view message, const AuthorityLimits& limits, long long now) {
  // When parsing fails, doc is null and root stays null.
  Request r{id, message, xml::parse(message), nullptr, {}, now};
  r.root = xmlDocGetRootElement(r.doc.get());
  r.context = contextOf(id, r.root, limits, now);
  return r;
}

std::string refusal(const Request& r, int cStat) { return rejection(r.id, cStat, r.context); }

// The message is validated as the tree already read from it.
bool schemaValid(fiscal::nfe::SchemaValidator& validator, const Request& r) {
  std::string error;
  // The tree is reused for validation, so the message is not parsed twice.
  return validator.validate(r.message, r.doc.get(), error);
}

bool inNfeNamespace(const xmlNode* node) {
  return node->ns && std::string_view(reinterpret_cast<const char*>(node->ns->href)) == kNfeNamespace;
}

int versionProblem(const std::string& versao, const char* expected) {
  if (versao == expected) return 0;
  char* end = nullptr;
  const double number = std::strtod(versao.c_str(), &end);
  // Against "4.00", "4.01" gives 238, while "3.10", "4.00a" or "abc" give 239.
  return end != versao.c_str() && *end == '\0' && number > std::strtod(expected, nullptr) ? 238 : 239;
}

// Well-formed (243), then root, namespace and version: 0 or the rejection.
int formProblem(const Request& r) {
  if (!r.doc) return 243;
  const ServiceInfo& s = serviceInfo(r.id);
  const bool batch = r.id == ServiceId::Authorisation;
  // A batch uses its own codes for a wrong root or namespace and for a missing version.
  if (!xml::named(r.root, s.requestRoot) || !inNfeNamespace(r.root)) return batch ? 565 : 516;
  if (!xmlHasProp(r.root, reinterpret_cast<const xmlChar*>("versao"))) return batch ? 568 : 517;
  return versionProblem(xml::attribute(r.root, "versao"), s.version);
}

// The checks a query message (status, receipt, consultation, voiding) passes first, in the
// authorizers' order: its form, no edit characters (588), the schema (215) and, when asked,
// the environment at its root (252). 0 when it passes.
int queryProblem(const Request& r, fiscal::nfe::SchemaValidator& validator, int environment) {
  if (int problem = formProblem(r)) return problem;
  if (int problem = editCharactersProblem(r.message)) return problem;
  if (!schemaValid(validator, r)) return 215;
  // 0 skips the environment check, which voiding uses because rangeProblem reads tpAmb inside
  // infInut.
  if (environment != 0 && numberAt(r.root, {"tpAmb"}) != environment) return 252;
  return 0;
}

// The checks of an authorisation batch as a whole; `nfes` gets its documents. 0 when it passes.
int batchProblem(const Request& r, fiscal::nfe::SchemaValidator& validator, const AuthorityLimits& limits,
                 std::vector<NfeFields>& nfes) {
  if (int problem = formProblem(r)) return problem;
  // The size limit comes before the edit characters and the schema, so an oversized batch is
  // refused without validation.
  if (r.message.size() > limits.maxBatchBytes) return 214;
  if (int problem = editCharactersProblem(r.message)) return problem;
  if (!schemaValid(validator, r)) return 225;
  // Each NFe is read from its raw text; one unreadable document refuses the whole batch.
  for (std::string_view raw : rawElements(r.message, "NFe"))
    if (!readNfe(raw, nfes.emplace_back())) return 225;
  if (nfes.empty()) return 225;
  // A synchronous batch may hold only one document.
  if (textAt(r.root, {"indSinc"}) == "1" && nfes.size() > 1) return 764;
  // All documents must share the first one's model, state and CNPJ root.
  for (const NfeFields& f : nfes) {
    if (f.series.mod != nfes[0].series.mod) return 765;
    if (f.series.cUF != nfes[0].series.cUF) return 476;
    if (cnpjRoot(f.series.cnpj) != cnpjRoot(nfes[0].series.cnpj)) return 560;
  }
  return 0;
}

// The checks of an event batch as a whole; `nodes` and `raws` get its events as trees and as
// sent. 0 when it passes.
int eventBatchProblem(const Request& r, fiscal::nfe::SchemaValidator& validator, std::vector<xmlNode*>& nodes,
                      std::vector<std::string_view>& raws) {
  if (int problem = formProblem(r)) return problem;
  if (int problem = editCharactersProblem(r.message)) return problem;
  // The event types are checked before the schema, so an unsupported type answers 491 even in an
  // invalid message.
  nodes = xml::children(r.root, "evento");
  for (xmlNode* e : nodes) {
    const int tpEvento = numberAt(e, {"infEvento", "tpEvento"});
    if (tpEvento != kCancellationEvent && tpEvento != kCorrectionEvent) return 491;
  }
  if (!schemaValid(validator, r)) return 215;
  raws = rawElements(r.message, "evento");
  // Trees and raw texts are paired by index, so their counts must match, and an empty batch is
  // refused.
  if (raws.size() != nodes.size() || nodes.empty()) return 215;
  for (xmlNode* e : nodes)
    if (numberAt(e, {"infEvento", "cOrgao"}) != r.context.cUF) return 477;
  return 0;
}

// The checks of a voiding request past the query checks. 0 when the range may be voided.
int rangeProblem(const VoidRecord& v, xmlNode* infInut, const std::string& clientCnpj, long long now,
                 const AuthorityLimits& limits) {
  if (int problem = signatureProblem(v.inutXml)) return problem;
  if (numberAt(infInut, {"tpAmb"}) != limits.tpAmb) return 252;
  if (!sameCompany(clientCnpj, v.inutXml, v.series.cnpj)) return 213;
  const int ano = numberAt(infInut, {"ano"});
  // With the year 2026, ano 27 gives 453, and ano 5 gives 454.
  if (ano > utcYear(now) % 100) return 453;
  if (ano < 6) return 454;
  if (v.ini > v.fin) return 224;
  // ini 1 and fin 10 count as 10 numbers.
  if (v.fin - v.ini + 1 > limits.maxVoidRange) return 201;
  return 0;
}

// A range already voided (563), overlapping one (256) or holding an authorised number (241).
int overlapProblem(const VoidRecord& v, const DocumentStore& documents) {
  for (const VoidRecord& o : documents.voidedRanges()) {
    if (o.series != v.series) continue;
    // Within one series an identical range gives 563, but an earlier overlapping range in the list
    // gives 256 first.
    if (o.ini == v.ini && o.fin == v.fin) return 563;
    if (o.ini <= v.fin && v.ini <= o.fin) return 256;
  }
  return documents.holdsNumberIn(v) ? 241 : 0;
}

std::string retInutNFe(const VoidRecord& v, int ano, const Request& r) {
  const AnswerContext& c = r.context;
  // The Id is "ID" followed by the protocol number just assigned.
  return answerRoot(r.id, "<infInut Id=\"ID" + v.nProt + "\">" + el("tpAmb", c.tpAmb) + el("verAplic", kVerAplic) +
                              el("cStat", 102) + el("xMotivo", motive(102)) + el("cUF", c.cUF) +
                              el("ano", shared::padLeft(std::to_string(ano), 2, '0')) + el("CNPJ", v.series.cnpj) +
                              el("mod", v.series.mod) + el("serie", v.series.serie) + el("nNFIni", v.ini) +
                              el("nNFFin", v.fin) + el("dhRecbto", c.dhRecbto) + el("nProt", v.nProt) + "</infInut>");
}

}  // namespace

// What the authority keeps: the documents, the rejections counted for 656 and the receipts
// of asynchronous batches (by nRec).
struct Authority::State {
  // The store opens its folder only in Authority::open.
  explicit State(std::string folder) : documents(std::move(folder)) {}
  DocumentStore documents;
  RepeatedRejections rejections;
  std::map<std::string, ReceiptRecord> receipts;
};

// ---------------------------------------------------------------- Authority

Authority::Authority(AuthorityOptions options)
    : options_(std::move(options)),
      validator_(std::make_unique<fiscal::nfe::SchemaValidator>(options_.schemaFolder)),
      state_(std::make_unique<State>(options_.dataFolder)) {}

Authority::~Authority() = default;

bool Authority::open(std::string& error) {
  std::lock_guard lock(mutex_);
  return state_->documents.open(error);
}

long long Authority::now() const {
  using namespace std::chrono;
  // Seconds since the epoch plus the shift, which tests use to move the clock.
  return duration_cast<seconds>(system_clock::now().time_since_epoch()).count() + clockShift_;
}

void Authority::shiftClock(long long seconds) {
  std::lock_guard lock(mutex_);
  clockShift_ += seconds;
}

void Authority::reset() {
  std::lock_guard lock(mutex_);
  state_->documents.clear();
  state_->rejections.clear();
  state_->receipts.clear();
  // reset clears the shift as well, so the clock returns to real time.
  clockShift_ = 0;
}

std::size_t Authority::documentCount() const {
  std::lock_guard lock(mutex_);
  return state_->documents.documents().size();
}

std::string Authority::stateText() const {
  std::lock_guard lock(mutex_);
  const auto& docs = state_->documents.documents();
  std::size_t cancelled = 0;
  for (const auto& [key, doc] : docs)
    if (doc.cancelStat) ++cancelled;
  std::string out = "documents=" + std::to_string(docs.size()) + "\n";
  out += "cancelled=" + std::to_string(cancelled) + "\n";
  out += "voided_ranges=" + std::to_string(state_->documents.voidedRanges().size()) + "\n";
  out += "receipts=" + std::to_string(state_->receipts.size()) + "\n";
  out += "clock_shift=" + std::to_string(clockShift_) + "\n";
  for (const auto& [key, doc] : docs)
    out += "doc " + key + " " + doc.nProt + " " + std::to_string(doc.cancelStat ? doc.cancelStat : doc.cStat) + "\n";
  return out;
}

std::string Authority::answer(ServiceId service, std::string_view message, const std::string& clientCnpj,
                              bool faulted) {
  std::lock_guard lock(mutex_);
  switch (service) {
    case ServiceId::Status: return status(message);
    case ServiceId::Authorisation: return authorise(message, clientCnpj, faulted);
    case ServiceId::Receipt: return receipt(message, clientCnpj);
    case ServiceId::Consultation: return consult(message);
    case ServiceId::Voiding: return voidNumbers(message, clientCnpj);
    case ServiceId::Event: return events(message, clientCnpj);
  }
  return {};
}

std::string Authority::forcedAnswer(ServiceId service, int cStat, std::string_view message) {
  std::lock_guard lock(mutex_);
  // The message is read only for the context of its answer; the status is given whatever it holds.
  return refusal(readRequest(service, message, options_.limits, now()), cStat);
}

// ---------------------------------------------------------------- services

std::string Authority::status(std::string_view message) {
  const Request r = readRequest(ServiceId::Status, message, options_.limits, now());
  if (int problem = queryProblem(r, *validator_, options_.limits.tpAmb)) return refusal(r, problem);
  return answerWith(r.id, 107, r.context, el("tMed", options_.limits.averageSeconds));
}

std::string Authority::authorise(std::string_view message, const std::string& clientCnpj, bool faulted) {
  const AuthorityLimits& limits = options_.limits;
  const Request r = readRequest(ServiceId::Authorisation, message, limits, now());
  std::vector<NfeFields> nfes;
  if (int problem = batchProblem(r, *validator_, limits, nfes)) return refusal(r, problem);
  State& st = *state_;
  // A receipt number is taken before judging, so a synchronous batch consumes one as well.
  const std::string nRec = receiptNumber(r.context.cUF, st.documents.nextReceipt());
  // Old rejections are dropped first, so repetitions count only within the window.
  st.rejections.expire(r.now, limits.repetitionWindow);
  BatchJudge judge(limits, st.documents, st.rejections, BatchSending{clientCnpj, faulted, r.now, nRec});
  std::vector<std::string> prots;
  for (const NfeFields& f : nfes) prots.push_back(judge.protocolFor(f));
  // A synchronous answer embeds the single protocol and keeps no receipt.
  if (textAt(r.root, {"indSinc"}) == "1") return answerWith(r.id, 104, r.context, prots.front());
  const auto readyAt = std::chrono::steady_clock::now() + std::chrono::milliseconds(limits.receiptDelayMs);
  // The protocols are stored in batch order, and the entry stays after delivery, so a second query
  // gets them again.
  st.receipts[nRec] = ReceiptRecord{clientCnpj, readyAt, std::move(prots)};
  return answerWith(r.id, 103, r.context,
                    "<infRec>" + el("nRec", nRec) + el("tMed", limits.averageSeconds) + "</infRec>");
}

std::string Authority::receipt(std::string_view message, const std::string& clientCnpj) {
  const Request r = readRequest(ServiceId::Receipt, message, options_.limits, now());
  if (int problem = queryProblem(r, *validator_, options_.limits.tpAmb)) return refusal(r, problem);
  // Unknown receipt 106, another company 223, not ready yet 105, in this order.
  auto found = state_->receipts.find(textAt(r.root, {"nRec"}));
  if (found == state_->receipts.end()) return refusal(r, 106);
  const ReceiptRecord& receipt = found->second;
  if (cnpjRoot(receipt.cnpj) != cnpjRoot(clientCnpj)) return refusal(r, 223);
  if (std::chrono::steady_clock::now() < receipt.readyAt) return refusal(r, 105);
  std::string prots;
  for (const std::string& prot : receipt.protXmls) prots += prot;
  return answerWith(r.id, 104, r.context, prots);
}

std::string Authority::consult(std::string_view message) {
  const Request r = readRequest(ServiceId::Consultation, message, options_.limits, now());
  if (int problem = queryProblem(r, *validator_, options_.limits.tpAmb)) return refusal(r, problem);
  AnswerContext c = r.context;
  // The context holds a key only when it is 44 digits, so the raw text is read again for
  // keyProblem.
  c.chNFe = textAt(r.root, {"chNFe"});
  if (int problem = keyProblem(c.chNFe)) return refusal(r, problem);
  const DocRecord* d = state_->documents.find(c.chNFe);
  if (!d) return refusal(r, 217);
  std::string situation = d->protXml;
  for (const EventRecord& e : d->events) situation += procEventoXml(e);
  // The answer's status is the cancellation's when there is one, followed by the protocol and
  // every event.
  return answerWith(r.id, d->cancelStat ? d->cancelStat : d->cStat, c, situation);
}

std::string Authority::voidNumbers(std::string_view message, const std::string& clientCnpj) {
  const Request r = readRequest(ServiceId::Voiding, message, options_.limits, now());
  // 0 defers the environment check to rangeProblem, after the signature.
  if (int problem = queryProblem(r, *validator_, 0)) return refusal(r, problem);
  const std::vector<std::string_view> raws = rawElements(message, "inutNFe");
  xmlNode* inf = xml::child(r.root, "infInut");
  VoidRecord v = rangeOf(inf);
  // Without an inutNFe element the whole message is stored as sent.
  v.inutXml = raws.empty() ? std::string(message) : standalone(raws.front());
  if (int problem = rangeProblem(v, inf, clientCnpj, r.now, options_.limits)) return refusal(r, problem);
  if (int problem = overlapProblem(v, state_->documents)) return refusal(r, problem);
  // The protocol carries the series' state, not necessarily the state of the answer.
  v.nProt = protocolNumber(v.series.cUF, r.now, state_->documents.nextProtocol());
  v.id = xml::attribute(inf, "Id");
  v.retInutXml = retInutNFe(v, numberAt(inf, {"ano"}), r);
  // The answer is copied before v is moved into the store.
  std::string answer = v.retInutXml;
  state_->documents.addVoided(std::move(v));
  return answer;
}

std::string Authority::events(std::string_view message, const std::string& clientCnpj) {
  const Request r = readRequest(ServiceId::Event, message, options_.limits, now());
  std::vector<xmlNode*> nodes;
  std::vector<std::string_view> raws;
  if (int problem = eventBatchProblem(r, *validator_, nodes, raws)) return refusal(r, problem);
  EventJudge judge(options_.limits, state_->documents, clientCnpj, r.context, r.now);
  std::string answers;
  // Each event is judged on its own with its raw text, so one batch can mix accepted and rejected
  // events under the 128 status.
  for (std::size_t i = 0; i < nodes.size(); ++i)
    answers += judge.answerFor(xml::child(nodes[i], "infEvento"), standalone(raws[i]));
  return answerWith(r.id, 128, r.context, answers);
}

}  // namespace sim::sefaz
