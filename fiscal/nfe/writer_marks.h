// What the XML writer notes about its own text while writing it, so that the two texts a
// signature needs (see written_forms.h: the canonical form of the signed element and the
// document as a parser writes it back) come from the text without reading its markup again.
// The writer's text departs from those forms only at a few places it knows as it writes
// them: the signed element's start tag (inherited namespace, attributes in canonical order),
// empty elements (start/end pair or empty-element tag), quotes and line ends in text, and
// whitespace or '>' in attribute values. Each departure is a replacement of a span of the
// text.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace fiscal::nfe {

struct TextReplacement {
  std::size_t from = 0, to = 0;  // the span of the writer's text
  std::string with;              // what the form has there instead
};

struct WriterMarks {
  std::string why;              // empty when the text is in the shape; else what is not
  std::size_t textSize = 0;     // the length of the text these marks describe
  std::size_t signedFrom = 0;   // the signed element: its start tag ...
  std::size_t signedTo = 0;     // ... and the end of its end tag
  std::size_t rootClose = 0;    // where the root's end tag starts
  std::string id;               // the signed element's Id
  std::vector<TextReplacement> canonical;  // inside the signed element, in text order
  std::vector<TextReplacement> document;   // anywhere, in text order

  void clear();
  // False with the reason when the marks cannot stand for `text` (not in the shape, or a
  // text of another length than the one written).
  bool describe(std::string_view text, std::string& reason) const;
};

// Whether an Id is letters and digits only, so that it needs no escaping in any form.
bool plainId(std::string_view id);

// Length of the UTF-8 sequence at s[i] when it is well formed and encodes an XML character;
// 0 otherwise.
std::size_t xmlCharLength(std::string_view s, std::size_t i);

// Gives the canonical form of the signed element piece by piece, in order, to `feed`.
template <class Feed>
void feedCanonical(std::string_view text, const WriterMarks& marks, Feed&& feed) {
  std::size_t from = marks.signedFrom;
  for (const TextReplacement& r : marks.canonical) {
    feed(text.substr(from, r.from - from));
    feed(std::string_view(r.with));
    from = r.to;
  }
  feed(text.substr(from, marks.signedTo - from));
}

// Appends the document form of text[from, to) to out (from and to outside any replaced
// span).
void appendDocumentForm(std::string_view text, const WriterMarks& marks, std::size_t from, std::size_t to,
                        std::string& out);

// Notes of the writer's text as it goes, by kind of place.
class WriterMarksRecorder {
public:
  explicit WriterMarksRecorder(WriterMarks& marks) : marks_(marks) { marks_.clear(); }

  void refuse(std::string reason);
  bool insideSigned() const { return inside_; }
  // The signed element's start tag begins at `at`; its Id and the default namespace it
  // inherits from the root.
  void signedStart(std::size_t at, std::string_view id, std::string_view inheritedNamespace);
  void signedEnd(std::size_t at);
  void rootClose(std::size_t at) { marks_.rootClose = at; }
  void finish(std::size_t textSize);

  // A text value written at [from, to) that holds quotes or carriage returns.
  void text(std::size_t from, std::size_t to, std::string_view value);
  // An attribute value written at [from, to); `normalised`: it holds tab, line feed or
  // carriage return, `greater`: it holds '>'.
  void attribute(std::string_view name, std::string_view value, std::size_t from, std::size_t to, bool normalised,
                 bool greater);
  // The start tag begun at tagStart ends at tagEnd (where its '>' or "/>" goes).
  void startTagEnd(std::string_view name, std::size_t tagStart, std::size_t tagEnd);
  // An empty-element tag "/>" at `at`.
  void emptyElementTag(std::string_view name, std::size_t at);
  // An element without content written as a start/end pair over [from, to).
  void emptyPair(std::size_t from, std::size_t to);

private:
  struct Attribute {
    std::string_view name, value;
    std::size_t from, to;
    bool canonicalDiffers;
  };
  std::string canonicalStartTag(std::string_view name) const;

  WriterMarks& marks_;
  bool inside_ = false;
  bool apexPending_ = false;
  std::string_view namespace_;
  std::vector<Attribute> attributes_;  // those of the start tag being written
};

}  // namespace fiscal::nfe
