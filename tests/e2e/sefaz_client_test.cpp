// The web-service client against the emulator over real TLS with client certificates:
// every call, its status notifications, the saved files and the transport failures.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <thread>

#include "fiscal/net/test_certificates.h"
#include "fiscal/nfe/access_key.h"
#include "fiscal/nfe/sample.h"
#include "fiscal/nfe/sefaz_client.h"
#include "shared/files.h"
#include "sim/sefaz/emulator.h"

namespace fs = std::filesystem;
using namespace fiscal::nfe;

namespace {

// The schema folder is given to the emulator, which uses it for its schema option.
const std::string kSchemas = std::string(ORL_NFE_SCHEMAS);

// This helper passes the -180 offset to Timestamp::fromUnix.
Timestamp brasilia(long long unixTime) { return Timestamp::fromUnix(unixTime, -180); }

class SefazClientTest : public ::testing::Test {
protected:
  // One emulator and one certificate serve the whole suite. Both are allocated here and deleted in
  // TearDownTestSuite. start(0, ...) picks a free port, and a result of zero or less means it
  // failed.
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
  // Before each test, the emulator is reset and the save folder is named after this process's pid
  // and emptied. The client is pointed at the emulator, and statuses_ records every status the
  // client announces, in order.
  void SetUp() override {
    emulator_->reset();
    folder_ = fs::temp_directory_path() / ("orl-sefaz-" + std::to_string(::getpid()));
    fs::remove_all(folder_);
    client_.certificate = certificate_;
    client_.settings.caBundle = fiscal::net::testing::testCertificates().path("ca.pem");
    client_.settings.baseOverride = "https://127.0.0.1:" + std::to_string(emulator_->port());
    // The trailing slash matters because saved paths are built by appending, such as saveFolder +
    // "Enviados/".
    client_.settings.saveFolder = folder_.string() + "/";
    client_.settings.timeoutMs = 5000;
    client_.onStatusChange = [this](WsStatus s) { statuses_.push_back(s); };
  }
  void TearDown() override { fs::remove_all(folder_); }

  // A signed sample of the model, issued now with the number given.
  void issue(NfeDocumentList& list, int model, int nNF) {
    // Clearing the list lets a reused list carry exactly one document.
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
    // The client's model is set to match the document just signed.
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
  const StatusServiceResult status = client_.statusService();
  ASSERT_TRUE(status.ok) << status.error;
  EXPECT_EQ(status.cStat, 107);
  EXPECT_NE(status.rawAnswer.find("<cStat>107</cStat>"), std::string::npos) << status.rawAnswer;
  EXPECT_EQ(statuses_, (std::vector<WsStatus>{WsStatus::StatusService, WsStatus::Receiving, WsStatus::Idle}));
}

TEST_F(SefazClientTest, SynchronousAuthorisationDuplicateAndConsultation) {
  NfeDocumentList list;
  issue(list, 65, 1201);
  const SendResult sent = client_.send(list, 0, true);
  ASSERT_TRUE(sent.ok) << sent.error;
  EXPECT_EQ(sent.enviar.cStat, 100);
  EXPECT_EQ(sent.enviar.lotStatus, 104);
  EXPECT_FALSE(sent.enviar.protocolo.empty());
  // The access key is read after the send, once signing has filled the document.
  const std::string key = list[0].doc.accessKey();
  EXPECT_EQ(list[0].doc.protNFe.nProt, sent.enviar.protocolo);
  EXPECT_EQ(statuses_, (std::vector<WsStatus>{WsStatus::Sending, WsStatus::Receiving, WsStatus::Idle}));
  std::string saved;
  ASSERT_TRUE(shared::readFileBytes(client_.settings.saveFolder + "Enviados/" + key + "-nfe.xml", saved));
  EXPECT_NE(saved.find("<nfeProc"), std::string::npos);

  // The same document again: the authorizer already has it.
  const SendResult again = client_.send(list, 0, true);
  EXPECT_FALSE(again.ok);
  EXPECT_EQ(again.enviar.cStat, 204);
  EXPECT_NE(again.error.find("Duplicidade de NF-e"), std::string::npos) << again.error;
  EXPECT_EQ(again.failure, fiscal::net::FailureKind::None);  // refused by the answer

  const ConsultResult consulta = client_.consult(key, nullptr);
  ASSERT_TRUE(consulta.ok) << consulta.error;
  EXPECT_EQ(consulta.cStat, 100);
  EXPECT_EQ(consulta.protocolo, list[0].doc.protNFe.nProt);

  // A key the authorizer never saw.
  std::string unknown = key.substr(0, 25) + "000009999" + key.substr(34, 9);
  unknown += static_cast<char>('0' + keyCheckDigit(unknown));
  const ConsultResult never = client_.consult(unknown, nullptr);
  ASSERT_TRUE(never.ok) << never.error;
  EXPECT_EQ(never.cStat, 217);
  EXPECT_FALSE(never.hasProtocol());
}

TEST_F(SefazClientTest, AsynchronousLotThroughTheReceipt) {
  NfeDocumentList list;
  issue(list, 55, 3301);
  // A 10 ms interval keeps the receipt polling short.
  client_.settings.intervalMs = 10;
  // Lot 7 is sent asynchronously. The lot answer has status 103 and a receipt number, and the
  // note's own result arrives in retorno through the receipt query.
  const SendResult sent = client_.send(list, 7, false);
  ASSERT_TRUE(sent.ok) << sent.error;
  EXPECT_EQ(sent.enviar.lotStatus, 103);
  EXPECT_FALSE(sent.enviar.nRec.empty());
  EXPECT_EQ(sent.retorno.cStat, 100);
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
  // The fault delays the next three receipt queries by 1000 ms, past the 300 ms timeout, so all
  // three tries time out.
  ASSERT_TRUE(emulator_->setFaults("NFeRetAutorizacao4 delay=1000 count=3", error)) << error;
  const auto start = std::chrono::steady_clock::now();
  const SendResult sent = client_.send(list, 8, false);
  EXPECT_FALSE(sent.ok);
  const auto spent = std::chrono::steady_clock::now() - start;
  EXPECT_NE(sent.error.find("Erro Interno: 12002"), std::string::npos) << sent.error;
  EXPECT_EQ(sent.failure, fiscal::net::FailureKind::Timeout);
  EXPECT_EQ(emulator_->calls("NFeRetAutorizacao4"), 3);
  // The lower bound is 3 × 300 + 2 × 150 = 1200 ms: three timeouts with an interval between each
  // pair.
  EXPECT_GE(spent, std::chrono::milliseconds(3 * 300 + 2 * 150));

  // A consultation and an event go through their own statuses, each ending idle.
  statuses_.clear();
  const ConsultResult consulta = client_.consult(list[0].doc.accessKey(), nullptr);
  ASSERT_TRUE(consulta.ok) << consulta.error;
  EXPECT_EQ(statuses_, (std::vector<WsStatus>{WsStatus::Consulting, WsStatus::Receiving, WsStatus::Idle}));
}

TEST_F(SefazClientTest, EventsAndVoiding) {
  NfeDocumentList list;
  issue(list, 55, 4401);
  const SendResult sent = client_.send(list, 0, true);
  ASSERT_TRUE(sent.ok) << sent.error;
  const std::string key = list[0].doc.accessKey();
  const std::string cnpj = list[0].doc.infNFe.emit.CNPJCPF;

  EventBatch correction;
  Event& cce = correction.events.emplace_back();
  cce.infEvento.tpEvento = kEventCorrection;
  cce.infEvento.chNFe = key;
  cce.infEvento.CNPJCPF = cnpj;
  cce.infEvento.dhEvento = brasilia(std::time(nullptr));
  cce.infEvento.detEvento.xCorrecao = "Endereço de entrega: Rua das Flores, 100";
  const EventsResult corrected = client_.sendEvents(correction);
  ASSERT_TRUE(corrected.ok) << corrected.error;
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
  const EventsResult cancelled = client_.sendEvents(cancellation);
  ASSERT_TRUE(cancelled.ok) << cancelled.error;
  EXPECT_EQ(cancellation.events[0].result.cStat, 135);
  EXPECT_FALSE(cancellation.events[0].result.nProt.empty());
  EXPECT_EQ(statuses_.front(), WsStatus::Cancelling);
  // The file name is the event code 110111, the key, "01", and then -procEventoNFe.xml.
  EXPECT_TRUE(fs::exists(client_.settings.saveFolder + "Eventos/110111" + key + "01-procEventoNFe.xml"));
  const ConsultResult consulta = client_.consult(key, nullptr);
  ASSERT_TRUE(consulta.ok) << consulta.error;
  // After the cancellation, the consultation reports 101 instead of 100.
  EXPECT_EQ(consulta.cStat, 101);

  InutRequest voiding;
  voiding.cUF = 35;
  // Only the last two digits of the current year in UTC-3 are sent.
  voiding.ano = brasilia(std::time(nullptr)).year % 100;
  voiding.CNPJ = cnpj;
  voiding.mod = 55;
  voiding.serie = 1;
  voiding.nNFIni = 5000;
  voiding.nNFFin = 5010;
  voiding.xJust = "Numeracao pulada por falha do sistema";
  const VoidingResult voided = client_.voidNumbers(voiding);
  ASSERT_TRUE(voided.ok) << voided.error;
  EXPECT_EQ(voided.inutilizacao.cStat, 102);
  EXPECT_FALSE(voided.inutilizacao.nProt.empty());
  const VoidingResult again = client_.voidNumbers(voiding);
  EXPECT_FALSE(again.ok);  // the same range again
  EXPECT_NE(again.inutilizacao.cStat, 102);
}

TEST_F(SefazClientTest, TransportFailuresCarryTheRetryMarkers) {
  NfeDocumentList list;
  issue(list, 65, 5501);
  std::string error;
  // The fault drops the next authorisation connection before it is processed, once.
  ASSERT_TRUE(emulator_->setFaults("NFeAutorizacao4 drop=before count=1", error)) << error;
  const SendResult dropped = client_.send(list, 0, true);
  EXPECT_FALSE(dropped.ok);
  EXPECT_NE(dropped.error.find("Erro Interno: 12030"), std::string::npos) << dropped.error;
  EXPECT_EQ(dropped.failure, fiscal::net::FailureKind::ConnectionClosed);

  // The answer is held for 1500 ms, longer than the client's 400 ms timeout set next.
  ASSERT_TRUE(emulator_->setFaults("NFeAutorizacao4 delay=1500 count=1", error)) << error;
  client_.settings.timeoutMs = 400;
  const SendResult late = client_.send(list, 0, true);
  EXPECT_FALSE(late.ok);
  EXPECT_NE(late.error.find("Erro Interno: 12002"), std::string::npos) << late.error;
  EXPECT_NE(late.error.find("TimeOut"), std::string::npos) << late.error;
  EXPECT_EQ(late.failure, fiscal::net::FailureKind::Timeout);

  // The late answer was processed all the same: the document is there, as a recovery finds.
  client_.settings.timeoutMs = 5000;
  // Passing &list lets the consultation store the protocol it finds in the document, checked just
  // below.
  const ConsultResult consulta = client_.consult(list[0].doc.accessKey(), &list);
  ASSERT_TRUE(consulta.ok) << consulta.error;
  EXPECT_EQ(consulta.cStat, 100);
  EXPECT_EQ(list[0].doc.protNFe.nProt, consulta.protocolo);
}

TEST_F(SefazClientTest, CallsShareOneTlsConnection) {
  NfeDocumentList list;
  issue(list, 65, 5601);
  ASSERT_TRUE(client_.statusService().ok);
  const SendResult sent = client_.send(list, 0, true);
  ASSERT_TRUE(sent.ok) << sent.error;
  const ConsultResult consulta = client_.consult(list[0].doc.accessKey(), &list);
  ASSERT_TRUE(consulta.ok) << consulta.error;
  // The status, send and consult calls all went over one connection, counted by both the emulator
  // and the client.
  EXPECT_EQ(emulator_->connections(), 1);
  EXPECT_EQ(client_.connections().connectionsOpened(), 1);
  EXPECT_NE(emulator_->stateText().find("connections 1\n"), std::string::npos) << emulator_->stateText();
}

TEST_F(SefazClientTest, AnIdleConnectionClosedByTheServerIsReplaced) {
  ASSERT_TRUE(client_.statusService().ok);
  // The connection's thread goes back to waiting just after the answer.
  while (emulator_->closeIdleConnections() == 0) std::this_thread::yield();
  // The second call must succeed on a new connection after the server closed the first one.
  const StatusServiceResult status = client_.statusService();
  ASSERT_TRUE(status.ok) << status.error;
  EXPECT_EQ(emulator_->calls("NFeStatusServico4"), 2);
  EXPECT_EQ(emulator_->connections(), 2);
  EXPECT_EQ(emulator_->resumedConnections(), 1);  // the TLS session was resumed
}

TEST_F(SefazClientTest, ARequestCutOffOnAKeptConnectionIsNotRepeated) {
  NfeDocumentList list;
  issue(list, 65, 5701);
  ASSERT_TRUE(client_.statusService().ok);
  std::string error;
  ASSERT_TRUE(emulator_->setFaults("NFeAutorizacao4 drop=before count=1", error)) << error;
  const SendResult dropped = client_.send(list, 0, true);
  EXPECT_FALSE(dropped.ok);
  EXPECT_EQ(dropped.failure, fiscal::net::FailureKind::ConnectionClosed) << dropped.error;
  // Exactly one call was counted, so the client did not resend by itself after the cut-off.
  EXPECT_EQ(emulator_->calls("NFeAutorizacao4"), 1);
  // The caller's retry is the only one, on a new connection.
  const SendResult again = client_.send(list, 0, true);
  EXPECT_TRUE(again.ok) << again.error;
  EXPECT_EQ(emulator_->calls("NFeAutorizacao4"), 2);
}

TEST_F(SefazClientTest, RefusedWithoutTheCertificate) {
  // Without a certificate the call fails and still sets an error text.
  client_.certificate = nullptr;
  const StatusServiceResult status = client_.statusService();
  EXPECT_FALSE(status.ok);
  EXPECT_FALSE(status.error.empty());
}

}  // namespace
