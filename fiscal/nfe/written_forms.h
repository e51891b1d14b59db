// The two texts a signature needs from a document in the shape our writer gives, taken from
// its bytes without a parser: the canonical form (C14N 1.0, inclusive, without comments) of
// the element to sign, and the whole document as it reads once an XML parser has taken it
// in and written it back (quotes in text and empty elements as the serializer writes them,
// line ends and attribute whitespace normalised).
//
// The shape: one root element, nothing before or after it; start tags as `<name` followed by
// ` attr="value"` pairs and `>` or `/>`; end tags `</name>`; text and attribute values with
// the entities &amp; &lt; &gt; &quot; &apos;; valid UTF-8 XML characters; no prefixes, no
// namespace declaration but the root's default one; the signed element is a child of the
// root, the only one of its name and the only element with an Id.
#pragma once

#include <string>
#include <string_view>

namespace fiscal::nfe {

struct WrittenForms {
  std::string canonical;  // the signed element in canonical form, with the namespace it inherits
  std::string document;   // the document as parsed and written back
  std::size_t rootClose = 0;  // where the root's end tag starts in `document`
  std::string id;         // the signed element's Id
};

// False with the reason when the text is not in that shape; it then has to go through the
// parser.
bool writtenForms(std::string_view xml, std::string_view element, WrittenForms& out, std::string& why);

}  // namespace fiscal::nfe
