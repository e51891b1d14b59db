/*
 * Validates GNRE messages by picking the schema file from the message's root element name and
 * handing the message and that file to the shared nfe::XsdValidator. The validator is built with
 * this module's Portuguese texts and its package check. The default folder is whatever
 * nfe::findSchemaPackage returns when given the shipped path, the environment variable's name, a
 * fallback folder name and the same check.
 */
#include "fiscal/gnre/schemas.h"

#include <filesystem>

namespace fiscal::gnre {

bool holdsSchemaPackage(const std::string& folder) {
  std::error_code ec;
  // The error_code overload never throws; an unreadable path counts as absent. An empty folder is
  // refused before a relative path is formed.
  return !folder.empty() && std::filesystem::is_regular_file(std::filesystem::path(folder) / "lote_gnre_v2.00.xsd", ec);
}

std::string defaultSchemaFolder() {
  return nfe::findSchemaPackage(kShippedSchemaPath, "ORL_GNRE_SCHEMAS", "Schemas_GNRE", holdsSchemaPackage);
}

namespace {
const nfe::XsdTexts kTexts{
    .documentName = "gnre.xml",
    .malformed = "Texto XML mal formado: não foi possível interpretar a mensagem",
    .tooLarge = "Mensagem XML grande demais",
    .invalid = "Mensagem inválida segundo o schema ",
    .holdsPackage = holdsSchemaPackage,
    .missingPackage = "Pasta de schemas da GNRE sem o pacote oficial: ",
};
}  // namespace

Schemas::Schemas(std::string folder) : xsd_(std::move(folder), kTexts) {}

// An unknown root yields an empty name, which validate turns into a single error without touching
// the schema files.
std::string Schemas::schemaFileFor(std::string_view xml) {
  const std::string root = nfe::rootElementName(xml);
  if (root == "TLote_GNRE") return "lote_gnre_v2.00.xsd";
  if (root == "TConsLote_GNRE") return "lote_gnre_consulta_v1.00.xsd";
  if (root == "TRetLote_GNRE") return "lote_gnre_recibo_v1.00.xsd";
  if (root == "TResultLote_GNRE") return "lote_gnre_result_v2.00.xsd";
  if (root == "TConsultaConfigUf") return "consulta_config_uf_v1.00.xsd";
  if (root == "TConfigUf") return "config_uf_v1.00.xsd";
  return {};
}

bool Schemas::validate(std::string_view xml, std::vector<std::string>& errors) {
  const std::string file = schemaFileFor(xml);
  if (file.empty()) {
    errors.assign({"Mensagem XML não reconhecida: elemento raiz sem schema da GNRE"});
    return false;
  }
  return xsd_.validate(xml, file, errors);
}

bool Schemas::validate(std::string_view xml, std::string& error) {
  std::vector<std::string> errors;
  if (validate(xml, errors)) return true;
  // All problems become one text for callers that show a single message.
  error = nfe::joinErrors(errors);
  return false;
}

}  // namespace fiscal::gnre
