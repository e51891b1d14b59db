// The web-service client against the emulator over real TLS with client certificates:
// every call, its status notifications, the saved files and the transport failures.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <filesystem>

#include "fiscal/net/test_certificates.h"
#include "fiscal/nfe/access_key.h"
#include "fiscal/nfe/sample.h"
#include "fiscal/nfe/sefaz_client.h"
#include "shared/files.h"
#include "sim/sefaz/emulator.h"

namespace fs = std::filesystem;
using namespace fiscal::nfe;

namespace {

const std::string kSchemas = std::string(ORL_NFE_SCHEMAS);

Timestamp brasilia(long long unixTime) { return Timestamp::fromUnix(unixTime, -180); }

class SefazClientTest : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    const auto& certs = fiscal::net::testing::testCertificates();
    ASSERT_TRUE(certs.ok) << certs.error;
    std::string error;
    certificate_ = new fiscal::net::Certificate;
    ASSERT_TRUE(certificate_->loadPkcs12File(certs.path("client.pfx"), certs.password, error)) << error;
    sim::sefaz::EmulatorOptions o;
    o.certFile = certs.path("server.pem");
    o.keyFile = certs.path("server.key");
    o.clientCaFile = certs.path("ca.pem");
    o.schemaFolder = kSchemas;
    emulator_ = new sim::sefaz::Emulator(o);
    ASSERT_GT(emulator_->start(0, error), 0) << error;
  }
  static void TearDownTestSuite() {
    delete emulator_;
    delete certificate_;
  }
  void SetUp() override {
    emulator_->reset();
    folder_ = fs::temp_directory_path() / ("orl-sefaz-" + std::to_string(::getpid()));
    fs::remove_all(folder_);
    client_.certificate = certificate_;
    client_.settings.caBundle = fiscal::net::testing::testCertificates().path("ca.pem");
    client_.settings.baseOverride = "https://127.0.0.1:" + std::to_string(emulator_->port());
    client_.settings.saveFolder = folder_.string() + "/";
    client_.settings.timeoutMs = 5000;
    client_.onStatusChange = [this](WsStatus s) { statuses_.push_back(s); };
  }
  void TearDown() override { fs::remove_all(folder_); }

  // A signed sample of the model, issued now with the number given.
  void issue(NfeDocumentList& list, int model, int nNF) {
    list.clear();
    list.settings = sampleSettings();
    list.setCertificate(certificate_);
    NfeDocument& doc = list.add().doc;
    doc = sampleDocument(model);
    doc.infNFe.Id.clear();
    doc.infNFe.ide.nNF = nNF;
    doc.infNFe.ide.dhEmi = brasilia(std::time(nullptr) - 30);
    if (isForbiddenCNF(doc.infNFe.ide.cNF, nNF)) doc.infNFe.ide.cNF = randomCNF(nNF);
    std::string error;
    ASSERT_TRUE(list.sign(error)) << error;
    client_.settings.model = model;
  }

  static sim::sefaz::Emulator* emulator_;
  static fiscal::net::Certificate* certificate_;
  SefazClient client_;
  std::vector<WsStatus> statuses_;
  fs::path folder_;
};

sim::sefaz::Emulator* SefazClientTest::emulator_ = nullptr;
fiscal::net::Certificate* SefazClientTest::certificate_ = nullptr;

TEST_F(SefazClientTest, StatusService) {
  std::string error;
  ASSERT_TRUE(client_.statusService(error)) << error;
  EXPECT_EQ(client_.status.cStat, 107);
  EXPECT_EQ(statuses_, (std::vector<WsStatus>{WsStatus::StatusService, WsStatus::Receiving, WsStatus::Idle}));
}

TEST_F(SefazClientTest, SynchronousAuthorisationDuplicateAndConsultation) {
  NfeDocumentList list;
  issue(list, 65, 1201);
  std::string error;
  ASSERT_TRUE(client_.send(list, 0, true, error)) << error;
  EXPECT_EQ(client_.enviar.cStat, 100);
  EXPECT_EQ(client_.enviar.lotStatus, 104);
  EXPECT_FALSE(client_.enviar.protocolo.empty());
  const std::string key = list[0].doc.accessKey();
  EXPECT_EQ(list[0].doc.protNFe.nProt, client_.enviar.protocolo);
  EXPECT_EQ(statuses_, (std::vector<WsStatus>{WsStatus::Sending, WsStatus::Receiving, WsStatus::Idle}));
  std::string saved;
  ASSERT_TRUE(shared::readFileBytes(client_.settings.saveFolder + "Enviados/" + key + "-nfe.xml", saved));
  EXPECT_NE(saved.find("<nfeProc"), std::string::npos);

  // The same document again: the authorizer already has it.
  EXPECT_FALSE(client_.send(list, 0, true, error));
  EXPECT_EQ(client_.enviar.cStat, 204);
  EXPECT_NE(error.find("Duplicidade de NF-e"), std::string::npos) << error;

  ASSERT_TRUE(client_.consult(key, nullptr, error)) << error;
  EXPECT_EQ(client_.consulta.cStat, 100);
  EXPECT_EQ(client_.consulta.protocolo, list[0].doc.protNFe.nProt);

  // A key the authorizer never saw.
  std::string unknown = key.substr(0, 25) + "000009999" + key.substr(34, 9);
  unknown += static_cast<char>('0' + keyCheckDigit(unknown));
  ASSERT_TRUE(client_.consult(unknown, nullptr, error)) << error;
  EXPECT_EQ(client_.consulta.cStat, 217);
  EXPECT_FALSE(client_.consulta.hasProtocol());
}

TEST_F(SefazClientTest, AsynchronousLotThroughTheReceipt) {
  NfeDocumentList list;
  issue(list, 55, 3301);
  client_.settings.intervalMs = 10;
  std::string error;
  ASSERT_TRUE(client_.send(list, 7, false, error)) << error;
  EXPECT_EQ(client_.enviar.lotStatus, 103);
  EXPECT_FALSE(client_.enviar.nRec.empty());
  EXPECT_EQ(client_.retorno.cStat, 100);
  EXPECT_EQ(list[0].doc.protNFe.cStat, 100);
  EXPECT_NE(std::find(statuses_.begin(), statuses_.end(), WsStatus::ReceiptQuery), statuses_.end());
}

TEST_F(SefazClientTest, ReceiptQueriesSpendTheirTriesOnTimeOuts) {
  NfeDocumentList list;
  issue(list, 55, 3302);
  client_.settings.tries = 3;
  client_.settings.intervalMs = 150;
  client_.settings.timeoutMs = 300;
  std::string error;
  ASSERT_TRUE(emulator_->setFaults("NFeRetAutorizacao4 delay=1000 count=3", error)) << error;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(client_.send(list, 8, false, error));
  const auto spent = std::chrono::steady_clock::now() - start;
  EXPECT_NE(error.find("Erro Interno: 12002"), std::string::npos) << error;
  EXPECT_EQ(emulator_->calls("NFeRetAutorizacao4"), 3);
  EXPECT_GE(spent, std::chrono::milliseconds(3 * 300 + 2 * 150));

  // A consultation and an event go through their own statuses, each ending idle.
  statuses_.clear();
  ASSERT_TRUE(client_.consult(list[0].doc.accessKey(), nullptr, error)) << error;
  EXPECT_EQ(statuses_, (std::vector<WsStatus>{WsStatus::Consulting, WsStatus::Receiving, WsStatus::Idle}));
}

TEST_F(SefazClientTest, EventsAndVoiding) {
  NfeDocumentList list;
  issue(list, 55, 4401);
  std::string error;
  ASSERT_TRUE(client_.send(list, 0, true, error)) << error;
  const std::string key = list[0].doc.accessKey();
  const std::string cnpj = list[0].doc.infNFe.emit.CNPJCPF;

  EventBatch correction;
  Event& cce = correction.events.emplace_back();
  cce.infEvento.tpEvento = kEventCorrection;
  cce.infEvento.chNFe = key;
  cce.infEvento.CNPJCPF = cnpj;
  cce.infEvento.dhEvento = brasilia(std::time(nullptr));
  cce.infEvento.detEvento.xCorrecao = "Endereço de entrega: Rua das Flores, 100";
  ASSERT_TRUE(client_.sendEvents(correction, error)) << error;
  EXPECT_EQ(correction.events[0].result.cStat, 135);

  EventBatch cancellation;
  Event& cancel = cancellation.events.emplace_back();
  cancel.infEvento.tpEvento = kEventCancellation;
  cancel.infEvento.chNFe = key;
  cancel.infEvento.CNPJCPF = cnpj;
  cancel.infEvento.dhEvento = brasilia(std::time(nullptr));
  cancel.infEvento.detEvento.nProt = list[0].doc.protNFe.nProt;
  cancel.infEvento.detEvento.xJust = "Venda desfeita a pedido do cliente";
  statuses_.clear();
  ASSERT_TRUE(client_.sendEvents(cancellation, error)) << error;
  EXPECT_EQ(cancellation.events[0].result.cStat, 135);
  EXPECT_FALSE(cancellation.events[0].result.nProt.empty());
  EXPECT_EQ(statuses_.front(), WsStatus::Cancelling);
  EXPECT_TRUE(fs::exists(client_.settings.saveFolder + "Eventos/110111" + key + "01-procEventoNFe.xml"));
  ASSERT_TRUE(client_.consult(key, nullptr, error)) << error;
  EXPECT_EQ(client_.consulta.cStat, 101);

  InutRequest voiding;
  voiding.cUF = 35;
  voiding.ano = brasilia(std::time(nullptr)).year % 100;
  voiding.CNPJ = cnpj;
  voiding.mod = 55;
  voiding.serie = 1;
  voiding.nNFIni = 5000;
  voiding.nNFFin = 5010;
  voiding.xJust = "Numeracao pulada por falha do sistema";
  ASSERT_TRUE(client_.voidNumbers(voiding, error)) << error;
  EXPECT_EQ(client_.inutilizacao.cStat, 102);
  EXPECT_FALSE(client_.inutilizacao.nProt.empty());
  EXPECT_FALSE(client_.voidNumbers(voiding, error));  // the same range again
  EXPECT_NE(client_.inutilizacao.cStat, 102);
}

TEST_F(SefazClientTest, TransportFailuresCarryTheRetryMarkers) {
  NfeDocumentList list;
  issue(list, 65, 5501);
  std::string error;
  ASSERT_TRUE(emulator_->setFaults("NFeAutorizacao4 drop=before count=1", error)) << error;
  EXPECT_FALSE(client_.send(list, 0, true, error));
  EXPECT_NE(error.find("Erro Interno: 12030"), std::string::npos) << error;

  ASSERT_TRUE(emulator_->setFaults("NFeAutorizacao4 delay=1500 count=1", error)) << error;
  client_.settings.timeoutMs = 400;
  EXPECT_FALSE(client_.send(list, 0, true, error));
  EXPECT_NE(error.find("Erro Interno: 12002"), std::string::npos) << error;
  EXPECT_NE(error.find("TimeOut"), std::string::npos) << error;

  // The late answer was processed all the same: the document is there, as a recovery finds.
  client_.settings.timeoutMs = 5000;
  ASSERT_TRUE(client_.consult(list[0].doc.accessKey(), &list, error)) << error;
  EXPECT_EQ(client_.consulta.cStat, 100);
  EXPECT_EQ(list[0].doc.protNFe.nProt, client_.consulta.protocolo);
}

TEST_F(SefazClientTest, RefusedWithoutTheCertificate) {
  client_.certificate = nullptr;
  std::string error;
  EXPECT_FALSE(client_.statusService(error));
  EXPECT_FALSE(error.empty());
}

}  // namespace
