/*
 * Cuts elements out of the raw message text without parsing, so that signed parts keep the
 * sender's exact bytes. It can give such a cut the NF-e namespace it had inherited, and it reads
 * texts and numbers by paths of child names in a libxml tree. readNfe chains these steps:
 * standalone text, parse, ide and emit fields, the key those fields compose, the key the Id names,
 * and the signature verified on the same tree.
 */
#include "sim/sefaz/message_reading.h"

#include <algorithm>
#include <charconv>

#include "fiscal/nfe/xml_tree.h"
#include "shared/text.h"
#include "sim/sefaz/message_checks.h"
#include "sim/sefaz/date_texts.h"
#include "sim/sefaz/services.h"

namespace sim::sefaz {

namespace xml = fiscal::nfe::xml;

namespace {

// These characters can follow an element name in a start tag. Any other character means the match
// was only the start of a longer name.
bool endsName(char c) { return c == ' ' || c == '>' || c == '/' || c == '\t' || c == '\r' || c == '\n'; }

// Where the element starting at `begin` ends (past its end tag); npos when it does not.
std::size_t elementEnd(std::string_view xml, std::size_t begin, const std::string& close) {
  const std::size_t tagEnd = xml.find('>', begin);
  if (tagEnd == std::string_view::npos) return tagEnd;
  // A self-closing start tag ends the element here. Otherwise the first matching end tag closes
  // it, so an element nested inside one of its own name is cut short.
  if (xml[tagEnd - 1] == '/') return tagEnd + 1;
  const std::size_t closeAt = xml.find(close, tagEnd);
  return closeAt == std::string_view::npos ? closeAt : closeAt + close.size();
}

std::string zeroPadded(int value, int width) { return shared::padLeft(std::to_string(value), width, '0'); }

// The 43 characters before the check digit, as the fields of the document compose them.
std::string composedKey(const NfeFields& f, const std::string& cNFText) {
  const std::string& dhEmi = f.dhEmiText;
  // dhEmi is read as written, "YYYY-MM-...": characters 2-3 give the year's last two digits and
  // 5-6 the month. Text shorter than 7 characters gives "0000".
  const std::string yymm = dhEmi.size() >= 7 ? dhEmi.substr(2, 2) + dhEmi.substr(5, 2) : "0000";
  // The parts add up to 2+4+14+2+3+9+1+8 = 43 characters when the CNPJ has 14 and tpEmis one
  // digit. cNF is padded from its text as sent.
  return zeroPadded(f.series.cUF, 2) + yymm + f.series.cnpj + zeroPadded(f.series.mod, 2) +
         zeroPadded(f.series.serie, 3) + zeroPadded(f.nNF, 9) + std::to_string(f.tpEmis) +
         shared::padLeft(cNFText, 8, '0');
}

void readIssuer(xmlNode* emit, NfeFields& f) {
  f.series.cnpj = xml::text(emit, "CNPJ");
  if (!f.series.cnpj.empty()) return;
  f.byCpf = true;
  f.series.cnpj = "000" + xml::text(emit, "CPF");
}

}  // namespace

std::vector<std::string_view> rawElements(std::string_view xml, std::string_view name) {
  std::vector<std::string_view> out;
  const std::string open = "<" + std::string(name);
  const std::string close = "</" + std::string(name) + ">";
  std::size_t pos = 0;
  while ((pos = xml.find(open, pos)) != std::string_view::npos) {
    const std::size_t after = pos + open.size();
    if (after >= xml.size()) break;
    // The match was a longer name with the same prefix, so the search resumes just past it.
    if (!endsName(xml[after])) {
      pos = after;
      continue;
    }
    const std::size_t end = elementEnd(xml, after, close);
    if (end == std::string_view::npos) break;
    out.push_back(xml.substr(pos, end - pos));
    // The scan resumes after the end tag, so same-named elements inside this one are never
    // returned on their own.
    pos = end;
  }
  return out;
}

std::string standalone(std::string_view raw) {
  const std::string_view startTag = raw.substr(0, raw.find('>'));
  // Only a default namespace declaration counts. The start tag runs to the first '>', or is the
  // whole text when there is none.
  if (startTag.find("xmlns=") != std::string_view::npos) return std::string(raw);
  std::size_t nameEnd = 1;
  while (nameEnd < raw.size() && raw[nameEnd] != ' ' && raw[nameEnd] != '>' && raw[nameEnd] != '/') ++nameEnd;
  return std::string(raw.substr(0, nameEnd)) + " xmlns=\"" + kNfeNamespace + "\"" + std::string(raw.substr(nameEnd));
}

std::string textAt(xmlNode* node, std::initializer_list<const char*> path) {
  if (path.size() == 0) return {};
  const char* const* last = path.end() - 1;
  for (const char* const* step = path.begin(); step != last; ++step) node = xml::child(node, *step);
  return xml::text(node, *last);
}

int toInt(std::string_view text, int fallback) {
  // At most nine digits keeps the value below 10^9, inside int. For example, "007" gives 7, while
  // "", "-1" and "1234567890" give fallback.
  if (text.empty() || text.size() > 9 || shared::onlyDigits(text) != text) return fallback;
  int value = 0;
  std::from_chars(text.data(), text.data() + text.size(), value);
  return value;
}

int numberAt(xmlNode* node, std::initializer_list<const char*> path, int fallback) {
  return toInt(textAt(node, path), fallback);
}

bool readNfe(std::string_view raw, NfeFields& f) {
  f.text = standalone(raw);
  const xml::Doc doc = xml::parse(f.text);
  xmlNode* inf = xml::child(xmlDocGetRootElement(doc.get()), "infNFe");
  if (!inf) return false;
  xmlNode* ide = xml::child(inf, "ide");
  f.id = xml::attribute(inf, "Id");
  f.series.cUF = numberAt(ide, {"cUF"});
  f.series.mod = numberAt(ide, {"mod"});
  f.series.serie = numberAt(ide, {"serie"});
  f.nNF = numberAt(ide, {"nNF"});
  f.cNF = numberAt(ide, {"cNF"});
  f.tpEmis = numberAt(ide, {"tpEmis"});
  f.cDV = numberAt(ide, {"cDV"}, -1);
  f.tpAmb = numberAt(ide, {"tpAmb"});
  f.dhEmiText = xml::text(ide, "dhEmi");
  f.dhEmiOk = parseDateTime(f.dhEmiText, f.dhEmi);
  readIssuer(xml::child(inf, "emit"), f);
  f.composed43 = composedKey(f, xml::text(ide, "cNF"));
  // An Id of "NFe" plus 44 digits supplies the key. Otherwise the key is the composed 43
  // characters plus cDV, with a missing cDV (-1) read as 0.
  const bool keyInId = f.id.size() == 47 && f.id.starts_with("NFe");
  f.key = keyInId ? f.id.substr(3) : f.composed43 + std::to_string(std::max(f.cDV, 0));
  // The signature is checked on the tree parsed above, so the text is not parsed a second time.
  f.signature = signatureProblem(doc.get());
  return true;
}

}  // namespace sim::sefaz
