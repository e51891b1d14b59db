/*
 * Keeps authorised documents, their events and voided ranges in memory, indexed by key and by
 * series number. When a folder is set, each addition is also written as an XML file. open rebuilds
 * memory from those files: documents first, then events sorted by file name so each attaches to an
 * already loaded document, then voided ranges. Protocol numbers met while loading raise the
 * protocol counter, and the receipt counter then starts from it. clear empties memory only.
 */
#include "sim/sefaz/document_store.h"

#include <algorithm>
#include <filesystem>

#include "fiscal/nfe/xml_tree.h"
#include "shared/files.h"
#include "shared/text.h"
#include "sim/sefaz/date_texts.h"
#include "sim/sefaz/services.h"

namespace sim::sefaz {

namespace fs = std::filesystem;
namespace xml = fiscal::nfe::xml;

namespace {

// The identity of a number in its series; an NFC-e's emission form is part of it.
std::string numberKey(const Series& s, int nNF, int tpEmis) {
  // For example, NF-e number 123 of series 1 in cUF 35 becomes "35|<cnpj>|55|1|123". An NFC-e adds
  // "|tpEmis", so one NFC-e number can be held once per emission form, while an NF-e number is
  // shared by all forms.
  std::string out = std::to_string(s.cUF) + "|" + s.cnpj + "|" + std::to_string(s.mod) + "|" +
                    std::to_string(s.serie) + "|" + std::to_string(nNF);
  if (s.mod == 65) out += "|" + std::to_string(tpEmis);
  return out;
}

bool covers(const VoidRecord& range, const Series& series, int nNF) {
  // Both ends are inclusive, and the whole series (cUF, CNPJ, mod, serie) must match.
  return range.series == series && nNF >= range.ini && nNF <= range.fin;
}

// The request element and our answer element that a kept file holds once each: as they
// stand in the file, and as trees of their own.
struct KeptFile {
  // These views point into the text handed to readKept, which must outlive them.
  std::string_view request, answer;
  xml::Doc requestTree, answerTree;
  xmlNode* inRequest(const char* name) const { return xml::child(xmlDocGetRootElement(requestTree.get()), name); }
  xmlNode* inAnswer(const char* name) const { return xml::child(xmlDocGetRootElement(answerTree.get()), name); }
};

bool readKept(const std::string& text, const char* request, const char* answer, KeptFile& kept) {
  const std::vector<std::string_view> requests = rawElements(text, request), answers = rawElements(text, answer);
  // A file with none, or more than one, of either element is refused.
  if (requests.size() != 1 || answers.size() != 1) return false;
  kept.request = requests[0];
  kept.answer = answers[0];
  kept.requestTree = xml::parse(standalone(kept.request));
  kept.answerTree = xml::parse(standalone(kept.answer));
  return true;
}

std::string wrapped(const char* root, const std::string& sent, const std::string& ours, const char* version) {
  return std::string("<") + root + " xmlns=\"" + kNfeNamespace + "\" versao=\"" + version + "\">" + sent + ours +
         "</" + root + ">";
}

void attach(DocRecord& document, EventRecord event) {
  // Only a cancellation changes cancelStat: 151 when it was answered 155, else 101. Other event
  // types are only appended.
  if (event.tpEvento == kCancellationEvent) document.cancelStat = event.cStat == 155 ? 151 : 101;
  document.events.push_back(std::move(event));
}

}  // namespace

VoidRecord rangeOf(xmlNode* infInut) {
  VoidRecord v;
  v.series = Series{numberAt(infInut, {"cUF"}), xml::text(infInut, "CNPJ"), numberAt(infInut, {"mod"}),
                    numberAt(infInut, {"serie"})};
  v.ini = numberAt(infInut, {"nNFIni"});
  v.fin = numberAt(infInut, {"nNFFin"});
  return v;
}

std::string procEventoXml(const EventRecord& e) {
  return wrapped("procEventoNFe", e.eventoXml, e.retEventoXml, "1.00");
}

DocumentStore::DocumentStore(std::string folder) : folder_(std::move(folder)) {}

void DocumentStore::clear() {
  docs_.clear();
  byNumber_.clear();
  voided_.clear();
  protocols_ = receipts_ = 0;
}

DocRecord* DocumentStore::find(const std::string& key) {
  auto found = docs_.find(key);
  return found == docs_.end() ? nullptr : &found->second;
}

const DocRecord* DocumentStore::find(const std::string& key) const {
  auto found = docs_.find(key);
  return found == docs_.end() ? nullptr : &found->second;
}

const DocRecord* DocumentStore::holding(const Series& series, int nNF, int tpEmis) const {
  auto taken = byNumber_.find(numberKey(series, nNF, tpEmis));
  if (taken == byNumber_.end()) return nullptr;
  return find(taken->second);
}

bool DocumentStore::voided(const Series& series, int nNF) const {
  return std::any_of(voided_.begin(), voided_.end(), [&](const VoidRecord& v) { return covers(v, series, nNF); });
}

bool DocumentStore::holdsNumberIn(const VoidRecord& range) const {
  return std::any_of(docs_.begin(), docs_.end(),
                     [&](const auto& entry) { return covers(range, entry.second.nfe.series, entry.second.nfe.nNF); });
}

// ---------------------------------------------------------------- keeping

void DocumentStore::add(DocRecord document) {
  // The file is written before the record enters memory, and memory is updated even when no folder
  // is set.
  save(document.key + "-nfeProc.xml", wrapped("nfeProc", document.nfe.text, document.protXml, "4.00"));
  keep(std::move(document));
}

void DocumentStore::addEvent(DocRecord& document, EventRecord event) {
  // nSeq is written as two digits, 7 becoming "07", so file names sort in sequence order.
  const std::string seq = shared::padLeft(std::to_string(event.nSeq % 100), 2, '0');
  save(document.key + "-" + std::to_string(event.tpEvento) + "-" + seq + "-procEventoNFe.xml", procEventoXml(event));
  attach(document, std::move(event));
}

void DocumentStore::addVoided(VoidRecord range) {
  save(range.id + "-procInutNFe.xml", wrapped("ProcInutNFe", range.inutXml, range.retInutXml, "4.00"));
  voided_.push_back(std::move(range));
}

void DocumentStore::save(const std::string& name, const std::string& xml) const {
  if (folder_.empty()) return;
  // Written beside and renamed, so a crash never leaves half a file for the next start.
  const fs::path target = fs::path(folder_) / name;
  fs::path temporary = target;
  temporary += ".tmp";
  std::error_code ec;
  // Only a complete temporary file is renamed over the target; if the write fails, nothing is
  // renamed.
  if (shared::writeFileBytes(temporary.string(), xml)) fs::rename(temporary, target, ec);
}

// ---------------------------------------------------------------- reading the folder

bool DocumentStore::open(std::string& error) {
  if (folder_.empty()) return true;
  std::error_code ec;
  // Whether the folder can be used is decided by is_directory, not by the result of
  // create_directories.
  fs::create_directories(folder_, ec);
  if (!fs::is_directory(folder_, ec)) {
    error = "Pasta de dados inacessível: " + folder_;
    return false;
  }
  std::vector<fs::path> docs, events, voids;
  // Files with any other ending are ignored.
  for (const auto& entry : fs::directory_iterator(folder_, ec)) {
    const std::string name = entry.path().filename().string();
    if (name.ends_with("-nfeProc.xml")) docs.push_back(entry.path());
    else if (name.ends_with("-procEventoNFe.xml")) events.push_back(entry.path());
    else if (name.ends_with("-procInutNFe.xml")) voids.push_back(entry.path());
  }
  if (ec) {
    error = "Pasta de dados ilegível: " + folder_;
    return false;
  }
  // Sorting puts each key's events in ascending tpEvento, then sequence. Documents are loaded
  // first because loadEvent fails when the document is not found.
  std::sort(events.begin(), events.end());
  for (const fs::path& path : docs)
    if (!load(path.string(), &DocumentStore::loadDocument, error)) return false;
  for (const fs::path& path : events)
    if (!load(path.string(), &DocumentStore::loadEvent, error)) return false;
  for (const fs::path& path : voids)
    if (!load(path.string(), &DocumentStore::loadVoided, error)) return false;
  // New receipts are numbered after the highest protocol found in the folder.
  receipts_ = protocols_;
  return true;
}

bool DocumentStore::load(const std::string& path, bool (DocumentStore::*reader)(const std::string&),
                         std::string& error) {
  std::string text;
  // Any read or parse failure stops open with an error that names the file.
  if (shared::readFileBytes(path, text) && (this->*reader)(text)) return true;
  error = "Arquivo da pasta de dados ilegível: " + path;
  return false;
}

bool DocumentStore::loadDocument(const std::string& text) {
  KeptFile kept;
  DocRecord d;
  if (!readKept(text, "NFe", "protNFe", kept) || !readNfe(kept.request, d.nfe)) return false;
  xmlNode* inf = kept.inAnswer("infProt");
  d.key = xml::text(inf, "chNFe");
  d.nProt = xml::text(inf, "nProt");
  d.digVal = xml::text(inf, "digVal");
  d.cStat = numberAt(inf, {"cStat"});
  // A file is refused when its key is not 44 characters, it has no nProt, or its dhRecbto does not
  // parse; authorisedAt comes from that dhRecbto.
  if (d.key.size() != 44 || d.nProt.empty() || !parseDateTime(xml::text(inf, "dhRecbto"), d.authorisedAt))
    return false;
  // The receipt is not part of the file; the protocol stands in for it.
  d.nRec = d.nProt;
  d.protXml = std::string(kept.answer);
  noteProtocol(d.nProt);
  keep(std::move(d));
  return true;
}

bool DocumentStore::loadEvent(const std::string& text) {
  KeptFile kept;
  if (!readKept(text, "evento", "retEvento", kept)) return false;
  xmlNode* inf = kept.inRequest("infEvento");
  xmlNode* retInf = kept.inAnswer("infEvento");
  // An event whose document is not kept fails its file, and open fails with it.
  DocRecord* document = find(xml::text(inf, "chNFe"));
  if (!inf || !retInf || !document) return false;
  EventRecord e;
  e.tpEvento = numberAt(inf, {"tpEvento"});
  e.nSeq = numberAt(inf, {"nSeqEvento"});
  e.cStat = numberAt(retInf, {"cStat"});
  e.nProt = xml::text(retInf, "nProt");
  e.eventoXml = std::string(kept.request);
  e.retEventoXml = std::string(kept.answer);
  noteProtocol(e.nProt);
  attach(*document, std::move(e));
  return true;
}

bool DocumentStore::loadVoided(const std::string& text) {
  KeptFile kept;
  if (!readKept(text, "inutNFe", "retInutNFe", kept)) return false;
  xmlNode* inf = kept.inRequest("infInut");
  VoidRecord v = rangeOf(inf);
  v.nProt = xml::text(kept.inAnswer("infInut"), "nProt");
  // The range is refused when the request has no infInut or the answer gives no nProt.
  if (!inf || v.nProt.empty()) return false;
  v.id = xml::attribute(inf, "Id");
  v.inutXml = std::string(kept.request);
  v.retInutXml = std::string(kept.answer);
  noteProtocol(v.nProt);
  voided_.push_back(std::move(v));
  return true;
}

void DocumentStore::keep(DocRecord document) {
  // A later document with the same number key replaces the index entry, while the earlier record
  // stays in docs_.
  byNumber_[numberKey(document.nfe.series, document.nfe.nNF, document.nfe.tpEmis)] = document.key;
  // The key is copied first because the document is moved in the next statement.
  const std::string key = document.key;
  docs_[key] = std::move(document);
}

void DocumentStore::noteProtocol(const std::string& nProt) {
  // Example: nProt "135000000000123" has last 10 digits "0000000123", giving 123. Protocols
  // shorter than 10 characters are ignored.
  if (nProt.size() >= 10) protocols_ = std::max(protocols_, std::stoll(nProt.substr(nProt.size() - 10)));
}

}  // namespace sim::sefaz
