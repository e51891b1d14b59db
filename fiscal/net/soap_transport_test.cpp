#include "fiscal/net/soap_transport.h"

#include <gtest/gtest.h>

#include "tests/support/loopback_peer.h"

namespace fiscal::net {
namespace {

using Peer = testsupport::LoopbackPeer;

std::string url(const Peer& peer) { return peer.base() + "/ws/NFeStatusServico4.asmx"; }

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
  std::string result, raw, error;
  const std::string message =
      "<consStatServ xmlns=\"http://www.portalfiscal.inf.br/nfe\" versao=\"4.00\"><tpAmb>2</tpAmb>"
      "<cUF>35</cUF><xServ>STATUS</xServ></consStatServ>";
  ASSERT_TRUE(soapCall(url(peer), kAction, kNs, message, TransportSettings{}, result, raw, error))
      << error;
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

TEST(SoapTransport, FailuresCarryTheirMarkers) {
  TransportSettings quick;
  quick.timeoutMs = 300;
  std::string result, raw, error;
  struct Case {
    const char* name;
    Peer::Mode mode;
    std::string answer;
    const char* marker;
  } cases[] = {
      {"silêncio", Peer::Mode::Silent, "", "Erro Interno: 12002"},
      {"fechada", Peer::Mode::CloseAfterRequest, "", "Erro Interno: 12030"},
      {"HTML", Peer::Mode::Answer, http200("<html>manutenção</html>"), "ao obter resposta do webservice"},
      {"500", Peer::Mode::Answer, "HTTP/1.1 500 Erro\r\nContent-Length: 0\r\nConnection: close\r\n\r\n",
       "ao obter resposta do webservice"},
      {"falha SOAP", Peer::Mode::Answer,
       http200("<e:Envelope xmlns:e=\"http://www.w3.org/2003/05/soap-envelope\"><e:Body><e:Fault>"
               "<e:Reason><e:Text>Operação desconhecida</e:Text></e:Reason></e:Fault></e:Body></e:Envelope>"),
       "ao obter resposta do webservice"},
  };
  for (const auto& c : cases) {
    Peer peer(c.mode, c.answer);
    EXPECT_FALSE(soapCall(url(peer), kAction, kNs, "<x/>", quick, result, raw, error)) << c.name;
    EXPECT_NE(error.find(c.marker), std::string::npos) << c.name << ": " << error;
    EXPECT_NE(error.find(url(peer)), std::string::npos) << c.name << ": " << error;
  }
  EXPECT_FALSE(soapCall("http://127.0.0.1:1/ws", kAction, kNs, "<x/>", quick, result, raw, error));
  EXPECT_NE(error.find("Erro Interno: 12029"), std::string::npos) << error;
  EXPECT_FALSE(soapCall("http://sefaz.nao-existe.invalid/ws", kAction, kNs, "<x/>", quick, result, raw, error));
  EXPECT_NE(error.find("Erro Interno: 12007"), std::string::npos) << error;
  Peer silent(Peer::Mode::Silent);
  soapCall(url(silent), kAction, kNs, "<x/>", quick, result, raw, error);
  EXPECT_NE(error.find("TimeOut"), std::string::npos) << error;
}

}  // namespace
}  // namespace fiscal::net
