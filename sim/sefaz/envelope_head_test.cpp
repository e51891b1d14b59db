/*
 * Table test of readEnvelopeHead over envelopes that differ in prefixes, Body placement and
 * well-formedness, and one that has a DTD.
 */
#include "sim/sefaz/envelope_head.h"

#include <gtest/gtest.h>

#include <string>

namespace sim::sefaz {
namespace {

const std::string kSoap = "http://www.w3.org/2003/05/soap-envelope";
const std::string kWsdl = "http://www.portalfiscal.inf.br/nfe/wsdl/NFeStatusServico4";

// What the head gives for envelopes as a tree would read them: undeclared prefixes keep
// the element out of every namespace and in its name, only the first Body counts, and a
// text with a DTD is read as a tree.
TEST(EnvelopeHead, ReadsTheRootAndTheFirstElementOfTheBody) {
  // The data element takes the WSDL namespace from a default declaration, so its expected ns is
  // kWsdl.
  const std::string data = "<nfeDadosMsg xmlns=\"" + kWsdl + "\"><consStatServ/></nfeDadosMsg>";
  // Opens the envelope with the soap prefix declared; the cases built on it differ only in what
  // follows.
  const std::string open = "<soap:Envelope xmlns:soap=\"" + kSoap + "\">";
  // Each case gives the expected well-formedness and, for well-formed texts, the root's and the
  // data's name and namespace; an empty dataName means no data element was found.
  const struct {
    const char* what;
    std::string body;
    bool wellFormed;
    std::string root, rootNs, dataName, dataNs;
  } cases[] = {
      {"plain", open + "<soap:Body>" + data + "</soap:Body></soap:Envelope>", true, "Envelope", kSoap, "nfeDadosMsg",
       kWsdl},
      {"header first, whitespace and comments", "<?xml version=\"1.0\"?>\n" + open +
                                                    "<soap:Header/> <!-- x --><soap:Body>\n " + data +
                                                    "</soap:Body></soap:Envelope>",
       true, "Envelope", kSoap, "nfeDadosMsg", kWsdl},
      {"only the first Body", open + "<soap:Body/><soap:Body>" + data + "</soap:Body></soap:Envelope>", true,
       "Envelope", kSoap, "", ""},
      {"Body in another namespace still counts", open + "<Body>" + data + "</Body></soap:Envelope>", true, "Envelope",
       kSoap, "nfeDadosMsg", kWsdl},
      {"undeclared prefix on the root", "<x:Envelope><x:Body>" + data + "</x:Body></x:Envelope>", true, "x:Envelope",
       "", "", ""},
      {"undeclared prefix on the data", open + "<soap:Body><y:nfeDadosMsg/></soap:Body></soap:Envelope>", true,
       "Envelope", kSoap, "y:nfeDadosMsg", ""},
      {"nested Body is not the envelope's", open + "<soap:Header><soap:Body>" + data +
                                               "</soap:Body></soap:Header></soap:Envelope>",
       true, "Envelope", kSoap, "", ""},
      {"malformed after the data", open + "<soap:Body>" + data + "</soap:Body></soap:Envelop>", false, "", "", "", ""},
      {"not XML", "<soap12:Envelope", false, "", "", "", ""},
      {"empty", "", false, "", "", "", ""},
      {"with a DTD", "<!DOCTYPE e [<!ENTITY d \"<nfeDadosMsg/>\">]>" + open + "<soap:Body>&d;</soap:Body></soap:Envelope>",
       true, "Envelope", kSoap, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // In the DTD case the head comes from the tree path, and the test expects the root but no data
    // element from the entity.
    const EnvelopeHead head = readEnvelopeHead(c.body);
    EXPECT_EQ(head.wellFormed, c.wellFormed);
    // A text that is not well-formed has no expected names, so only the flag is compared.
    if (!c.wellFormed) continue;
    EXPECT_EQ(head.root.name, c.root);
    EXPECT_EQ(head.root.ns, c.rootNs);
    EXPECT_EQ(head.data.name, c.dataName);
    EXPECT_EQ(head.data.ns, c.dataNs);
  }
}

}  // namespace
}  // namespace sim::sefaz
