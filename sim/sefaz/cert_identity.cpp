/*
 * Finds the CNPJ a certificate names. certificateCnpj tries the subjectAltName otherName first and
 * falls back to the common name. signerCnpj takes the Base64 certificate out of an XML signature,
 * strips its whitespace and hands it to a process-wide cache. The cache decodes each distinct
 * certificate once and is guarded by a mutex, so concurrent callers share it.
 */
#include "sim/sefaz/cert_identity.h"

#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <map>
#include <mutex>
#include <vector>

namespace sim::sefaz {

namespace {

// Accepts exactly 14 characters: the first 12 may be digits or uppercase letters, and the last two
// must be digits. "11222333000181" passes, while a 13-character or lowercase text fails.
bool isCnpj(const std::string& text) {
  if (text.size() != 14) return false;
  for (size_t i = 0; i < 14; ++i) {
    char c = text[i];
    bool digit = c >= '0' && c <= '9';
    if (!(digit || (i < 12 && c >= 'A' && c <= 'Z'))) return false;
  }
  return true;
}

std::string fromAltName(X509* certificate) {
  // The decoded extension and the OID object are owned here, and both are freed before returning.
  auto* names = static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(certificate, NID_subject_alt_name, nullptr, nullptr));
  if (!names) return {};
  std::string found;
  ASN1_OBJECT* oid = OBJ_txt2obj("2.16.76.1.3.3", 1);
  // The loop stops at the first matching otherName whose text passes isCnpj; a match that fails
  // isCnpj lets it continue. If the OID cannot be built, the loop never runs and the result is
  // empty.
  for (int i = 0; oid && found.empty() && i < sk_GENERAL_NAME_num(names); ++i) {
    GENERAL_NAME* name = sk_GENERAL_NAME_value(names, i);
    if (name->type != GEN_OTHERNAME || OBJ_cmp(name->d.otherName->type_id, oid) != 0) continue;
    ASN1_TYPE* value = name->d.otherName->value;
    // Value types that hold no string are skipped before the union is read as an ASN1_STRING.
    if (!value || value->type == V_ASN1_NULL || value->type == V_ASN1_BOOLEAN || value->type == V_ASN1_OBJECT)
      continue;
    ASN1_STRING* s = value->value.asn1_string;
    std::string text(reinterpret_cast<const char*>(ASN1_STRING_get0_data(s)), static_cast<size_t>(ASN1_STRING_length(s)));
    if (isCnpj(text)) found = text;
  }
  ASN1_OBJECT_free(oid);
  GENERAL_NAMES_free(names);
  return found;
}

std::string fromCommonName(X509* certificate) {
  X509_NAME* subject = X509_get_subject_name(certificate);
  int index = subject ? X509_NAME_get_index_by_NID(subject, NID_commonName, -1) : -1;
  if (index < 0) return {};
  ASN1_STRING* data = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(subject, index));
  unsigned char* utf8 = nullptr;
  // OpenSSL allocates the UTF-8 buffer, which is freed once it has been copied into cn.
  int size = ASN1_STRING_to_UTF8(&utf8, data);
  if (size < 0) return {};
  std::string cn(reinterpret_cast<char*>(utf8), static_cast<size_t>(size));
  OPENSSL_free(utf8);
  // Only the text after the last colon is tested, so "NAME:11222333000181" gives the digits and a
  // name without a colon gives empty.
  size_t colon = cn.rfind(':');
  std::string tail = colon == std::string::npos ? std::string() : cn.substr(colon + 1);
  return isCnpj(tail) ? tail : std::string();
}

// The CNPJ of a certificate in Base64, read once for the certificates met lately: every
// document of a store carries the same one.
class KnownSigners {
public:
  std::string cnpjOf(const std::string& base64) {
    std::lock_guard lock(mutex_);
    if (auto found = cnpjs_.find(base64); found != cnpjs_.end()) return found->second;
    std::string cnpj = read(base64);
    // At 32 entries the whole map is emptied before the new one goes in, so the 33rd distinct
    // certificate leaves a map of one.
    if (cnpjs_.size() >= kKept) cnpjs_.clear();
    cnpjs_.emplace(base64, cnpj);
    return cnpj;
  }

private:
  static constexpr size_t kKept = 32;

  static std::string read(const std::string& base64) {
    // Every 4 Base64 characters decode to at most 3 bytes; 1344 characters get room for 1008 bytes
    // plus one.
    std::vector<unsigned char> der(base64.size() / 4 * 3 + 1);
    int size = EVP_DecodeBlock(der.data(), reinterpret_cast<const unsigned char*>(base64.data()),
                               static_cast<int>(base64.size()));
    if (size <= 0) return {};
    const unsigned char* cursor = der.data();
    // A failed parse leaves certificate null, which certificateCnpj answers with an empty string
    // and X509_free accepts.
    X509* certificate = d2i_X509(nullptr, &cursor, size);
    std::string cnpj = certificateCnpj(certificate);
    X509_free(certificate);
    return cnpj;
  }

  std::mutex mutex_;
  std::map<std::string, std::string> cnpjs_;
};

KnownSigners& knownSigners() {
  // A function-local static, built on first use and shared by every caller in the process.
  static KnownSigners signers;
  return signers;
}

}  // namespace

std::string certificateCnpj(X509* certificate) {
  if (!certificate) return {};
  std::string cnpj = fromAltName(certificate);
  return cnpj.empty() ? fromCommonName(certificate) : cnpj;
}

std::string signerCnpj(std::string_view xml) {
  size_t begin = xml.find("<X509Certificate>");
  if (begin == std::string_view::npos) return {};
  begin += 17;
  size_t end = xml.find("</X509Certificate>", begin);
  if (end == std::string_view::npos) return {};
  std::string base64;
  for (char c : xml.substr(begin, end - begin))
    if (c != ' ' && c != '\r' && c != '\n' && c != '\t') base64 += c;
  // Only a nonzero multiple of four characters, at most 64 KiB, is decoded. A certificate that
  // decodes but names no CNPJ is still cached, as empty.
  if (base64.empty() || base64.size() % 4 != 0 || base64.size() > 64 * 1024) return {};
  return knownSigners().cnpjOf(base64);
}

}  // namespace sim::sefaz
