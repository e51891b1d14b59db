/*
 * Checks canonicalElement against libxml2's canonicaliser over the same node set. The cases cover
 * namespaces, attribute order, escapes, mixed content and a left-out element. The inputs the
 * writer declines must make it return false. Documents parse with network access off and errors
 * silenced.
 */
#include "fiscal/nfe/subtree_c14n.h"

#include <gtest/gtest.h>
#include <libxml/parser.h>

#include <cstring>
#include <memory>
#include <string>

namespace fiscal::nfe {
namespace {

// Frees the parsed document when Doc goes out of scope, including when an ASSERT returns early.
struct DocFree {
  void operator()(xmlDoc* doc) const { xmlFreeDoc(doc); }
};
using Doc = std::unique_ptr<xmlDoc, DocFree>;

Doc parse(const std::string& xml) {
  // Without XML_PARSE_NOENT, entity references stay in the tree as nodes rather than being
  // substituted.
  return Doc(xmlReadMemory(xml.data(), static_cast<int>(xml.size()), "c14n.xml", nullptr,
                           XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING));
}

// Depth-first pre-order over node and its following siblings; it takes the first element whose
// local name matches, ignoring namespaces.
xmlNode* element(xmlNode* node, const char* name) {
  for (; node; node = node->next) {
    if (node->type == XML_ELEMENT_NODE && std::strcmp(reinterpret_cast<const char*>(node->name), name) == 0)
      return node;
    if (xmlNode* found = element(node->children, name)) return found;
  }
  return nullptr;
}

// What libxml2's canonicaliser makes of the same node set.
std::string byLibxml(xmlDoc* doc, xmlNode* apex, xmlNode* excluded) {
  std::string out;
  // "(error)" cannot equal a canonical form, which starts with '<', so a libxml2 failure shows as
  // a mismatch.
  return libxmlCanonicalElement(doc, apex, excluded, out) ? out : "(error)";
}

TEST(SubtreeC14n, WritesWhatLibxml2Writes) {
  struct Case {
    const char* what;
    std::string xml;
    const char* apex;
    const char* excluded;  // "" when nothing is left out
  };
  const Case cases[] = {
      {"NF-e shape", "<NFe xmlns=\"http://www.portalfiscal.inf.br/nfe\"><infNFe versao=\"4.00\" Id=\"NFe1\"><ide>"
                     "<cUF>35</cUF></ide><emit><xNome>A &amp; B &lt;C&gt; \"D\"</xNome></emit></infNFe>"
                     "<Signature xmlns=\"http://www.w3.org/2000/09/xmldsig#\"><SignedInfo/></Signature></NFe>",
       "infNFe", ""},
      {"inherited prefixes and default", "<a:r xmlns:a=\"urn:a\" xmlns=\"urn:d\" xmlns:b=\"urn:b\"><x><y/></x></a:r>", "x", ""},
      {"redeclared, undone and changed namespaces",
       "<r xmlns=\"urn:d\" xmlns:p=\"urn:p\"><e xmlns:p=\"urn:p\"><f xmlns=\"\"><g xmlns=\"urn:d\" xmlns:p=\"urn:q\"/>"
       "</f></e></r>",
       "e", ""},
      {"empty default at the apex", "<r xmlns=\"urn:d\"><e xmlns=\"\"><f/></e></r>", "e", ""},
      {"attributes in order of namespace, then name",
       "<r xmlns:z=\"urn:a\" xmlns:a=\"urn:z\"><e b=\"2\" a=\"1\" z:c=\"3\" a:b=\"4\" z:a=\"5\"/></r>", "e", ""},
      {"attribute and text escapes",
       "<r><e v=\"a&#9;b&#10;c&#13;d&lt;&amp;&quot;&gt;'\">x&#13;y\ttab&gt;]]&gt;</e></r>", "e", ""},
      {"CDATA, comments and PIs inside", "<r><e><![CDATA[<a> & b]]><!-- no --><?pi  some data?><?empty?></e></r>",
       "e", ""},
      {"left-out element inside", "<r><e><keep/><drop><x/></drop>text<keep2/></e></r>", "e", "drop"},
      {"signature beside the signed element", "<r><e Id=\"1\"><a>1</a></e><drop/></r>", "e", "drop"},
      {"whitespace and UTF-8 kept", "<r>\n  <e>\n    <a>ção €</a>\n  </e>\n</r>", "e", ""},
      {"prefixed element and attribute", "<r xmlns:ds=\"urn:ds\"><ds:e ds:x=\"1\" y=\"2\"><ds:f/></ds:e></r>", "e", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Doc doc = parse(c.xml);
    ASSERT_TRUE(doc);
    xmlNode* root = xmlDocGetRootElement(doc.get());
    xmlNode* apex = element(root, c.apex);
    // An empty excluded name means nothing is left out.
    xmlNode* excluded = *c.excluded ? element(root, c.excluded) : nullptr;
    ASSERT_TRUE(apex);
    std::string ours;
    // ASSERT stops the whole test at the first case the writer declines, since that case would
    // otherwise compare nothing.
    ASSERT_TRUE(canonicalElement(apex, excluded, ours));
    EXPECT_EQ(ours, byLibxml(doc.get(), apex, excluded));
  }
}

TEST(SubtreeC14n, LeavesToLibxml2WhatItDoesNotWrite) {
  struct Case {
    const char* what;
    std::string xml;
  };
  const Case cases[] = {
      {"document with a DTD", "<!DOCTYPE r [<!ENTITY x \"y\">]><r><e>&x;</e></r>"},
      {"xml: attribute on an ancestor", "<r xml:lang=\"pt\"><e/></r>"},
      {"relative namespace name", "<r><e xmlns=\"relative\"/></r>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Doc doc = parse(c.xml);
    ASSERT_TRUE(doc);
    std::string ours;
    // Each case uses e as the apex, with nothing excluded.
    EXPECT_FALSE(canonicalElement(element(xmlDocGetRootElement(doc.get()), "e"), nullptr, ours));
  }
}

}  // namespace
}  // namespace fiscal::nfe
