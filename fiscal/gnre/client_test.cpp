// The GNRE client against the emulated portal over real TLS with client certificates: the
// lot received and processed, refusals before sending and from the portal, the queries asked
// again while the lot is not processed, and the transport failures with their kinds.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include "fiscal/gnre/client.h"
#include "fiscal/gnre/schemas.h"
#include "fiscal/net/test_certificates.h"
#include "sim/sefaz/emulator.h"

namespace fiscal::gnre {
namespace {

namespace fs = std::filesystem;

// A text that does not parse records a test failure naming the text, but the default Amount is
// still returned so the test goes on.
Amount money(const char* text) {
  Amount a;
  EXPECT_TRUE(Amount::parse(text, a)) << text;
  return a;
}

// An invalid date likewise records a failure and returns the default DateTime.
shared::DateTime day(int year, int month, int d) {
  shared::DateTime dt;
  EXPECT_TRUE(shared::tryEncodeDate(year, month, d, dt));
  return dt;
}

// A guide of the kind the processor sends: the difference of rates on a sale to a consumer
// in another state, with the fund.
Guide difal(int number) {
  // The number fills both the document of origin and the guide identifier, so each call gives a
  // distinct guide.
  Guide g;
  g.c01_UfFavorecida = "BA";
  g.c02_receita = 100102;
  g.c27_tipoIdentificacaoEmitente = 1;
  g.c03_idContribuinteEmitente = "11222333000181";
  g.c16_razaoSocialEmitente = "EMPRESA EXEMPLO LTDA";
  g.c18_enderecoEmitente = "RUA DAS FLORES 100";
  g.c19_municipioEmitente = "3550308";
  g.c20_ufEnderecoEmitente = "SP";
  g.c28_tipoDocOrigem = 10;
  g.c04_docOrigem = std::to_string(number);
  g.c06_valorPrincipal = money("150.00");
  // With no totals set, valorGNRE in layout 2.00 is 150.00 plus 30.00, which the first test
  // expects as "180.00".
  g.ValorFECP = money("30.00");
  g.c14_dataVencimento = day(2030, 12, 31);
  // Period 0 is monthly. Because the month is set, the reference is sent; parcela keeps its
  // default of 1.
  g.referencia_periodo = 0;
  g.referencia_mes = 5;
  g.referencia_ano = 2026;
  // Type 2 makes the eleven digits a CPF.
  g.c34_tipoIdentificacaoDestinatario = 2;
  g.c35_idContribuinteDestinatario = "12345678909";
  g.c37_razaoSocialDestinatario = "CONSUMIDOR EXEMPLO";
  g.c42_identificadorGuia = std::to_string(number);
  return g;
}

class GnreClientTest : public ::testing::Test {
protected:
  // The certificate and emulator are built once for the whole suite and deleted in
  // TearDownTestSuite. The emulator serves TLS with server.pem and asks for client certificates
  // under ca.pem, which client.pfx satisfies.
  static void SetUpTestSuite() {
    const auto& certs = net::testing::testCertificates();
    ASSERT_TRUE(certs.ok) << certs.error;
    std::string error;
    certificate_ = new net::Certificate;
    ASSERT_TRUE(certificate_->loadPkcs12File(certs.path("client.pfx"), certs.password, error)) << error;
    sim::sefaz::EmulatorOptions o;
    o.certFile = certs.path("server.pem");
    o.keyFile = certs.path("server.key");
    o.clientCaFile = certs.path("ca.pem");
    o.schemaFolder = ORL_NFE_SCHEMAS;
    o.gnre.schemaFolder = ORL_GNRE_SCHEMAS;
    emulator_ = new sim::sefaz::Emulator(o);
    // Port 0 lets the emulator pick a free port. start returns that port, positive on success, and
    // port() reports it later.
    ASSERT_GT(emulator_->start(0, error), 0) << error;
  }
  static void TearDownTestSuite() {
    delete emulator_;
    delete certificate_;
  }
  void SetUp() override {
    // The reset lets each test count calls from zero, as the tests that expect 0 or 2 calls
    // assume.
    emulator_->reset();
    // The folder is named after the process id so that separate test processes do not share it;
    // anything left over is removed first.
    folder_ = fs::temp_directory_path() / ("orl-gnre-" + std::to_string(::getpid()));
    fs::remove_all(folder_);
    client_.certificate = certificate_;
    client_.schemaFolder = ORL_GNRE_SCHEMAS;
    client_.settings.caBundle = net::testing::testCertificates().path("ca.pem");
    // baseOverride sends every request to the local emulator.
    client_.settings.baseOverride = "https://127.0.0.1:" + std::to_string(emulator_->port());
    client_.settings.saveFolder = folder_.string();
    client_.settings.timeoutMs = 5000;
    // With no initial wait and a portal that processes at once, the first test expects no waits at
    // all.
    client_.settings.waitBeforeReceiptMs = 0;
    client_.settings.intervalMs = 1000;
    client_.settings.tries = 3;
    // Time passes for the portal only: the waits move its clock, nothing sleeps.
    client_.wait = [this](int ms) {
      // Recording each wait lets tests compare the exact sequence of waits the client chose.
      waits_.push_back(ms);
      emulator_->gnre().shiftClock(ms);
    };
  }
  void TearDown() override { fs::remove_all(folder_); }

  // Settings such as "delay=3000", "state=2" or "blocked=..." change how the portal answers; a
  // refused setting fails the test at once.
  void portal(const std::string& settings) {
    std::string error;
    ASSERT_TRUE(emulator_->gnre().configure(settings, error)) << error;
  }
  // Rules name an operation and a fault, optionally with count= to limit how many calls it hits.
  void faults(const std::string& rules) {
    std::string error;
    ASSERT_TRUE(emulator_->setFaults(rules, error)) << error;
  }

  static sim::sefaz::Emulator* emulator_;
  static net::Certificate* certificate_;
  // client_ persists across tests, so each SetUp sets every field again, and tests may change
  // settings freely.
  Client client_;
  std::vector<int> waits_;
  fs::path folder_;
};

sim::sefaz::Emulator* GnreClientTest::emulator_ = nullptr;
net::Certificate* GnreClientTest::certificate_ = nullptr;

TEST_F(GnreClientTest, GuidesOfBothLayoutsAreReceivedAndGenerated) {
  Schemas schemas(ORL_GNRE_SCHEMAS);
  for (Layout layout : {Layout::V2_00, Layout::V1_00}) {
    SCOPED_TRACE(layoutText(layout));
    Guide g = difal(layout == Layout::V2_00 ? 101 : 102);
    g.layout = layout;
    // Layout 1.00 has no fund fields, and buildLotXml refuses a 1.00 guide with a fund amount, so
    // the fund is cleared here and valorGNRE drops to 150.00.
    if (layout == Layout::V1_00) g.ValorFECP = Amount{};
    const Result r = client_.send(g);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.failure, net::FailureKind::None);
    EXPECT_EQ(r.codigoRecepcao, 100);
    EXPECT_EQ(r.numeroRecibo.size(), 14u);
    EXPECT_EQ(r.codigo, 402);
    EXPECT_EQ(r.descricao, "Lote processado com sucesso");
    EXPECT_FALSE(r.pending);
    EXPECT_EQ(r.guia.situacaoGuia, 0);
    EXPECT_EQ(r.guia.identificadorGuia, g.c42_identificadorGuia);
    EXPECT_EQ(r.guia.valorGNRE, layout == Layout::V2_00 ? "180.00" : "150.00");
    EXPECT_EQ(r.guia.codigoBarras.size(), 44u);
    EXPECT_EQ(r.guia.linhaDigitavel.size(), 48u);
    EXPECT_EQ(r.guia.dataLimitePagamento, "2030-12-31");
    // The control number in 2.00; the state's number, the only one a 1.00 guide has.
    EXPECT_EQ(r.protocolo.size(), 16u);
    EXPECT_EQ(r.protocolo, layout == Layout::V2_00 ? r.guia.numeroControle : r.guia.nossoNumero);
    EXPECT_EQ(r.guia.numeroControleFecp.empty(), layout == Layout::V1_00);
    // raw is the result message alone, as the official schema reads it.
    EXPECT_TRUE(r.raw.starts_with("<ns1:TResultLote_GNRE")) << r.raw;
    std::string error;
    EXPECT_TRUE(schemas.validate(r.raw, error)) << error << "\n" << r.raw;
    EXPECT_TRUE(fs::exists(folder_ / (r.numeroRecibo + "-gnre-recibo.xml")));
    EXPECT_TRUE(fs::exists(folder_ / (r.numeroRecibo + "-gnre-resultado.xml")));
  }
  // Each send makes one reception call and one result query, since the lot is processed by the
  // first query.
  EXPECT_EQ(emulator_->calls("GnreLoteRecepcao"), 2);
  EXPECT_EQ(emulator_->calls("GnreResultadoLote"), 2);
  EXPECT_TRUE(waits_.empty());
  // Four calls, one TLS connection to the portal.
  EXPECT_EQ(client_.connections().connectionsOpened(), 1);
}

TEST_F(GnreClientTest, GuideThatFailsTheSchemaIsNeverSent) {
  Guide g = difal(201);
  // "XX" fails the schema before sending, so there is no transport failure, no receipt and no
  // portal call.
  g.c01_UfFavorecida = "XX";
  const Result r = client_.send(g);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.failure, net::FailureKind::None);
  EXPECT_NE(r.error.find("Lote GNRE inválido segundo o schema"), std::string::npos) << r.error;
  EXPECT_NE(r.error.find("'ufFavorecida'"), std::string::npos) << r.error;
  EXPECT_TRUE(r.numeroRecibo.empty());
  EXPECT_EQ(emulator_->calls("GnreLoteRecepcao"), 0);

  // Without a certificate the client refuses before any call; later tests keep the certificate
  // because SetUp sets it again.
  client_.certificate = nullptr;
  const Result anonymous = client_.send(difal(202));
  EXPECT_FALSE(anonymous.ok);
  EXPECT_EQ(anonymous.error, "Certificado digital não informado");
  EXPECT_EQ(emulator_->calls("GnreLoteRecepcao"), 0);
}

TEST_F(GnreClientTest, RefusalsComeBackWithTheirCodesAndTexts) {
  // The test certificate's CNPJ is the transmitter, so blocking it makes the portal refuse this
  // client.
  const std::string mine = net::testing::testCertificates().cnpj;
  const struct {
    const char* name;
    std::string portalSettings, faultRules;
    std::function<void(Guide&)> change;
    int codigo;           // the lot's code of the last answer
    int situacaoGuia;     // -1: no result
    const char* error;    // the reason as given
  } cases[] = {
      {"revenue code the state does not take", "", "", [](Guide& g) { g.c02_receita = 999999; }, 402, 1,
       "205 - A UF favorecida não gera GNRE para a Receita informada. (campo receita)"},
      {"issuer CNPJ with wrong check digits", "", "", [](Guide& g) { g.c03_idContribuinteEmitente = "11222333000182"; },
       402, 1, "203 - CNPJ do contribuinte emitente inválido! (campo CNPJ)"},
      {"state not on GNRE online", "offline=BA", "", [](Guide&) {}, 402, 1,
       "201 - Esta UF não gera GNRE online. (campo ufFavorecida)"},
      {"refused by the state", "state=2", "", [](Guide&) {}, 402, 2, "702 - Guia invalidada pela UF sem motivo informado"},
      {"state out of reach", "state=3", "", [](Guide&) {}, 402, 3, "703 - Falha na comunicação com a UF"},
      {"rejection without the guide's data", "bareRejections=1", "", [](Guide& g) { g.c02_receita = 999999; }, 402, 1,
       "205 - A UF favorecida não gera GNRE para a Receita informada. (campo receita)"},
      {"transmitter blocked", "blocked=" + mine, "", [](Guide&) {}, 154, -1, "154 - CNPJ bloqueado para uso do serviço."},
      {"transmitter not enabled", "", "GnreLoteRecepcao status=102 count=1", [](Guide&) {}, 102, -1,
       "102 - CNPJ não habilitado para uso do serviço."},
      {"lot to be sent again", "", "GnreResultadoLote status=404 count=1", [](Guide&) {}, 404, -1,
       "404 - Erro no processamento do lote. Enviar o lote novamente."},
  };
  // Cases send guides 301, 302 and so on, so no two cases share a guide number.
  int number = 300;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Resetting inside the loop keeps one case's portal settings and faults from reaching the
    // next.
    emulator_->reset();
    if (!c.portalSettings.empty()) portal(c.portalSettings);
    if (!c.faultRules.empty()) faults(c.faultRules);
    Guide g = difal(++number);
    c.change(g);
    const Result r = client_.send(g);
    EXPECT_FALSE(r.ok);
    EXPECT_FALSE(r.pending);
    EXPECT_EQ(r.failure, net::FailureKind::None) << r.error;
    EXPECT_EQ(r.codigo, c.codigo);
    EXPECT_EQ(r.guia.situacaoGuia, c.situacaoGuia);
    EXPECT_EQ(r.error, c.error);
    EXPECT_TRUE(r.protocolo.empty());
    EXPECT_FALSE(r.raw.empty());
    // A receipt exists only when reception answered 100. The blocked and not-enabled cases stop at
    // reception without one; the others have a receipt.
    EXPECT_EQ(r.numeroRecibo.empty(), r.codigoRecepcao != 100);
  }
}

TEST_F(GnreClientTest, AsksAgainWhileTheLotIsNotProcessed) {
  // The portal takes 3 s: 400 for the first half, 401 for the second, then 402.
  portal("delay=3000");
  // The waits trace as follows: 1000 ms before the first query puts the portal clock at 1000
  // (answer 400), another 1000 puts it at 2000 (answer 401), and the last 1000 reaches 3000
  // (answer 402). That makes three waits and three queries.
  client_.settings.waitBeforeReceiptMs = 1000;
  client_.settings.intervalMs = 1000;
  client_.settings.tries = 5;
  Result r = client_.send(difal(401));
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.tempoEstimadoProc, 3000);
  EXPECT_EQ(waits_, (std::vector<int>{1000, 1000, 1000}));
  EXPECT_EQ(emulator_->calls("GnreResultadoLote"), 3);

  // Waiting adjusted: the portal's estimate first, then doubling intervals while it answers 401.
  waits_.clear();
  client_.settings.adjustWait = true;
  client_.settings.waitBeforeReceiptMs = 0;
  client_.settings.intervalMs = 500;
  // The first two queries answer 401. The waits are the 3000 ms estimate, then 500, then 500
  // doubled to 1000, and the third query reads the result.
  faults("GnreResultadoLote status=401 count=2");
  r = client_.send(difal(402));
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(waits_, (std::vector<int>{3000, 500, 1000}));

  // Out of tries: the receipt is kept for a later query, which finds the lot processed.
  waits_.clear();
  // With no delay, the lot is ready as soon as the two faulted 401 answers are used up, but two
  // tries end before that, leaving the lot pending.
  portal("delay=0");
  client_.settings.adjustWait = false;
  client_.settings.tries = 2;
  faults("GnreResultadoLote status=401 count=2");
  r = client_.send(difal(403));
  EXPECT_FALSE(r.ok);
  EXPECT_TRUE(r.pending);
  EXPECT_EQ(r.failure, net::FailureKind::None);
  EXPECT_EQ(r.codigo, 401);
  EXPECT_EQ(r.error.find("401 - Lote em Processamento (recibo " + r.numeroRecibo + ")"), 0u) << r.error;
  // A later query by receipt alone finds the fault used up and reads 402.
  const Result later = client_.result(r.numeroRecibo);
  ASSERT_TRUE(later.ok) << later.error;
  EXPECT_EQ(later.numeroRecibo, r.numeroRecibo);
  EXPECT_EQ(later.codigo, 402);

  // The state keeps the guide pending (403 with situation 4): asked again, then left pending.
  portal("state=4");
  // tries is still 2, so after asking again the guide is left pending with situation 4.
  r = client_.send(difal(404));
  EXPECT_FALSE(r.ok);
  EXPECT_TRUE(r.pending);
  EXPECT_EQ(r.codigo, 403);
  EXPECT_EQ(r.guia.situacaoGuia, 4);

  // An unknown receipt is a refusal of the query.
  const Result unknown = client_.result("26010100000001");
  EXPECT_FALSE(unknown.ok);
  EXPECT_EQ(unknown.codigo, 602);
  EXPECT_EQ(unknown.error, "602 - Número do recibo não cadastrado");
}

TEST_F(GnreClientTest, TransportFailuresKeepTheirKinds) {
  // A single reception delay of 1500 ms exceeds the 400 ms timeout, so no receipt is ever
  // obtained.
  faults("GnreLoteRecepcao delay=1500 count=1");
  client_.settings.timeoutMs = 400;
  const Result late = client_.send(difal(501));
  EXPECT_FALSE(late.ok);
  EXPECT_EQ(late.failure, net::FailureKind::Timeout);
  EXPECT_NE(late.error.find("Erro Interno: 12002 - TimeOut"), std::string::npos) << late.error;
  EXPECT_TRUE(late.numeroRecibo.empty());

  // A lost answer to a query costs one try; the next one reads the result.
  client_.settings.timeoutMs = 5000;
  // With three tries, only the first query is lost; the second reads the result, which makes two
  // result calls.
  faults("GnreResultadoLote drop=before count=1");
  const Result recovered = client_.send(difal(502));
  ASSERT_TRUE(recovered.ok) << recovered.error;
  EXPECT_EQ(recovered.failure, net::FailureKind::None);
  EXPECT_EQ(emulator_->calls("GnreResultadoLote"), 2);

  // Every query lost: the failure's kind, and the receipt to ask again.
  faults("GnreResultadoLote drop=before");
  const Result lost = client_.send(difal(503));
  EXPECT_FALSE(lost.ok);
  EXPECT_TRUE(lost.pending);
  EXPECT_EQ(lost.failure, net::FailureKind::ConnectionClosed);
  EXPECT_NE(lost.error.find("Erro Interno: 12030"), std::string::npos) << lost.error;
  EXPECT_FALSE(lost.numeroRecibo.empty());

  // The first send gets a 503 at reception, which counts as a SOAP fault. The second reuses number
  // 504 because the first was never received; reception succeeds there, but the malformed query
  // answer leaves the guide pending.
  faults("GnreLoteRecepcao http=503 count=1\nGnreResultadoLote malformed");
  const Result fault = client_.send(difal(504));
  EXPECT_EQ(fault.failure, net::FailureKind::SoapFault) << fault.error;
  const Result cut = client_.send(difal(504));
  EXPECT_EQ(cut.failure, net::FailureKind::MalformedAnswer) << cut.error;
  EXPECT_TRUE(cut.pending);
}

}  // namespace
}  // namespace fiscal::gnre
