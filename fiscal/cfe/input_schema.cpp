/*
 * Validates a sale or cancellation input against the schema text built into the program. The
 * schema is parsed only on first use, and the result or the parse error is kept in a
 * function-local static for every later call. validateInput checks in order that the schema
 * loaded, that the text is well-formed XML, and only then runs the libxml2 schema validator on the
 * parsed tree. Parser messages are appended to the schema's error as they come, while each
 * validation error becomes one "Linha N: message" line in the caller's string.
 */
#include "fiscal/cfe/input_schema.h"

#include <libxml/parser.h>
#include <libxml/xmlerror.h>
#include <libxml/xmlschemas.h>

#include <cstdarg>
#include <cstdio>
#include <memory>
#include <mutex>

#include "fiscal/nfe/xml_tree.h"

namespace fiscal::cfe {

namespace {

// Receives the printf-style messages of the schema parser; vsnprintf keeps at most 1023 characters
// of each, and they are appended back to back with no separator added.
void collect(void* context, const char* format, ...) {
  auto* out = static_cast<std::string*>(context);
  char buf[1024];
  va_list args;
  va_start(args, format);
  std::vsnprintf(buf, sizeof buf, format, args);
  va_end(args);
  *out += buf;
}

void collectStructured(void* context, const xmlError* error) {
  if (!error || !error->message) return;
  auto* out = static_cast<std::string*>(context);
  if (!out->empty()) *out += '\n';
  std::string message = error->message;
  while (!message.empty() && (message.back() == '\n' || message.back() == ' ')) message.pop_back();
  *out += "Linha " + std::to_string(error->line) + ": " + message;
}

struct Schema {
  xmlSchema* schema = nullptr;
  std::string error;
  ~Schema() {
    if (schema) xmlSchemaFree(schema);
  }
};

// Parsed once; kept until the program (or the library holding it, when it is unloaded) ends.
const Schema& schema() {
  static Schema s;
  static std::once_flag once;
  // call_once runs the parse for the first caller only and makes concurrent callers wait; an early
  // return with the error set still counts as done, so a failed parse is not retried.
  std::call_once(once, [] {
    const std::string text = inputSchemaText();
    xmlSchemaParserCtxt* ctxt = xmlSchemaNewMemParserCtxt(text.data(), static_cast<int>(text.size()));
    if (!ctxt) {
      s.error = "Esquema da entrada do CF-e não pôde ser lido";
      return;
    }
    xmlSchemaSetParserErrors(ctxt, collect, collect, &s.error);
    s.schema = xmlSchemaParse(ctxt);
    xmlSchemaFreeParserCtxt(ctxt);
    // Fallback for a parse that failed without reporting any message.
    if (!s.schema && s.error.empty()) s.error = "Esquema da entrada do CF-e inválido";
  });
  return s;
}

}  // namespace

bool validateInput(std::string_view xml, std::string& errors) {
  errors.clear();
  const Schema& s = schema();
  if (!s.schema) {
    errors = s.error;
    return false;
  }
  nfe::xml::Doc doc = nfe::xml::parse(xml);
  if (!doc) {
    errors = "Entrada do CF-e não é XML bem formado";
    return false;
  }
  // The unique_ptr frees the validation context on every return path below.
  std::unique_ptr<xmlSchemaValidCtxt, void (*)(xmlSchemaValidCtxt*)> ctxt(
      xmlSchemaNewValidCtxt(s.schema), xmlSchemaFreeValidCtxt);
  if (!ctxt) {
    errors = "Sem memória para validar a entrada do CF-e";
    return false;
  }
  xmlSchemaSetValidStructuredErrors(ctxt.get(), reinterpret_cast<xmlStructuredErrorFunc>(collectStructured),
                                    &errors);
  // libxml2 returns 0 when valid, a positive number when invalid and a negative one on an internal
  // error; only 0 counts as valid.
  const int rc = xmlSchemaValidateDoc(ctxt.get(), doc.get());
  if (rc != 0 && errors.empty()) errors = "Entrada do CF-e não atende ao esquema";
  return rc == 0;
}

}  // namespace fiscal::cfe
