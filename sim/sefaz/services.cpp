/*
 * Keeps one fixed table of the NF-e web services and resolves a ServiceInfo from an id, a WSDL
 * service name or a request URL path. Path lookup normalises the last path segment and maps it
 * through a separate alias table to an id. It then takes the matching row from the service table,
 * so several paths can share one row. Every pointer and reference handed out points into these
 * static arrays and stays valid for the life of the program.
 */
#include "sim/sefaz/services.h"

#include <cctype>

namespace sim::sefaz {

namespace {

// Row order matters only for serviceInfo's fallback, which returns the first row (Status). The
// Event row is the only one with version 1.00; the others carry 4.00.
const ServiceInfo kServices[] = {
    {ServiceId::Status, "NFeStatusServico4", "nfeStatusServicoNF", "consStatServ", "retConsStatServ", "4.00"},
    {ServiceId::Authorisation, "NFeAutorizacao4", "nfeAutorizacaoLote", "enviNFe", "retEnviNFe", "4.00"},
    {ServiceId::Receipt, "NFeRetAutorizacao4", "nfeRetAutorizacaoLote", "consReciNFe", "retConsReciNFe", "4.00"},
    {ServiceId::Consultation, "NFeConsultaProtocolo4", "nfeConsultaNF", "consSitNFe", "retConsSitNFe", "4.00"},
    {ServiceId::Voiding, "NFeInutilizacao4", "nfeInutilizacaoNF", "inutNFe", "retInutNFe", "4.00"},
    {ServiceId::Event, "NFeRecepcaoEvento4", "nfeRecepcaoEvento", "envEvento", "retEnvEvento", "1.00"},
};

// Last path segments as published, lower case, ".asmx" removed.
const struct {
  const char* segment;
  ServiceId id;
} kPaths[] = {
    {"nfestatusservico4", ServiceId::Status},
    {"nfeautorizacao4", ServiceId::Authorisation},
    {"nferetautorizacao4", ServiceId::Receipt},
    {"nfeconsultaprotocolo4", ServiceId::Consultation},
    {"nfeconsulta4", ServiceId::Consultation},
    {"nfeinutilizacao4", ServiceId::Voiding},
    {"nferecepcaoevento4", ServiceId::Event},
    {"recepcaoevento4", ServiceId::Event},
};

}  // namespace

const ServiceInfo& serviceInfo(ServiceId id) {
  for (const ServiceInfo& s : kServices)
    if (s.id == id) return s;
  // Each of the six enumerators has a row, so this is reached only for an id cast from an
  // out-of-range value.
  return kServices[0];
}

const ServiceInfo* serviceByName(std::string_view name) {
  // Exact, case-sensitive comparison against the table name, unlike the folded match in
  // serviceByPath.
  for (const ServiceInfo& s : kServices)
    if (name == s.name) return &s;
  return nullptr;
}

const ServiceInfo* serviceByPath(std::string_view path) {
  // Without a '?', find yields npos, and substr(0, npos) keeps the whole path.
  path = path.substr(0, path.find('?'));
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  size_t slash = path.rfind('/');
  // Example: "/ws/NFeAutorizacao4.asmx?wsdl" becomes "/ws/NFeAutorizacao4.asmx" and then the
  // segment "NFeAutorizacao4.asmx"; a path with no slash is taken whole.
  std::string segment(slash == std::string_view::npos ? path : path.substr(slash + 1));
  // The cast to unsigned char keeps tolower defined for bytes with the high bit set.
  for (char& c : segment) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // The size check leaves a segment of exactly ".asmx" unchanged; "nfeautorizacao4.asmx" becomes
  // "nfeautorizacao4".
  if (segment.size() > 5 && segment.ends_with(".asmx")) segment.resize(segment.size() - 5);
  for (const auto& p : kPaths)
    if (segment == p.segment) return &serviceInfo(p.id);
  return nullptr;
}

// Example: the Status row yields the prefix followed by "NFeStatusServico4".
std::string wsdlNamespace(const ServiceInfo& service) { return std::string(kWsdlNamespacePrefix) + service.name; }

}  // namespace sim::sefaz
