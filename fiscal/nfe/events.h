// Event requests (cancellation 110111, correction letter 110110) and number voiding
// (inutilização), with their answers: generation of the unsigned XML and reading of what
// SEFAZ returns. Signing goes through signXml ("infEvento", "infInut").
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "fiscal/nfe/document.h"

namespace fiscal::nfe {

inline constexpr const char* kCCeConditionsOfUse =
    "A Carta de Correcao e disciplinada pelo paragrafo 1o-A do art. 7o do Convenio S/N, de 15 de dezembro de "
    "1970 e pode ser utilizada para regularizacao de erro ocorrido na emissao de documento fiscal, desde que o "
    "erro nao esteja relacionado com: I - as variaveis que determinam o valor do imposto tais como: base de "
    "calculo, aliquota, diferenca de preco, quantidade, valor da operacao ou da prestacao; II - a correcao de "
    "dados cadastrais que implique mudanca do remetente ou do destinatario; III - a data de emissao ou de saida.";

inline constexpr int kEventCancellation = 110111;
inline constexpr int kEventCorrection = 110110;

// The answer to one event (retEvento/infEvento), with the processed procEventoNFe XML.
struct EventResult {
  std::string tpAmb, verAplic, xEvento, CNPJDest, CPFDest, emailDest, Id;
  int cOrgao = 0;
  int cStat = 0;
  std::string xMotivo, chNFe;
  int tpEvento = 0;
  int nSeqEvento = 0;
  Timestamp dhRegEvento;
  std::string nProt;
  std::string xml;          // procEventoNFe (event + answer) when the event XML is known
};

struct EventDetail {        // detEvento
  std::string versao = "1.00";
  std::string descEvento;   // "Cancelamento" / "Carta de Correcao"
  std::string nProt;        // cancellation: protocol of the document
  std::string xJust;        // cancellation
  std::string xCorrecao;    // correction letter
  std::string xCondUso;     // correction letter (fixed text)
};

struct InfEvento {
  std::string Id;           // "ID" + tpEvento + chNFe + nSeqEvento (2 digits); formed when empty
  int cOrgao = 0;
  std::string tpAmb = "2";
  std::string CNPJCPF;
  std::string chNFe;
  Timestamp dhEvento;
  int tpEvento = kEventCancellation;
  int nSeqEvento = 1;
  std::string verEvento = "1.00";
  EventDetail detEvento;
};

struct Event {
  InfEvento infEvento;
  std::string signatureXml;  // after signing
  EventResult result;        // after the answer was read
};

// An event request lot (envEvento): the cancellation list or the correction-letter request.
struct EventBatch {
  long long idLote = 0;
  std::vector<Event> events;
  // The lot's answer (retEnvEvento).
  int cStat = 0;
  std::string xMotivo;

  void clear() { *this = EventBatch{}; }
  // Fills the fixed parts of a cancellation / correction letter (descEvento, xCondUso,
  // cOrgao from the key when 0) and the Id.
  static void complete(InfEvento& e);
  // envEvento XML (unsigned unless the events carry their signatures).
  std::string requestXml() const;
  // Reads a retEnvEvento (or the SOAP body holding it): the lot status and each retEvento
  // into the event with the same chNFe/tpEvento/nSeqEvento (or the same position); fills
  // result.xml with the procEventoNFe. False with an error text.
  bool readAnswer(std::string_view xml, std::string& error);
};

std::string eventId(int tpEvento, std::string_view chNFe, int nSeqEvento);
// <evento versao="1.00"> ... </evento> of one event.
std::string eventXml(const Event& e);
// procEventoNFe of one event with its answer.
std::string procEventoXml(const Event& e, const std::string& retEventoXml);

// Reads an event (an evento, or a procEventoNFe with its retEvento) into `event`: the
// request's fields, and its answer into result when there is one. False with an error text.
bool readEventXml(std::string_view xml, Event& event, std::string& error);

// Number voiding request (inutNFe/infInut) and its answer.
struct InutRequest {
  std::string Id;           // "ID" + cUF + ano + CNPJ + mod + serie(3) + nNFIni(9) + nNFFin(9); formed when empty
  std::string tpAmb = "2";
  int cUF = 0;
  int ano = 0;              // two digits
  std::string CNPJ;
  int mod = 55;
  int serie = 0;
  int nNFIni = 0, nNFFin = 0;
  std::string xJust;
  std::string signatureXml;

  std::string formedId() const;
  std::string requestXml() const;  // inutNFe, unsigned unless signatureXml is set
};

struct InutResult {
  std::string Id, tpAmb, verAplic, xMotivo, CNPJ, nProt;
  int cStat = 0, cUF = 0, ano = 0, mod = 0, serie = 0, nNFIni = 0, nNFFin = 0;
  Timestamp dhRecbto;
  std::string xml;          // ProcInutNFe when the request is known, else the retInutNFe
};

// Reads a retInutNFe (or a ProcInutNFe); with the request, builds the ProcInutNFe.
bool readInutAnswer(std::string_view xml, const InutRequest* request, InutResult& result, std::string& error);

}  // namespace fiscal::nfe
