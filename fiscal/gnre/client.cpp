/*
 * Sends one guide's lot to the GNRE reception and then asks the result service about the receipt
 * until the lot is processed or the tries run out. send builds the lot and validates it against
 * the schemas before posting. call resolves the endpoint, posts the SOAP envelope and extracts the
 * answer message, recording the transport's kind of failure in the Result. queryUntilProcessed
 * reuses one Result across tries: each readable answer overwrites codigo, guia and error, pending
 * answers lengthen the next wait, and a final answer goes to conclude, which decides ok and the
 * error text. Endpoints come from a table keyed by Service, and the waits from free functions.
 */
#include "fiscal/gnre/client.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <thread>

#include "fiscal/gnre/schemas.h"
#include "fiscal/gnre/xml_text.h"
#include "shared/datetime.h"
#include "shared/files.h"

namespace fiscal::gnre {

namespace {

// Base of both the service namespace and the SOAP action. It never changes with baseOverride, so
// an emulator receives the portal's own actions.
constexpr const char* kServiceNamespacePrefix = "http://www.gnre.pe.gov.br/webservice/";

struct ServiceRow {
  Service service;
  const char* name;
  const char* operation;
  const char* versaoDados;
};

// endpointFor scans every row without breaking, so with one row per service the match is that row.
const ServiceRow kServices[] = {
    {Service::LoteRecepcao, "GnreLoteRecepcao", "processar", "2.00"},
    // The query document is of schema version 1.00, but the portal answers 303 to anything
    // but 2.00 in the header.
    {Service::ResultadoLote, "GnreResultadoLote", "consultar", "2.00"},
    {Service::ConfigUF, "GnreConfigUF", "consultar", "1.00"},
};

// Formats a code and text as "205 - A UF ...", with "sem descrição" standing in for an empty text.
std::string reason(int codigo, const std::string& descricao) {
  return std::to_string(codigo) + " - " + (descricao.empty() ? "sem descrição" : descricao);
}

// The portal is still working on the lot: 400 and 401, and 403 while a guide is pending.
bool notProcessedYet(const LotResult& lot) {
  // 400 and 401 are always treated as not processed.
  if (lot.codigo == 400 || lot.codigo == 401) return true;
  if (lot.codigo != 403) return false;
  // A 403 without any guide counts as still working. A 403 whose guides are all out of situation 4
  // (for example 0 and 1) counts as processed and goes to conclude.
  if (lot.guias.empty()) return true;
  return std::any_of(lot.guias.begin(), lot.guias.end(), [](const GuideSituation& g) { return g.situacaoGuia == 4; });
}

// What the processed lot says of its guide.
void conclude(Result& r) {
  const GuideSituation& g = r.guia;
  // Set before any check, so a refused or still-failing result keeps whatever number the guide
  // carries, preferring the item's numeroControle.
  r.protocolo = !g.numeroControle.empty() ? g.numeroControle : g.nossoNumero;
  // Any final code other than 402 or 403 becomes the error.
  if (r.codigo != 402 && r.codigo != 403) {
    r.error = reason(r.codigo, r.descricao);
    return;
  }
  // A situation of -1 is the default GuideSituation that queryUntilProcessed assigns when the
  // answer lists no guide.
  if (g.situacaoGuia < 0) {
    r.error = reason(r.codigo, r.descricao) + ": o resultado não traz a guia";
    return;
  }
  if (g.situacaoGuia == 0) {
    r.ok = true;
    // Clears the text left by earlier not-yet-processed answers on the same Result.
    r.error.clear();
    return;
  }
  // A refused guide reports its reasons when it has any. Otherwise it reports its situation, such
  // as "Guia 2 - ...".
  r.error = g.motivos.empty() ? "Guia " + g.situationText() : g.reasonsText();
}

}  // namespace

bool endpointFor(Service service, int tpAmb, const std::string& baseOverride, Endpoint& out, std::string& error) {
  if (tpAmb != 1 && tpAmb != 2) {
    error = "Ambiente da GNRE inválido: " + std::to_string(tpAmb) + " (1 produção, 2 homologação)";
    return false;
  }
  const ServiceRow* row = nullptr;
  for (const ServiceRow& s : kServices)
    if (s.service == service) row = &s;
  if (!row) {
    error = "Serviço da GNRE desconhecido";
    return false;
  }
  std::string base = tpAmb == 1 ? "https://www.gnre.pe.gov.br" : "https://www.testegnre.pe.gov.br";
  if (!baseOverride.empty()) {
    base = baseOverride;
    while (!base.empty() && base.back() == '/') base.pop_back();
  }
  out.name = row->name;
  out.url = base + "/gnreWS/services/" + row->name;
  out.serviceNamespace = std::string(kServiceNamespacePrefix) + row->name;
  out.action = out.serviceNamespace + "/" + row->operation;
  out.versaoDados = row->versaoDados;
  return true;
}

int waitBeforeFirstQuery(const Settings& settings, int tempoEstimadoProc) {
  // A negative setting is clamped to 0. Only adjustWait lets the portal's estimate lengthen the
  // wait, and it never shortens it.
  const int wait = std::max(0, settings.waitBeforeReceiptMs);
  return settings.adjustWait ? std::max(wait, tempoEstimadoProc) : wait;
}

int waitAfterPending(const Settings& settings, int pendingAnswers) {
  const int interval = std::max(0, settings.intervalMs);
  if (!settings.adjustWait || pendingAnswers < 1) return interval;
  // A zero interval still doubles from 1000, so adjusting waits even when no interval is set.
  const long long base = interval > 0 ? interval : 1000;
  // The shift is held at 20: 1000 << 20 fits easily in long long and is above the cap, so larger
  // counts add nothing.
  const long long doubled = base << std::min(pendingAnswers - 1, 20);
  // Never shorter than the interval asked for, never longer than the cap otherwise.
  return static_cast<int>(std::max<long long>(interval, std::min<long long>(doubled, kMaxAdjustedWaitMs)));
}

Client::Client() = default;
Client::~Client() = default;

Schemas& Client::schemas() {
  const std::string folder = schemaFolder.empty() ? defaultSchemaFolder() : schemaFolder;
  // Created on first use and created again when schemaFolder changes between calls.
  if (!schemas_ || schemas_->folder() != folder) schemas_ = std::make_unique<Schemas>(folder);
  return *schemas_;
}

void Client::log(const std::string& line) {
  if (onLog) onLog(line);
}

void Client::pause(int milliseconds) {
  if (milliseconds <= 0) return;
  // The wait hook lets tests run without sleeping. Zero or negative waits return at once.
  if (wait) wait(milliseconds);
  else std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

void Client::save(const std::string& name, const std::string& xml) {
  if (settings.saveFolder.empty()) return;
  std::error_code ec;
  // Errors are ignored here and a failed write is only logged, so saving never changes how a send
  // ends.
  std::filesystem::create_directories(settings.saveFolder, ec);
  const std::string path = shared::pathWithDelimiter(settings.saveFolder) + name;
  if (!shared::writeFileBytes(path, xml)) log("Não foi possível gravar " + path);
}

bool Client::lotXml(const Guide& guide, std::string& xml, std::string& error) {
  if (!buildLotXml(guide, xml, error)) return false;
  std::vector<std::string> problems;
  if (schemas().validate(xml, problems)) return true;
  error = "Lote GNRE inválido segundo o schema " + Schemas::schemaFileFor(xml) + ":";
  for (const std::string& p : problems) error += "\n" + p;
  return false;
}

bool Client::call(Service service, const std::string& message, const char* answerRoot, std::string& answer,
                  Result& result) {
  // Reset on every call because queryUntilProcessed passes the same Result to each try.
  result.failure = net::FailureKind::None;
  Endpoint endpoint;
  if (!endpointFor(service, settings.tpAmb, settings.baseOverride, endpoint, result.error)) return false;
  log("Chamando " + endpoint.name + " em " + endpoint.url);
  net::TransportSettings transport;
  transport.timeoutMs = settings.timeoutMs;
  transport.sslType = settings.sslType;
  transport.caBundle = settings.caBundle;
  transport.certificate = certificate;
  transport.connections = &connections_;
  const auto started = std::chrono::steady_clock::now();
  std::string envelope;
  net::TransportError failure;
  // answerMessage runs only when the post succeeded, and both fill the same failure.
  const bool ok = net::soapPost(endpoint.url, endpoint.action,
                                requestEnvelope(endpoint.serviceNamespace, endpoint.versaoDados, message), transport,
                                envelope, failure) &&
                  answerMessage(envelope, endpoint.url, answerRoot, answer, failure);
  // Elapsed time is added whether or not the call succeeded.
  transportMicroseconds +=
      std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started).count();
  if (!ok) {
    result.failure = failure.kind;
    result.error = failure.text;
    log(failure.text);
  }
  return ok;
}

Result Client::send(const Guide& guide) {
  Result r;
  // Checked first, so nothing is built or saved without a certificate.
  if (!certificate || !certificate->loaded()) {
    r.error = "Certificado digital não informado";
    return r;
  }
  std::string lot;
  if (!lotXml(guide, lot, r.error)) {
    log(r.error);
    return r;
  }
  // Names the saved lot, and the receipt too when the answer carries no receipt number.
  const std::string stamp = shared::formatDateTime("yyyymmddhhnnsszzz", shared::nowLocal());
  save(stamp + "-gnre-lote.xml", lot);
  std::string answer;
  if (!call(Service::LoteRecepcao, lot, "TRetLote_GNRE", answer, r)) return r;
  r.raw = answer;
  ReceptionAnswer reception;
  std::string error;
  if (!readReceptionAnswer(answer, reception, error)) {
    // The post succeeded, but an unreadable receipt is still reported as MalformedAnswer.
    r.failure = net::FailureKind::MalformedAnswer;
    r.error = "Erro ao obter resposta do webservice GnreLoteRecepcao: " + error;
    return r;
  }
  save((reception.numeroRecibo.empty() ? stamp : reception.numeroRecibo) + "-gnre-recibo.xml", answer);
  r.codigo = r.codigoRecepcao = reception.codigo;
  r.descricao = r.descricaoRecepcao = reception.descricao;
  r.dataHoraRecibo = reception.dataHoraRecibo;
  r.tempoEstimadoProc = reception.tempoEstimadoProc;
  // Code 100 without a receipt number is also a refusal, since there is nothing to query.
  if (reception.codigo != 100 || reception.numeroRecibo.empty()) {
    r.error = reason(reception.codigo, reception.descricao);
    log("Lote GNRE recusado: " + r.error);
    return r;
  }
  r.numeroRecibo = reception.numeroRecibo;
  log("Lote GNRE recebido, recibo " + r.numeroRecibo);
  queryUntilProcessed(r, waitBeforeFirstQuery(settings, reception.tempoEstimadoProc));
  return r;
}

Result Client::result(const std::string& numeroRecibo) {
  Result r;
  r.numeroRecibo = numeroRecibo;
  if (!certificate || !certificate->loaded()) {
    r.error = "Certificado digital não informado";
    return r;
  }
  // No wait before the first query of an earlier lot.
  queryUntilProcessed(r, 0);
  return r;
}

void Client::queryUntilProcessed(Result& r, int firstWaitMs) {
  // Built once and sent unchanged on every try.
  const std::string query = std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?><TConsLote_GNRE xmlns=\"") +
                            kGnreNamespace + "\">" + tag("ambiente", std::to_string(settings.tpAmb)) +
                            tag("numeroRecibo", r.numeroRecibo) + "</TConsLote_GNRE>";
  save(r.numeroRecibo + "-gnre-consulta.xml", query);
  // At least one query, even with tries set to 0 or less.
  const int tries = std::max(1, settings.tries);
  int pendingAnswers = 0;
  int nextWait = firstWaitMs;
  for (int attempt = 1; attempt <= tries; ++attempt) {
    pause(nextWait);
    // The plain interval by default. A not-yet-processed answer below replaces it with the
    // adjusted wait.
    nextWait = std::max(0, settings.intervalMs);
    std::string answer;
    // A lost or unreadable answer costs one of the tries, not the lot.
    if (!call(Service::ResultadoLote, query, "TResultLote_GNRE", answer, r)) continue;
    LotResult lot;
    std::string error;
    // A transport-level success whose text is not a lot result counts as MalformedAnswer and uses
    // up the try.
    if (!readLotResult(answer, lot, error)) {
      r.failure = net::FailureKind::MalformedAnswer;
      r.error = "Erro ao obter resposta do webservice GnreResultadoLote: " + error;
      continue;
    }
    save(r.numeroRecibo + "-gnre-resultado.xml", answer);
    r.raw = answer;
    // A readable answer clears the failure kind left by an earlier lost try.
    r.failure = net::FailureKind::None;
    r.codigo = lot.codigo;
    r.descricao = lot.descricao;
    // Only the first guide is kept, since a lot carries one guide.
    r.guia = lot.guias.empty() ? GuideSituation{} : lot.guias.front();
    if (notProcessedYet(lot)) {
      ++pendingAnswers;
      nextWait = waitAfterPending(settings, pendingAnswers);
      r.error = reason(lot.codigo, lot.descricao) + " (recibo " + r.numeroRecibo + ")";
      log("Lote GNRE ainda não processado: " + r.error);
      continue;
    }
    r.pending = false;
    conclude(r);
    log(r.ok ? "Guia GNRE gerada, controle " + r.protocolo : "Guia GNRE não gerada: " + r.error);
    return;
  }
  // No final answer within the tries: the receipt stays to be asked again later.
  r.pending = true;
  // The hint is added only when the last try ended with a readable not-yet-processed answer. A
  // lost or unreadable last answer keeps its transport text, and the search keeps the hint from
  // appearing twice.
  if (r.failure == net::FailureKind::None && r.error.find("consulte") == std::string::npos)
    r.error += "; consulte o recibo novamente mais tarde";
}

}  // namespace fiscal::gnre
