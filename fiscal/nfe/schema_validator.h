// Schema validation of NF-e messages with libxml2 against a folder of the official XSD
// package (PL_010 v1.30 by default). The schema is chosen by the root element (NFe,
// nfeProc, envEvento of a cancellation or CC-e, procEventoNFe, inutNFe, ProcInutNFe,
// enviNFe ...). Each schema file is parsed once per validator and cached.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "fiscal/nfe/xsd_validation.h"

namespace fiscal::nfe {

class SchemaValidator {
public:
  explicit SchemaValidator(std::string schemaFolder);
  SchemaValidator(const SchemaValidator&) = delete;
  SchemaValidator& operator=(const SchemaValidator&) = delete;

  // Validates the XML text. False with the errors, one readable Portuguese text each
  // ("Elemento 'CNPJ' (emit): valor '123' não atende ao formato exigido").
  bool validate(std::string_view xml, std::vector<std::string>& errors);
  // The same with the errors joined by line breaks.
  bool validate(std::string_view xml, std::string& error);
  // The text already read as a tree (xml::parse): the schema is chosen by the text and the
  // tree is validated, without reading the text again.
  bool validate(std::string_view xml, xmlDoc* parsed, std::string& error);

  // Validates a document that is not signed yet: the schemas require a ds:Signature after
  // the signed element (NFe, evento, inutNFe), so a structurally valid placeholder is put in
  // its place before validating. A document that already carries a Signature is validated
  // as it stands.
  bool validateUnsigned(std::string_view xml, std::vector<std::string>& errors);
  bool validateUnsigned(std::string_view xml, std::string& error);

  // The schema file (name inside the folder) for a document; empty when the root is not
  // a known message.
  static std::string schemaFileFor(std::string_view xml);

  const std::string& folder() const { return xsd_.folder(); }

private:
  XsdValidator xsd_;
};

// A ds:Signature element that satisfies xmldsig-core-schema_v1.01.xsd, for validating and
// demonstrating unsigned documents only (its digest and value are zeros).
std::string placeholderSignature(std::string_view referenceId);
// The XML with a placeholder Signature before each closing </NFe>, </evento>, </inutNFe>
// that has none.
std::string withPlaceholderSignatures(std::string_view xml);

// Turns one libxml2 schema-validation message into a readable Portuguese text. `element`
// and `parent` are the local names of the node the message is about (may be empty).
std::string translateSchemaError(const std::string& message, const std::string& element,
                                 const std::string& parent);

// Where the schema package travels with the programs: "share/orlentis/schemas/nfe/<package>"
// in the program's folder or one of its three parents (an installed /usr/bin program finds
// /usr/share/orlentis/..., a built one the link CMake puts at the top of the build tree).
inline constexpr const char* kShippedSchemaPath = "share/orlentis/schemas/nfe/PL_010_V1.30";

// The default schema folder: ORL_NFE_SCHEMAS from the environment, else the shipped package
// found from the running program's folder, else "Schemas" beside the program.
std::string defaultSchemaFolder();
// True when `folder` holds the NF-e package (its status request schema is there).
bool holdsSchemaPackage(const std::string& folder);

}  // namespace fiscal::nfe
