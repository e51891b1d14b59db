#include "fiscal/txt/tree_reader.h"

#include <initializer_list>
#include <limits>
#include <optional>
#include <string_view>

#include "fiscal/nfe/layout.h"
#include "fiscal/nfe/xml_io.h"

namespace fiscal::txt {

namespace {

using nfe::Amount;

// Digits with an optional point and 1..maxDecimals decimals; no sign, no exponent.
bool isDecimalText(std::string_view t, int maxDecimals) {
  const auto dot = t.find('.');
  const std::string_view whole = t.substr(0, dot);
  if (whole.empty() || whole.size() > 15) return false;
  for (char c : whole)
    if (c < '0' || c > '9') return false;
  if (dot == std::string_view::npos) return true;
  const std::string_view frac = t.substr(dot + 1);
  if (frac.empty() || static_cast<int>(frac.size()) > maxDecimals) return false;
  for (char c : frac)
    if (c < '0' || c > '9') return false;
  return true;
}

class TreeVisitor {
public:
  static constexpr bool kReading = true;
  explicit TreeVisitor(Node* root) { levels_.push_back(root); }

  TxtError error;
  bool failed = false;

  void attr(const char* name, std::string& value) {
    if (Node* n = take(name, true)) value = n->text;
  }
  void attrOpt(const char* name, std::string& value) { attr(name, value); }
  void value(std::string& s) { s = levels_.back()->text; }
  void text(const char* name, std::string& s) {
    if (Node* n = take(name)) s = n->text;
  }
  void textOpt(const char* name, std::string& s) { text(name, s); }
  template <class I>
  void num(const char* name, I& v) {
    if (Node* n = take(name)) {
      const std::string& t = n->text;
      // At most 17 digits, so the value fits before it is checked against the field's type.
      long long x = 0;
      bool ok = !t.empty() && t.size() < 18;
      for (std::size_t i = 0; ok && i < t.size(); ++i) {
        if (t[i] < '0' || t[i] > '9') ok = false;
        else x = x * 10 + (t[i] - '0');
      }
      if (!ok || x > static_cast<long long>(std::numeric_limits<I>::max())) return fail(*n, "número inteiro");
      v = static_cast<I>(x);
    }
  }
  template <class I>
  void numOpt(const char* name, I& v) { num(name, v); }
  void numPad(const char* name, int& v, int) { num(name, v); }
  void numPadOpt(const char* name, int& v, int) { num(name, v); }
  void amt(const char* name, Amount& a, int) {
    if (Node* n = take(name)) {
      if (!isDecimalText(n->text, 4) || !Amount::parse(n->text, a)) fail(*n, "número com ponto e até 4 decimais");
    }
  }
  void amtNZ(const char* name, Amount& a, int f) { amt(name, a, f); }
  void amtOpt(const char* name, std::optional<Amount>& a, int f) {
    if (!peek(name)) return;
    Amount v;
    amt(name, v, f);
    a = v;
  }
  void real(const char* name, double& v, int) {
    if (Node* n = take(name)) {
      if (!isDecimalText(n->text, 10) || !nfe::parseDecimal(n->text, v)) fail(*n, "número com ponto e até 10 decimais");
    }
  }
  void realOpt(const char* name, std::optional<double>& v, int f) {
    if (!peek(name)) return;
    double d = 0;
    real(name, d, f);
    v = d;
  }
  void dt(const char* name, nfe::Timestamp& t) {
    if (Node* n = take(name)) {
      if (!nfe::parseTimestamp(n->text, t)) fail(*n, "data e hora AAAA-MM-DDThh:mm:ss-03:00");
    }
  }
  void dtOpt(const char* name, nfe::Timestamp& t) { dt(name, t); }
  void date(const char* name, nfe::Date& d) {
    if (Node* n = take(name)) {
      if (!nfe::parseDate(n->text, d)) fail(*n, "data AAAA-MM-DD");
    }
  }
  void dateOpt(const char* name, nfe::Date& d) { date(name, d); }
  void doc(std::string& s) {
    Node* n = take("CNPJ");
    if (!n) n = take("CPF");
    if (n) s = n->text;
  }
  void docOpt(std::string& s) { doc(s); }
  void presence(const char* name, bool& present, std::string& s) {
    if (Node* n = take(name)) {
      present = true;
      s = n->text;
    }
  }
  template <class F>
  void group(const std::string& name, F&& fn) {
    if (Node* n = take(name.c_str())) {
      levels_.push_back(n);
      fn();
      levels_.pop_back();
    }
  }
  template <class T, class F>
  void opt(const char* name, std::optional<T>& o, F&& fn) {
    if (Node* n = take(name)) {
      o.emplace();
      levels_.push_back(n);
      fn(*o);
      levels_.pop_back();
    }
  }
  template <class F>
  void when(bool, F&& fn) { fn(); }
  template <class T, class F>
  void list(const char* name, std::vector<T>& items, F&& fn) {
    items.clear();
    items.reserve(count(name));
    while (Node* n = take(name)) {
      items.emplace_back();
      levels_.push_back(n);
      fn(items.back());
      levels_.pop_back();
    }
  }
  // The choice group (ICMS00, PISOutr, IPITrib ...): the first element not read yet.
  template <class F>
  void variant(const std::string&, F&& fn) {
    for (Node* n : levels_.back()->children) {
      if (n->used || n->attribute) continue;
      n->used = true;
      levels_.push_back(n);
      fn(std::string_view(n->name));
      levels_.pop_back();
      return;
    }
  }

private:
  std::size_t count(std::string_view name) const {
    std::size_t n = 0;
    for (const Node* c : levels_.back()->children) n += !c->used && !c->attribute && c->name == name;
    return n;
  }
  Node* peek(std::string_view name, bool attribute = false) {
    for (Node* n : levels_.back()->children)
      if (!n->used && n->attribute == attribute && n->name == name) return n;
    return nullptr;
  }
  Node* take(std::string_view name, bool attribute = false) {
    Node* n = peek(name, attribute);
    if (n) n->used = true;
    return n;
  }
  void fail(const Node& n, const char* expected) {
    if (failed) return;
    failed = true;
    error = {n.line, n.record, n.field ? n.field : "", "valor inválido '" + n.text.substr(0, 40) + "' (esperado: " + expected + ")"};
  }
  std::vector<Node*> levels_;
};

const Node* firstUnused(const Node& n) {
  for (const Node* c : n.children) {
    if (!c->used && !c->text.empty()) return c;
    if (const Node* d = firstUnused(*c)) return d;
  }
  return nullptr;
}

}  // namespace

bool readTree(TxtTree& tree, nfe::NfeDocument& doc, TxtError& error) {
  doc = nfe::NfeDocument{};
  Node& root = tree.root();
  for (Node* top : root.children) {
    if (top->used) continue;
    top->used = true;
    TreeVisitor v(top);
    if (top->name == "infNFe") {
      nfe::layout::visitInfNFe(v, doc.infNFe);
    } else if (top->name == "infNFeSupl") {
      doc.infNFeSupl.emplace();
      v.text("qrCode", doc.infNFeSupl->qrCode);
      v.text("urlChave", doc.infNFeSupl->urlChave);
    }
    if (v.failed) {
      error = v.error;
      return false;
    }
  }
  if (const Node* n = firstUnused(root)) {
    error = {n->line, n->record, n->field ? n->field : "",
             "o valor não tem lugar no documento (elemento " + n->name +
                 " não suportado pela conversão, ou registro repetido)"};
    return false;
  }
  return true;
}

}  // namespace fiscal::txt
