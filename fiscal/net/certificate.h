// The company's digital certificate (an A1 certificate: a PKCS#12 file with its password,
// or an entry of a certificate store), with what the fiscal services read from it.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "shared/datetime.h"

typedef struct x509_st X509;
typedef struct evp_pkey_st EVP_PKEY;

namespace fiscal::net {

class Certificate {
public:
  Certificate();
  ~Certificate();
  Certificate(Certificate&&) noexcept;
  Certificate& operator=(Certificate&&) noexcept;
  Certificate(const Certificate&) = delete;
  Certificate& operator=(const Certificate&) = delete;

  // Loads a PKCS#12 file. The password is used and forgotten; it never reaches a log or an
  // error text. False with a readable error text (wrong password, unreadable file, no key).
  bool loadPkcs12File(const std::string& path, const std::string& password, std::string& error);
  bool loadPkcs12Bytes(const std::string& bytes, const std::string& password, std::string& error);

  bool loaded() const;
  std::string subject() const;       // one line, RFC 2253 form
  std::string commonName() const;    // CN
  std::string cnpj() const;          // 14 characters taken from the subject ("NOME:CNPJ" CN or the ICP-Brasil field); empty when absent
  std::string serialHex() const;     // serial number in upper-case hexadecimal
  std::string issuer() const;
  shared::DateTime notBefore() const;  // local time
  shared::DateTime notAfter() const;
  // Whether `now` lies within the validity; false with an error text naming the date.
  bool checkValidity(shared::DateTime now, std::string& error) const;

  // Base64 of the DER certificate, as written in X509Certificate.
  std::string certificateBase64() const;
  // PEM texts for TLS clients that take them from memory (libcurl blobs).
  std::string certificatePem() const;
  std::string privateKeyPem() const;  // memory only: never write it to a file or a log
  std::vector<std::string> chainPem() const;

  X509* x509() const;
  EVP_PKEY* privateKey() const;
  // The intermediate certificates that came with it.
  int chainSize() const;
  X509* chainAt(int index) const;

private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Certificates by serial number: the Windows certificate store where built for Windows;
// elsewhere a folder of PKCS#12 files (*.pfx, *.p12) that share the password given.
class CertificateStore {
public:
  explicit CertificateStore(std::string folder);
  // Finds the certificate whose serial (hexadecimal, any case, leading zeros ignored)
  // equals `serial`. False with an error text when none matches or it cannot be opened.
  bool findBySerial(const std::string& serial, const std::string& password, Certificate& out,
                    std::string& error) const;
  const std::string& folder() const { return folder_; }

private:
  std::string folder_;
};

}  // namespace fiscal::net
