// The emulated GNRE portal: its checks of the envelope, the lot and the query with the
// portal's codes, its judgement of the guides, its processing delay, and every answer it
// writes judged by the official GNRE schemas. One test goes through the emulator over TLS.
#include <curl/curl.h>
#include <gtest/gtest.h>

#include <functional>

#include "fiscal/gnre/answers.h"
#include "fiscal/gnre/guide.h"
#include "fiscal/gnre/schemas.h"
#include "fiscal/net/test_certificates.h"
#include "sim/sefaz/emulator.h"

namespace sim::sefaz {
namespace {

using fiscal::gnre::Amount;
using fiscal::gnre::Guide;

// The transmitter's CNPJ, passed to respond as the client certificate's CNPJ; the portal ties each
// receipt to it, so a query made under another CNPJ draws 603.
const std::string kCnpj = "12345678000195";
const char* kSoapType = "application/soap+xml; charset=utf-8";

// The service namespace goes into the request envelope and is also looked for as the answer's
// default xmlns in call.
std::string ns(const char* service) { return std::string("http://www.gnre.pe.gov.br/webservice/") + service; }

// A lot the library cannot build is recorded as a test failure, and whatever text xml then holds
// is returned, so the test goes on.
std::string lotOf(const Guide& g) {
  std::string xml, error;
  EXPECT_TRUE(fiscal::gnre::buildLotXml(g, xml, error)) << error;
  return xml;
}

// The smallest guide the portal accepts: principal 150 plus FECP 30. That is why the built lot
// carries valorGNRE 180.00, which several cases below rewrite.
Guide guide() {
  Guide g;
  g.c01_UfFavorecida = "BA";
  g.c02_receita = 100102;
  g.c03_idContribuinteEmitente = "11222333000181";
  Amount::parse("150", g.c06_valorPrincipal);
  Amount::parse("30", g.ValorFECP);
  g.c42_identificadorGuia = "1";
  return g;
}

// Only the first occurrence is replaced. A pattern that is not in the text fails the test and
// leaves the text unchanged, so a case cannot quietly send the valid lot instead of the one it
// means.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
  const size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

// The query is built by hand. The default ambiente 2 matches the portal's default tpAmb, and 1
// draws 601.
std::string query(const std::string& receipt, int ambiente = 2) {
  return "<TConsLote_GNRE xmlns=\"http://www.gnre.pe.gov.br\"><ambiente>" + std::to_string(ambiente) +
         "</ambiente><numeroRecibo>" + receipt + "</numeroRecibo></TConsLote_GNRE>";
}

class GnrePortalTest : public ::testing::Test {
protected:
  // Only the schema folder is set, so tpAmb 2, no delay, state 0 and reception-time form errors
  // apply until a test calls configure.
  static GnrePortalOptions options() {
    GnrePortalOptions o;
    o.schemaFolder = ORL_GNRE_SCHEMAS;
    return o;
  }
  GnrePortalTest() : portal_(options()) {}
  // The destructor runs after the test body, so every test also checks each answer it collected
  // against the official schemas.
  ~GnrePortalTest() override {
    // Every answer written is judged by the official schema of its message.
    fiscal::gnre::Schemas schemas(ORL_GNRE_SCHEMAS);
    for (const std::string& a : answers_) {
      std::string error;
      EXPECT_TRUE(schemas.validate(a, error)) << error << "\n" << a;
    }
  }

  // The data message of the answer to one request.
  std::string call(const char* service, const std::string& message, const std::string& version = "2.00",
                   const std::string& cnpj = kCnpj) {
    // The service name must be one gnreServiceByName knows, since its result is dereferenced
    // without a check.
    const GnreReply reply = portal_.respond(*gnreServiceByName(service), kSoapType,
                                            fiscal::gnre::requestEnvelope(ns(service), version, message), cnpj);
    EXPECT_EQ(reply.status, 200) << reply.body;
    // Reception answers TRetLote_GNRE and GnreConfigUF answers TConfigUf; anything else is read as
    // a lot result.
    const char* root = std::string(service) == "GnreLoteRecepcao" ? "TRetLote_GNRE"
                       : std::string(service) == "GnreConfigUF" ? "TConfigUf"
                                                                 : "TResultLote_GNRE";
    std::string message_;
    fiscal::net::TransportError error;
    EXPECT_TRUE(fiscal::gnre::answerMessage(reply.body, "gnre", root, message_, error)) << error.text;
    // The answer must declare the called service's namespace as its default namespace, not only
    // wrap the message in it.
    EXPECT_NE(reply.body.find(std::string("xmlns=\"") + ns(service) + "\""), std::string::npos);
    // Bare rejections leave out what the schema demands, as the portal does.
    if (!bare_) answers_.push_back(message_);
    return message_;
  }
  fiscal::gnre::ReceptionAnswer receive(const std::string& lot, const std::string& version = "2.00") {
    fiscal::gnre::ReceptionAnswer a;
    std::string error;
    EXPECT_TRUE(fiscal::gnre::readReceptionAnswer(call("GnreLoteRecepcao", lot, version), a, error)) << error;
    return a;
  }
  fiscal::gnre::LotResult result(const std::string& message, const std::string& version = "2.00",
                                 const std::string& cnpj = kCnpj) {
    fiscal::gnre::LotResult r;
    std::string error;
    EXPECT_TRUE(fiscal::gnre::readLotResult(call("GnreResultadoLote", message, version, cnpj), r, error)) << error;
    return r;
  }
  // The guide's codes of rejection, or its situation when it has none.
  std::vector<int> judged(const std::string& lot) {
    // Every judged lot must first be received with 100, and with no delay configured the first
    // query already returns 402.
    const auto receipt = receive(lot);
    EXPECT_EQ(receipt.codigo, 100) << receipt.descricao;
    const auto r = result(query(receipt.numeroRecibo));
    EXPECT_EQ(r.codigo, 402);
    std::vector<int> codes;
    // A result without guides gives an empty list, which no case expects, so that case fails.
    if (r.guias.empty()) return codes;
    for (const auto& m : r.guias[0].motivos) codes.push_back(m.codigo);
    // A guide without reasons yields its situation negated, so a generated guide (situation 0)
    // gives {0} and a pending one (4) gives {-4}.
    if (codes.empty()) codes.push_back(-r.guias[0].situacaoGuia);
    return codes;
  }

  GnrePortal portal_;
  std::vector<std::string> answers_;
  bool bare_ = false;
};

TEST_F(GnrePortalTest, ReceptionChecksInTheirOrder) {
  const std::string lot = lotOf(guide());
  // The envelope is written by hand so the gnreCabecMsg header can be left out or sent empty,
  // which requestEnvelope would not do; the lot's XML declaration is cut off after its "?>".
  const auto headerless = [&](const std::string& header) {
    const std::string body = "<soap12:Envelope xmlns:soap12=\"http://www.w3.org/2003/05/soap-envelope\">" + header +
                             "<soap12:Body><gnreDadosMsg xmlns=\"" + ns("GnreLoteRecepcao") + "\">" +
                             lot.substr(lot.find("?>") + 2) + "</gnreDadosMsg></soap12:Body></soap12:Envelope>";
    std::string message;
    fiscal::net::TransportError error;
    EXPECT_TRUE(fiscal::gnre::answerMessage(
        portal_.respond(*gnreServiceByName("GnreLoteRecepcao"), kSoapType, body, kCnpj).body, "gnre",
        "TRetLote_GNRE", message, error));
    fiscal::gnre::ReceptionAnswer a;
    std::string problem;
    EXPECT_TRUE(fiscal::gnre::readReceptionAnswer(message, a, problem)) << problem;
    answers_.push_back(message);
    return a.codigo;
  };
  // No header gives 301, and a header element with no content gives 302.
  EXPECT_EQ(headerless(""), 301);
  EXPECT_EQ(headerless("<soap12:Header><gnreCabecMsg xmlns=\"" + ns("GnreLoteRecepcao") +
                       "\"/></soap12:Header>"),
            302);
  Guide many = guide();
  std::string fifty = lotOf(many);
  // The text of one guide, from its TDadosGNRE element up to the closing guias tag.
  const std::string one = fifty.substr(fifty.find("<TDadosGNRE"), fifty.find("</guias>") - fifty.find("<TDadosGNRE"));
  std::string guides;
  // 51 copies replace the single guide, which gives a lot large enough to break the lot's maxima
  // (153).
  for (int i = 0; i < 51; ++i) guides += one;
  const struct {
    const char* name;
    std::string message, version;
    int codigo;
  } cases[] = {
      {"version not supported", lot, "3.00", 303},
      {"header and lot disagree", lot, "1.00", 157},
      {"not a lot", query("26010100000001"), "2.00", 156},
      {"schema fault", replaced(lot, "<valorGNRE>180.00", "<valorGNRE>180"), "2.00", 156},
      {"too many guides", replaced(lot, one, guides), "2.00", 153},
      {"received", lot, "2.00", 100},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto a = receive(c.message, c.version);
    EXPECT_EQ(a.codigo, c.codigo) << a.descricao;
    EXPECT_EQ(a.ambiente, 2);
    // A receipt number comes only with 100.
    EXPECT_EQ(a.numeroRecibo.empty(), c.codigo != 100);
  }
  std::string error;
  // The CNPJ is checked before the header, so the same valid lot now draws 102.
  ASSERT_TRUE(portal_.configure("disabled=" + kCnpj, error)) << error;
  EXPECT_EQ(receive(lot).codigo, 102);
  // Several settings can go in one text. The empty value empties the disabled set, or 102, checked
  // before 154, would still be answered.
  ASSERT_TRUE(portal_.configure("disabled= blocked=" + kCnpj, error)) << error;
  EXPECT_EQ(receive(lot).codigo, 154);
  ASSERT_TRUE(portal_.configure("blocked=", error)) << error;
  // A content type other than the SOAP 1.2 one is refused at the HTTP level (415), before any of
  // the portal's codes.
  EXPECT_EQ(portal_.respond(*gnreServiceByName("GnreLoteRecepcao"), "text/xml", "", kCnpj).status, 415);
  // An unknown state value is refused, and the error names the setting at fault.
  EXPECT_FALSE(portal_.configure("state=7", error));
  EXPECT_NE(error.find("state=7"), std::string::npos);
}

// The portal keys receipts by the lot's text, so an identical text gets its first receipt back
// with no new processing time, while changing only identificadorGuia makes a new lot.
TEST_F(GnrePortalTest, SameLotAgainGetsItsFirstReceipt) {
  const std::string lot = lotOf(guide());
  const auto first = receive(lot);
  const auto again = receive(lot);
  EXPECT_EQ(first.numeroRecibo, again.numeroRecibo);
  EXPECT_EQ(again.tempoEstimadoProc, 0);
  Guide other = guide();
  other.c42_identificadorGuia = "2";
  EXPECT_NE(receive(lotOf(other)).numeroRecibo, first.numeroRecibo);
}

TEST_F(GnrePortalTest, QueryChecksAndTheProcessingDelay) {
  std::string error;
  // The delay is set before the lot is received, so this lot gets 2000 ms of processing time.
  ASSERT_TRUE(portal_.configure("delay=2000", error)) << error;
  const auto receipt = receive(lotOf(guide()));
  ASSERT_EQ(receipt.codigo, 100);
  EXPECT_EQ(receipt.tempoEstimadoProc, 2000);
  EXPECT_EQ(receipt.numeroRecibo.size(), 14u);
  const std::string n = receipt.numeroRecibo;
  const struct {
    const char* name;
    std::string message, version, cnpj;
    int codigo;
  } cases[] = {
      {"version 1.00 in the header", query(n), "1.00", kCnpj, 303},
      {"not a query", lotOf(guide()), "2.00", kCnpj, 501},
      {"receipt of 12 digits", query("123456789012"), "2.00", kCnpj, 503},
      {"no receipt", "<TConsLote_GNRE xmlns=\"http://www.gnre.pe.gov.br\"><ambiente>2</ambiente></TConsLote_GNRE>",
       "2.00", kCnpj, 504},
      {"production asked of homologation", query(n, 1), "2.00", kCnpj, 601},
      {"unknown receipt", query("26010100000001"), "2.00", kCnpj, 602},
      {"receipt of another transmitter", query(n), "2.00", "98765432000198", 603},
      {"received, waiting", query(n), "2.00", kCnpj, 400},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(result(c.message, c.version, c.cnpj).codigo, c.codigo);
  }
  // The portal's clock is moved forward instead of sleeping. After 1000 of the 2000 ms the lot is
  // still processing (401), and at 2000 it is done (402).
  portal_.shiftClock(1000);
  EXPECT_EQ(result(query(n)).codigo, 401);
  portal_.shiftClock(1000);
  const auto done = result(query(n));
  EXPECT_EQ(done.codigo, 402);
  EXPECT_EQ(done.numeroRecibo, n);
  ASSERT_EQ(done.guias.size(), 1u);
  EXPECT_EQ(done.guias[0].situacaoGuia, 0);
  // 150.00 principal plus 30.00 FECP.
  EXPECT_EQ(done.guias[0].valorGNRE, "180.00");
  // A FECP control number appears because the guide carries a FECP amount.
  EXPECT_FALSE(done.guias[0].numeroControleFecp.empty());
}

TEST_F(GnrePortalTest, GuidesAreJudgedByThePortalsRules) {
  const std::string lot = lotOf(guide());
  Guide v100 = guide();
  v100.layout = fiscal::gnre::Layout::V1_00;
  // Layout 1.00 is built without the FECP amount.
  v100.ValorFECP = Amount{};
  const std::string lot100 = lotOf(v100);
  // The item text runs from the first item element up to the closing itensGNRE tag.
  const std::string item = lot.substr(lot.find("<item>"), lot.find("</itensGNRE>") - lot.find("<item>"));
  const struct {
    const char* name;
    std::string lot;
    std::vector<int> codes;  // of rejection; {0} processed, {-n} situation n without reasons
  } cases[] = {
      {"processed", lot, {0}},
      {"processed, layout 1.00", lot100, {0}},
      {"total that is not the items' sum", replaced(lot, "<valorGNRE>180.00", "<valorGNRE>150.00"), {290}},
      {"zero amounts present",
       replaced(lot, "<valor tipo=\"12\">30.00</valor>", "<valor tipo=\"12\">0.00</valor><valor tipo=\"21\">0</valor>"),
       {286, 267, 290}},
      {"simple guide with two items", replaced(lot, item, item + item), {273, 290}},
      {"revenue unknown, then none", replaced(lot, "<receita>100102</receita>", "<receita>999999</receita>"), {205}},
      {"no revenue", replaced(lot, "<receita>100102</receita>", ""), {244}},
      {"issuer's CNPJ check digits", replaced(lot, "11222333000181", "11222333000182"), {203}},
      {"issuer's CPF check digits", replaced(lot, "<CNPJ>11222333000181</CNPJ>", "<CPF>12345678900</CPF>"), {204}},
      {"no issuer", replaced(lot, lot.substr(lot.find("<contribuinteEmitente>"),
                                            lot.find("<itensGNRE>") - lot.find("<contribuinteEmitente>")),
                             ""),
       {206}},
      {"payment date past", replaced(lot, "<identificadorGuia>", "<dataPagamento>2020-01-02</dataPagamento><identificadorGuia>"),
       {226}},
      {"payment after the due date",
       replaced(replaced(lot, "<valor tipo=\"11\">", "<dataVencimento>2098-01-01</dataVencimento><valor tipo=\"11\">"),
                "<identificadorGuia>", "<dataPagamento>2099-01-01</dataPagamento><identificadorGuia>"),
       {292}},
      {"content of 1.00 under versao 2.00", replaced(lot100, "versao=\"1.00\"", "versao=\"2.00\""), {289}},
      {"1.00: type of identification against the document",
       replaced(lot100, "<c27_tipoIdentificacaoEmitente>1", "<c27_tipoIdentificacaoEmitente>2"), {245}},
  };
  // Each case runs twice, once with full rejections and once with bare ones. bare_ keeps bare
  // answers out of the schema check in the destructor, since they lack required data.
  for (bool bare : {false, true}) {
    std::string error;
    ASSERT_TRUE(portal_.configure(bare ? "bareRejections=1" : "bareRejections=0", error));
    bare_ = bare;
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (bare ? " (bare)" : ""));
      EXPECT_EQ(judged(c.lot), c.codes);
    }
    // Reset forgets this round's lots, so the next round's identical lot texts get new receipts
    // instead of the first round's.
    portal_.reset();
  }
  bare_ = false;
  // The state's own answers for a guide the portal accepts.
  for (const auto& [state, code] : {std::pair{2, 702}, {3, 703}, {4, -4}}) {
    std::string error;
    ASSERT_TRUE(portal_.configure("state=" + std::to_string(state), error));
    Guide g = guide();
    // identificadorGuia 12, 13 and 14 make each lot text distinct, so none gets an earlier lot's
    // receipt back.
    g.c42_identificadorGuia = std::to_string(10 + state);
    const auto receipt = receive(lotOf(g));
    const auto r = result(query(receipt.numeroRecibo));
    EXPECT_EQ(r.codigo, state == 4 ? 403 : 402);
    ASSERT_EQ(r.guias.size(), 1u);
    EXPECT_EQ(r.guias[0].situacaoGuia, state);
    EXPECT_EQ(r.guias[0].motivos.empty() ? -state : r.guias[0].motivos[0].codigo, code);
    EXPECT_TRUE(r.guias[0].codigoBarras.empty());
  }
}

TEST_F(GnrePortalTest, FormErrorsReportedInTheResultWhenAsked) {
  std::string error;
  // With form errors sent to the result, a lot that breaks the schema is still received with 100,
  // and its result carries 104 with no guides.
  ASSERT_TRUE(portal_.configure("formErrors=result", error));
  const auto receipt = receive(replaced(lotOf(guide()), "<valorGNRE>180.00", "<valorGNRE>180"));
  ASSERT_EQ(receipt.codigo, 100);
  const auto r = result(query(receipt.numeroRecibo));
  EXPECT_EQ(r.codigo, 104);
  EXPECT_TRUE(r.guias.empty());
}

TEST_F(GnrePortalTest, StateConfiguration) {
  const auto config = [&](const std::string& uf, const std::string& receita) {
    // The configuration query is built by hand, with the receita element left out when no revenue
    // is given.
    const std::string message = "<TConsultaConfigUf xmlns=\"http://www.gnre.pe.gov.br\"><ambiente>2</ambiente><uf>" + uf +
                                "</uf>" + (receita.empty() ? "" : "<receita courier=\"N\">" + receita + "</receita>") +
                                "</TConsultaConfigUf>";
    // GnreConfigUF is called with version 1.00 in its header.
    const std::string answer = call("GnreConfigUF", message, "1.00");
    const size_t at = answer.find("<ns1:codigo>");
    // "<ns1:codigo>" is 12 characters long, so the three characters after it are the answer's
    // code.
    return std::make_pair(answer.substr(at + 12, 3), answer);
  };
  const auto [code, answer] = config("BA", "100102");
  EXPECT_EQ(code, "450");
  EXPECT_NE(answer.find("codigo=\"100102\""), std::string::npos);
  EXPECT_EQ(config("BA", "").first, "450");
  // A known revenue and no revenue both answer 450, and an unknown revenue answers 451.
  EXPECT_EQ(config("BA", "999999").first, "451");
  std::string error;
  ASSERT_TRUE(portal_.configure("offline=BA", error));
  // Once the state is set offline, the same query answers 453.
  EXPECT_EQ(config("BA", "").first, "453");
}

// Through the emulator: the GNRE paths, the counters, the fault rules and the control route.
TEST(GnrePortalOverTls, ServedBesideTheNfeServices) {
  // The shared test certificates give the server key pair, the client key pair and the CA that
  // signed both.
  const auto& certs = fiscal::net::testing::testCertificates();
  ASSERT_TRUE(certs.ok) << certs.error;
  EmulatorOptions o;
  o.certFile = certs.path("server.pem");
  o.keyFile = certs.path("server.key");
  o.clientCaFile = certs.path("ca.pem");
  o.schemaFolder = ORL_NFE_SCHEMAS;
  o.gnre.schemaFolder = ORL_GNRE_SCHEMAS;
  Emulator emulator(o);
  std::string error;
  // Port 0 lets the emulator pick a free port; start returns the port it bound, 0 on failure.
  ASSERT_GT(emulator.start(0, error), 0) << error;
  const auto post = [&](const std::string& path, const std::string& body, const char* type) {
    std::string answer;
    CURL* curl = curl_easy_init();
    const std::string url = "https://localhost:" + std::to_string(emulator.port()) + path;
    curl_slist* headers = curl_slist_append(nullptr, (std::string("Content-Type: ") + type).c_str());
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_CAINFO, certs.path("ca.pem").c_str());
    curl_easy_setopt(curl, CURLOPT_SSLCERT, certs.path("client.pem").c_str());
    curl_easy_setopt(curl, CURLOPT_SSLKEY, certs.path("client.key").c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
    // The unary + turns the capture-less lambda into a plain function pointer, which
    // curl_easy_setopt needs for CURLOPT_WRITEFUNCTION.
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, +[](char* d, size_t s, size_t n, void* out) {
      static_cast<std::string*>(out)->append(d, s * n);
      return s * n;
    });
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &answer);
    EXPECT_EQ(curl_easy_perform(curl), CURLE_OK);
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
    return answer;
  };
  const std::string lot = fiscal::gnre::requestEnvelope(ns("GnreLoteRecepcao"), "2.00", lotOf(guide()));
  std::string answer = post("/gnreWS/services/GnreLoteRecepcao", lot, kSoapType);
  EXPECT_NE(answer.find("<ns1:codigo>100</ns1:codigo>"), std::string::npos) << answer;
  ASSERT_TRUE(emulator.setFaults("GnreLoteRecepcao status=102 count=1", error)) << error;
  // The path's letter case differs on purpose, since the last segment is matched in any case. The
  // fault rule forces 102 for exactly one call, with nothing processed.
  answer = post("/gnreWS/services/gnrelotereCepcao", lot, kSoapType);
  EXPECT_NE(answer.find("<ns1:codigo>102</ns1:codigo>"), std::string::npos) << answer;
  // The control route answers "ok\n" when the settings are taken, and names the faulty setting
  // when they are not.
  EXPECT_EQ(post("/sim/gnre", "delay=1500 offline=RJ", "text/plain"), "ok\n");
  EXPECT_NE(post("/sim/gnre", "delay=x", "text/plain").find("delay=x"), std::string::npos);
  // The faulted call is counted along with the first one.
  EXPECT_EQ(emulator.calls("GnreLoteRecepcao"), 2);
  EXPECT_NE(emulator.stateText().find("calls GnreLoteRecepcao 2"), std::string::npos) << emulator.stateText();
  EXPECT_NE(emulator.gnre().settingsText().find("delay=1500"), std::string::npos);
  EXPECT_NE(emulator.gnre().settingsText().find("offline=RJ"), std::string::npos);
  // The emulator's reset brings the GNRE settings back to their construction values and empties
  // its lots.
  emulator.reset();
  EXPECT_NE(emulator.gnre().settingsText().find("delay=0"), std::string::npos);
  EXPECT_NE(emulator.stateText().find("gnre lots 0"), std::string::npos);
}

}  // namespace
}  // namespace sim::sefaz
