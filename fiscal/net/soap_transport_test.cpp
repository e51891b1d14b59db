#include "fiscal/net/soap_transport.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>

namespace fiscal::net {
namespace {

// A one-connection server on loopback that reads the request and then behaves as told.
class Peer {
public:
  enum class Mode { Answer, CloseAfterRequest, Silent };
  Peer(Mode mode, std::string answer = {}) : mode_(mode), answer_(std::move(answer)) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    ::listen(fd_, 1);
    thread_ = std::thread([this] {
      const int c = ::accept(fd_, nullptr, nullptr);
      if (c < 0) return;
      char buf[65536];
      ssize_t n;
      // Read until the body has arrived (the client sends it in one go).
      while ((n = ::recv(c, buf, sizeof buf, 0)) > 0) {
        request_.append(buf, static_cast<size_t>(n));
        const size_t head = request_.find("\r\n\r\n");
        if (head == std::string::npos) continue;
        const size_t lenAt = request_.find("Content-Length: ");
        const size_t want = lenAt == std::string::npos ? 0 : std::stoul(request_.substr(lenAt + 16));
        if (request_.size() >= head + 4 + want) break;
      }
      if (mode_ == Mode::Answer) ::send(c, answer_.data(), answer_.size(), MSG_NOSIGNAL);
      if (mode_ == Mode::Silent) std::this_thread::sleep_for(std::chrono::milliseconds(800));
      ::close(c);
    });
  }
  ~Peer() {
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    thread_.join();
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/ws/NFeStatusServico4.asmx"; }
  std::string request_;

private:
  Mode mode_;
  std::string answer_;
  int fd_, port_ = 0;
  std::thread thread_;
};

std::string http200(const std::string& body) {
  return "HTTP/1.1 200 OK\r\nContent-Type: application/soap+xml\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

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
  ASSERT_TRUE(soapCall(peer.url(), kAction, kNs, message, TransportSettings{}, result, raw, error))
      << error;
  EXPECT_EQ(result,
            "<retConsStatServ xmlns=\"http://www.portalfiscal.inf.br/nfe\" versao=\"4.00\"><cStat>107</cStat>"
            "<xMotivo>Serviço em Operação</xMotivo></retConsStatServ>");
  EXPECT_EQ(raw, answer);
  EXPECT_NE(peer.request_.find("Content-Type: application/soap+xml; charset=utf-8; action=\"" +
                               std::string(kAction) + "\""),
            std::string::npos);
  EXPECT_NE(peer.request_.find("<nfeDadosMsg xmlns=\"" + std::string(kNs) + "\">" + message + "</nfeDadosMsg>"),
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
    EXPECT_FALSE(soapCall(peer.url(), kAction, kNs, "<x/>", quick, result, raw, error)) << c.name;
    EXPECT_NE(error.find(c.marker), std::string::npos) << c.name << ": " << error;
    EXPECT_NE(error.find(peer.url()), std::string::npos) << c.name << ": " << error;
  }
  EXPECT_FALSE(soapCall("http://127.0.0.1:1/ws", kAction, kNs, "<x/>", quick, result, raw, error));
  EXPECT_NE(error.find("Erro Interno: 12029"), std::string::npos) << error;
  EXPECT_FALSE(soapCall("http://sefaz.nao-existe.invalid/ws", kAction, kNs, "<x/>", quick, result, raw, error));
  EXPECT_NE(error.find("Erro Interno: 12007"), std::string::npos) << error;
  Peer silent(Peer::Mode::Silent);
  soapCall(silent.url(), kAction, kNs, "<x/>", quick, result, raw, error);
  EXPECT_NE(error.find("TimeOut"), std::string::npos) << error;
}

}  // namespace
}  // namespace fiscal::net
