// SOAP 1.2 over HTTPS with the company's certificate: how every call to the tax
// authority's web services travels. A failure comes back as a TransportError: its kind,
// which the retry rules decide on, and its text, which names the address and the reason in
// plain Portuguese for the log and the database and keeps the markers the staff know
// ("Erro Interno: 12002" and the like).
#pragma once

#include <string>

#include "fiscal/net/certificate.h"

namespace fiscal::net {

class SoapConnections;

struct TransportSettings {
  int timeoutMs = 30000;
  // Lowest TLS version: "TLSv1", "TLSv1_1", "TLSv1_2" or "TLSv1_3"; anything else leaves
  // the library's default.
  std::string sslType = "TLSv1_2";
  // File of CA certificates the server is checked against; empty: the system bundle. An
  // installation adds the ICP-Brasil chain here.
  std::string caBundle;
  const Certificate* certificate = nullptr;  // client certificate; none: anonymous TLS
  // Keeps the connection to each server open for the next call (soap_connections.h); none:
  // every call opens and closes its own.
  SoapConnections* connections = nullptr;
};

// What went wrong on the way to an answer, with the marker its text carries.
enum class FailureKind {
  None,               // no transport failure (an answer came and was read)
  Timeout,            // "Erro Interno: 12002 - TimeOut": no complete answer in time
  NameNotResolved,    // "Erro Interno: 12007": the server's name (or the proxy's) is unknown
  ConnectionRefused,  // "Erro Interno: 12029": nobody accepted the connection
  ConnectionClosed,   // "Erro Interno: 12030": the connection broke before the answer ended
  TlsFailure,         // "Falha na conexão segura": handshake or certificates
  HttpStatus,         // "ao obter resposta do webservice ...: HTTP n": a status other than
                      // 200 without a SOAP envelope
  SoapFault,          // "ao obter resposta do webservice ...: o servidor respondeu com falha SOAP"
  MalformedAnswer,    // "ao obter resposta do webservice": not XML, not SOAP 1.2, no result
  Other               // "Erro ao acessar": any other failure of the HTTP client
};

struct TransportError {
  FailureKind kind = FailureKind::None;
  std::string text;
};

// Whether a call that failed this way is worth making again: the server was out of reach
// for a moment, or its answer was lost or unreadable. A refused handshake, a client that
// cannot make the call and a refusal read from an answer (None) are not.
bool worthAnotherAttempt(FailureKind kind);

// The envelope around one message (no XML declaration inside the body, no header).
std::string soapEnvelope(const std::string& wsdlNamespace, const std::string& message);

// The message inside nfeResultMsg of an answer envelope, as text. False with a SoapFault
// for a SOAP fault and a MalformedAnswer for an envelope that cannot be read; both texts
// contain "ao obter resposta do webservice".
bool soapResult(const std::string& envelope, const std::string& url, std::string& message,
                TransportError& error);

// POSTs the envelope with the SOAP action; the answer keeps whatever body came, even with
// a failure. The failures and their kinds are those listed with FailureKind, apart from
// SoapFault and MalformedAnswer, which soapResult tells. The request goes out at most once:
// a kept connection found closed after it was sent ends the call as ConnectionClosed.
bool soapPost(const std::string& url, const std::string& action, const std::string& envelope,
              const TransportSettings& settings, std::string& answer, TransportError& error);

// soapPost followed by soapResult.
bool soapCall(const std::string& url, const std::string& action, const std::string& wsdlNamespace,
              const std::string& message, const TransportSettings& settings,
              std::string& result, std::string& rawAnswer, TransportError& error);

}  // namespace fiscal::net
