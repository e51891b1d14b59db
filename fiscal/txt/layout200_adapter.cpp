// A 2.00 (or 1.10) tree into its 4.00 places. What 4.00 asks and 2.00 does not carry is derived from
// the rest of the document where the 4.00 rules tie it to that (idDest from the two states,
// indIEDest from the recipient's IE, the UTC offset from the issuer's state, the payment's
// value from the note's), taken from the caller's values where nothing in the file decides
// it (indFinal, indPres, the means of payment), and refused when neither is possible.
#include <cctype>
#include <cstdlib>
#include <initializer_list>
#include <vector>

#include "fiscal/nfe/access_key.h"
#include "fiscal/nfe/xml_io.h"
#include "fiscal/txt/version_adapter.h"

namespace fiscal::txt {

namespace {

// A new element that answers for the line and field it was made from.
Node* addFrom(TxtTree& tree, Node& parent, std::string_view name, std::string_view text, const Node& from) {
  Node* n = tree.add(parent, name);
  n->text = text;
  n->line = from.line;
  n->record = from.record;
  n->field = from.field;
  return n;
}

// The element at the end of a path of first children; nullptr when one step is missing.
Node* descend(const Node* from, std::initializer_list<std::string_view> names) {
  Node* n = nullptr;
  for (std::string_view name : names) from = n = from ? childOf(*from, name) : nullptr;
  return n;
}

std::string_view textOf(const Node* n, std::initializer_list<std::string_view> names) {
  const Node* found = descend(n, names);
  return found ? found->text : std::string_view();
}

class Adapter200 {
public:
  Adapter200(TxtTree& tree, Node& inf, Node& ide, const std::string& version, const OlderLayoutValues& values,
             TxtError& error)
      : tree_(tree), inf_(inf), ide_(ide), values_(values), error_(error), line_(tree.lineOf("B")),
        lacks_("o leiaute " + version + " não tem ") {
    const int cUF = std::atoi(std::string(textOf(&ide, {"cUF"})).c_str());
    offset_ = nfe::ufUtcOffsetMinutes(cUF);
    now_ = nfe::Timestamp::fromUnix(values.unixNow, offset_);
    zone_ = nfe::formatTimestamp(now_, offset_).substr(19);
  }

  bool run() { return numericCode() && issueTime() && exitTime() && contingencyTime() && indicators() && payment(); }

  // Renames that need nothing else: the recipient's IE and the exempted ICMS.
  void renames() {
    recipientIe();
    for (Node* det : children(inf_)) {
      if (det->name != "det") continue;
      if (Node* v = descend(det, {"imposto", "ICMS", "ICMS40", "vICMS"})) v->name = "vICMSDeson";
    }
  }

private:
  bool fail(std::string_view field, std::string message) {
    error_ = {line_, "B", std::string(field), std::move(message)};
    return false;
  }

  // 1.10 writes a 9-digit cNF where the key has tpEmis and an 8-digit cNF since 2.00. When
  // its first digit is tpEmis, the rest is the 4.00 cNF and the key stays the same; any other
  // code would change the key, which is not ours to choose.
  bool numericCode() {
    Node* code = childOf(ide_, "cNF");
    if (!code || code->text.size() != 9) return true;
    if (code->text.substr(0, 1) != textOf(&ide_, {"tpEmis"}))
      return fail("cNF", "o código numérico de 9 dígitos do leiaute 1.10 só cabe nos 8 do XML 4.00 quando começa pelo "
                         "tpEmis (a chave de acesso não muda): '" + std::string(code->text) + "'");
    code->text.remove_prefix(1);
    return true;
  }

  // 2.00 has the date of issue only. The note is issued when it is converted, so a note of
  // today takes the time of the conversion; a note of another day has no time to take.
  bool issueTime() {
    Node* d = childOf(ide_, "dEmi");
    if (!d) return fail("dEmi", "falta a data de emissão");
    const std::string today = nfe::formatDate({now_.year, now_.month, now_.day});
    if (d->text != today)
      return fail("dEmi", lacks_ + "a hora de emissão, que o XML 4.00 exige: só uma nota com a data de "
                          "hoje (" + today + ") recebe a hora da conversão, e a data é '" + std::string(d->text.substr(0, 20)) + "'");
    d->name = "dhEmi";
    d->text = tree_.keep(nfe::formatTimestamp(now_, offset_));
    return true;
  }

  bool exitTime() {
    const std::vector<Node*> date = detach(ide_, "dSaiEnt"), time = detach(ide_, "hSaiEnt");
    if (date.empty() && time.empty()) return true;
    if (date.empty()) return fail("hSaiEnt", "hora de saída sem a data de saída (dSaiEnt)");
    if (time.empty()) return fail("dSaiEnt", "data de saída sem a hora de saída (hSaiEnt): o XML 4.00 exige data e hora");
    Node* n = addFrom(tree_, ide_, "dhSaiEnt", {}, *date[0]);
    n->text = tree_.keep(std::string(date[0]->text) + "T" + std::string(time[0]->text) + zone_);
    return true;
  }

  // dhCont is a local time in 2.00; 4.00 writes it with the offset.
  bool contingencyTime() {
    Node* n = childOf(ide_, "dhCont");
    if (n && n->text.size() == 19) n->text = tree_.keep(std::string(n->text) + zone_);
    return true;
  }

  bool indicators() {
    const std::string_view emitUf = textOf(&inf_, {"emit", "enderEmit", "UF"});
    const std::string_view destUf = textOf(&inf_, {"dest", "enderDest", "UF"});
    const char* idDest = destUf == "EX" ? "3" : destUf.empty() || destUf == emitUf ? "1" : "2";
    addFrom(tree_, ide_, "idDest", idDest, ide_);
    if (!given("indFinal", values_.indFinal, {"0", "1"}, "operação com consumidor final")) return false;
    if (!given("indPres", values_.indPres, {"0", "1", "2", "3", "4", "5", "9"}, "presença do comprador")) return false;
    addFrom(tree_, ide_, "indFinal", values_.indFinal, ide_);
    addFrom(tree_, ide_, "indPres", values_.indPres, ide_);
    return true;
  }

  bool given(std::string_view field, const std::string& value, std::initializer_list<std::string_view> codes,
             std::string_view meaning) {
    const std::string what = std::string(field) + " (" + std::string(meaning) + ")";
    if (value.empty())
      return fail(field, lacks_ + what + ", que o XML 4.00 exige; informe-o na configuração da conversão");
    for (std::string_view c : codes)
      if (value == c) return true;
    return fail(field, "valor configurado inválido para " + what + ": '" + value.substr(0, 10) + "'");
  }

  // 4.00 requires the payment group. Adjustments and returns have "no payment" (90); any
  // other note pays its whole value by the means the caller gives, at sight or on term as
  // indPag of 2.00 says ("other" has no 4.00 value).
  bool payment() {
    const std::vector<Node*> form = detach(ide_, "indPag");
    const std::string_view finNFe = textOf(&ide_, {"finNFe"});
    const bool noPayment = finNFe == "3" || finNFe == "4";
    if (!noPayment && !validMeans()) return false;
    const Node* vNF = descend(&inf_, {"total", "ICMSTot", "vNF"});
    if (!noPayment && !vNF) {
      error_ = {tree_.lineOf("W02"), "W02", "vNF", "falta o valor da nota, que é o valor do pagamento"};
      return false;
    }
    Node* detPag = tree_.add(*tree_.add(inf_, "pag"), "detPag");
    if (!form.empty() && (form[0]->text == "0" || form[0]->text == "1")) addFrom(tree_, *detPag, "indPag", form[0]->text, *form[0]);
    addFrom(tree_, *detPag, "tPag", noPayment ? "90" : std::string_view(values_.tPag), ide_);
    addFrom(tree_, *detPag, "vPag", noPayment ? "0.00" : vNF->text, noPayment ? ide_ : *vNF);
    return true;
  }

  // Two digits; 99 ("other") needs a description the caller cannot give here.
  bool validMeans() {
    const std::string& t = values_.tPag;
    if (t.empty())
      return fail("indPag", lacks_ + "o meio de pagamento (tPag), que o XML 4.00 exige; informe-o na "
                            "configuração da conversão");
    if (t.size() == 2 && std::isdigit(static_cast<unsigned char>(t[0])) && std::isdigit(static_cast<unsigned char>(t[1])) &&
        t != "99")
      return true;
    return fail("indPag", "meio de pagamento configurado inválido: '" + t.substr(0, 10) + "' (dois dígitos, exceto 99)");
  }

  // 2.00 writes the IE, "ISENTO" for an exempt taxpayer, or nothing for a non-taxpayer; 4.00
  // says which with indIEDest and writes the IE only when there is one.
  void recipientIe() {
    Node* dest = childOf(inf_, "dest");
    if (!dest) return;
    std::vector<Node*> ie = detach(*dest, "IE");
    std::string_view code = "9";
    if (!ie.empty()) {
      std::string upper(ie[0]->text);
      for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      code = upper == "ISENTO" ? "2" : "1";
      if (code == "1") append(*dest, *ie[0]);
    }
    addFrom(tree_, *dest, "indIEDest", code, ie.empty() ? *dest : *ie[0]);
  }

  TxtTree& tree_;
  Node& inf_;
  Node& ide_;
  const OlderLayoutValues& values_;
  TxtError& error_;
  int line_;
  std::string lacks_;  // "o leiaute 2.00 não tem "
  int offset_ = -180;
  nfe::Timestamp now_;
  std::string zone_;
};

}  // namespace

bool adapt200To400(TxtTree& tree, Node& inf, const std::string& version, const OlderLayoutValues& values,
                   TxtError& error) {
  Node* ide = childOf(inf, "ide");
  if (!ide) {
    error = {tree.lineOf("B"), "B", {}, "falta a identificação da nota"};
    return false;
  }
  Adapter200 adapter(tree, inf, *ide, version, values, error);
  adapter.renames();
  return adapter.run();
}

void totalsFrom200(nfe::InfNFe& n) {
  nfe::Amount deson;
  for (const nfe::Det& d : n.det) deson += d.imposto.ICMS.vICMSDeson;
  n.total.ICMSTot.vICMSDeson = deson;
}

}  // namespace fiscal::txt
