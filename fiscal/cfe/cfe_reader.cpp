/*
 * Parses a CF-e XML text, either a sale (root CFe) or a cancellation (root CFeCanc), into a fresh
 * CfeDocument, and composes and checks 44-digit model-59 access keys. readDocument checks the root
 * and infCFe and reads the Id and chCanc keys. It then fills the ide, emit, dest, entrega, det,
 * total, pgto, infAdic and Signature parts through small helpers, and finally checks that the key
 * agrees with the identification fields. The helpers share one error string, and the first
 * unreadable amount stops the whole read. readCfe validates keys for documents the unit returned,
 * while readInput skips every key step for the sale input, which has no Id yet.
 */
#include "fiscal/cfe/cfe_reader.h"

#include <cstdio>

#include "fiscal/nfe/access_key.h"
#include "fiscal/nfe/xml_tree.h"

namespace fiscal::cfe {

namespace xml = fiscal::nfe::xml;

namespace {

// True only for a non-empty run of ASCII digits, so an empty text counts as not numeric.
bool allDigits(std::string_view text) {
  for (char c : text)
    if (c < '0' || c > '9') return false;
  return !text.empty();
}

// Gives 0 for empty, signed, spaced or non-digit text and for more than nine digits, so std::stoi
// never throws or overflows. For example "0123" gives 123, and both "12a" and " 5" give 0.
int toInt(const std::string& text) {
  if (!allDigits(text) || text.size() > 9) return 0;
  return std::stoi(text);
}

// Reads an amount element; a missing element is zero, an unreadable one an error.
bool amountOf(xmlNode* parent, const char* name, Amount& out, std::string& error) {
  // An absent parent group is treated like an absent element. The output is reset to zero so that
  // a default or earlier value never survives.
  if (!parent || !xml::child(parent, name)) {
    out = Amount();
    return true;
  }
  const std::string text = xml::text(parent, name);
  if (!Amount::parse(text, out)) {
    error = std::string("Valor inválido em ") + name + ": '" + text + "'";
    return false;
  }
  return true;
}

void readAddress(xmlNode* node, CfeAddress& a) {
  // A missing address group leaves the target address as it was.
  if (!node) return;
  a.xLgr = xml::text(node, "xLgr");
  a.nro = xml::text(node, "nro");
  a.xCpl = xml::text(node, "xCpl");
  a.xBairro = xml::text(node, "xBairro");
  a.xMun = xml::text(node, "xMun");
  a.CEP = xml::text(node, "CEP");
  a.UF = xml::text(node, "UF");
}

void readObs(xmlNode* parent, const char* element, const char* attribute, const char* textName,
             std::vector<CfeObs>& out) {
  // Each matching element adds one entry in document order, and existing entries are kept, not
  // cleared.
  for (xmlNode* o : xml::children(parent, element))
    out.push_back({xml::attribute(o, attribute), xml::text(o, textName)});
}

// The only element child of a node (the chosen group of ICMS, PIS, COFINS).
xmlNode* firstElement(xmlNode* node) {
  // Text and comment nodes are skipped. The first element child is returned without checking that
  // it is the only one.
  if (!node) return nullptr;
  for (xmlNode* c = node->children; c; c = c->next)
    if (c->type == XML_ELEMENT_NODE) return c;
  return nullptr;
}

std::string name(const xmlNode* node) {
  // A null node gives an empty name, so a name prefix test on it fails.
  return node ? reinterpret_cast<const char*>(node->name) : "";
}

bool readContribution(xmlNode* imposto, const std::string& p, std::string& cst, Amount& vBC,
                      Amount& rate, Amount& value, std::string& error) {
  // p is "PIS" or "COFINS", and the group is whichever single child was chosen, such as PISAliq.
  // With no group, the item keeps its defaults, for example CST "49".
  xmlNode* group = firstElement(xml::child(imposto, p.c_str()));
  if (!group) return true;
  cst = xml::text(group, "CST");
  const std::string rateName = "p" + p, valueName = "v" + p;
  // A quantity-based group stores qBCProd in vBC and vAliqProd in rate; otherwise vBC and pPIS or
  // pCOFINS are read. The && chain stops at the first unreadable amount and keeps its message.
  if (xml::child(group, "qBCProd")) {
    return amountOf(group, "qBCProd", vBC, error) && amountOf(group, "vAliqProd", rate, error) &&
           amountOf(group, valueName.c_str(), value, error);
  }
  return amountOf(group, "vBC", vBC, error) && amountOf(group, rateName.c_str(), rate, error) &&
         amountOf(group, valueName.c_str(), value, error);
}

bool readItem(xmlNode* det, CfeItem& item, std::string& error) {
  // A missing or non-numeric nItem becomes 0, and that number is what any later error message
  // shows.
  item.nItem = toInt(xml::attribute(det, "nItem"));
  xmlNode* prod = xml::child(det, "prod");
  if (!prod) {
    error = "Item " + std::to_string(item.nItem) + " sem o grupo prod";
    return false;
  }
  item.cProd = xml::text(prod, "cProd");
  item.cEAN = xml::text(prod, "cEAN");
  item.xProd = xml::text(prod, "xProd");
  item.NCM = xml::text(prod, "NCM");
  item.CFOP = xml::text(prod, "CFOP");
  item.uCom = xml::text(prod, "uCom");
  const std::string regra = xml::text(prod, "indRegra");
  // Only the first character is kept, and an absent indRegra falls back to 'A'.
  item.indRegra = regra.empty() ? 'A' : regra[0];
  const std::string price = xml::text(prod, "vUnCom");
  const size_t dot = price.find('.');
  // The fuel flag is taken from the written decimals before parsing. "1.234" has three decimals
  // and sets it; "3.99" or "4" leave it false.
  item.fuel = dot != std::string::npos && price.size() - dot - 1 > 2;
  if (!amountOf(prod, "qCom", item.qCom, error) || !amountOf(prod, "vUnCom", item.vUnCom, error) ||
      !amountOf(prod, "vProd", item.vProd, error) || !amountOf(prod, "vDesc", item.vDesc, error) ||
      !amountOf(prod, "vOutro", item.vOutro, error) || !amountOf(prod, "vItem", item.vItem, error) ||
      !amountOf(prod, "vRatDesc", item.vRatDesc, error) ||
      !amountOf(prod, "vRatAcr", item.vRatAcr, error))
    return false;
  readObs(prod, "obsFiscoDet", "xCampoDet", "xTextoDet", item.obsFiscoDet);
  xmlNode* imposto = xml::child(det, "imposto");
  if (imposto) {
    if (!amountOf(imposto, "vItem12741", item.vItem12741, error)) return false;
    // A group whose name starts with "ICMSSN" means Simples Nacional, so CSOSN is read instead of
    // CST. The field not read keeps its default.
    if (xmlNode* icms = firstElement(xml::child(imposto, "ICMS"))) {
      const std::string g = name(icms);
      item.simplesNacional = g.rfind("ICMSSN", 0) == 0;
      item.orig = toInt(xml::text(icms, "Orig"));
      if (item.simplesNacional) item.csosn = xml::text(icms, "CSOSN");
      else item.cst = xml::text(icms, "CST");
      if (!amountOf(icms, "pICMS", item.pICMS, error) || !amountOf(icms, "vICMS", item.vICMS, error))
        return false;
    }
    if (!readContribution(imposto, "PIS", item.pisCst, item.pisVBC, item.pisP, item.pisV, error) ||
        !readContribution(imposto, "COFINS", item.cofinsCst, item.cofinsVBC, item.cofinsP,
                          item.cofinsV, error))
      return false;
  }
  // infAdProd sits directly under det, not under prod.
  item.infAdProd = xml::text(det, "infAdProd");
  return true;
}

void readIde(xmlNode* ide, CfeDocument& doc) {
  if (!ide) return;
  doc.cUF = toInt(xml::text(ide, "cUF"));
  doc.cNF = toInt(xml::text(ide, "cNF"));
  // mod is overwritten only when present, so the default 59 survives an absent element. A
  // non-numeric mod becomes 0 and later fails keyMatches.
  if (xml::child(ide, "mod")) doc.mod = toInt(xml::text(ide, "mod"));
  doc.nserieSAT = xml::text(ide, "nserieSAT");
  doc.nCFe = toInt(xml::text(ide, "nCFe"));
  doc.dEmi = xml::text(ide, "dEmi");
  doc.hEmi = xml::text(ide, "hEmi");
  doc.cDV = toInt(xml::text(ide, "cDV"));
  doc.tpAmb = toInt(xml::text(ide, "tpAmb"));
  doc.softwareHouseCnpj = xml::text(ide, "CNPJ");
  doc.signAC = xml::text(ide, "signAC");
  doc.assinaturaQRCODE = xml::text(ide, "assinaturaQRCODE");
  doc.numeroCaixa = toInt(xml::text(ide, "numeroCaixa"));
}

void readEmit(xmlNode* emit, CfeDocument& doc) {
  if (!emit) return;
  doc.emitCnpj = xml::text(emit, "CNPJ");
  doc.emitXNome = xml::text(emit, "xNome");
  doc.emitXFant = xml::text(emit, "xFant");
  readAddress(xml::child(emit, "enderEmit"), doc.emitAddress);
  doc.emitIE = xml::text(emit, "IE");
  doc.emitIM = xml::text(emit, "IM");
  const std::string regime = xml::text(emit, "cRegTrib");
  // An empty cRegTrib keeps the default 3, and only the first character of indRatISSQN is used.
  if (!regime.empty()) doc.cRegTrib = toInt(regime);
  doc.cRegTribISSQN = xml::text(emit, "cRegTribISSQN");
  const std::string rat = xml::text(emit, "indRatISSQN");
  if (!rat.empty()) doc.indRatISSQN = rat[0];
}

void readDest(xmlNode* dest, CfeDocument& doc) {
  if (!dest) return;
  doc.destCnpjCpf = xml::text(dest, "CNPJ");
  // A CNPJ takes precedence, and the CPF is read only when the CNPJ is empty.
  if (doc.destCnpjCpf.empty()) doc.destCnpjCpf = xml::text(dest, "CPF");
  doc.destXNome = xml::text(dest, "xNome");
}

bool readTotals(xmlNode* total, CfeDocument& doc, std::string& error) {
  if (!total) return true;
  // ICMSTot or DescAcrEntr may be missing, and their amounts then read as zero. vCFe and
  // vCFeLei12741 are read directly under total.
  xmlNode* icms = xml::child(total, "ICMSTot");
  xmlNode* adj = xml::child(total, "DescAcrEntr");
  return amountOf(icms, "vICMS", doc.vICMS, error) && amountOf(icms, "vProd", doc.vProd, error) &&
         amountOf(icms, "vDesc", doc.vDesc, error) && amountOf(icms, "vPIS", doc.vPIS, error) &&
         amountOf(icms, "vCOFINS", doc.vCOFINS, error) &&
         amountOf(icms, "vPISST", doc.vPISST, error) &&
         amountOf(icms, "vCOFINSST", doc.vCOFINSST, error) &&
         amountOf(icms, "vOutro", doc.vOutro, error) && amountOf(total, "vCFe", doc.vCFe, error) &&
         amountOf(adj, "vDescSubtot", doc.vDescSubtot, error) &&
         amountOf(adj, "vAcresSubtot", doc.vAcresSubtot, error) &&
         amountOf(total, "vCFeLei12741", doc.vCFeLei12741, error);
}

bool readPayments(xmlNode* pgto, CfeDocument& doc, std::string& error) {
  if (!pgto) return true;
  // Payments are appended in document order, and vTroco is read only after every MP parsed.
  for (xmlNode* mp : xml::children(pgto, "MP")) {
    CfePayment p;
    p.cMP = xml::text(mp, "cMP");
    p.cAdmC = xml::text(mp, "cAdmC");
    if (!amountOf(mp, "vMP", p.vMP, error)) return false;
    doc.payments.push_back(p);
  }
  return amountOf(pgto, "vTroco", doc.vTroco, error);
}

void readSignature(xmlNode* root, CfeDocument& doc) {
  xmlNode* sig = xml::child(root, "Signature");
  if (!sig) return;
  // The digest comes from the Reference element located under Signature, and the certificate from
  // X509Data.
  doc.digestValue = xml::text(xml::find(sig, "Reference"), "DigestValue");
  doc.signatureValue = xml::text(sig, "SignatureValue");
  doc.certificate = xml::text(xml::find(sig, "X509Data"), "X509Certificate");
}

// The key's parts must be the document's own.
bool keyMatches(const CfeDocument& doc, std::string& error) {
  if (doc.mod != 59) {
    error = "Modelo do CF-e diferente de 59: " + std::to_string(doc.mod);
    return false;
  }
  // Without an eight-character dEmi or a nine-character serial, the key is accepted without
  // comparison.
  if (doc.dEmi.size() != 8 || doc.nserieSAT.size() != 9) return true;  // nothing to compare
  char expected[64];
  // The expected 43 digits are cUF (2), characters 2-5 of dEmi (for example "20240115" gives
  // "2401"), the emitter CNPJ, "59", the serial, nCFe (6) and cNF (6).
  std::snprintf(expected, sizeof expected, "%02d%s%s59%s%06d%06d", doc.cUF, doc.dEmi.substr(2, 4).c_str(),
                doc.emitCnpj.c_str(), doc.nserieSAT.c_str(), doc.nCFe, doc.cNF);
  // An emitter CNPJ that is not 14 digits shifts the layout, so the comparison fails.
  if (doc.key.compare(0, 43, expected) != 0 || doc.cDV != doc.key[43] - '0') {
    error = "Chave de acesso " + doc.key + " não confere com a identificação do CF-e";
    return false;
  }
  return true;
}

}  // namespace

int cfeKeyCheckDigit(std::string_view first43) {
  // Returns -1 unless there are exactly 43 digits; otherwise the mod-11 digit comes from the NF-e
  // key code.
  if (first43.size() != 43 || !allDigits(first43)) return -1;
  return fiscal::nfe::mod11CheckDigit(first43);
}

std::string composeCfeKey(int cUF, const std::string& dEmi, const std::string& emitCnpj,
                          const std::string& nserieSAT, int nCFe, int cNF) {
  char first[64];
  // A dEmi shorter than six characters gives "0000", and the modulo keeps six digits, so nCFe
  // 1234567 becomes 234567.
  std::snprintf(first, sizeof first, "%02d%s%s59%s%06d%06d", cUF,
                dEmi.size() >= 6 ? dEmi.substr(2, 4).c_str() : "0000", emitCnpj.c_str(),
                nserieSAT.c_str(), nCFe % 1000000, cNF % 1000000);
  const int dv = cfeKeyCheckDigit(first);
  // An empty result means the pieces did not make 43 digits, for example a 13-digit CNPJ or a
  // negative cUF.
  return dv < 0 ? std::string() : std::string(first) + static_cast<char>('0' + dv);
}

bool checkCfeKey(std::string_view key, std::string& error) {
  // The "CFe" prefix of an Id attribute is optional.
  if (key.substr(0, 3) == "CFe") key.remove_prefix(3);
  if (key.size() != 44 || !allDigits(key)) {
    error = "Chave de acesso inválida: deve ter 44 dígitos";
    return false;
  }
  // Offset 20 follows cUF, the year and month, and the CNPJ (2+4+14 digits), so these are the
  // model digits.
  if (key.substr(20, 2) != "59") {
    error = "Chave de acesso inválida: modelo diferente de 59";
    return false;
  }
  if (cfeKeyCheckDigit(key.substr(0, 43)) != key[43] - '0') {
    error = "Chave de acesso inválida: dígito verificador não confere";
    return false;
  }
  return true;
}

namespace {

bool readDocument(std::string_view text, CfeDocument& doc, std::string& error, bool input) {
  // The document is cleared first, but a failed read leaves whatever was filled before the error.
  doc = CfeDocument();
  xml::Doc parsed = xml::parse(text);
  if (!parsed) {
    error = "CF-e inválido: o texto não é XML bem formado";
    return false;
  }
  xmlNode* root = xmlDocGetRootElement(parsed.get());
  if (!xml::named(root, "CFe") && !xml::named(root, "CFeCanc")) {
    error = "CF-e inválido: elemento raiz não é CFe nem CFeCanc";
    return false;
  }
  doc.cancellation = xml::named(root, "CFeCanc");
  xmlNode* inf = xml::child(root, "infCFe");
  if (!inf) {
    error = "CF-e inválido: falta o grupo infCFe";
    return false;
  }
  doc.versao = xml::attribute(inf, "versao");
  doc.versaoDadosEnt = xml::attribute(inf, "versaoDadosEnt");
  doc.versaoSB = xml::attribute(inf, "versaoSB");
  // The sale input carries no Id yet, so keys are checked only for documents the unit returned.
  if (!input) {
    const std::string id = xml::attribute(inf, "Id");
    if (!checkCfeKey(id, error)) return false;
    doc.key = id.substr(3);
  }
  if (doc.cancellation) {
    const std::string ch = xml::attribute(inf, "chCanc");
    // chCanc is validated like the Id, and its message is prefixed so the two keys can be told
    // apart.
    if (!checkCfeKey(ch, error)) {
      error = "chCanc: " + error;
      return false;
    }
    doc.chCanc = ch.substr(3);
    // In a cancellation, dEmi and hEmi directly under infCFe belong to the cancelled sale, not to
    // the ide group.
    doc.saleDEmi = xml::text(inf, "dEmi");
    doc.saleHEmi = xml::text(inf, "hEmi");
  }
  readIde(xml::child(inf, "ide"), doc);
  readEmit(xml::child(inf, "emit"), doc);
  readDest(xml::child(inf, "dest"), doc);
  if (xmlNode* entrega = xml::child(inf, "entrega")) {
    doc.hasDelivery = true;
    readAddress(entrega, doc.delivery);
  }
  // Items are read in order, and the first item that fails stops the document with its error.
  for (xmlNode* det : xml::children(inf, "det")) {
    CfeItem item;
    if (!readItem(det, item, error)) return false;
    doc.items.push_back(std::move(item));
  }
  if (!readTotals(xml::child(inf, "total"), doc, error) ||
      !readPayments(xml::child(inf, "pgto"), doc, error))
    return false;
  if (xmlNode* adic = xml::child(inf, "infAdic")) {
    doc.infCpl = xml::text(adic, "infCpl");
    readObs(adic, "obsFisco", "xCampo", "xTexto", doc.obsFisco);
  }
  readSignature(root, doc);
  // The key and field consistency check runs only for returned documents.
  return input || keyMatches(doc, error);
}

}  // namespace

// Reads a CF-e returned by the unit, with the Id, chCanc and key checks.
bool readCfe(std::string_view xml, CfeDocument& doc, std::string& error) {
  return readDocument(xml, doc, error, false);
}

// Reads the sale input as sent to the unit, without any key check.
bool readInput(std::string_view xml, CfeDocument& doc, std::string& error) {
  return readDocument(xml, doc, error, true);
}

}  // namespace fiscal::cfe
