// The direct signer, from the text and from the writer's marks, against signXml: for every
// sample, and for texts with characters that escape or normalise, all give the same bytes;
// texts outside the writer's shape are turned down and signed by the parser path instead.
#include <gtest/gtest.h>


#include <cstdio>
#include <fstream>
#include <functional>

#include "fiscal/net/certificate.h"
#include "fiscal/net/test_certificates.h"
#include "fiscal/nfe/direct_signature.h"
#include "fiscal/nfe/document_list.h"
#include "fiscal/nfe/sample.h"
#include "fiscal/nfe/writer_marks.h"
#include "fiscal/nfe/xml_io.h"
#include "fiscal/nfe/xml_signature.h"

namespace fiscal::nfe {
namespace {

using net::testing::runCommand;

// Every test signs with this one test company certificate and first asserts that the test
// certificates loaded, so a missing certificate fails with its error text rather than inside a
// signer.
const net::Certificate& certificate() { return net::testing::testCompanyCertificate(); }

// The unsigned text the writer gives for the document, and the marks it noted.
std::string written(const NfeDocument& doc, WriterMarks* marks = nullptr) {
  // Goes through the document list with the sample settings, so the text and marks are the ones
  // the list itself would sign.
  NfeDocumentList list;
  list.settings = sampleSettings();
  list.add().doc = doc;
  std::string error;
  EXPECT_TRUE(list.generate(error)) << error;
  // Only callers of signWriterNfe need the marks.
  if (marks) *marks = list[0].writerMarks;
  return list[0].xmlOriginal;
}

// Repeats the first item and renumbers nItem from 1: with 50 the items run from nItem 1 to 50, and
// the last start tag carries nItem="50".
NfeDocument withItems(NfeDocument doc, int items) {
  const Det first = doc.infNFe.det.front();
  doc.infNFe.det.clear();
  for (int i = 1; i <= items; ++i) {
    doc.infNFe.det.push_back(first);
    doc.infNFe.det.back().nItem = i;
  }
  return doc;
}

// A sample of the given model and variant with one change made to its infNFe before it is written.
NfeDocument changed(int model, const std::string& variant, const std::function<void(InfNFe&)>& change) {
  NfeDocument doc = sampleDocument(model, variant);
  change(doc.infNFe);
  return doc;
}


TEST(DirectSignature, SameBytesAsSignXml) {
  ASSERT_TRUE(net::testing::testCertificates().ok) << net::testing::testCertificates().error;
  // Characters XML must escape, an entity already escaped that must be escaped again, and "]]>",
  // which the writer emits in text as "]]&gt;", as the expected substring shows.
  const std::string marks = "A & B <C> \"D\" 'E' ]]> a&amp;b";
  // Multi-byte UTF-8, including a character outside the Basic Multilingual Plane, which must pass
  // through every path unchanged.
  const std::string accents = "CAFÉ AÇÚCAR Pão ñ € 𝄞 ß";
  struct Case {
    std::string label;
    NfeDocument doc;
    // Keeps a case from passing without testing anything: if the writer dropped or rewrote the
    // field, the substring check fails.
    std::string written;  // what the writer's text must hold for the case to test anything
  } cases[] = {
      {"NF-e", sampleDocument(55), "<autXML>"},
      {"NF-e simples", sampleDocument(55, "simples"), "<CSOSN>"},
      {"NFC-e", sampleDocument(65), "<infNFeSupl>"},
      {"NFC-e normal", sampleDocument(65, "normal"), "<infNFeSupl>"},
      {"NFC-e offline", changed(65, "", [](InfNFe& n) {
         // Contingency emission: tpEmis 9 together with dhCont and xJust, which Ide holds only in
         // contingency.
         n.ide.tpEmis = "9";
         n.ide.dhCont = n.ide.dhEmi;
         n.ide.xJust = "Falha de comunicacao com a SEFAZ";
       }), "<tpEmis>9</tpEmis>"},
      {"10 items", withItems(sampleDocument(55), 10), "<det nItem=\"10\">"},
      {"50 items", withItems(sampleDocument(55), 50), "<det nItem=\"50\">"},
      {"marks in text", changed(55, "", [&](InfNFe& n) {
         n.emit.xNome = marks;
         n.det.front().prod.xProd = marks;
         n.infAdic.infCpl = marks;
       }), "&quot;D&quot; 'E' ]]&gt;"},
      {"accents", changed(65, "", [&](InfNFe& n) {
         n.emit.xNome = accents;
         n.det.front().prod.xProd = accents;
       }), accents},
      {"line ends and tabs in text", changed(55, "", [](InfNFe& n) {
         // The writer leaves carriage returns as raw bytes ("2\rlinha"), while canonical XML
         // writes them in text as character references, so the canonical form and the document
         // form differ here.
         n.infAdic.infCpl = "linha 1\r\nlinha 2\rlinha 3\n\tfim\r";
         n.det.front().prod.xProd = "\r\r\n\n";
       }), "2\rlinha"},
      {"marks and whitespace in an attribute", changed(55, "", [&](InfNFe& n) {
         // In an attribute, canonical XML also turns tab, CR and LF into character references,
         // while the writer's text keeps them raw, as the expected substring shows.
         n.infAdic.obsCont.front().xCampo = "a\"b<c>d&e\tf\r\ng\nh\ri 'j' " + accents;
         // Entity text in a value must come out escaped again rather than read as markup.
         n.infAdic.obsFisco.front().xCampo = "&amp;&lt;&gt;&quot;";
       }), "xCampo=\"a&quot;b&lt;c&gt;d&amp;e\tf\r\ng"},
      {"empty elements", changed(55, "", [](InfNFe& n) {
         // Cleared texts that the writer still writes as start/end pairs, as "<cEAN></cEAN>"
         // shows.
         n.ide.natOp.clear();
         n.emit.xNome.clear();
         n.det.front().prod.cEAN.clear();
       }), "<cEAN></cEAN>"},
      {"empty groups", changed(55, "", [](InfNFe& n) {
         // Empty optional groups come out as empty-element tags ("<fat/>"), which the canonical
         // form expands.
         n.compra.emplace();
         n.cobr.fat.emplace();
       }), "<cobr><fat/>"},
      {"values of a list", changed(55, "", [](InfNFe& n) {
         n.ide.gPagAntecipado = {"", "a\"b\r\nc>d", ""};
       }), "<refNFe></refNFe><refNFe>a&quot;b\r\nc&gt;d</refNFe>"},
  };
  // signXml gives the reference bytes; the direct signers, from the text and from the marks, must
  // match it exactly.
  for (const Case& c : cases) {
    WriterMarks marks;
    const std::string xml = written(c.doc, &marks);
    EXPECT_NE(xml.find(c.written), std::string::npos) << c.label;
    std::string expected, actual, fromMarks, error;
    // ASSERT ends the test at the first case that cannot sign, since comparing bytes against a
    // failed reference tells nothing.
    ASSERT_TRUE(signXml(xml, "infNFe", certificate(), expected, error)) << c.label << ": " << error;
    ASSERT_TRUE(signWrittenNfe(xml, certificate(), actual, error)) << c.label << ": " << error;
    EXPECT_EQ(actual, expected) << c.label;
    ASSERT_TRUE(signWriterNfe(xml, marks, certificate(), fromMarks, error)) << c.label << ": " << error;
    EXPECT_EQ(fromMarks, expected) << c.label;
  }
}

// What the parser would not take as the writer gave it, the writer's marks turn down too,
// and so do marks of another text.
TEST(DirectSignature, WriterMarksTurnDownWhatIsOutsideTheShape) {
  ASSERT_TRUE(net::testing::testCertificates().ok) << net::testing::testCertificates().error;
  NfeDocumentList list;
  list.settings = sampleSettings();
  list.add().doc = sampleDocument(55);
  std::string error;
  ASSERT_TRUE(list.generate(error)) << error;
  // The generated document has its derived fields filled in; each case changes a copy and writes
  // it with writeNfeXml, so the writer notes marks for exactly that text.
  const NfeDocument completed = list[0].doc;
  struct Case {
    std::string label;
    std::function<void(NfeDocument&)> change;
  } cases[] = {
      {"control character in text", [](NfeDocument& d) { d.infNFe.ide.natOp = "VENDA\x01"; }},
      {"broken UTF-8 in text", [](NfeDocument& d) { d.infNFe.emit.xNome = "LOJA \xC3\x28"; }},
      {"surrogate in an attribute", [](NfeDocument& d) { d.infNFe.infAdic.obsCont.front().xCampo = "a\xED\xA0\x80"; }},
      {"control character after infNFe",
       [](NfeDocument& d) {
         // infNFeSupl follows infNFe, so this control character lies outside the signed element
         // and must still turn the text down.
         d.infNFeSupl.emplace();
         d.infNFeSupl->qrCode = "qr\x02";
       }},
      {"Id with other characters", [](NfeDocument& d) { d.infNFe.Id = "NFe-1"; }},
      {"signature present",
       [](NfeDocument& d) { d.signatureXml = "<Signature xmlns=\"http://www.w3.org/2000/09/xmldsig#\"></Signature>"; }},
  };
  for (const Case& c : cases) {
    NfeDocument doc = completed;
    c.change(doc);
    WriterMarks marks;
    const std::string xml = writeNfeXml(doc, marks);
    std::string signedXml;
    error.clear();
    // The writer records in marks.why that the text is outside its shape, and signWriterNfe must
    // then refuse with an error text.
    EXPECT_FALSE(marks.why.empty()) << c.label;
    EXPECT_FALSE(signWriterNfe(xml, marks, certificate(), signedXml, error)) << c.label;
    EXPECT_FALSE(error.empty()) << c.label;
  }
  WriterMarks marks;
  const std::string xml = writeNfeXml(completed, marks);
  std::string signedXml;
  EXPECT_TRUE(marks.why.empty()) << marks.why;
  EXPECT_TRUE(signWriterNfe(xml, marks, certificate(), signedXml, error)) << error;
  // The marks stand for exact positions in their text: one leading space makes it another text.
  EXPECT_FALSE(signWriterNfe(" " + xml, marks, certificate(), signedXml, error));
  // Default-constructed marks stand for no written text.
  EXPECT_FALSE(signWriterNfe(xml, WriterMarks{}, certificate(), signedXml, error));
}

// Texts in the writer's shape that the writer does not give today: empty-element tags,
// attributes out of canonical order, a root without a namespace, text around the element.
TEST(DirectSignature, SameBytesForOtherTextsOfTheShape) {
  // Hand-made texts have no writer marks, so only signWrittenNfe is compared with signXml.
  ASSERT_TRUE(net::testing::testCertificates().ok) << net::testing::testCertificates().error;
  const std::string ns = "<NFe xmlns=\"http://www.portalfiscal.inf.br/nfe\">";
  // E.g. <c z="1" b="2" a="&gt;"/> canonicalizes with its attributes sorted as a, b, z and its
  // empty-element tag expanded into a start/end pair.
  const std::string texts[] = {
      ns + "<infNFe versao=\"4.00\" Id=\"NFe1\"><a/><b></b><c z=\"1\" b=\"2\" a=\"&gt;\"/></infNFe></NFe>",
      ns + "<infNFe Id=\"NFe1\"/></NFe>",
      ns + "<x>a&quot;b</x><infNFe Id=\"NFe1\">t&apos;\r</infNFe><y/>&amp;</NFe>",
      "<NFe><infNFe Id=\"NFe1\" versao=\"4.00\"><a>1</a></infNFe></NFe>",
      "<Root xmlns=\"urn:x\" b=\"\t\"><infNFe Id=\"A1b2\"><a m=\" \t\r\n\"> \t\r\n</a></infNFe></Root>",
  };
  for (const std::string& xml : texts) {
    std::string expected, actual, error;
    ASSERT_TRUE(signXml(xml, "infNFe", certificate(), expected, error)) << xml << ": " << error;
    ASSERT_TRUE(signWrittenNfe(xml, certificate(), actual, error)) << xml << ": " << error;
    EXPECT_EQ(actual, expected) << xml;
  }
}

// The list generates and signs on its own, and the result must match signXml, pass verifyXml and
// pass xmlsec1.
TEST(DirectSignature, TheListSignsTheWrittenTextDirectlyAndXmlsecAgrees) {
  const auto& certs = net::testing::testCertificates();
  ASSERT_TRUE(certs.ok) << certs.error;
  NfeDocumentList list;
  list.settings = sampleSettings();
  list.setCertificate(&certificate());
  list.add().doc = changed(55, "", [](InfNFe& n) { n.infAdic.infCpl = "Entrega & montagem \"rápida\"\r\nok"; });
  std::string error, expected;
  ASSERT_TRUE(list.generate(error)) << error;
  ASSERT_TRUE(signXml(list[0].xmlOriginal, "infNFe", certificate(), expected, error)) << error;
  ASSERT_TRUE(list.sign(error)) << error;
  EXPECT_EQ(list[0].xmlOriginal, expected);
  EXPECT_FALSE(list[0].xmlFromWriter);
  EXPECT_TRUE(verifyXml(list[0].xmlOriginal, error)) << error;
  // Written in binary so that CR LF bytes reach xmlsec1 unchanged.
  const std::string file = certs.folder + "/direct-signed.xml";
  std::ofstream(file, std::ios::binary) << list[0].xmlOriginal;
  std::string output;
  // --id-attr marks infNFe's Id, in the NFe namespace, as an ID so the Reference URI can resolve;
  // the CA file is trusted to check the certificate, and exit code 0 means the signature verified.
  EXPECT_EQ(runCommand("xmlsec1 --verify --id-attr:Id http://www.portalfiscal.inf.br/nfe:infNFe --trusted-pem '" +
                    certs.path("ca.pem") + "' '" + file + "'",
                output),
            0)
      << output;
}

TEST(DirectSignature, TurnsDownTextsOutsideTheWritersShape) {
  ASSERT_TRUE(net::testing::testCertificates().ok) << net::testing::testCertificates().error;
  const std::string xml = written(sampleDocument(55));
  const std::string open = "<infNFe ";
  // Replaces the first match of from with to; a from that is not found is reported and the text
  // left as it is.
  auto with = [&](const std::string& from, const std::string& to) {
    std::string text = xml;
    const std::size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
  };
  struct Case {
    std::string label, text;
  } cases[] = {
      {"declaration", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>" + xml},
      {"leading whitespace", "\n" + xml},
      {"text after the root", xml + "\n"},
      {"comment", with("<ide>", "<!-- x --><ide>")},
      {"CDATA", with("<natOp>", "<natOp><![CDATA[x]]>")},
      {"character reference", with("<natOp>", "<natOp>&#65;")},
      {"other entity", with("<natOp>", "<natOp>&nbsp;")},
      {"control character", with("<natOp>", "<natOp>\x01")},
      {"broken UTF-8", with("<natOp>", "<natOp>\xC3\x28")},
      {"overlong UTF-8", with("<natOp>", "<natOp>\xC0\xAF")},
      {"surrogate", with("<natOp>", "<natOp>\xED\xA0\x80")},
      {"non-character", with("<natOp>", "<natOp>\xEF\xBF\xBE")},
      {"prefixed element", with("<ide>", "<x:ide xmlns:x=\"urn:x\"></x:ide><ide>")},
      {"inner namespace", with("<ide>", "<ide xmlns=\"urn:x\">")},
      {"second Id", with("<ide>", "<ide Id=\"X1\">")},
      {"repeated attribute", with(open, "<infNFe a=\"1\" a=\"2\" ")},
      {"two infNFe", with("</NFe>", "<infNFe Id=\"NFe2\"></infNFe></NFe>")},
      {"nested infNFe", with("<ide>", "<ide><infNFe Id=\"NFe2\"></infNFe>")},
      {"no Id", with(" Id=\"", " Xd=\"")},
      {"mismatched end", with("</ide>", "</idx>")},
      {"unclosed", xml.substr(0, xml.size() - 6)},
      {"signature present",
       with("</NFe>", "<Signature xmlns=\"http://www.w3.org/2000/09/xmldsig#\"></Signature></NFe>")},
      {"'<' in an attribute", with("versao=\"", "versao=\"<")},
      {"empty", ""},
  };
  // Each text must be refused with a non-empty error; the list then signs such texts through
  // signXml, as the last test shows.
  for (const Case& c : cases) {
    std::string signedXml, error;
    EXPECT_FALSE(signWrittenNfe(c.text, certificate(), signedXml, error)) << c.label;
    EXPECT_FALSE(error.empty()) << c.label;
  }
}

// A text the direct signer turns down still signs through the parser.
TEST(DirectSignature, TheListFallsBackToTheParser) {
  ASSERT_TRUE(net::testing::testCertificates().ok) << net::testing::testCertificates().error;
  NfeDocumentList list;
  list.settings = sampleSettings();
  list.setCertificate(&certificate());
  list.add().doc = sampleDocument(55);
  std::string error, expected;
  ASSERT_TRUE(list.generate(error)) << error;
  // A leading XML declaration is outside the writer's shape, so the list has to take the parser
  // path.
  list[0].xmlOriginal = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>" + list[0].xmlOriginal;
  ASSERT_TRUE(signXml(list[0].xmlOriginal, "infNFe", certificate(), expected, error)) << error;
  ASSERT_TRUE(list.sign(error)) << error;
  // Matching signXml byte for byte shows that the fallback produced the signed text.
  EXPECT_EQ(list[0].xmlOriginal, expected);
}

}  // namespace
}  // namespace fiscal::nfe
