#include "fiscal/nfe/xml_signature.h"

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/valid.h>
#include <libxml/xmlerror.h>
#include <libxml/xmlsave.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <xmlsec/base64.h>
#include <xmlsec/crypto.h>
#include <xmlsec/errors.h>
#include <xmlsec/keys.h>
#include <xmlsec/openssl/evp.h>
#include <xmlsec/openssl/x509.h>
#include <xmlsec/transforms.h>
#include <xmlsec/xmldsig.h>
#include <xmlsec/xmlsec.h>
#include <xmlsec/xmltree.h>

#include <climits>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "fiscal/nfe/subtree_c14n.h"

namespace fiscal::nfe {

namespace {

constexpr const char* kDsigNs = "http://www.w3.org/2000/09/xmldsig#";
constexpr const char* kC14n = "http://www.w3.org/TR/2001/REC-xml-c14n-20010315";
constexpr const char* kRsaSha1 = "http://www.w3.org/2000/09/xmldsig#rsa-sha1";
constexpr const char* kEnveloped = "http://www.w3.org/2000/09/xmldsig#enveloped-signature";
constexpr const char* kSha1 = "http://www.w3.org/2000/09/xmldsig#sha1";

const xmlChar* X(const char* text) { return reinterpret_cast<const xmlChar*>(text); }
std::string S(const xmlChar* text) { return text ? reinterpret_cast<const char*>(text) : ""; }

// xmlsec reports through a callback; the last message of this thread explains a failure.
thread_local std::string lastXmlsecError;

extern "C" void rememberXmlsecError(const char*, int, const char* func, const char*, const char* subject, int reason,
                                    const char* msg) {
  // The first report is the cause; the ones after it only say which callers gave up.
  if (!lastXmlsecError.empty()) return;
  const char* reasonText = xmlSecErrorsGetMsg(reason);
  lastXmlsecError = std::string(func ? func : "?") + ": " + (reasonText ? reasonText : "") +
                    (msg && *msg ? std::string("; ") + msg : std::string()) +
                    (subject && *subject ? std::string(" (") + subject + ")" : std::string());
}

// xmlsec and its OpenSSL back end start once per process and stay up until it ends:
// shutting them down while another thread signs would pull the ground from under it.
bool initialise(std::string& error) {
  static std::once_flag once;
  static std::string failure;
  std::call_once(once, [] {
    xmlInitParser();
    if (xmlSecInit() < 0) {
      failure = "Falha ao iniciar a biblioteca de assinatura (xmlsec)";
    } else if (xmlSecCheckVersion() != 1) {
      failure = "Versão incompatível da biblioteca de assinatura (xmlsec)";
    } else if (xmlSecCryptoAppInit(nullptr) < 0 || xmlSecCryptoInit() < 0) {
      failure = "Falha ao iniciar a criptografia da biblioteca de assinatura (xmlsec-openssl)";
    } else {
      xmlSecErrorsSetCallback(rememberXmlsecError);
      // The authorizers refuse line breaks the document did not have: Base64 values on one
      // line, and no line feeds around the nodes xmlsec fills in.
      // xmlsec wants a positive width, so the width is one no value of ours reaches.
      xmlSecBase64SetDefaultLineSize(1 << 20);
      xmlSecSetDefaultLineFeed(X(""));
    }
  });
  if (!failure.empty()) error = failure;
  return failure.empty();
}

struct DocFree {
  void operator()(xmlDoc* doc) const { xmlFreeDoc(doc); }
};
using Doc = std::unique_ptr<xmlDoc, DocFree>;

std::string oneLine(std::string text) {
  for (char& c : text)
    if (c == '\n' || c == '\r') c = ' ';
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

bool parse(std::string_view xml, Doc& doc, std::string& error) {
  if (xml.empty()) {
    error = "Documento XML vazio";
    return false;
  }
  if (xml.size() > static_cast<size_t>(INT_MAX)) {
    error = "Documento XML grande demais";
    return false;
  }
  xmlParserCtxtPtr ctxt = xmlNewParserCtxt();
  if (!ctxt) {
    error = "Memória insuficiente para ler o XML";
    return false;
  }
  // No network, no entity expansion, and whitespace kept: it belongs to the signed text.
  doc.reset(xmlCtxtReadMemory(ctxt, xml.data(), static_cast<int>(xml.size()), nullptr, "UTF-8",
                              XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING));
  if (!doc) {
    const xmlError* e = xmlCtxtGetLastError(ctxt);
    error = "XML mal formado";
    if (e && e->message) error += " (linha " + std::to_string(e->line) + "): " + oneLine(e->message);
    xmlFreeParserCtxt(ctxt);
    return false;
  }
  xmlFreeParserCtxt(ctxt);
  if (doc->intSubset || doc->extSubset) {
    error = "Documento com DOCTYPE não é aceito";
    return false;
  }
  if (!xmlDocGetRootElement(doc.get())) {
    error = "Documento XML sem elemento raiz";
    return false;
  }
  return true;
}

// Asked of every element of a document: compared in place, with no copies of the names.
bool isDsig(const xmlNode* node, const char* name) {
  return node && node->type == XML_ELEMENT_NODE && node->ns && node->ns->href &&
         xmlStrEqual(node->name, X(name)) && xmlStrEqual(node->ns->href, X(kDsigNs));
}

template <typename Visit>
void eachElement(xmlNode* node, Visit&& visit) {
  for (; node; node = node->next) {
    if (node->type != XML_ELEMENT_NODE) continue;
    visit(node);
    eachElement(node->children, visit);
  }
}

std::vector<xmlNode*> dsigChildren(xmlNode* parent, const char* name) {
  std::vector<xmlNode*> found;
  for (xmlNode* child = parent ? parent->children : nullptr; child; child = child->next)
    if (isDsig(child, name)) found.push_back(child);
  return found;
}

// Every Id attribute becomes an XML ID, so "#Id" references resolve. A repeated Id is
// refused: it would let a signature cover one element while another is read.
bool registerIds(xmlDoc* doc, std::string& error) {
  bool ok = true;
  eachElement(xmlDocGetRootElement(doc), [&](xmlNode* element) {
    xmlAttr* attr = xmlHasNsProp(element, X("Id"), nullptr);
    if (!ok || !attr) return;
    xmlChar* value = xmlNodeListGetString(doc, attr->children, 1);
    std::string id = S(value);
    if (xmlAttr* other = xmlGetID(doc, value); other && other != attr) {
      error = "Id repetido no documento: " + id;
      ok = false;
    } else if (!other && xmlAddID(nullptr, doc, value, attr) == nullptr) {
      error = "Id inválido no documento: " + id;
      ok = false;
    }
    xmlFree(value);
  });
  return ok;
}

xmlNode* addDsig(xmlNode* parent, xmlNs* ns, const char* name, const char* algorithm = nullptr) {
  xmlNode* node = xmlNewChild(parent, ns, X(name), nullptr);
  if (algorithm) xmlNewProp(node, X("Algorithm"), X(algorithm));
  return node;
}

// The Signature skeleton of the profile, with empty values for xmlsec to fill.
xmlNode* signatureTemplate(xmlDoc* doc, const std::string& id) {
  xmlNode* signature = xmlNewDocNode(doc, nullptr, X("Signature"), nullptr);
  xmlNs* ns = xmlNewNs(signature, X(kDsigNs), nullptr);
  xmlSetNs(signature, ns);
  xmlNode* signedInfo = addDsig(signature, ns, "SignedInfo");
  addDsig(signedInfo, ns, "CanonicalizationMethod", kC14n);
  addDsig(signedInfo, ns, "SignatureMethod", kRsaSha1);
  xmlNode* reference = addDsig(signedInfo, ns, "Reference");
  xmlNewProp(reference, X("URI"), X(("#" + id).c_str()));
  xmlNode* transforms = addDsig(reference, ns, "Transforms");
  addDsig(transforms, ns, "Transform", kEnveloped);
  addDsig(transforms, ns, "Transform", kC14n);
  addDsig(reference, ns, "DigestMethod", kSha1);
  addDsig(reference, ns, "DigestValue");
  addDsig(signature, ns, "SignatureValue");
  addDsig(addDsig(addDsig(signature, ns, "KeyInfo"), ns, "X509Data"), ns, "X509Certificate");
  return signature;
}

// The first dsig child of that name (the template made here always has it).
xmlNode* dsigChild(xmlNode* parent, const char* name) {
  for (xmlNode* c = parent ? parent->children : nullptr; c; c = c->next)
    if (isDsig(c, name)) return c;
  return nullptr;
}

bool canonicalSubtree(xmlDoc* doc, xmlNode* apex, xmlNode* excluded, std::string& out) {
  // Written straight from the tree; libxml2 takes what that writer leaves to it.
  return canonicalElement(apex, excluded, out) || libxmlCanonicalElement(doc, apex, excluded, out);
}

std::string base64(const unsigned char* data, size_t size) {
  std::string out(4 * ((size + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), data,
                                static_cast<int>(size));
  out.resize(n > 0 ? static_cast<size_t>(n) : 0);
  return out;
}

bool rsaSha1(const net::Certificate& certificate, const std::string& data, std::string& value) {
  EVP_PKEY* key = certificate.privateKey();
  if (!key) return false;
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  const int size = EVP_PKEY_get_size(key);
  if (!ctx || size <= 0 || EVP_DigestSignInit(ctx.get(), nullptr, EVP_sha1(), nullptr, key) != 1)
    return false;
  size_t length = static_cast<size_t>(size);
  std::vector<unsigned char> signature(length);
  if (EVP_DigestSign(ctx.get(), signature.data(), &length,
                     reinterpret_cast<const unsigned char*>(data.data()), data.size()) != 1)
    return false;
  value = base64(signature.data(), length);
  return true;
}

bool signElement(xmlDoc* doc, xmlNode* element, const net::Certificate& certificate, std::string& error) {
  const std::string name = S(element->name);
  xmlAttr* idAttr = xmlHasNsProp(element, X("Id"), nullptr);
  xmlChar* idValue = idAttr ? xmlNodeListGetString(doc, idAttr->children, 1) : nullptr;
  std::string id = S(idValue);
  xmlFree(idValue);
  if (id.empty()) {
    error = "Elemento " + name + " sem atributo Id";
    return false;
  }
  xmlNode* parent = element->parent;
  if (!parent || parent->type != XML_ELEMENT_NODE) {
    error = "Elemento " + name + " não pode ser a raiz do documento assinado";
    return false;
  }
  xmlNode* signature = signatureTemplate(doc, id);
  if (!signature) {
    error = "Memória insuficiente para assinar";
    return false;
  }
  // A signature already there is replaced where it stands; otherwise the new one closes the
  // parent, which puts it after infNFeSupl when an NFC-e already carries its QR code.
  std::vector<xmlNode*> existing = dsigChildren(parent, "Signature");
  if (!existing.empty()) {
    xmlReplaceNode(existing.front(), signature);
    xmlFreeNode(existing.front());
    for (size_t i = 1; i < existing.size(); ++i) {
      xmlUnlinkNode(existing[i]);
      xmlFreeNode(existing[i]);
    }
  } else {
    xmlAddChild(parent, signature);
  }

  // The profile is fixed (C14N 1.0, SHA-1, RSA-SHA1), so the values are computed here with
  // the certificate's own key object: going through a generic signing context costs a fresh
  // copy of the key, and its blinding set-up, on every document.
  std::string canonical;
  if (!canonicalSubtree(doc, element, signature, canonical)) {
    error = "Falha ao canonicalizar " + name + " (Id " + id + ")";
    return false;
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int digestLength = 0;
  if (!EVP_Digest(canonical.data(), canonical.size(), digest, &digestLength, EVP_sha1(), nullptr)) {
    error = "Falha ao calcular o resumo de " + name;
    return false;
  }
  xmlNode* signedInfo = dsigChild(signature, "SignedInfo");
  xmlNode* reference = dsigChild(signedInfo, "Reference");
  xmlNodeSetContent(dsigChild(reference, "DigestValue"), X(base64(digest, digestLength).c_str()));
  if (!canonicalSubtree(doc, signedInfo, nullptr, canonical)) {
    error = "Falha ao canonicalizar a assinatura de " + name;
    return false;
  }
  std::string value;
  if (!rsaSha1(certificate, canonical, value)) {
    error = "Não foi possível assinar " + name + " com a chave do certificado";
    return false;
  }
  xmlNodeSetContent(dsigChild(signature, "SignatureValue"), X(value.c_str()));
  xmlNode* x509Data = dsigChild(dsigChild(signature, "KeyInfo"), "X509Data");
  xmlNodeSetContent(dsigChild(x509Data, "X509Certificate"),
                    X(certificate.certificateBase64().c_str()));
  return true;
}

// Where the root element starts: after the XML declaration, comments, processing
// instructions and whitespace of the prolog, which are copied as they stand.
size_t rootStart(std::string_view text) {
  size_t i = text.substr(0, 3) == "\xEF\xBB\xBF" ? 3 : 0;
  while (i < text.size()) {
    if (text[i] == ' ' || text[i] == '\t' || text[i] == '\r' || text[i] == '\n') {
      ++i;
    } else if (text.compare(i, 2, "<?") == 0) {
      size_t end = text.find("?>", i + 2);
      if (end == std::string_view::npos) return i;
      i = end + 2;
    } else if (text.compare(i, 4, "<!--") == 0) {
      size_t end = text.find("-->", i + 4);
      if (end == std::string_view::npos) return i;
      i = end + 3;
    } else {
      break;
    }
  }
  return i;
}

// Where the text after the root element starts (comments and whitespace only).
size_t rootEnd(std::string_view text) {
  size_t end = text.size();
  for (;;) {
    while (end > 0 && (text[end - 1] == ' ' || text[end - 1] == '\t' || text[end - 1] == '\r' || text[end - 1] == '\n'))
      --end;
    std::string_view head = text.substr(0, end);
    if (head.size() >= 3 && head.substr(head.size() - 3) == "-->") {
      size_t open = head.rfind("<!--");
      if (open == std::string_view::npos) return end;
      end = open;
    } else if (head.size() >= 2 && head.substr(head.size() - 2) == "?>") {
      size_t open = head.rfind("<?");
      if (open == std::string_view::npos) return end;
      end = open;
    } else {
      return end;
    }
  }
}

bool serialize(xmlDoc* doc, std::string_view original, std::string& out, std::string& error) {
  xmlBufferPtr buffer = xmlBufferCreate();
  xmlSaveCtxtPtr save = buffer ? xmlSaveToBuffer(buffer, "UTF-8", XML_SAVE_NO_DECL | XML_SAVE_AS_XML) : nullptr;
  if (!save) {
    if (buffer) xmlBufferFree(buffer);
    error = "Memória insuficiente para gravar o XML assinado";
    return false;
  }
  long written = xmlSaveTree(save, xmlDocGetRootElement(doc));
  xmlSaveClose(save);
  if (written < 0) {
    xmlBufferFree(buffer);
    error = "Falha ao gravar o XML assinado";
    return false;
  }
  size_t start = rootStart(original);
  size_t end = std::max(start, rootEnd(original));
  out.assign(original.substr(0, start));
  out.append(reinterpret_cast<const char*>(xmlBufferContent(buffer)), static_cast<size_t>(xmlBufferLength(buffer)));
  out.append(original.substr(end));
  xmlBufferFree(buffer);
  return true;
}

std::string textOf(xmlNode* node) {
  xmlChar* content = xmlNodeGetContent(node);
  std::string text = S(content);
  xmlFree(content);
  return text;
}

struct PublicKeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
using PublicKey = std::unique_ptr<EVP_PKEY, PublicKeyFree>;

// Base64 as XML signatures carry it: whitespace anywhere is ignored. False when the text is
// not Base64.
bool decodeBase64(const std::string& text, std::vector<unsigned char>& out) {
  std::string packed;
  packed.reserve(text.size());
  for (char c : text)
    if (c != ' ' && c != '\t' && c != '\r' && c != '\n') packed += c;
  if (packed.empty() || packed.size() % 4 != 0 || packed.size() > static_cast<size_t>(INT_MAX)) return false;
  out.resize(packed.size() / 4 * 3);
  const int size = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(packed.data()),
                                   static_cast<int>(packed.size()));
  if (size < 0) return false;
  size_t padding = 0;
  while (padding < 2 && packed[packed.size() - 1 - padding] == '=') ++padding;
  out.resize(static_cast<size_t>(size) - padding);
  return true;
}

// The public keys of the certificates signatures carried lately, by the certificate's DER
// bytes: a store signs thousands of documents with one certificate, and reading it again
// (the certificate, then its key) costs more than checking the signature.
class KnownKeys {
public:
  // The certificate's public key; null when the bytes are no certificate.
  PublicKey of(const std::vector<unsigned char>& der) {
    const std::string bytes(der.begin(), der.end());
    std::lock_guard lock(mutex_);
    auto found = keys_.find(bytes);
    if (found == keys_.end()) {
      PublicKey key = read(der);
      if (!key) return nullptr;
      if (keys_.size() >= kKept) keys_.clear();
      found = keys_.emplace(bytes, std::move(key)).first;
    }
    EVP_PKEY_up_ref(found->second.get());
    return PublicKey(found->second.get());
  }

private:
  static constexpr size_t kKept = 32;

  static PublicKey read(const std::vector<unsigned char>& der) {
    const unsigned char* cursor = der.data();
    X509* cert = d2i_X509(nullptr, &cursor, static_cast<long>(der.size()));
    PublicKey key(cert ? X509_get_pubkey(cert) : nullptr);
    X509_free(cert);
    return key;
  }

  std::mutex mutex_;
  std::map<std::string, PublicKey> keys_;
};

// Kept until the process ends, past the crypto library's own clean-up.
KnownKeys& knownKeys() {
  static KnownKeys* keys = new KnownKeys;
  return *keys;
}

// The public key of the certificate in KeyInfo. The NF-e profile carries the signer's own
// certificate there and trusts it for integrity; whether that certificate chains to a
// trusted authority, is in force or revoked is a separate check, not made here.
PublicKey keyFromKeyInfo(xmlNode* signature, std::string& problem) {
  std::vector<xmlNode*> keyInfo = dsigChildren(signature, "KeyInfo");
  std::vector<xmlNode*> x509Data = keyInfo.empty() ? std::vector<xmlNode*>() : dsigChildren(keyInfo.front(), "X509Data");
  std::vector<xmlNode*> certs = x509Data.empty() ? std::vector<xmlNode*>() : dsigChildren(x509Data.front(), "X509Certificate");
  if (certs.empty()) {
    problem = "certificado (KeyInfo/X509Data/X509Certificate) ausente";
    return nullptr;
  }
  std::vector<unsigned char> der;
  PublicKey key = decodeBase64(textOf(certs.front()), der) ? knownKeys().of(der) : nullptr;
  if (!key) {
    problem = "certificado em KeyInfo ilegível";
    return nullptr;
  }
  if (EVP_PKEY_get_base_id(key.get()) != EVP_PKEY_RSA) {
    problem = "chave do certificado em KeyInfo não suportada";
    return nullptr;
  }
  return key;
}

// The element children of a node in order; text and comments between them do not count.
std::vector<xmlNode*> elementChildren(xmlNode* parent) {
  std::vector<xmlNode*> found;
  for (xmlNode* child = parent ? parent->children : nullptr; child; child = child->next)
    if (child->type == XML_ELEMENT_NODE) found.push_back(child);
  return found;
}

bool hasAlgorithm(xmlNode* node, const char* algorithm) {
  xmlChar* value = xmlGetProp(node, X("Algorithm"));
  const bool same = value && S(value) == algorithm;
  xmlFree(value);
  return same;
}

// The parts of a signature of the NF-e profile that verifying reads.
struct SignatureParts {
  xmlNode* signedInfo = nullptr;
  xmlNode* signatureValue = nullptr;
  xmlNode* digestValue = nullptr;
};

// Empty when the Reference is the profile's: Transforms (enveloped signature and C14N 1.0
// only), a SHA-1 DigestMethod and the digest, in that order.
std::string readReference(xmlNode* reference, SignatureParts& parts) {
  std::vector<xmlNode*> items = elementChildren(reference);
  size_t at = 0;
  if (at < items.size() && isDsig(items[at], "Transforms")) {
    for (xmlNode* transform : elementChildren(items[at]))
      if (!isDsig(transform, "Transform") ||
          !(hasAlgorithm(transform, kEnveloped) || hasAlgorithm(transform, kC14n)))
        return "transformação não aceita na Reference";
    ++at;
  }
  if (at >= items.size() || !isDsig(items[at], "DigestMethod") || !hasAlgorithm(items[at], kSha1))
    return "método de resumo ausente ou não aceito";
  if (++at >= items.size() || !isDsig(items[at], "DigestValue")) return "resumo da Reference ausente";
  parts.digestValue = items[at];
  if (++at != items.size()) return "elemento a mais na Reference";
  return {};
}

// Empty when the signature has the profile's form: SignedInfo (C14N 1.0, RSA-SHA1, the one
// Reference), the value, then KeyInfo and Object elements at most.
std::string readProfile(xmlNode* signature, xmlNode* reference, SignatureParts& parts) {
  std::vector<xmlNode*> items = elementChildren(signature);
  if (items.size() < 2 || !isDsig(items[0], "SignedInfo") || !isDsig(items[1], "SignatureValue"))
    return "elementos da assinatura fora de ordem ou ausentes";
  for (size_t i = 2; i < items.size(); ++i)
    if (!(i == 2 && isDsig(items[i], "KeyInfo")) && !isDsig(items[i], "Object"))
      return "elemento inesperado na assinatura";
  parts.signedInfo = items[0];
  parts.signatureValue = items[1];
  std::vector<xmlNode*> info = elementChildren(parts.signedInfo);
  if (info.size() != 3 || !isDsig(info[0], "CanonicalizationMethod") || !hasAlgorithm(info[0], kC14n))
    return "método de canonicalização ausente ou não aceito";
  if (!isDsig(info[1], "SignatureMethod") || !hasAlgorithm(info[1], kRsaSha1))
    return "método de assinatura ausente ou não aceito";
  if (info[2] != reference) return "elemento inesperado em SignedInfo";
  return readReference(reference, parts);
}

bool sha1(const std::string& data, std::vector<unsigned char>& digest) {
  unsigned char value[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (!EVP_Digest(data.data(), data.size(), value, &length, EVP_sha1(), nullptr)) return false;
  digest.assign(value, value + length);
  return true;
}

bool rsaSha1Holds(EVP_PKEY* key, const std::string& data, const std::vector<unsigned char>& signature) {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  return ctx && EVP_DigestVerifyInit(ctx.get(), nullptr, EVP_sha1(), nullptr, key) == 1 &&
         EVP_DigestVerify(ctx.get(), signature.data(), signature.size(),
                          reinterpret_cast<const unsigned char*>(data.data()), data.size()) == 1;
}

// The digest of the signed element, then the signature value over SignedInfo, as the
// profile computes them: both canonicalised with C14N 1.0 without comments. The signed
// element is the signature's sibling, so the enveloped-signature transform leaves it whole.
std::string checkValues(xmlDoc* doc, xmlNode* signature, xmlNode* signedElement, const SignatureParts& parts,
                        EVP_PKEY* key) {
  std::vector<unsigned char> expected, computed, value;
  std::string canonical;
  if (!decodeBase64(textOf(parts.digestValue), expected)) return "assinatura fora do padrão ou ilegível (resumo ilegível)";
  if (!canonicalSubtree(doc, signedElement, signature, canonical) || !sha1(canonical, computed))
    return "falha ao canonicalizar o elemento assinado";
  if (computed != expected) return "o conteúdo assinado foi alterado (DigestValue não confere)";
  if (!decodeBase64(textOf(parts.signatureValue), value)) return "assinatura fora do padrão ou ilegível (valor ilegível)";
  if (!canonicalSubtree(doc, parts.signedInfo, nullptr, canonical)) return "falha ao canonicalizar SignedInfo";
  ERR_clear_error();
  if (!rsaSha1Holds(key, canonical, value)) {
    ERR_clear_error();
    return "o valor da assinatura não confere com o certificado (SignatureValue)";
  }
  return {};
}

// Empty when the signature holds; otherwise why not.
std::string checkSignature(xmlDoc* doc, xmlNode* signature, std::string& referenceText) {
  std::vector<xmlNode*> signedInfo = dsigChildren(signature, "SignedInfo");
  if (signedInfo.size() != 1) return "estrutura inválida (SignedInfo)";
  std::vector<xmlNode*> references = dsigChildren(signedInfo.front(), "Reference");
  if (references.size() != 1) return "deve haver exatamente uma Reference";
  xmlChar* uriValue = xmlGetProp(references.front(), X("URI"));
  std::string uri = S(uriValue);
  xmlFree(uriValue);
  referenceText = uri;
  if (uri.size() < 2 || uri[0] != '#') return "Reference URI deve ser \"#\" seguido do Id do elemento assinado";
  xmlAttr* target = xmlGetID(doc, X(uri.c_str() + 1));
  if (!target || !target->parent) return "Reference aponta para um Id que não existe no documento";
  // The signed element is the signature's sibling: a signature elsewhere would vouch for
  // an element its reader does not take it to cover.
  if (target->parent->parent != signature->parent) return "a assinatura não acompanha o elemento assinado";

  std::string problem;
  PublicKey key = keyFromKeyInfo(signature, problem);
  if (!key) return problem;
  SignatureParts parts;
  problem = readProfile(signature, references.front(), parts);
  if (!problem.empty()) return "assinatura fora do padrão ou ilegível (" + problem + ")";
  return checkValues(doc, signature, target->parent, parts, key.get());
}

// Verifies every signature of a document read with its whitespace; false with the error.
bool verifyDoc(xmlDoc* doc, std::string& error) {
  if (doc->intSubset || doc->extSubset) {
    error = "Documento com DOCTYPE não é aceito";
    return false;
  }
  if (!registerIds(doc, error)) return false;
  std::vector<xmlNode*> signatures;
  eachElement(xmlDocGetRootElement(doc), [&](xmlNode* element) {
    if (isDsig(element, "Signature")) signatures.push_back(element);
  });
  if (signatures.empty()) {
    error = "Documento sem assinatura";
    return false;
  }
  for (size_t i = 0; i < signatures.size(); ++i) {
    std::string reference;
    std::string problem = checkSignature(doc, signatures[i], reference);
    if (!problem.empty()) {
      error = "Assinatura " + std::to_string(i + 1) + " de " + std::to_string(signatures.size());
      if (!reference.empty()) error += " (" + reference + ")";
      error += " inválida: " + problem;
      return false;
    }
  }
  return true;
}

}  // namespace

bool signXml(std::string_view xml, std::string_view signedElement, const net::Certificate& certificate,
             std::string& signedXml, std::string& error) {
  try {
    if (!initialise(error)) return false;
    if (!certificate.loaded() || !certificate.privateKey()) {
      error = "Certificado não carregado para assinar";
      return false;
    }
    if (signedElement.empty()) {
      error = "Elemento a assinar não informado";
      return false;
    }
    Doc doc;
    if (!parse(xml, doc, error) || !registerIds(doc.get(), error)) return false;
    std::vector<xmlNode*> targets;
    bool withoutId = false;
    eachElement(xmlDocGetRootElement(doc.get()), [&](xmlNode* element) {
      if (S(element->name) != signedElement) return;
      if (xmlHasNsProp(element, X("Id"), nullptr))
        targets.push_back(element);
      else
        withoutId = true;
    });
    if (targets.empty()) {
      error = "Elemento " + std::string(signedElement) +
              (withoutId ? " sem atributo Id" : " não encontrado no documento");
      return false;
    }
    for (xmlNode* element : targets)
      if (!signElement(doc.get(), element, certificate, error)) return false;
    return serialize(doc.get(), xml, signedXml, error);
  } catch (const std::exception&) {
    error = "Memória insuficiente para assinar o documento";
    return false;
  }
}

std::string signatureElement(std::string_view signedXml) {
  // From the end backwards: the signature closes its parent, so only its own length is read.
  size_t at = std::string_view::npos;
  for (size_t p = signedXml.size(); p-- > 0;) {
    if (signedXml[p] != '<' || signedXml.compare(p, 10, "<Signature") != 0) continue;
    const char next = p + 10 < signedXml.size() ? signedXml[p + 10] : '\0';
    if (next == ' ' || next == '>') {
      at = p;
      break;
    }
  }
  const size_t end = signedXml.rfind("</Signature>");
  if (at == std::string_view::npos || end == std::string_view::npos || end < at) return {};
  return std::string(signedXml.substr(at, end + 12 - at));
}

std::string digestValue(std::string_view signedXml) {
  const size_t a = signedXml.find("<DigestValue>");
  if (a == std::string_view::npos) return {};
  const size_t b = signedXml.find("</DigestValue>", a);
  return b == std::string_view::npos ? std::string() : std::string(signedXml.substr(a + 13, b - a - 13));
}

bool verifyXml(std::string_view xml, std::string& error) {
  try {
    if (!initialise(error)) return false;
    Doc doc;
    return parse(xml, doc, error) && verifyDoc(doc.get(), error);
  } catch (const std::exception&) {
    error = "Memória insuficiente para verificar o documento";
    return false;
  }
}

bool verifyXml(xmlDoc* doc, std::string& error) {
  try {
    if (!initialise(error)) return false;
    if (!doc || !xmlDocGetRootElement(doc)) {
      error = "Documento XML sem elemento raiz";
      return false;
    }
    return verifyDoc(doc, error);
  } catch (const std::exception&) {
    error = "Memória insuficiente para verificar o documento";
    return false;
  }
}

}  // namespace fiscal::nfe
