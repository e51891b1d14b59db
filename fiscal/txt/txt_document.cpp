#include "fiscal/txt/txt_document.h"

#include <algorithm>
#include <vector>

#include "fiscal/nfe/access_key.h"
#include "fiscal/nfe/document_list.h"
#include "fiscal/nfe/qrcode.h"
#include "fiscal/txt/layout_table.h"
#include "fiscal/txt/tree_reader.h"
#include "fiscal/txt/txt_lines.h"
#include "fiscal/txt/txt_tree.h"
#include "fiscal/txt/version_adapter.h"
#include "shared/files.h"

namespace fiscal::txt {

namespace {

using nfe::InfNFe;

bool isUf(const std::string& s) { return s == "EX" || nfe::ufCode(s) != 0; }

// Values the 4.00 XML needs where the emitter's TXT leaves the field empty.
void supplyDefaults(InfNFe& n) {
  for (nfe::Det& d : n.det) {
    if (d.prod.cEAN.empty()) d.prod.cEAN = "SEM GTIN";
    if (d.prod.cEANTrib.empty()) d.prod.cEANTrib = "SEM GTIN";
    if (d.imposto.IPI && d.imposto.IPI->cEnq.empty()) d.imposto.IPI->cEnq = "999";
  }
  // X03 is written UF before xMun; a file that follows the XML order is recognised by
  // which of the two fields holds a state code.
  if (n.transp.transporta) {
    nfe::Transporta& t = *n.transp.transporta;
    if (!isUf(t.UF) && isUf(t.xMun)) std::swap(t.UF, t.xMun);
  }
}

bool settleKey(nfe::NfeDocument& doc, const TxtTree& tree, TxtError& error) {
  InfNFe& n = doc.infNFe;
  const int line = tree.lineOf("A");
  std::string composed, why;
  const bool canCompose = nfe::composeDocumentKey(n, composed, why);
  if (n.Id.empty() || n.Id == "NFe") {
    if (!canCompose) {
      error = {line, "A", "Id", "a chave de acesso não pôde ser calculada dos campos da nota: " + why};
      return false;
    }
    n.Id = "NFe" + composed;
  } else {
    nfe::KeyParts parts;
    const std::string key = n.Id.size() > 3 && n.Id.compare(0, 3, "NFe") == 0 ? n.Id.substr(3) : n.Id;
    if (n.Id.compare(0, 3, "NFe") != 0 || !nfe::parseKey(key, parts, why)) {
      error = {line, "A", "Id", "chave de acesso inválida '" + n.Id.substr(0, 60) + "'" + (why.empty() ? "" : ": " + why)};
      return false;
    }
    if (canCompose && composed != key) {
      error = {line, "A", "Id", "a chave de acesso " + key + " não confere com os campos da nota (calculada: " + composed + ")"};
      return false;
    }
  }
  const int dv = n.Id.back() - '0';
  if (n.ide.cDV != 0 && n.ide.cDV != dv) {
    error = {tree.lineOf("B"), "B", "cDV", "dígito verificador " + std::to_string(n.ide.cDV) + " não confere com a chave (" +
                                              std::to_string(dv) + ")"};
    return false;
  }
  n.ide.cDV = dv;
  return true;
}

bool settleCsrt(nfe::NfeDocument& doc, const TxtTree& tree, TxtError& error) {
  const auto it = tree.extras().find("ZD.CSRT");
  if (it == tree.extras().end() || it->second.empty() || !doc.infNFe.infRespTec) return true;
  nfe::InfRespTec& r = *doc.infNFe.infRespTec;
  if (r.idCSRT.empty()) {
    error = {tree.lineOf("ZD"), "ZD", "idCSRT", "o CSRT foi informado sem o seu identificador"};
    return false;
  }
  r.hashCSRT = nfe::hashCSRT(it->second, doc.accessKey());
  return true;
}

// An item without ICMS (and without ISSQN) cannot be written: its N record is missing or
// is one the layout does not have.
bool checkItems(const nfe::InfNFe& n, const TxtTree& tree, TxtError& error) {
  for (std::size_t i = 0; i < n.det.size(); ++i) {
    const nfe::Det& d = n.det[i];
    if (d.imposto.ISSQN || !d.imposto.ICMS.CST.empty() || !d.imposto.ICMS.CSOSN.empty()) continue;
    error = {tree.itemLine(i), "H", {}, "o item " + std::to_string(d.nItem) + " não tem o grupo de ICMS (registros N e N02 a N10h)"};
    return false;
  }
  return true;
}

// The XML takes one of the exclusive groups of a product (and of the transport); a file that
// gives more would lose all but one of them in the XML, so it is refused.
bool checkChoices(const nfe::InfNFe& n, const TxtTree& tree, TxtError& error) {
  for (std::size_t i = 0; i < n.det.size(); ++i) {
    const nfe::Prod& p = n.det[i].prod;
    const int given = p.veicProd.has_value() + p.med.has_value() + !p.arma.empty() + p.comb.has_value() + !p.nRECOPI.empty();
    if (given < 2) continue;
    error = {tree.itemLine(i), "H", {},
             "o item " + std::to_string(n.det[i].nItem) +
                 " tem mais de um dos grupos exclusivos do produto: veículo (JA), medicamento (K), arma (L), "
                 "combustível (LA) e RECOPI (LB)"};
    return false;
  }
  const nfe::Transp& t = n.transp;
  if ((t.veicTransp || !t.reboque.empty()) + !t.vagao.empty() + !t.balsa.empty() < 2) return true;
  error = {tree.lineOf("X"), "X", {},
           "o transporte tem mais de um dos grupos exclusivos: veículo e reboques (X18, X22), vagão (X25a) e balsa (X25b)"};
  return false;
}

// The table of the version in the A record; nullptr with the refusal.
const LayoutTable* tableFor(const std::vector<TxtLine>& lines, std::string& version, TxtError& error) {
  const auto a = std::find_if(lines.begin(), lines.end(), [](const TxtLine& l) { return l.id == "A" || l.id == "a"; });
  if (a == lines.end()) {
    error = {0, {}, {}, "o arquivo não contém nenhuma nota (registro A)"};
    return nullptr;
  }
  version = a->fields.empty() ? std::string() : std::string(a->fields[0]);
  if (const LayoutTable* table = layoutFor(version)) return table;
  error = {a->number, std::string(a->id), "versao",
           "versão de leiaute não suportada '" + version.substr(0, 10) + "' (conhecidas: 1.10, 2.00, 3.10, 4.00)"};
  return nullptr;
}

// The lines of the text laid out as the tree, which views the text and not the lines: they
// are let go once it is built.
bool layOut(std::string_view text, TxtTree& tree, TxtInfo& info, TxtError& error) {
  TxtLines split;
  if (!splitTxt(text, split, info.documentsDeclared, error)) return false;
  const LayoutTable* table = tableFor(split.lines, info.layoutVersion, error);
  return table && tree.build(*table, split.lines, error);
}

bool hasRequiredRecords(const TxtTree& tree, TxtError& error) {
  for (const char* id : {"B", "C", "H", "W", "X"}) {
    if (tree.lineOf(id)) continue;
    error = {0, id, {}, "registro obrigatório ausente (arquivo incompleto?)"};
    return false;
  }
  return true;
}

bool hasPayment(const nfe::InfNFe& n, const std::string& version, TxtError& error) {
  if (!n.pag.detPag.empty()) return true;
  error = {0, version == "4.00" ? "YA01" : "YA", {}, "a nota não tem pagamento; o leiaute 4.00 exige o grupo de pagamento"};
  return false;
}

}  // namespace

bool readNfeTxt(std::string_view bytes, nfe::NfeDocument& doc, TxtInfo& info, TxtError& error,
                const OlderLayoutValues& older) {
  info = {};
  std::string text;  // the tree views it
  TxtTree tree;
  if (!decodeTxt(bytes, text, error) || !layOut(text, tree, info, error)) return false;
  info.documentsFound = tree.documents();
  if (!hasRequiredRecords(tree, error) || !adaptTo400(tree, info.layoutVersion, older, error) ||
      !readTree(tree, doc, error))
    return false;
  if (info.layoutVersion == "2.00" || info.layoutVersion == "1.10") totalsFrom200(doc.infNFe);
  doc.infNFe.versao = "4.00";
  if (!hasPayment(doc.infNFe, info.layoutVersion, error) || !checkItems(doc.infNFe, tree, error) ||
      !checkChoices(doc.infNFe, tree, error))
    return false;
  supplyDefaults(doc.infNFe);
  return settleKey(doc, tree, error) && settleCsrt(doc, tree, error);
}

bool readNfeTxtFile(const std::string& path, nfe::NfeDocument& doc, TxtInfo& info, TxtError& error,
                    const OlderLayoutValues& older) {
  std::string bytes;
  if (!shared::readFileBytes(path, bytes)) {
    info = {};
    error = {0, {}, {}, "arquivo não encontrado ou ilegível: " + path};
    return false;
  }
  return readNfeTxt(bytes, doc, info, error, older);
}

}  // namespace fiscal::txt
