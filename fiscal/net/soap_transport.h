// SOAP 1.2 over HTTPS with the company's certificate: how every call to the tax
// authority's web services travels. Failures come back as texts that name the address and
// the reason in plain Portuguese and carry the markers the retry rules look for.
#pragma once

#include <string>

#include "fiscal/net/certificate.h"

namespace fiscal::net {

struct TransportSettings {
  int timeoutMs = 30000;
  // Lowest TLS version: "TLSv1", "TLSv1_1", "TLSv1_2" or "TLSv1_3"; anything else leaves
  // the library's default.
  std::string sslType = "TLSv1_2";
  // File of CA certificates the server is checked against; empty: the system bundle. An
  // installation adds the ICP-Brasil chain here.
  std::string caBundle;
  const Certificate* certificate = nullptr;  // client certificate; none: anonymous TLS
};

// The envelope around one message (no XML declaration inside the body, no header).
std::string soapEnvelope(const std::string& wsdlNamespace, const std::string& message);

// The message inside nfeResultMsg of an answer envelope, as text. False with an error that
// contains "ao obter resposta do webservice" when the envelope cannot be read (a SOAP
// fault included).
bool soapResult(const std::string& envelope, const std::string& url, std::string& message,
                std::string& error);

// POSTs the envelope with the SOAP action. Transport failures give texts with the markers:
// "Erro Interno: 12002" and "TimeOut" for a time-out, "Erro Interno: 12007" for a name
// that cannot be resolved, "Erro Interno: 12029" for a refused connection,
// "Erro Interno: 12030" for a connection closed during the answer, and
// "ao obter resposta do webservice" for an answer that is not a SOAP answer.
bool soapPost(const std::string& url, const std::string& action, const std::string& envelope,
              const TransportSettings& settings, std::string& answer, std::string& error);

// soapPost followed by soapResult.
bool soapCall(const std::string& url, const std::string& action, const std::string& wsdlNamespace,
              const std::string& message, const TransportSettings& settings,
              std::string& result, std::string& rawAnswer, std::string& error);

}  // namespace fiscal::net
