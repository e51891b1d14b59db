// Inclusive C14N 1.0 without comments of one element of a parsed document and everything
// inside it, written straight from the tree: the form the NF-e signature profile digests
// (infNFe, infEvento, infInut) and signs (SignedInfo). It gives what libxml2's
// xmlC14NExecute gives for that node set, without asking a visibility callback about every
// node and namespace of the document.
#pragma once

#include <libxml/tree.h>

#include <string>
#include <string_view>

namespace fiscal::nfe {

// The canonical form of `apex` and its descendants, leaving out `excluded` and what is
// inside it (null: nothing left out). False, with `out` not to be used, when the subtree holds
// what this writer leaves to libxml2: a document with a DTD, entity references, attributes
// of the xml namespace on the ancestors, or namespace names that are not absolute URIs.
bool canonicalElement(const xmlNode* apex, const xmlNode* excluded, std::string& out);

// The same form made by libxml2's xmlC14NExecute over the node set of `apex` without
// `excluded`: what canonicalElement leaves to it. False when libxml2 fails.
bool libxmlCanonicalElement(xmlDoc* doc, xmlNode* apex, xmlNode* excluded, std::string& out);

// Text and attribute values escaped as the canonical form writes them (text: & < > and CR;
// attributes: & < " tab, line feed and CR), appended to `out`.
void appendCanonicalText(std::string_view text, std::string& out);
void appendCanonicalAttribute(std::string_view text, std::string& out);

}  // namespace fiscal::nfe
