/*
 * Records, while a generator writes an XML text, where that text differs from two other forms of
 * it. The document form is the text as a parser would read and rewrite it; the canonical form is
 * that of the signed element. Each difference is a TextReplacement of a byte range by another
 * string. WriterMarksRecorder receives calls for texts, attributes and tags, and between
 * signedStart and signedEnd it also feeds the canonical list, rewriting start tags there. Its
 * first refusal reason is kept in why. describe then says whether the marks fit a text, and
 * appendDocumentForm replays the document replacements over a range.
 */
#include "fiscal/nfe/writer_marks.h"

#include <algorithm>

namespace fiscal::nfe {

namespace {

// Texts larger than this are left to the parser, as written_forms does.
constexpr std::size_t kMaxText = std::size_t{8} << 20;

// Text as the parser reads it and both forms write it: each line end one line feed, & < >
// escaped, quotes as they are.
std::string textForm(std::string_view value) {
  // "a\r\nb" and "a\rb" both become "a\nb", since parsers turn each line end into one line feed.
  std::string out;
  out.reserve(value.size() + 8);
  for (std::size_t i = 0; i < value.size(); ++i) {
    const char c = value[i];
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '\r':
        out += '\n';
        if (i + 1 < value.size() && value[i + 1] == '\n') ++i;
        break;
      default: out += c;
    }
  }
  return out;
}

// An attribute value as the parser reads it (each line end, tab and line feed one space),
// escaped: & < " always, '>' too in the document form.
std::string attributeForm(std::string_view value, bool canonical) {
  // "a\tb\r\nc" becomes "a b c", as attribute normalisation turns each of these into a space.
  std::string out;
  out.reserve(value.size() + 8);
  for (std::size_t i = 0; i < value.size(); ++i) {
    const char c = value[i];
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '"': out += "&quot;"; break;
      case '>': out += canonical ? ">" : "&gt;"; break;
      case '\r':
        out += ' ';
        if (i + 1 < value.size() && value[i + 1] == '\n') ++i;
        break;
      case '\n':
      case '\t': out += ' '; break;
      default: out += c;
    }
  }
  return out;
}

}  // namespace

// Only ASCII letters and digits, and at least one; a '-' or '_' fails.
bool plainId(std::string_view id) {
  if (id.empty()) return false;
  for (char c : id)
    if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'))) return false;
  return true;
}

// Byte length of one multibyte UTF-8 character at i when it is well formed and an allowed XML
// character, else 0. Lead bytes below 0xC2, ASCII included, give 0.
std::size_t xmlCharLength(std::string_view s, std::size_t i) {
  const unsigned char b = static_cast<unsigned char>(s[i]);
  std::size_t n = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC2 ? 2 : 0;
  // Leads from 0xF5 would encode values past U+10FFFF, and a sequence running past the end is
  // rejected.
  if (b >= 0xF5 || n == 0 || i + n > s.size()) return 0;
  // 0x7F >> n keeps the lead's payload bits: 0x1F for two bytes, 0x0F for three, 0x07 for four.
  unsigned long cp = b & (0x7F >> n);
  for (std::size_t k = 1; k < n; ++k) {
    const unsigned char c = static_cast<unsigned char>(s[i + k]);
    if ((c & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (c & 0x3F);
  }
  // Overlong three- and four-byte forms are rejected; two-byte forms cannot be overlong since the
  // lead is at least 0xC2. C3 A7 gives U+00E7 and length 2.
  const bool shortest = (n == 3 && cp >= 0x800) || (n == 4 && cp >= 0x10000) || n == 2;
  // Surrogates and U+FFFE and U+FFFF are excluded.
  const bool allowed = cp <= 0xD7FF || (cp >= 0xE000 && cp <= 0xFFFD) || (cp >= 0x10000 && cp <= 0x10FFFF);
  return shortest && allowed ? n : 0;
}

void WriterMarks::clear() {
  why.clear();
  textSize = signedFrom = signedTo = rootClose = 0;
  id.clear();
  canonical.clear();
  document.clear();
}

bool WriterMarks::describe(std::string_view text, std::string& reason) const {
  // A recorded refusal wins over every other check.
  if (!why.empty()) {
    reason = why;
    return false;
  }
  // Only the size is compared, and signedTo is non-zero only once signedEnd was reported.
  if (textSize == 0 || text.size() != textSize || signedTo == 0) {
    reason = "o texto não é o que o gerador escreveu";
    return false;
  }
  return true;
}

void appendDocumentForm(std::string_view text, const WriterMarks& marks, std::size_t from, std::size_t to,
                        std::string& out) {
  // lower_bound needs document sorted by from. For "<a></a>" with {2,7,"/>"}, the range 0 to 7
  // gives "<a/>".
  const auto first = std::lower_bound(marks.document.begin(), marks.document.end(), from,
                                      [](const TextReplacement& r, std::size_t at) { return r.from < at; });
  for (auto r = first; r != marks.document.end() && r->from < to; ++r) {
    out.append(text, from, r->from - from);
    out += r->with;
    from = r->to;
  }
  out.append(text, from, to - from);
}

void WriterMarksRecorder::refuse(std::string reason) {
  // Only the first reason is kept; later ones are ignored.
  if (marks_.why.empty()) marks_.why = std::move(reason);
}

void WriterMarksRecorder::signedStart(std::size_t at, std::string_view id, std::string_view inheritedNamespace) {
  marks_.signedFrom = at;
  marks_.id = id;
  if (!plainId(id)) refuse("Id do elemento assinado fora do previsto");
  namespace_ = inheritedNamespace;
  // Until signedEnd, texts also go to the canonical list, and apexPending_ makes the next start
  // tag the signed element's, which is always rewritten whole.
  inside_ = apexPending_ = true;
}

void WriterMarksRecorder::signedEnd(std::size_t at) {
  marks_.signedTo = at;
  inside_ = false;
}

void WriterMarksRecorder::finish(std::size_t textSize) {
  // 8 << 20 is 8 MiB; the size is still recorded for describe.
  if (textSize > kMaxText) refuse("texto grande demais");
  marks_.textSize = textSize;
}

void WriterMarksRecorder::text(std::size_t from, std::size_t to, std::string_view value) {
  TextReplacement r{from, to, textForm(value)};
  if (inside_) marks_.canonical.push_back(r);
  marks_.document.push_back(std::move(r));
}

void WriterMarksRecorder::attribute(std::string_view name, std::string_view value, std::size_t from, std::size_t to,
                                    bool normalised, bool greater) {
  // A document replacement is recorded only when the caller flags the value as changed by parsing.
  if (normalised) marks_.document.push_back({from, to, attributeForm(value, false)});
  // A value that was normalised, or flagged by greater, must be rewritten canonically.
  if (inside_) attributes_.push_back({name, value, from, to, normalised || greater});
}

void WriterMarksRecorder::startTagEnd(std::string_view name, std::size_t tagStart, std::size_t tagEnd) {
  if (!inside_) return;
  bool ordered = true;
  // The strict < also treats a repeated name as out of order.
  for (std::size_t i = 1; i < attributes_.size(); ++i)
    ordered = ordered && attributes_[i - 1].name < attributes_[i].name;
  // The apex, or an out-of-order tag, gets its whole start tag replaced; otherwise only the values
  // that differ are replaced.
  if (apexPending_ || !ordered) {
    marks_.canonical.push_back({tagStart, tagEnd, canonicalStartTag(name)});
  } else {
    for (const Attribute& a : attributes_)
      if (a.canonicalDiffers) marks_.canonical.push_back({a.from, a.to, attributeForm(a.value, true)});
  }
  apexPending_ = false;
  // Cleared so the next tag starts with no attributes.
  attributes_.clear();
}

void WriterMarksRecorder::emptyElementTag(std::string_view name, std::size_t at) {
  if (!inside_) return;
  std::string with = "></";
  with += name;
  with += '>';
  // Canonical form has no empty-element tags, so the two bytes at at become "></b>" for <b/>.
  marks_.canonical.push_back({at, at + 2, std::move(with)});
}

// The document form writes an empty start and end pair as "/>".
void WriterMarksRecorder::emptyPair(std::size_t from, std::size_t to) { marks_.document.push_back({from, to, "/>"}); }

// Canonically the attributes go in order of name (none has a prefix), and the signed
// element carries the namespace it inherits.
std::string WriterMarksRecorder::canonicalStartTag(std::string_view name) const {
  // A stable sort keeps the written order among equal names. The tag is left without its closing
  // '>'. Byte order puts Id before versao.
  std::vector<const Attribute*> sorted;
  for (const Attribute& a : attributes_) sorted.push_back(&a);
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const Attribute* a, const Attribute* b) { return a->name < b->name; });
  std::string tag = "<";
  tag += name;
  if (apexPending_ && !namespace_.empty()) {
    tag += " xmlns=\"";
    tag += attributeForm(namespace_, true);
    tag += '"';
  }
  for (const Attribute* a : sorted) {
    tag += ' ';
    tag += a->name;
    tag += "=\"";
    tag += attributeForm(a->value, true);
    tag += '"';
  }
  return tag;
}

}  // namespace fiscal::nfe
