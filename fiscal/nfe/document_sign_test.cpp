// The document list's sign operation through signXml, with a throw-away test certificate.
#include <gtest/gtest.h>

#include "fiscal/net/certificate.h"
#include "fiscal/net/test_certificates.h"
#include "fiscal/nfe/document_list.h"
#include "fiscal/nfe/sample.h"
#include "fiscal/nfe/schema_validator.h"
#include "fiscal/nfe/xml_io.h"
#include "fiscal/nfe/xml_signature.h"

namespace fiscal::nfe {
namespace {

// Folder of the schema package used both by the list's validator and by the test's own check.
const std::string kSchemas = std::string(ORL_NFE_SCHEMAS);

// Signs one NF-e (model 55) and one offline-contingency NFC-e (model 65) under QR versions 2 and
// 3. Each signed text must pass the schemas, verify its signature and parse back with the
// Signature present.
TEST(DocumentSign, SignedDocumentsValidateVerifyAndRoundTrip) {
  const auto& certs = net::testing::testCertificates();
  ASSERT_TRUE(certs.ok) << certs.error;
  net::Certificate cert;
  std::string error;
  ASSERT_TRUE(cert.loadPkcs12File(certs.path("client.pfx"), certs.password, error)) << error;
  SchemaValidator v(kSchemas);
  for (int qrVersion : {2, 3}) {
    NfeDocumentList list;
    list.settings = sampleSettings();
    list.settings.qrCodeVersion = qrVersion;
    list.setCertificate(&cert);
    list.add().doc = sampleDocument(55);
    NfeDocument offline = sampleDocument(65);
    // tpEmis 9 sends the NFC-e through the offline path, where sign builds the QR code from the
    // signature. dhCont and xJust fill the contingency fields.
    offline.infNFe.ide.tpEmis = "9";
    offline.infNFe.ide.dhCont = offline.infNFe.ide.dhEmi;
    offline.infNFe.ide.xJust = "Falha de comunicacao com a SEFAZ";
    list.add().doc = offline;
    ASSERT_TRUE(list.sign(error)) << error;
    for (std::size_t i = 0; i < list.size(); ++i) {
      const std::string& xml = list[i].xmlOriginal;
      EXPECT_TRUE(v.validate(xml, error)) << i << ": " << error;
      EXPECT_TRUE(verifyXml(xml, error)) << i << ": " << error;
      NfeDocument back;
      ASSERT_TRUE(readNfeXml(xml, back, error)) << error;
      EXPECT_FALSE(back.signatureXml.empty());
    }
    // infNFeSupl of the offline entry exists only because sign filled it after signing.
    const std::string qr = list[1].doc.infNFeSupl->qrCode;
    if (qrVersion == 2) {
      EXPECT_NE(qr.find("|2|2|12|"), std::string::npos) << qr;  // offline: day, vNF, digest, idCSC, hash
    } else {
      // Version 3 must show its own version marker where version 2 shows 2, and then the
      // recipient's CPF.
      EXPECT_NE(qr.find("|3|2|12|"), std::string::npos) << qr;
      EXPECT_NE(qr.find("|2|12345678909|"), std::string::npos) << qr;  // CPF recipient, then the signature
    }
  }
}

}  // namespace
}  // namespace fiscal::nfe
