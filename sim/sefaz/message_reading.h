// Reading the messages the emulator receives and the files it keeps: elements cut out as
// they were sent, texts and numbers found by element path, and the fields of a signed NFe.
#pragma once

#include <libxml/tree.h>

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace sim::sefaz {

// The raw text of each element `name` (unprefixed, not nested in itself) in document order,
// from its start tag to its end tag, exactly as the sender wrote it.
std::vector<std::string_view> rawElements(std::string_view xml, std::string_view name);
// A raw element on its own: the NF-e namespace it inherited from its message is declared
// on it unless it declares one itself.
std::string standalone(std::string_view raw);

// The text of the element at the end of a path of child names ("" when a step is missing).
std::string textAt(xmlNode* node, std::initializer_list<const char*> path);
// The value of a text of one to nine digits; `fallback` for any other text.
int toInt(std::string_view text, int fallback = 0);
// The value of the text at the end of the path, as toInt reads it.
int numberAt(xmlNode* node, std::initializer_list<const char*> path, int fallback = 0);

// The numbering series of an issuer, where documents are numbered and ranges voided.
struct Series {
  int cUF = 0;
  std::string cnpj;  // CNPJ, or the CPF padded to 14 as in the key
  int mod = 0, serie = 0;
  friend bool operator==(const Series&, const Series&) = default;
};

// What the emulator reads of a signed NFe.
struct NfeFields {
  std::string text;  // standalone signed NFe
  std::string id, key, composed43;  // Id of infNFe; the key it names; the key its fields compose
  Series series;
  int nNF = 0, cNF = 0, tpEmis = 0, cDV = -1, tpAmb = 0;
  bool byCpf = false;
  std::string dhEmiText;
  long long dhEmi = 0;
  bool dhEmiOk = false;
  int signature = 0;  // what signatureProblem finds in text: 0, 297 or 298
};

// False when the element holds no infNFe. The signature is checked on the tree read here.
bool readNfe(std::string_view raw, NfeFields& fields);

}  // namespace sim::sefaz
