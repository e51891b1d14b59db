// Addresses of the NF-e and NFC-e web services: every state's authorizer for production and
// homologation, the shared authorizers and the contingency authorizers (SVC-AN, SVC-RS).
#pragma once

#include <cstddef>
#include <string>

namespace fiscal::nfe {

enum class Service {
  StatusServico,
  Autorizacao,
  RetAutorizacao,
  ConsultaProtocolo,
  Inutilizacao,
  RecepcaoEvento
};

struct Endpoint {
  std::string url;
  std::string authorizer;  // "SP", "SVRS", "SVCAN" ...
  std::string operation;   // WSDL service name, e.g. "NFeAutorizacao4"
  std::string method;      // WSDL operation, e.g. "nfeAutorizacaoLote"
  std::string version;     // layout version of the message
  // http://www.portalfiscal.inf.br/nfe/wsdl/<operation>
  std::string wsdlNamespace() const;
  // The SOAP 1.2 action: namespace + "/" + method.
  std::string action() const;
};

// The authorizer of a state for a model (55 or 65), or of the contingency service of that
// state (SVC-AN or SVC-RS) when `contingency` is set. Empty when unknown.
std::string authorizerOf(const std::string& uf, int model, bool contingency = false);

// The endpoint of a service. tpAmb 1 production, 2 homologation. With `baseOverride`
// ("https://127.0.0.1:8443"), the scheme, host and port of the address are replaced and its
// path kept, so every service can be pointed at the emulator or a proxy. False with an
// error text when the state, the model or the service has no address.
bool endpointFor(const std::string& uf, int model, int tpAmb, Service service, bool contingency,
                 const std::string& baseOverride, Endpoint& out, std::string& error);

namespace detail {
struct EndpointRow {
  const char* model;
  const char* authorizer;
  int tpAmb;
  const char* service;
  const char* operation;
  const char* method;
  const char* version;
  const char* url;
};
struct AuthorizerRow {
  const char* model;
  const char* uf;
  const char* authorizer;
};
extern const EndpointRow kEndpoints[];
extern const size_t kEndpointCount;
extern const AuthorizerRow kAuthorizers[];
extern const size_t kAuthorizerCount;
}  // namespace detail

}  // namespace fiscal::nfe
