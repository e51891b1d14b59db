/*
 * Builds the SOAP 1.2 request envelope for the GNRE web services and reads their answers with
 * libxml2. answerMessage unwraps a response envelope into a standalone XML message and reports
 * SOAP faults and malformed answers as TransportError. readReceptionAnswer and readLotResult then
 * fill ReceptionAnswer and LotResult from such a message. Both readers reset their output first,
 * and both fail when the situation code is missing or not a number. GuideSituation's text members
 * format a parsed guide for display.
 */
#include "fiscal/gnre/answers.h"

#include <libxml/tree.h>

#include <cstdlib>
#include <memory>

#include "fiscal/nfe/xml_tree.h"
#include "shared/text.h"

namespace fiscal::gnre {

namespace xml = fiscal::nfe::xml;

namespace {

constexpr const char* kSoap12 = "http://www.w3.org/2003/05/soap-envelope";

// Checks both the local name and the SOAP 1.2 namespace URI, so an element in any other namespace,
// or in none, is rejected.
bool soapElement(const xmlNode* node, const char* name) {
  return xml::named(node, name) && node->ns && node->ns->href &&
         xmlStrEqual(node->ns->href, reinterpret_cast<const xmlChar*>(kSoap12));
}

// Skips text, comment and whitespace nodes, so the Fault check sees the first real element of the
// body.
xmlNode* firstElement(xmlNode* node) {
  for (; node; node = node->next)
    if (node->type == XML_ELEMENT_NODE) return node;
  return nullptr;
}

// xmlNodeGetContent returns a copy owned by the caller. The copy is freed here once it has been
// copied into the std::string.
std::string content(xmlNode* node) {
  xmlChar* t = xmlNodeGetContent(node);
  std::string s = t ? reinterpret_cast<const char*>(t) : "";
  xmlFree(t);
  return s;
}

// The text of a child, trimmed: answers may be indented.
std::string value(xmlNode* parent, const char* name) { return shared::trim(xml::text(parent, name)); }

// A whole number, or `fallback` when the text is not one.
int integer(const std::string& text, int fallback) {
  // At most nine digits keeps atoi inside int range (999999999 fits). Signs, spaces and empty text
  // all give the fallback.
  if (text.empty() || text.size() > 9) return fallback;
  for (char c : text)
    if (c < '0' || c > '9') return fallback;
  return std::atoi(text.c_str());
}

// The first of the names that the guide has (2.00 name, then the 1.00 one).
std::string either(xmlNode* guide, const char* name, const char* other) {
  // The second name is tried only when the first is empty and a second name was given.
  std::string v = value(guide, name);
  return v.empty() && other ? value(guide, other) : v;
}

}  // namespace

// Strips a leading XML declaration from the message so that it does not end up inside
// gnreDadosMsg. The service namespace goes on both the header element and the body element.
std::string requestEnvelope(const std::string& serviceNamespace, const std::string& versaoDados,
                            const std::string& message) {
  std::string data = message;
  if (data.compare(0, 5, "<?xml") == 0) {
    const size_t end = data.find("?>");
    // A declaration with no closing "?>" is left in place.
    data = end == std::string::npos ? data : shared::trimLeft(data.substr(end + 2));
  }
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
         "<soap12:Envelope xmlns:soap12=\"http://www.w3.org/2003/05/soap-envelope\"><soap12:Header>"
         "<gnreCabecMsg xmlns=\"" + serviceNamespace + "\"><versaoDados>" + versaoDados +
         "</versaoDados></gnreCabecMsg></soap12:Header><soap12:Body><gnreDadosMsg xmlns=\"" + serviceNamespace +
         "\">" + data + "</gnreDadosMsg></soap12:Body></soap12:Envelope>";
}

// On failure it returns false, fills error and leaves message empty. On success message holds the
// wanted element as a document of its own.
bool answerMessage(const std::string& envelope, const std::string& url, const char* root, std::string& message,
                   net::TransportError& error) {
  const std::string prefix = "Erro ao obter resposta do webservice " + url + ": ";
  message.clear();
  xml::Doc doc = xml::parse(envelope);
  if (!doc) {
    error = {net::FailureKind::MalformedAnswer, prefix + "a resposta não é um XML válido"};
    return false;
  }
  xmlNode* top = xmlDocGetRootElement(doc.get());
  if (!soapElement(top, "Envelope")) {
    error = {net::FailureKind::MalformedAnswer, prefix + "a resposta não é um envelope SOAP 1.2"};
    return false;
  }
  xmlNode* body = nullptr;
  // If the envelope has several Body elements, the last one is used.
  for (xmlNode* c = top->children; c; c = c->next)
    if (soapElement(c, "Body")) body = c;
  xmlNode* first = body ? firstElement(body->children) : nullptr;
  // A Fault as the body's first element wins over any message that is also present.
  if (soapElement(first, "Fault")) {
    error = {net::FailureKind::SoapFault,
             prefix + "o servidor respondeu com falha SOAP: " + shared::trim(content(first))};
    return false;
  }
  xmlNode* found = body ? xml::find(body->children, root) : nullptr;
  if (!found) {
    error = {net::FailureKind::MalformedAnswer, prefix + "envelope sem " + root};
    return false;
  }
  // A document of its own, so that the namespaces declared above the message come along.
  xml::Doc copy(xmlNewDoc(reinterpret_cast<const xmlChar*>("1.0")));
  // Makes a deep copy (flag 1) of the element into the new document.
  xmlNode* node = copy ? xmlDocCopyNode(found, copy.get(), 1) : nullptr;
  if (!node) {
    error = {net::FailureKind::MalformedAnswer, prefix + "não foi possível ler " + root};
    return false;
  }
  // The copy becomes the document's root before dumping, so the text produced is a complete
  // document.
  xmlDocSetRootElement(copy.get(), node);
  message = xml::dump(copy.get(), node);
  return true;
}

// Fails unless the root is TRetLote_GNRE. Missing children leave their fields at 0 or empty.
bool readReceptionAnswer(std::string_view text, ReceptionAnswer& out, std::string& error) {
  out = ReceptionAnswer{};
  xml::Doc doc = xml::parse(text);
  xmlNode* root = doc ? xmlDocGetRootElement(doc.get()) : nullptr;
  if (!xml::named(root, "TRetLote_GNRE")) {
    error = "Resposta da recepção do lote ilegível: TRetLote_GNRE esperado";
    return false;
  }
  xmlNode* situation = xml::child(root, "situacaoRecepcao");
  out.ambiente = integer(value(root, "ambiente"), 0);
  out.codigo = integer(value(situation, "codigo"), 0);
  out.descricao = value(situation, "descricao");
  out.guiaErro = integer(value(situation, "guiaErro"), 0);
  // The receipt is optional, so its fields stay empty when it is absent.
  if (xmlNode* receipt = xml::child(root, "recibo")) {
    out.numeroRecibo = value(receipt, "numero");
    out.dataHoraRecibo = value(receipt, "dataHoraRecibo");
    out.tempoEstimadoProc = integer(value(receipt, "tempoEstimadoProc"), 0);
  }
  // A missing or non-numeric code reads as 0 and fails the answer, after the other fields have
  // already been filled.
  if (out.codigo == 0) {
    error = "Resposta da recepção do lote sem o código da situação";
    return false;
  }
  return true;
}

bool readLotResult(std::string_view text, LotResult& out, std::string& error) {
  out = LotResult{};
  xml::Doc doc = xml::parse(text);
  xmlNode* root = doc ? xmlDocGetRootElement(doc.get()) : nullptr;
  if (!xml::named(root, "TResultLote_GNRE")) {
    error = "Resultado do lote ilegível: TResultLote_GNRE esperado";
    return false;
  }
  xmlNode* situation = xml::child(root, "situacaoProcess");
  out.ambiente = integer(value(root, "ambiente"), 0);
  out.numeroRecibo = value(root, "numeroRecibo");
  out.codigo = integer(value(situation, "codigo"), 0);
  out.descricao = value(situation, "descricao");
  // The guides are read only when the lot's situation code is present.
  if (out.codigo == 0) {
    error = "Resultado do lote sem o código da situação";
    return false;
  }
  // Each guia under resultado becomes one GuideSituation, in document order.
  for (xmlNode* guide : xml::children(xml::child(root, "resultado"), "guia")) {
    GuideSituation g;
    g.versao = shared::trim(xml::attribute(guide, "versao"));
    // A missing situation reads as -1 rather than 0, because 0 is the success code.
    g.situacaoGuia = integer(value(guide, "situacaoGuia"), -1);
    g.ufFavorecida = either(guide, "ufFavorecida", "c01_UfFavorecida");
    g.identificadorGuia = either(guide, "identificadorGuia", "c42_identificadorGuia");
    // The total falls back from valorGNRE to c10_valorTotal, and then to c06_valorPrincipal.
    g.valorGNRE = either(guide, "valorGNRE", "c10_valorTotal");
    if (g.valorGNRE.empty()) g.valorGNRE = value(guide, "c06_valorPrincipal");
    // Only the first item of itensGNRE supplies the control numbers.
    xmlNode* item = xml::child(xml::child(guide, "itensGNRE"), "item");
    g.numeroControle = value(item, "numeroControle");
    g.numeroControleFecp = value(item, "numeroControleFecp");
    g.nossoNumero = either(guide, "nossoNumero", "c30_nossoNumero");
    g.dataLimitePagamento = either(guide, "dataLimitePagamento", "c29_dataLimitePagamento");
    g.linhaDigitavel = value(guide, "linhaDigitavel");
    g.codigoBarras = value(guide, "codigoBarras");
    g.qrcodePayload = value(guide, "qrcodePayload");
    for (xmlNode* reason : xml::children(xml::child(guide, "motivosRejeicao"), "motivo"))
      g.motivos.push_back({integer(value(reason, "codigo"), 0), value(reason, "descricao"), value(reason, "campo")});
    out.guias.push_back(std::move(g));
  }
  return true;
}

// Codes 0 to 4 index the table, so 2 gives "2 - Invalidada pela UF". A code of -1 means no
// situacaoGuia was read, and a larger code keeps its number with an unknown label.
std::string GuideSituation::situationText() const {
  static const char* const kTexts[] = {"Processada com sucesso", "Invalidada pelo Portal", "Invalidada pela UF",
                                       "Erro de comunicação", "Pendência de processamento"};
  if (situacaoGuia < 0) return "Guia ausente do resultado";
  if (situacaoGuia > 4) return std::to_string(situacaoGuia) + " - Situação desconhecida";
  return std::to_string(situacaoGuia) + " - " + kTexts[situacaoGuia];
}

std::string GuideSituation::reasonsText() const {
  std::string out;
  for (const Rejection& r : motivos) {
    if (!out.empty()) out += "; ";
    // Reasons are joined with "; ". A zero code is left out, and a field name is appended in
    // parentheses, as in "123 - text (campo x)".
    out += (r.codigo ? std::to_string(r.codigo) + " - " : std::string()) + r.descricao;
    if (!r.campo.empty()) out += " (campo " + r.campo + ")";
  }
  return out;
}

}  // namespace fiscal::gnre
