/*
 * Runs soapCall against a local loopback peer. One exchange checks the request's Content-Type, the
 * envelope sent and the unwrapped result. A table of failing peers and addresses then checks, for
 * each, the FailureKind, the markers in the text, that the text names the address, and
 * worthAnotherAttempt's answer. Each case starts its own peer, so a silent or closed connection
 * cannot leak into the next case.
 */
#include "fiscal/net/soap_transport.h"

#include <gtest/gtest.h>

#include "tests/support/loopback_peer.h"

namespace fiscal::net {
namespace {

using Peer = testsupport::LoopbackPeer;

std::string url(const Peer& peer) { return peer.base() + "/ws/NFeStatusServico4.asmx"; }

// Every answer served this way has status 200 and content type application/soap+xml, whatever its
// body.
std::string http200(const std::string& body) { return Peer::http200(body, "application/soap+xml"); }

const char* kNs = "http://www.portalfiscal.inf.br/nfe/wsdl/NFeStatusServico4";
const char* kAction = "http://www.portalfiscal.inf.br/nfe/wsdl/NFeStatusServico4/nfeStatusServicoNF";

TEST(SoapTransport, SendsSoap12AndReadsTheResult) {
  const std::string answer =
      "<?xml version=\"1.0\" encoding=\"utf-8\"?><env:Envelope xmlns:env=\"http://www.w3.org/2003/05/soap-envelope\">"
      "<env:Body><nfeResultMsg xmlns=\"http://www.portalfiscal.inf.br/nfe/wsdl/NFeStatusServico4\">"
      "<retConsStatServ xmlns=\"http://www.portalfiscal.inf.br/nfe\" versao=\"4.00\"><cStat>107</cStat>"
      "<xMotivo>Serviço em Operação</xMotivo></retConsStatServ></nfeResultMsg></env:Body></env:Envelope>";
  Peer peer(Peer::Mode::Answer, http200(answer));
  std::string result, raw;
  TransportError error;
  const std::string message =
      "<consStatServ xmlns=\"http://www.portalfiscal.inf.br/nfe\" versao=\"4.00\"><tpAmb>2</tpAmb>"
      "<cUF>35</cUF><xServ>STATUS</xServ></consStatServ>";
  // On failure the error text is printed, so the cause shows in the test log.
  ASSERT_TRUE(soapCall(url(peer), kAction, kNs, message, TransportSettings{}, result, raw, error))
      << error.text;
  EXPECT_EQ(error.kind, FailureKind::None);
  EXPECT_EQ(result,
            "<retConsStatServ xmlns=\"http://www.portalfiscal.inf.br/nfe\" versao=\"4.00\"><cStat>107</cStat>"
            "<xMotivo>Serviço em Operação</xMotivo></retConsStatServ>");
  EXPECT_EQ(raw, answer);
  EXPECT_NE(peer.request().find("Content-Type: application/soap+xml; charset=utf-8; action=\"" +
                               std::string(kAction) + "\""),
            std::string::npos);
  EXPECT_NE(peer.request().find("<nfeDadosMsg xmlns=\"" + std::string(kNs) + "\">" + message + "</nfeDadosMsg>"),
            std::string::npos);
}

TEST(SoapTransport, FailuresCarryTheirKindMarkersAndRetryDecision) {
  TransportSettings quick;
  // A 300 ms timeout lets the silent peer produce Timeout quickly instead of after the default 30
  // s.
  quick.timeoutMs = 300;
  const std::string notSoap = http200("<html>manutenção</html>");
  // Each case sets how the peer behaves, which address is called, and what must come back. marker
  // must appear in the text; alsoMarker is checked only when it is set. Port 1 on the loopback
  // gives a refused connection, a name under .invalid never resolves, and the misspelt scheme
  // "htp" reaches Other.
  struct Case {
    const char* name;
    Peer::Mode mode;
    std::string answer;
    std::string address;  // empty: the peer's, over HTTP; "https": the peer's, over TLS
    FailureKind kind;
    const char* marker;
    const char* alsoMarker;
    bool anotherAttempt;
  } cases[] = {
      {"silêncio", Peer::Mode::Silent, "", "", FailureKind::Timeout, "Erro Interno: 12002", "TimeOut", true},
      {"fechada", Peer::Mode::CloseAfterRequest, "", "", FailureKind::ConnectionClosed, "Erro Interno: 12030",
       nullptr, true},
      {"recusada", Peer::Mode::Silent, "", "http://127.0.0.1:1/ws", FailureKind::ConnectionRefused,
       "Erro Interno: 12029", nullptr, true},
      {"nome", Peer::Mode::Silent, "", "http://sefaz.nao-existe.invalid/ws", FailureKind::NameNotResolved,
       "Erro Interno: 12007", nullptr, true},
      {"HTML", Peer::Mode::Answer, notSoap, "", FailureKind::MalformedAnswer, "ao obter resposta do webservice",
       "não é um envelope SOAP 1.2", true},
      {"texto", Peer::Mode::Answer, http200("Serviço em manutenção"), "", FailureKind::MalformedAnswer,
       "ao obter resposta do webservice", "não é um XML válido", true},
      {"500", Peer::Mode::Answer, "HTTP/1.1 500 Erro\r\nContent-Length: 0\r\nConnection: close\r\n\r\n", "",
       FailureKind::HttpStatus, "ao obter resposta do webservice", "HTTP 500", true},
      {"falha SOAP", Peer::Mode::Answer,
       http200("<e:Envelope xmlns:e=\"http://www.w3.org/2003/05/soap-envelope\"><e:Body><e:Fault>"
               "<e:Reason><e:Text>Operação desconhecida</e:Text></e:Reason></e:Fault></e:Body></e:Envelope>"),
       "", FailureKind::SoapFault, "ao obter resposta do webservice", "Operação desconhecida", true},
      {"TLS", Peer::Mode::AnswerAtOnce, notSoap, "https", FailureKind::TlsFailure, "Falha na conexão segura com",
       nullptr, false},
      {"protocolo", Peer::Mode::Silent, "", "htp://127.0.0.1:1/ws", FailureKind::Other, "Erro ao acessar", nullptr,
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A peer is started even for cases that carry their own address; it is simply not the one
    // called.
    Peer peer(c.mode, c.answer);
    std::string address = c.address.empty() ? url(peer) : c.address;
    if (c.address == "https") address = "https" + url(peer).substr(4);
    std::string result, raw;
    TransportError error;
    // "<x/>" is enough as a message because every case fails before or while its answer is read.
    EXPECT_FALSE(soapCall(address, kAction, kNs, "<x/>", quick, result, raw, error));
    EXPECT_EQ(error.kind, c.kind) << error.text;
    EXPECT_NE(error.text.find(c.marker), std::string::npos) << error.text;
    if (c.alsoMarker) {
      EXPECT_NE(error.text.find(c.alsoMarker), std::string::npos) << error.text;
    }
    // Every text must name the exact address called, including the rewritten https one.
    EXPECT_NE(error.text.find(address), std::string::npos) << error.text;
    EXPECT_EQ(worthAnotherAttempt(error.kind), c.anotherAttempt);
  }
  // None never comes out of the table, so its refusal of another attempt is checked on its own.
  EXPECT_FALSE(worthAnotherAttempt(FailureKind::None));  // a refusal read from an answer
}

}  // namespace
}  // namespace fiscal::net
