// The head of a SOAP request: whether the text is well-formed XML, its root element and the
// first element inside its Body, read as the parser goes, without building the tree (the
// message inside is read on its own later).
#pragma once

#include <string>
#include <string_view>

namespace sim::sefaz {

// An element by its name as a tree would hold it (the local name, or "prefix:name" when
// the prefix is not declared) and its namespace ("" when none).
struct ElementName {
  std::string name, ns;
  bool present = false;
};

struct EnvelopeHead {
  bool wellFormed = false;
  ElementName root;
  // The first element of the root's first child element named Body.
  ElementName data;
};

EnvelopeHead readEnvelopeHead(std::string_view body);

}  // namespace sim::sefaz
