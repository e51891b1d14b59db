// soapPost: one POST over libcurl, on a connection kept by SoapConnections when the caller
// gives one, else on a connection of its own.
//
// A request that may have reached the server is never sent twice here. libcurl, when a
// reused connection turns out dead after the request went out and nothing came back,
// quietly sends the request again on a new connection (and offers no option to stop it).
// Two things prevent that:
//  - before the call, the kept connection is looked at (SoapConnections::borrow): one idle
//    too long, closed by the server or with unexpected bytes waiting is not used, and the
//    call opens a new connection (FRESH_CONNECT) with the TLS session resumed;
//  - the pre-request callback lets the request out once per call. A second time means
//    libcurl is about to repeat it, so the call is cut there and ends as ConnectionClosed;
//    the caller's own retry rule decides what follows.
// A connection libcurl itself finds dead before sending is replaced without any repetition
// (the callback then runs once, on the new connection). HTTP/1.1 only: no multiplexed
// streams that libcurl would also replay.
#include "fiscal/net/soap_transport.h"

#include <curl/curl.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <memory>
#include <mutex>

#include "fiscal/net/soap_connections.h"

namespace fiscal::net {
namespace {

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

// Counts the times libcurl is about to send the request during one call.
struct SendGuard {
  int sends = 0;
};

int beforeSending(void* data, char*, char*, int, int) {
  auto* guard = static_cast<SendGuard*>(data);
  return ++guard->sends == 1 ? CURL_PREREQFUNC_OK : CURL_PREREQFUNC_ABORT;
}

// What a kept handle was set up with besides the server: a handle is only lent again for
// the same certificate, CA file, TLS version and time limit.
std::string connectionKey(const std::string& url, const TransportSettings& settings) {
  const size_t scheme = url.find("://");
  const size_t path = url.find('/', scheme == std::string::npos ? 0 : scheme + 3);
  std::string key = url.substr(0, path);
  std::transform(key.begin(), key.end(), key.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  key += "|" + settings.sslType + "|" + settings.caBundle + "|" + std::to_string(settings.timeoutMs);
  if (const Certificate* c = settings.certificate; c && c->loaded())
    key += "|" + std::to_string(reinterpret_cast<uintptr_t>(c->x509())) + "/" +
           std::to_string(reinterpret_cast<uintptr_t>(c->privateKey())) + "/" + c->serialHex();
  return key;
}

// The client certificate, from the objects in memory or else as PEM blobs.
void setCertificate(CURL* c, const Certificate* certificate) {
  if (!certificate || !certificate->loaded()) return;
  if (curl_easy_setopt(c, CURLOPT_SSL_CTX_FUNCTION, useCertificate) == CURLE_OK &&
      curl_easy_setopt(c, CURLOPT_SSL_CTX_DATA, certificate) == CURLE_OK)
    return;
  // A TLS library without context access: the certificate travels from memory as PEM;
  // the key is never written to a file and its copy here is wiped.
  std::string certPem = certificate->certificatePem();
  for (const std::string& link : certificate->chainPem()) certPem += link;
  std::string keyPem = certificate->privateKeyPem();
  curl_blob cert{certPem.data(), certPem.size(), CURL_BLOB_COPY};
  curl_blob key{keyPem.data(), keyPem.size(), CURL_BLOB_COPY};
  curl_easy_setopt(c, CURLOPT_SSLCERTTYPE, "PEM");
  curl_easy_setopt(c, CURLOPT_SSLCERT_BLOB, &cert);
  curl_easy_setopt(c, CURLOPT_SSLKEYTYPE, "PEM");
  curl_easy_setopt(c, CURLOPT_SSLKEY_BLOB, &key);
  std::fill(keyPem.begin(), keyPem.end(), '\0');
}

// How the handle connects: the same on every call through a kept handle (the key says so).
void setConnection(CURL* c, const TransportSettings& settings, bool fresh) {
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(settings.timeoutMs));
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  curl_easy_setopt(c, CURLOPT_SSLVERSION, sslVersion(settings.sslType));
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!settings.caBundle.empty()) curl_easy_setopt(c, CURLOPT_CAINFO, settings.caBundle.c_str());
  setCertificate(c, settings.certificate);
  curl_easy_setopt(c, CURLOPT_MAXCONNECTS, 1L);
  curl_easy_setopt(c, CURLOPT_MAXAGE_CONN, static_cast<long>(SoapConnections::kMaxIdleSeconds));
  curl_easy_setopt(c, CURLOPT_FRESH_CONNECT, fresh ? 1L : 0L);
}

// The handle of one call: lent by the keeper, or its own, cleaned up at the end.
class CallHandle {
public:
  CallHandle(SoapConnections* keeper, std::string key) : keeper_(keeper), key_(std::move(key)) {
    if (keeper_) {
      const SoapConnections::Lease lease = keeper_->borrow(key_);
      handle_ = lease.handle;
      fresh_ = lease.fresh;
    } else {
      handle_ = curl_easy_init();
    }
  }
  ~CallHandle() {
    if (!handle_) return;
    if (!keeper_) {
      curl_easy_cleanup(handle_);
      return;
    }
    long connects = 0;
    curl_easy_getinfo(handle_, CURLINFO_NUM_CONNECTS, &connects);
    // Nothing of this call is left pointing into its stack.
    curl_easy_setopt(handle_, CURLOPT_HTTPHEADER, nullptr);
    curl_easy_setopt(handle_, CURLOPT_ERRORBUFFER, nullptr);
    curl_easy_setopt(handle_, CURLOPT_WRITEDATA, nullptr);
    curl_easy_setopt(handle_, CURLOPT_POSTFIELDS, nullptr);
    curl_easy_setopt(handle_, CURLOPT_PREREQDATA, nullptr);
    keeper_->giveBack(key_, handle_, connects);
  }
  CallHandle(const CallHandle&) = delete;
  CallHandle& operator=(const CallHandle&) = delete;
  CURL* get() const { return handle_; }
  bool fresh() const { return fresh_; }

private:
  SoapConnections* keeper_;
  std::string key_;
  CURL* handle_ = nullptr;
  bool fresh_ = false;
};

}  // namespace

bool soapPost(const std::string& url, const std::string& action, const std::string& envelope,
              const TransportSettings& settings, std::string& answer, TransportError& error) {
  initialiseCurl();
  answer.clear();
  CallHandle handle(settings.connections, settings.connections ? connectionKey(url, settings) : "");
  CURL* c = handle.get();
  if (!c) {
    error = {FailureKind::Other,
             "Erro ao acessar " + url + ": não foi possível iniciar o cliente HTTP"};
    return false;
  }
  const std::string contentType =
      "Content-Type: application/soap+xml; charset=utf-8; action=\"" + action + "\"";
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headers(
      curl_slist_append(nullptr, contentType.c_str()), curl_slist_free_all);
  headers.reset(curl_slist_append(headers.release(), "Expect:"));
  char detail[CURL_ERROR_SIZE] = {0};
  SendGuard guard;
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_POST, 1L);
  curl_easy_setopt(c, CURLOPT_POSTFIELDS, envelope.data());
  curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(envelope.size()));
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &answer);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, detail);
  curl_easy_setopt(c, CURLOPT_PREREQFUNCTION, beforeSending);
  curl_easy_setopt(c, CURLOPT_PREREQDATA, &guard);
  setConnection(c, settings, handle.fresh());
  const CURLcode rc = curl_easy_perform(c);
  if (rc == CURLE_ABORTED_BY_CALLBACK && guard.sends > 1) {
    error = {FailureKind::ConnectionClosed,
             "Erro Interno: 12030 - A conexão com " + url +
                 " foi encerrada antes do fim da resposta (conexão mantida encerrada pelo "
                 "servidor depois do envio; o pedido não foi repetido)"};
    return false;
  }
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

}  // namespace fiscal::net
