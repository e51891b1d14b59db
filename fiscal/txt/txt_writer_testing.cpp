/*
 * Turns an NF-e XML into the emitter TXT by walking the layout table as a tree of records linked
 * by parent id. `writeTxt` parses the XML, writes the fixed NOTAFISCAL and A lines itself, then
 * asks a `Writer` for the records under the root. A record that opens a repeating group writes one
 * line per XML instance, even when it is empty. Any other record writes a line only if some field
 * has a value. Each written line then recurses into the records whose parent is its id. Field
 * values come from XML paths relative to the current group, or from `extras` when a field has no
 * path.
 */
#include "fiscal/txt/txt_writer_testing.h"

#include <libxml/tree.h>

#include <vector>

#include "fiscal/nfe/xml_tree.h"

namespace fiscal::txt::testing {

namespace {

namespace xml = fiscal::nfe::xml;

// Cuts at every '/': "a/b/@c" gives {"a","b","@c"}, an empty path gives one empty step, and "a//b"
// gives an empty middle step.
std::vector<std::string> split(const std::string& path) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (;;) {
    const auto slash = path.find('/', start);
    out.push_back(path.substr(start, slash == std::string::npos ? std::string::npos : slash - start));
    if (slash == std::string::npos) return out;
    start = slash + 1;
  }
}

// The path of `path` below `base` ("infNFe/det" below "infNFe" is "det").
std::vector<std::string> below(const std::string& base, const std::string& path) {
  // Takes for granted that `path` starts with `base` plus '/', and drops that prefix: base
  // "infNFe" and path "infNFe/ide/mod" give {"ide","mod"}.
  if (base.empty()) return split(path);
  return split(path.substr(base.size() + 1));
}

// Collects the text in `out` and keeps references to the table and extras, so both must outlive
// it.
class Writer {
public:
  Writer(const LayoutTable& t, const std::map<std::string, std::string>& extras) : table_(t), extras_(extras) {}
  std::string out;

  // The records whose parent is `parent`, each for every instance under `node`.
  void children(const std::string& parent, const std::string& base, xmlNode* node) {
    // Scans the whole table, so siblings come out in table order; "A" is skipped because writeTxt
    // writes it before this.
    for (std::size_t i = 0; i < table_.size; ++i) {
      const RecordDef& r = table_.records[i];
      if (parent == r.parent && std::string(r.id) != "A") record(r, base, node);
    }
  }

  void record(const RecordDef& r, const std::string& base, xmlNode* node) {
    if (r.opens) {
      const std::string opens = r.opens;
      // The group path is absolute and is ignored when it lies outside the current group: under
      // base "infNFe/det", an opens of "infNFe/pag/detPag" is skipped.
      if (!base.empty() && opens.compare(0, base.size() + 1, base + "/") != 0) return;
      for (xmlNode* n : instances(node, below(base, opens), 0)) {
        line(r, opens, n, true);
        children(r.id, opens, n);
      }
      return;
    }
    // A plain record stays on the same node, and its children are visited only when its own line
    // was written.
    if (line(r, base, node, false)) children(r.id, base, node);
  }

private:
  std::vector<xmlNode*> instances(xmlNode* node, const std::vector<std::string>& steps, std::size_t i) {
    // Once every step is consumed, the node itself is the one instance.
    if (i == steps.size()) return {node};
    std::vector<xmlNode*> out;
    for (xmlNode* c : xml::children(node, steps[i].c_str())) {
      auto more = instances(c, steps, i + 1);
      out.insert(out.end(), more.begin(), more.end());
      // Only the first match of each intermediate step is followed, so instances repeat only on
      // the last step: {"pag","detPag"} gives every detPag of the first pag.
      if (i + 1 < steps.size()) break;  // intermediate groups are single
    }
    return out;
  }
  std::string value(xmlNode* node, const std::vector<std::string>& steps) {
    xmlNode* n = node;
    // Each step but the last takes the first child of that name; a missing step gives an empty
    // value.
    for (std::size_t i = 0; n && i + 1 < steps.size(); ++i) n = xml::child(n, steps[i].c_str());
    if (!n) return {};
    const std::string& leaf = steps.back();
    if (leaf[0] == '@') return xml::attribute(n, leaf.substr(1).c_str());
    // A missing element and an empty one both give "", so neither one alone keeps a line alive.
    return xml::child(n, leaf.c_str()) ? xml::text(n, leaf.c_str()) : std::string();
  }
  // One line of the record; false (nothing written) when none of its fields has a value.
  bool line(const RecordDef& r, const std::string& base, xmlNode* node, bool always) {
    std::string text = r.id;
    bool any = always;
    for (int i = 0; i < r.fieldCount; ++i) {
      const FieldDef& f = r.fields[i];
      std::string v;
      // A field without a path is looked up in extras as "ID.name", for example "ZD.CSRT"; a
      // missing key leaves it empty.
      if (!f.path) {
        const auto it = extras_.find(std::string(r.id) + "." + f.name);
        if (it != extras_.end()) v = it->second;
      } else {
        v = value(node, below(base, f.path));
      }
      any = any || !v.empty();
      text += "|" + v;
    }
    // Each value is preceded by '|' and the line ends with a trailing '|' plus CRLF: fields "1"
    // and "" give "ID|1||\r\n".
    if (any) out += text + "|\r\n";
    return any;
  }
  const LayoutTable& table_;
  const std::map<std::string, std::string>& extras_;
};

}  // namespace

std::string writeTxt(const LayoutTable& table, std::string_view nfeXml, const std::map<std::string, std::string>& extras) {
  xml::Doc doc = xml::parse(nfeXml);
  // Unparseable XML gives an empty string, not a partial TXT.
  if (!doc) return {};
  xmlNode* nfe = xmlDocGetRootElement(doc.get());
  xmlNode* inf = xml::child(nfe, "infNFe");
  Writer w(table, extras);
  w.out = "NOTAFISCAL|1|\r\nA|" + xml::attribute(inf, "versao") + "|" + xml::attribute(inf, "Id") + "|\r\n";
  // The top-level records are those whose parent is the empty string, read relative to infNFe.
  w.children("", "infNFe", inf);
  // infNFeSupl sits beside infNFe.
  if (const RecordDef* zx = table.find("ZX01")) w.record(*zx, "", nfe);
  return w.out;
}

}  // namespace fiscal::txt::testing
