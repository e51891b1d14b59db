/*
 * Resolves a service call to an address in two table lookups. authorizerOf maps state and model to
 * an authorizer, or under contingency to SVCRS or SVCAN, and endpointFor finds the row of that
 * authorizer, model, environment and service name. An optional base override then replaces the
 * address's scheme, host and port.
 */
#include "fiscal/nfe/webservice_addresses.h"

#include <cstring>

namespace fiscal::nfe {
namespace {

// These names are compared with the service column of the endpoint rows.
const char* serviceName(Service s) {
  switch (s) {
    case Service::StatusServico: return "NfeStatusServico";
    case Service::Autorizacao: return "NfeAutorizacao";
    case Service::RetAutorizacao: return "NfeRetAutorizacao";
    case Service::ConsultaProtocolo: return "NfeConsultaProtocolo";
    case Service::Inutilizacao: return "NfeInutilizacao";
    case Service::RecepcaoEvento: return "RecepcaoEvento";
  }
  return "";
}

// Contingency authorizer of NF-e per state. The states whose own authorizer is SVRS, and a
// few others, fall back on SVC-AN; the rest on SVC-RS. NFC-e has no SVC.
const char* const kSvcRs[] = {"AM", "BA", "GO", "MA", "MS", "MT", "PE", "PR"};

// Scheme + host + port of an address ("https://host:port"), and its path.
void splitUrl(const std::string& url, std::string& base, std::string& path) {
  const size_t scheme = url.find("://");
  // The search starts after "://" so the scheme's own slashes are not taken as the path.
  const size_t slash = url.find('/', scheme == std::string::npos ? 0 : scheme + 3);
  base = slash == std::string::npos ? url : url.substr(0, slash);
  path = slash == std::string::npos ? "/" : url.substr(slash);
}

}  // namespace

std::string Endpoint::wsdlNamespace() const {
  return "http://www.portalfiscal.inf.br/nfe/wsdl/" + operation;
}

std::string Endpoint::action() const { return wsdlNamespace() + "/" + method; }

std::string authorizerOf(const std::string& uf, int model, bool contingency) {
  // The tables store the model as text, so it is compared as a string.
  const std::string m = std::to_string(model);
  if (contingency) {
    // Only model 55 has contingency; 65 returns empty, and endpointFor then reports the NFC-e
    // message.
    if (model != 55) return {};
    bool known = false;
    for (size_t i = 0; i < detail::kAuthorizerCount; ++i)
      known = known || (detail::kAuthorizers[i].model == m && detail::kAuthorizers[i].uf == uf);
    // The state must be listed for model 55 and be two letters long.
    if (!known || uf.size() != 2) return {};
    // Listed states go to SVCRS and every other known state to SVCAN: PR gives SVCRS, SP gives
    // SVCAN.
    for (const char* s : kSvcRs)
      if (uf == s) return "SVCRS";
    return "SVCAN";
  }
  for (size_t i = 0; i < detail::kAuthorizerCount; ++i)
    if (detail::kAuthorizers[i].model == m && detail::kAuthorizers[i].uf == uf)
      return detail::kAuthorizers[i].authorizer;
  return {};
}

bool endpointFor(const std::string& uf, int model, int tpAmb, Service service, bool contingency,
                 const std::string& baseOverride, Endpoint& out, std::string& error) {
  const std::string authorizer = authorizerOf(uf, model, contingency);
  if (authorizer.empty()) {
    error = contingency && model == 65
                ? "NFC-e não tem serviço de contingência SVC."
                : "UF " + uf + " sem autorizador conhecido para o modelo " + std::to_string(model) + ".";
    return false;
  }
  const std::string m = std::to_string(model);
  // The first row matching model, authorizer, environment and service name wins.
  for (size_t i = 0; i < detail::kEndpointCount; ++i) {
    const detail::EndpointRow& r = detail::kEndpoints[i];
    if (r.model != m || r.authorizer != authorizer || r.tpAmb != tpAmb ||
        std::strcmp(r.service, serviceName(service)) != 0)
      continue;
    out = Endpoint{r.url, authorizer, r.operation, r.method, r.version};
    if (!baseOverride.empty()) {
      std::string base, path;
      splitUrl(out.url, base, path);
      std::string over = baseOverride;
      while (!over.empty() && over.back() == '/') over.pop_back();
      out.url = over + path;
    }
    return true;
  }
  // Reached when the authorizer is known but has no row for this service and environment.
  error = std::string("Serviço ") + serviceName(service) + " não disponível no autorizador " +
          authorizer + " (" + (tpAmb == 1 ? "produção" : "homologação") + ").";
  return false;
}

}  // namespace fiscal::nfe
