/*
 * Converts one TXT file to an unsigned NF-e XML file. The document is read with readNfeTxtFile and
 * written with the XML declaration, under its access key unless a name is given.
 */
#include "fiscal/txt/txt_convert.h"

#include "fiscal/nfe/document_list.h"
#include "fiscal/nfe/xml_io.h"
#include "fiscal/txt/txt_document.h"
#include "shared/files.h"

namespace fiscal::txt {

bool convertTxtFile(const std::string& txtPath, const std::string& xmlFolder, const std::string& xmlFileName,
                    const OlderLayoutValues& older, ConvertOutcome& outcome, std::string& error) {
  outcome = {};
  // A slash, backslash or colon is refused before anything is read, so the file stays inside
  // xmlFolder.
  if (xmlFileName.find_first_of("/\\:") != std::string::npos) {
    error = "Nome de arquivo XML inválido (não pode conter pastas): " + xmlFileName;
    return false;
  }
  nfe::NfeEntry entry;
  TxtInfo info;
  TxtError why;
  if (!readNfeTxtFile(txtPath, entry.doc, info, why, older)) {
    error = why.text();
    return false;
  }
  entry.xmlOriginal = std::string(nfe::kXmlDeclaration) + nfe::writeNfeXml(entry.doc);
  const std::string name = xmlFileName.empty() ? entry.doc.accessKey() + "-nfe.xml" : xmlFileName;
  const std::string path = shared::pathWithDelimiter(xmlFolder) + name;
  if (!entry.writeFile(path, {}, error)) return false;
  // outcome is filled only after the write succeeds; on any failure it stays as reset.
  outcome.xmlPath = path;
  outcome.key = entry.doc.accessKey();
  outcome.documentsDeclared = info.documentsDeclared;
  outcome.documentsFound = info.documentsFound;
  return true;
}

}  // namespace fiscal::txt
