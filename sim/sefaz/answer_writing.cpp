/*
 * Builds the emulator's answer XML as strings: escaped elements, catalogue texts with their
 * brackets filled, the protNFe of a document and the protocol and receipt numbers. Each answer is
 * the service's root around an opening that depends on the service, alone for a rejection or
 * followed by the processed part. The order of elements in each opening is fixed per service.
 */
#include "sim/sefaz/answer_writing.h"

#include <cstdio>

#include "fiscal/nfe/xml_io.h"
#include "shared/text.h"
#include "sim/sefaz/date_texts.h"
#include "sim/sefaz/status_texts.h"

namespace sim::sefaz {

namespace {

// The elements every answer of the service opens with, up to its status and where and when
// it was given.
std::string opening(ServiceId id, int cStat, const AnswerContext& c) {
  const std::string head = el("tpAmb", c.tpAmb) + el("verAplic", kVerAplic);
  const std::string status = el("cStat", cStat) + el("xMotivo", motive(cStat));
  const std::string given = el("cUF", c.cUF) + el("dhRecbto", c.dhRecbto);
  // Each service orders the same pieces differently, and an event answer has no cUF or dhRecbto,
  // only the state as cOrgao.
  switch (id) {
    case ServiceId::Status:
    case ServiceId::Authorisation: return head + status + given;
    case ServiceId::Receipt: return head + el("nRec", c.nRec) + status + given;
    case ServiceId::Consultation:
      // A key that is not 44 characters is answered as 44 zeros.
      return head + status + given + el("chNFe", c.chNFe.size() == 44 ? c.chNFe : std::string(44, '0'));
    case ServiceId::Voiding: return "<infInut>" + head + status + given + "</infInut>";
    case ServiceId::Event: return el("idLote", c.idLote) + head + el("cOrgao", c.cUF) + status;
  }
  return {};
}

}  // namespace

std::string el(std::string_view name, std::string_view value) {
  std::string out;
  // The two tags add the name twice plus five characters for "<></>"; escaping can still make the
  // value longer.
  out.reserve(name.size() * 2 + value.size() + 5);
  out.append("<").append(name).append(">").append(fiscal::nfe::xmlEscape(value));
  return out.append("</").append(name).append(">");
}

std::string el(std::string_view name, long long value) { return el(name, std::to_string(value)); }

std::string motive(int cStat, const std::string& nRec, const std::string& chNFe) {
  std::string text = statusText(cStat);
  // The catalogue keeps fixed placeholders in brackets, and a given nRec or key replaces them;
  // empty arguments leave the placeholders as they are.
  if (!nRec.empty()) text = shared::replaceAll(text, "[nRec:999999999999999]", "[nRec:" + nRec + "]");
  if (!chNFe.empty())
    text = shared::replaceAll(text, "[chNFe: 99999999999999999999999999999999999999999999]", "[chNFe: " + chNFe + "]");
  return text;
}

std::string answerRoot(ServiceId id, std::string_view body) {
  const ServiceInfo& s = serviceInfo(id);
  return std::string("<") + s.answerRoot + " xmlns=\"" + kNfeNamespace + "\" versao=\"" + s.version + "\">" +
         std::string(body) + "</" + s.answerRoot + ">";
}

std::string rejection(ServiceId id, int cStat, const AnswerContext& context) {
  return answerRoot(id, opening(id, cStat, context));
}

std::string answerWith(ServiceId id, int cStat, const AnswerContext& context, std::string_view processed) {
  return answerRoot(id, opening(id, cStat, context) + std::string(processed));
}

std::string protXml(int tpAmb, const std::string& key, const std::string& dhRecbto, int cStat,
                    const std::string& xMotivo, const std::string& nProt, const std::string& digVal) {
  std::string out = "<protNFe versao=\"4.00\"><infProt>";
  out += el("tpAmb", tpAmb) + el("verAplic", kVerAplic) + el("chNFe", key) + el("dhRecbto", dhRecbto);
  // A rejected document's protocol has neither nProt nor digVal.
  if (!nProt.empty()) out += el("nProt", nProt);
  if (!digVal.empty()) out += el("digVal", digVal);
  return out + el("cStat", cStat) + el("xMotivo", xMotivo) + "</infProt></protNFe>";
}

std::string protocolNumber(int cUF, long long now, long long sequence) {
  char buffer[32];
  // "1", the state, the UTC year and ten digits: cUF 35, year 2026 and sequence 42 give
  // "135260000000042"; longer sequences keep their last ten digits.
  std::snprintf(buffer, sizeof buffer, "1%02d%02d%010lld", cUF % 100, utcYear(now) % 100, sequence % 10000000000LL);
  return buffer;
}

std::string receiptNumber(int cUF, long long sequence) {
  char buffer[32];
  // The state, "1" and twelve digits: cUF 35 and sequence 7 give "351000000000007", fifteen
  // characters, as readReceiptContext expects.
  std::snprintf(buffer, sizeof buffer, "%02d1%012lld", cUF % 100, sequence % 1000000000000LL);
  return buffer;
}

}  // namespace sim::sefaz
