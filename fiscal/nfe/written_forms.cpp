#include "fiscal/nfe/written_forms.h"

#include <array>
#include <utility>
#include <vector>

#include "fiscal/nfe/writer_marks.h"

namespace fiscal::nfe {

namespace {

// Larger texts and deeper trees than these are left to the parser, whose own limits then
// decide.
constexpr std::size_t kMaxText = std::size_t{8} << 20;
constexpr std::size_t kMaxDepth = 200;

// Bytes a text run copies as they stand: printable ASCII but & < >.
constexpr std::array<bool, 256> plainTable() {
  std::array<bool, 256> t{};
  for (int c = 0x20; c < 0x80; ++c) t[c] = c != '&' && c != '<' && c != '>';
  t['\t'] = t['\n'] = true;
  return t;
}
constexpr std::array<bool, 256> kPlain = plainTable();

unsigned char byteAt(std::string_view s, std::size_t i) { return static_cast<unsigned char>(s[i]); }

// The character of the entity reference at s[i] ('&') and the reference's length; false
// when it is not one of the five predefined ones.
bool entityAt(std::string_view s, std::size_t i, char& c, std::size_t& length) {
  static constexpr std::pair<std::string_view, char> kEntities[] = {
      {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}};
  for (const auto& [ref, ch] : kEntities) {
    if (s.compare(i, ref.size(), ref) == 0) {
      c = ch;
      length = ref.size();
      return true;
    }
  }
  return false;
}

bool nameStart(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
bool nameChar(char c) { return nameStart(c) || (c >= '0' && c <= '9'); }

struct Attribute {
  std::string_view name;
  std::size_t from = 0, to = 0;  // the value's bytes in the text, between the quotes
  std::string_view value;        // as the parser gives it: references replaced, whitespace normalised
  bool plain = true;             // the text of the value is the value itself
};

// Both forms are the text itself but at a few places: each form copies the text up to such
// a place, writes its own bytes for it and goes on from its end.
class Scanner {
public:
  Scanner(std::string_view in, std::string_view element, WrittenForms& out, std::string& why)
      : in_(in), element_(element), out_(out), why_(why) {}

  bool run() {
    if (in_.size() > kMaxText) return fail("texto grande demais");
    if (in_.empty() || in_[0] != '<') return fail("o texto não começa pelo elemento raiz");
    do {
      if (!(in_[pos_] == '<' ? tag() : text())) return false;
    } while (!open_.empty() && pos_ < in_.size());
    if (!open_.empty() || pos_ != in_.size()) return fail("texto fora do elemento raiz");
    if (!found_) return fail("elemento " + std::string(element_) + " não encontrado como filho da raiz");
    out_.document.append(in_, documentFrom_, std::string_view::npos);
    return true;
  }

private:
  struct Open {
    std::string_view name;
    std::size_t contentStart;  // where its content starts in the text
  };

  bool fail(std::string reason) {
    why_ = std::move(reason) + " (posição " + std::to_string(pos_) + ")";
    return false;
  }
  bool inside() const { return apexLevel_ != 0 && open_.size() >= apexLevel_; }
  char at(std::size_t i) const { return i < in_.size() ? in_[i] : '\0'; }

  // The text from..to is written `with` in the document form (and in the canonical one
  // when `both` and inside the signed element).
  void patch(std::size_t from, std::size_t to, std::string_view with, bool both) {
    out_.document.append(in_, documentFrom_, from - documentFrom_);
    out_.document += with;
    documentFrom_ = to;
    if (both && inside()) patchCanonical(from, to, with);
  }
  void patchCanonical(std::size_t from, std::size_t to, std::string_view with) {
    out_.canonical.append(in_, canonicalFrom_, from - canonicalFrom_);
    out_.canonical += with;
    canonicalFrom_ = to;
  }

  std::string_view name() {
    const std::size_t start = pos_;
    if (pos_ < in_.size() && nameStart(in_[pos_]))
      while (++pos_ < in_.size() && nameChar(in_[pos_])) {
      }
    return in_.substr(start, pos_ - start);
  }

  bool tag() {
    ++pos_;
    if (pos_ < in_.size() && in_[pos_] == '/') return endTag();
    return startTag();
  }

  bool endTag() {
    const std::size_t tagStart = pos_ - 1;
    ++pos_;
    // The name can only be the one of the element open.
    const std::string_view n = open_.empty() ? std::string_view() : open_.back().name;
    if (n.empty() || in_.compare(pos_, n.size(), n) != 0 || at(pos_ + n.size()) != '>')
      return fail("marca de fim inesperada");
    pos_ += n.size() + 1;
    const bool root = open_.size() == 1;
    if (tagStart == open_.back().contentStart) {
      if (root) return fail("elemento raiz vazio");
      patch(tagStart - 1, pos_, "/>", false);  // nothing inside: the serializer writes an empty-element tag
    }
    if (root) {
      patch(tagStart, tagStart, {}, false);
      out_.rootClose = out_.document.size();
    }
    if (open_.size() == apexLevel_) {
      patchCanonical(pos_, pos_, {});
      apexLevel_ = 0;
    }
    open_.pop_back();
    return true;
  }

  bool startTag() {
    const std::size_t tagStart = pos_ - 1;
    const std::string_view n = name();
    if (n.empty()) return fail("marca não prevista");
    if (open_.size() >= kMaxDepth) return fail("elementos aninhados demais");
    if (!readAttributes()) return false;
    const bool empty = at(pos_) == '/' && at(pos_ + 1) == '>';
    if (!empty && (pos_ >= in_.size() || in_[pos_] != '>')) return fail("marca de início mal formada");
    pos_ += empty ? 2 : 1;
    const bool apex = n == element_;
    if (!checkNames(n, apex)) return false;
    documentAttributes();
    if (apex) {
      found_ = true;
      apexLevel_ = open_.size() + 1;
      canonicalFrom_ = tagStart;
    }
    if (apex || inside()) canonicalTag(n, tagStart, empty, apex);
    if (empty) {
      if (apex) apexLevel_ = 0;
      if (open_.empty()) return fail("elemento raiz vazio");
    } else {
      open_.push_back({n, pos_});
    }
    return true;
  }

  // The ` name="value"` pairs of a start tag into attributes_ (kept from tag to tag, so
  // that the common tag costs no allocation).
  bool readAttributes() {
    attributes_.clear();
    decoded_.clear();
    while (pos_ < in_.size() && in_[pos_] == ' ') {
      ++pos_;
      Attribute& a = attributes_.emplace_back();
      a.name = name();
      if (a.name.empty() || at(pos_) != '=' || at(pos_ + 1) != '"') return fail("atributo mal formado");
      pos_ += 2;
      if (!attributeValue(a)) return false;
    }
    if (attributes_.size() > decoded_.size()) decoded_.resize(attributes_.size());
    for (std::size_t i = 0; i < attributes_.size(); ++i) {
      Attribute& a = attributes_[i];
      if (a.plain) {
        a.value = in_.substr(a.from, a.to - a.from);
      } else {
        decoded_[i] = decode(a.from, a.to);
        a.value = decoded_[i];
      }
    }
    return true;
  }

  // Only the root declares a namespace (the default one); only the signed element, a child
  // of the root and the only one of its name, has an Id; no name comes twice in a tag.
  bool checkNames(std::string_view n, bool apex) {
    const bool root = open_.empty();
    if (apex && (found_ || open_.size() != 1)) return fail("elemento " + std::string(n) + " fora do lugar previsto");
    for (std::size_t i = 0; i < attributes_.size(); ++i) {
      const Attribute& a = attributes_[i];
      for (std::size_t j = 0; j < i; ++j)
        if (attributes_[j].name == a.name) return fail("atributo repetido");
      if (a.name == "xmlns") {
        if (!root || a.value.empty()) return fail("declaração de namespace fora da raiz");
        namespace_ = a.value;
      } else if (a.name == "Id") {
        if (!apex || !plainId(a.value)) return fail("atributo Id fora do elemento assinado");
        out_.id = a.value;
      }
    }
    if (apex && out_.id.empty()) return fail("elemento " + std::string(n) + " sem atributo Id");
    return true;
  }

  // The serializer keeps the attributes in the order of the text, escaping & < > ".
  void documentAttributes() {
    for (const Attribute& a : attributes_) {
      if (a.plain) continue;
      std::string escaped;
      for (char c : a.value) {
        switch (c) {
          case '&': escaped += "&amp;"; break;
          case '<': escaped += "&lt;"; break;
          case '>': escaped += "&gt;"; break;
          case '"': escaped += "&quot;"; break;
          default: escaped += c;
        }
      }
      if (in_.compare(a.from, a.to - a.from, escaped) != 0) patch(a.from, a.to, escaped, false);
    }
  }

  // Canonically the attributes go in order of name (none has a prefix), escaping & < ",
  // and the signed element carries the namespace it inherits. The tag is written anew
  // when any of that changes its bytes.
  void canonicalTag(std::string_view n, std::size_t tagStart, bool empty, bool apex) {
    const std::size_t tagEnd = pos_ - (empty ? 2 : 1);
    if (apex || !canonicalAsWritten()) patchCanonical(tagStart, tagEnd, canonicalStartTag(n, apex));
    if (empty) patchCanonical(tagEnd, pos_, "></" + std::string(n) + ">");
  }

  // Whether the attributes are in canonical order with their values written canonically.
  bool canonicalAsWritten() const {
    for (std::size_t i = 0; i < attributes_.size(); ++i) {
      const Attribute& a = attributes_[i];
      if (i > 0 && !(attributes_[i - 1].name < a.name)) return false;
      if (!a.plain && canonicalValue(a.value) != in_.substr(a.from, a.to - a.from)) return false;
    }
    return true;
  }

  std::string canonicalStartTag(std::string_view n, bool apex) const {
    std::vector<const Attribute*> sorted;
    for (const Attribute& a : attributes_)
      if (a.name != "xmlns") sorted.push_back(&a);
    for (std::size_t i = 1; i < sorted.size(); ++i)
      for (std::size_t j = i; j > 0 && sorted[j]->name < sorted[j - 1]->name; --j) std::swap(sorted[j], sorted[j - 1]);
    std::string tag = "<" + std::string(n);
    if (apex && !namespace_.empty()) tag += " xmlns=\"" + canonicalValue(namespace_) + "\"";
    for (const Attribute* a : sorted) tag += " " + std::string(a->name) + "=\"" + canonicalValue(a->value) + "\"";
    return tag;
  }

  static std::string canonicalValue(std::string_view value) {
    std::string out;
    for (char c : value) {
      switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '"': out += "&quot;"; break;
        default: out += c;
      }
    }
    return out;
  }

  // Finds the closing quote; the value is plain when it holds no reference, no '>' and no
  // whitespace other than the space.
  bool attributeValue(Attribute& a) {
    a.from = pos_;
    for (;;) {
      if (pos_ >= in_.size()) return fail("valor de atributo sem fim");
      const unsigned char b = byteAt(in_, pos_);
      if (b == '"') {
        a.to = pos_++;
        return true;
      }
      if (b == '<') return fail("'<' em valor de atributo");
      if (b == '&' || b == '>' || b == '\r' || b == '\n' || b == '\t') {
        char c;
        std::size_t length;
        if (b == '&' && !entityAt(in_, pos_, c, length)) return fail("referência não prevista");
        a.plain = false;
        pos_ += b == '&' ? length : 1;
      } else if (b < 0x20) {
        return fail("caractere de controle");
      } else if (b < 0x80) {
        ++pos_;
      } else {
        const std::size_t n = xmlCharLength(in_, pos_);
        if (n == 0) return fail("UTF-8 inválido");
        pos_ += n;
      }
    }
  }

  // The value as the parser reads it: references replaced, each line end, tab and line
  // feed one space.
  std::string decode(std::size_t from, std::size_t to) const {
    std::string value;
    for (std::size_t i = from; i < to;) {
      const char b = in_[i];
      char c;
      std::size_t length;
      if (b == '&' && entityAt(in_, i, c, length)) {
        value += c;
        i += length;
      } else if (b == '\r' || b == '\n' || b == '\t') {
        value += ' ';
        i += b == '\r' && i + 1 < to && in_[i + 1] == '\n' ? 2 : 1;
      } else {
        value += b;
        ++i;
      }
    }
    return value;
  }

  // Text up to the next tag. Both forms write it alike: & < > escaped, quotes as they are,
  // every line end a line feed.
  bool text() {
    if (open_.empty()) return fail("texto fora do elemento raiz");
    while (pos_ < in_.size() && in_[pos_] != '<') {
      while (pos_ < in_.size() && kPlain[byteAt(in_, pos_)]) ++pos_;
      if (pos_ >= in_.size() || in_[pos_] == '<') break;
      const unsigned char b = byteAt(in_, pos_);
      if (b == '&') {
        char c;
        std::size_t length;
        if (!entityAt(in_, pos_, c, length)) return fail("referência não prevista");
        if (c == '"' || c == '\'') patch(pos_, pos_ + length, std::string_view(&c, 1), true);
        pos_ += length;
      } else if (b == '>') {
        patch(pos_, pos_ + 1, "&gt;", true);
        ++pos_;
      } else if (b == '\r') {
        const std::size_t length = pos_ + 1 < in_.size() && in_[pos_ + 1] == '\n' ? 2 : 1;
        patch(pos_, pos_ + length, "\n", true);
        pos_ += length;
      } else if (b < 0x80) {
        return fail("caractere de controle");
      } else {
        const std::size_t n = xmlCharLength(in_, pos_);
        if (n == 0) return fail("UTF-8 inválido");
        pos_ += n;
      }
    }
    return true;
  }

  std::string_view in_;
  std::string_view element_;
  WrittenForms& out_;
  std::string& why_;
  std::size_t pos_ = 0;
  std::size_t documentFrom_ = 0;   // the text before it is in the document form already
  std::size_t canonicalFrom_ = 0;  // the same for the canonical form, inside the signed element
  std::vector<Open> open_;
  std::size_t apexLevel_ = 0;  // open_.size() while inside the signed element; 0 outside
  bool found_ = false;
  std::string namespace_;
  std::vector<Attribute> attributes_;
  std::vector<std::string> decoded_;
};

}  // namespace

bool writtenForms(std::string_view xml, std::string_view element, WrittenForms& out, std::string& why) {
  out = WrittenForms{};
  // Room for the signature the document is about to take.
  out.document.reserve(xml.size() + 8192);
  out.canonical.reserve(xml.size() + 64);
  return Scanner(xml, element, out, why).run();
}

}  // namespace fiscal::nfe
