// Validation of the GNRE messages with libxml2 against the official schema package of the
// portal, shipped with the programs in share/orlentis/schemas/gnre. The schema is chosen by
// the message's root element; each schema file is parsed once per validator and kept.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "fiscal/nfe/xsd_validation.h"

namespace fiscal::gnre {

// Where the package travels with the programs: in the program's folder or one of its three
// parents (an installed /usr/bin program finds /usr/share/orlentis/..., a built one the link
// CMake puts at the top of the build tree).
inline constexpr const char* kShippedSchemaPath = "share/orlentis/schemas/gnre";

// ORL_GNRE_SCHEMAS from the environment, else the shipped package found from the running
// program's folder, else "Schemas_GNRE" beside the program.
std::string defaultSchemaFolder();
// True when `folder` holds the package (its lot schema is there).
bool holdsSchemaPackage(const std::string& folder);

class Schemas {
public:
  explicit Schemas(std::string folder);
  Schemas(const Schemas&) = delete;
  Schemas& operator=(const Schemas&) = delete;

  // The schema file for a message by its root: TLote_GNRE, TConsLote_GNRE, TRetLote_GNRE,
  // TResultLote_GNRE, TConsultaConfigUf, TConfigUf. Empty for anything else.
  static std::string schemaFileFor(std::string_view xml);

  // False with one readable Portuguese text per problem ("Elemento 'cep'
  // (contribuinteEmitente): valor '123' não atende ao formato exigido"). Safe to call from
  // several threads.
  bool validate(std::string_view xml, std::vector<std::string>& errors);
  // The same with the problems joined by line breaks.
  bool validate(std::string_view xml, std::string& error);

  const std::string& folder() const { return xsd_.folder(); }

private:
  nfe::XsdValidator xsd_;
};

}  // namespace fiscal::gnre
