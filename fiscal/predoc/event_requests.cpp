// The event builders: cancellation (110111) and correction letter (110110) of an authorised
// document, from the section "Evento" of the pre-document.
#include <string>

#include "fiscal/predoc/builder_support.h"
#include "shared/fiscal_text.h"
#include "shared/regional.h"
#include "shared/text.h"

namespace fiscal::predoc {

using detail::PreDoc;
namespace nfe = fiscal::nfe;

namespace {

constexpr const char* kEvento = "Evento";

// The authorised document (the row's XML column, in its storage form) goes back into the
// list; a text that holds none leaves the list empty, which the transmission refuses later
// with its own message.
void loadAuthorised(nfe::NfeDocumentList& list, const std::string& stored) {
  list.clear();
  std::string ignored;
  list.loadFromString(shared::xmlStorageText(stored, true), ignored);
}

nfe::InfEvento commonEvent(const PreDoc& pd, const EventHeader& h, int type) {
  nfe::InfEvento e;
  e.tpAmb = pd.ctx().environment;
  e.chNFe = detail::cleanId(pd.text(kEvento, "Chave"));
  e.CNPJCPF = detail::cleanId(pd.text(kEvento, "CNPJ"));
  e.dhEvento = detail::toTimestamp(h.moment);
  e.tpEvento = type;
  e.nSeqEvento = h.sequence;
  return e;
}

// What both builders do first: the header read, the list holding the authorised document
// again, the batch emptied and numbered, and the event's common fields.
nfe::InfEvento startEvent(const PreDoc& pd, nfe::NfeDocumentList& list, nfe::EventBatch& batch,
                          const std::string& xml, int type) {
  EventHeader h;
  evReadHeader(pd.ini(), pd.ctx(), h);
  batch.clear();
  loadAuthorised(list, xml);
  batch.idLote = h.lot;
  return commonEvent(pd, h, type);
}

}  // namespace

void evReadHeader(const shared::IniFile& ini, const BuildContext& ctx, EventHeader& header) {
  const PreDoc pd(ini, ctx);
  header.moment = ctx.currentMoment();
  // "yymmddhhmm" without its first character: nine digits.
  const std::string stamp = shared::formatDateTime("yymmddhhnn", header.moment);
  header.lot = std::stoll(stamp.substr(1));
  header.sequence = pd.integer(kEvento, "SeqEvento");
}

bool evBuildCancellation(nfe::NfeDocumentList& list, nfe::EventBatch& batch, const shared::IniFile& ini,
                         const BuildContext& ctx, const std::string& xml) {
  const PreDoc pd(ini, ctx);
  nfe::Event ev;
  ev.infEvento = startEvent(pd, list, batch, xml, nfe::kEventCancellation);
  ev.infEvento.detEvento.xJust = pd.text(kEvento, "Justificativa");
  batch.events.push_back(std::move(ev));
  return true;
}

bool evBuildCorrection(nfe::NfeDocumentList& list, nfe::EventBatch& batch, const shared::IniFile& ini,
                       const BuildContext& ctx, const std::string& xml) {
  const PreDoc pd(ini, ctx);
  nfe::Event ev;
  nfe::InfEvento& e = ev.infEvento;
  e = startEvent(pd, list, batch, xml, nfe::kEventCorrection);
  // The issuer's state is the key's first two digits.
  const std::string uf = e.chNFe.substr(0, 2);
  long long code = 0;
  if (uf.empty() || shared::onlyDigits(uf) != uf || !shared::parseInt(uf, code))
    throw std::runtime_error("'" + uf + "' não é um valor inteiro válido");
  e.cOrgao = static_cast<int>(code);
  e.verEvento = "1.00";
  e.detEvento.descEvento = "Carta de Correcao";
  e.detEvento.xCorrecao = shared::replaceAll(pd.text(kEvento, "Justificativa"), "\r\n", "\r");
  e.detEvento.xCondUso = nfe::kCCeConditionsOfUse;
  batch.events.push_back(std::move(ev));
  return true;
}

}  // namespace fiscal::predoc
