// Reading answers and other small XML texts as a tree: parse with the network off, find
// elements by local name, take their texts and numbers, and cut a node out as text.
#pragma once

#include <libxml/tree.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace fiscal::nfe::xml {

struct DocFree {
  void operator()(xmlDoc* d) const { xmlFreeDoc(d); }
};
using Doc = std::unique_ptr<xmlDoc, DocFree>;

// Null when the text is not well-formed XML (or too large for the parser). Blank text
// nodes are kept, so a node cut out later keeps its signed bytes.
Doc parse(std::string_view xml);
// Whether the node is an element with this name.
bool named(const xmlNode* node, const char* name);
// The first element with this name among the nodes from `first` on and their descendants.
xmlNode* find(xmlNode* first, const char* name);
// The child elements with this name, in order; the first of them (null when none).
std::vector<xmlNode*> children(xmlNode* parent, const char* name);
xmlNode* child(xmlNode* parent, const char* name);
// The text of the first child element with this name ("" when none); as a number (0 when
// none or not a number).
std::string text(xmlNode* parent, const char* name);
int number(xmlNode* parent, const char* name);
std::string attribute(xmlNode* node, const char* name);
// The node as text, as it stands in its document.
std::string dump(xmlDoc* doc, xmlNode* node);

}  // namespace fiscal::nfe::xml
