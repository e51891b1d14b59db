#include "processor/operations/stored_xml.h"

#include "fiscal/nfe/xml_io.h"
#include "shared/text.h"

namespace dorvane {

// The document as it is kept: the signed XML exactly as it went out, wrapped with its
// protocol once there is one, so the stored digest is the one SEFAZ registered.
std::string authorisedXml(const fiscal::nfe::NfeEntry& entry) {
  const std::string& xml = entry.xmlOriginal;
  if (xml.empty()) return entry.processedXml();
  if (!entry.doc.protNFe.isSet() || entry.doc.protNFe.nProt.empty() ||
      xml.find("<nfeProc") != std::string::npos)
    return xml;
  std::string body = xml;
  if (body.rfind("<?xml", 0) == 0) {
    const size_t end = body.find("?>");
    if (end != std::string::npos) body.erase(0, end + 2);
  }
  return std::string(fiscal::nfe::kXmlDeclaration) + "<nfeProc versao=\"" +
         (entry.doc.infNFe.versao.empty() ? "4.00" : entry.doc.infNFe.versao) +
         "\" xmlns=\"http://www.portalfiscal.inf.br/nfe\">" + body +
         fiscal::nfe::writeProtNFeXml(entry.doc.protNFe) + "</nfeProc>";
}

std::string keyOfId(const std::string& id) {
  return shared::replaceAll(shared::upperCase(id), "NFE", "");
}

}  // namespace dorvane
