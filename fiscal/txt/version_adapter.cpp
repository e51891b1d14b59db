#include "fiscal/txt/version_adapter.h"

#include <vector>

namespace fiscal::txt {

namespace {

// 3.10 writes one pag group per payment (tPag, vPag, card) and the form of payment
// (indPag: 0 at sight, 1 on term, 2 other) in ide; 4.00 has one pag with a detPag per
// payment, each with its own indPag (0 or 1 only). "Other" has no 4.00 value and is left out.
void paymentsTo400(TxtTree& tree, Node& inf) {
  std::vector<Node*> payments = detach(inf, "pag");
  std::vector<Node*> forms;
  if (Node* ide = childOf(inf, "ide")) forms = detach(*ide, "indPag");
  if (payments.empty()) return;
  Node* pag = tree.add(inf, "pag");
  for (Node* p : payments) {
    p->name = "detPag";
    append(*pag, *p);
    if (forms.empty() || (forms[0]->text != "0" && forms[0]->text != "1")) continue;
    Node* ind = tree.add(*p, "indPag");
    ind->text = forms[0]->text;
    ind->line = forms[0]->line;
    ind->record = forms[0]->record;
    ind->field = forms[0]->field;
  }
}

}  // namespace

bool adaptTo400(TxtTree& tree, const std::string& version, const OlderLayoutValues& values, TxtError& error) {
  if (version == "4.00") return true;
  Node* inf = childOf(tree.root(), "infNFe");
  if (version == "3.10" && inf) {
    paymentsTo400(tree, *inf);
    return true;
  }
  if ((version == "2.00" || version == "1.10") && inf) return adapt200To400(tree, *inf, version, values, error);
  error = {tree.lineOf("A"), "A", "versao", "versão de leiaute não convertida: " + version};
  return false;
}

}  // namespace fiscal::txt
