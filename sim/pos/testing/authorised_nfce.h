// Tests' NFC-e: the sample NFC-e issued now, signed with the test certificate, authorised
// by the emulated authorizer (in process), and its cancellation registered by it.
#pragma once

#include <ctime>
#include <string>

#include "fiscal/net/certificate.h"
#include "fiscal/net/test_certificates.h"
#include "fiscal/nfe/document_list.h"
#include "fiscal/nfe/events.h"
#include "fiscal/nfe/sample.h"
#include "fiscal/nfe/xml_io.h"
#include "fiscal/nfe/xml_signature.h"
#include "sim/sefaz/authority.h"

namespace sim::pos::testing {

// Everything a test needs from one authorised NFC-e: the stored document, its cancellation event
// and the key, QR code and protocol number.
struct AuthorisedNfce {
  std::string nfeProc;       // declaration, nfeProc with the signed NFe and its protNFe
  std::string cancellation;  // procEventoNFe of its cancellation
  std::string key, qrCode, nProt;
  std::string error;         // empty when everything above is set
};

// Returns the first element named name, from "<name" through its closing tag, or empty when either
// is missing; the closing tag is searched only after the opening one. name.size() + 3 is the
// length of "</name>", e.g. 8 for cStat.
inline std::string elementText(const std::string& xml, const std::string& name) {
  const size_t a = xml.find("<" + name);
  const size_t b = xml.find("</" + name + ">", a == std::string::npos ? 0 : a);
  return a == std::string::npos || b == std::string::npos ? std::string() : xml.substr(a, b + name.size() + 3 - a);
}

// Strips the opening tag up to its first '>' and the closing tag, leaving the content; empty when
// the element is missing.
inline std::string innerText(const std::string& xml, const std::string& name) {
  const std::string e = elementText(xml, name);
  const size_t a = e.find('>');
  return e.empty() ? e : e.substr(a + 1, e.size() - a - 1 - name.size() - 3);
}

// Stops at the first failing step and returns out with error set and only the fields reached so
// far.
inline AuthorisedNfce authoriseSampleNfce(int nNF = 321) {
  AuthorisedNfce out;
  const auto& certs = fiscal::net::testing::testCertificates();
  fiscal::net::Certificate cert;
  // error comes from loadPkcs12File when loading fails, or from the certificate set's own error
  // when that set is not ok.
  if (!certs.ok || !cert.loadPkcs12File(certs.path("client.pfx"), certs.password, out.error)) {
    if (out.error.empty()) out.error = certs.error;
    return out;
  }
  fiscal::nfe::NfeDocumentList list;
  list.settings = fiscal::nfe::sampleSettings();
  list.setCertificate(&cert);
  fiscal::nfe::NfeDocument& doc = list.add().doc;
  doc = fiscal::nfe::sampleDocument(65);
  doc.infNFe.Id.clear();
  doc.infNFe.ide.nNF = nNF;
  doc.infNFe.ide.dhEmi = fiscal::nfe::Timestamp::fromUnix(std::time(nullptr), -180);
  if (!list.sign(out.error)) return out;
  std::string nfe = list[0].xmlOriginal;
  // Drops the XML declaration, since the NFe is embedded inside enviNFe and nfeProc and a
  // declaration may only start a document.
  if (nfe.rfind("<?xml", 0) == 0) nfe.erase(0, nfe.find("?>") + 2);

  sim::sefaz::Authority authority(sim::sefaz::AuthorityOptions{ORL_NFE_SCHEMAS, "", {}});
  if (!authority.open(out.error)) return out;
  const std::string ns = fiscal::nfe::kNfeNamespace;
  const std::string answer = authority.answer(
      sim::sefaz::ServiceId::Authorisation,
      "<enviNFe xmlns=\"" + ns + "\" versao=\"4.00\"><idLote>1</idLote><indSinc>1</indSinc>" + nfe + "</enviNFe>",
      certs.cnpj);
  const std::string prot = elementText(answer, "protNFe");
  // Any status other than 100 in protNFe, including a missing one, is reported along with the
  // whole answer.
  if (innerText(prot, "cStat") != "100") {
    out.error = "não autorizada: " + answer;
    return out;
  }
  out.key = innerText(prot, "chNFe");
  out.nProt = innerText(prot, "nProt");
  out.qrCode = list[0].doc.infNFeSupl ? list[0].doc.infNFeSupl->qrCode : std::string();
  // The assembled nfeProc has one declaration at its start, followed by the NFe and then its
  // protNFe.
  out.nfeProc = std::string(fiscal::nfe::kXmlDeclaration) + "<nfeProc versao=\"4.00\" xmlns=\"" + ns + "\">" + nfe +
                prot + "</nfeProc>";

  fiscal::nfe::EventBatch batch;
  batch.idLote = 2;
  fiscal::nfe::Event e;
  // The cancellation points at the NFe by the key and protocol number taken from the authorisation
  // answer.
  e.infEvento.chNFe = out.key;
  e.infEvento.CNPJCPF = certs.cnpj;
  e.infEvento.dhEvento = fiscal::nfe::Timestamp::fromUnix(std::time(nullptr), -180);
  e.infEvento.detEvento.nProt = out.nProt;
  e.infEvento.detEvento.xJust = "Erro na digitação da quantidade do item";
  fiscal::nfe::EventBatch::complete(e.infEvento);
  batch.events.push_back(e);
  std::string signedRequest;
  // Only the infEvento element is signed; the declaration is then stripped the same way before the
  // request is sent.
  if (!fiscal::nfe::signXml(batch.requestXml(), "infEvento", cert, signedRequest, out.error)) return out;
  if (signedRequest.rfind("<?xml", 0) == 0) signedRequest.erase(0, signedRequest.find("?>") + 2);
  const std::string eventAnswer = authority.answer(sim::sefaz::ServiceId::Event, signedRequest, certs.cnpj);
  if (!batch.readAnswer(eventAnswer, out.error)) return out;
  // An empty result XML means the authorizer did not register the event.
  out.cancellation = batch.events[0].result.xml;
  if (out.cancellation.empty()) out.error = "cancelamento não registrado: " + eventAnswer;
  return out;
}

}  // namespace sim::pos::testing
