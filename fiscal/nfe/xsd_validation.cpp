#include "fiscal/nfe/xsd_validation.h"

#include "fiscal/nfe/schema_validator.h"
#include "platform/platform.h"

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlschemas.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>

namespace fiscal::nfe {

namespace {

struct Collected {
  std::vector<std::string> errors;
};

std::string localName(const xmlNode* n) {
  return n && n->name ? reinterpret_cast<const char*>(n->name) : std::string();
}

void collect(void* context, const xmlError* e) {
  auto* c = static_cast<Collected*>(context);
  if (!e || !e->message) return;
  std::string message = e->message;
  while (!message.empty() && (message.back() == '\n' || message.back() == ' ')) message.pop_back();
  const auto* node = e->domain == XML_FROM_SCHEMASV ? static_cast<const xmlNode*>(e->node) : nullptr;
  std::string element, parent;
  if (node && node->type == XML_ELEMENT_NODE) {
    element = localName(node);
    if (node->parent && node->parent->type == XML_ELEMENT_NODE) parent = localName(node->parent);
  } else if (node && node->type == XML_ATTRIBUTE_NODE) {
    element = localName(node->parent);
  }
  // libxml2 follows a facet error with a second message that repeats it for the type.
  if (message.find("is not a valid value of the") != std::string::npos && !c->errors.empty()) return;
  c->errors.push_back(translateSchemaError(message, element, parent));
}

void ignore(void*, const char*, ...) {}
void ignoreStructured(void*, const xmlError*) {}

// Whether the text is valid, read straight through the parser; nothing is reported here.
// Texts with a DTD are left to the tree, whose parse reads entities and keeps the network
// off as everywhere else.
bool validAsStream(std::string_view xml, xmlSchema* schema) {
  if (!schema || xml.find("<!DOCTYPE") != std::string_view::npos) return false;
  xmlParserInputBufferPtr input =
      xmlParserInputBufferCreateStatic(xml.data(), static_cast<int>(xml.size()), XML_CHAR_ENCODING_NONE);
  if (!input) return false;
  xmlSchemaValidCtxtPtr v = xmlSchemaNewValidCtxt(schema);
  if (!v) {
    xmlFreeParserInputBuffer(input);
    return false;
  }
  xmlSchemaSetValidStructuredErrors(v, reinterpret_cast<xmlStructuredErrorFunc>(ignoreStructured), nullptr);
  // Only the parser's reports go to this handler; the validator's events are its own.
  xmlSAXHandler quiet{};
  quiet.initialized = XML_SAX2_MAGIC;
  quiet.warning = ignore;
  quiet.error = ignore;
  quiet.fatalError = ignore;
  quiet.serror = reinterpret_cast<xmlStructuredErrorFunc>(ignoreStructured);
  // The stream takes the input over, whatever the outcome.
  const int rc = xmlSchemaValidateStream(v, input, XML_CHAR_ENCODING_NONE, &quiet, nullptr);
  xmlSchemaFreeValidCtxt(v);
  return rc == 0;
}

}  // namespace

XsdValidator::XsdValidator(std::string folder, const XsdTexts& texts) : folder_(std::move(folder)), texts_(texts) {}

XsdValidator::~XsdValidator() {
  for (auto& [file, s] : cache_)
    if (s) xmlSchemaFree(s);
}

xmlSchema* XsdValidator::schema(const std::string& file, std::string& error) {
  std::lock_guard lock(mutex_);
  if (const auto it = cache_.find(file); it != cache_.end()) return it->second;
  const std::string path = (std::filesystem::path(folder_) / file).string();
  if (texts_.holdsPackage && !texts_.holdsPackage(folder_)) {
    error = texts_.missingPackage + folder_;
    return nullptr;
  }
  Collected c;
  xmlSchemaParserCtxtPtr parser = xmlSchemaNewParserCtxt(path.c_str());
  if (!parser) {
    error = "Não foi possível abrir o schema " + path;
    return nullptr;
  }
  xmlSchemaSetParserStructuredErrors(parser, reinterpret_cast<xmlStructuredErrorFunc>(collect), &c);
  xmlSchema* s = xmlSchemaParse(parser);
  xmlSchemaFreeParserCtxt(parser);
  if (!s) {
    error = "Schema inválido ou ausente: " + path;
    if (!c.errors.empty()) error += " (" + c.errors.front() + ")";
    return nullptr;  // not kept: the folder may be mended later
  }
  cache_[file] = s;
  return s;
}

bool XsdValidator::validate(std::string_view xml, const std::string& schemaFile, std::vector<std::string>& errors) {
  std::string error;
  if (!schema(schemaFile, error)) {
    errors.assign({error});
    return false;
  }
  if (xml.size() > 0x7fffffff) {
    errors.assign({texts_.tooLarge});
    return false;
  }
  // Most texts are valid: the parser's events are validated as they come, with no tree.
  // A text that fails is read again as a tree, whose nodes name the elements in the errors.
  if (validAsStream(xml, schema(schemaFile, error))) {
    errors.clear();
    return true;
  }
  xmlDocPtr doc = xmlReadMemory(xml.data(), static_cast<int>(xml.size()), texts_.documentName, nullptr,
                                XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
  const bool valid = validate(doc, schemaFile, errors);
  xmlFreeDoc(doc);
  return valid;
}

bool XsdValidator::validate(xmlDoc* doc, const std::string& schemaFile, std::vector<std::string>& errors) {
  errors.clear();
  std::string error;
  xmlSchema* s = schema(schemaFile, error);
  if (!s) {
    errors.push_back(error);
    return false;
  }
  if (!doc) {
    errors.push_back(texts_.malformed);
    return false;
  }
  Collected c;
  xmlSchemaValidCtxtPtr v = xmlSchemaNewValidCtxt(s);
  xmlSchemaSetValidStructuredErrors(v, reinterpret_cast<xmlStructuredErrorFunc>(collect), &c);
  const int rc = xmlSchemaValidateDoc(v, doc);
  xmlSchemaFreeValidCtxt(v);
  errors = std::move(c.errors);
  if (rc != 0 && errors.empty()) errors.push_back(texts_.invalid + schemaFile);
  return rc == 0;
}

std::string rootElementName(std::string_view xml) {
  std::size_t p = 0;
  for (;;) {
    p = xml.find('<', p);
    if (p == std::string_view::npos || p + 1 >= xml.size()) return {};
    if (xml[p + 1] == '?' || xml[p + 1] == '!') {
      ++p;
      continue;
    }
    break;
  }
  std::size_t e = p + 1;
  while (e < xml.size() && xml[e] != ' ' && xml[e] != '>' && xml[e] != '/' && xml[e] != '\t' && xml[e] != '\n' &&
         xml[e] != '\r')
    ++e;
  std::string name(xml.substr(p + 1, e - p - 1));
  if (const std::size_t colon = name.find(':'); colon != std::string::npos) name.erase(0, colon + 1);
  return name;
}

std::string joinErrors(const std::vector<std::string>& errors) {
  std::string joined;
  for (const std::string& e : errors) {
    if (!joined.empty()) joined += '\n';
    joined += e;
  }
  return joined;
}

std::string findSchemaPackage(const char* relativePath, const char* envVar, const char* fallbackName,
                              bool (*holdsPackage)(const std::string& folder)) {
  if (const char* env = std::getenv(envVar); env && *env) return env;
  // The shipped package does not move while the program runs: where it was found is kept,
  // so each document does not walk the folders again.
  static std::mutex mutex;
  static std::map<std::string, std::string> found;
  const std::lock_guard<std::mutex> lock(mutex);
  if (const auto known = found.find(relativePath); known != found.end()) return known->second;
  const std::string start = platform::programFolder();
  std::filesystem::path folder = std::filesystem::path(start).lexically_normal();
  if (!folder.has_filename()) folder = folder.parent_path();  // "bin/" names "bin"
  for (int level = 0; level < 4 && !folder.empty(); ++level) {
    const std::filesystem::path candidate = folder / relativePath;
    if (holdsPackage(candidate.string())) return found[relativePath] = candidate.string();
    if (folder == folder.parent_path()) break;
    folder = folder.parent_path();
  }
  return (std::filesystem::path(start) / fallbackName).string();
}

}  // namespace fiscal::nfe
