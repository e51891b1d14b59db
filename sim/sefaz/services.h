// The six NF-e 4.00 web services the emulator serves, and which one a URL path names.
#pragma once

#include <string>
#include <string_view>

namespace sim::sefaz {

enum class ServiceId { Status, Authorisation, Receipt, Consultation, Voiding, Event };

struct ServiceInfo {
  ServiceId id;
  const char* name;         // WSDL service: the namespace suffix (NFeStatusServico4 ...)
  const char* operation;    // SOAP operation (action = namespace + "/" + operation)
  const char* requestRoot;  // consStatServ ...
  const char* answerRoot;   // retConsStatServ ...
  const char* version;      // versao of both messages
};

inline constexpr const char* kNfeNamespace = "http://www.portalfiscal.inf.br/nfe";
inline constexpr const char* kWsdlNamespacePrefix = "http://www.portalfiscal.inf.br/nfe/wsdl/";
inline constexpr const char* kSoap12Namespace = "http://www.w3.org/2003/05/soap-envelope";

const ServiceInfo& serviceInfo(ServiceId id);
// By WSDL service name; nullptr when unknown.
const ServiceInfo* serviceByName(std::string_view name);
// By the URL path of a request ("/ws/NFeAutorizacao4.asmx", "/services2/services/NfeConsulta4"):
// the last segment, without ".asmx" and a query, in any letter case. The authorizers publish
// the same services under many paths; the last segment is what they share.
const ServiceInfo* serviceByPath(std::string_view path);
std::string wsdlNamespace(const ServiceInfo& service);

}  // namespace sim::sefaz
