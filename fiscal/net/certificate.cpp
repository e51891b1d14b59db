/*
 * Loads a PKCS#12 (.pfx) file with OpenSSL and keeps its certificate, private key and chain in a
 * private Impl that frees all three. loadPkcs12File reads the bytes and passes them to
 * loadPkcs12Bytes. That method first drops any earlier certificate, checks the MAC against the
 * password, parses the file, and keeps the result only when a key and a matching certificate are
 * both present. Until a load succeeds, every accessor returns an empty value or null. The text
 * accessors give RFC 2253 names, UTF-8, hex, local times, Base64 or PEM; the raw accessors hand
 * out pointers the object still owns.
 */
#include "fiscal/net/certificate.h"

#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/provider.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cctype>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <mutex>

#include "shared/files.h"

namespace fiscal::net {

namespace {

// Older A1 files (and many issued today) encrypt with RC2/3DES, which OpenSSL 3 keeps in
// its legacy provider. Loading it is a one-time, process-wide step; the default provider
// stays available beside it.
OSSL_PROVIDER* legacyProvider = nullptr;

// call_once runs the load once even if the first loads race. Passing 1 keeps the fallback
// providers available. A failed load leaves the pointer null and registers no unload.
void loadLegacyAlgorithms() {
  static std::once_flag once;
  std::call_once(once, [] {
    legacyProvider = OSSL_PROVIDER_try_load(nullptr, "legacy", 1);
    // Handed back before OpenSSL's own exit cleanup, which was registered earlier.
    if (legacyProvider) std::atexit([] { OSSL_PROVIDER_unload(legacyProvider); });
  });
}

// Reads the text of the most recent queued error, then clears the whole queue so the next
// operation starts clean; with nothing queued the text is empty.
std::string openSslReason() {
  unsigned long code = ERR_peek_last_error();
  char text[256] = {};
  if (code != 0) ERR_error_string_n(code, text, sizeof text);
  ERR_clear_error();
  return text;
}

// BIO_get_mem_data only points into the BIO's buffer, so the bytes are copied before the caller
// frees the BIO.
std::string bioText(BIO* bio) {
  char* data = nullptr;
  long size = BIO_get_mem_data(bio, &data);
  return size > 0 ? std::string(data, static_cast<size_t>(size)) : std::string();
}

// ASN1_STRING_to_UTF8 allocates the converted text; it is copied out and freed. A negative size
// means failure and gives an empty string.
std::string asn1StringUtf8(const ASN1_STRING* value) {
  unsigned char* utf8 = nullptr;
  int size = ASN1_STRING_to_UTF8(&utf8, value);
  if (size < 0) return {};
  std::string text(reinterpret_cast<char*>(utf8), static_cast<size_t>(size));
  OPENSSL_free(utf8);
  return text;
}

std::string nameText(const X509_NAME* name) {
  if (!name) return {};
  BIO* bio = BIO_new(BIO_s_mem());
  if (!bio) return {};
  // RFC 2253 order and escaping, but UTF-8 letters kept as they are.
  X509_NAME_print_ex(bio, name, 0, XN_FLAG_RFC2253 & ~ASN1_STRFLGS_ESC_MSB);
  std::string text = bioText(bio);
  BIO_free(bio);
  return text;
}

// A CNPJ is 14 characters: 12 letters or digits, then two check digits.
bool looksLikeCnpj(const std::string& text) {
  if (text.size() != 14) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    // The first 12 may be digits or upper-case letters, the last two digits only: 11222333000181
    // and 12ABC34501DE35 pass, while a lower-case letter fails.
    if (i < 12 ? !(std::isdigit(c) || std::isupper(c)) : !std::isdigit(c)) return false;
  }
  return true;
}

// Only spaces and tabs are trimmed; an all-blank text becomes empty.
std::string trimmed(std::string text) {
  size_t begin = text.find_first_not_of(" \t");
  if (begin == std::string::npos) return {};
  size_t end = text.find_last_not_of(" \t");
  return text.substr(begin, end - begin + 1);
}

// The e-CNPJ otherName (2.16.76.1.3.3) of the subjectAltName.
std::string cnpjFromAltName(X509* cert) {
  // X509_get_ext_d2i returns a newly decoded list owned here and freed at the end. A certificate
  // without the extension gives an empty result.
  auto* names = static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(cert, NID_subject_alt_name, nullptr, nullptr));
  if (!names) return {};
  std::string found;
  // The 1 accepts only the dotted numeric form. If the object cannot be built, the loop never runs
  // and no CNPJ is found.
  ASN1_OBJECT* wanted = OBJ_txt2obj("2.16.76.1.3.3", 1);
  // Stops at the first entry that yields a valid CNPJ; later entries are not looked at.
  for (int i = 0; wanted && i < sk_GENERAL_NAME_num(names) && found.empty(); ++i) {
    const GENERAL_NAME* entry = sk_GENERAL_NAME_value(names, i);
    if (entry->type != GEN_OTHERNAME || OBJ_cmp(entry->d.otherName->type_id, wanted) != 0) continue;
    const ASN1_TYPE* value = entry->d.otherName->value;
    if (!value) continue;
    std::string text;
    switch (value->type) {
      case V_ASN1_PRINTABLESTRING:
      case V_ASN1_UTF8STRING:
      case V_ASN1_IA5STRING:
      case V_ASN1_OCTET_STRING:
        text.assign(reinterpret_cast<const char*>(ASN1_STRING_get0_data(value->value.asn1_string)),
                    static_cast<size_t>(ASN1_STRING_length(value->value.asn1_string)));
        break;
      // Other value types leave the text empty, which looksLikeCnpj rejects.
      default:
        break;
    }
    text = trimmed(text);
    if (looksLikeCnpj(text)) found = text;
  }
  ASN1_OBJECT_free(wanted);
  GENERAL_NAMES_free(names);
  return found;
}

shared::DateTime asn1TimeToLocal(const ASN1_TIME* time) {
  struct tm utc = {};
  // A null or unparsable time gives the default DateTime.
  if (!time || ASN1_TIME_to_tm(time, &utc) != 1) return {};
  // ASN1_TIME_to_tm yields UTC fields; timegm turns them into seconds without applying the local
  // zone, and localtime_r then gives the local civil time.
  time_t seconds = timegm(&utc);
  struct tm local = {};
  if (!localtime_r(&seconds, &local)) return {};
  shared::CivilTime civil;
  civil.year = local.tm_year + 1900;
  civil.month = local.tm_mon + 1;
  civil.day = local.tm_mday;
  civil.hour = local.tm_hour;
  civil.minute = local.tm_min;
  civil.second = local.tm_sec;
  return shared::encodeDateTime(civil);
}

std::string dateText(shared::DateTime dt) { return shared::formatDateTime("dd/mm/yyyy", dt); }

}  // namespace

// Sole owner of the three OpenSSL objects. pop_free releases each chain certificate and then the
// stack, and the free calls accept null, so a partly filled Impl is released correctly.
struct Certificate::Impl {
  X509* cert = nullptr;
  EVP_PKEY* key = nullptr;
  STACK_OF(X509)* chain = nullptr;

  ~Impl() {
    X509_free(cert);
    EVP_PKEY_free(key);
    sk_X509_pop_free(chain, X509_free);
  }
};

Certificate::Certificate() = default;
// Defined here, where Impl is a complete type, so the owning pointer can delete it.
Certificate::~Certificate() = default;
Certificate::Certificate(Certificate&&) noexcept = default;
Certificate& Certificate::operator=(Certificate&&) noexcept = default;

bool Certificate::loadPkcs12File(const std::string& path, const std::string& password, std::string& error) {
  std::error_code ec;
  // The error_code overload does not throw; any failure to check reads as a missing file.
  if (path.empty() || !std::filesystem::exists(path, ec)) {
    error = "Arquivo de certificado não encontrado: " + path;
    return false;
  }
  std::string bytes;
  if (!shared::readFileBytes(path, bytes)) {
    error = "Não foi possível ler o arquivo de certificado: " + path;
    return false;
  }
  if (!loadPkcs12Bytes(bytes, password, error)) {
    // The bytes-level reason comes first, with the path appended for context.
    error += " (" + path + ")";
    return false;
  }
  return true;
}

bool Certificate::loadPkcs12Bytes(const std::string& bytes, const std::string& password, std::string& error) {
  loadLegacyAlgorithms();
  // Stale errors are cleared so openSslReason reports only this load's failure. Resetting impl_
  // before any check means a failed load leaves nothing loaded, not the previous certificate.
  ERR_clear_error();
  impl_.reset();
  if (bytes.empty()) {
    error = "Certificado vazio";
    return false;
  }
  const auto* cursor = reinterpret_cast<const unsigned char*>(bytes.data());
  PKCS12* p12 = d2i_PKCS12(nullptr, &cursor, static_cast<long>(bytes.size()));
  if (!p12) {
    ERR_clear_error();
    error = "Certificado inválido: não é um arquivo PKCS#12 (.pfx)";
    return false;
  }
  // The password goes straight from the caller's text to OpenSSL; no copy of it is made
  // here, so there is nothing of ours to clear.
  const char* pass = password.c_str();
  // A file without a MAC skips this check; its password is judged only by PKCS12_parse.
  if (PKCS12_mac_present(p12)) {
    bool macOk = PKCS12_verify_mac(p12, pass, static_cast<int>(password.size())) == 1;
    // An empty password is tried first as a zero-length text, then as no password at all;
    // whichever succeeds is the form passed on to the parser.
    if (!macOk && password.empty() && PKCS12_verify_mac(p12, nullptr, 0) == 1) {
      macOk = true;
      pass = nullptr;  // an empty password may have been written as "no password"
    }
    if (!macOk) {
      PKCS12_free(p12);
      ERR_clear_error();
      error = "Senha do certificado inválida";
      return false;
    }
  }
  // Built apart from impl_, so each early return below frees whatever the parse filled in and
  // impl_ stays empty.
  auto impl = std::make_unique<Impl>();
  int parsed = PKCS12_parse(p12, pass, &impl->key, &impl->cert, &impl->chain);
  PKCS12_free(p12);
  if (parsed != 1) {
    error = "Não foi possível abrir o certificado: " + openSslReason();
    return false;
  }
  if (!impl->key) {
    error = "O certificado não contém a chave privada";
    return false;
  }
  if (!impl->cert) {
    error = "O arquivo não contém um certificado";
    return false;
  }
  // Confirms the private key belongs to the certificate's public key.
  if (X509_check_private_key(impl->cert, impl->key) != 1) {
    ERR_clear_error();
    error = "A chave privada não corresponde ao certificado";
    return false;
  }
  impl_ = std::move(impl);
  return true;
}

bool Certificate::loaded() const { return impl_ && impl_->cert; }

std::string Certificate::subject() const {
  return loaded() ? nameText(X509_get_subject_name(impl_->cert)) : std::string();
}

std::string Certificate::commonName() const {
  if (!loaded()) return {};
  const X509_NAME* name = X509_get_subject_name(impl_->cert);
  int index = X509_NAME_get_index_by_NID(name, NID_commonName, -1);
  if (index < 0) return {};
  return asn1StringUtf8(X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, index)));
}

std::string Certificate::cnpj() const {
  if (!loaded()) return {};
  // The subjectAltName is the normative place; the "NAME:CNPJ" common name is the fallback.
  std::string fromAltName = cnpjFromAltName(impl_->cert);
  if (!fromAltName.empty()) return fromAltName;
  std::string cn = commonName();
  // rfind takes the text after the last colon: for "EMPRESA EXEMPLO LTDA:11222333000181" the tail
  // is 11222333000181.
  size_t colon = cn.rfind(':');
  if (colon == std::string::npos) return {};
  std::string tail = trimmed(cn.substr(colon + 1));
  return looksLikeCnpj(tail) ? tail : std::string();
}

std::string Certificate::serialHex() const {
  if (!loaded()) return {};
  // The serial goes through a BIGNUM because BN_bn2hex gives upper-case hex of any length.
  BIGNUM* number = ASN1_INTEGER_to_BN(X509_get0_serialNumber(impl_->cert), nullptr);
  if (!number) return {};
  char* hex = BN_bn2hex(number);
  std::string text = hex ? hex : "";
  OPENSSL_free(hex);
  BN_free(number);
  return text;
}

std::string Certificate::issuer() const {
  return loaded() ? nameText(X509_get_issuer_name(impl_->cert)) : std::string();
}

shared::DateTime Certificate::notBefore() const {
  return loaded() ? asn1TimeToLocal(X509_get0_notBefore(impl_->cert)) : shared::DateTime{};
}

shared::DateTime Certificate::notAfter() const {
  return loaded() ? asn1TimeToLocal(X509_get0_notAfter(impl_->cert)) : shared::DateTime{};
}

// Both bounds are converted to local time on each call. A now equal to either bound is still
// valid.
bool Certificate::checkValidity(shared::DateTime now, std::string& error) const {
  if (!loaded()) {
    error = "Nenhum certificado carregado";
    return false;
  }
  if (now < notBefore()) {
    error = "Certificado ainda não é válido: válido a partir de " + dateText(notBefore());
    return false;
  }
  if (now > notAfter()) {
    error = "Certificado vencido em " + dateText(notAfter());
    return false;
  }
  return true;
}

std::string Certificate::certificateBase64() const {
  if (!loaded()) return {};
  unsigned char* der = nullptr;
  int size = i2d_X509(impl_->cert, &der);
  if (size <= 0) return {};
  // Base64 takes 4 characters per 3 bytes, rounded up: 1000 DER bytes need 4 × 334 = 1336. The
  // result has no line breaks, unlike the PEM form.
  std::string text(static_cast<size_t>(4 * ((size + 2) / 3)), '\0');
  int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()), der, size);
  OPENSSL_free(der);
  text.resize(written > 0 ? static_cast<size_t>(written) : 0);
  return text;
}

std::string Certificate::certificatePem() const {
  if (!loaded()) return {};
  BIO* bio = BIO_new(BIO_s_mem());
  if (!bio) return {};
  std::string text = PEM_write_bio_X509(bio, impl_->cert) == 1 ? bioText(bio) : std::string();
  BIO_free(bio);
  return text;
}

std::string Certificate::privateKeyPem() const {
  if (!loaded() || !impl_->key) return {};
  // A secure-memory BIO clears its buffer when freed.
  BIO* bio = BIO_new(BIO_s_secmem());
  if (!bio) return {};
  std::string text;
  // Written without a cipher or password, so the PEM holds the key unencrypted.
  if (PEM_write_bio_PrivateKey(bio, impl_->key, nullptr, nullptr, 0, nullptr, nullptr) == 1) text = bioText(bio);
  BIO_free(bio);
  return text;
}

// One PEM per chain certificate in the file's order. If a BIO cannot be created, the list stops
// there and is returned shorter.
std::vector<std::string> Certificate::chainPem() const {
  std::vector<std::string> pems;
  if (!loaded() || !impl_->chain) return pems;
  for (int i = 0; i < sk_X509_num(impl_->chain); ++i) {
    BIO* bio = BIO_new(BIO_s_mem());
    if (!bio) break;
    if (PEM_write_bio_X509(bio, sk_X509_value(impl_->chain, i)) == 1) pems.push_back(bioText(bio));
    BIO_free(bio);
  }
  return pems;
}

// Borrowed pointers: they remain owned by this object and last only until the next load or its
// destruction.
X509* Certificate::x509() const { return impl_ ? impl_->cert : nullptr; }
EVP_PKEY* Certificate::privateKey() const { return impl_ ? impl_->key : nullptr; }
int Certificate::chainSize() const { return impl_ && impl_->chain ? sk_X509_num(impl_->chain) : 0; }
X509* Certificate::chainAt(int index) const {
  // chainSize is 0 when nothing is loaded, so the range check also keeps impl_ from being
  // dereferenced.
  return index >= 0 && index < chainSize() ? sk_X509_value(impl_->chain, index) : nullptr;
}

}  // namespace fiscal::net
