/*
 * Lays out an NFC-e document as a DANFE receipt and supplies the text formatting its lines use.
 * buildNfceDanfe appends divisions to one Receipt in a fixed order: header, contingency banner,
 * the items or a bare rule, totals, consultation key, consumer, identification, QR code, then
 * fiscal and contributor messages. The print order is therefore the call order. Each division
 * reads only the parsed NfeDocument, and the tpEmis and tpAmb strings decide the contingency and
 * homologation texts. readNfce turns the XML into that document and refuses empty text, unreadable
 * XML and any model other than 65.
 */
#include "fiscal/pos/danfe_nfce.h"

#include <cstdio>

#include "fiscal/nfe/qrcode.h"
#include "fiscal/nfe/xml_io.h"

namespace fiscal::pos {
namespace {

using nfe::Amount;

const char* const kTitle = "Documento Auxiliar da Nota Fiscal de Consumidor Eletrônica";
const char* const kHomologation = "EMITIDA EM AMBIENTE DE HOMOLOGAÇÃO – SEM VALOR FISCAL";

std::string groupThousands(std::string digits) {
  // Dots are inserted from the right, so earlier insert positions stay valid: "1234567" becomes
  // "1234.567" and then "1.234.567". Three digits or fewer stay as they are.
  for (int i = static_cast<int>(digits.size()) - 3; i > 0; i -= 3) digits.insert(static_cast<size_t>(i), ".");
  return digits;
}

// Turns a dot-decimal number into the comma form, keeping the sign outside the grouping: "-1234.5"
// with thousands becomes "-1.234,5".
std::string decimalComma(std::string text, bool thousands) {
  const bool negative = !text.empty() && text[0] == '-';
  if (negative) text.erase(0, 1);
  const size_t dot = text.find('.');
  // Without a dot the whole text is the integer part and no comma is written.
  std::string whole = text.substr(0, dot), fraction = dot == std::string::npos ? "" : text.substr(dot + 1);
  if (thousands) whole = groupThousands(whole);
  return (negative ? "-" : "") + whole + (fraction.empty() ? "" : "," + fraction);
}

std::string addressLine(const nfe::Address& a) {
  std::string s = a.xLgr;
  // Non-empty parts are joined with ", ", and the street is not required: "Rua A" with nro "10"
  // and xMun "X" gives "Rua A, 10, X".
  for (const std::string* part : {&a.nro, &a.xCpl, &a.xBairro, &a.xMun})
    if (!part->empty()) s += (s.empty() ? "" : ", ") + *part;
  // The state goes after " - ", even when every other part is empty.
  if (!a.UF.empty()) s += " - " + a.UF;
  return s;
}

void header(Receipt& r, const nfe::NfeDocument& doc) {
  const nfe::Emit& e = doc.infNFe.emit;
  r.text(e.xNome, Align::Center, true);
  // Only an 11-digit document is labelled CPF here; every other length, including an empty one, is
  // labelled CNPJ.
  std::string id = (e.CNPJCPF.size() == 11 ? "CPF: " : "CNPJ: ") + maskCnpjCpf(e.CNPJCPF);
  if (!e.IE.empty()) id += "  IE: " + e.IE;
  r.text(id, Align::Center);
  r.text(addressLine(e.enderEmit), Align::Center);
  r.text(kTitle, Align::Center);
}

void contingencyBanner(Receipt& r, const nfe::NfeDocument& doc) {
  // Normal emission (tpEmis "1") prints no banner; every other type is treated as contingency.
  if (doc.infNFe.ide.tpEmis == "1") return;
  r.rule();
  r.text("EMITIDA EM CONTINGÊNCIA", Align::Center, true);
  r.text("Pendente de autorização", Align::Center, true);
  r.rule();
}

void itemLines(Receipt& r, const nfe::Det& d, bool oneLine) {
  const nfe::Prod& p = d.prod;
  char unit[64];
  // The unit price is printed with two decimals and then given the comma form, e.g. 1234.5 becomes
  // "1.234,50".
  std::snprintf(unit, sizeof unit, "%.2f", p.vUnCom);
  const std::string amounts = quantityText(p.qCom) + " " + p.uCom + " x " + decimalComma(unit, true) + " = " +
                              moneyText(p.vProd);
  if (oneLine) {
    // In the one-line form the code and description are paired with the amounts on the same line,
    // so long descriptions compete with the amounts for the columns.
    r.pair(p.cProd + " " + p.xProd, amounts);
  } else {
    r.text(p.cProd + " " + p.xProd);
    r.text(amounts, Align::Right);
  }
  if (!p.vDesc.isZero()) r.pair("  Desconto", "-" + moneyText(p.vDesc));
  // Freight, insurance and other charges are added together and shown as one surcharge line.
  if (!(p.vFrete + p.vSeg + p.vOutro).isZero()) r.pair("  Acréscimo", moneyText(p.vFrete + p.vSeg + p.vOutro));
}

void items(Receipt& r, const nfe::NfeDocument& doc, const DanfeOptions& o) {
  r.rule();
  r.pair("Código Descrição", "Qtde UN Vl Unit Vl Total");
  r.rule();
  // One call per det entry, so the item count printed in totals equals the number of entries
  // listed here.
  for (const auto& d : doc.infNFe.det) itemLines(r, d, o.itemsOnOneLine);
  r.rule();
}

void totals(Receipt& r, const nfe::NfeDocument& doc) {
  const nfe::IcmsTot& t = doc.infNFe.total.ICMSTot;
  r.pair("Qtde. total de itens", std::to_string(doc.infNFe.det.size()));
  r.pair("Valor total R$", moneyText(t.vProd));
  const Amount extra = t.vFrete + t.vSeg + t.vOutro;
  if (!extra.isZero()) r.pair("Acréscimos R$", moneyText(extra));
  if (!t.vDesc.isZero()) r.pair("Desconto R$", moneyText(t.vDesc));
  // The amount to pay is printed only when surcharges or a discount make it differ from the items
  // total.
  if (!extra.isZero() || !t.vDesc.isZero()) r.pair("Valor a Pagar R$", moneyText(t.vNF), true);
  r.pair("FORMA PAGAMENTO", "VALOR PAGO R$", true);
  for (const auto& p : doc.infNFe.pag.detPag) r.pair(paymentName(p), moneyText(p.vPag));
  // When vTroco is absent, a default-constructed Amount is printed.
  r.pair("Troco R$", moneyText(doc.infNFe.pag.vTroco.value_or(Amount())));
  r.rule();
}

void consultation(Receipt& r, const nfe::NfeDocument& doc) {
  // The consultation URL in infNFeSupl takes precedence; it is rebuilt from the issuer's state and
  // environment only when missing or empty.
  std::string url = doc.infNFeSupl ? doc.infNFeSupl->urlChave : std::string();
  if (url.empty()) {
    url = nfe::urlChaveFor(doc.infNFe.emit.enderEmit.UF, doc.infNFe.ide.tpAmb == "1" ? 1 : 2);
  }
  r.text("Consulte pela Chave de Acesso em", Align::Center, true);
  r.text(url, Align::Center);
  const std::string groups = keyInGroups(doc.accessKey());
  // A 44-digit key gives 11 groups and 54 characters: the first 29 (six groups plus five spaces)
  // fill one line, and the second line starts at index 30, past the separating space.
  r.text(groups.substr(0, 29), Align::Center);  // six groups, then five
  if (groups.size() > 30) r.text(groups.substr(30), Align::Center);
  r.rule();
}

void consumer(Receipt& r, const nfe::NfeDocument& doc) {
  const nfe::Dest& d = doc.infNFe.dest;
  // Here 14 digits mean CNPJ and any other non-empty length CPF, the opposite default of the
  // header.
  if (!d.CNPJCPF.empty())
    r.text(std::string(d.CNPJCPF.size() == 14 ? "CONSUMIDOR CNPJ: " : "CONSUMIDOR CPF: ") + maskCnpjCpf(d.CNPJCPF),
           Align::Center, true);
  else if (!d.idEstrangeiro.empty())
    r.text("CONSUMIDOR Id. Estrangeiro: " + d.idEstrangeiro, Align::Center, true);
  else
    r.text("CONSUMIDOR NÃO IDENTIFICADO", Align::Center, true);
  if (!d.xNome.empty()) r.text(d.xNome, Align::Center);
  if (d.enderDest) r.text(addressLine(*d.enderDest), Align::Center);
}

void identification(Receipt& r, const nfe::NfeDocument& doc) {
  const nfe::Ide& ide = doc.infNFe.ide;
  char number[64];
  // Zero-padded to nine and three digits: nNF 123 and serie 1 print "NFC-e nº 000000123 Série
  // 001".
  std::snprintf(number, sizeof number, "NFC-e nº %09d Série %03d", ide.nNF, ide.serie);
  r.text(number, Align::Center, true);
  r.text("Emissão: " + timestampText(ide.dhEmi), Align::Center);
  // A contingency print stops after "Via consumidor" and a repeat of the banner, so no protocol is
  // shown even if one is set.
  if (ide.tpEmis != "1") {
    r.text("Via consumidor", Align::Center);
    contingencyBanner(r, doc);
    return;
  }
  if (doc.protNFe.isSet()) {
    r.text("Protocolo de autorização: " + doc.protNFe.nProt, Align::Center, true);
    r.text("Data de autorização: " + timestampText(doc.protNFe.dhRecbto), Align::Center);
  }
}

void fiscalMessages(Receipt& r, const nfe::NfeDocument& doc) {
  if (doc.infNFe.ide.tpAmb == "2") {
    r.rule();
    r.text(kHomologation, Align::Center, true);
  }
  // The tax authority's text is printed as-is, with no alignment.
  if (!doc.infNFe.infAdic.infAdFisco.empty()) r.text(doc.infNFe.infAdic.infAdFisco);
}

void contributorMessages(Receipt& r, const nfe::NfeDocument& doc) {
  const Amount tax = doc.infNFe.total.ICMSTot.vTotTrib;
  if (!tax.isZero()) r.text("Tributos Totais Incidentes (Lei Federal 12.741/2012): R$ " + moneyText(tax));
  if (!doc.infNFe.infAdic.infCpl.empty()) r.text(doc.infNFe.infAdic.infCpl);
}

}  // namespace

// Always two decimals and grouped thousands, e.g. "1.234,56".
std::string moneyText(const Amount& a) { return decimalComma(a.format(2), true); }

// Quantities take the comma but no thousands grouping.
std::string quantityText(const Amount& a) { return decimalComma(a.formatTrim(0), false); }

std::string maskCnpjCpf(const std::string& d) {
  if (d.size() == 14)
    return d.substr(0, 2) + "." + d.substr(2, 3) + "." + d.substr(5, 3) + "/" + d.substr(8, 4) + "-" + d.substr(12);
  if (d.size() == 11) return d.substr(0, 3) + "." + d.substr(3, 3) + "." + d.substr(6, 3) + "-" + d.substr(9);
  // Any length other than 14 or 11 is returned unchanged, so malformed numbers still print.
  return d;
}

std::string keyInGroups(const std::string& key) {
  std::string out;
  // Groups of four with single spaces; a key that is not a multiple of four ends with a shorter
  // group.
  for (size_t i = 0; i < key.size(); i += 4) out += (out.empty() ? "" : " ") + key.substr(i, 4);
  return out;
}

std::string timestampText(const nfe::Timestamp& t) {
  // An unset timestamp prints as an empty text rather than zeros.
  if (!t.isSet()) return {};
  char s[32];
  // Each field is reduced modulo its width so the formatted text always fits the 32-byte buffer,
  // whatever the stored values.
  std::snprintf(s, sizeof s, "%02d/%02d/%04d %02d:%02d:%02d", t.day % 100, t.month % 100, t.year % 10000,
                t.hour % 100, t.minute % 100, t.second % 100);
  return s;
}

std::string paymentName(const nfe::DetPag& p) {
  static const std::pair<const char*, const char*> kNames[] = {
      {"01", "Dinheiro"}, {"02", "Cheque"}, {"03", "Cartão de Crédito"}, {"04", "Cartão de Débito"},
      {"05", "Crédito Loja"}, {"10", "Vale Alimentação"}, {"11", "Vale Refeição"}, {"12", "Vale Presente"},
      {"13", "Vale Combustível"}, {"15", "Boleto Bancário"}, {"16", "Depósito Bancário"},
      {"17", "Pagamento Instantâneo (PIX)"}, {"18", "Transferência bancária"}, {"19", "Programa de fidelidade"},
      {"20", "PIX Estático"}, {"21", "Crédito em Loja"}, {"22", "Pagamento Eletrônico não Informado"},
      {"90", "Sem pagamento"}};
  // Code 99 prints the payer's own description, or "Outros" when there is none.
  if (p.tPag == "99") return p.xPag.empty() ? "Outros" : p.xPag;
  for (const auto& [code, name] : kNames)
    if (p.tPag == code) return name;
  // Codes not in the table also print as "Outros".
  return "Outros";
}

bool readNfce(std::string_view xml, nfe::NfeDocument& doc, std::string& error) {
  // Text made only of blanks and line ends is refused before parsing, with its own message.
  if (xml.find_first_not_of(" \t\r\n") == std::string_view::npos) {
    error = "XML informado não tem conteúdo";
    return false;
  }
  // The document is reset first, so fields from an earlier read cannot survive into this one.
  doc = nfe::NfeDocument{};
  if (!nfe::readNfeXml(xml, doc, error)) {
    // The reader's own message is kept after the prefix, so the caller sees both.
    error = "XML da NFC-e inválido: " + error;
    return false;
  }
  if (doc.infNFe.ide.mod != 65) {
    error = "O XML informado não é de uma NFC-e (modelo " + std::to_string(doc.infNFe.ide.mod) + ")";
    return false;
  }
  return true;
}

Receipt buildNfceDanfe(const nfe::NfeDocument& doc, const DanfeOptions& o) {
  Receipt r(o.columns);
  header(r, doc);
  contingencyBanner(r, doc);
  // The short form drops the item list except in offline contingency (tpEmis "9"), where the items
  // stay and only a rule is printed otherwise.
  if (!o.summarized || doc.infNFe.ide.tpEmis == "9") items(r, doc, o);
  else r.rule();
  totals(r, doc);
  consultation(r, doc);
  consumer(r, doc);
  identification(r, doc);
  // The QR block is added only when the supplement carries a non-empty QR text.
  if (doc.infNFeSupl && !doc.infNFeSupl->qrCode.empty()) r.add(QrBlock{doc.infNFeSupl->qrCode});
  fiscalMessages(r, doc);
  contributorMessages(r, doc);
  return r;
}

}  // namespace fiscal::pos
