/*
 * Builds CF-e XML as text. XmlOut appends tags to one string and tracks nesting depth for
 * indentation. The group writers (consumer, delivery, items with ICMS/PIS/COFINS, totals,
 * payments, notes) take a `full` flag: without it they leave out the values the unit computes,
 * which gives the point-of-sale input; with it they write the whole document the unit returns.
 * writeSaleInput and writeCancellationInput start with the declaration and may indent; writeCfe
 * always writes one compact line with no declaration. Every open must be matched by a close of the
 * same name so the depth returns to zero.
 */
#include "fiscal/cfe/cfe_xml.h"

#include <cstdio>
#include <utility>
#include <vector>

#include "fiscal/nfe/subtree_c14n.h"

namespace fiscal::cfe {

namespace {

using Attributes = std::vector<std::pair<std::string, std::string>>;

// A small streaming writer: one element per line when indenting, else one line.
class XmlOut {
public:
  // `indent` is the number of spaces per nesting level; zero or a negative value puts the whole
  // document on one line.
  explicit XmlOut(int indent) : indent_(indent) {}

  // Attributes are written in the order given, with escaped values. The depth is raised after the
  // tag so that children indent one level deeper.
  void open(const char* name, const Attributes& attributes = {}) {
    newLine();
    out_ += '<';
    out_ += name;
    for (const auto& [k, v] : attributes) out_ += ' ' + k + "=\"" + escapeAttribute(v) + '"';
    out_ += '>';
    ++depth_;
  }
  // The depth is lowered before the line break so the closing tag lines up with its opening tag.
  void close(const char* name) {
    --depth_;
    newLine();
    out_ += "</";
    out_ += name;
    out_ += '>';
  }
  // A leaf stays on one line even when indenting, so its text never picks up indentation spaces.
  void leaf(const char* name, const std::string& text) {
    newLine();
    out_ += '<';
    out_ += name;
    out_ += '>' + escapeText(text) + "</";
    out_ += name;
    out_ += '>';
  }
  // Empty text drops the element entirely rather than writing it empty.
  void leafIf(const char* name, const std::string& text) {
    if (!text.empty()) leaf(name, text);
  }
  // Always two decimals: 90000 units are written as "9.00".
  void money(const char* name, Amount value) { leaf(name, value.format(2)); }
  // A zero amount leaves the element out.
  void moneyIf(const char* name, Amount value) {
    if (!value.isZero()) money(name, value);
  }
  // With indentation this writes "<x/>". On one line it writes "<x></x>", the form canonical XML
  // gives empty elements.
  void empty(const char* name) {
    newLine();
    out_ += '<';
    out_ += name;
    out_ += indent_ > 0 ? "/>" : std::string("></") + name + ">";
  }
  // Appended as is, with no line break or escaping; used for the declaration. Because out_ is then
  // not empty, the first element still starts on a new line when indenting.
  void raw(const std::string& text) { out_ += text; }
  // Moves the buffer out, so the writer holds an empty string afterwards.
  std::string take() { return std::move(out_); }

private:
  // No break before the very first output, so an indented document without a declaration does not
  // start with an empty line.
  void newLine() {
    if (indent_ <= 0 || out_.empty()) return;
    out_ += '\n';
    out_.append(static_cast<size_t>(indent_ * depth_), ' ');
  }

  int indent_;
  int depth_ = 0;
  std::string out_;
};

// Zero-pads to `width`: nCFe 21 with width 6 gives "000021". Negative values are written as zero,
// and a value wider than `width` is printed in full.
std::string digits(int value, int width) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%0*d", width, value < 0 ? 0 : value);
  return buf;
}

// Decided by length alone: 14 characters is a CNPJ, anything else (for example 11 digits) is
// written as a CPF.
bool isCnpj(const std::string& id) { return id.size() == 14; }

// `withName` is false for cancellations, which carry no consumer name. Without an id, and without
// a name to write, an empty dest is written.
void writeDest(XmlOut& x, const CfeDocument& doc, bool withName) {
  if (doc.destCnpjCpf.empty() && (!withName || doc.destXNome.empty())) {
    x.empty("dest");
    return;
  }
  x.open("dest");
  if (!doc.destCnpjCpf.empty()) x.leaf(isCnpj(doc.destCnpjCpf) ? "CNPJ" : "CPF", doc.destCnpjCpf);
  if (withName) x.leafIf("xNome", doc.destXNome);
  x.close("dest");
}

// Written only when hasDelivery is set. Street, number, district, city and state are written even
// when empty.
void writeDelivery(XmlOut& x, const CfeDocument& doc) {
  if (!doc.hasDelivery) return;
  const CfeAddress& a = doc.delivery;
  x.open("entrega");
  x.leaf("xLgr", a.xLgr);
  x.leaf("nro", a.nro);
  x.leafIf("xCpl", a.xCpl);
  x.leaf("xBairro", a.xBairro);
  x.leaf("xMun", a.xMun);
  x.leaf("UF", a.UF);
  x.close("entrega");
}

// CST 00, 20 and 90 go in the taxed ICMS00 group, which carries a rate. Every other CST goes in
// ICMS40.
bool icms00(const std::string& cst) { return cst == "00" || cst == "20" || cst == "90"; }

// Simples Nacional items use CSOSN: 900 gets ICMSSN900 with a rate, any other code gets ICMSSN102.
// The computed vICMS appears only when `full` is set. Orig is the plain integer.
void writeIcms(XmlOut& x, const CfeItem& item, bool full) {
  x.open("ICMS");
  const std::string orig = std::to_string(item.orig);
  if (item.simplesNacional) {
    const bool sn900 = item.csosn == "900";
    const char* group = sn900 ? "ICMSSN900" : "ICMSSN102";
    x.open(group);
    x.leaf("Orig", orig);
    x.leaf("CSOSN", item.csosn);
    if (sn900) {
      x.leaf("pICMS", item.pICMS.format(2));
      if (full) x.money("vICMS", item.vICMS);
    }
    x.close(group);
  } else {
    const bool taxed = icms00(item.cst);
    const char* group = taxed ? "ICMS00" : "ICMS40";
    x.open(group);
    x.leaf("Orig", orig);
    x.leaf("CST", item.cst);
    if (taxed) {
      x.leaf("pICMS", item.pICMS.format(2));
      if (full) x.money("vICMS", item.vICMS);
    }
    x.close(group);
  }
  x.close("ICMS");
}

// PIS and COFINS share their shape; `p` is "PIS" or "COFINS".
void writeContribution(XmlOut& x, const std::string& p, const std::string& cst, Amount vBC,
                       Amount rate, Amount value, bool full) {
  // CST chooses the group: 01/02/05 Aliq, 03 Qtde, 49 SN, 99 Outr, anything else NT. Aliq and Outr
  // carry a base with two decimals and a rate with four. Qtde reuses vBC as a quantity and rate as
  // a value per unit, both with four decimals. SN and NT carry only the CST.
  x.open(p.c_str());
  std::string group;
  if (cst == "01" || cst == "02" || cst == "05") group = p + "Aliq";
  else if (cst == "03") group = p + "Qtde";
  else if (cst == "49") group = p + "SN";
  else if (cst == "99") group = p + "Outr";
  else group = p + "NT";
  x.open(group.c_str());
  x.leaf("CST", cst);
  const std::string rateName = "p" + p, valueName = "v" + p;
  if (group == p + "Aliq" || group == p + "Outr") {
    x.money("vBC", vBC);
    x.leaf(rateName.c_str(), rate.format(4));
    if (full) x.money(valueName.c_str(), value);
  } else if (group == p + "Qtde") {
    x.leaf("qBCProd", vBC.format(4));
    x.leaf("vAliqProd", rate.format(4));
    if (full) x.money(valueName.c_str(), value);
  }
  x.close(group.c_str());
  x.close(p.c_str());
}

// qCom always has four decimals ("2.5000"); vUnCom has three for fuel and two otherwise ("3.99").
// vProd, vItem and the apportioned discount and increase are unit values, written only when `full`
// is set. A zero vDesc, vOutro or vItem12741 is left out.
void writeItem(XmlOut& x, const CfeItem& item, bool full) {
  x.open("det", {{"nItem", std::to_string(item.nItem)}});
  x.open("prod");
  x.leaf("cProd", item.cProd);
  x.leafIf("cEAN", item.cEAN);
  x.leaf("xProd", item.xProd);
  x.leafIf("NCM", item.NCM);
  x.leaf("CFOP", item.CFOP);
  x.leaf("uCom", item.uCom);
  x.leaf("qCom", item.qCom.format(4));
  x.leaf("vUnCom", item.vUnCom.format(item.fuel ? 3 : 2));
  if (full) x.money("vProd", item.vProd);
  x.leaf("indRegra", std::string(1, item.indRegra));
  x.moneyIf("vDesc", item.vDesc);
  x.moneyIf("vOutro", item.vOutro);
  if (full) {
    x.money("vItem", item.vItem);
    x.money("vRatDesc", item.vRatDesc);
    x.money("vRatAcr", item.vRatAcr);
  }
  for (const CfeObs& o : item.obsFiscoDet) {
    x.open("obsFiscoDet", {{"xCampoDet", o.field}});
    x.leaf("xTextoDet", o.text);
    x.close("obsFiscoDet");
  }
  x.close("prod");
  x.open("imposto");
  if (!item.vItem12741.isZero()) x.money("vItem12741", item.vItem12741);
  writeIcms(x, item, full);
  writeContribution(x, "PIS", item.pisCst, item.pisVBC, item.pisP, item.pisV, full);
  writeContribution(x, "COFINS", item.cofinsCst, item.cofinsVBC, item.cofinsP, item.cofinsV, full);
  x.close("imposto");
  x.leafIf("infAdProd", item.infAdProd);
  x.close("det");
}

// Writes only one of the two subtotal adjustments: a discount wins, and the increase is written
// only when there is no discount. Each element appears only when nonzero.
void writeAdjustment(XmlOut& x, const CfeDocument& doc) {
  if (!doc.vDescSubtot.isZero() || !doc.vAcresSubtot.isZero()) {
    x.open("DescAcrEntr");
    if (!doc.vDescSubtot.isZero()) x.money("vDescSubtot", doc.vDescSubtot);
    else x.money("vAcresSubtot", doc.vAcresSubtot);
    x.close("DescAcrEntr");
  }
  if (!doc.vCFeLei12741.isZero()) x.money("vCFeLei12741", doc.vCFeLei12741);
}

// Change (vTroco) is computed by the unit, so it is written only in the full document.
void writePayments(XmlOut& x, const CfeDocument& doc, bool full) {
  x.open("pgto");
  for (const CfePayment& p : doc.payments) {
    x.open("MP");
    x.leaf("cMP", p.cMP);
    x.money("vMP", p.vMP);
    x.leafIf("cAdmC", p.cAdmC);
    x.close("MP");
  }
  if (full) x.money("vTroco", doc.vTroco);
  x.close("pgto");
}

void writeObsFisco(XmlOut& x, const std::vector<CfeObs>& list) {
  for (const CfeObs& o : list) {
    x.open("obsFisco", {{"xCampo", o.field}});
    x.leaf("xTexto", o.text);
    x.close("obsFisco");
  }
}

// The number is optional here, unlike in the delivery address. An empty CEP is written as eight
// zeros.
void writeIssuerAddress(XmlOut& x, const CfeAddress& a) {
  x.open("enderEmit");
  x.leaf("xLgr", a.xLgr);
  x.leafIf("nro", a.nro);
  x.leafIf("xCpl", a.xCpl);
  x.leaf("xBairro", a.xBairro);
  x.leaf("xMun", a.xMun);
  x.leaf("CEP", a.CEP.empty() ? "00000000" : a.CEP);
  x.close("enderEmit");
}

// The cancellation leaves out tpAmb. cDV is written as a plain integer, numeroCaixa is padded to
// three digits.
void writeIdeFull(XmlOut& x, const CfeDocument& doc, bool withTpAmb) {
  x.open("ide");
  x.leaf("cUF", digits(doc.cUF, 2));
  x.leaf("cNF", digits(doc.cNF, 6));
  x.leaf("mod", std::to_string(doc.mod));
  x.leaf("nserieSAT", doc.nserieSAT);
  x.leaf("nCFe", digits(doc.nCFe, 6));
  x.leaf("dEmi", doc.dEmi);
  x.leaf("hEmi", doc.hEmi);
  x.leaf("cDV", std::to_string(doc.cDV));
  if (withTpAmb) x.leaf("tpAmb", std::to_string(doc.tpAmb));
  x.leaf("CNPJ", doc.softwareHouseCnpj);
  x.leaf("signAC", doc.signAC);
  x.leaf("assinaturaQRCODE", doc.assinaturaQRCODE);
  x.leaf("numeroCaixa", digits(doc.numeroCaixa, 3));
  x.close("ide");
}

// `regime` is false for cancellations, which leave out cRegTrib, cRegTribISSQN and indRatISSQN.
void writeEmitFull(XmlOut& x, const CfeDocument& doc, bool regime) {
  x.open("emit");
  x.leaf("CNPJ", doc.emitCnpj);
  x.leaf("xNome", doc.emitXNome);
  x.leafIf("xFant", doc.emitXFant);
  writeIssuerAddress(x, doc.emitAddress);
  x.leaf("IE", doc.emitIE);
  x.leafIf("IM", doc.emitIM);
  if (regime) {
    x.leaf("cRegTrib", std::to_string(doc.cRegTrib));
    x.leafIf("cRegTribISSQN", doc.cRegTribISSQN);
    x.leaf("indRatISSQN", std::string(1, doc.indRatISSQN));
  }
  x.close("emit");
}

// Compact, with no declaration. The ICMSTot amounts are all written even when zero, while infAdic
// appears only when there is a complementary text or a tax note.
std::string writeFullSale(const CfeDocument& doc) {
  XmlOut x(0);
  x.open("CFe");
  x.open("infCFe", {{"Id", doc.id()},
                    {"versao", doc.versao},
                    {"versaoDadosEnt", doc.versaoDadosEnt},
                    {"versaoSB", doc.versaoSB}});
  writeIdeFull(x, doc, true);
  writeEmitFull(x, doc, true);
  writeDest(x, doc, true);
  writeDelivery(x, doc);
  for (const CfeItem& item : doc.items) writeItem(x, item, true);
  x.open("total");
  x.open("ICMSTot");
  x.money("vICMS", doc.vICMS);
  x.money("vProd", doc.vProd);
  x.money("vDesc", doc.vDesc);
  x.money("vPIS", doc.vPIS);
  x.money("vCOFINS", doc.vCOFINS);
  x.money("vPISST", doc.vPISST);
  x.money("vCOFINSST", doc.vCOFINSST);
  x.money("vOutro", doc.vOutro);
  x.close("ICMSTot");
  x.money("vCFe", doc.vCFe);
  writeAdjustment(x, doc);
  x.close("total");
  writePayments(x, doc, true);
  if (!doc.infCpl.empty() || !doc.obsFisco.empty()) {
    x.open("infAdic");
    x.leafIf("infCpl", doc.infCpl);
    writeObsFisco(x, doc.obsFisco);
    x.close("infAdic");
  }
  x.close("infCFe");
  x.close("CFe");
  return x.take();
}

// The sale's date and time come before ide, and the Id key is the cancellation's own key. chCanc
// gets the "CFe" prefix. infAdic is always written, even with no notes.
std::string writeFullCancellation(const CfeDocument& doc) {
  XmlOut x(0);
  x.open("CFeCanc");
  x.open("infCFe", {{"Id", doc.id()}, {"chCanc", "CFe" + doc.chCanc}, {"versao", doc.versao}});
  x.leaf("dEmi", doc.saleDEmi);
  x.leaf("hEmi", doc.saleHEmi);
  writeIdeFull(x, doc, false);
  writeEmitFull(x, doc, false);
  writeDest(x, doc, false);
  x.open("total");
  x.money("vCFe", doc.vCFe);
  x.close("total");
  x.open("infAdic");
  writeObsFisco(x, doc.obsFisco);
  x.close("infAdic");
  x.close("infCFe");
  x.close("CFeCanc");
  return x.take();
}

}  // namespace

// Only the three layout constants count as known.
bool knownLayout(const std::string& version) {
  return version == kLayout006 || version == kLayout007 || version == kLayout008;
}

// Escaping follows the canonical-XML text rules, so the output can be longer than the reserved
// size.
std::string escapeText(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  nfe::appendCanonicalText(text, out);
  return out;
}

// Same as escapeText, but with the canonical-XML attribute rules.
std::string escapeAttribute(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  nfe::appendCanonicalAttribute(text, out);
  return out;
}

// The input carries only what the point of sale knows: ide has just CNPJ, signAC and the padded
// till number, and emit has no name or address. total is written empty when there is no subtotal
// adjustment and no tax total.
std::string writeSaleInput(const CfeDocument& sale, int indent) {
  XmlOut x(indent);
  x.raw(kCfeDeclaration);
  x.open("CFe");
  x.open("infCFe", {{"versaoDadosEnt", sale.versaoDadosEnt}});
  x.open("ide");
  x.leaf("CNPJ", sale.softwareHouseCnpj);
  x.leaf("signAC", sale.signAC);
  x.leaf("numeroCaixa", digits(sale.numeroCaixa, 3));
  x.close("ide");
  x.open("emit");
  x.leaf("CNPJ", sale.emitCnpj);
  x.leaf("IE", sale.emitIE);
  x.leafIf("IM", sale.emitIM);
  x.leafIf("cRegTribISSQN", sale.cRegTribISSQN);
  x.leaf("indRatISSQN", std::string(1, sale.indRatISSQN));
  x.close("emit");
  writeDest(x, sale, true);
  writeDelivery(x, sale);
  for (const CfeItem& item : sale.items) writeItem(x, item, false);
  if (sale.vDescSubtot.isZero() && sale.vAcresSubtot.isZero() && sale.vCFeLei12741.isZero()) {
    x.empty("total");
  } else {
    x.open("total");
    writeAdjustment(x, sale);
    x.close("total");
  }
  writePayments(x, sale, false);
  if (!sale.infCpl.empty()) {
    x.open("infAdic");
    x.leaf("infCpl", sale.infCpl);
    x.close("infAdic");
  }
  x.close("infCFe");
  x.close("CFe");
  return x.take();
}

// The cancellation input has no versaoDadosEnt attribute, an empty emit and an empty total. The
// consumer id is sent only for layouts 006 and 007, and an empty dest for any other value.
std::string writeCancellationInput(const CfeDocument& cancel, int indent) {
  XmlOut x(indent);
  x.raw(kCfeDeclaration);
  x.open("CFeCanc");
  x.open("infCFe", {{"chCanc", "CFe" + cancel.chCanc}});
  x.open("ide");
  x.leaf("CNPJ", cancel.softwareHouseCnpj);
  x.leaf("signAC", cancel.signAC);
  x.leaf("numeroCaixa", digits(cancel.numeroCaixa, 3));
  x.close("ide");
  x.empty("emit");
  if (cancel.versaoDadosEnt == kLayout006 || cancel.versaoDadosEnt == kLayout007)
    writeDest(x, cancel, false);
  else
    x.empty("dest");
  x.empty("total");
  x.close("infCFe");
  x.close("CFeCanc");
  return x.take();
}

// doc.cancellation alone chooses between the CFeCanc and CFe shapes.
std::string writeCfe(const CfeDocument& doc) {
  return doc.cancellation ? writeFullCancellation(doc) : writeFullSale(doc);
}

}  // namespace fiscal::cfe
