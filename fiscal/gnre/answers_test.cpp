// The portal's envelopes and answers as they come (prefixes, wrappers, faults, guides of
// both layouts, rejected guides without their data), and the waiting rule between queries.
#include <gtest/gtest.h>

#include "fiscal/gnre/answers.h"
#include "fiscal/gnre/client.h"
#include "fiscal/gnre/schemas.h"

namespace fiscal::gnre {
namespace {

// A reception answer with every element in the ns1 prefix and the same URI also declared as the
// default namespace: code 100, a receipt number and a 2000 ms estimate. It is read bare and
// wrapped in the envelopes below.
const char* kReceipt =
    "<ns1:TRetLote_GNRE xmlns=\"http://www.gnre.pe.gov.br\" xmlns:ns1=\"http://www.gnre.pe.gov.br\">"
    "<ns1:ambiente>2</ns1:ambiente><ns1:situacaoRecepcao><ns1:codigo>100</ns1:codigo>"
    "<ns1:descricao>Lote recebido com Sucesso</ns1:descricao></ns1:situacaoRecepcao><ns1:recibo>"
    "<ns1:numero>25061012345678</ns1:numero><ns1:dataHoraRecibo>2025-06-10 14:03:27</ns1:dataHoraRecibo>"
    "<ns1:tempoEstimadoProc>2000</ns1:tempoEstimadoProc></ns1:recibo></ns1:TRetLote_GNRE>";

// Wraps a body in a SOAP 1.2 envelope with the soapenv prefix. extraNamespaces goes inside the
// Envelope start tag, so a case can declare a prefix only there and nowhere inside the message.
std::string envelope(const std::string& body, const std::string& extraNamespaces = {}) {
  return "<?xml version=\"1.0\" encoding=\"utf-8\"?><soapenv:Envelope "
         "xmlns:soapenv=\"http://www.w3.org/2003/05/soap-envelope\"" +
         extraNamespaces + "><soapenv:Body>" + body + "</soapenv:Body></soapenv:Envelope>";
}

// The expected text shows the message's own XML declaration dropped, and both gnreCabecMsg and
// gnreDadosMsg taking the service namespace as their default namespace.
TEST(GnreAnswers, RequestEnvelopeCarriesTheHeaderAndTheMessage) {
  const std::string e = requestEnvelope("http://www.gnre.pe.gov.br/webservice/GnreLoteRecepcao", "2.00",
                                        "<?xml version=\"1.0\" encoding=\"UTF-8\"?><TLote_GNRE/>");
  EXPECT_EQ(e,
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?><soap12:Envelope "
            "xmlns:soap12=\"http://www.w3.org/2003/05/soap-envelope\"><soap12:Header><gnreCabecMsg "
            "xmlns=\"http://www.gnre.pe.gov.br/webservice/GnreLoteRecepcao\"><versaoDados>2.00</versaoDados>"
            "</gnreCabecMsg></soap12:Header><soap12:Body><gnreDadosMsg "
            "xmlns=\"http://www.gnre.pe.gov.br/webservice/GnreLoteRecepcao\"><TLote_GNRE/></gnreDadosMsg>"
            "</soap12:Body></soap12:Envelope>");
}

// Each envelope is either read, with its kind None and its expected codigo, or refused with the
// given kind of failure. The SOAP 1.1 envelope and the TConfigUf message are both expected as
// MalformedAnswer when TRetLote_GNRE is asked for.
TEST(GnreAnswers, MessageIsTakenOutOfEveryKindOfEnvelope) {
  const std::string receiptOwnNs =
      "<TRetLote_GNRE xmlns=\"http://www.gnre.pe.gov.br\"><ambiente>2</ambiente><situacaoRecepcao><codigo>102"
      "</codigo><descricao>CNPJ n&#xE3;o habilitado para uso do servi&#xE7;o.</descricao></situacaoRecepcao>"
      "</TRetLote_GNRE>";
  // One row per envelope. codigo is only checked for rows that read, so it is 0 for the failures.
  const struct {
    const char* name;
    std::string envelope;
    net::FailureKind kind;  // None: read
    int codigo;
  } cases[] = {
      {"observed: prefixed message in processarResponse",
       envelope("<processarResponse xmlns=\"http://www.gnre.pe.gov.br/webservice/GnreLoteRecepcao\">" +
                std::string(kReceipt) + "</processarResponse>"),
       net::FailureKind::None, 100},
      {"prefix declared on the envelope only",
       envelope("<gnreRespostaMsg><ns1:TRetLote_GNRE><ns1:ambiente>2</ns1:ambiente><ns1:situacaoRecepcao>"
                "<ns1:codigo>156</ns1:codigo><ns1:descricao>XML de Lote inválido</ns1:descricao>"
                "</ns1:situacaoRecepcao></ns1:TRetLote_GNRE></gnreRespostaMsg>",
                " xmlns:ns1=\"http://www.gnre.pe.gov.br\""),
       net::FailureKind::None, 156},
      {"the manual's wrapper, character references",
       envelope("<gnreLoteRecepcaoResponse><gnreRetornoMsg>" + receiptOwnNs +
                "</gnreRetornoMsg></gnreLoteRecepcaoResponse>"),
       net::FailureKind::None, 102},
      {"SOAP fault",
       envelope("<soapenv:Fault><soapenv:Code><soapenv:Value>soapenv:Receiver</soapenv:Value></soapenv:Code>"
                "<soapenv:Reason><soapenv:Text>Falha interna</soapenv:Text></soapenv:Reason></soapenv:Fault>"),
       net::FailureKind::SoapFault, 0},
      {"HTML page", "<html><body><h1>403 Forbidden</h1></body></html>", net::FailureKind::MalformedAnswer, 0},
      {"not XML", "Service Unavailable", net::FailureKind::MalformedAnswer, 0},
      {"SOAP 1.1",
       "<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\"><s:Body>" + std::string(kReceipt) +
           "</s:Body></s:Envelope>",
       net::FailureKind::MalformedAnswer, 0},
      {"another message", envelope("<gnreRespostaMsg><TConfigUf xmlns=\"http://www.gnre.pe.gov.br\"/></gnreRespostaMsg>"),
       net::FailureKind::MalformedAnswer, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string message;
    net::TransportError error;
    // The root asked for is TRetLote_GNRE in every row. The "another message" row fails because
    // that root is nowhere in its body, although its envelope is well formed.
    const bool read = answerMessage(c.envelope, "https://portal/GnreLoteRecepcao", "TRetLote_GNRE", message, error);
    // When the outcome differs from the row, error.text is printed to show what answerMessage made
    // of the envelope.
    EXPECT_EQ(read, c.kind == net::FailureKind::None) << error.text;
    if (!read) {
      EXPECT_EQ(error.kind, c.kind);
      // The url passed to answerMessage must appear in the error text after the fixed phrase, so a
      // log line names the service that failed.
      EXPECT_NE(error.text.find("ao obter resposta do webservice https://portal/GnreLoteRecepcao"), std::string::npos)
          << error.text;
      continue;
    }
    // The message stands alone: its namespace comes with it and the schema accepts it.
    ReceptionAnswer answer;
    std::string problem;
    // Reading the extracted text alone proves it carries its namespaces. In the row whose ns1 is
    // declared only on the envelope, this passes only if answerMessage declared ns1 again on the
    // message it returns.
    ASSERT_TRUE(readReceptionAnswer(message, answer, problem)) << problem << "\n" << message;
    EXPECT_EQ(answer.codigo, c.codigo);
    EXPECT_EQ(answer.ambiente, 2);
    // Schema validation of the extracted text covers the character references of the third row and
    // the re-declared prefixes of the second.
    Schemas schemas(ORL_GNRE_SCHEMAS);
    EXPECT_TRUE(schemas.validate(message, problem)) << problem << "\n" << message;
  }
}

// kReceipt read directly, without an envelope: the situacaoRecepcao and recibo children land in
// the flat fields, and tempoEstimadoProc is converted to an int.
TEST(GnreAnswers, ReceptionAnswerFields) {
  ReceptionAnswer a;
  std::string error;
  ASSERT_TRUE(readReceptionAnswer(kReceipt, a, error)) << error;
  EXPECT_EQ(a.codigo, 100);
  EXPECT_EQ(a.descricao, "Lote recebido com Sucesso");
  EXPECT_EQ(a.numeroRecibo, "25061012345678");
  EXPECT_EQ(a.dataHoraRecibo, "2025-06-10 14:03:27");
  EXPECT_EQ(a.tempoEstimadoProc, 2000);
  // Refusals: another root, a TRetLote_GNRE without situacaoRecepcao/codigo, and an empty text
  // that is not XML at all. Each returns false.
  EXPECT_FALSE(readReceptionAnswer("<TResultLote_GNRE/>", a, error));
  EXPECT_FALSE(readReceptionAnswer("<TRetLote_GNRE><ambiente>2</ambiente></TRetLote_GNRE>", a, error));
  EXPECT_FALSE(readReceptionAnswer("", a, error));
}

TEST(GnreAnswers, LotResultWithGuidesOfBothLayoutsAndLenientRejections) {
  // The manual's example: a processed 2.00 guide and a rejected one; then a 1.00 guide and a
  // rejected guide that carries none of its data (as the portal sends, against its schema).
  const std::string result =
      "<TResultLote_GNRE xmlns=\"http://www.gnre.pe.gov.br\">\n  <ambiente>2</ambiente>\n"
      "  <numeroRecibo>25061012345678</numeroRecibo><situacaoProcess><codigo>402</codigo><descricao>Lote processado "
      "com sucesso</descricao></situacaoProcess><resultado>"
      "<guia versao=\"2.00\"><situacaoGuia>0</situacaoGuia><ufFavorecida>BA</ufFavorecida><tipoGnre>0</tipoGnre>"
      "<itensGNRE><item><receita>100102</receita><valor tipo=\"11\">150.00</valor><valor tipo=\"12\">30.00</valor>"
      "<numeroControle>1202500000123456</numeroControle><numeroControleFecp>1202500000123457</numeroControleFecp>"
      "</item></itensGNRE><valorGNRE>180.00</valorGNRE><identificadorGuia>1</identificadorGuia>"
      "<dataLimitePagamento>2025-06-10</dataLimitePagamento><nossoNumero>1202500000123456</nossoNumero>"
      "<linhaDigitavel>858000000013800001352025061010436619900100000000</linhaDigitavel>"
      "<codigoBarras>85800000001800001352025061010436619000100000</codigoBarras></guia>"
      "<guia versao=\"2.00\"><situacaoGuia>1</situacaoGuia><ufFavorecida>RJ</ufFavorecida><tipoGnre>0</tipoGnre>"
      "<valorGNRE>0</valorGNRE><motivosRejeicao><motivo><codigo>205</codigo><descricao>A UF favorecida não gera "
      "GNRE para a Receita informada.</descricao><campo>receita</campo></motivo><motivo><codigo>290</codigo>"
      "<descricao>O valor da GNRE diverge do somatório dos valores dos itens</descricao></motivo>"
      "</motivosRejeicao></guia>"
      "<guia versao=\"1.00\"><situacaoGuia>0</situacaoGuia><c01_UfFavorecida>RJ</c01_UfFavorecida><c06_valorPrincipal>"
      "99.90</c06_valorPrincipal><c29_dataLimitePagamento>2025-06-10</c29_dataLimitePagamento><c30_nossoNumero>"
      "1202500000999999</c30_nossoNumero><c42_identificadorGuia>2</c42_identificadorGuia></guia>"
      "<guia versao=\"2.00\"><situacaoGuia>2</situacaoGuia><motivosRejeicao><motivo><codigo>702</codigo><descricao>"
      "Guia invalidada pela UF sem motivo informado</descricao></motivo></motivosRejeicao></guia>"
      "</resultado></TResultLote_GNRE>";
  // The result mixes guide layouts and a guide with no data, and the reader must keep all four in
  // document order.
  LotResult lot;
  std::string error;
  ASSERT_TRUE(readLotResult(result, lot, error)) << error;
  EXPECT_EQ(lot.codigo, 402);
  EXPECT_EQ(lot.numeroRecibo, "25061012345678");
  // Four guides: nothing is dropped, not even the last one, which has only its situation and a
  // reason.
  ASSERT_EQ(lot.guias.size(), 4u);
  // The 2.00 guide gives numeroControle and numeroControleFecp from its first item, and valorGNRE
  // from the guide itself.
  const GuideSituation& done = lot.guias[0];
  EXPECT_EQ(done.situacaoGuia, 0);
  EXPECT_EQ(done.versao, "2.00");
  EXPECT_EQ(done.valorGNRE, "180.00");
  EXPECT_EQ(done.numeroControle, "1202500000123456");
  EXPECT_EQ(done.numeroControleFecp, "1202500000123457");
  // Only the lengths of the digit line and the bar code are checked, so their text is taken whole.
  EXPECT_EQ(done.linhaDigitavel.size(), 48u);
  EXPECT_EQ(done.codigoBarras.size(), 44u);
  EXPECT_EQ(done.identificadorGuia, "1");
  // situationText prefixes the number to its meaning: situation 1 reads "1 - Invalidada pelo
  // Portal".
  EXPECT_EQ(lot.guias[1].situationText(), "1 - Invalidada pelo Portal");
  // Reasons are joined with "; ", and " (campo x)" is added only when campo is present. The second
  // reason has none, so its text ends at its description.
  EXPECT_EQ(lot.guias[1].reasonsText(),
            "205 - A UF favorecida não gera GNRE para a Receita informada. (campo receita); 290 - O valor da GNRE "
            "diverge do somatório dos valores dos itens");
  // The 1.00 layout's c01_UfFavorecida, c06_valorPrincipal, c29_, c30_ and c42_ elements fill the
  // same fields as the 2.00 ones. For example, valorGNRE gets 99.90 from c06_valorPrincipal.
  const GuideSituation& old = lot.guias[2];
  EXPECT_EQ(old.ufFavorecida, "RJ");
  EXPECT_EQ(old.valorGNRE, "99.90");
  EXPECT_EQ(old.nossoNumero, "1202500000999999");
  EXPECT_EQ(old.dataLimitePagamento, "2025-06-10");
  EXPECT_EQ(old.identificadorGuia, "2");
  // The guide without data is still read: situation 2 and reason 702, with its other fields left
  // empty.
  EXPECT_EQ(lot.guias[3].situacaoGuia, 2);
  EXPECT_EQ(lot.guias[3].motivos.at(0).codigo, 702);

  // A result without situacaoProcess/codigo is refused, and so is a receipt given in place of a
  // result.
  EXPECT_FALSE(readLotResult("<TResultLote_GNRE><ambiente>2</ambiente></TResultLote_GNRE>", lot, error));
  EXPECT_FALSE(readLotResult("<TRetLote_GNRE/>", lot, error));
}

// Traced rows. Without adjustWait, the waits are always 30000 before and 1000 after. With it, the
// first wait is max(30000, estimate): 45000 for an estimate of 45000, and 30000 for 2000. The n-th
// pending answer waits 1000 << (n-1): 1000, 2000, 8000. For the 30th the shift stops at 20 and the
// result is capped at kMaxAdjustedWaitMs.
TEST(GnreAnswers, WaitsLengthenOnlyWhenAskedTo) {
  Settings fixed;
  fixed.waitBeforeReceiptMs = 30000;
  fixed.intervalMs = 1000;
  Settings adjusting = fixed;
  adjusting.adjustWait = true;
  const struct {
    const Settings* settings;
    int estimate, pending, before, after;
  } rows[] = {
      {&fixed, 45000, 1, 30000, 1000},     {&fixed, 0, 5, 30000, 1000},
      {&adjusting, 45000, 1, 45000, 1000}, {&adjusting, 2000, 2, 30000, 2000},
      {&adjusting, 0, 4, 30000, 8000},     {&adjusting, 0, 30, 30000, kMaxAdjustedWaitMs},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(waitBeforeFirstQuery(*r.settings, r.estimate), r.before);
    EXPECT_EQ(waitAfterPending(*r.settings, r.pending), r.after) << r.pending;
  }
  // With intervalMs 90000, three pending answers would double to 360000 and the cap brings that to
  // 60000. The max with the interval then restores 90000.
  Settings slow = adjusting;
  slow.intervalMs = 90000;  // never shortened by the cap
  EXPECT_EQ(waitAfterPending(slow, 3), 90000);
}

TEST(GnreAnswers, AddressesOfBothEnvironmentsAndTheOverride) {
  const struct {
    Service service;
    int tpAmb;
    const char* base;
    const char* url;
    const char* action;
    const char* version;
  } rows[] = {
      {Service::LoteRecepcao, 1, "", "https://www.gnre.pe.gov.br/gnreWS/services/GnreLoteRecepcao",
       "http://www.gnre.pe.gov.br/webservice/GnreLoteRecepcao/processar", "2.00"},
      {Service::LoteRecepcao, 2, "", "https://www.testegnre.pe.gov.br/gnreWS/services/GnreLoteRecepcao",
       "http://www.gnre.pe.gov.br/webservice/GnreLoteRecepcao/processar", "2.00"},
      {Service::ResultadoLote, 2, "", "https://www.testegnre.pe.gov.br/gnreWS/services/GnreResultadoLote",
       "http://www.gnre.pe.gov.br/webservice/GnreResultadoLote/consultar", "2.00"},
      {Service::ConfigUF, 1, "", "https://www.gnre.pe.gov.br/gnreWS/services/GnreConfigUF",
       "http://www.gnre.pe.gov.br/webservice/GnreConfigUF/consultar", "1.00"},
      {Service::ResultadoLote, 1, "https://127.0.0.1:8443/", "https://127.0.0.1:8443/gnreWS/services/GnreResultadoLote",
       "http://www.gnre.pe.gov.br/webservice/GnreResultadoLote/consultar", "2.00"},
  };
  for (const auto& r : rows) {
    Endpoint e;
    std::string error;
    ASSERT_TRUE(endpointFor(r.service, r.tpAmb, r.base, e, error)) << error;
    EXPECT_EQ(e.url, r.url);
    EXPECT_EQ(e.action, r.action);
    EXPECT_EQ(e.versaoDados, r.version);
  }
  Endpoint e;
  std::string error;
  // tpAmb 3 is refused before any service is looked up.
  EXPECT_FALSE(endpointFor(Service::LoteRecepcao, 3, "", e, error));
}

}  // namespace
}  // namespace fiscal::gnre
