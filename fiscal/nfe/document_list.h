// The document list of the fiscal component (the "NotasFiscais" side of FISDOC): load,
// generate, sign, validate and write NF-e/NFC-e documents.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "fiscal/nfe/document.h"
#include "fiscal/nfe/writer_marks.h"

namespace fiscal::net {
class Certificate;
}

namespace fiscal::nfe {

// What generation needs beyond the document: the QR code of the NFC-e and the responsible
// technician's code.
struct GenerationSettings {
  int qrCodeVersion = 2;        // 1, 2 or 3
  std::string idCSC, csc;       // NFC-e QR code v1/v2
  std::string idCSRT, csrt;     // responsible technician (hashCSRT) when csrt is not empty
};

// Completes a document for its XML: the access key (cDV, infNFe/@Id when empty), hashCSRT
// and, for an NFC-e issued on-line, infNFeSupl. False with an error text.
bool completeDocument(NfeDocument& doc, const GenerationSettings& settings, std::string& error);
// The access key formed from the document's fields (whatever its Id says).
bool composeDocumentKey(const InfNFe& inf, std::string& key, std::string& error);

// One document of the list with its XML texts.
struct NfeEntry {
  NfeDocument doc;
  std::string xmlOriginal;   // XMLOriginal: the last generated, signed or loaded XML
  std::string fileName;      // NomeArq: the file it was loaded from or written to
  bool loadedFromStorageForm = false;
  // xmlOriginal is the writer's unsigned text as generateXml left it: signing can take it
  // as it stands, without parsing it back (clear it when changing the text).
  bool xmlFromWriter = false;
  // Where that text departs from the forms its signature needs, noted as it was written.
  WriterMarks writerMarks;

  // GerarXML: completes the document and generates its XML (xmlOriginal := the XML).
  bool generateXml(const GenerationSettings& settings, std::string& error);
  // The same, with a copy of the text in xml.
  bool generateXml(const GenerationSettings& settings, std::string& xml, std::string& error);
  // GravarXML: writes xmlOriginal (generated when empty) to folder/name; default name
  // key + "-nfe.xml"; folder empty: the name as given. Sets fileName.
  bool writeFile(const std::string& name, const std::string& folder, std::string& error);
  // What writeFile writes: xmlOriginal, or the processed text when there is none yet.
  std::string fileText() const { return xmlOriginal.empty() ? processedXml() : xmlOriginal; }
  // The nfeProc text when the document has processing data, else xmlOriginal.
  std::string processedXml() const;
};

class NfeDocumentList {
public:
  GenerationSettings settings;

  void clear() { entries_.clear(); }
  NfeEntry& add();
  std::size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  NfeEntry& operator[](std::size_t i) { return entries_[i]; }
  const NfeEntry& operator[](std::size_t i) const { return entries_[i]; }
  std::vector<NfeEntry>& entries() { return entries_; }

  // LoadFromString: an NFe, an nfeProc, or either in the storage form of
  // shared::xmlStorageText(xml, false) (detected and turned back). Adds one entry.
  bool loadFromString(std::string_view text, std::string& error);
  // LoadFromFile: as loadFromString; the entry's fileName is the path.
  bool loadFromFile(const std::string& path, std::string& error);

  // GerarNFe: generates the XML of every document.
  bool generate(std::string& error);
  // Assinar: signs every document's XML (generated first when needed): straight from the
  // writer's text when it is that (signWriterNfe with its marks; signWrittenNfe when the
  // text no longer has the length written), else with signXml ("infNFe"); for an NFC-e in
  // offline contingency (tpEmis 9), the QR code is computed from the signature afterwards.
  // The certificate must stay alive while the list signs.
  void setCertificate(const net::Certificate* certificate) { certificate_ = certificate; }
  bool sign(std::string& error);
  // Validar: every document against the schema folder.
  bool validate(const std::string& schemaFolder, std::string& error);

private:
  std::vector<NfeEntry> entries_;
  const net::Certificate* certificate_ = nullptr;
};

// Whether a text is in the storage form (xmlStorageText towards storage) rather than XML.
bool looksLikeStorageForm(std::string_view text);

}  // namespace fiscal::nfe
