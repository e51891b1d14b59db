// The libxml2 machinery behind the schema validation of our fiscal messages (NF-e, GNRE):
// a folder of XSD files whose schemas are parsed once and kept, the validation of an XML
// text against one of them with the errors in readable Portuguese, a cheap look at the
// root element, and the search for a schema package shipped with the programs.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

typedef struct _xmlSchema xmlSchema;
typedef struct _xmlDoc xmlDoc;

namespace fiscal::nfe {

// The texts a family of messages gives its own errors ("documento" for the NF-e,
// "mensagem" for the GNRE).
struct XsdTexts {
  const char* documentName;  // the name libxml2 gives the text it parses
  const char* malformed;     // the text is not well-formed XML
  const char* tooLarge;      // the text exceeds what libxml2 parses from memory
  const char* invalid;       // rejected without a message of its own; the schema file follows
  // When set, checked before a schema is first parsed; missingPackage, followed by the
  // folder, is the error when the folder does not hold the package.
  bool (*holdsPackage)(const std::string& folder) = nullptr;
  const char* missingPackage = nullptr;
};

// Validates XML texts against the XSD files of one folder. Each schema file is parsed once
// and kept (a file that fails to parse is not kept: the folder may be mended later). Safe
// to call from several threads.
class XsdValidator {
public:
  XsdValidator(std::string folder, const XsdTexts& texts);
  ~XsdValidator();
  XsdValidator(const XsdValidator&) = delete;
  XsdValidator& operator=(const XsdValidator&) = delete;

  // Validates the text against `schemaFile` (a name inside the folder). False with the
  // errors, one readable Portuguese text each.
  bool validate(std::string_view xml, const std::string& schemaFile, std::vector<std::string>& errors);
  // The same for a text already read as a tree, parsed as validate reads it (network off,
  // whitespace kept): it is not read again. The tree is left as it is.
  bool validate(xmlDoc* doc, const std::string& schemaFile, std::vector<std::string>& errors);

  const std::string& folder() const { return folder_; }

private:
  xmlSchema* schema(const std::string& file, std::string& error);

  std::string folder_;
  XsdTexts texts_;
  std::mutex mutex_;
  std::map<std::string, xmlSchema*> cache_;
};

// The local name of the root element, found without parsing the whole text; empty when
// there is none.
std::string rootElementName(std::string_view xml);

// The errors joined by line breaks.
std::string joinErrors(const std::vector<std::string>& errors);

// The folder of a schema package: `envVar` from the environment, else `relativePath` in the
// running program's folder or one of its three parents when it holds the package, else
// `fallbackName` beside the program.
std::string findSchemaPackage(const char* relativePath, const char* envVar, const char* fallbackName,
                              bool (*holdsPackage)(const std::string& folder));

}  // namespace fiscal::nfe
