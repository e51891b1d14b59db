// XML writer and reader of the NF-e/NFC-e document model (layout 4.00, PL_010 v1.30).
// The writer follows the element order, occurrence and number formats of the schema; the
// reader loads what the writer writes and what SEFAZ returns (NFe, nfeProc). Writing what
// was read gives the same bytes for documents this writer produced.
#pragma once

#include <string>
#include <string_view>

#include "fiscal/nfe/document.h"
#include "fiscal/nfe/writer_marks.h"

namespace fiscal::nfe {

inline constexpr const char* kNfeNamespace = "http://www.portalfiscal.inf.br/nfe";
inline constexpr const char* kXmlDeclaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";

// <NFe xmlns="..."><infNFe>...</infNFe>[<infNFeSupl>][<Signature>]</NFe>, no declaration.
std::string writeNfeXml(const NfeDocument& doc);
// The same, noting in marks where the text departs from the forms its signature needs
// (writer_marks.h), so that it can be signed without reading it back.
std::string writeNfeXml(const NfeDocument& doc, WriterMarks& marks);
// The XML declaration, then <nfeProc versao="4.00" xmlns="..."> with the NFe and protNFe.
std::string writeNfeProcXml(const NfeDocument& doc);
// <protNFe versao="...">...</protNFe> of the processing data.
std::string writeProtNFeXml(const ProtNFe& prot);

// Loads an NFe, an nfeProc, or any document whose first NFe element is the document (the
// protNFe beside it, when present, fills doc.protNFe). False with an error text when the
// text is not XML, holds no NFe or a value cannot be read.
bool readNfeXml(std::string_view xml, NfeDocument& doc, std::string& error);
// Reads a protNFe element (root or the first one found anywhere in the text).
bool readProtNFeXml(std::string_view xml, ProtNFe& prot, std::string& error);

// Date-time texts: "AAAA-MM-DDThh:mm:ss-03:00". An unset offset uses defaultOffsetMinutes.
std::string formatTimestamp(const Timestamp& t, int defaultOffsetMinutes);
bool parseTimestamp(std::string_view text, Timestamp& out);
std::string formatDate(const Date& d);
bool parseDate(std::string_view text, Date& out);

// Escapes & < > " for element text and attribute values.
std::string xmlEscape(std::string_view text);

}  // namespace fiscal::nfe
