/*
 * Reads the root element and the first element of the SOAP Body by streaming the text through
 * libxml2's SAX callbacks, without building a tree. readEnvelopeHead points the parser context's
 * _private at a Walk. startElement and endElement then update the Walk by depth: depth 1 gives the
 * root, the first depth-2 element named Body opens the body, and that Body's first depth-3 child
 * becomes the data. When the text carries a DOCTYPE, the walked result is dropped and fromTree
 * reads the same head from a parsed tree.
 */
#include "sim/sefaz/envelope_head.h"

#include <libxml/parser.h>
#include <libxml/parserInternals.h>
#include <libxml/tree.h>

#include <memory>

#include "fiscal/nfe/xml_tree.h"

namespace sim::sefaz {

namespace {

namespace xml = fiscal::nfe::xml;

// Where the parser stands: the depth of the open element and what was seen of the head.
struct Walk {
  EnvelopeHead head;
  int depth = 0;
  int bodyDepth = 0;  // 2 while inside the first Body, 0 otherwise
  // Set on the first depth-2 Body, so a later Body sibling is never taken, even after the first
  // one has closed.
  bool bodySeen = false;
};

std::string S(const xmlChar* text) { return text ? reinterpret_cast<const char*>(text) : ""; }

ElementName nameOf(const xmlChar* localname, const xmlChar* prefix, const xmlChar* uri) {
  // A prefix that is not declared leaves the element without a namespace, named with it.
  if (prefix && !uri) return {S(prefix) + ":" + S(localname), "", true};
  return {S(localname), S(uri), true};
}

// The parser context's _private holds the Walk that readEnvelopeHead sets before parsing.
Walk& walkOf(void* context) { return *static_cast<Walk*>(static_cast<xmlParserCtxt*>(context)->_private); }

void startElement(void* context, const xmlChar* localname, const xmlChar* prefix, const xmlChar* uri, int,
                  const xmlChar**, int, int, const xmlChar**) {
  Walk& walk = walkOf(context);
  ++walk.depth;
  if (walk.depth == 1) {
    walk.head.root = nameOf(localname, prefix, uri);
  } else if (walk.depth == 2 && !walk.bodySeen && nameOf(localname, prefix, uri).name == "Body") {
    walk.bodySeen = true;
    walk.bodyDepth = 2;
  } else if (walk.depth == 3 && walk.bodyDepth == 2 && !walk.head.data.present) {
    walk.head.data = nameOf(localname, prefix, uri);
  }
}

void endElement(void* context, const xmlChar*, const xmlChar*, const xmlChar*) {
  Walk& walk = walkOf(context);
  // Leaving the first Body's depth closes it. Otherwise bodyDepth is 0 and depth is never 0 here,
  // so no other element matches.
  if (walk.depth == walk.bodyDepth) walk.bodyDepth = 0;
  --walk.depth;
}

void ignoreText(void*, const xmlChar*, int) {}
void ignoreName(void*, const xmlChar*) {}
void ignorePair(void*, const xmlChar*, const xmlChar*) {}

struct ContextFree {
  void operator()(xmlParserCtxt* context) const {
    // xmlParseDocument leaves the document it built in myDoc, and xmlFreeParserCtxt does not free
    // it, so it is freed here first.
    if (context->myDoc) xmlFreeDoc(context->myDoc);
    context->myDoc = nullptr;
    xmlFreeParserCtxt(context);
  }
};

// The same head read from the whole tree: for texts with a DOCTYPE, whose entities the
// parser would read through the element callbacks again.
EnvelopeHead fromTree(std::string_view body) {
  EnvelopeHead head;
  const xml::Doc doc = xml::parse(body);
  if (!doc) return head;
  head.wellFormed = true;
  auto named = [](xmlNode* node) {
    return ElementName{S(node->name), node->ns && node->ns->href ? S(node->ns->href) : "", true};
  };
  auto firstElement = [](xmlNode* node) {
    for (xmlNode* c = node ? node->children : nullptr; c; c = c->next)
      if (c->type == XML_ELEMENT_NODE) return c;
    return static_cast<xmlNode*>(nullptr);
  };
  xmlNode* root = xmlDocGetRootElement(doc.get());
  if (!root) return head;
  head.root = named(root);
  xmlNode* soapBody = firstElement(root);
  while (soapBody && !xml::named(soapBody, "Body")) soapBody = soapBody->next;
  if (xmlNode* data = firstElement(soapBody)) head.data = named(data);
  return head;
}

}  // namespace

EnvelopeHead readEnvelopeHead(std::string_view body) {
  // xmlCreateMemoryParserCtxt takes an int length; a larger text gives an empty, not well-formed
  // head.
  if (body.size() > 0x7fffffff) return {};
  std::unique_ptr<xmlParserCtxt, ContextFree> context(
      xmlCreateMemoryParserCtxt(body.data(), static_cast<int>(body.size())));
  if (!context) return {};
  Walk walk;
  // NONET keeps the parser off the network; the other two options stop errors and warnings from
  // being reported.
  xmlCtxtUseOptions(context.get(), XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
  context->_private = &walk;
  xmlSAXHandler* sax = context->sax;
  sax->startElementNs = startElement;
  sax->endElementNs = endElement;
  // Text, whitespace, CDATA, comments, processing instructions and entity references are all
  // ignored, so only element starts and ends move the walk.
  sax->characters = ignoreText;
  sax->ignorableWhitespace = ignoreText;
  sax->cdataBlock = ignoreText;
  sax->comment = ignoreName;
  sax->processingInstruction = ignorePair;
  sax->reference = ignoreName;
  xmlParseDocument(context.get());
  // A document with an internal or external subset is read again as a tree, as fromTree's note
  // explains.
  if (context->myDoc && (context->myDoc->intSubset || context->myDoc->extSubset)) return fromTree(body);
  // The root must also have been seen, so a text without any element is never reported as
  // well-formed.
  walk.head.wellFormed = context->wellFormed != 0 && walk.head.root.present;
  return walk.head;
}

}  // namespace sim::sefaz
