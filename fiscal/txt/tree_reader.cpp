/*
 * Fills the NF-e model from a TXT element tree by handing a TreeVisitor to the layout walk, which
 * calls attr, text, num, group, list and the other methods as it goes. The visitor keeps a stack
 * of Levels, one per open group. Each call takes the first unused child of the top level with the
 * wanted name and marks it used, so a repeated name yields its next occurrence. A bad value
 * records the first error only and the walk goes on. readTree then refuses the tree if any
 * non-empty node was left unused.
 */
#include "fiscal/txt/tree_reader.h"

#include <cstdint>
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
  // With no point, substr(0, npos) is the whole text, so "125" is checked as a whole part only.
  // With maxDecimals 4, "12.50" passes, while "12.", ".5" and "1.23456" fail.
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

// Whether a child's name is the one the walk asks for, compared byte by byte up to the end
// of the child's name (names hold no NUL), so the walk's names need no strlen.
bool sameName(std::string_view child, const char* wanted) {
  // "ICMS" wanted against child "ICMS00" fails at the final check, and child "ICM" fails because
  // wanted does not end there.
  for (char c : child)
    if (*wanted++ != c) return false;
  return *wanted == '\0';
}

// One of 64 bits for a name, from its first two characters.
std::uint64_t nameBit(char first, char second) {
  // Different names can share a bit, so a set bit only means the name may be present, while a
  // clear bit proves it is absent.
  return std::uint64_t{1} << ((static_cast<unsigned char>(first) * 31u + static_cast<unsigned char>(second)) & 63u);
}
std::uint64_t nameBit(std::string_view name) {
  return nameBit(name.empty() ? '\0' : name[0], name.size() > 1 ? name[1] : '\0');
}
// A one-character name stops at its NUL rather than reading past it, giving the same bit as the
// string_view overload's '\0'.
std::uint64_t nameBit(const char* name) { return nameBit(name[0], name[0] ? name[1] : '\0'); }

class TreeVisitor {
public:
  static constexpr bool kReading = true;
  explicit TreeVisitor(Node* root) { levels_.push_back({root}); }

  TxtError error;
  bool failed = false;

  void attr(const char* name, std::string& value) {
    // Only nodes marked attribute are taken here, so an element of the same name is never read as
    // the attribute.
    if (Node* n = take(name, true)) value = n->text;
  }
  // The optional forms read exactly like the required ones: an absent element leaves the field
  // untouched, and no method reports a missing element.
  void attrOpt(const char* name, std::string& value) { attr(name, value); }
  void value(std::string& s) { s = levels_.back().node->text; }
  void text(const char* name, std::string& s) {
    if (Node* n = take(name)) s = n->text;
  }
  void textOpt(const char* name, std::string& s) { text(name, s); }
  template <class I>
  void num(const char* name, I& v) {
    if (Node* n = take(name)) {
      const std::string_view t = n->text;
      long long x = 0;
      // A value that parses but exceeds I's maximum is refused; for int, 3000000000 is rejected.
      if (!nfe::parseWholeNumber(t, x) || x > static_cast<long long>(std::numeric_limits<I>::max()))
        return fail(*n, "número inteiro");
      v = static_cast<I>(x);
    }
  }
  template <class I>
  void numOpt(const char* name, I& v) { num(name, v); }
  // The width argument is ignored; the text is checked as a whole number only.
  void numPad(const char* name, int& v, int) { num(name, v); }
  void numPadOpt(const char* name, int& v, int) { num(name, v); }
  void amt(const char* name, Amount& a, int) {
    if (Node* n = take(name)) {
      // isDecimalText fixes the format here, whatever Amount::parse itself would accept.
      if (!isDecimalText(n->text, 4) || !Amount::parse(n->text, a)) fail(*n, "número com ponto e até 4 decimais");
    }
  }
  void amtNZ(const char* name, Amount& a, int f) { amt(name, a, f); }
  void amtOpt(const char* name, std::optional<Amount>& a, int f) {
    // Peeking first keeps an absent element from engaging the optional with a default Amount.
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
    // CNPJ is tried before CPF, and only one of them is consumed per call.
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
    // Pushing a Level makes the calls inside fn search only this group's children. An absent group
    // skips fn entirely.
    if (Node* n = take(name.c_str())) {
      levels_.push_back({n});
      fn();
      levels_.pop_back();
    }
  }
  template <class T, class F>
  void opt(const char* name, std::optional<T>& o, F&& fn) {
    if (Node* n = take(name)) {
      o.emplace();
      levels_.push_back({n});
      fn(*o);
      levels_.pop_back();
    }
  }
  template <class F>
  void when(bool, F&& fn) { fn(); }
  template <class T, class F>
  void list(const char* name, std::vector<T>& items, F&& fn) {
    items.clear();
    // Reserves for the unread occurrences; each take in the loop consumes the next one, so the
    // loop ends when none remain.
    items.reserve(count(name));
    while (Node* n = take(name)) {
      items.emplace_back();
      levels_.push_back({n});
      fn(items.back());
      levels_.pop_back();
    }
  }
  // The choice group (ICMS00, PISOutr, IPITrib ...): the first element not read yet.
  template <class F>
  void variant(const std::string&, F&& fn) {
    // Any name is accepted here: the first unused non-attribute child is the chosen group, and fn
    // gets its name to decide how to read it. At most one child is taken per call.
    for (Node* n = firstUnused(levels_.back()); n; n = n->next) {
      if (n->used || n->attribute) continue;
      n->used = true;
      levels_.push_back({n});
      fn(std::string_view(n->name));
      levels_.pop_back();
      return;
    }
  }

private:
  // A group being read, with its first child not read yet: the children come mostly in the
  // order the walk asks for them, so the search for the next one starts there rather than
  // at the first child. Every child before `unread` is used. `names` has the bit of every
  // child's name, so most questions about an element that is not there need no search.
  struct Level {
    // names is built once per level, so a peek for an absent name costs a single AND.
    Level(Node* n) : node(n), unread(n->first) {
      for (const Node* c : children(*n)) names |= nameBit(c->name);
    }
    Node* node;
    Node* unread;
    std::uint64_t names = 0;
  };

  static Node* firstUnused(Level& level) {
    while (level.unread && level.unread->used) level.unread = level.unread->next;
    return level.unread;
  }
  std::size_t count(const char* name) {
    std::size_t n = 0;
    for (const Node* c = firstUnused(levels_.back()); c; c = c->next)
      n += !c->used && !c->attribute && sameName(c->name, name);
    return n;
  }
  // The first child not read yet with this name.
  Node* peek(const char* name, bool attribute = false) {
    Level& level = levels_.back();
    // A clear bit ends the search at once.
    if (!(level.names & nameBit(name))) return nullptr;
    for (Node* c = firstUnused(level); c; c = c->next)
      if (!c->used && c->attribute == attribute && sameName(c->name, name)) return c;
    return nullptr;
  }
  Node* take(const char* name, bool attribute = false) {
    Node* n = peek(name, attribute);
    if (n) n->used = true;
    return n;
  }
  void fail(const Node& n, const char* expected) {
    // Later failures leave the first error as it was.
    if (failed) return;
    failed = true;
    // The value is cut to 40 bytes, and a node without a field gives an empty field name.
    error = {n.line, std::string(n.record), n.field ? n.field : "",
             "valor inválido '" + std::string(n.text.substr(0, 40)) + "' (esperado: " + expected + ")"};
  }
  std::vector<Level> levels_;
};

// Depth-first in child order, so an unread field inside a group that was read is still found.
// Nodes with empty text are not reported.
const Node* firstLeftOver(const Node& n) {
  for (const Node* c : children(n)) {
    if (!c->used && !c->text.empty()) return c;
    if (const Node* d = firstLeftOver(*c)) return d;
  }
  return nullptr;
}

}  // namespace

bool readTree(TxtTree& tree, nfe::NfeDocument& doc, TxtError& error) {
  // Resetting first keeps values from an earlier call out of this document.
  doc = nfe::NfeDocument{};
  Node& root = tree.root();
  for (Node* top : children(root)) {
    if (top->used) continue;
    // Marked used so the top itself is not reported as left over. A top other than infNFe or
    // infNFeSupl is read by nothing, so its non-empty children surface below.
    top->used = true;
    TreeVisitor v(top);
    if (top->name == "infNFe") {
      nfe::layout::visitInfNFe(v, doc.infNFe);
    } else if (top->name == "infNFeSupl") {
      doc.infNFeSupl.emplace();
      v.text("qrCode", doc.infNFeSupl->qrCode);
      v.text("urlChave", doc.infNFeSupl->urlChave);
    }
    // An error stops the read after this top, before later tops are visited.
    if (v.failed) {
      error = v.error;
      return false;
    }
  }
  // Every non-empty node must have been consumed. One left over has no place in the model, and the
  // whole read fails.
  if (const Node* n = firstLeftOver(root)) {
    error = {n->line, std::string(n->record), n->field ? n->field : "",
             "o valor não tem lugar no documento (elemento " + std::string(n->name) +
                 " não suportado pela conversão, ou registro repetido)"};
    return false;
  }
  return true;
}

}  // namespace fiscal::txt
