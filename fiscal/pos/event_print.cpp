/*
 * Reads a cancellation event and lays out its printed receipt. readCancellationEvent checks, in
 * order, that there is content, that the XML parses, and that the event type is a cancellation;
 * each step gives its own error text. buildCancellationPrint takes the issuer, number and total
 * from the cancelled document, and the key, justification and protocols from the event.
 */
#include "fiscal/pos/event_print.h"

#include <cstdio>

#include "fiscal/pos/danfe_nfce.h"

namespace fiscal::pos {

bool readCancellationEvent(std::string_view xml, nfe::Event& event, std::string& error) {
  // Text that is only whitespace is refused before parsing, so the message says there is no
  // content rather than that the XML is invalid.
  if (xml.find_first_not_of(" \t\r\n") == std::string_view::npos) {
    error = "XML do evento não tem conteúdo";
    return false;
  }
  // The event is reset first, so nothing from an earlier use survives fields the parser leaves
  // unset.
  event = nfe::Event{};
  if (!nfe::readEventXml(xml, event, error)) {
    error = "XML do evento inválido: " + error;
    return false;
  }
  // Any other event type is refused, and its number goes into the message.
  if (event.infEvento.tpEvento != nfe::kEventCancellation) {
    error = "O evento informado não é um cancelamento (" + std::to_string(event.infEvento.tpEvento) + ")";
    return false;
  }
  return true;
}

Receipt buildCancellationPrint(const nfe::NfeDocument& doc, const nfe::Event& event, int columns) {
  Receipt r(columns);
  const nfe::InfEvento& e = event.infEvento;
  r.text(doc.infNFe.emit.xNome, Align::Center, true);
  r.text("CNPJ: " + maskCnpjCpf(doc.infNFe.emit.CNPJCPF), Align::Center);
  r.rule();
  r.text("CANCELAMENTO DE NFC-e", Align::Center, true);
  r.text("Evento " + std::to_string(e.tpEvento) + " - Sequência " + std::to_string(e.nSeqEvento), Align::Center);
  r.rule();
  char number[64];
  // For example, nNF 123 and serie 1 give "NFC-e nº 000000123 Série 001".
  std::snprintf(number, sizeof number, "NFC-e nº %09d Série %03d", doc.infNFe.ide.nNF, doc.infNFe.ide.serie);
  r.text(number, Align::Center);
  r.text("Emissão: " + timestampText(doc.infNFe.ide.dhEmi), Align::Center);
  r.pair("Valor total R$", moneyText(doc.infNFe.total.ICMSTot.vNF));
  r.text("Chave de Acesso", Align::Center, true);
  // The event's key is used; the document's own access key is used only when the event carries
  // none.
  const std::string groups = keyInGroups(e.chNFe.empty() ? doc.accessKey() : e.chNFe);
  // The grouped key goes on two lines: characters 0–28, then everything from 30 onward when the
  // text is longer than 30. Character 29 is printed on neither line.
  r.text(groups.substr(0, 29), Align::Center);
  if (groups.size() > 30) r.text(groups.substr(30), Align::Center);
  r.text("Protocolo de autorização: " + e.detEvento.nProt, Align::Center);
  r.rule();
  r.text("Data do evento: " + timestampText(e.dhEvento));
  r.text("Justificativa: " + e.detEvento.xJust);
  // The registration lines appear only when the result carries a protocol number.
  if (!event.result.nProt.empty()) {
    r.text("Protocolo do cancelamento: " + event.result.nProt, Align::Left, true);
    r.text("Registrado em: " + timestampText(event.result.dhRegEvento));
  }
  // An event whose tpAmb is "2" gets the no-fiscal-value warning at the end.
  if (e.tpAmb == "2") {
    r.rule();
    r.text("EMITIDA EM AMBIENTE DE HOMOLOGAÇÃO – SEM VALOR FISCAL", Align::Center, true);
  }
  return r;
}

}  // namespace fiscal::pos
