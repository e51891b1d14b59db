/*
 * Thin helpers over libxml2 for reading NF-e answers. parse turns text into a document without
 * network access or printed diagnostics. The other helpers look up elements by local name, read
 * their text, attributes and numbers, and serialize a node back to text. Lookups compare only the
 * node name, not the namespace, and return empty strings or null when nothing matches.
 */
#include "fiscal/nfe/xml_tree.h"

#include <libxml/parser.h>

#include <cstdlib>
#include <cstring>

namespace fiscal::nfe::xml {
namespace {

// Deeper answers than this are not ours to read.
constexpr int kMaxDepth = 64;

// Depth-first, in document order: each sibling is tested before its descendants, so the first
// match in document order wins. Subtrees deeper than kMaxDepth levels below the starting node are
// not searched.
xmlNode* findFrom(xmlNode* node, const char* name, int depth) {
  if (depth > kMaxDepth) return nullptr;
  for (; node; node = node->next) {
    if (named(node, name)) return node;
    if (node->type == XML_ELEMENT_NODE)
      if (xmlNode* found = findFrom(node->children, name, depth + 1)) return found;
  }
  return nullptr;
}

}  // namespace

Doc parse(std::string_view xml) {
  // xmlReadMemory takes an int length, so larger input is refused rather than truncated.
  if (xml.size() > 0x7fffffff) return nullptr;
  return Doc(xmlReadMemory(xml.data(), static_cast<int>(xml.size()), "answer.xml", nullptr,
                           XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING));
}

bool named(const xmlNode* node, const char* name) {
  return node && node->type == XML_ELEMENT_NODE &&
         std::strcmp(reinterpret_cast<const char*>(node->name), name) == 0;
}

xmlNode* find(xmlNode* first, const char* name) { return findFrom(first, name, 0); }

std::vector<xmlNode*> children(xmlNode* parent, const char* name) {
  std::vector<xmlNode*> out;
  for (xmlNode* c = parent ? parent->children : nullptr; c; c = c->next)
    if (named(c, name)) out.push_back(c);
  return out;
}

xmlNode* child(xmlNode* parent, const char* name) {
  for (xmlNode* c = parent ? parent->children : nullptr; c; c = c->next)
    if (named(c, name)) return c;
  return nullptr;
}

std::string text(xmlNode* parent, const char* name) {
  xmlNode* c = child(parent, name);
  if (!c) return {};
  // xmlNodeGetContent joins the text of all descendants, so nested elements contribute their text
  // as well.
  xmlChar* t = xmlNodeGetContent(c);
  std::string s = t ? reinterpret_cast<const char*>(t) : "";
  xmlFree(t);
  return s;
}

// std::atoi yields 0 for a missing, empty or non-numeric element, which cannot be told apart from
// a real 0.
int number(xmlNode* parent, const char* name) { return std::atoi(text(parent, name).c_str()); }

std::string attribute(xmlNode* node, const char* name) {
  xmlChar* v = xmlGetProp(node, reinterpret_cast<const xmlChar*>(name));
  std::string s = v ? reinterpret_cast<const char*>(v) : "";
  xmlFree(v);
  return s;
}

std::string dump(xmlDoc* doc, xmlNode* node) {
  xmlBuffer* buffer = xmlBufferCreate();
  if (!buffer) return {};
  // Level 0 and format 0 write the node without added indentation or line breaks. Empty is
  // returned only when the buffer cannot be created.
  xmlNodeDump(buffer, doc, node, 0, 0);
  std::string s(reinterpret_cast<const char*>(xmlBufferContent(buffer)),
                static_cast<size_t>(xmlBufferLength(buffer)));
  xmlBufferFree(buffer);
  return s;
}

}  // namespace fiscal::nfe::xml
