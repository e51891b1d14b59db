/*
 * Builds the XML of NF-e events (cancellation and correction letter) and of number voiding by
 * string concatenation, and reads the authorizer's answers with libxml2 through the xml helpers.
 * For requests, EventBatch::complete fills the fixed texts, cOrgao and Id on a copy of each event,
 * eventXml writes each evento, and requestXml wraps them in envEvento; a signature is spliced in
 * as ready text. readAnswer matches each retEvento of a retEnvEvento to a batch event and stores a
 * procEventoNFe that joins the event with the answer as received. readInutAnswer does the same for
 * retInutNFe, and readEventXml parses a stored evento or procEventoNFe back into an Event.
 */
#include "fiscal/nfe/events.h"
#include "fiscal/nfe/xml_tree.h"

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "fiscal/nfe/access_key.h"
#include "fiscal/nfe/xml_io.h"

namespace fiscal::nfe {

namespace {

// Only the text is escaped; the element name is placed as given, so callers pass fixed literal
// names. An empty text yields an empty pair such as "<xJust></xJust>".
std::string el(const char* name, const std::string& text) {
  return std::string("<") + name + ">" + xmlEscape(text) + "</" + name + ">";
}

using xml::attribute;
using xml::Doc;
using xml::dump;
using xml::find;
using xml::named;
using xml::parse;

}  // namespace

// The sequence is zero-padded to at least two digits: tpEvento 110110, key K and nSeqEvento 2 give
// "ID110110" + K + "02", while 100 gives three digits. The key is copied as passed, with no length
// check.
std::string eventId(int tpEvento, std::string_view chNFe, int nSeqEvento) {
  char seq[8];
  std::snprintf(seq, sizeof seq, "%02d", nSeqEvento);
  return "ID" + std::to_string(tpEvento) + std::string(chNFe) + seq;
}

// Only the two known types get descEvento, and the correction letter also gets the fixed xCondUso;
// both overwrite what the caller set, and other types keep detEvento as is. cOrgao comes from the
// first two key characters only while it is 0, and atoi gives 0 for non-digits. An Id already set
// is kept even if type, key or sequence changed afterwards.
void EventBatch::complete(InfEvento& e) {
  if (e.tpEvento == kEventCancellation) {
    e.detEvento.descEvento = "Cancelamento";
  } else if (e.tpEvento == kEventCorrection) {
    e.detEvento.descEvento = "Carta de Correcao";
    e.detEvento.xCondUso = kCCeConditionsOfUse;
  }
  if (e.cOrgao == 0 && e.chNFe.size() >= 2) e.cOrgao = std::atoi(e.chNFe.substr(0, 2).c_str());
  if (e.Id.empty()) e.Id = eventId(e.tpEvento, e.chNFe, e.nSeqEvento);
}

std::string eventXml(const Event& ev) {
  // Works on a copy, so the caller's Event keeps its empty Id and zero cOrgao and completion runs
  // again on every call.
  InfEvento e = ev.infEvento;
  EventBatch::complete(e);
  // The dhEvento offset is looked up with the completed cOrgao, so completion must come first.
  const int offset = ufUtcOffsetMinutes(e.cOrgao);
  std::string s = std::string("<evento xmlns=\"") + kNfeNamespace + "\" versao=\"1.00\"><infEvento Id=\"" +
                  xmlEscape(e.Id) + "\">";
  s += el("cOrgao", std::to_string(e.cOrgao));
  s += el("tpAmb", e.tpAmb);
  // An 11-character document is written as CPF; any other length, including empty, as CNPJ.
  s += el(e.CNPJCPF.size() == 11 ? "CPF" : "CNPJ", e.CNPJCPF);
  s += el("chNFe", e.chNFe);
  s += el("dhEvento", formatTimestamp(e.dhEvento, offset));
  s += el("tpEvento", std::to_string(e.tpEvento));
  s += el("nSeqEvento", std::to_string(e.nSeqEvento));
  s += el("verEvento", e.verEvento);
  s += "<detEvento versao=\"" + xmlEscape(e.detEvento.versao) + "\">";
  s += el("descEvento", e.detEvento.descEvento);
  // Any type other than cancellation is written with the correction-letter fields.
  if (e.tpEvento == kEventCancellation) {
    s += el("nProt", e.detEvento.nProt);
    s += el("xJust", e.detEvento.xJust);
  } else {
    s += el("xCorrecao", e.detEvento.xCorrecao);
    s += el("xCondUso", e.detEvento.xCondUso);
  }
  // signatureXml goes in verbatim between infEvento and the closing tag; when it is empty the
  // event is unsigned.
  s += "</detEvento></infEvento>" + ev.signatureXml + "</evento>";
  return s;
}

// idLote comes first, then each event in vector order; with no events the lot holds only idLote.
std::string EventBatch::requestXml() const {
  std::string s = std::string("<envEvento xmlns=\"") + kNfeNamespace + "\" versao=\"1.00\">" +
                  el("idLote", std::to_string(idLote));
  for (const Event& e : events) s += eventXml(e);
  return s + "</envEvento>";
}

// retEventoXml is appended as given, so its spacing and any signature it carries survive into the
// file.
std::string procEventoXml(const Event& e, const std::string& retEventoXml) {
  return std::string("<procEventoNFe xmlns=\"") + kNfeNamespace + "\" versao=\"1.00\">" + eventXml(e) + retEventoXml +
         "</procEventoNFe>";
}

// The lot's cStat and xMotivo are set before the events are scanned, so a failure later on still
// leaves them updated.
bool EventBatch::readAnswer(std::string_view xml, std::string& error) {
  Doc d = parse(xml);
  if (!d) {
    error = "Resposta do evento não é um XML válido";
    return false;
  }
  xmlNode* root = xmlDocGetRootElement(d.get());
  // The answer may be the root itself or be found below it through xml::find, as when it comes
  // inside a SOAP body.
  xmlNode* ret = named(root, "retEnvEvento") ? root : find(root, "retEnvEvento");
  if (!ret) {
    error = "Resposta sem o grupo retEnvEvento";
    return false;
  }
  cStat = xml::number(ret, "cStat");
  xMotivo = xml::text(ret, "xMotivo");
  // position advances only for retEvento elements that carry infEvento, so it lines up with events
  // when the answers come back in request order.
  std::size_t position = 0;
  for (xmlNode* r = ret->children; r; r = r->next) {
    if (!named(r, "retEvento")) continue;
    xmlNode* inf = find(r->children, "infEvento");
    if (!inf) continue;
    EventResult res;
    res.Id = attribute(inf, "Id");
    res.tpAmb = xml::text(inf, "tpAmb");
    res.verAplic = xml::text(inf, "verAplic");
    res.cOrgao = xml::number(inf, "cOrgao");
    res.cStat = xml::number(inf, "cStat");
    res.xMotivo = xml::text(inf, "xMotivo");
    res.chNFe = xml::text(inf, "chNFe");
    res.tpEvento = xml::number(inf, "tpEvento");
    res.xEvento = xml::text(inf, "xEvento");
    res.nSeqEvento = xml::number(inf, "nSeqEvento");
    res.CNPJDest = xml::text(inf, "CNPJDest");
    res.CPFDest = xml::text(inf, "CPFDest");
    res.emailDest = xml::text(inf, "emailDest");
    // A missing dhRegEvento is accepted. One that is present but does not parse stops the whole
    // read, and events handled before it keep their new results.
    const std::string dh = xml::text(inf, "dhRegEvento");
    if (!dh.empty() && !parseTimestamp(dh, res.dhRegEvento)) {
      error = "dhRegEvento inválido na resposta: " + dh;
      return false;
    }
    res.nProt = xml::text(inf, "nProt");
    // The retEvento node is dumped from the parsed document, so the processed file keeps the
    // answer's content as received.
    const std::string retXml = dump(d.get(), r);
    Event* target = nullptr;
    // When several events share key, type and sequence, the last one wins; the position fallback
    // applies only when none matches.
    for (Event& e : events)
      if (e.infEvento.chNFe == res.chNFe && e.infEvento.tpEvento == res.tpEvento &&
          e.infEvento.nSeqEvento == res.nSeqEvento)
        target = &e;
    if (!target && position < events.size()) target = &events[position];
    if (target) {
      res.xml = procEventoXml(*target, retXml);
      target->result = res;
    } else {
      // An answer with no event to attach to is appended as an Event that holds only its result,
      // whose xml is the bare retEvento.
      Event extra;
      res.xml = retXml;
      extra.result = res;
      events.push_back(extra);
    }
    ++position;
  }
  return true;
}

// Each field is zero-padded to a fixed width: cUF 35, ano 26, CNPJ 12345678000195, mod 65, serie
// 1, nNFIni 100 and nNFFin 105 give "ID35261234567800019565001000000100000000105". ano is taken
// modulo 100, so 2026 also yields "26"; the CNPJ text is copied unchanged.
std::string InutRequest::formedId() const {
  char buf[96];
  std::snprintf(buf, sizeof buf, "ID%02d%02d%s%02d%03d%09d%09d", cUF, ano % 100, CNPJ.c_str(), mod, serie, nNFIni,
                nNFFin);
  return buf;
}

std::string InutRequest::requestXml() const {
  std::string s = std::string("<inutNFe xmlns=\"") + kNfeNamespace + "\" versao=\"4.00\"><infInut Id=\"" +
                  xmlEscape(Id.empty() ? formedId() : Id) + "\">";
  s += el("tpAmb", tpAmb);
  s += el("xServ", "INUTILIZAR");
  s += el("cUF", std::to_string(cUF));
  char ano2[8];
  // The year is always two digits: 5 gives "05" and 2026 gives "26".
  std::snprintf(ano2, sizeof ano2, "%02d", ano % 100);
  s += el("ano", ano2);
  s += el(CNPJ.size() == 11 ? "CPF" : "CNPJ", CNPJ);
  s += el("mod", std::to_string(mod));
  s += el("serie", std::to_string(serie));
  s += el("nNFIni", std::to_string(nNFIni));
  s += el("nNFFin", std::to_string(nNFFin));
  s += el("xJust", xJust);
  return s + "</infInut>" + signatureXml + "</inutNFe>";
}

bool readInutAnswer(std::string_view xml, const InutRequest* request, InutResult& r, std::string& error) {
  // r is reset first, so nothing from an earlier call leaks in; on failure it holds whatever was
  // read before the error.
  r = InutResult{};
  Doc d = parse(xml);
  if (!d) {
    error = "Resposta da inutilização não é um XML válido";
    return false;
  }
  xmlNode* root = xmlDocGetRootElement(d.get());
  xmlNode* ret = named(root, "retInutNFe") ? root : find(root, "retInutNFe");
  if (!ret) {
    error = "Resposta sem o grupo retInutNFe";
    return false;
  }
  xmlNode* inf = find(ret->children, "infInut");
  if (!inf) {
    error = "Resposta sem o grupo infInut";
    return false;
  }
  r.Id = attribute(inf, "Id");
  r.tpAmb = xml::text(inf, "tpAmb");
  r.verAplic = xml::text(inf, "verAplic");
  r.cStat = xml::number(inf, "cStat");
  r.xMotivo = xml::text(inf, "xMotivo");
  r.cUF = xml::number(inf, "cUF");
  r.ano = xml::number(inf, "ano");
  r.CNPJ = xml::text(inf, "CNPJ");
  // A CPF lands in the same CNPJ field when no CNPJ element is present.
  if (r.CNPJ.empty()) r.CNPJ = xml::text(inf, "CPF");
  r.mod = xml::number(inf, "mod");
  r.serie = xml::number(inf, "serie");
  r.nNFIni = xml::number(inf, "nNFIni");
  r.nNFFin = xml::number(inf, "nNFFin");
  const std::string dh = xml::text(inf, "dhRecbto");
  if (!dh.empty() && !parseTimestamp(dh, r.dhRecbto)) {
    error = "dhRecbto inválido na resposta: " + dh;
    return false;
  }
  r.nProt = xml::text(inf, "nProt");
  std::string retXml = dump(d.get(), ret);
  // Inside ProcInutNFe the answer inherits the namespace: drop its own declaration.
  const std::string ns = std::string(" xmlns=\"") + kNfeNamespace + "\"";
  // Only a declaration found before the first '>' is removed, that is, one in the retInutNFe start
  // tag; matching text deeper in the answer stays.
  if (const auto p = retXml.find(ns); p != std::string::npos && p < retXml.find('>')) retXml.erase(p, ns.size());
  // An answer that already is a ProcInutNFe is kept byte for byte as the processed file.
  if (named(root, "ProcInutNFe")) {
    r.xml = std::string(xml);
  } else if (request) {
    // With the request known, the processed file is the request, signed if signatureXml is set,
    // followed by the answer.
    r.xml = std::string("<ProcInutNFe xmlns=\"") + kNfeNamespace + "\" versao=\"4.00\">" + request->requestXml() +
            retXml + "</ProcInutNFe>";
  } else {
    r.xml = retXml;
  }
  return true;
}

namespace {

// A missing detEvento returns false and leaves d untouched; readInfEvento ignores that result, so
// an event without detail still reads.
bool readDetail(xmlNode* det, EventDetail& d) {
  if (!det) return false;
  d.versao = xml::attribute(det, "versao");
  d.descEvento = xml::text(det, "descEvento");
  d.nProt = xml::text(det, "nProt");
  d.xJust = xml::text(det, "xJust");
  d.xCorrecao = xml::text(det, "xCorrecao");
  d.xCondUso = xml::text(det, "xCondUso");
  return true;
}

bool readInfEvento(xmlNode* inf, InfEvento& e, std::string& error) {
  e.Id = xml::attribute(inf, "Id");
  e.cOrgao = xml::number(inf, "cOrgao");
  e.tpAmb = xml::text(inf, "tpAmb");
  // CNPJ wins when its element exists; otherwise the CPF text is taken, which may be empty.
  e.CNPJCPF = xml::child(inf, "CNPJ") ? xml::text(inf, "CNPJ") : xml::text(inf, "CPF");
  e.chNFe = xml::text(inf, "chNFe");
  e.tpEvento = xml::number(inf, "tpEvento");
  e.nSeqEvento = xml::number(inf, "nSeqEvento");
  e.verEvento = xml::text(inf, "verEvento");
  // dhEvento is mandatory: a failed parse stops the read with the offending text in the error.
  if (!parseTimestamp(xml::text(inf, "dhEvento"), e.dhEvento)) {
    error = "dhEvento inválido no evento: " + xml::text(inf, "dhEvento");
    return false;
  }
  // The key must be exactly 44 characters and tpEvento non-zero; the key's content is not checked.
  if (e.chNFe.size() != 44 || e.tpEvento == 0) {
    error = "evento sem chave de acesso ou tipo";
    return false;
  }
  readDetail(xml::child(inf, "detEvento"), e.detEvento);
  return true;
}

}  // namespace

// The event is built in a local and moved into `event` only on success, so a failing read leaves
// the caller's Event unchanged.
bool readEventXml(std::string_view text, Event& event, std::string& error) {
  xml::Doc doc = xml::parse(text);
  if (!doc) {
    error = "o texto do evento não é um XML válido";
    return false;
  }
  xmlNode* root = xmlDocGetRootElement(doc.get());
  // The same path serves a bare evento and a procEventoNFe, since evento is looked up with
  // xml::find from the root and infEvento as its child.
  xmlNode* evento = xml::find(root, "evento");
  xmlNode* inf = evento ? xml::child(evento, "infEvento") : nullptr;
  if (!inf) {
    error = "o XML não contém um evento (infEvento)";
    return false;
  }
  Event read;
  if (!readInfEvento(inf, read.infEvento, error)) return false;
  // The Signature element, when present, is kept as dumped text, so the event can be written again
  // signed.
  if (xmlNode* sig = xml::child(evento, "Signature")) read.signatureXml = xml::dump(doc.get(), sig);
  if (xmlNode* ret = xml::find(root, "retEvento")) {
    xmlNode* retInf = xml::child(ret, "infEvento");
    if (retInf) {
      EventResult& r = read.result;
      r.cStat = xml::number(retInf, "cStat");
      r.xMotivo = xml::text(retInf, "xMotivo");
      r.nProt = xml::text(retInf, "nProt");
      r.chNFe = xml::text(retInf, "chNFe");
      r.tpEvento = xml::number(retInf, "tpEvento");
      r.nSeqEvento = xml::number(retInf, "nSeqEvento");
      // A bad dhRegEvento is ignored here, unlike in readAnswer, where it fails the read.
      parseTimestamp(xml::text(retInf, "dhRegEvento"), r.dhRegEvento);
      // result.xml holds the whole input text, not a rebuilt file.
      r.xml = std::string(text);
    }
  }
  event = std::move(read);
  return true;
}

}  // namespace fiscal::nfe
