// The GNRE portal's SOAP messages: the request envelope with its gnreCabecMsg header, the
// data message taken out of an answer envelope, and the readers of the answers (the lot's
// receipt, the lot's result). Answers are read leniently: by local name whatever prefix the
// portal writes, and without requiring what the schemas demand but the portal leaves out.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "fiscal/net/soap_transport.h"

namespace fiscal::gnre {

// The request: SOAP 1.2, gnreCabecMsg/versaoDados in the header and the message (without
// its XML declaration) inside gnreDadosMsg, both in the service's namespace
// (http://www.gnre.pe.gov.br/webservice/<Service>).
std::string requestEnvelope(const std::string& serviceNamespace, const std::string& versaoDados,
                            const std::string& message);

// The answer's data message (its root named `root`, found by local name anywhere inside the
// SOAP body: processarResponse, gnreRespostaMsg or another wrapper), as a text of its own
// with the namespaces it uses declared. False with a SoapFault for a SOAP fault, and a
// MalformedAnswer for anything else that is not such an answer; both texts contain "ao obter
// resposta do webservice".
bool answerMessage(const std::string& envelope, const std::string& url, const char* root, std::string& message,
                   net::TransportError& error);

// TRetLote_GNRE: the reception's answer.
struct ReceptionAnswer {
  int ambiente = 0;
  int codigo = 0;  // 100: received, with a receipt
  std::string descricao;
  int guiaErro = 0;
  std::string numeroRecibo, dataHoraRecibo;
  int tempoEstimadoProc = 0;  // milliseconds
};

// One reason for refusing a guide.
struct Rejection {
  int codigo = 0;
  std::string descricao, campo;
};

// One guide of a lot's result: its situation and what identifies it afterwards.
struct GuideSituation {
  std::string versao;     // of the guide data: "2.00" or "1.00"
  int situacaoGuia = -1;  // 0 processed, 1 refused by the portal, 2 by the state, 3 the state
                          // out of reach, 4 still pending; -1 no guide in the answer
  std::string ufFavorecida, identificadorGuia, valorGNRE;
  std::string numeroControle, numeroControleFecp;  // of the first item
  std::string nossoNumero, dataLimitePagamento, linhaDigitavel, codigoBarras, qrcodePayload;
  std::vector<Rejection> motivos;

  // "0 - Processada com sucesso" ... the situation with its meaning.
  std::string situationText() const;
  // The reasons as one text: "205 - A UF favorecida ... (campo receita); 290 - ...".
  std::string reasonsText() const;
};

// TResultLote_GNRE: the lot's result.
struct LotResult {
  int ambiente = 0;
  std::string numeroRecibo;
  int codigo = 0;  // 400/401 not yet processed, 402 processed, 403 with pending guides ...
  std::string descricao;
  std::vector<GuideSituation> guias;
};

// False with the reason when the text is not the answer named (not XML, another root, no code).
bool readReceptionAnswer(std::string_view xml, ReceptionAnswer& out, std::string& error);
bool readLotResult(std::string_view xml, LotResult& out, std::string& error);

}  // namespace fiscal::gnre
