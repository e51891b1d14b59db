/*
 * Turns an NfeDocument into XML text and back: Writer builds the text by hand and Reader pulls
 * values out of a libxml2 tree, and both offer the same calls (attr, text, num, group, list, opt,
 * variant and so on), so the same layout visitor drives either one. When writing, an optional
 * WriterMarksRecorder is told each place where the written text differs from the forms a signature
 * needs. When reading, each Reader level keeps a cursor over its children, so values must be asked
 * for in document order. An element that is absent leaves its field untouched, and only the first
 * invalid value is reported.
 */
#include "fiscal/nfe/xml_io.h"

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <array>
#include <cstdio>
#include <limits>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "fiscal/nfe/access_key.h"
#include "fiscal/nfe/layout.h"
#include "fiscal/nfe/writer_marks.h"

namespace fiscal::nfe {

// ------------------------------------------------------------------ texts
namespace {

// What a value holds beyond characters copied as they stand, as far as the forms of the
// text a signature needs care (writer_marks.h).
enum ValueTraits : unsigned {
  kQuote = 1,           // '"'
  kGreater = 2,         // '>'
  kCarriageReturn = 4,  // '\r'
  // Set together with kCarriageReturn for '\r', so a carriage return always counts as whitespace
  // too.
  kWhitespace = 8,      // tab, line feed or carriage return
  kNotXml = 16,         // a control character or bytes that are not UTF-8 of an XML character
};

// kAmp to kQuoteByte are 1 to 4 and double as indices into appendEscaped's entity table; kCopied
// is 0, the value the zero-filled table gives every byte not assigned below.
enum ByteKind : unsigned char { kCopied, kAmp, kLess, kGreaterByte, kQuoteByte, kReturn, kTabOrFeed, kControl, kHigh };

constexpr std::array<unsigned char, 256> byteKinds() {
  std::array<unsigned char, 256> t{};
  for (int c = 0; c < 0x20; ++c) t[c] = kControl;
  for (int c = 0x80; c < 0x100; ++c) t[c] = kHigh;
  t['&'] = kAmp;
  t['<'] = kLess;
  t['>'] = kGreaterByte;
  t['"'] = kQuoteByte;
  // These run after the control range is filled, so tab, line feed and carriage return override
  // kControl.
  t['\r'] = kReturn;
  t['\t'] = t['\n'] = kTabOrFeed;
  return t;
}
constexpr std::array<unsigned char, 256> kByteKinds = byteKinds();

// Appends the text with & < > " escaped (the runs between them go in one piece) and tells
// what it holds.
unsigned appendEscaped(std::string& out, std::string_view text) {
  // Index 0 is never used, because kCopied bytes are skipped before the lookup.
  static constexpr std::string_view kEntities[] = {{}, "&amp;", "&lt;", "&gt;", "&quot;"};
  unsigned traits = 0;
  std::size_t from = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const unsigned char kind = kByteKinds[static_cast<unsigned char>(text[i])];
    if (kind == kCopied) continue;
    // Only the four escaped kinds end a run. "a<b" appends "a", then "&lt;", and the run restarts
    // at "b". Every later kind is still copied as part of the run and only sets traits.
    if (kind <= kQuoteByte) {
      out.append(text, from, i - from);
      out += kEntities[kind];
      from = i + 1;
      // '&' and '<' set no trait; only '>' and '"' matter to the forms.
      traits |= kind == kGreaterByte ? kGreater : kind == kQuoteByte ? kQuote : 0u;
    } else if (kind == kReturn) {
      traits |= kCarriageReturn | kWhitespace;
    } else if (kind == kTabOrFeed) {
      traits |= kWhitespace;
    } else if (kind == kControl) {
      traits |= kNotXml;
    } else if (const std::size_t n = xmlCharLength(text, i); n == 0) {
      traits |= kNotXml;
    } else {
      i += n - 1;
    }
  }
  // The run after the last escaped byte, or the whole text when nothing was escaped.
  out.append(text, from, std::string_view::npos);
  return traits;
}

}  // namespace

std::string xmlEscape(std::string_view text) {
  std::string out;
  // Escaping only grows the text, so its own size is the least the result needs.
  out.reserve(text.size());
  appendEscaped(out, text);
  return out;
}

std::string formatTimestamp(const Timestamp& t, int defaultOffsetMinutes) {
  // A timestamp without its own offset takes the default. off = -180 gives a = 180 and a suffix of
  // "-03:00".
  const int off = t.offsetMinutes.value_or(defaultOffsetMinutes);
  const int a = off < 0 ? -off : off;
  char buf[40];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d%c%02d:%02d", t.year, t.month, t.day, t.hour,
                t.minute, t.second, off < 0 ? '-' : '+', a / 60, a % 60);
  return buf;
}

namespace {
// Reads exactly n ASCII digits at pos. It fails when they run past the end or any byte is not a
// digit, and out may then hold a partial value.
bool digitsAt(std::string_view s, std::size_t pos, std::size_t n, int& out) {
  if (pos + n > s.size()) return false;
  out = 0;
  for (std::size_t i = pos; i < pos + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    out = out * 10 + (s[i] - '0');
  }
  return true;
}
}  // namespace

bool parseDate(std::string_view s, Date& d) {
  d = Date{};
  // Only the shape is checked, digits and dashes at fixed places; the ranges of month and day are
  // not.
  if (s.size() != 10 || s[4] != '-' || s[7] != '-') return false;
  return digitsAt(s, 0, 4, d.year) && digitsAt(s, 5, 2, d.month) && digitsAt(s, 8, 2, d.day);
}

bool parseTimestamp(std::string_view s, Timestamp& t) {
  t = Timestamp{};
  if (s.size() < 19 || s[4] != '-' || s[7] != '-' || s[10] != 'T' || s[13] != ':' || s[16] != ':') return false;
  if (!digitsAt(s, 0, 4, t.year) || !digitsAt(s, 5, 2, t.month) || !digitsAt(s, 8, 2, t.day) ||
      !digitsAt(s, 11, 2, t.hour) || !digitsAt(s, 14, 2, t.minute) || !digitsAt(s, 17, 2, t.second))
    return false;
  std::size_t pos = 19;
  // Fractional digits are skipped, so they are lost when the value is written again.
  if (pos < s.size() && s[pos] == '.') {  // fractional seconds: ignored
    ++pos;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') ++pos;
  }
  // With no zone, offsetMinutes stays unset and formatTimestamp later uses the writer's default
  // offset.
  if (pos == s.size()) return true;
  if (s[pos] == 'Z' && pos + 1 == s.size()) {
    t.offsetMinutes = 0;
    return true;
  }
  // Only a full ±HH:MM is accepted. "+03:30" gives 210 minutes and "-03:00" gives -180.
  if ((s[pos] != '+' && s[pos] != '-') || s.size() != pos + 6 || s[pos + 3] != ':') return false;
  int h = 0, m = 0;
  if (!digitsAt(s, pos + 1, 2, h) || !digitsAt(s, pos + 4, 2, m)) return false;
  t.offsetMinutes = (s[pos] == '-' ? -1 : 1) * (h * 60 + m);
  return true;
}

std::string formatDate(const Date& d) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", d.year, d.month, d.day);
  return buf;
}

namespace {

std::string formatNumber(double v, int format) {
  // For kP24 the value is formatted with 4 decimals, then trailing zeros are dropped while more
  // than two digits remain after the dot: "1.5000" becomes "1.50" and "1.2340" becomes "1.234".
  if (format == layout::kP24) {
    std::string s = formatDecimal(v, 4);
    const auto dot = s.find('.');
    while (s.size() > dot + 3 && s.back() == '0') s.pop_back();
    return s;
  }
  return formatDecimal(v, format);
}

std::string formatAmount(const Amount& a, int format) {
  if (format == layout::kP24) return a.formatTrim(2, 4);
  return a.format(format);
}

std::string padded(long v, int width) {
  char buf[32];
  // Zero-pads to at least width digits, so 7 with width 3 gives "007"; wider values are not cut.
  std::snprintf(buf, sizeof buf, "%0*ld", width, v);
  return buf;
}

// ------------------------------------------------------------------ writer
class Writer {
public:
  // Lets a visitor tell whether it is writing or reading.
  static constexpr bool kReading = false;
  // With marks, the writer notes where its text departs from the forms a signature needs.
  explicit Writer(int defaultOffset, WriterMarksRecorder* marks = nullptr) : offset_(defaultOffset), marks_(marks) {}

  std::string out;

  // Must be called while a start tag is still open, after start and before any content, or the
  // pair lands in the content. The value is a non-const reference only to match Reader::attr, and
  // the marks get the span between the quotes.
  void attr(const char* name, std::string& value) {
    out += ' ';
    out += name;
    out += "=\"";
    const std::size_t from = out.size();
    const unsigned traits = appendEscaped(out, value);
    if (marks_) noteAttribute(name, value, from, traits);
    out += '"';
  }
  void attrOpt(const char* name, std::string& value) {
    if (!value.empty()) attr(name, value);
  }
  void value(std::string& s) {
    // Closes the pending start tag, so the text becomes the content of the group being written.
    closeStart();
    escapedText(s);
  }
  void text(const char* name, const std::string& s) {
    const std::string_view n(name);
    openElement(n);
    escapedText(s);
    closeElement(n);
  }
  void textOpt(const char* name, const std::string& s) {
    if (!s.empty()) text(name, s);
  }
  template <class I>
  void num(const char* name, I& v) { element(name, std::to_string(v)); }
  template <class I>
  void numOpt(const char* name, I& v) {
    // A zero number is left out of the text entirely.
    if (v != 0) num(name, v);
  }
  void numPad(const char* name, int& v, int width) { element(name, padded(v, width)); }
  void numPadOpt(const char* name, int& v, int width) {
    if (v != 0) numPad(name, v, width);
  }
  void amt(const char* name, Amount& a, int format) { element(name, formatAmount(a, format)); }
  void amtNZ(const char* name, Amount& a, int format) {
    if (!a.isZero()) amt(name, a, format);
  }
  void amtOpt(const char* name, std::optional<Amount>& a, int format) {
    if (a) amt(name, *a, format);
  }
  void real(const char* name, double& v, int format) { element(name, formatNumber(v, format)); }
  void realOpt(const char* name, std::optional<double>& v, int format) {
    if (v) real(name, *v, format);
  }
  void dt(const char* name, Timestamp& t) { element(name, formatTimestamp(t, offset_)); }
  void dtOpt(const char* name, Timestamp& t) {
    if (t.isSet()) dt(name, t);
  }
  void date(const char* name, Date& d) { element(name, formatDate(d)); }
  void dateOpt(const char* name, Date& d) {
    if (d.isSet()) date(name, d);
  }
  // An 11-character document is written as CPF; any other length is written as CNPJ.
  void doc(std::string& s) { text(s.size() == 11 ? "CPF" : "CNPJ", s); }
  void docOpt(std::string& s) {
    if (!s.empty()) doc(s);
  }
  template <class F>
  void group(std::string_view name, F&& fn) {
    // If fn writes nothing, end sees the start tag still open and writes "<name/>".
    start(name);
    fn();
    end(name);
  }
  template <class T, class F>
  void opt(const char* name, std::optional<T>& o, F&& fn) {
    if (!o) return;
    start(name);
    fn(*o);
    end(name);
  }
  template <class F>
  void when(bool cond, F&& fn) {
    // Only the writer obeys the condition; Reader::when always runs fn, so reading takes whatever
    // is present.
    if (cond) fn();
  }
  template <class T, class F>
  void list(const char* name, std::vector<T>& items, F&& fn) {
    for (auto& item : items) {
      start(name);
      fn(item);
      end(name);
    }
  }
  template <class F>
  void variant(std::string_view name, F&& fn) {
    start(name);
    // The name is handed to fn so that the visitor can choose the branch written inside.
    fn(name);
    end(name);
  }
  void raw(const std::string& xml) {
    closeStart();
    // A non-empty signature is text the writer did not produce, so the marks note a refusal
    // instead of describing it.
    if (marks_ && !xml.empty()) marks_->refuse("o documento já tem assinatura");
    out += xml;
  }
  void presence(const char*, bool&, std::string&) {}

  void start(std::string_view name) {
    closeStart();
    // The '>' is held back (open_) so attributes can still follow; tagStart_ lets the marks find
    // the whole tag later.
    tagStart_ = out.size();
    out += '<';
    out += name;
    open_ = true;
    openName_ = name;
  }
  void end(std::string_view name) {
    // Still open means no content was written, so the element ends as an empty-element tag rather
    // than a start/end pair.
    if (open_) {
      if (marks_) {
        marks_->startTagEnd(name, tagStart_, out.size());
        marks_->emptyElementTag(name, out.size());
      }
      out += "/>";
      open_ = false;
      return;
    }
    closeElement(name);
  }
  void closeStart() {
    if (open_) {
      if (marks_) marks_->startTagEnd(openName_, tagStart_, out.size());
      out += '>';
      open_ = false;
      // contentStart_ lets closeElement tell whether anything was written between the tags.
      contentStart_ = out.size();
    }
  }
  // The signed element, as start and end but noted in the marks.
  void startSigned(std::string_view name, std::string_view id, std::string_view inheritedNamespace) {
    // The parent's pending '>' goes out first, so the offset given to signedStart is the '<' of
    // the signed tag itself.
    closeStart();
    if (marks_) marks_->signedStart(out.size(), id, inheritedNamespace);
    start(name);
  }
  void endSigned(std::string_view name) {
    end(name);
    // Noted after end so that the position is just past the signed element's end tag.
    if (marks_) marks_->signedEnd(out.size());
  }

private:
  // The value is written without escaping, so callers pass only formatted numbers, dates and the
  // like.
  void element(const char* name, const std::string& escaped) {
    const std::string_view n(name);
    openElement(n);
    out += escaped;
    closeElement(n);
  }
  // Writes the complete start tag at once, so such an element takes no attributes.
  void openElement(std::string_view name) {
    closeStart();
    out += '<';
    out += name;
    out += '>';
    contentStart_ = out.size();
  }
  void closeElement(std::string_view name) {
    // When nothing was written since the start tag, as in "<x></x>", the span from that tag's '>'
    // to the end is noted, so the forms read "<x/>".
    const bool empty = out.size() == contentStart_;
    out += "</";
    out += name;
    out += '>';
    // The serializer writes an element without content as an empty-element tag.
    if (marks_ && empty) marks_->emptyPair(contentStart_ - 1, out.size());
  }
  void escapedText(std::string_view s) {
    const std::size_t from = out.size();
    const unsigned traits = appendEscaped(out, s);
    if (!marks_) return;
    if (traits & kNotXml) marks_->refuse("caractere que o XML não aceita no texto");
    // Text is noted only when it holds a quote or a carriage return, the two things the forms
    // write differently.
    if (traits & (kQuote | kCarriageReturn)) marks_->text(from, out.size(), s);
  }
  void noteAttribute(std::string_view name, std::string_view value, std::size_t from, unsigned traits) {
    if (traits & kNotXml) marks_->refuse("caractere que o XML não aceita em atributo");
    marks_->attribute(name, value, from, out.size(), (traits & kWhitespace) != 0, (traits & kGreater) != 0);
  }

  int offset_;
  WriterMarksRecorder* marks_;
  bool open_ = false;
  std::size_t tagStart_ = 0;      // where the start tag being written begins
  std::size_t contentStart_ = 0;  // just after the last start tag closed
  std::string_view openName_;
};

// ------------------------------------------------------------------ reader
bool isElement(const xmlNode* n, const char* name) {
  return n && n->type == XML_ELEMENT_NODE && (name == nullptr || std::strcmp(reinterpret_cast<const char*>(n->name), name) == 0);
}

std::string nodeText(const xmlNode* n) {
  std::string s;
  for (const xmlNode* c = n->children; c; c = c->next)
    if ((c->type == XML_TEXT_NODE || c->type == XML_CDATA_SECTION_NODE) && c->content)
      s += reinterpret_cast<const char*>(c->content);
  return s;
}

class Reader {
public:
  // Every layout call below reads and fills its field in place; the size and format arguments of
  // the writer are ignored.
  static constexpr bool kReading = true;
  // Each level is a parent element and a cursor at its next child not yet taken.
  explicit Reader(xmlNode* root) { levels_.push_back({root, root->children}); }

  std::string error;

  void attr(const char* name, std::string& value) {
    // A missing attribute leaves value as it was; the copy libxml2 returns is released with
    // xmlFree.
    xmlChar* v = xmlGetProp(levels_.back().parent, reinterpret_cast<const xmlChar*>(name));
    if (v) {
      value = reinterpret_cast<const char*>(v);
      xmlFree(v);
    }
  }
  void attrOpt(const char* name, std::string& value) { attr(name, value); }
  void value(std::string& s) { s = nodeText(levels_.back().parent); }
  void text(const char* name, std::string& s) {
    if (xmlNode* n = find(name)) s = nodeText(n);
  }
  void textOpt(const char* name, std::string& s) { text(name, s); }
  template <class I>
  void num(const char* name, I& v) {
    if (xmlNode* n = find(name)) {
      const std::string t = nodeText(n);
      long long x = 0;
      if (!parseWholeNumber(t, x) || x > static_cast<long long>(std::numeric_limits<I>::max())) fail(name, t);
      v = static_cast<I>(x);
    }
  }
  template <class I>
  void numOpt(const char* name, I& v) { num(name, v); }
  void numPad(const char* name, int& v, int) { num(name, v); }
  void numPadOpt(const char* name, int& v, int) { num(name, v); }
  void amt(const char* name, Amount& a, int) {
    if (xmlNode* n = find(name)) {
      const std::string t = nodeText(n);
      if (!Amount::parse(t, a)) fail(name, t);
    }
  }
  void amtNZ(const char* name, Amount& a, int f) { amt(name, a, f); }
  void amtOpt(const char* name, std::optional<Amount>& a, int) {
    if (xmlNode* n = find(name)) {
      const std::string t = nodeText(n);
      Amount v;
      if (!Amount::parse(t, v)) fail(name, t);
      a = v;
    }
  }
  void real(const char* name, double& v, int) {
    if (xmlNode* n = find(name)) {
      const std::string t = nodeText(n);
      if (!parseDecimal(t, v)) fail(name, t);
    }
  }
  void realOpt(const char* name, std::optional<double>& v, int) {
    if (xmlNode* n = find(name)) {
      const std::string t = nodeText(n);
      double d = 0;
      if (!parseDecimal(t, d)) fail(name, t);
      v = d;
    }
  }
  void dt(const char* name, Timestamp& t) {
    if (xmlNode* n = find(name)) {
      const std::string s = nodeText(n);
      if (!parseTimestamp(s, t)) fail(name, s);
    }
  }
  void dtOpt(const char* name, Timestamp& t) { dt(name, t); }
  void date(const char* name, Date& d) {
    if (xmlNode* n = find(name)) {
      const std::string s = nodeText(n);
      if (!parseDate(s, d)) fail(name, s);
    }
  }
  void dateOpt(const char* name, Date& d) { date(name, d); }
  void doc(std::string& s) {
    // Takes whichever of CNPJ and CPF comes first after the cursor.
    xmlNode* n = findAny({"CNPJ", "CPF"});
    if (n) s = nodeText(n);
  }
  void docOpt(std::string& s) { doc(s); }
  void presence(const char* name, bool& present, std::string& s) {
    if (xmlNode* n = find(name)) {
      present = true;
      s = nodeText(n);
    }
  }
  template <class F>
  void group(const std::string& name, F&& fn) {
    // A group that is absent is skipped along with everything its visitor would read.
    if (xmlNode* n = find(name.c_str())) {
      enter(n);
      fn();
      leave();
    }
  }
  template <class T, class F>
  void opt(const char* name, std::optional<T>& o, F&& fn) {
    if (xmlNode* n = find(name)) {
      // The optional is set only when the element is present; its fields then start from their
      // defaults.
      o.emplace();
      enter(n);
      fn(*o);
      leave();
    }
  }
  template <class F>
  void when(bool, F&& fn) { fn(); }
  template <class T, class F>
  void list(const char* name, std::vector<T>& items, F&& fn) {
    items.clear();
    // Items are large (an NF-e item holds every tax group): room for all of them first, so
    // that none is moved while the list grows.
    items.reserve(countAhead(name));
    // Takes matching elements one by one from the cursor on, so other elements between them are
    // stepped over.
    while (xmlNode* n = find(name)) {
      items.emplace_back();
      enter(n);
      fn(items.back());
      leave();
    }
  }
  template <class F>
  void variant(const std::string&, F&& fn) {
    Level& l = levels_.back();
    xmlNode* n = l.next;
    while (n && n->type != XML_ELEMENT_NODE) n = n->next;
    if (!n) return;
    l.next = n->next;
    enter(n);
    const std::string name = reinterpret_cast<const char*>(n->name);
    fn(std::string_view(name));
    leave();
  }

  std::size_t countAhead(const char* name) const {
    std::size_t count = 0;
    for (xmlNode* n = levels_.back().next; n; n = n->next) count += isElement(n, name) ? 1 : 0;
    return count;
  }
  // Searches forward from the cursor only and moves it past the match; anything skipped on the way
  // can no longer be found at this level.
  xmlNode* find(const char* name) {
    Level& l = levels_.back();
    for (xmlNode* n = l.next; n; n = n->next) {
      if (isElement(n, name)) {
        l.next = n->next;
        return n;
      }
    }
    return nullptr;
  }
  xmlNode* findAny(std::initializer_list<const char*> names) {
    Level& l = levels_.back();
    for (xmlNode* n = l.next; n; n = n->next) {
      for (const char* name : names)
        if (isElement(n, name)) {
          l.next = n->next;
          return n;
        }
    }
    return nullptr;
  }
  void enter(xmlNode* n) { levels_.push_back({n, n->children}); }
  void leave() { levels_.pop_back(); }

private:
  struct Level {
    xmlNode* parent;
    xmlNode* next;
  };
  void fail(const char* name, const std::string& t) {
    // Only the first error is kept, with the value cut to 60 bytes.
    if (error.empty()) error = "Valor inválido no elemento '" + std::string(name) + "': '" + t.substr(0, 60) + "'";
  }
  std::vector<Level> levels_;
};

struct DocDeleter {
  void operator()(xmlDoc* d) const { xmlFreeDoc(d); }
};
using DocPtr = std::unique_ptr<xmlDoc, DocDeleter>;

DocPtr parseXml(std::string_view xml) {
  // xmlReadMemory takes an int length, so larger texts are refused before the call.
  if (xml.size() > 0x7fffffff) return nullptr;
  return DocPtr(xmlReadMemory(xml.data(), static_cast<int>(xml.size()), "document.xml", nullptr,
                              XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_NOBLANKS));
}

xmlNode* findDescendant(xmlNode* n, const char* name, int depth = 0) {
  // Depth-first search in document order, giving up below 64 levels of nesting.
  if (depth > 64) return nullptr;
  for (; n; n = n->next) {
    if (isElement(n, name)) return n;
    if (n->type == XML_ELEMENT_NODE)
      if (xmlNode* f = findDescendant(n->children, name, depth + 1)) return f;
  }
  return nullptr;
}

std::string dumpNode(xmlDoc* doc, xmlNode* n) {
  xmlBuffer* buf = xmlBufferCreate();
  // Serialized with no indentation or added formatting (level 0, format 0).
  xmlNodeDump(buf, doc, n, 0, 0);
  std::string s(reinterpret_cast<const char*>(xmlBufferContent(buf)), static_cast<std::size_t>(xmlBufferLength(buf)));
  xmlBufferFree(buf);
  return s;
}

void writeNfeBody(Writer& w, NfeDocument& d, WriterMarksRecorder* marks) {
  // The root is written by hand, so the writer only learns of its namespace by passing it to
  // startSigned as the namespace infNFe inherits.
  w.out += "<NFe xmlns=\"";
  w.out += kNfeNamespace;
  w.out += "\">";
  w.startSigned("infNFe", d.infNFe.Id, kNfeNamespace);
  layout::visitInfNFe(w, d.infNFe);
  w.endSigned("infNFe");
  w.opt("infNFeSupl", d.infNFeSupl, [&](InfNFeSupl& s) {
    w.text("qrCode", s.qrCode);
    w.text("urlChave", s.urlChave);
  });
  w.raw(d.signatureXml);
  // The root's end tag starts here, after the signature; finish then gets the length of the whole
  // text.
  if (marks) marks->rootClose(w.out.size());
  w.out += "</NFe>";
  if (marks) marks->finish(w.out.size());
}

}  // namespace

std::string NfeDocument::accessKey() const {
  const std::string& id = infNFe.Id;
  // The access key is the last 44 characters of the Id; a shorter Id gives an empty string.
  return id.size() >= 44 ? id.substr(id.size() - 44) : std::string();
}

namespace {

std::string writeNfe(const NfeDocument& doc, WriterMarksRecorder* marks) {
  // The layout's visitors take non-const references for the reader's sake; every change
  // they make is the reader's, so the writer walks the document itself rather than a copy.
  NfeDocument& walked = const_cast<NfeDocument&>(doc);
  // The default offset for timestamps written without one comes from the document's cUF.
  Writer w(ufUtcOffsetMinutes(doc.infNFe.ide.cUF), marks);
  // About what an item takes, so the text grows without being moved.
  w.out.reserve(4096 + 2048 * doc.infNFe.det.size() + doc.signatureXml.size());
  writeNfeBody(w, walked, marks);
  return std::move(w.out);
}

}  // namespace

std::string writeNfeXml(const NfeDocument& doc) { return writeNfe(doc, nullptr); }

std::string writeNfeXml(const NfeDocument& doc, WriterMarks& marks) {
  // The recorder clears the marks on construction, so each call describes only this text.
  WriterMarksRecorder recorder(marks);
  return writeNfe(doc, &recorder);
}

std::string writeProtNFeXml(const ProtNFe& prot) {
  // Copied because the visitors take non-const references; timestamps without an offset are
  // written at -180 minutes.
  ProtNFe copy = prot;
  Writer w(-180);
  w.start("protNFe");
  layout::visitProt(w, copy);
  w.end("protNFe");
  return std::move(w.out);
}

std::string writeNfeProcXml(const NfeDocument& doc) {
  std::string out = kXmlDeclaration;
  out += "<nfeProc versao=\"";
  // An empty versao is written as "4.00".
  out += doc.infNFe.versao.empty() ? "4.00" : doc.infNFe.versao;
  out += "\" xmlns=\"";
  out += kNfeNamespace;
  out += "\">";
  out += writeNfeXml(doc);
  out += writeProtNFeXml(doc.protNFe);
  out += "</nfeProc>";
  return out;
}

bool readNfeXml(std::string_view xml, NfeDocument& doc, std::string& error) {
  doc = NfeDocument{};
  DocPtr x = parseXml(xml);
  if (!x) {
    error = "Texto XML inválido (não foi possível interpretar o documento)";
    return false;
  }
  xmlNode* root = xmlDocGetRootElement(x.get());
  // The root itself, or the first NFe found under it, such as one wrapped in nfeProc.
  xmlNode* nfe = isElement(root, "NFe") ? root : (root ? findDescendant(root->children, "NFe") : nullptr);
  if (!nfe) {
    error = "O XML não contém um documento NFe";
    return false;
  }
  xmlNode* inf = nullptr;
  for (xmlNode* c = nfe->children; c; c = c->next) {
    // The first infNFe is used. A later infNFeSupl or Signature replaces an earlier one, and
    // reading errors inside infNFeSupl are not checked.
    if (isElement(c, "infNFe") && !inf) {
      inf = c;
    } else if (isElement(c, "infNFeSupl")) {
      Reader r(c);
      doc.infNFeSupl.emplace();
      r.text("qrCode", doc.infNFeSupl->qrCode);
      r.text("urlChave", doc.infNFeSupl->urlChave);
    } else if (isElement(c, "Signature")) {
      // The signature is kept as serialized text, which raw writes back as it stands.
      doc.signatureXml = dumpNode(x.get(), c);
    }
  }
  if (!inf) {
    error = "O XML não contém o grupo infNFe";
    return false;
  }
  Reader r(inf);
  layout::visitInfNFe(r, doc.infNFe);
  if (!r.error.empty()) {
    error = r.error;
    return false;
  }
  // protNFe is looked for anywhere under the root, not only under NFe.
  if (xmlNode* prot = findDescendant(root->children, "protNFe")) {
    Reader pr(prot);
    layout::visitProt(pr, doc.protNFe);
    if (!pr.error.empty()) {
      error = pr.error;
      return false;
    }
  }
  return true;
}

bool readProtNFeXml(std::string_view xml, ProtNFe& prot, std::string& error) {
  prot = ProtNFe{};
  DocPtr x = parseXml(xml);
  if (!x) {
    error = "Texto XML inválido (não foi possível interpretar o documento)";
    return false;
  }
  xmlNode* root = xmlDocGetRootElement(x.get());
  // Accepts protNFe as the root or as any descendant, such as inside nfeProc.
  xmlNode* p = isElement(root, "protNFe") ? root : (root ? findDescendant(root->children, "protNFe") : nullptr);
  if (!p) {
    error = "O XML não contém protNFe";
    return false;
  }
  Reader r(p);
  layout::visitProt(r, prot);
  if (!r.error.empty()) {
    error = r.error;
    return false;
  }
  return true;
}

}  // namespace fiscal::nfe
