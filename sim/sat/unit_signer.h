// The emulated unit's key and certificate (made at start, RSA 2048, self-signed, or loaded
// from a PKCS#12 file), the enveloped XML signature of a CF-e (C14N 1.0, RSA-SHA256,
// SHA-256 digest) and the QR-code signature.
#pragma once

#include <memory>
#include <string>

namespace sim::sat {

class UnitSigner {
public:
  UnitSigner();
  ~UnitSigner();
  UnitSigner(const UnitSigner&) = delete;
  UnitSigner& operator=(const UnitSigner&) = delete;

  // A new key and a self-signed certificate for the serial number; false with an error.
  bool makeTestCertificate(const std::string& serial, std::string& error);
  // Key and certificate from a PKCS#12 file; false with an error.
  bool loadPkcs12(const std::string& path, const std::string& password, std::string& error);
  bool ready() const;

  // The CF-e text (one line, canonical form, as writeCfe gives it) with its Signature over
  // infCFe appended inside the root element. Empty on failure.
  std::string signCfe(const std::string& cfe, const std::string& id) const;
  // base64 of the RSA-SHA256 signature of the text.
  std::string signBase64(const std::string& text) const;

private:
  struct Keys;
  std::unique_ptr<Keys> keys_;
};

std::string base64Encode(const std::string& bytes);
// Decodes base64 (blanks ignored); false when the text is not base64.
bool base64Decode(const std::string& text, std::string& bytes);

}  // namespace sim::sat
