#include "sim/sefaz/authority.h"

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <set>

#include "fiscal/nfe/access_key.h"
#include "fiscal/nfe/qrcode.h"
#include "fiscal/nfe/schema_validator.h"
#include "fiscal/nfe/xml_io.h"
#include "fiscal/nfe/xml_signature.h"
#include "shared/files.h"
#include "sim/sefaz/cert_identity.h"
#include "sim/sefaz/status_texts.h"

namespace sim::sefaz {

namespace fs = std::filesystem;
using fiscal::nfe::xmlEscape;

namespace {

constexpr const char* kVerAplic = "SEFAZSIM-4.00";

// ---------------------------------------------------------------- XML reading

struct Doc {
  xmlDoc* doc = nullptr;
  explicit Doc(std::string_view text) {
    if (text.size() < 0x7fffffff)
      doc = xmlReadMemory(text.data(), static_cast<int>(text.size()), "message.xml", nullptr,
                          XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
  }
  ~Doc() {
    if (doc) xmlFreeDoc(doc);
  }
  Doc(const Doc&) = delete;
  Doc& operator=(const Doc&) = delete;
  explicit operator bool() const { return doc != nullptr; }
  xmlNode* root() const { return doc ? xmlDocGetRootElement(doc) : nullptr; }
};

std::string nameOf(const xmlNode* node) { return node ? reinterpret_cast<const char*>(node->name) : ""; }

xmlNode* child(xmlNode* parent, std::string_view name) {
  if (!parent) return nullptr;
  for (xmlNode* c = parent->children; c; c = c->next)
    if (c->type == XML_ELEMENT_NODE && nameOf(c) == name) return c;
  return nullptr;
}

std::vector<xmlNode*> children(xmlNode* parent, std::string_view name) {
  std::vector<xmlNode*> out;
  if (!parent) return out;
  for (xmlNode* c = parent->children; c; c = c->next)
    if (c->type == XML_ELEMENT_NODE && nameOf(c) == name) out.push_back(c);
  return out;
}

std::string textOf(xmlNode* node) {
  if (!node) return {};
  xmlChar* content = xmlNodeGetContent(node);
  std::string text = content ? reinterpret_cast<const char*>(content) : "";
  xmlFree(content);
  return text;
}

// Text of the element at the end of a path of child names.
std::string at(xmlNode* node, std::initializer_list<std::string_view> path) {
  for (std::string_view name : path) node = child(node, name);
  return textOf(node);
}

std::string attribute(xmlNode* node, const char* name) {
  if (!node) return {};
  xmlChar* value = xmlGetProp(node, reinterpret_cast<const xmlChar*>(name));
  std::string text = value ? reinterpret_cast<const char*>(value) : "";
  xmlFree(value);
  return text;
}

bool hasAttribute(xmlNode* node, const char* name) {
  return node && xmlHasProp(node, reinterpret_cast<const xmlChar*>(name)) != nullptr;
}

int toInt(const std::string& text, int fallback = 0) {
  if (text.empty() || text.size() > 9) return fallback;
  int value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return fallback;
    value = value * 10 + (c - '0');
  }
  return value;
}

std::string padded(const std::string& digits, size_t width) {
  return digits.size() >= width ? digits : std::string(width - digits.size(), '0') + digits;
}

std::string el(std::string_view name, std::string_view value) {
  std::string out;
  out.reserve(name.size() * 2 + value.size() + 5);
  out.append("<").append(name).append(">").append(xmlEscape(value)).append("</").append(name).append(">");
  return out;
}
std::string el(std::string_view name, long long value) { return el(name, std::to_string(value)); }

// Line breaks, tabs or spaces between tags, or around the message (588).
bool hasEditCharacters(std::string_view message) {
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  if (!message.empty() && (space(message.front()) || space(message.back()))) return true;
  for (size_t i = message.find('>'); i != std::string_view::npos; i = message.find('>', i + 1)) {
    size_t j = i + 1;
    while (j < message.size() && space(message[j])) ++j;
    if (j > i + 1 && j < message.size() && message[j] == '<') return true;
  }
  return false;
}

// An element cut out of its batch keeps the NF-e namespace it inherited.
std::string standalone(std::string_view raw) {
  size_t end = raw.find('>');
  std::string_view startTag = raw.substr(0, end);
  if (startTag.find("xmlns=") != std::string_view::npos) return std::string(raw);
  size_t nameEnd = 1;
  while (nameEnd < raw.size() && raw[nameEnd] != ' ' && raw[nameEnd] != '>' && raw[nameEnd] != '/') ++nameEnd;
  return std::string(raw.substr(0, nameEnd)) + " xmlns=\"" + kNfeNamespace + "\"" + std::string(raw.substr(nameEnd));
}

// 297 for a digest or signature value that does not verify, 298 for anything else wrong
// with the signature (missing, outside the profile, unreadable certificate).
int signatureProblem(const std::string& xml) {
  std::string error;
  if (fiscal::nfe::verifyXml(xml, error)) return 0;
  if (error.find("DigestValue") != std::string::npos || error.find("SignatureValue") != std::string::npos)
    return 297;
  return 298;
}

std::string digestValue(std::string_view xml) {
  size_t begin = xml.find("<DigestValue>");
  if (begin == std::string_view::npos) return {};
  begin += 13;
  size_t end = xml.find("</DigestValue>", begin);
  return end == std::string_view::npos ? std::string() : std::string(xml.substr(begin, end - begin));
}

std::string signerCnpjRoot(std::string_view xml) { return signerCnpj(xml).substr(0, 8); }

// 0 when the key is sound, else the rejection for it.
int keyProblem(const std::string& key) {
  if (key.size() != 44) return 236;
  if (fiscal::nfe::keyCheckDigit(key.substr(0, 43)) != key[43] - '0') return 236;
  if (fiscal::nfe::ufAcronym(toInt(key.substr(0, 2))).empty()) return 614;
  int month = toInt(key.substr(4, 2));
  if (month < 1 || month > 12) return 616;
  if (key.substr(20, 2) != "55" && key.substr(20, 2) != "65") return 618;
  if (toInt(key.substr(25, 9)) == 0) return 619;
  return 0;
}

std::string cnpjRoot(const std::string& cnpj) { return cnpj.substr(0, 8); }

struct NfeFields {
  std::string text;  // standalone signed NFe
  std::string id, key, composed43;
  int cUF = 0, mod = 0, serie = 0, nNF = 0, cNF = 0, tpEmis = 0, cDV = -1, tpAmb = 0;
  std::string cnpj;  // CNPJ, or the CPF padded to 14 as in the key
  bool byCpf = false;
  std::string dhEmiText;
  long long dhEmi = 0;
  bool dhEmiOk = false;
};

bool readNfe(std::string_view raw, NfeFields& f) {
  f.text = standalone(raw);
  Doc doc(f.text);
  xmlNode* inf = child(doc.root(), "infNFe");
  if (!inf) return false;
  xmlNode* ide = child(inf, "ide");
  f.id = attribute(inf, "Id");
  f.cUF = toInt(at(ide, {"cUF"}));
  f.mod = toInt(at(ide, {"mod"}));
  f.serie = toInt(at(ide, {"serie"}));
  f.nNF = toInt(at(ide, {"nNF"}));
  f.cNF = toInt(at(ide, {"cNF"}));
  f.tpEmis = toInt(at(ide, {"tpEmis"}));
  f.cDV = toInt(at(ide, {"cDV"}), -1);
  f.tpAmb = toInt(at(ide, {"tpAmb"}));
  f.dhEmiText = at(ide, {"dhEmi"});
  f.dhEmiOk = parseDateTime(f.dhEmiText, f.dhEmi);
  xmlNode* emit = child(inf, "emit");
  f.cnpj = at(emit, {"CNPJ"});
  if (f.cnpj.empty()) {
    f.byCpf = true;
    f.cnpj = "000" + at(emit, {"CPF"});
  }
  std::string yymm = f.dhEmiText.size() >= 7 ? f.dhEmiText.substr(2, 2) + f.dhEmiText.substr(5, 2) : "0000";
  f.composed43 = padded(std::to_string(f.cUF), 2) + yymm + f.cnpj + padded(std::to_string(f.mod), 2) +
                 padded(std::to_string(f.serie), 3) + padded(std::to_string(f.nNF), 9) + std::to_string(f.tpEmis) +
                 padded(at(ide, {"cNF"}), 8);
  f.key = f.id.size() == 47 && f.id.starts_with("NFe") ? f.id.substr(3)
                                                       : f.composed43 + std::to_string(std::max(f.cDV, 0));
  return true;
}

std::string naturalKey(int cUF, const std::string& cnpj, int mod, int serie, int nNF, int tpEmis) {
  std::string out = std::to_string(cUF) + "|" + cnpj + "|" + std::to_string(mod) + "|" + std::to_string(serie) +
                    "|" + std::to_string(nNF);
  // For an NFC-e the emission form is part of the number's identity.
  if (mod == 65) out += "|" + std::to_string(tpEmis);
  return out;
}

std::string replaceAll(std::string text, std::string_view from, std::string_view to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

// The catalogue text with its brackets filled.
std::string motive(int cStat, const std::string& nRec = {}, const std::string& chNFe = {}) {
  std::string text = statusText(cStat);
  if (!nRec.empty()) text = replaceAll(text, "[nRec:999999999999999]", "[nRec:" + nRec + "]");
  if (!chNFe.empty())
    text = replaceAll(text, "[chNFe: 99999999999999999999999999999999999999999999]", "[chNFe: " + chNFe + "]");
  return text;
}

}  // namespace

// ---------------------------------------------------------------- dates

namespace {
long long daysFromCivil(long long y, unsigned m, unsigned d) {
  y -= m <= 2;
  const long long era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<long long>(doe) - 719468;
}
void civilFromDays(long long z, int& y, int& m, int& d) {
  z += 719468;
  const long long era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  y = static_cast<int>(static_cast<long long>(yoe) + era * 400 + (m <= 2));
}
}  // namespace

bool parseDateTime(std::string_view text, long long& unixTime) {
  if (text.size() != 25) return false;
  auto num = [&](size_t pos, size_t len, int& out) {
    out = 0;
    for (size_t i = pos; i < pos + len; ++i) {
      if (text[i] < '0' || text[i] > '9') return false;
      out = out * 10 + (text[i] - '0');
    }
    return true;
  };
  int y, mo, d, h, mi, s, oh, om;
  if (!num(0, 4, y) || text[4] != '-' || !num(5, 2, mo) || text[7] != '-' || !num(8, 2, d) || text[10] != 'T' ||
      !num(11, 2, h) || text[13] != ':' || !num(14, 2, mi) || text[16] != ':' || !num(17, 2, s) ||
      (text[19] != '+' && text[19] != '-') || !num(20, 2, oh) || text[22] != ':' || !num(23, 2, om))
    return false;
  if (mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || s > 59 || oh > 14 || om > 59) return false;
  long long offset = (oh * 60 + om) * 60LL * (text[19] == '-' ? -1 : 1);
  unixTime = daysFromCivil(y, static_cast<unsigned>(mo), static_cast<unsigned>(d)) * 86400 + h * 3600 + mi * 60 + s -
             offset;
  return true;
}

std::string formatDateTime(long long unixTime, int offsetMinutes) {
  long long local = unixTime + offsetMinutes * 60LL;
  long long days = local >= 0 ? local / 86400 : (local - 86399) / 86400;
  long long secs = local - days * 86400;
  int y, m, d;
  civilFromDays(days, y, m, d);
  int off = offsetMinutes < 0 ? -offsetMinutes : offsetMinutes;
  char buffer[40];
  std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02dT%02d:%02d:%02d%c%02d:%02d", y, m, d,
                static_cast<int>(secs / 3600), static_cast<int>(secs / 60 % 60), static_cast<int>(secs % 60),
                offsetMinutes < 0 ? '-' : '+', off / 60, off % 60);
  return buffer;
}

std::vector<std::string_view> rawElements(std::string_view xml, std::string_view name) {
  std::vector<std::string_view> out;
  const std::string open = "<" + std::string(name);
  const std::string close = "</" + std::string(name) + ">";
  size_t pos = 0;
  while ((pos = xml.find(open, pos)) != std::string_view::npos) {
    size_t after = pos + open.size();
    if (after >= xml.size()) break;
    char c = xml[after];
    if (c != ' ' && c != '>' && c != '/' && c != '\t' && c != '\r' && c != '\n') {
      pos = after;
      continue;
    }
    size_t tagEnd = xml.find('>', after);
    if (tagEnd == std::string_view::npos) break;
    size_t end;
    if (xml[tagEnd - 1] == '/') {
      end = tagEnd + 1;
    } else {
      size_t closeAt = xml.find(close, tagEnd);
      if (closeAt == std::string_view::npos) break;
      end = closeAt + close.size();
    }
    out.push_back(xml.substr(pos, end - pos));
    pos = end;
  }
  return out;
}

// ---------------------------------------------------------------- the store

struct EventRecord {
  int tpEvento = 0;
  int nSeq = 0;
  int cStat = 0;
  std::string nProt;
  std::string eventoXml;     // as sent, signed
  std::string retEventoXml;  // our answer for it
};

struct DocRecord {
  std::string key;
  int cUF = 0, mod = 0, serie = 0, nNF = 0, tpEmis = 0;
  std::string cnpj;
  long long dhEmi = 0, authorisedAt = 0;
  std::string nProt, digVal, nRec;
  int cStat = 100;
  std::string nfeXml, protXml;
  int cancelStat = 0;  // 101 or 151 once cancelled
  std::vector<EventRecord> events;
};

struct VoidRecord {
  int cUF = 0, mod = 0, serie = 0, ini = 0, fin = 0;
  std::string cnpj, nProt;
};

struct ReceiptRecord {
  std::string cnpj;
  int cUF = 0;
  std::chrono::steady_clock::time_point readyAt;
  std::vector<std::string> protXmls;
};

// A document refused lately: since its first rejection, how many times it was rejected.
struct RepeatRecord {
  long long since = 0;
  int rejections = 0;
};

struct Authority::Store {
  std::map<std::string, DocRecord> docs;          // by key
  std::map<std::string, RepeatRecord> refused;    // by key and SHA-1 of the signed NFe
  std::map<std::string, std::string> byNumber;    // natural key -> key
  std::vector<VoidRecord> voided;
  std::map<std::string, ReceiptRecord> receipts;  // by nRec
  long long sequence = 0;                         // of protocols
  long long receiptSequence = 0;
};

namespace {

std::string protocolNumber(int cUF, long long now, long long sequence) {
  int y, m, d;
  civilFromDays(now / 86400, y, m, d);
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "1%02d%02d%010lld", cUF % 100, y % 100, sequence % 10000000000LL);
  return buffer;
}

std::string receiptNumber(int cUF, long long sequence) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%02d1%012lld", cUF % 100, sequence % 1000000000000LL);
  return buffer;
}

std::string openRoot(const ServiceInfo& s) {
  return std::string("<") + s.answerRoot + " xmlns=\"" + kNfeNamespace + "\" versao=\"" + s.version + "\">";
}
std::string closeRoot(const ServiceInfo& s) { return std::string("</") + s.answerRoot + ">"; }

std::string protXml(int tpAmb, const std::string& key, const std::string& dhRecbto, const std::string& nProt,
                    const std::string& digVal, int cStat, const std::string& xMotivo) {
  std::string out = "<protNFe versao=\"4.00\"><infProt>";
  out += el("tpAmb", tpAmb) + el("verAplic", kVerAplic) + el("chNFe", key) + el("dhRecbto", dhRecbto);
  if (!nProt.empty()) out += el("nProt", nProt);
  if (!digVal.empty()) out += el("digVal", digVal);
  out += el("cStat", cStat) + el("xMotivo", xMotivo) + "</infProt></protNFe>";
  return out;
}

std::string procEvento(const EventRecord& e) {
  return std::string("<procEventoNFe xmlns=\"") + kNfeNamespace + "\" versao=\"1.00\">" + e.eventoXml +
         e.retEventoXml + "</procEventoNFe>";
}

}  // namespace

// ---------------------------------------------------------------- Authority

Authority::Authority(AuthorityOptions options)
    : options_(std::move(options)),
      validator_(std::make_unique<fiscal::nfe::SchemaValidator>(options_.schemaFolder)),
      store_(std::make_unique<Store>()) {}

Authority::~Authority() = default;

long long Authority::now() const {
  using namespace std::chrono;
  return duration_cast<seconds>(system_clock::now().time_since_epoch()).count() + clockShift_;
}

void Authority::shiftClock(long long seconds) {
  std::lock_guard lock(mutex_);
  clockShift_ += seconds;
}

void Authority::reset() {
  std::lock_guard lock(mutex_);
  *store_ = Store{};
  clockShift_ = 0;
}

std::size_t Authority::documentCount() const {
  std::lock_guard lock(mutex_);
  return store_->docs.size();
}

std::string Authority::stateText() const {
  std::lock_guard lock(mutex_);
  std::string out;
  size_t cancelled = 0;
  for (const auto& [key, doc] : store_->docs)
    if (doc.cancelStat) ++cancelled;
  out += "documents=" + std::to_string(store_->docs.size()) + "\n";
  out += "cancelled=" + std::to_string(cancelled) + "\n";
  out += "voided_ranges=" + std::to_string(store_->voided.size()) + "\n";
  out += "receipts=" + std::to_string(store_->receipts.size()) + "\n";
  out += "clock_shift=" + std::to_string(clockShift_) + "\n";
  for (const auto& [key, doc] : store_->docs)
    out += "doc " + key + " " + doc.nProt + " " + std::to_string(doc.cancelStat ? doc.cancelStat : doc.cStat) + "\n";
  return out;
}

bool Authority::schemaValid(std::string_view message) {
  std::string error;
  return validator_->validate(message, error);
}

void Authority::save(const std::string& name, const std::string& xml) {
  if (options_.dataFolder.empty()) return;
  // Written beside and renamed, so a crash never leaves half a file for the next start.
  fs::path target = fs::path(options_.dataFolder) / name;
  fs::path temporary = target;
  temporary += ".tmp";
  std::error_code ec;
  if (shared::writeFileBytes(temporary.string(), xml)) fs::rename(temporary, target, ec);
}

std::string Authority::answer(ServiceId service, std::string_view message, const std::string& clientCnpj,
                              bool faulted) {
  std::lock_guard lock(mutex_);
  switch (service) {
    case ServiceId::Status: return status(message);
    case ServiceId::Authorisation: return authorise(message, clientCnpj, faulted);
    case ServiceId::Receipt: return receipt(message, clientCnpj);
    case ServiceId::Consultation: return consult(message);
    case ServiceId::Voiding: return voidNumbers(message, clientCnpj);
    case ServiceId::Event: return events(message, clientCnpj);
  }
  return {};
}

namespace {

// What a rejection of the whole message needs to be a valid answer.
struct Context {
  int tpAmb = 2;
  int cUF = 35;
  std::string nRec = "000000000000000";
  std::string chNFe;
  std::string idLote = "0";
  std::string dhRecbto;
};

std::string rejection(ServiceId id, int cStat, const std::string& xMotivo, const Context& c) {
  const ServiceInfo& s = serviceInfo(id);
  std::string out = openRoot(s);
  switch (id) {
    case ServiceId::Status:
    case ServiceId::Authorisation:
      out += el("tpAmb", c.tpAmb) + el("verAplic", kVerAplic) + el("cStat", cStat) + el("xMotivo", xMotivo) +
             el("cUF", c.cUF) + el("dhRecbto", c.dhRecbto);
      break;
    case ServiceId::Receipt:
      out += el("tpAmb", c.tpAmb) + el("verAplic", kVerAplic) + el("nRec", c.nRec) + el("cStat", cStat) +
             el("xMotivo", xMotivo) + el("cUF", c.cUF) + el("dhRecbto", c.dhRecbto);
      break;
    case ServiceId::Consultation:
      out += el("tpAmb", c.tpAmb) + el("verAplic", kVerAplic) + el("cStat", cStat) + el("xMotivo", xMotivo) +
             el("cUF", c.cUF) + el("dhRecbto", c.dhRecbto) +
             el("chNFe", c.chNFe.size() == 44 ? c.chNFe : std::string(44, '0'));
      break;
    case ServiceId::Voiding:
      out += "<infInut>" + el("tpAmb", c.tpAmb) + el("verAplic", kVerAplic) + el("cStat", cStat) +
             el("xMotivo", xMotivo) + el("cUF", c.cUF) + el("dhRecbto", c.dhRecbto) + "</infInut>";
      break;
    case ServiceId::Event:
      out += el("idLote", c.idLote) + el("tpAmb", c.tpAmb) + el("verAplic", kVerAplic) + el("cOrgao", c.cUF) +
             el("cStat", cStat) + el("xMotivo", xMotivo);
      break;
  }
  return out + closeRoot(s);
}

// Fills what can be read from a request for the answer of a rejection.
Context contextOf(ServiceId id, std::string_view message, const AuthorityLimits& limits, long long now) {
  Context c;
  c.tpAmb = limits.tpAmb;
  c.cUF = limits.defaultUf;
  Doc doc(message);
  xmlNode* root = doc.root();
  auto uf = [&](const std::string& text) {
    int v = toInt(text);
    if (!fiscal::nfe::ufAcronym(v).empty()) c.cUF = v;
  };
  switch (id) {
    case ServiceId::Status: uf(at(root, {"cUF"})); break;
    case ServiceId::Authorisation: uf(at(root, {"NFe", "infNFe", "ide", "cUF"})); break;
    case ServiceId::Receipt: {
      std::string nRec = at(root, {"nRec"});
      if (nRec.size() == 15 && toInt(nRec.substr(0, 2)) > 0) {
        c.nRec = nRec;
        uf(nRec.substr(0, 2));
      }
      break;
    }
    case ServiceId::Consultation: {
      std::string key = at(root, {"chNFe"});
      if (key.size() == 44 && std::all_of(key.begin(), key.end(), [](char ch) { return ch >= '0' && ch <= '9'; })) {
        c.chNFe = key;
        uf(key.substr(0, 2));
      }
      break;
    }
    case ServiceId::Voiding: uf(at(root, {"infInut", "cUF"})); break;
    case ServiceId::Event: {
      std::string idLote = at(root, {"idLote"});
      if (!idLote.empty() && idLote.size() <= 15 &&
          std::all_of(idLote.begin(), idLote.end(), [](char ch) { return ch >= '0' && ch <= '9'; }))
        c.idLote = idLote;
      uf(at(root, {"evento", "infEvento", "cOrgao"}));
      break;
    }
  }
  c.dhRecbto = formatDateTime(now, fiscal::nfe::ufUtcOffsetMinutes(c.cUF));
  return c;
}

// Root, namespace and version of a message: 0 or the rejection.
int envelopeProblem(ServiceId id, xmlNode* root) {
  const ServiceInfo& s = serviceInfo(id);
  bool batch = id == ServiceId::Authorisation;
  if (!root || nameOf(root) != s.requestRoot || !root->ns ||
      std::string_view(reinterpret_cast<const char*>(root->ns->href)) != kNfeNamespace)
    return batch ? 565 : 516;
  if (!hasAttribute(root, "versao")) return batch ? 568 : 517;
  std::string versao = attribute(root, "versao");
  if (versao == s.version) return 0;
  char* end = nullptr;
  double number = std::strtod(versao.c_str(), &end);
  return end != versao.c_str() && *end == '\0' && number > std::strtod(s.version, nullptr) ? 238 : 239;
}

// The checks a query message (status, receipt, consultation, voiding) passes first, in the
// authorizers' order: well-formed (243), its envelope, no edit characters (588), the schema
// (215) and, when asked, the environment at its root (252). 0 when it passes.
int queryProblem(ServiceId id, const Doc& doc, std::string_view message,
                 const std::function<bool()>& schemaValid, int environment) {
  if (!doc) return 243;
  if (int problem = envelopeProblem(id, doc.root())) return problem;
  if (hasEditCharacters(message)) return 588;
  if (!schemaValid()) return 215;
  if (environment != 0 && toInt(at(doc.root(), {"tpAmb"})) != environment) return 252;
  return 0;
}

}  // namespace

std::string Authority::forcedAnswer(ServiceId service, int cStat, std::string_view message) {
  std::lock_guard lock(mutex_);
  Context c = contextOf(service, message, options_.limits, now());
  return rejection(service, cStat, motive(cStat), c);
}

// ---------------------------------------------------------------- status

std::string Authority::status(std::string_view message) {
  const ServiceId id = ServiceId::Status;
  Context c = contextOf(id, message, options_.limits, now());
  Doc doc(message);
  if (int problem = queryProblem(id, doc, message, [&] { return schemaValid(message); },
                                 options_.limits.tpAmb))
    return rejection(id, problem, motive(problem), c);
  const ServiceInfo& s = serviceInfo(id);
  return openRoot(s) + el("tpAmb", c.tpAmb) + el("verAplic", kVerAplic) + el("cStat", 107) +
         el("xMotivo", motive(107)) + el("cUF", c.cUF) + el("dhRecbto", c.dhRecbto) +
         el("tMed", options_.limits.averageSeconds) + closeRoot(s);
}

// ---------------------------------------------------------------- authorisation

std::string Authority::authorise(std::string_view message, const std::string& clientCnpj, bool faulted) {
  const ServiceId id = ServiceId::Authorisation;
  const AuthorityLimits& L = options_.limits;
  const long long nowTime = now();
  Context c = contextOf(id, message, L, nowTime);
  Doc doc(message);
  if (!doc) return rejection(id, 243, motive(243), c);
  if (int problem = envelopeProblem(id, doc.root())) return rejection(id, problem, motive(problem), c);
  if (message.size() > L.maxBatchBytes) return rejection(id, 214, motive(214), c);
  if (hasEditCharacters(message)) return rejection(id, 588, motive(588), c);
  if (!schemaValid(message)) return rejection(id, 225, motive(225), c);

  xmlNode* root = doc.root();
  const bool synchronous = at(root, {"indSinc"}) == "1";
  std::vector<NfeFields> nfes;
  for (std::string_view raw : rawElements(message, "NFe")) {
    NfeFields f;
    if (!readNfe(raw, f)) return rejection(id, 225, motive(225), c);
    nfes.push_back(std::move(f));
  }
  if (nfes.empty()) return rejection(id, 225, motive(225), c);
  if (synchronous && nfes.size() > 1) return rejection(id, 764, motive(764), c);
  for (const NfeFields& f : nfes) {
    if (f.mod != nfes[0].mod) return rejection(id, 765, motive(765), c);
    if (f.cUF != nfes[0].cUF) return rejection(id, 476, motive(476), c);
    if (cnpjRoot(f.cnpj) != cnpjRoot(nfes[0].cnpj)) return rejection(id, 560, motive(560), c);
  }

  Store& st = *store_;
  const std::string nRec = receiptNumber(c.cUF, ++st.receiptSequence);
  std::vector<std::string> prots;
  // A client looping on a rejected document is answered 656 instead of having it evaluated
  // again. The same document (same key, byte for byte the same signed NFe) rejected
  // rejectionsBeforeBlock times (3) opens a block that lasts repetitionWindow (3600 s of the
  // emulated clock) from its first rejection: the fourth and later sendings inside it get
  // 656; the first sending after it is evaluated again and, when refused, starts the count
  // anew. Only rejections of the document count: not 204/218 (it is already here), not
  // rejections of the whole batch, not those of a call a fault rule stood in the way of.
  std::erase_if(st.refused, [&](const auto& entry) { return nowTime - entry.second.since >= L.repetitionWindow; });
  for (const NfeFields& f : nfes) {
    const std::string dhRecbto = formatDateTime(nowTime, fiscal::nfe::ufUtcOffsetMinutes(f.cUF));
    const std::string sending = f.key + " " + fiscal::nfe::sha1Hex(f.text);
    auto repeated = st.refused.find(sending);
    if (repeated != st.refused.end() && repeated->second.rejections >= L.rejectionsBeforeBlock) {
      prots.push_back(protXml(L.tpAmb, f.key, dhRecbto, {}, {}, 656, motive(656)));
      continue;
    }
    auto refuse = [&](int cStat, const std::string& text) {
      prots.push_back(protXml(L.tpAmb, f.key, dhRecbto, {}, {}, cStat, text));
      if (faulted || cStat == 204 || cStat == 218) return;
      RepeatRecord& r = st.refused.try_emplace(sending, RepeatRecord{nowTime, 0}).first->second;
      ++r.rejections;
    };
    if (int problem = signatureProblem(f.text)) {
      refuse(problem, motive(problem));
      continue;
    }
    int cDV = fiscal::nfe::keyCheckDigit(f.composed43);
    if (f.cDV != cDV) {
      refuse(253, motive(253));
      continue;
    }
    if (f.id != "NFe" + f.composed43 + std::to_string(cDV)) {
      refuse(502, motive(502));
      continue;
    }
    if (f.tpAmb != L.tpAmb) {
      refuse(252, motive(252));
      continue;
    }
    // The company that transmits and the one that signed must be the issuer's.
    if (!f.byCpf && (cnpjRoot(clientCnpj) != cnpjRoot(f.cnpj) || signerCnpjRoot(f.text) != cnpjRoot(f.cnpj))) {
      refuse(213, motive(213));
      continue;
    }
    if (fiscal::nfe::isForbiddenCNF(f.cNF, f.nNF)) {
      refuse(897, motive(897));
      continue;
    }
    if (!f.dhEmiOk) {
      refuse(225, motive(225));
      continue;
    }
    const long long age = nowTime - f.dhEmi;
    const bool contingency = f.tpEmis != 1;
    if (-age > L.clockTolerance) {
      refuse(703, motive(703));
      continue;
    }
    if (f.mod == 65 && !contingency && age > L.nfceOnlineDelay) {
      refuse(704, motive(704));
      continue;
    }
    bool nfeContingency = f.tpEmis == 2 || f.tpEmis == 4 || f.tpEmis == 5;
    if (f.mod == 55 && !nfeContingency && age > L.nfeRejectAfter) {
      refuse(228, motive(228));
      continue;
    }
    auto existing = st.docs.find(f.key);
    if (existing != st.docs.end()) {
      if (existing->second.cancelStat)
        refuse(218, motive(218, existing->second.nRec));
      else
        refuse(204, motive(204, existing->second.nRec));
      continue;
    }
    const std::string number = naturalKey(f.cUF, f.cnpj, f.mod, f.serie, f.nNF, f.tpEmis);
    auto taken = st.byNumber.find(number);
    if (taken != st.byNumber.end()) {
      refuse(539, motive(539, st.docs[taken->second].nRec, taken->second));
      continue;
    }
    bool voided = std::any_of(st.voided.begin(), st.voided.end(), [&](const VoidRecord& v) {
      return v.cUF == f.cUF && v.cnpj == f.cnpj && v.mod == f.mod && v.serie == f.serie && f.nNF >= v.ini &&
             f.nNF <= v.fin;
    });
    if (voided) {
      refuse(206, motive(206));
      continue;
    }
    DocRecord record;
    record.key = f.key;
    record.cUF = f.cUF;
    record.mod = f.mod;
    record.serie = f.serie;
    record.nNF = f.nNF;
    record.tpEmis = f.tpEmis;
    record.cnpj = f.cnpj;
    record.dhEmi = f.dhEmi;
    record.authorisedAt = nowTime;
    record.nProt = protocolNumber(f.cUF, nowTime, ++st.sequence);
    record.digVal = digestValue(f.text);
    record.nRec = nRec;
    record.cStat = f.mod == 55 && age > L.nfeLateAfter ? 150 : 100;
    record.nfeXml = f.text;
    record.protXml = protXml(L.tpAmb, f.key, dhRecbto, record.nProt, record.digVal, record.cStat, motive(record.cStat));
    prots.push_back(record.protXml);
    save(f.key + "-nfeProc.xml", std::string("<nfeProc xmlns=\"") + kNfeNamespace + "\" versao=\"4.00\">" +
                                      record.nfeXml + record.protXml + "</nfeProc>");
    st.byNumber[number] = f.key;
    st.docs[f.key] = std::move(record);
  }

  const ServiceInfo& s = serviceInfo(id);
  std::string head = el("tpAmb", L.tpAmb) + el("verAplic", kVerAplic);
  std::string tail = el("cUF", c.cUF) + el("dhRecbto", c.dhRecbto);
  if (synchronous)
    return openRoot(s) + head + el("cStat", 104) + el("xMotivo", motive(104)) + tail + prots.front() + closeRoot(s);
  ReceiptRecord& r = st.receipts[nRec];
  r.cnpj = clientCnpj;
  r.cUF = c.cUF;
  r.readyAt = std::chrono::steady_clock::now() + std::chrono::milliseconds(L.receiptDelayMs);
  r.protXmls = std::move(prots);
  return openRoot(s) + head + el("cStat", 103) + el("xMotivo", motive(103)) + tail + "<infRec>" + el("nRec", nRec) +
         el("tMed", L.averageSeconds) + "</infRec>" + closeRoot(s);
}

// ---------------------------------------------------------------- receipt

std::string Authority::receipt(std::string_view message, const std::string& clientCnpj) {
  const ServiceId id = ServiceId::Receipt;
  Context c = contextOf(id, message, options_.limits, now());
  Doc doc(message);
  if (int problem = queryProblem(id, doc, message, [&] { return schemaValid(message); },
                                 options_.limits.tpAmb))
    return rejection(id, problem, motive(problem), c);
  auto found = store_->receipts.find(at(doc.root(), {"nRec"}));
  if (found == store_->receipts.end()) return rejection(id, 106, motive(106), c);
  const ReceiptRecord& r = found->second;
  if (cnpjRoot(r.cnpj) != cnpjRoot(clientCnpj)) return rejection(id, 223, motive(223), c);
  if (std::chrono::steady_clock::now() < r.readyAt) return rejection(id, 105, motive(105), c);
  const ServiceInfo& s = serviceInfo(id);
  std::string out = openRoot(s) + el("tpAmb", c.tpAmb) + el("verAplic", kVerAplic) + el("nRec", c.nRec) +
                    el("cStat", 104) + el("xMotivo", motive(104)) + el("cUF", c.cUF) + el("dhRecbto", c.dhRecbto);
  for (const std::string& prot : r.protXmls) out += prot;
  return out + closeRoot(s);
}

// ---------------------------------------------------------------- consultation

std::string Authority::consult(std::string_view message) {
  const ServiceId id = ServiceId::Consultation;
  Context c = contextOf(id, message, options_.limits, now());
  Doc doc(message);
  if (int problem = queryProblem(id, doc, message, [&] { return schemaValid(message); },
                                 options_.limits.tpAmb))
    return rejection(id, problem, motive(problem), c);
  const std::string key = at(doc.root(), {"chNFe"});
  if (int problem = keyProblem(key)) return rejection(id, problem, motive(problem), c);
  auto found = store_->docs.find(key);
  if (found == store_->docs.end()) return rejection(id, 217, motive(217), c);
  const DocRecord& d = found->second;
  const int cStat = d.cancelStat ? d.cancelStat : d.cStat;
  const ServiceInfo& s = serviceInfo(id);
  std::string out = openRoot(s) + el("tpAmb", c.tpAmb) + el("verAplic", kVerAplic) + el("cStat", cStat) +
                    el("xMotivo", motive(cStat)) + el("cUF", c.cUF) + el("dhRecbto", c.dhRecbto) +
                    el("chNFe", key) + d.protXml;
  for (const EventRecord& e : d.events) out += procEvento(e);
  return out + closeRoot(s);
}

// ---------------------------------------------------------------- voiding

std::string Authority::voidNumbers(std::string_view message, const std::string& clientCnpj) {
  const ServiceId id = ServiceId::Voiding;
  const AuthorityLimits& L = options_.limits;
  const long long nowTime = now();
  Context c = contextOf(id, message, L, nowTime);
  Doc doc(message);
  if (int problem = queryProblem(id, doc, message, [&] { return schemaValid(message); }, 0))
    return rejection(id, problem, motive(problem), c);
  std::vector<std::string_view> raws = rawElements(message, "inutNFe");
  const std::string signedText = raws.empty() ? std::string(message) : standalone(raws.front());
  if (int problem = signatureProblem(signedText)) return rejection(id, problem, motive(problem), c);
  xmlNode* inf = child(doc.root(), "infInut");
  VoidRecord v;
  v.cUF = toInt(at(inf, {"cUF"}));
  v.cnpj = at(inf, {"CNPJ"});
  v.mod = toInt(at(inf, {"mod"}));
  v.serie = toInt(at(inf, {"serie"}));
  v.ini = toInt(at(inf, {"nNFIni"}));
  v.fin = toInt(at(inf, {"nNFFin"}));
  const int ano = toInt(at(inf, {"ano"}));
  int year, month, day;
  civilFromDays(nowTime / 86400, year, month, day);
  if (toInt(at(inf, {"tpAmb"})) != L.tpAmb) return rejection(id, 252, motive(252), c);
  if (cnpjRoot(clientCnpj) != cnpjRoot(v.cnpj) || signerCnpjRoot(signedText) != cnpjRoot(v.cnpj))
    return rejection(id, 213, motive(213), c);
  if (ano > year % 100) return rejection(id, 453, motive(453), c);
  if (ano < 6) return rejection(id, 454, motive(454), c);
  if (v.ini > v.fin) return rejection(id, 224, motive(224), c);
  if (v.fin - v.ini + 1 > L.maxVoidRange) return rejection(id, 201, motive(201), c);
  Store& st = *store_;
  for (const VoidRecord& o : st.voided) {
    if (o.cUF != v.cUF || o.cnpj != v.cnpj || o.mod != v.mod || o.serie != v.serie) continue;
    if (o.ini == v.ini && o.fin == v.fin) return rejection(id, 563, motive(563), c);
    if (o.ini <= v.fin && v.ini <= o.fin) return rejection(id, 256, motive(256), c);
  }
  for (const auto& [key, d] : st.docs)
    if (d.cUF == v.cUF && d.cnpj == v.cnpj && d.mod == v.mod && d.serie == v.serie && d.nNF >= v.ini && d.nNF <= v.fin)
      return rejection(id, 241, motive(241), c);

  v.nProt = protocolNumber(v.cUF, nowTime, ++st.sequence);
  const ServiceInfo& s = serviceInfo(id);
  std::string answer = openRoot(s) + "<infInut Id=\"ID" + v.nProt + "\">" + el("tpAmb", L.tpAmb) +
                       el("verAplic", kVerAplic) + el("cStat", 102) + el("xMotivo", motive(102)) + el("cUF", c.cUF) +
                       el("ano", padded(std::to_string(ano), 2)) + el("CNPJ", v.cnpj) + el("mod", v.mod) +
                       el("serie", v.serie) + el("nNFIni", v.ini) + el("nNFFin", v.fin) +
                       el("dhRecbto", c.dhRecbto) + el("nProt", v.nProt) + "</infInut>" + closeRoot(s);
  save(attribute(inf, "Id") + "-procInutNFe.xml",
       std::string("<ProcInutNFe xmlns=\"") + kNfeNamespace + "\" versao=\"4.00\">" + signedText + answer +
           "</ProcInutNFe>");
  st.voided.push_back(v);
  return answer;
}

// ---------------------------------------------------------------- events

std::string Authority::events(std::string_view message, const std::string& clientCnpj) {
  const ServiceId id = ServiceId::Event;
  const AuthorityLimits& L = options_.limits;
  const long long nowTime = now();
  Context c = contextOf(id, message, L, nowTime);
  Doc doc(message);
  if (!doc) return rejection(id, 243, motive(243), c);
  if (int problem = envelopeProblem(id, doc.root())) return rejection(id, problem, motive(problem), c);
  if (hasEditCharacters(message)) return rejection(id, 588, motive(588), c);
  std::vector<xmlNode*> nodes = children(doc.root(), "evento");
  for (xmlNode* e : nodes) {
    int tpEvento = toInt(at(e, {"infEvento", "tpEvento"}));
    if (tpEvento != 110111 && tpEvento != 110110) return rejection(id, 491, motive(491), c);
  }
  if (!schemaValid(message)) return rejection(id, 215, motive(215), c);
  std::vector<std::string_view> raws = rawElements(message, "evento");
  if (raws.size() != nodes.size() || nodes.empty()) return rejection(id, 215, motive(215), c);
  for (xmlNode* e : nodes)
    if (toInt(at(e, {"infEvento", "cOrgao"})) != c.cUF) return rejection(id, 477, motive(477), c);

  Store& st = *store_;
  const ServiceInfo& s = serviceInfo(id);
  std::string out = openRoot(s) + el("idLote", c.idLote) + el("tpAmb", L.tpAmb) + el("verAplic", kVerAplic) +
                    el("cOrgao", c.cUF) + el("cStat", 128) + el("xMotivo", motive(128));
  for (size_t i = 0; i < nodes.size(); ++i) {
    xmlNode* inf = child(nodes[i], "infEvento");
    const std::string eventText = standalone(raws[i]);
    const std::string key = at(inf, {"chNFe"});
    const int tpEvento = toInt(at(inf, {"tpEvento"}));
    const int nSeq = toInt(at(inf, {"nSeqEvento"}));
    const std::string author = !at(inf, {"CNPJ"}).empty() ? at(inf, {"CNPJ"}) : "000" + at(inf, {"CPF"});
    const std::string dhReg = formatDateTime(nowTime, fiscal::nfe::ufUtcOffsetMinutes(c.cUF));
    auto answerFor = [&](int cStat, const std::string& text, const std::string& nProt) {
      std::string r = "<retEvento versao=\"1.00\"><infEvento";
      if (!nProt.empty()) r += " Id=\"ID" + nProt + "\"";
      r += ">" + el("tpAmb", L.tpAmb) + el("verAplic", kVerAplic) + el("cOrgao", c.cUF) + el("cStat", cStat) +
           el("xMotivo", text) + el("chNFe", key) + el("tpEvento", tpEvento);
      if (!nProt.empty())
        r += el("xEvento", tpEvento == 110111 ? "Cancelamento registrado" : "Carta de Correção registrada");
      r += el("nSeqEvento", nSeq) + el("dhRegEvento", dhReg);
      if (!nProt.empty()) r += el("nProt", nProt);
      return r + "</infEvento></retEvento>";
    };
    auto refused = [&](int cStat) { out += answerFor(cStat, motive(cStat), {}); };

    if (int problem = signatureProblem(eventText)) { refused(problem); continue; }
    if (toInt(at(inf, {"tpAmb"})) != L.tpAmb) { refused(252); continue; }
    char seq[8];
    std::snprintf(seq, sizeof seq, "%02d", nSeq % 100);
    if (attribute(inf, "Id") != "ID" + std::to_string(tpEvento) + key + seq) { refused(572); continue; }
    if (int problem = keyProblem(key)) { refused(problem); continue; }
    if (author != key.substr(6, 14)) { refused(574); continue; }
    if (cnpjRoot(clientCnpj) != cnpjRoot(author) || signerCnpjRoot(eventText) != cnpjRoot(author)) {
      refused(213);
      continue;
    }
    auto found = st.docs.find(key);
    if (found == st.docs.end()) { refused(494); continue; }
    DocRecord& d = found->second;
    long long dhEvento = 0;
    if (!parseDateTime(at(inf, {"dhEvento"}), dhEvento)) { refused(215); continue; }
    if (dhEvento - nowTime > L.clockTolerance) { refused(578); continue; }
    if (dhEvento < d.dhEmi) { refused(577); continue; }
    if (d.tpEmis == 1 && d.authorisedAt - dhEvento > L.clockTolerance) { refused(579); continue; }
    const bool duplicate = std::any_of(d.events.begin(), d.events.end(), [&](const EventRecord& e) {
      return e.tpEvento == tpEvento && e.nSeq == nSeq;
    });
    int cStat = 135;
    const long long elapsed = nowTime - d.authorisedAt;
    if (tpEvento == 110111) {
      if (nSeq != 1) { refused(594); continue; }
      if (duplicate) { refused(573); continue; }
      if (d.cancelStat) { refused(420); continue; }
      if (at(inf, {"detEvento", "nProt"}) != d.nProt) { refused(222); continue; }
      const long long within = d.mod == 65 ? L.nfceCancelWithin : L.nfeCancelWithin;
      const long long late = d.mod == 65 ? L.nfceLateCancelWindow : L.nfeLateCancelWindow;
      if (elapsed > within + late) { refused(501); continue; }
      if (elapsed > within) cStat = 155;
    } else {
      if (d.mod == 65) { refused(784); continue; }
      if (nSeq > 20) { refused(594); continue; }
      if (d.cancelStat) { refused(580); continue; }
      if (duplicate) { refused(573); continue; }
      if (elapsed > L.correctionWithin) {
        out += answerFor(596, replaceAll(motive(596), "[prazo vigente]",
                                         "[" + std::to_string(L.correctionWithin / 86400) + " dias]"),
                         {});
        continue;
      }
    }
    EventRecord record;
    record.tpEvento = tpEvento;
    record.nSeq = nSeq;
    record.cStat = cStat;
    record.nProt = protocolNumber(c.cUF, nowTime, ++st.sequence);
    record.eventoXml = eventText;
    record.retEventoXml = answerFor(cStat, motive(cStat), record.nProt);
    out += record.retEventoXml;
    if (tpEvento == 110111) d.cancelStat = cStat == 155 ? 151 : 101;
    save(key + "-" + std::to_string(tpEvento) + "-" + seq + "-procEventoNFe.xml", procEvento(record));
    d.events.push_back(std::move(record));
  }
  return out + closeRoot(s);
}

// ---------------------------------------------------------------- data folder

bool Authority::open(std::string& error) {
  std::lock_guard lock(mutex_);
  if (options_.dataFolder.empty()) return true;
  std::error_code ec;
  fs::create_directories(options_.dataFolder, ec);
  if (!fs::is_directory(options_.dataFolder, ec)) {
    error = "Pasta de dados inacessível: " + options_.dataFolder;
    return false;
  }
  std::vector<fs::path> docs, events, voids;
  for (const auto& entry : fs::directory_iterator(options_.dataFolder, ec)) {
    std::string name = entry.path().filename().string();
    if (name.ends_with("-nfeProc.xml")) docs.push_back(entry.path());
    else if (name.ends_with("-procEventoNFe.xml")) events.push_back(entry.path());
    else if (name.ends_with("-procInutNFe.xml")) voids.push_back(entry.path());
  }
  if (ec) {
    error = "Pasta de dados ilegível: " + options_.dataFolder;
    return false;
  }
  std::sort(events.begin(), events.end());
  Store& st = *store_;
  auto sequenceOf = [&](const std::string& nProt) {
    if (nProt.size() >= 10) st.sequence = std::max<long long>(st.sequence, std::stoll(nProt.substr(nProt.size() - 10)));
  };
  auto fail = [&](const fs::path& path) {
    error = "Arquivo da pasta de dados ilegível: " + path.string();
    return false;
  };
  for (const fs::path& path : docs) {
    std::string text;
    if (!shared::readFileBytes(path.string(), text)) return fail(path);
    std::vector<std::string_view> nfe = rawElements(text, "NFe"), prot = rawElements(text, "protNFe");
    NfeFields f;
    if (nfe.size() != 1 || prot.size() != 1 || !readNfe(nfe[0], f)) return fail(path);
    Doc protDoc(standalone(prot[0]));
    xmlNode* inf = child(protDoc.root(), "infProt");
    DocRecord d;
    d.key = at(inf, {"chNFe"});
    d.nProt = at(inf, {"nProt"});
    d.digVal = at(inf, {"digVal"});
    d.cStat = toInt(at(inf, {"cStat"}));
    if (d.key.size() != 44 || d.nProt.empty() || !parseDateTime(at(inf, {"dhRecbto"}), d.authorisedAt))
      return fail(path);
    d.cUF = f.cUF;
    d.mod = f.mod;
    d.serie = f.serie;
    d.nNF = f.nNF;
    d.tpEmis = f.tpEmis;
    d.cnpj = f.cnpj;
    d.dhEmi = f.dhEmi;
    // The receipt is not part of the file; the protocol stands in for it.
    d.nRec = d.nProt;
    d.nfeXml = f.text;
    d.protXml = std::string(prot[0]);
    sequenceOf(d.nProt);
    st.byNumber[naturalKey(d.cUF, d.cnpj, d.mod, d.serie, d.nNF, d.tpEmis)] = d.key;
    st.docs[d.key] = std::move(d);
  }
  for (const fs::path& path : events) {
    std::string text;
    if (!shared::readFileBytes(path.string(), text)) return fail(path);
    std::vector<std::string_view> evento = rawElements(text, "evento"), ret = rawElements(text, "retEvento");
    if (evento.size() != 1 || ret.size() != 1) return fail(path);
    Doc eventDoc(standalone(evento[0]));
    Doc retDoc(standalone(ret[0]));
    xmlNode* inf = child(eventDoc.root(), "infEvento");
    xmlNode* retInf = child(retDoc.root(), "infEvento");
    auto found = st.docs.find(at(inf, {"chNFe"}));
    if (!inf || !retInf || found == st.docs.end()) return fail(path);
    EventRecord e;
    e.tpEvento = toInt(at(inf, {"tpEvento"}));
    e.nSeq = toInt(at(inf, {"nSeqEvento"}));
    e.cStat = toInt(at(retInf, {"cStat"}));
    e.nProt = at(retInf, {"nProt"});
    e.eventoXml = std::string(evento[0]);
    e.retEventoXml = std::string(ret[0]);
    sequenceOf(e.nProt);
    if (e.tpEvento == 110111) found->second.cancelStat = e.cStat == 155 ? 151 : 101;
    found->second.events.push_back(std::move(e));
  }
  for (const fs::path& path : voids) {
    std::string text;
    if (!shared::readFileBytes(path.string(), text)) return fail(path);
    std::vector<std::string_view> request = rawElements(text, "inutNFe"), ret = rawElements(text, "retInutNFe");
    if (request.size() != 1 || ret.size() != 1) return fail(path);
    Doc requestDoc(standalone(request[0]));
    Doc retDoc(standalone(ret[0]));
    xmlNode* inf = child(requestDoc.root(), "infInut");
    VoidRecord v;
    v.cUF = toInt(at(inf, {"cUF"}));
    v.cnpj = at(inf, {"CNPJ"});
    v.mod = toInt(at(inf, {"mod"}));
    v.serie = toInt(at(inf, {"serie"}));
    v.ini = toInt(at(inf, {"nNFIni"}));
    v.fin = toInt(at(inf, {"nNFFin"}));
    v.nProt = at(child(retDoc.root(), "infInut"), {"nProt"});
    if (!inf || v.nProt.empty()) return fail(path);
    sequenceOf(v.nProt);
    st.voided.push_back(v);
  }
  st.receiptSequence = st.sequence;
  return true;
}

}  // namespace sim::sefaz
