/*
 * Client for the NF-e authorizer web services. Each operation builds its request XML and sends it
 * through callFor, which finds the endpoint for UF, model, environment and contingency, wraps the
 * request in a SOAP envelope, posts it and unwraps the result. The answer is then read with
 * libxml2 into a result struct whose ok and error fields report the outcome. send writes the
 * returned protocols into the matching entries of the document list and polls the receipt of an
 * asynchronous lot. Events and voidings are signed with the client's certificate before sending.
 * Copies of what was sent and received are written under settings.saveFolder when saving is
 * enabled.
 */
#include "fiscal/nfe/sefaz_client.h"

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <thread>

#include "fiscal/nfe/access_key.h"
#include "fiscal/nfe/xml_io.h"
#include "fiscal/nfe/xml_tree.h"
#include "fiscal/nfe/xml_signature.h"
#include "shared/files.h"
#include "shared/text.h"

namespace fiscal::nfe {
namespace {

constexpr const char* kNfeNs = "http://www.portalfiscal.inf.br/nfe";

using xml::child;
using xml::children;
using xml::Doc;
using xml::dump;
using xml::number;
using xml::parse;
using xml::text;

// The document text as it goes inside a lot: without its XML declaration.
std::string withoutDeclaration(const std::string& xml) {
  // Only text that starts exactly with "<?xml" is changed. Without a closing "?>" the text is kept
  // whole; otherwise the part after it is kept, trimmed on the left.
  if (xml.compare(0, 5, "<?xml") != 0) return xml;
  const size_t end = xml.find("?>");
  return end == std::string::npos ? xml : shared::trimLeft(xml.substr(end + 2));
}

// The statuses that end a document's life at the authorizer with its number used.
bool processed(int cStat) {
  // Used by send to decide success, and by readAuthorisation to keep a rejection from replacing a
  // protocol an entry already holds.
  return cStat == 100 || cStat == 150 || cStat == 110 || cStat == 205 || cStat == 301 ||
         cStat == 302 || cStat == 303;
}

std::string reason(int cStat, const std::string& xMotivo) {
  // For example, reason(204, "Duplicidade de NF-e") gives "204 - Duplicidade de NF-e".
  return std::to_string(cStat) + " - " + xMotivo;
}

void sleepMs(int ms) {
  // Zero or negative waits return at once.
  if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// The copy kept of what went out and came back. The copy of a sent document is written over
// by the authorised one moments later; the database keeps both texts too.
bool saveFile(const std::string& folder, const std::string& name, const std::string& content) {
  // A failure to create the folder is ignored here and shows up as overwriteFileBytes returning
  // false, a result no caller in this file checks. The name is joined by plain concatenation, so
  // folders are passed with a trailing slash.
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  return shared::overwriteFileBytes(folder + name, content);
}

}  // namespace

void SefazClient::notify(WsStatus s) {
  if (onStatusChange) onStatusChange(s);
}

void SefazClient::log(const std::string& line) {
  if (onLog) onLog(line);
}

// Built for each call from the current settings and certificate; every call shares the client's
// connection pool through connections_.
net::TransportSettings SefazClient::transport() const {
  net::TransportSettings t;
  t.timeoutMs = settings.timeoutMs;
  t.sslType = settings.sslType;
  t.caBundle = settings.caBundle;
  t.certificate = certificate;
  t.connections = connections_.get();
  return t;
}

bool SefazClient::call(Service service, const std::string& message, WsStatus during,
                       std::string& result, CallOutcome& outcome) {
  // Uses the configured UF and model; operations whose target follows from an access key call
  // callFor with the key's UF and model instead.
  return callFor(settings.uf, settings.model, service, message, during, result, outcome);
}

bool SefazClient::callFor(const std::string& uf, int model, Service service,
                          const std::string& message, WsStatus during, std::string& result,
                          CallOutcome& outcome) {
  // Resets the failure kind, which is needed because send reuses one outcome across several calls.
  // The error text is written only on failure, so an earlier text can remain after a later
  // success.
  outcome.failure = net::FailureKind::None;
  // tpEmis "6" or "7" selects the contingency endpoints.
  const bool contingency = settings.tpEmis == "6" || settings.tpEmis == "7";
  Endpoint endpoint;
  if (!endpointFor(uf, model, settings.tpAmb, service, contingency, settings.baseOverride,
                   endpoint, outcome.error))
    return false;
  // The status goes to `during`, then to Receiving only when the post went through, and always
  // ends at Idle, even after a failure.
  notify(during);
  log("Chamando " + endpoint.operation + " em " + endpoint.url);
  const std::string request = net::soapEnvelope(endpoint.wsdlNamespace(), message);
  const auto started = std::chrono::steady_clock::now();
  net::TransportError failure;
  const bool posted = net::soapPost(endpoint.url, endpoint.action(), request, transport(),
                                    outcome.rawAnswer, failure);
  // The elapsed post time is added whether or not the post succeeded.
  transportMicroseconds += std::chrono::duration_cast<std::chrono::microseconds>(
                               std::chrono::steady_clock::now() - started)
                               .count();
  bool ok = posted;
  if (posted) {
    notify(WsStatus::Receiving);
    // soapResult takes the result out of the SOAP answer; a fault or malformed envelope fills
    // `failure` instead.
    ok = net::soapResult(outcome.rawAnswer, endpoint.url, result, failure);
  }
  notify(WsStatus::Idle);
  if (!ok) {
    outcome.failure = failure.kind;
    outcome.error = failure.text;
  }
  return ok;
}

StatusServiceResult SefazClient::statusService() {
  StatusServiceResult status;
  // cUF is the numeric code of the configured UF acronym.
  const std::string message = std::string("<consStatServ xmlns=\"") + kNfeNs +
                              "\" versao=\"4.00\"><tpAmb>" + std::to_string(settings.tpAmb) +
                              "</tpAmb><cUF>" + std::to_string(ufCode(settings.uf)) +
                              "</cUF><xServ>STATUS</xServ></consStatServ>";
  std::string result;
  if (!call(Service::StatusServico, message, WsStatus::StatusService, result, status))
    return status;
  Doc doc = parse(result);
  xmlNode* root = doc ? xmlDocGetRootElement(doc.get()) : nullptr;
  // An answer that cannot be parsed, or has no root, is reported as MalformedAnswer with the
  // answer fields left unset.
  if (!root) {
    status.failure = net::FailureKind::MalformedAnswer;
    status.error = "Erro ao obter resposta do webservice: retConsStatServ ilegível";
    return status;
  }
  status.cStat = number(root, "cStat");
  status.xMotivo = text(root, "xMotivo");
  status.verAplic = text(root, "verAplic");
  status.dhRecbto = text(root, "dhRecbto");
  status.tMed = text(root, "tMed");
  status.dhRetorno = text(root, "dhRetorno");
  status.xObs = text(root, "xObs");
  // Only cStat 107 sets ok. Any other status still fills every field and gives the error as "cStat
  // - xMotivo".
  if (status.cStat != 107) {
    status.error = reason(status.cStat, status.xMotivo);
    return status;
  }
  status.ok = true;
  return status;
}

bool SefazClient::readAuthorisation(const std::string& xml, AuthorisationResult& out,
                                    NfeDocumentList& list, CallOutcome& outcome) {
  Doc doc = parse(xml);
  xmlNode* root = doc ? xmlDocGetRootElement(doc.get()) : nullptr;
  if (!root) {
    outcome.failure = net::FailureKind::MalformedAnswer;
    outcome.error = "Erro ao obter resposta do webservice: resposta de autorização ilegível";
    return false;
  }
  // lotStatus keeps the lot's status while cStat is overwritten by each protNFe in turn. With
  // several documents, cStat, xMotivo and protocolo therefore end up holding the last protocol
  // read.
  out.lotStatus = out.cStat = number(root, "cStat");
  out.xMotivo = text(root, "xMotivo");
  out.verAplic = text(root, "verAplic");
  out.dhRecbto = text(root, "dhRecbto");
  if (xmlNode* rec = child(root, "infRec")) {
    out.nRec = text(rec, "nRec");
    out.tMed = number(rec, "tMed");
  }
  for (xmlNode* prot : children(root, "protNFe")) {
    ProtNFe p;
    // A protNFe that cannot be read stops here, leaving entries updated by earlier protocols as
    // they are.
    if (!readProtNFeXml(dump(doc.get(), prot), p, outcome.error)) return false;
    // The lot's status gives way to the document's: 100 authorised, 204 duplicate ...
    out.cStat = p.cStat;
    out.xMotivo = p.xMotivo;
    out.protocolo = p.nProt;
    for (NfeEntry& e : list.entries()) {
      if (e.doc.accessKey() != p.chNFe) continue;
      // A rejection (a duplicate, say) never replaces the protocol a document already has.
      if (!processed(p.cStat) && processed(e.doc.protNFe.cStat)) continue;
      e.doc.protNFe = p;
      // The copy saved at send time is overwritten by the processed XML, which carries the
      // protocol.
      if (processed(p.cStat) && settings.saveDocuments && !settings.saveFolder.empty())
        saveFile(settings.saveFolder + "Enviados/", p.chNFe + "-nfe.xml", e.processedXml());
    }
  }
  return true;
}

// A negative lot number is sent as 0. indSinc is "1" for a synchronous request.
SendResult SefazClient::send(NfeDocumentList& list, long long lote, bool synchronous) {
  SendResult sent;
  AuthorisationResult& enviar = sent.enviar;
  AuthorisationResult& retorno = sent.retorno;
  if (list.empty()) {
    sent.error = "Nenhum documento para enviar";
    return sent;
  }
  std::string message = std::string("<enviNFe xmlns=\"") + kNfeNs + "\" versao=\"4.00\"><idLote>" +
                        std::to_string(lote < 0 ? 0 : lote) + "</idLote><indSinc>" +
                        (synchronous ? "1" : "0") + "</indSinc>";
  for (NfeEntry& e : list.entries()) {
    // Each entry must carry its signed text and signature, otherwise nothing is sent. Entries
    // earlier in the list may already have been saved to disk by then.
    if (e.xmlOriginal.empty() || e.doc.signatureXml.empty()) {
      sent.error = "Documento não assinado";
      return sent;
    }
    message += withoutDeclaration(e.xmlOriginal);
    // What went out is kept, so a lost answer can be recovered from the file later.
    if (settings.saveDocuments && !settings.saveFolder.empty())
      saveFile(settings.saveFolder + "Enviados/", e.doc.accessKey() + "-nfe.xml", e.xmlOriginal);
  }
  message += "</enviNFe>";

  std::string result;
  if (!call(Service::Autorizacao, message, WsStatus::Sending, result, sent)) return sent;
  enviar.raw = result;
  if (!readAuthorisation(result, enviar, list, sent)) return sent;
  const AuthorisationResult* answer = &enviar;
  // A lot status of 103 takes the receipt path; any other status is judged from the first answer.
  if (enviar.lotStatus == 103) {
    // Asynchronous lot: the receipt is consulted after the wait, a few times.
    retorno.nRec = enviar.nRec;
    sleepMs(settings.waitBeforeReceiptMs);
    const std::string query = std::string("<consReciNFe xmlns=\"") + kNfeNs +
                              "\" versao=\"4.00\"><tpAmb>" + std::to_string(settings.tpAmb) +
                              "</tpAmb><nRec>" + enviar.nRec + "</nRec></consReciNFe>";
    // At least one query is made even when tries is configured as zero or negative. The interval
    // is slept only between queries. For example, with tries 3 a lot still at 105 is queried three
    // times and judged on the last answer.
    const int tries = std::max(1, settings.tries);
    for (int attempt = 1; attempt <= tries; ++attempt) {
      if (attempt > 1) sleepMs(settings.intervalMs);
      // A lost answer to a receipt query costs one of the tries, not the lot.
      if (!call(Service::RetAutorizacao, query, WsStatus::ReceiptQuery, result, sent)) {
        // The last failed query returns with that call's error in `sent`.
        if (attempt == tries) return sent;
        continue;
      }
      // Clears the previous round's answer, then puts back the receipt number clear() removed.
      retorno.clear();
      retorno.nRec = enviar.nRec;
      retorno.raw = result;
      if (!readAuthorisation(result, retorno, list, sent)) return sent;
      if (retorno.lotStatus != 105) break;  // 105: still being processed
    }
    answer = &retorno;
  }
  // Success depends on the final answer's cStat: the last protNFe's status, or the lot's status
  // when the answer had no protNFe.
  if (processed(answer->cStat)) {
    sent.ok = true;
    sent.error.clear();  // a receipt query lost on the way is no longer the reason
    return sent;
  }
  std::string& error = sent.error;
  // An empty xMotivo gives "cStat - sem motivo informado". Otherwise the code is prefixed when the
  // text does not already contain it, so cStat 225 with "Falha no Schema" becomes "225 - Falha no
  // Schema". A cStat of 0 leaves xMotivo as it is.
  error = answer->xMotivo.empty() ? reason(answer->cStat, "sem motivo informado")
                                  : answer->xMotivo;
  if (answer->cStat != 0 && error.find(std::to_string(answer->cStat)) == std::string::npos)
    error = reason(answer->cStat, answer->xMotivo);
  return sent;
}

ConsultResult SefazClient::consult(const std::string& key, NfeDocumentList* list) {
  ConsultResult consulta;
  std::string chave = key;
  // Without a key, the first entry's key is used; parseKey then rejects an empty or malformed key
  // before any call.
  if (chave.empty() && list && !list->empty()) chave = (*list)[0].doc.accessKey();
  KeyParts fields;
  if (!parseKey(chave, fields, consulta.error)) return consulta;
  consulta.NFeChave = chave;
  const std::string message = std::string("<consSitNFe xmlns=\"") + kNfeNs +
                              "\" versao=\"4.00\"><tpAmb>" + std::to_string(settings.tpAmb) +
                              "</tpAmb><xServ>CONSULTAR</xServ><chNFe>" + chave +
                              "</chNFe></consSitNFe>";
  std::string result;
  // UF and model come from the key, so the query goes to the authorizer of that document rather
  // than the configured one.
  if (!callFor(ufAcronym(fields.cUF), fields.mod, Service::ConsultaProtocolo, message,
               WsStatus::Consulting, result, consulta))
    return consulta;
  consulta.raw = result;
  Doc doc = parse(result);
  xmlNode* root = doc ? xmlDocGetRootElement(doc.get()) : nullptr;
  if (!root) {
    consulta.failure = net::FailureKind::MalformedAnswer;
    consulta.error = "Erro ao obter resposta do webservice: retConsSitNFe ilegível";
    return consulta;
  }
  consulta.cStat = number(root, "cStat");
  consulta.xMotivo = text(root, "xMotivo");
  consulta.verAplic = text(root, "verAplic");
  consulta.dhRecbto = text(root, "dhRecbto");
  if (xmlNode* prot = child(root, "protNFe")) {
    if (!readProtNFeXml(dump(doc.get(), prot), consulta.protNFe, consulta.error)) return consulta;
    consulta.protocolo = consulta.protNFe.nProt;
    // The protocol is copied to every entry with this key, without the processed() guard applied
    // by readAuthorisation.
    if (list)
      for (NfeEntry& e : list->entries())
        if (e.doc.accessKey() == chave) e.doc.protNFe = consulta.protNFe;
  }
  for (xmlNode* ev : children(root, "procEventoNFe")) consulta.procEventos.push_back(dump(doc.get(), ev));
  // ok means the answer was read; the caller checks cStat for the document's situation.
  consulta.ok = true;
  return consulta;
}

EventsResult SefazClient::sendEvents(EventBatch& batch) {
  EventsResult sent;
  std::string& error = sent.error;
  if (batch.events.empty()) {
    error = "Nenhum evento para enviar";
    return sent;
  }
  if (!certificate) {
    error = "Certificado digital não informado";
    return sent;
  }
  // Each event is completed and signed again, dropping its previous signature first. Only the
  // Signature element of the signed text is kept on the event.
  for (Event& e : batch.events) {
    EventBatch::complete(e.infEvento);
    e.signatureXml.clear();
    std::string signedXml;
    if (!signXml(eventXml(e), "infEvento", *certificate, signedXml, error)) return sent;
    e.signatureXml = signatureElement(signedXml);
  }
  KeyParts fields;
  // The endpoint and the status shown are taken from the first event, so the batch is sent as a
  // whole to that key's UF and model.
  if (!parseKey(batch.events.front().infEvento.chNFe, fields, error)) return sent;
  const int type = batch.events.front().infEvento.tpEvento;
  const WsStatus during = type == kEventCancellation ? WsStatus::Cancelling
                          : type == kEventCorrection ? WsStatus::CorrectionLetter
                                                     : WsStatus::Event;
  std::string result;
  if (!callFor(ufAcronym(fields.cUF), fields.mod, Service::RecepcaoEvento, batch.requestXml(),
               during, result, sent))
    return sent;
  if (!batch.readAnswer(result, error)) return sent;
  // ok requires lot status 128 and each event at 135, 136 or 155. The first failing event's "cStat
  // - xMotivo" becomes the error.
  bool ok = batch.cStat == 128;
  for (const Event& e : batch.events) {
    const int s = e.result.cStat;
    if (s == 135 || s == 136 || s == 155) {
      // The file name is tpEvento, key and the sequence padded to two digits: event type 110111,
      // sequence 1 gives "110111<key>01-procEventoNFe.xml".
      if (settings.saveEvents && !settings.saveFolder.empty() && !e.result.xml.empty())
        saveFile(settings.saveFolder + "Eventos/",
                 std::to_string(e.infEvento.tpEvento) + e.infEvento.chNFe +
                     (e.infEvento.nSeqEvento < 10 ? "0" : "") + std::to_string(e.infEvento.nSeqEvento) +
                     "-procEventoNFe.xml",
                 e.result.xml);
    } else {
      ok = false;
      if (error.empty()) error = reason(s, e.result.xMotivo);
    }
  }
  // The lot's reason is used only when no event already supplied one.
  if (batch.cStat != 128 && error.empty()) error = reason(batch.cStat, batch.xMotivo);
  sent.ok = ok;
  return sent;
}

VoidingResult SefazClient::voidNumbers(InutRequest& request) {
  VoidingResult voided;
  InutResult& inutilizacao = voided.inutilizacao;
  std::string& error = voided.error;
  if (!certificate) {
    error = "Certificado digital não informado";
    return voided;
  }
  // The request is signed over infInut and then rebuilt with the stored signature for posting.
  request.signatureXml.clear();
  std::string signedXml;
  if (!signXml(request.requestXml(), "infInut", *certificate, signedXml, error)) return voided;
  request.signatureXml = signatureElement(signedXml);
  std::string result;
  if (!callFor(ufAcronym(request.cUF), request.mod, Service::Inutilizacao, request.requestXml(),
               WsStatus::Voiding, result, voided))
    return voided;
  if (!readInutAnswer(result, &request, inutilizacao, error)) return voided;
  // Only cStat 102 counts as success; other statuses return "cStat - xMotivo" with no file saved.
  if (inutilizacao.cStat != 102) {
    error = reason(inutilizacao.cStat, inutilizacao.xMotivo);
    return voided;
  }
  if (settings.saveEvents && !settings.saveFolder.empty())
    saveFile(settings.saveFolder + "Inutilizados/", request.formedId().substr(2) + "-procInutNFe.xml",
             inutilizacao.xml);
  voided.ok = true;
  return voided;
}

}  // namespace fiscal::nfe
