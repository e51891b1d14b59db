/*
 * Validates NF-e messages against XSD files. schemaFileFor picks the file name from the root
 * element, and for events also from the tpEvento text. validate hands the text and that file to
 * the XsdValidator member. translateSchemaError rewrites libxml2 messages as Portuguese texts. For
 * unsigned documents, withPlaceholderSignatures first inserts a placeholder Signature before
 * closing NFe, evento or inutNFe tags, so the Signature the schemas require is present. The string
 * overloads turn the error list into one text through joinErrors.
 */
#include "fiscal/nfe/schema_validator.h"

#include <algorithm>
#include <filesystem>
#include <regex>

namespace fiscal::nfe {

namespace {

std::string stripNs(std::string s) {
  static const std::regex ns(R"(\{https?://[^}]*\})");
  return std::regex_replace(s, ns, "");
}

// Builds the location prefix of every translated message: element "CNPJ" with parent "emit" gives
// "Elemento 'CNPJ' (emit)", and an empty parent leaves out the parentheses.
std::string where(const std::string& element, const std::string& parent) {
  std::string s = "Elemento '" + element + "'";
  if (!parent.empty()) s += " (" + parent + ")";
  return s;
}

}  // namespace

// The patterns below are tried in order and the first match decides the text. A message that
// matches none keeps its namespace-free text after the location prefix. Each regex is a
// function-local static, so it is compiled once on first use.
std::string translateSchemaError(const std::string& raw, const std::string& element, const std::string& parent) {
  const std::string m = stripNs(raw);
  std::smatch g;
  std::string el = element;
  static const std::regex elemRe(R"(^Element '([^']+)')");
  // An element named in the message itself takes precedence over the `element` argument.
  if (std::regex_search(m, g, elemRe)) el = g[1];
  // For attribute messages the detail after the colon is translated recursively under a dummy
  // "Element 'x': " prefix, which the recursive where() renders as "Elemento 'x'". Cutting that
  // prefix's length leaves only the translated detail. For example, "Element 'infNFe', attribute
  // 'versao': [facet 'pattern'] The value '3' ..." gives "Atributo 'versao' do elemento 'infNFe':
  // valor '3' não atende ao formato exigido".
  static const std::regex attrRe(R"(^Element '([^']+)', attribute '([^']+)': (.*)$)");
  if (std::regex_search(m, g, attrRe)) {
    return "Atributo '" + g[2].str() + "' do elemento '" + g[1].str() + "': " +
           translateSchemaError("Element 'x': " + g[3].str(), g[1], "").substr(std::string("Elemento 'x': ").size());
  }
  const std::string w = where(el, parent);
  // Group 1 matches when libxml2 says "one of", and the group 2 list is then shown as
  // alternatives; otherwise group 2 is a single name shown in quotes.
  static const std::regex missing(R"(Missing child element\(s\)\. Expected is( one of)? \( ([^)]*) \))");
  if (std::regex_search(m, g, missing))
    return w + ": falta o elemento obrigatório " + (g[1].matched ? "(um de: " + g[2].str() + ")" : "'" + g[2].str() + "'");
  // Group 3 holds the expected names and matches only when the message lists them; group 2 again
  // marks "one of". A single expected name gets the hint that it is absent or out of order.
  static const std::regex unexpected(R"(This element is not expected\.( Expected is( one of)? \( ([^)]*) \))?)");
  if (std::regex_search(m, g, unexpected)) {
    std::string s = w + ": elemento não esperado nesta posição";
    if (g[3].matched) s += g[2].matched ? "; esperado um de: " + g[3].str() : "; esperado '" + g[3].str() + "' (ausente ou fora de ordem)";
    return s;
  }
  static const std::regex pattern(R"(\[facet 'pattern'\] The value '([^']*)' is not accepted by the pattern)");
  if (std::regex_search(m, g, pattern)) return w + ": valor '" + g[1].str() + "' não atende ao formato exigido";
  static const std::regex enumeration(R"(\[facet 'enumeration'\] The value '([^']*)' is not an element of the set \{([^}]*)\})");
  if (std::regex_search(m, g, enumeration))
    return w + ": valor '" + g[1].str() + "' não é um dos valores permitidos (" + g[2].str() + ")";
  // The quoted value is optional in the pattern, so messages that name the value and messages that
  // do not are both matched.
  static const std::regex maxLen(R"(\[facet 'maxLength'\] The value (?:'[^']*' )?has a length of '(\d+)'; this exceeds the allowed maximum length of '(\d+)')");
  if (std::regex_search(m, g, maxLen))
    return w + ": texto com " + g[1].str() + " caracteres excede o máximo de " + g[2].str();
  static const std::regex minLen(R"(\[facet 'minLength'\] The value (?:'[^']*' )?has a length of '(\d+)'; this underruns the allowed minimum length of '(\d+)')");
  // A reported length of "0" adds the note that the element is empty.
  if (std::regex_search(m, g, minLen))
    return w + ": texto com " + g[1].str() + " caracteres é menor que o mínimo de " + g[2].str() +
           (g[1].str() == "0" ? " (elemento vazio)" : "");
  static const std::regex len(R"(\[facet 'length'\] The value (?:'[^']*' )?has a length of '(\d+)'; this differs from the allowed length of '(\d+)')");
  if (std::regex_search(m, g, len))
    return w + ": texto com " + g[1].str() + " caracteres, o tamanho exigido é " + g[2].str();
  // Covers the plain, local, list and atomic type wordings of the same libxml2 message.
  static const std::regex notValid(R"('([^']*)' is not a valid value of the (local |list )?(atomic )?type)");
  if (std::regex_search(m, g, notValid)) return w + ": valor '" + g[1].str() + "' inválido para o tipo do campo";
  static const std::regex attrMissing(R"(The attribute '([^']+)' is required but missing)");
  if (std::regex_search(m, g, attrMissing)) return w + ": falta o atributo obrigatório '" + g[1].str() + "'";
  static const std::regex noDecl(R"(No matching global declaration available for the validation root)");
  if (std::regex_search(m, g, noDecl)) return w + ": o elemento raiz não corresponde ao schema escolhido";
  static const std::regex elementOnly(R"(Character content other than whitespace is not allowed)");
  if (std::regex_search(m, g, elementOnly)) return w + ": texto não permitido dentro deste grupo";
  static const std::regex notAllowedAttr(R"(The attribute '([^']+)' is not allowed)");
  if (std::regex_search(m, g, notAllowedAttr)) return w + ": atributo '" + g[1].str() + "' não permitido";
  return w + ": " + m;
}

// A folder counts as the package when consStatServ_v4.00.xsd is a regular file in it. The
// error_code overload makes a filesystem failure return false instead of throwing, and an empty
// name is rejected before the filesystem is touched.
bool holdsSchemaPackage(const std::string& folder) {
  std::error_code ec;
  return !folder.empty() &&
         std::filesystem::is_regular_file(std::filesystem::path(folder) / "consStatServ_v4.00.xsd", ec);
}

// findSchemaPackage receives the shipped relative path, the environment variable name, the
// fallback folder name and the test each candidate folder must pass.
std::string defaultSchemaFolder() {
  return findSchemaPackage(kShippedSchemaPath, "ORL_NFE_SCHEMAS", "Schemas", holdsSchemaPackage);
}

namespace {
// Fixed texts handed to XsdValidator for its own messages about unreadable, oversized or invalid
// documents.
const XsdTexts kTexts{
    .documentName = "document.xml",
    .malformed = "Texto XML mal formado: não foi possível interpretar o documento",
    .tooLarge = "Documento XML grande demais",
    .invalid = "Documento inválido segundo o schema ",
};
}  // namespace

SchemaValidator::SchemaValidator(std::string schemaFolder) : xsd_(std::move(schemaFolder), kTexts) {}

// tp holds the six characters after the first "<tpEvento>" anywhere in the text (10 is the tag's
// length); substr stops at the end of the text. For the three event roots, 110111 selects the
// cancellation schema, 110110 the CC-e schema, and any other value or no tpEvento selects the
// generic event schema.
std::string SchemaValidator::schemaFileFor(std::string_view xml) {
  const std::string root = rootElementName(xml);
  // The event type tells apart the schemas of the events (cancellation, CC-e, others).
  std::string tp;
  if (const auto t = xml.find("<tpEvento>"); t != std::string_view::npos) tp = std::string(xml.substr(t + 10, 6));
  if (root == "NFe") return "nfe_v4.00.xsd";
  if (root == "nfeProc") return "procNFe_v4.00.xsd";
  if (root == "enviNFe") return "enviNFe_v4.00.xsd";
  if (root == "retEnviNFe") return "retEnviNFe_v4.00.xsd";
  if (root == "inutNFe") return "inutNFe_v4.00.xsd";
  if (root == "retInutNFe") return "retInutNFe_v4.00.xsd";
  if (root == "ProcInutNFe") return "procInutNFe_v4.00.xsd";
  if (root == "consSitNFe") return "consSitNFe_v4.00.xsd";
  if (root == "retConsSitNFe") return "retConsSitNFe_v4.00.xsd";
  if (root == "consStatServ") return "consStatServ_v4.00.xsd";
  if (root == "retConsStatServ") return "retConsStatServ_v4.00.xsd";
  if (root == "consReciNFe") return "consReciNFe_v4.00.xsd";
  if (root == "retConsReciNFe") return "retConsReciNFe_v4.00.xsd";
  if (root == "envEvento") {
    if (tp == "110111") return "envEventoCancNFe_v1.00.xsd";
    if (tp == "110110") return "envCCe_v1.00.xsd";
    return "envEvento_v1.00.xsd";
  }
  if (root == "procEventoNFe") {
    if (tp == "110111") return "procEventoCancNFe_v1.00.xsd";
    if (tp == "110110") return "procCCeNFe_v1.00.xsd";
    return "procEventoNFe_v1.00.xsd";
  }
  if (root == "retEnvEvento") {
    if (tp == "110111") return "retEnvEventoCancNFe_v1.00.xsd";
    if (tp == "110110") return "retEnvCCe_v1.00.xsd";
    return "retEnvEvento_v1.00.xsd";
  }
  // An unknown root yields an empty name, which the validate overloads report as an unrecognised
  // document.
  return {};
}

bool SchemaValidator::validate(std::string_view xml, std::vector<std::string>& errors) {
  const std::string file = schemaFileFor(xml);
  // assign replaces anything the caller's vector held with the single unrecognised-root message.
  if (file.empty()) {
    errors.assign({"Documento XML não reconhecido: elemento raiz sem schema conhecido"});
    return false;
  }
  return xsd_.validate(xml, file, errors);
}

// The Reference URI is "#" plus the given id, pointing at the Id attribute of the element being
// signed.
std::string placeholderSignature(std::string_view referenceId) {
  return "<Signature xmlns=\"http://www.w3.org/2000/09/xmldsig#\"><SignedInfo>"
         "<CanonicalizationMethod Algorithm=\"http://www.w3.org/TR/2001/REC-xml-c14n-20010315\"/>"
         "<SignatureMethod Algorithm=\"http://www.w3.org/2000/09/xmldsig#rsa-sha1\"/><Reference URI=\"#" +
         std::string(referenceId) +
         "\"><Transforms><Transform Algorithm=\"http://www.w3.org/2000/09/xmldsig#enveloped-signature\"/>"
         "<Transform Algorithm=\"http://www.w3.org/TR/2001/REC-xml-c14n-20010315\"/></Transforms>"
         "<DigestMethod Algorithm=\"http://www.w3.org/2000/09/xmldsig#sha1\"/>"
         "<DigestValue>AAAAAAAAAAAAAAAAAAAAAAAAAAA=</DigestValue></Reference></SignedInfo>"
         "<SignatureValue>AAAA</SignatureValue><KeyInfo><X509Data><X509Certificate>AAAA</X509Certificate>"
         "</X509Data></KeyInfo></Signature>";
}

// Each pass finds the nearest of the three closing tags at or after pos; a tag not found gives
// npos, which never wins the comparison. The text up to that tag is copied, a placeholder is added
// when the check below finds no Signature for the element being closed, and then the closing tag
// is copied before the search moves past it.
std::string withPlaceholderSignatures(std::string_view xml) {
  std::string out;
  std::size_t pos = 0;
  static const char* kParents[] = {"</NFe>", "</evento>", "</inutNFe>"};
  for (;;) {
    std::size_t best = std::string_view::npos, len = 0;
    for (const char* p : kParents) {
      const std::size_t f = xml.find(p, pos);
      if (f < best) {
        best = f;
        len = std::char_traits<char>::length(p);
      }
    }
    // No closing tag is left; the remainder of the text is copied after the loop.
    if (best == std::string_view::npos) break;
    out.append(xml.substr(pos, best - pos));
    // Only when the element just closed carries no Signature of its own.
    const std::size_t lastSig = out.rfind("</Signature>");
    const std::size_t lastOpen = std::max({out.rfind("<NFe"), out.rfind("<evento"), out.rfind("<inutNFe")});
    if (lastSig == std::string::npos || (lastOpen != std::string::npos && lastSig < lastOpen)) {
      std::string id = "ID";
      // The Reference takes the value of the first Id attribute found from the chosen start; with
      // no Id it falls back to "ID".
      const std::size_t idPos = out.find("Id=\"", lastOpen == std::string::npos ? 0 : lastOpen);
      if (idPos != std::string::npos) id = out.substr(idPos + 4, out.find('"', idPos + 4) - idPos - 4);
      out += placeholderSignature(id);
    }
    out.append(xml.substr(best, len));
    pos = best + len;
  }
  out.append(xml.substr(pos));
  return out;
}

// Validation and its error messages concern the text with the placeholders, not the caller's
// original text.
bool SchemaValidator::validateUnsigned(std::string_view xml, std::vector<std::string>& errors) {
  return validate(withPlaceholderSignatures(xml), errors);
}

bool SchemaValidator::validateUnsigned(std::string_view xml, std::string& error) {
  return validate(withPlaceholderSignatures(xml), error);
}

// The root is still read from the text to choose the schema, while the already parsed tree goes to
// XsdValidator. An unknown root gives the same message as the other overloads, joined into
// `error`.
bool SchemaValidator::validate(std::string_view xml, xmlDoc* parsed, std::string& error) {
  const std::string file = schemaFileFor(xml);
  std::vector<std::string> errors;
  if (file.empty()) {
    errors.assign({"Documento XML não reconhecido: elemento raiz sem schema conhecido"});
  } else if (xsd_.validate(parsed, file, errors)) {
    return true;
  }
  error = joinErrors(errors);
  return false;
}

bool SchemaValidator::validate(std::string_view xml, std::string& error) {
  std::vector<std::string> errors;
  if (validate(xml, errors)) return true;
  error = joinErrors(errors);
  return false;
}

}  // namespace fiscal::nfe
