// The company a certificate belongs to: the CNPJ of an e-CNPJ.
#pragma once

#include <string>
#include <string_view>

typedef struct x509_st X509;

namespace sim::sefaz {

// The CNPJ of the certificate: the ICP-Brasil otherName (2.16.76.1.3.3) of the
// subjectAltName, else the part after the last ':' of the common name ("NAME:CNPJ").
// Empty when it carries none.
std::string certificateCnpj(X509* certificate);

// The CNPJ of the certificate in the first X509Certificate of an XML signature; empty
// when there is none or it cannot be read.
std::string signerCnpj(std::string_view signedXml);

}  // namespace sim::sefaz
