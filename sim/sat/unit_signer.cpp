/*
 * Holds the emulated unit's RSA key and X.509 certificate, either generated and self-signed or
 * loaded from PKCS#12, and signs with them through OpenSSL. signCfe builds an enveloped XML-DSig
 * over infCFe by hand: it digests the infCFe text as the writer gave it, builds SignedInfo, signs
 * its canonical form with signBase64 and inserts the Signature before the root's closing tag.
 * Every signing call needs ready(), so one of the two loaders must succeed first. The base64
 * helpers wrap OpenSSL's block encoder and decoder.
 */
#include "sim/sat/unit_signer.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <cstdio>
#include <vector>

namespace sim::sat {

// Owns both OpenSSL objects and frees them on destruction; the free functions accept null, so a
// half-filled Keys is fine.
struct UnitSigner::Keys {
  EVP_PKEY* key = nullptr;
  X509* cert = nullptr;
  ~Keys() {
    EVP_PKEY_free(key);
    X509_free(cert);
  }
};

namespace {

constexpr const char* kDsig = "http://www.w3.org/2000/09/xmldsig#";
constexpr const char* kC14n = "http://www.w3.org/TR/2001/REC-xml-c14n-20010315";

std::string sha256(const std::string& text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  // An empty string means the digest failed, and signCfe then digests nothing useful, so callers
  // depend on ready() being checked first.
  if (!EVP_Digest(text.data(), text.size(), digest, &length, EVP_sha256(), nullptr)) return {};
  return std::string(reinterpret_cast<char*>(digest), length);
}

std::string certificateDerBase64(X509* cert) {
  // The first i2d_X509 call only measures, and the second writes into the sized buffer and
  // advances p.
  const int length = i2d_X509(cert, nullptr);
  if (length <= 0) return {};
  std::string der(static_cast<size_t>(length), '\0');
  auto* p = reinterpret_cast<unsigned char*>(der.data());
  i2d_X509(cert, &p);
  return base64Encode(der);
}

}  // namespace

std::string base64Encode(const std::string& bytes) {
  // EVP_EncodeBlock writes 4 characters for each started group of 3 bytes plus a terminating NUL:
  // 5 bytes need 8 + 1. The resize then drops the NUL.
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(bytes.data()),
                                static_cast<int>(bytes.size()));
  out.resize(n > 0 ? static_cast<size_t>(n) : 0);
  return out;
}

bool base64Decode(const std::string& text, std::string& bytes) {
  std::string clean;
  for (char c : text)
    if (c != ' ' && c != '\r' && c != '\n' && c != '\t') clean += c;
  if (clean.size() % 4 != 0) return false;
  bytes.assign(clean.size() / 4 * 3 + 1, '\0');
  const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(bytes.data()),
                                reinterpret_cast<const unsigned char*>(clean.data()),
                                static_cast<int>(clean.size()));
  if (n < 0) return false;
  size_t size = static_cast<size_t>(n);
  // EVP_DecodeBlock counts padding as zero bytes: four characters ending in one "=" decode to 3
  // bytes and are trimmed to 2, and "==" trims to 1.
  if (!clean.empty() && clean.back() == '=') --size;
  if (clean.size() > 1 && clean[clean.size() - 2] == '=') --size;
  bytes.resize(size);
  return true;
}

UnitSigner::UnitSigner() : keys_(std::make_unique<Keys>()) {}
UnitSigner::~UnitSigner() = default;

bool UnitSigner::ready() const { return keys_->key && keys_->cert; }

bool UnitSigner::makeTestCertificate(const std::string& serial, std::string& error) {
  EVP_PKEY* key = EVP_RSA_gen(2048);
  X509* cert = X509_new();
  if (!key || !cert) {
    EVP_PKEY_free(key);
    X509_free(cert);
    error = "Não foi possível criar a chave do SAT de teste";
    return false;
  }
  // Version value 2 is X.509 v3, and the serial number is always 1.
  X509_set_version(cert, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
  // The certificate is valid from a day before its creation until five years after it.
  X509_gmtime_adj(X509_getm_notBefore(cert), -24L * 3600);
  X509_gmtime_adj(X509_getm_notAfter(cert), 5L * 365 * 24 * 3600);
  X509_set_pubkey(cert, key);
  X509_NAME* name = X509_get_subject_name(cert);
  const std::string cn = "SAT DE TESTE " + serial;
  X509_NAME_add_entry_by_txt(name, "C", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("BR"), -1, -1, 0);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(cn.c_str()), -1, -1, 0);
  // Issuer and subject are the same name, which is what makes the certificate self-signed.
  X509_set_issuer_name(cert, name);
  if (!X509_sign(cert, key, EVP_sha256())) {
    EVP_PKEY_free(key);
    X509_free(cert);
    error = "Não foi possível assinar o certificado do SAT de teste";
    return false;
  }
  // The previous key and certificate are replaced only on success, and the old Keys frees them.
  keys_ = std::make_unique<Keys>();
  keys_->key = key;
  keys_->cert = cert;
  return true;
}

bool UnitSigner::loadPkcs12(const std::string& path, const std::string& password, std::string& error) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) {
    error = "Arquivo do certificado do SAT não encontrado: " + path;
    return false;
  }
  PKCS12* p12 = d2i_PKCS12_fp(f, nullptr);
  std::fclose(f);
  EVP_PKEY* key = nullptr;
  X509* cert = nullptr;
  // PKCS12_parse can leave a key or certificate set even when the whole load fails, so both are
  // freed on the failure path.
  const bool ok = p12 && PKCS12_parse(p12, password.c_str(), &key, &cert, nullptr) && key && cert;
  PKCS12_free(p12);
  if (!ok) {
    EVP_PKEY_free(key);
    X509_free(cert);
    error = "Certificado do SAT ilegível ou senha incorreta: " + path;
    return false;
  }
  keys_ = std::make_unique<Keys>();
  keys_->key = key;
  keys_->cert = cert;
  return true;
}

std::string UnitSigner::signBase64(const std::string& text) const {
  if (!ready()) return {};
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  size_t length = 0;
  std::vector<unsigned char> sig;
  // The first EVP_DigestSign call, with a null buffer, only reports the maximum signature length.
  bool ok = ctx && EVP_DigestSignInit(ctx, nullptr, EVP_sha256(), nullptr, keys_->key) == 1 &&
            EVP_DigestSign(ctx, nullptr, &length, reinterpret_cast<const unsigned char*>(text.data()),
                           text.size()) == 1;
  if (ok) {
    sig.resize(length);
    // The second call writes the signature and sets length to its real size, which the encoding
    // uses.
    ok = EVP_DigestSign(ctx, sig.data(), &length, reinterpret_cast<const unsigned char*>(text.data()),
                        text.size()) == 1;
  }
  EVP_MD_CTX_free(ctx);
  if (!ok) return {};
  return base64Encode(std::string(reinterpret_cast<char*>(sig.data()), length));
}

std::string UnitSigner::signCfe(const std::string& cfe, const std::string& id) const {
  // The writer's text is already canonical, and infCFe inherits no namespace: its canonical
  // form is the text between <infCFe and </infCFe>.
  const size_t begin = cfe.find("<infCFe");
  const std::string endTag = "</infCFe>";
  const size_t end = cfe.rfind(endTag);
  // The Signature goes before the last closing tag, so that tag must come at or after </infCFe>;
  // otherwise infCFe would not be inside a root and signing fails.
  const size_t close = cfe.rfind("</");
  if (!ready() || begin == std::string::npos || end == std::string::npos || close < end) return {};
  // The signed part runs from "<infCFe" through "</infCFe>", the same text the enveloped-signature
  // and C14N transforms produce when the input is already canonical.
  const std::string signedPart = cfe.substr(begin, end + endTag.size() - begin);
  const std::string digest = base64Encode(sha256(signedPart));
  const std::string signedInfoBody =
      std::string("<CanonicalizationMethod Algorithm=\"") + kC14n +
      "\"></CanonicalizationMethod><SignatureMethod "
      "Algorithm=\"http://www.w3.org/2001/04/xmldsig-more#rsa-sha256\"></SignatureMethod>"
      "<Reference URI=\"#" + id + "\"><Transforms><Transform Algorithm=\"" + kDsig +
      "enveloped-signature\"></Transform><Transform Algorithm=\"" + kC14n +
      "\"></Transform></Transforms><DigestMethod "
      "Algorithm=\"http://www.w3.org/2001/04/xmlenc#sha256\"></DigestMethod><DigestValue>" +
      digest + "</DigestValue></Reference>";
  // In the final document SignedInfo inherits the xmldsig namespace from Signature, and canonical
  // form writes that declaration on the apex element, so the signed text carries xmlns while the
  // embedded copy omits it.
  const std::string canonicalSignedInfo =
      std::string("<SignedInfo xmlns=\"") + kDsig + "\">" + signedInfoBody + "</SignedInfo>";
  const std::string value = signBase64(canonicalSignedInfo);
  if (value.empty()) return {};
  const std::string signature = std::string("<Signature xmlns=\"") + kDsig + "\"><SignedInfo>" +
                                signedInfoBody + "</SignedInfo><SignatureValue>" + value +
                                "</SignatureValue><KeyInfo><X509Data><X509Certificate>" +
                                certificateDerBase64(keys_->cert) +
                                "</X509Certificate></X509Data></KeyInfo></Signature>";
  // substr(close) keeps the root's closing tag after the Signature.
  return cfe.substr(0, close) + signature + cfe.substr(close);
}

}  // namespace sim::sat
