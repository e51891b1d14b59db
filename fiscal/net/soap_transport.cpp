/*
 * Wraps a message in a SOAP 1.2 envelope, posts it through soapPost and, with libxml2, takes the
 * first element inside nfeResultMsg out of the answer. Every failure becomes a TransportError
 * whose kind feeds worthAnotherAttempt. soapCall is the usual entry point: soapEnvelope builds the
 * request, soapPost carries it, and soapResult reads the raw answer, which the caller receives
 * unchanged either way. The parsed document is held by a unique_ptr with DocFree, so every early
 * return frees it.
 */
#include "fiscal/net/soap_transport.h"

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <memory>

namespace fiscal::net {
namespace {

// Envelope, Body and Fault only count in this namespace, so an answer using another SOAP namespace
// ends as MalformedAnswer ("não é um envelope SOAP 1.2").
constexpr const char* kSoap12 = "http://www.w3.org/2003/05/soap-envelope";

struct DocFree {
  void operator()(xmlDoc* d) const { xmlFreeDoc(d); }
};

// Matches the local name whatever the prefix. A null ns skips the namespace test; otherwise the
// element's namespace URI must be ns. A null node gives false, so callers can pass a node that may
// be missing.
bool isElement(const xmlNode* n, const char* name, const char* ns) {
  return n && n->type == XML_ELEMENT_NODE && xmlStrEqual(n->name, BAD_CAST name) &&
         (!ns || (n->ns && xmlStrEqual(n->ns->href, BAD_CAST ns)));
}

// Starts at n itself and skips text, comments and other non-element siblings; null when no element
// is left.
const xmlNode* firstElement(const xmlNode* n) {
  for (; n; n = n->next)
    if (n->type == XML_ELEMENT_NODE) return n;
  return nullptr;
}

}  // namespace

// The trailing return covers a value outside the enum, which no case matches.
bool worthAnotherAttempt(FailureKind kind) {
  switch (kind) {
    case FailureKind::Timeout:
    case FailureKind::NameNotResolved:
    case FailureKind::ConnectionRefused:
    case FailureKind::ConnectionClosed:
    case FailureKind::HttpStatus:
    case FailureKind::SoapFault:
    case FailureKind::MalformedAnswer:
      return true;
    case FailureKind::None:
    case FailureKind::TlsFailure:
    case FailureKind::Other:
      return false;
  }
  return false;
}

// wsdlNamespace and message are pasted in verbatim, so message must already be XML text; "<x/>"
// ends up as <nfeDadosMsg xmlns="..."><x/></nfeDadosMsg>.
std::string soapEnvelope(const std::string& wsdlNamespace, const std::string& message) {
  return "<?xml version=\"1.0\" encoding=\"utf-8\"?>"
         "<soap12:Envelope xmlns:soap12=\"http://www.w3.org/2003/05/soap-envelope\">"
         "<soap12:Body><nfeDadosMsg xmlns=\"" + wsdlNamespace + "\">" + message +
         "</nfeDadosMsg></soap12:Body></soap12:Envelope>";
}

bool soapResult(const std::string& envelope, const std::string& url, std::string& message,
                TransportError& error) {
  // Every error text starts with this prefix, so it carries both the URL and the "ao obter
  // resposta do webservice" marker.
  const std::string prefix = "Erro ao obter resposta do webservice " + url + ": ";
  // NONET stops the parser from fetching anything over the network, NOERROR and NOWARNING keep
  // libxml from printing, and NOBLANKS drops whitespace-only text so firstElement and the dump see
  // only content.
  std::unique_ptr<xmlDoc, DocFree> doc(xmlReadMemory(
      envelope.data(), static_cast<int>(envelope.size()), nullptr, "UTF-8",
      XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_NOBLANKS));
  if (!doc) {
    error = {FailureKind::MalformedAnswer, prefix + "a resposta não é um XML válido"};
    return false;
  }
  const xmlNode* env = xmlDocGetRootElement(doc.get());
  if (!isElement(env, "Envelope", kSoap12)) {
    error = {FailureKind::MalformedAnswer, prefix + "a resposta não é um envelope SOAP 1.2"};
    return false;
  }
  // If several Body children exist, the last one wins. With no Body, content stays null and the
  // call ends as "envelope sem nfeResultMsg".
  const xmlNode* body = nullptr;
  for (const xmlNode* c = env->children; c; c = c->next)
    if (isElement(c, "Body", kSoap12)) body = c;
  const xmlNode* content = body ? firstElement(body->children) : nullptr;
  // A Fault is tested before nfeResultMsg. Its text is all descendant text joined together, e.g.
  // just "Operação desconhecida" for a Reason/Text fault.
  if (isElement(content, "Fault", kSoap12)) {
    std::string text;
    xmlChar* t = xmlNodeGetContent(const_cast<xmlNode*>(content));
    if (t) text = reinterpret_cast<const char*>(t);
    xmlFree(t);
    error = {FailureKind::SoapFault, prefix + "o servidor respondeu com falha SOAP: " + text};
    return false;
  }
  // nfeResultMsg is matched by local name only, in any namespace.
  if (!content || !isElement(content, "nfeResultMsg", nullptr)) {
    error = {FailureKind::MalformedAnswer, prefix + "envelope sem nfeResultMsg"};
    return false;
  }
  const xmlNode* answer = firstElement(content->children);
  if (!answer) {
    error = {FailureKind::MalformedAnswer, prefix + "nfeResultMsg vazio"};
    return false;
  }
  // Only the first child element of nfeResultMsg is dumped, unindented; any later siblings are
  // left out of message.
  xmlBuffer* buffer = xmlBufferCreate();
  xmlNodeDump(buffer, doc.get(), const_cast<xmlNode*>(answer), 0, 0);
  message.assign(reinterpret_cast<const char*>(xmlBufferContent(buffer)),
                 static_cast<size_t>(xmlBufferLength(buffer)));
  xmlBufferFree(buffer);
  return true;
}

// rawAnswer is filled by soapPost even when soapResult then fails, so the caller can still log the
// body.
bool soapCall(const std::string& url, const std::string& action, const std::string& wsdlNamespace,
              const std::string& message, const TransportSettings& settings,
              std::string& result, std::string& rawAnswer, TransportError& error) {
  if (!soapPost(url, action, soapEnvelope(wsdlNamespace, message), settings, rawAnswer, error))
    return false;
  return soapResult(rawAnswer, url, result, error);
}

}  // namespace fiscal::net
