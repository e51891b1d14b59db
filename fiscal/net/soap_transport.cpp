#include "fiscal/net/soap_transport.h"

#include <curl/curl.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <openssl/ssl.h>

#include <memory>
#include <mutex>

namespace fiscal::net {
namespace {

constexpr const char* kSoap12 = "http://www.w3.org/2003/05/soap-envelope";

void initialiseCurl() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

size_t collect(char* data, size_t size, size_t count, void* user) {
  auto* out = static_cast<std::string*>(user);
  const size_t n = size * count;
  if (out->size() + n > 64u * 1024 * 1024) return 0;  // no answer of this kind is that big
  out->append(data, n);
  return n;
}

long sslVersion(const std::string& type) {
  if (type == "TLSv1") return CURL_SSLVERSION_TLSv1_0;
  if (type == "TLSv1_1") return CURL_SSLVERSION_TLSv1_1;
  if (type == "TLSv1_2") return CURL_SSLVERSION_TLSv1_2;
  if (type == "TLSv1_3") return CURL_SSLVERSION_TLSv1_3;
  return CURL_SSLVERSION_DEFAULT;
}

TransportError transportError(CURLcode rc, const std::string& url, const char* detail,
                              int timeoutMs) {
  const std::string reason = detail && *detail ? detail : curl_easy_strerror(rc);
  switch (rc) {
    case CURLE_OPERATION_TIMEDOUT:
      return {FailureKind::Timeout,
              "Erro Interno: 12002 - TimeOut: o servidor " + url + " não respondeu em " +
                  (timeoutMs % 1000 == 0 ? std::to_string(timeoutMs / 1000) + " s"
                                         : std::to_string(timeoutMs) + " ms") +
                  " (" + reason + ")"};
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      return {FailureKind::NameNotResolved,
              "Erro Interno: 12007 - Não foi possível encontrar o servidor de " + url +
                  " (nome não resolvido: " + reason + ")"};
    case CURLE_COULDNT_CONNECT:
      return {FailureKind::ConnectionRefused,
              "Erro Interno: 12029 - O servidor " + url + " recusou a conexão (" + reason + ")"};
    case CURLE_GOT_NOTHING:
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_PARTIAL_FILE:
      return {FailureKind::ConnectionClosed,
              "Erro Interno: 12030 - A conexão com " + url +
                  " foi encerrada antes do fim da resposta (" + reason + ")"};
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
      return {FailureKind::TlsFailure, "Falha na conexão segura com " + url + ": " + reason};
    default:
      return {FailureKind::Other, "Erro ao acessar " + url + ": " + reason};
  }
}

struct DocFree {
  void operator()(xmlDoc* d) const { xmlFreeDoc(d); }
};

bool isElement(const xmlNode* n, const char* name, const char* ns) {
  return n && n->type == XML_ELEMENT_NODE && xmlStrEqual(n->name, BAD_CAST name) &&
         (!ns || (n->ns && xmlStrEqual(n->ns->href, BAD_CAST ns)));
}

const xmlNode* firstElement(const xmlNode* n) {
  for (; n; n = n->next)
    if (n->type == XML_ELEMENT_NODE) return n;
  return nullptr;
}

// The client certificate goes into each TLS context as the objects it already is: nothing
// to encode and decode again on every call, and no copy of the key in another form.
CURLcode useCertificate(CURL*, void* sslContext, void* data) {
  auto* context = static_cast<SSL_CTX*>(sslContext);
  const auto* certificate = static_cast<const Certificate*>(data);
  if (SSL_CTX_use_certificate(context, certificate->x509()) != 1 ||
      SSL_CTX_use_PrivateKey(context, certificate->privateKey()) != 1)
    return CURLE_SSL_CERTPROBLEM;
  for (int i = 0; i < certificate->chainSize(); ++i)
    if (SSL_CTX_add1_chain_cert(context, certificate->chainAt(i)) != 1) return CURLE_SSL_CERTPROBLEM;
  return CURLE_OK;
}

}  // namespace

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

std::string soapEnvelope(const std::string& wsdlNamespace, const std::string& message) {
  return "<?xml version=\"1.0\" encoding=\"utf-8\"?>"
         "<soap12:Envelope xmlns:soap12=\"http://www.w3.org/2003/05/soap-envelope\">"
         "<soap12:Body><nfeDadosMsg xmlns=\"" + wsdlNamespace + "\">" + message +
         "</nfeDadosMsg></soap12:Body></soap12:Envelope>";
}

bool soapResult(const std::string& envelope, const std::string& url, std::string& message,
                TransportError& error) {
  const std::string prefix = "Erro ao obter resposta do webservice " + url + ": ";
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
  const xmlNode* body = nullptr;
  for (const xmlNode* c = env->children; c; c = c->next)
    if (isElement(c, "Body", kSoap12)) body = c;
  const xmlNode* content = body ? firstElement(body->children) : nullptr;
  if (isElement(content, "Fault", kSoap12)) {
    std::string text;
    xmlChar* t = xmlNodeGetContent(const_cast<xmlNode*>(content));
    if (t) text = reinterpret_cast<const char*>(t);
    xmlFree(t);
    error = {FailureKind::SoapFault, prefix + "o servidor respondeu com falha SOAP: " + text};
    return false;
  }
  if (!content || !isElement(content, "nfeResultMsg", nullptr)) {
    error = {FailureKind::MalformedAnswer, prefix + "envelope sem nfeResultMsg"};
    return false;
  }
  const xmlNode* answer = firstElement(content->children);
  if (!answer) {
    error = {FailureKind::MalformedAnswer, prefix + "nfeResultMsg vazio"};
    return false;
  }
  xmlBuffer* buffer = xmlBufferCreate();
  xmlNodeDump(buffer, doc.get(), const_cast<xmlNode*>(answer), 0, 0);
  message.assign(reinterpret_cast<const char*>(xmlBufferContent(buffer)),
                 static_cast<size_t>(xmlBufferLength(buffer)));
  xmlBufferFree(buffer);
  return true;
}

bool soapPost(const std::string& url, const std::string& action, const std::string& envelope,
              const TransportSettings& settings, std::string& answer, TransportError& error) {
  initialiseCurl();
  answer.clear();
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
  if (!curl) {
    error = {FailureKind::Other,
             "Erro ao acessar " + url + ": não foi possível iniciar o cliente HTTP"};
    return false;
  }
  CURL* c = curl.get();
  const std::string contentType =
      "Content-Type: application/soap+xml; charset=utf-8; action=\"" + action + "\"";
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headers(
      curl_slist_append(nullptr, contentType.c_str()), curl_slist_free_all);
  headers.reset(curl_slist_append(headers.release(), "Expect:"));
  char detail[CURL_ERROR_SIZE] = {0};
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_POST, 1L);
  curl_easy_setopt(c, CURLOPT_POSTFIELDS, envelope.data());
  curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(envelope.size()));
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &answer);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, detail);
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(settings.timeoutMs));
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_SSLVERSION, sslVersion(settings.sslType));
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!settings.caBundle.empty()) curl_easy_setopt(c, CURLOPT_CAINFO, settings.caBundle.c_str());
  std::string certPem, keyPem;
  const Certificate* certificate = settings.certificate;
  if (certificate && certificate->loaded() &&
      (curl_easy_setopt(c, CURLOPT_SSL_CTX_FUNCTION, useCertificate) != CURLE_OK ||
       curl_easy_setopt(c, CURLOPT_SSL_CTX_DATA, certificate) != CURLE_OK)) {
    // A TLS library without context access: the certificate travels from memory as PEM;
    // the key is never written to a file.
    certPem = certificate->certificatePem();
    for (const std::string& link : certificate->chainPem()) certPem += link;
    keyPem = certificate->privateKeyPem();
    curl_blob cert{certPem.data(), certPem.size(), CURL_BLOB_COPY};
    curl_blob key{keyPem.data(), keyPem.size(), CURL_BLOB_COPY};
    curl_easy_setopt(c, CURLOPT_SSLCERTTYPE, "PEM");
    curl_easy_setopt(c, CURLOPT_SSLCERT_BLOB, &cert);
    curl_easy_setopt(c, CURLOPT_SSLKEYTYPE, "PEM");
    curl_easy_setopt(c, CURLOPT_SSLKEY_BLOB, &key);
  }
  const CURLcode rc = curl_easy_perform(c);
  std::fill(keyPem.begin(), keyPem.end(), '\0');
  if (rc != CURLE_OK) {
    error = transportError(rc, url, detail, settings.timeoutMs);
    return false;
  }
  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  // Rejections come back as HTTP 200; a SOAP fault may come with 500 and is read as such.
  if (status != 200 && answer.find("Envelope") == std::string::npos) {
    error = {FailureKind::HttpStatus,
             "Erro ao obter resposta do webservice " + url + ": HTTP " + std::to_string(status)};
    return false;
  }
  return true;
}

bool soapCall(const std::string& url, const std::string& action, const std::string& wsdlNamespace,
              const std::string& message, const TransportSettings& settings,
              std::string& result, std::string& rawAnswer, TransportError& error) {
  if (!soapPost(url, action, soapEnvelope(wsdlNamespace, message), settings, rawAnswer, error))
    return false;
  return soapResult(rawAnswer, url, result, error);
}

}  // namespace fiscal::net
