/*
 * Writes the inclusive canonical form of one element and its contents by walking the libxml2 tree,
 * and offers libxml2's own canonicaliser over the same node set for the inputs the walker
 * declines. canonicalElement refuses documents with a DTD and hands over to Writer. Writer::apex
 * gathers every namespace binding in force at the element, with the nearest declaration winning,
 * then recurses through node. Each element receives its parent's scope for comparison and a copy
 * to extend, so only changed declarations are written. Any false return abandons the output;
 * libxmlCanonicalElement instead asks inSubtree about each node it meets.
 */
#include "fiscal/nfe/subtree_c14n.h"

#include <libxml/c14n.h>
#include <libxml/uri.h>

#include <algorithm>
#include <string_view>
#include <utility>
#include <vector>

namespace fiscal::nfe {

namespace {

// A null libxml2 string reads as an empty view, so a missing prefix becomes "", which is how Scope
// keys the default namespace.
std::string_view view(const xmlChar* text) {
  return text ? std::string_view(reinterpret_cast<const char*>(text)) : std::string_view();
}

// The namespaces in scope at an element: prefix ("" for the default) and name.
using Scope = std::vector<std::pair<std::string_view, std::string_view>>;

// Returns a pointer so callers can tell an unbound prefix (null) from one bound to an empty name,
// such as an undone default.
const std::string_view* lookup(const Scope& scope, std::string_view prefix) {
  for (const auto& [p, href] : scope)
    if (p == prefix) return &href;
  return nullptr;
}

// Rebinding keeps the prefix's position and replaces its name, so each prefix appears at most once
// in a scope.
void bind(Scope& scope, std::string_view prefix, std::string_view href) {
  for (auto& [p, h] : scope)
    if (p == prefix) {
      h = href;
      return;
    }
  scope.emplace_back(prefix, href);
}

// libxml2 refuses to canonicalise relative namespace names; such a text goes to it.
bool absoluteUri(std::string_view href) {
  // xmlParseURI needs a NUL-terminated string, hence the copy; an unparseable text gives a null
  // uri and counts as not absolute.
  const std::string text(href);
  xmlURI* uri = xmlParseURI(text.c_str());
  // Absolute means a non-empty scheme: "urn:a" passes, "relative" does not.
  const bool absolute = uri && uri->scheme && *uri->scheme;
  xmlFreeURI(uri);
  return absolute;
}

// A null prefix (the default namespace, or no namespace) writes the bare local name.
void appendName(const xmlNode* node, std::string& out) {
  if (node->ns && node->ns->prefix) {
    out += view(node->ns->prefix);
    out += ':';
  }
  out += view(node->name);
}

class Writer {
public:
  Writer(const xmlNode* excluded, std::string& out) : excluded_(excluded), out_(out) {}

  // The apex renders every namespace in scope; its descendants only those that change.
  bool apex(const xmlNode* element) {
    // Walking outward, a prefix already collected is skipped, so the innermost declaration wins;
    // the loop ends at the document node.
    Scope scope;
    for (const xmlNode* n = element; n && n->type == XML_ELEMENT_NODE; n = n->parent) {
      for (const xmlNs* ns = n->nsDef; ns; ns = ns->next)
        if (!lookup(scope, view(ns->prefix))) scope.emplace_back(view(ns->prefix), view(ns->href));
      // C14N 1.0 carries xml: attributes of ancestors down onto the apex, which this writer does
      // not do, so it declines; the apex's own are written as plain attributes.
      if (n != element)
        for (const xmlAttr* a = n->properties; a; a = a->next)
          if (a->ns && view(a->ns->prefix) == "xml") return false;
    }
    Scope none;
    // Against an empty parent scope every non-empty binding is declared on the apex, and an empty
    // default is not: for <r xmlns="urn:d"><e xmlns="">, e renders with no xmlns.
    return node(element, none, scope);
  }

private:
  // scope is taken by value so a child's declarations never leak to its siblings.
  bool node(const xmlNode* element, const Scope& parentScope, Scope scope) {
    for (const xmlNs* ns = element->nsDef; ns; ns = ns->next) {
      // An empty name is allowed, since it undoes the default namespace.
      if (!view(ns->href).empty() && !absoluteUri(view(ns->href))) return false;
      bind(scope, view(ns->prefix), view(ns->href));
    }
    out_ += '<';
    appendName(element, out_);
    if (!namespaces(parentScope, scope) || !attributes(element)) return false;
    out_ += '>';
    // Children go in document order; the excluded child is skipped with everything inside it.
    for (const xmlNode* child = element->children; child; child = child->next)
      if (child != excluded_ && !content(child, scope)) return false;
    out_ += "</";
    appendName(element, out_);
    out_ += '>';
    return true;
  }

  // Namespace declarations, by prefix with the default first: those not already in force
  // at the parent as they are here. An empty default is declared only to undo one.
  bool namespaces(const Scope& parentScope, const Scope& scope) {
    std::vector<std::pair<std::string_view, std::string_view>> shown;
    for (const auto& [prefix, href] : scope) {
      if (prefix == "xml") continue;
      const std::string_view* before = lookup(parentScope, prefix);
      if (href.empty()) {
        // xmlns="" is written only when the parent had a non-empty default, as in <f xmlns="">
        // under <r xmlns="urn:d">.
        if (prefix.empty() && before && !before->empty()) shown.emplace_back(prefix, href);
        continue;
      }
      // A redeclaration to the same name is dropped below the apex, so <e xmlns:p="urn:p"> inside
      // a parent already binding p that way shows nothing.
      if (!before || *before != href) shown.emplace_back(prefix, href);
    }
    // Sorting by prefix puts the default (empty prefix) first.
    std::sort(shown.begin(), shown.end());
    for (const auto& [prefix, href] : shown) {
      out_ += prefix.empty() ? " xmlns" : " xmlns:";
      out_ += prefix;
      out_ += "=\"";
      appendCanonicalAttribute(href, out_);
      out_ += '"';
    }
    return true;
  }

  // Attributes by namespace name, then local name; those without a namespace first.
  bool attributes(const xmlNode* element) {
    std::vector<const xmlAttr*> attrs;
    for (const xmlAttr* a = element->properties; a; a = a->next) attrs.push_back(a);
    // Unqualified attributes have an empty key and sort first. With z bound to urn:a and a to
    // urn:z, the order is a, b, z:a, z:c, a:b.
    std::sort(attrs.begin(), attrs.end(), [](const xmlAttr* x, const xmlAttr* y) {
      const std::string_view xs = x->ns ? view(x->ns->href) : std::string_view();
      const std::string_view ys = y->ns ? view(y->ns->href) : std::string_view();
      return xs != ys ? xs < ys : view(x->name) < view(y->name);
    });
    for (const xmlAttr* a : attrs) {
      out_ += ' ';
      if (a->ns && a->ns->prefix) {
        out_ += view(a->ns->prefix);
        out_ += ':';
      }
      out_ += view(a->name);
      out_ += "=\"";
      for (const xmlNode* part = a->children; part; part = part->next) {
        // A value with any child other than text, such as an entity reference, is left to libxml2.
        if (part->type != XML_TEXT_NODE) return false;
        appendCanonicalAttribute(view(part->content), out_);
      }
      out_ += '"';
    }
    return true;
  }

  bool content(const xmlNode* child, const Scope& scope) {
    switch (child->type) {
      // A child element compares against, and starts from, the scope now in force.
      case XML_ELEMENT_NODE: return node(child, scope, scope);
      case XML_TEXT_NODE:
      // CDATA sections are written as escaped text; comments are dropped, as the form is without
      // comments.
      case XML_CDATA_SECTION_NODE: appendCanonicalText(view(child->content), out_); return true;
      case XML_COMMENT_NODE: return true;
      case XML_PI_NODE: pi(child); return true;
      default: return false;
    }
  }

  void pi(const xmlNode* child) {
    out_ += "<?";
    out_ += view(child->name);
    // The space before the data is written only when data exists, so <?empty?> stays without one.
    if (!view(child->content).empty()) {
      out_ += ' ';
      for (char c : view(child->content)) {
        if (c == '\r') out_ += "&#xD;";
        else out_ += c;
      }
    }
    out_ += "?>";
  }

  const xmlNode* excluded_;
  std::string& out_;
};

}  // namespace

bool canonicalElement(const xmlNode* apex, const xmlNode* excluded, std::string& out) {
  // On a false return out may hold a partial rendering.
  out.clear();
  if (!apex || apex->type != XML_ELEMENT_NODE || apex == excluded) return false;
  // Any internal or external subset makes the whole document go to libxml2.
  if (apex->doc && (apex->doc->intSubset || apex->doc->extSubset)) return false;
  Writer writer(excluded, out);
  return writer.apex(apex);
}

namespace {

struct Subtree {
  xmlNode* apex;
  xmlNode* excluded;
};

// libxml2's visibility callback: a node (or a namespace, by its element) inside apex and
// not inside excluded.
int inSubtree(void* data, xmlNode* node, xmlNode* parent) {
  const auto* s = static_cast<const Subtree*>(data);
  bool inside = false;
  // A namespace node is judged by the element passed as its parent. The walk goes to the root:
  // meeting excluded hides the node, and meeting apex makes it visible.
  for (xmlNode* n = node && node->type == XML_NAMESPACE_DECL ? parent : node; n; n = n->parent) {
    if (s->excluded && n == s->excluded) return 0;
    if (n == s->apex) inside = true;
  }
  return inside ? 1 : 0;
}

}  // namespace

bool libxmlCanonicalElement(xmlDoc* doc, xmlNode* apex, xmlNode* excluded, std::string& out) {
  Subtree subtree{apex, excluded};
  xmlBuffer* buffer = xmlBufferCreate();
  if (!buffer) return false;
  xmlOutputBuffer* output = xmlOutputBufferCreateBuffer(buffer, nullptr);
  if (!output) {
    xmlBufferFree(buffer);
    return false;
  }
  // Mode 1.0 with no inclusive prefix list and comments off (0), the same form canonicalElement
  // writes.
  const int rc = xmlC14NExecute(doc, inSubtree, &subtree, XML_C14N_1_0, nullptr, 0, output);
  // Closing flushes the output into buffer before its content is read.
  xmlOutputBufferClose(output);
  if (rc >= 0) out.assign(reinterpret_cast<const char*>(xmlBufferContent(buffer)),
                          static_cast<size_t>(xmlBufferLength(buffer)));
  xmlBufferFree(buffer);
  return rc >= 0;
}

// In attribute values '>' and single quotes stay literal, while tab, LF and CR become character
// references so they survive reparsing.
void appendCanonicalAttribute(std::string_view text, std::string& out) {
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '"': out += "&quot;"; break;
      case '\t': out += "&#x9;"; break;
      case '\n': out += "&#xA;"; break;
      case '\r': out += "&#xD;"; break;
      default: out += c;
    }
  }
}

// In text, quotes, tabs and line feeds stay literal; only CR is escaped among the whitespace.
void appendCanonicalText(std::string_view text, std::string& out) {
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '\r': out += "&#xD;"; break;
      default: out += c;
    }
  }
}

}  // namespace fiscal::nfe
