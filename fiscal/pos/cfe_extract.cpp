/*
 * Builds the consumer extract of a CF-e SAT as a Receipt of text lines, rules, bar codes and a QR
 * block. buildCfeExtract calls the block helpers in printed order (header, title, consumer, legend
 * and items, totals, payments, notes, delivery, contributor notes, tax total, footer), each
 * appending to the same Receipt. The summarized option replaces legend through payments with a
 * single total and drops delivery. buildCfeCancellationExtract first checks that the
 * cancellation's chCanc equals the sale key, then prints the sale's footer followed by the
 * cancellation's. Layout depends on the receipt's columns, and readExtractCfe is the way in from
 * XML.
 */
#include "fiscal/pos/cfe_extract.h"

#include <cstdio>

#include "fiscal/cfe/cfe_reader.h"
#include "fiscal/pos/danfe_nfce.h"

namespace fiscal::pos {
namespace {

using cfe::Amount;
using cfe::CfeDocument;
using cfe::CfeItem;

const char* const kTitle = "CUPOM FISCAL ELETRÔNICO - SAT";
const char* const kLegend = "# | COD | DESC | QTD | UN | VL UN R$ | (VL TR R$)* | VL ITEM R$";
// At the default 48 columns the legend and each item take two lines; at 64 or more they take one.
constexpr int kWideColumns = 64;  // the legend and an item's values fit on one line

bool wide(const Receipt& r) { return r.columns() >= kWideColumns; }

// "1.234,500": the amount with `decimals` decimals, a decimal comma and thousands dots.
std::string decimalText(const Amount& a, int decimals) {
  // The sign is taken off first, so that the thousands dots are counted on digits only.
  std::string text = a.format(decimals);
  const bool negative = !text.empty() && text[0] == '-';
  if (negative) text.erase(0, 1);
  const size_t dot = text.find('.');
  std::string whole = text.substr(0, dot);
  // Dots are inserted from the right, so earlier positions stay valid: "1234567.00" gives a whole
  // part of "1234567", then "1234.567" at i=4, then "1.234.567" at i=1, and the result is
  // "1.234.567,00".
  for (int i = static_cast<int>(whole.size()) - 3; i > 0; i -= 3) whole.insert(static_cast<size_t>(i), ".");
  return (negative ? "-" : "") + whole + (dot == std::string::npos ? "" : "," + text.substr(dot + 1));
}

// A text wrapped at the columns with a value at the right of its last line (or of a line
// of its own when it does not fit there).
void wrappedPair(Receipt& r, const std::string& left, const std::string& right, bool bold = false) {
  std::vector<std::string> lines = wrapText(left, r.columns());
  // Every wrapped line but the last is printed alone; the last one goes to pair, which places the
  // value at its right.
  for (size_t i = 0; i + 1 < lines.size(); ++i) r.add(TextLine{lines[i], Align::Left, bold});
  r.pair(lines.back(), right, bold);
}

std::string addressText(const cfe::CfeAddress& a, bool withUf) {
  std::string s = a.xLgr;
  // Empty parts are skipped with their separator, giving for example "R. Tabatinguera, 225, Sé,
  // São Paulo", with " - SP" added only when withUf is set.
  for (const std::string* part : {&a.nro, &a.xCpl, &a.xBairro, &a.xMun})
    if (!part->empty()) s += (s.empty() ? "" : ", ") + *part;
  if (withUf && !a.UF.empty()) s += " - " + a.UF;
  return s;
}

std::string cepText(const std::string& cep) {
  // Eight digits become "CEP 12345-678" from "12345678"; any other non-empty text is kept as it is
  // after "CEP ", and an empty text stays empty.
  return cep.size() == 8 ? "CEP " + cep.substr(0, 5) + "-" + cep.substr(5) : cep.empty() ? cep : "CEP " + cep;
}

void header(Receipt& r, const CfeDocument& doc) {
  if (!doc.emitXFant.empty()) r.text(doc.emitXFant, Align::Center, true);
  r.text(doc.emitXNome, Align::Center);
  std::string address = addressText(doc.emitAddress, false);
  const std::string cep = cepText(doc.emitAddress.CEP);
  if (!cep.empty()) address += (address.empty() ? "" : " - ") + cep;
  if (!address.empty()) r.text(address, Align::Center);
  std::string ids = "CNPJ " + maskCnpjCpf(doc.emitCnpj);
  if (!doc.emitIE.empty()) ids += " IE " + doc.emitIE;
  const std::string im = doc.emitIM.empty() ? std::string() : "IM " + doc.emitIM;
  // The registration joins the IDs line only when it fits the columns, counting the separating
  // space; otherwise the IDs are printed first and the registration becomes the last line.
  if (!im.empty() && static_cast<int>(ids.size() + 1 + im.size()) <= r.columns()) {
    ids += " " + im;
  } else if (!im.empty()) {  // the municipal registration on a line of its own
    r.text(ids, Align::Center);
    ids = im;
  }
  r.text(ids, Align::Center);
  r.rule();
}

void title(Receipt& r, const CfeDocument& doc, bool cancellation, bool testUnit) {
  char number[32];
  // Only the low six digits are printed: 21 gives "Extrato No. 000021", and 1234567 gives
  // "234567".
  std::snprintf(number, sizeof number, "Extrato No. %06d", doc.nCFe % 1000000);
  r.text(number, Align::Center, true);
  r.text(kTitle, Align::Center, true);
  if (cancellation) r.text("CANCELAMENTO", Align::Center, true);
  if (testUnit) {  // a unit in the test environment
    r.text("= T E S T E =", Align::Center, true);
    for (int i = 0; i < 3; ++i) r.rule('>');
  }
  r.rule();
}

void consumer(Receipt& r, const CfeDocument& doc, bool ruleAfter) {
  if (doc.destCnpjCpf.empty()) return;
  r.text("CPF/CNPJ do Consumidor: " + maskCnpjCpf(doc.destCnpjCpf));
  if (ruleAfter) r.rule();
}

void legend(Receipt& r) {
  if (wide(r)) {
    r.text(kLegend);
  } else {
    r.text("# | COD | QTD | UN | VL UN R$ | (VL TR R$)*");
    r.text("DESC | VL ITEM R$");
  }
  r.rule();
}

void item(Receipt& r, const CfeItem& it, const ExtractOptions& o) {
  char n[8];
  // Three digits of the item number, so item 1 prints as "001".
  std::snprintf(n, sizeof n, "%03d", it.nItem % 1000);
  std::string amounts = decimalText(it.qCom, o.quantityDecimals) + " " + it.uCom + " X " +
                        decimalText(it.vUnCom, it.fuel ? 3 : 2);
  // The item's approximate tax goes in parentheses only when it is not zero, matching the "(VL TR
  // R$)*" column of the legend.
  if (!it.vItem12741.isZero()) amounts += " (" + moneyText(it.vItem12741) + ")";
  if (wide(r)) {
    wrappedPair(r, std::string(n) + " " + it.cProd + " " + it.xProd + " " + amounts, moneyText(it.vProd));
  } else {
    r.text(std::string(n) + " " + it.cProd + " " + amounts);
    wrappedPair(r, it.xProd, moneyText(it.vProd));
  }
  if (!it.vDesc.isZero()) r.pair("desconto", "-" + moneyText(it.vDesc));
  if (!it.vOutro.isZero()) r.pair("acréscimo", "+" + moneyText(it.vOutro));
  // The net value appears when either adjustment is present: 2,59 with a 0,59 discount prints
  // "valor líquido 2,00".
  if (!it.vDesc.isZero() || !it.vOutro.isZero()) r.pair("valor líquido", moneyText(it.vProd - it.vDesc + it.vOutro));
}

void totals(Receipt& r, const CfeDocument& doc) {
  // Subtotal-level adjustments seed the sums and item adjustments are added on top: an item
  // surcharge of 0,50 plus a subtotal surcharge of 0,10 prints "Acréscimos +0,60". The TOTAL line
  // shows vCFe as given and is not recomputed.
  Amount gross, discounts = doc.vDescSubtot, surcharges = doc.vAcresSubtot;
  for (const CfeItem& it : doc.items) {
    gross += it.vProd;
    discounts += it.vDesc;
    surcharges += it.vOutro;
  }
  r.text("");
  // Subtotal, the sum of the items' vProd, is shown only when some discount or surcharge explains
  // the difference from the total.
  if (!discounts.isZero() || !surcharges.isZero()) r.pair("Subtotal", moneyText(gross));
  if (!discounts.isZero()) r.pair("Descontos", "-" + moneyText(discounts));
  if (!surcharges.isZero()) r.pair("Acréscimos", "+" + moneyText(surcharges));
  r.pair("TOTAL R$", moneyText(doc.vCFe), true);
}

void payments(Receipt& r, const CfeDocument& doc) {
  r.text("");
  for (const auto& p : doc.payments) r.pair(cfePaymentName(p.cMP), moneyText(p.vMP));
  if (!doc.vTroco.isZero()) r.pair("Troco R$", moneyText(doc.vTroco));
}

void taxAuthorityNotes(Receipt& r, const CfeDocument& doc) {
  if (doc.obsFisco.empty()) return;
  r.text("");
  // A note with a field name prints as "field: text", and one without it prints the text alone.
  for (const auto& o : doc.obsFisco) r.text(o.field.empty() ? o.text : o.field + ": " + o.text);
}

void delivery(Receipt& r, const CfeDocument& doc) {
  if (!doc.hasDelivery) return;
  r.rule();
  r.text("DADOS PARA ENTREGA");
  r.text("Endereço: " + addressText(doc.delivery, true));
  if (!doc.destXNome.empty()) r.text("Destinatário: " + doc.destXNome);
}

void contributorNotes(Receipt& r, const CfeDocument& doc) {
  if (doc.infCpl.empty()) return;
  r.rule();
  r.text("OBSERVAÇÕES DO CONTRIBUINTE");
  r.text(doc.infCpl);
}

void taxTotal(Receipt& r, const CfeDocument& doc, bool itemValues) {
  if (doc.vCFeLei12741.isZero()) return;
  r.text("");
  // On wide paper the value shares the first line; on narrow paper it moves to the line that cites
  // the law.
  if (wide(r)) {
    r.pair("Valor aproximado dos tributos deste cupom R$", moneyText(doc.vCFeLei12741));
    r.text("(conforme Lei Fed.12.741/2012)");
  } else {
    r.text("Valor aproximado dos tributos deste cupom");
    r.pair("(conforme Lei Fed.12.741/2012) R$", moneyText(doc.vCFeLei12741));
  }
  // The footnote explains the "(…)*" item values, so it is printed only when some printed item
  // carried one.
  if (itemValues) {
    r.text("");
    r.text("*Valor aproximado dos tributos do item");
  }
}

// The closing block of a document: unit, date and time, key, its bar codes and QR code.
void footer(Receipt& r, const std::string& serial, const std::string& timestamp, const std::string& key,
            const std::string& qrContent, const ExtractOptions& o) {
  r.rule();
  r.text("SAT No. " + satSerialText(serial), Align::Center, true);
  r.text(timestamp, Align::Center);
  r.text("");
  // The 44-digit key in eleven groups of four is 54 characters, which fits 64 columns but not 48.
  // The split then takes 29 characters (six groups with their five spaces), skips the space at
  // index 29 and prints the remaining 24 characters (five groups).
  const std::string groups = keyInGroups(key);
  if (static_cast<int>(groups.size()) <= r.columns()) {
    r.text(groups, Align::Center, true);
  } else {  // six groups, then five
    r.text(groups.substr(0, 29), Align::Center, true);
    if (groups.size() > 30) r.text(groups.substr(30), Align::Center, true);
  }
  // CODE-128 in two halves of 22 digits: one 44-digit symbol is wider than the paper.
  r.add(BarcodeBlock{key.substr(0, 22)});
  // The second half is added only when the key is longer than 22 digits.
  if (key.size() > 22) r.add(BarcodeBlock{key.substr(22)});
  if (o.qrCode && !qrContent.empty()) r.add(QrBlock{qrContent});
}

}  // namespace

std::string satSerialText(const std::string& serial) {
  std::string out;
  // Groups of three are taken from the left, so "900004019" gives "900.004.019" and "12345" gives
  // "123.45".
  for (size_t i = 0; i < serial.size(); i += 3) out += (out.empty() ? "" : ".") + serial.substr(i, 3);
  return out;
}

std::string cfeTimestampText(const std::string& d, const std::string& h) {
  // Texts of any other length are printed raw, joined by a space, and not reformatted.
  if (d.size() != 8 || h.size() != 6) return d + " " + h;
  return d.substr(6, 2) + "/" + d.substr(4, 2) + "/" + d.substr(0, 4) + " - " + h.substr(0, 2) + ":" +
         h.substr(2, 2) + ":" + h.substr(4, 2);
}

std::string cfePaymentName(const std::string& cMP) {
  static const std::pair<const char*, const char*> kNames[] = {
      {"01", "Dinheiro"}, {"02", "Cheque"}, {"03", "Cartão de Crédito"}, {"04", "Cartão de Débito"},
      {"05", "Crédito Loja"}, {"10", "Vale Alimentação"}, {"11", "Vale Refeição"}, {"12", "Vale Presente"},
      {"13", "Vale Combustível"}, {"15", "Boleto Bancário"}, {"16", "Depósito Bancário"},
      {"17", "Pagamento Instantâneo (PIX)"}, {"18", "Transferência bancária, Carteira Digital"},
      {"19", "Programa de fidelidade, Cashback, Crédito Virtual"}, {"90", "Sem pagamento"}};
  for (const auto& [code, name] : kNames)
    if (cMP == code) return name;
  return "Outros";
}

std::string cfeQrContent(const CfeDocument& doc) {
  // Date and time are joined into 14 digits, and vCFe is formatted with two decimals, as in
  // "10.92". An empty consumer keeps its empty field between the bars.
  return doc.key + "|" + doc.dEmi + doc.hEmi + "|" + doc.vCFe.format(2) + "|" + doc.destCnpjCpf + "|" +
         doc.assinaturaQRCODE;
}

bool readExtractCfe(std::string_view xml, bool cancellation, CfeDocument& doc, std::string& error) {
  const char* what = cancellation ? "do CF-e de cancelamento" : "do CF-e";
  // Text that is only whitespace is refused before parsing, with a message of its own.
  if (xml.find_first_not_of(" \t\r\n") == std::string_view::npos) {
    error = std::string("XML ") + what + " não tem conteúdo";
    return false;
  }
  // doc is reset first, so that no field from a document read earlier survives into this one.
  doc = CfeDocument{};
  if (!cfe::readCfe(xml, doc, error)) {
    error = std::string("XML ") + what + " inválido: " + error;
    return false;
  }
  // The kind that was read must match the kind asked for, in both directions.
  if (doc.cancellation != cancellation) {
    error = cancellation ? "O XML informado não é de um CF-e de cancelamento (CFeCanc)"
                         : "O XML informado é de um CF-e de cancelamento, não de uma venda";
    return false;
  }
  return true;
}

Receipt buildCfeExtract(const CfeDocument& sale, const ExtractOptions& o) {
  Receipt r(o.columns);
  header(r, sale);
  // tpAmb 2 marks a unit in the test environment and adds the banner.
  title(r, sale, false, sale.tpAmb == 2);
  consumer(r, sale, true);
  bool itemValues = false;
  if (!o.summarized) {
    legend(r);
    for (const CfeItem& it : sale.items) {
      item(r, it, o);
      // This is only set in the full form, so the summarized extract never prints the item
      // footnote.
      itemValues = itemValues || !it.vItem12741.isZero();
    }
    totals(r, sale);
    payments(r, sale);
  } else {
    r.pair("TOTAL R$", moneyText(sale.vCFe), true);
    r.rule();
  }
  taxAuthorityNotes(r, sale);
  if (!o.summarized) delivery(r, sale);
  contributorNotes(r, sale);
  taxTotal(r, sale, itemValues);
  footer(r, sale.nserieSAT, cfeTimestampText(sale.dEmi, sale.hEmi), sale.key, cfeQrContent(sale), o);
  return r;
}

bool buildCfeCancellationExtract(const CfeDocument& sale, const CfeDocument& cancellation, const ExtractOptions& o,
                                 Receipt& out, std::string& error) {
  if (cancellation.chCanc != sale.key) {
    error = "O CF-e de cancelamento (chCanc " + cancellation.chCanc + ") não cancela o CF-e de venda informado (" +
            sale.key + ")";
    return false;
  }
  Receipt r(o.columns);
  header(r, cancellation);
  // The test banner appears when either the sale or the cancellation comes from the test
  // environment.
  title(r, cancellation, true, cancellation.tpAmb == 2 || sale.tpAmb == 2);
  r.text("DADOS DO CUPOM FISCAL ELETRÔNICO CANCELADO", Align::Left, true);
  r.text("");
  consumer(r, cancellation, false);
  r.pair("TOTAL R$", moneyText(cancellation.vCFe), true);
  // The sale's date and time come from the cancellation when it carries them; otherwise the sale's
  // own values are used.
  const std::string saleDEmi = cancellation.saleDEmi.empty() ? sale.dEmi : cancellation.saleDEmi;
  const std::string saleHEmi = cancellation.saleHEmi.empty() ? sale.hEmi : cancellation.saleHEmi;
  // The sale block uses the sale's serial, key and QR content; the cancellation's own footer
  // follows it.
  footer(r, sale.nserieSAT, cfeTimestampText(saleDEmi, saleHEmi), sale.key, cfeQrContent(sale), o);
  r.rule();
  r.text("DADOS DO CUPOM FISCAL ELETRÔNICO DE CANCELAMENTO", Align::Left, true);
  taxAuthorityNotes(r, cancellation);
  footer(r, cancellation.nserieSAT, cfeTimestampText(cancellation.dEmi, cancellation.hEmi), cancellation.key,
         cfeQrContent(cancellation), o);
  // out is assigned only on success; a refused cancellation leaves it untouched.
  out = std::move(r);
  return true;
}

}  // namespace fiscal::pos
