/*
 * Tests the NF-e signer and verifier against themselves, against the xmlsec1 command-line tool
 * (which trusts only the test CA) and against xmllint schema validation. A test certificate is
 * loaded once per suite, and every test uses it through cert(). Each unsigned input is an example
 * file with its Signature blocks cut out, so the signed output can be compared byte for byte with
 * the input once its Signature blocks are cut out again. Other tests cover tampered documents,
 * event batches, concurrent signing and input that must be refused.
 */
#include "fiscal/nfe/xml_signature.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>


#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "fiscal/net/test_certificates.h"

namespace fiscal::nfe {
namespace {

using net::testing::runCommand;

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

const std::string kExamples = std::string(ORL_TEST_FIXTURES) + "/nfe/examples/";
const std::string kSchemas = std::string(ORL_NFE_SCHEMAS) + "/";
const std::string kNfeNs = "http://www.portalfiscal.inf.br/nfe";

// A one-item NFC-e that passes the schema once signed; the QR-code block, present before
// signing, must stay ahead of the Signature.
const std::string kNfce =
    "<NFe xmlns=\"http://www.portalfiscal.inf.br/nfe\"><infNFe Id=\"NFe35260512345678000195650010000001001000001009\" "
    "versao=\"4.00\"><ide><cUF>35</cUF><cNF>00000100</cNF><natOp>VENDA AO CONSUMIDOR</natOp><mod>65</mod>"
    "<serie>1</serie><nNF>100</nNF><dhEmi>2026-05-12T10:00:00-03:00</dhEmi><tpNF>1</tpNF><idDest>1</idDest>"
    "<cMunFG>3550308</cMunFG><tpImp>4</tpImp><tpEmis>1</tpEmis><cDV>9</cDV><tpAmb>2</tpAmb><finNFe>1</finNFe>"
    "<indFinal>1</indFinal><indPres>1</indPres><procEmi>0</procEmi><verProc>0.1.0</verProc></ide><emit>"
    "<CNPJ>12345678000195</CNPJ><xNome>EMPRESA DE TESTE LTDA</xNome><enderEmit><xLgr>RUA DAS FLORES</xLgr>"
    "<nro>100</nro><xBairro>CENTRO</xBairro><cMun>3550308</cMun><xMun>SAO PAULO</xMun><UF>SP</UF>"
    "<CEP>01001000</CEP></enderEmit><IE>111111111111</IE><CRT>1</CRT></emit><det nItem=\"1\"><prod>"
    "<cProd>7891</cProd><cEAN>SEM GTIN</cEAN><xProd>CAFÉ TORRADO 500G &amp; FILTRO</xProd><NCM>09012100</NCM>"
    "<CFOP>5102</CFOP><uCom>UN</uCom><qCom>1.0000</qCom><vUnCom>10.00</vUnCom><vProd>10.00</vProd>"
    "<cEANTrib>SEM GTIN</cEANTrib><uTrib>UN</uTrib><qTrib>1.0000</qTrib><vUnTrib>10.00</vUnTrib><indTot>1</indTot>"
    "</prod><imposto><ICMS><ICMSSN102><orig>0</orig><CSOSN>102</CSOSN></ICMSSN102></ICMS></imposto></det><total>"
    "<ICMSTot><vBC>0.00</vBC><vICMS>0.00</vICMS><vICMSDeson>0.00</vICMSDeson><vFCP>0.00</vFCP><vBCST>0.00</vBCST>"
    "<vST>0.00</vST><vFCPST>0.00</vFCPST><vFCPSTRet>0.00</vFCPSTRet><vProd>10.00</vProd><vFrete>0.00</vFrete>"
    "<vSeg>0.00</vSeg><vDesc>0.00</vDesc><vII>0.00</vII><vIPI>0.00</vIPI><vIPIDevol>0.00</vIPIDevol>"
    "<vPIS>0.00</vPIS><vCOFINS>0.00</vCOFINS><vOutro>0.00</vOutro><vNF>10.00</vNF></ICMSTot></total><transp>"
    "<modFrete>9</modFrete></transp><pag><detPag><tPag>01</tPag><vPag>10.00</vPag></detPag></pag></infNFe>"
    "<infNFeSupl><qrCode><![CDATA[https://www.homologacao.nfce.fazenda.sp.gov.br/qrcode?p="
    "35260512345678000195650010000001001000001009|2|2|1|0123456789ABCDEF0123456789ABCDEF01234567]]></qrCode>"
    "<urlChave>https://www.homologacao.nfce.fazenda.sp.gov.br/consulta</urlChave></infNFeSupl></NFe>";

std::string readText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

void writeText(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }


// Cuts out every Signature block that starts with exactly this opening tag, so a Signature written
// with other attributes or prefixes is left in place.
std::string withoutSignatures(std::string text) {
  const std::string open = "<Signature xmlns=\"http://www.w3.org/2000/09/xmldsig#\">", close = "</Signature>";
  // After an erase, the search restarts at the same position because the text that followed has
  // moved into it.
  for (size_t at = text.find(open); at != std::string::npos; at = text.find(open, at)) {
    size_t end = text.find(close, at);
    // An unterminated Signature stops the loop and leaves the rest of the text as it was.
    if (end == std::string::npos) break;
    text.erase(at, end + close.size() - at);
  }
  return text;
}

// Returns the text between the first `open` at or after `from` and the next `close`, or empty if
// either is missing. Empty is also the result for a pair with nothing between them.
std::string between(const std::string& text, const std::string& open, const std::string& close, size_t from = 0) {
  size_t begin = text.find(open, from);
  if (begin == std::string::npos) return {};
  begin += open.size();
  size_t end = text.find(close, begin);
  return end == std::string::npos ? std::string() : text.substr(begin, end - begin);
}

size_t count(const std::string& text, const std::string& what) {
  size_t n = 0;
  // The search resumes past each match, so overlapping occurrences are not counted: "aaa" holds
  // one "aa", not two.
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
  return n;
}

std::string replaced(std::string text, const std::string& from, const std::string& to) {
  size_t at = text.find(from);
  // Failing here stops a mutation that matched nothing from passing as an unchanged, still-valid
  // document.
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

class XmlSignatureTest : public ::testing::Test {
protected:
  // Runs once for the suite. If the test certificates are unavailable, certificate_ stays null and
  // SetUp fails each test with the reported error instead of crashing.
  static void SetUpTestSuite() {
    const auto& certs = net::testing::testCertificates();
    if (!certs.ok) return;
    std::string error;
    certificate_ = new net::Certificate;
    if (!certificate_->loadPkcs12File(certs.path("client.pfx"), certs.password, error)) ADD_FAILURE() << error;
  }
  static void TearDownTestSuite() {
    delete certificate_;
    certificate_ = nullptr;
  }
  void SetUp() override {
    // ASSERT in SetUp stops the test body from running, so cert() never dereferences a null or
    // unloaded certificate.
    ASSERT_TRUE(net::testing::testCertificates().ok) << net::testing::testCertificates().error;
    ASSERT_TRUE(certificate_ && certificate_->loaded());
  }
  static const net::Certificate& cert() { return *certificate_; }

  std::string sign(const std::string& xml, const std::string& element) {
    std::string signedXml, error;
    EXPECT_TRUE(signXml(xml, element, cert(), signedXml, error)) << error;
    return signedXml;
  }

  // xmlsec1 as the independent judge, trusting only our test CA.
  static int xmlsec1Verify(const std::string& xml, const std::string& element, std::string& output) {
    const auto& certs = net::testing::testCertificates();
    // The file name includes the element, so different kinds do not share one judge file.
    const std::string file = certs.folder + "/judge-" + element + ".xml";
    writeText(file, xml);
    // --id-attr tells xmlsec1 that the Id attribute of this element in the NF-e namespace is an
    // XML ID, so that Reference URI="#..." resolves. The return value is the tool's exit status,
    // which is 0 only when verification succeeds.
    return runCommand("xmlsec1 --verify --id-attr:Id " + kNfeNs + ":" + element + " --trusted-pem '" + certs.path("ca.pem") +
                   "' '" + file + "'",
               output);
  }

  static int schemaCheck(const std::string& xml, const std::string& schema, std::string& output) {
    const std::string file = net::testing::testCertificates().folder + "/schema-check.xml";
    writeText(file, xml);
    // xmllint exits non-zero when the document does not validate against the named schema.
    return runCommand("xmllint --noout --schema '" + kSchemas + schema + "' '" + file + "'", output);
  }

  static net::Certificate* certificate_;
};

net::Certificate* XmlSignatureTest::certificate_ = nullptr;

// One signable document type, with the element to sign, its schema and the expected placement and
// digest of the signature.
struct Kind {
  const char* name;
  std::string unsigned_;
  const char* element;
  const char* schema;
  const char* referenceDigest;  // DigestValue of the independently signed example, when any
  const char* followedBy;       // what the Signature comes right after
};

// Each call reads the example files again. The NFC-e has no independently signed example, so it
// has no reference digest.
std::vector<Kind> kinds() {
  return {
      {"cancelamento", withoutSignatures(readText(kExamples + "08-envEvento-cancelamento.xml")), "infEvento",
       "envEventoCancNFe_v1.00.xsd", "6Rc2Ohbb+Co8ZBofNhKBGcML6uY=", "</infEvento>"},
      {"cce", withoutSignatures(readText(kExamples + "10-envEvento-cce.xml")), "infEvento", "envCCe_v1.00.xsd",
       "Z+66w3Ob9+MW+eDk+PQdUODbFeI=", "</infEvento>"},
      {"inutilizacao", withoutSignatures(readText(kExamples + "11-inutNFe.xml")), "infInut", "inutNFe_v4.00.xsd",
       "C31KPk5kxK72yTj2vWkzzq/fZYA=", "</infInut>"},
      {"nfce", kNfce, "infNFe", "nfe_v4.00.xsd", nullptr, "</infNFeSupl>"},
  };
}

TEST_F(XmlSignatureTest, SignsEachKindInTheProfileAndIndependentToolsAgree) {
  for (const Kind& kind : kinds()) {
    SCOPED_TRACE(kind.name);
    ASSERT_THAT(kind.unsigned_, Not(HasSubstr("<Signature")));
    const std::string signedXml = sign(kind.unsigned_, kind.element);
    ASSERT_FALSE(signedXml.empty());

    // Only the Signature was added: declaration, comments and every byte kept.
    EXPECT_EQ(withoutSignatures(signedXml), kind.unsigned_);
    // Takes the first Signature in the signed text, including its tags, so that its position and
    // exact form can be checked.
    const std::string signature = "<Signature" + between(signedXml, "<Signature", "</Signature>") + "</Signature>";
    EXPECT_THAT(signedXml, HasSubstr(std::string(kind.followedBy) + signature));
    // The signer writes the Signature on one line, so it adds no whitespace to the document.
    EXPECT_EQ(signature.find('\n'), std::string::npos);
    // Reads the Id by matching `<element Id="`, which relies on Id being the element's first
    // attribute in the example.
    const std::string id = between(kind.unsigned_, "<" + std::string(kind.element) + " Id=\"", "\"");
    EXPECT_THAT(signature,
                StartsWith("<Signature xmlns=\"http://www.w3.org/2000/09/xmldsig#\"><SignedInfo><CanonicalizationMethod "
                           "Algorithm=\"http://www.w3.org/TR/2001/REC-xml-c14n-20010315\"/><SignatureMethod "
                           "Algorithm=\"http://www.w3.org/2000/09/xmldsig#rsa-sha1\"/><Reference URI=\"#" +
                           id +
                           "\"><Transforms><Transform Algorithm=\"http://www.w3.org/2000/09/"
                           "xmldsig#enveloped-signature\"/><Transform "
                           "Algorithm=\"http://www.w3.org/TR/2001/REC-xml-c14n-20010315\"/></"
                           "Transforms><DigestMethod Algorithm=\"http://www.w3.org/2000/09/"
                           "xmldsig#sha1\"/><DigestValue>"));
    EXPECT_THAT(signature, HasSubstr("</DigestValue></Reference></SignedInfo><SignatureValue>"));
    EXPECT_THAT(signature, HasSubstr("</SignatureValue><KeyInfo><X509Data><X509Certificate>" +
                                     cert().certificateBase64() + "</X509Certificate></X509Data></KeyInfo></Signature>"));
    // 344 base64 characters encode 256 bytes (ceil(256/3)*4 = 344), the size of a signature made
    // with a 2048-bit RSA key.
    EXPECT_EQ(between(signature, "<SignatureValue>", "</SignatureValue>").size(), 344u);
    if (kind.referenceDigest) {
      // Equal digests show that the canonical form of the signed element matches what the
      // independent signer hashed.
      EXPECT_EQ(between(signature, "<DigestValue>", "</DigestValue>"), kind.referenceDigest);
    }

    std::string error, output;
    EXPECT_TRUE(verifyXml(signedXml, error)) << error;
    EXPECT_EQ(xmlsec1Verify(signedXml, kind.element, output), 0) << output;
    EXPECT_EQ(schemaCheck(signedXml, kind.schema, output), 0) << output;
    // Signing again replaces the signature; PKCS#1 v1.5 is deterministic, so nothing moves.
    EXPECT_EQ(sign(signedXml, kind.element), signedXml);
  }
}

TEST_F(XmlSignatureTest, AnyChangeIsRefusedByOurVerifierAndByXmlsec1) {
  const std::string unsignedXml = withoutSignatures(readText(kExamples + "08-envEvento-cancelamento.xml"));
  const std::string good = sign(unsignedXml, "infEvento");
  const std::string signatureValue = between(good, "<SignatureValue>", "</SignatureValue>");
  ASSERT_EQ(signatureValue.size(), 344u);
  std::string flipped = signatureValue;
  // Toggling between 'A' and 'B' guarantees that the base64 character really changes, whatever it
  // was.
  flipped[20] = flipped[20] == 'A' ? 'B' : 'A';
  // The example's own certificate has a different key, so the unchanged SignatureValue no longer
  // checks against it.
  const std::string otherCert =
      between(readText(kExamples + "08-envEvento-cancelamento.xml"), "<X509Certificate>", "</X509Certificate>");
  struct Mutation {
    const char* what;
    std::string xml;
    const char* error;
  };
  // The first two mutations change the signed bytes and must fail the digest check. The next two
  // leave the digest intact and must fail the signature check. The last two must fail before any
  // cryptography, on reference lookup or on the profile check.
  const Mutation mutations[] = {
      {"signed content", replaced(good, "<xJust>Erro", "<xJust>erro"), "DigestValue não confere"},
      {"whitespace in signed content", replaced(good, "<tpAmb>", "\n<tpAmb>"), "DigestValue não confere"},
      {"signature value", replaced(good, signatureValue, flipped), "SignatureValue"},
      {"another certificate", replaced(good, cert().certificateBase64(), otherCert), "SignatureValue"},
      {"reference to nowhere", replaced(good, "URI=\"#ID", "URI=\"#XX"), "Id que não existe"},
      {"algorithm outside the profile", replaced(good, "xmldsig#rsa-sha1", "xmldsig-more#rsa-sha256"), "fora do padrão"},
  };
  for (const Mutation& m : mutations) {
    SCOPED_TRACE(m.what);
    std::string error, output;
    EXPECT_FALSE(verifyXml(m.xml, error));
    // The error names the signature's position and count, "1 de 1" here because the document
    // carries a single signature.
    EXPECT_THAT(error, StartsWith("Assinatura 1 de 1 (#"));
    EXPECT_THAT(error, HasSubstr(m.error));
    EXPECT_NE(xmlsec1Verify(m.xml, "infEvento", output), 0) << output;
  }
}

TEST_F(XmlSignatureTest, EveryEventOfABatchGetsItsOwnSignature) {
  const std::string single = withoutSignatures(readText(kExamples + "08-envEvento-cancelamento.xml"));
  const std::string event = "<evento" + between(single, "<evento", "</evento>") + "</evento>";
  const std::string firstId = between(event, "Id=\"", "\"");
  // Drops the last two characters of the first Id and appends "02", giving a second Id of the same
  // length for the copied event.
  const std::string secondId = firstId.substr(0, firstId.size() - 2) + "02";
  // Appends a copy of the event with the new Id and sequence number 2, so the batch holds two
  // distinct events.
  const std::string batch = replaced(single, event, event + replaced(replaced(event, firstId, secondId),
                                                                     "<nSeqEvento>1<", "<nSeqEvento>2<"));
  const std::string signedXml = sign(batch, "infEvento");
  // Each infEvento must be followed directly by its own Signature.
  EXPECT_EQ(count(signedXml, "</infEvento><Signature xmlns="), 2u);
  EXPECT_EQ(withoutSignatures(signedXml), batch);
  std::string error;
  EXPECT_TRUE(verifyXml(signedXml, error)) << error;

  // A signature may vouch only for the element it stands beside.
  const std::string wrapped = replaced(signedXml, "URI=\"#" + firstId + "\"", "URI=\"#" + secondId + "\"");
  EXPECT_FALSE(verifyXml(wrapped, error));
  EXPECT_THAT(error, StartsWith("Assinatura 1 de 2 (#" + secondId + ")"));
  EXPECT_THAT(error, HasSubstr("não acompanha o elemento assinado"));

  const size_t second = signedXml.find(secondId);
  std::string tampered = signedXml;
  // 11 is the length of "<xJust>Erro". The search starts at the second event's Id, so only the
  // second event's text changes.
  tampered.replace(tampered.find("<xJust>Erro", second), 11, "<xJust>ERRO");
  EXPECT_FALSE(verifyXml(tampered, error));
  // Only the second signature's digest fails, and the error identifies it by position.
  EXPECT_THAT(error, StartsWith("Assinatura 2 de 2"));
}

// Four threads each sign and verify five times with the same const certificate. Every result must
// match the single-threaded signature.
TEST_F(XmlSignatureTest, ThreadsShareOneCertificate) {
  const std::string unsignedXml = withoutSignatures(readText(kExamples + "11-inutNFe.xml"));
  const std::string expected = sign(unsignedXml, "infInut");
  std::vector<std::string> results(4);
  std::vector<std::thread> threads;
  for (auto& result : results)
    threads.emplace_back([&] {
      std::string error;
      for (int i = 0; i < 5; ++i) {
        if (!signXml(unsignedXml, "infInut", cert(), result, error) || !verifyXml(result, error)) {
          // On failure the error text replaces the result, so the final comparison shows why that
          // thread failed.
          result = error;
          return;
        }
      }
    });
  for (auto& thread : threads) thread.join();
  for (const auto& result : results) EXPECT_EQ(result, expected);
}

// Example files signed elsewhere must verify unchanged, including the processed and response
// documents that contain signatures.
TEST_F(XmlSignatureTest, AcceptsTheIndependentlySignedExamplesAsTheyAre) {
  for (const char* file : {"08-envEvento-cancelamento.xml", "10-envEvento-cce.xml", "11-inutNFe.xml",
                           "13-ProcInutNFe.xml", "15-retConsSitNFe-cancelada.xml",
                           "16-procEventoNFe-cancelamento.xml"}) {
    std::string error;
    EXPECT_TRUE(verifyXml(readText(kExamples + file), error)) << file << ": " << error;
  }
}

// Each input must be refused by both the signer and the verifier, with its own error text.
// Documents that are well formed but unsigned fail verification only for lacking a signature.
TEST_F(XmlSignatureTest, RefusesWhatCannotBeSignedOrVerified) {
  struct Case {
    std::string xml;
    const char* element;
    const char* signError;
    const char* verifyError;
  };
  const Case cases[] = {
      {"<NFe><infNFe Id=\"NFe1\">", "infNFe", "XML mal formado", "XML mal formado"},
      {"", "infNFe", "Documento XML vazio", "Documento XML vazio"},
      {"<NFe><outro/></NFe>", "infNFe", "Elemento infNFe não encontrado no documento", "Documento sem assinatura"},
      {"<NFe><infNFe versao=\"4.00\"/></NFe>", "infNFe", "Elemento infNFe sem atributo Id", "Documento sem assinatura"},
      {"<infNFe Id=\"NFe1\"/>", "infNFe", "não pode ser a raiz", "Documento sem assinatura"},
      {"<envEvento><evento><infEvento Id=\"ID1\"/></evento><evento><infEvento Id=\"ID1\"/></evento></envEvento>",
       "infEvento", "Id repetido no documento: ID1", "Id repetido no documento: ID1"},
      {"<!DOCTYPE NFe [<!ENTITY x \"y\">]><NFe><infNFe Id=\"NFe1\">&x;</infNFe></NFe>", "infNFe", "DOCTYPE",
       "DOCTYPE"},
      {readText(kExamples + "14-consSitNFe.xml"), "infNFe", "Elemento infNFe não encontrado", "Documento sem assinatura"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.xml);
    std::string signedXml, error;
    EXPECT_FALSE(signXml(c.xml, c.element, cert(), signedXml, error));
    EXPECT_THAT(error, HasSubstr(c.signError));
    EXPECT_FALSE(verifyXml(c.xml, error));
    EXPECT_THAT(error, HasSubstr(c.verifyError));
  }
  std::string signedXml, error;
  // A default-constructed Certificate is not loaded, and the signer refuses it before looking at
  // the XML.
  EXPECT_FALSE(signXml(kNfce, "infNFe", net::Certificate(), signedXml, error));
  EXPECT_EQ(error, "Certificado não carregado para assinar");
}

}  // namespace
}  // namespace fiscal::nfe
