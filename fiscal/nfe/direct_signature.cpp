/*
 * Builds an enveloped XML-DSig signature (RSA over SHA-1) for infNFe without parsing the text
 * back. The SHA-1 digest of the canonical infNFe comes either from the canonical text that
 * writtenForms extracts or from the pieces feedCanonical streams out of the writer's marks.
 * SignedInfo is then written twice: canonically, to be signed, and in the form it takes inside
 * Signature, to be embedded. The Signature element goes in just before the root's end tag, and
 * both entry points check the certificate first and turn any std::exception into an error text.
 */
#include "fiscal/nfe/direct_signature.h"

#include <openssl/evp.h>

#include <memory>
#include <vector>

#include "fiscal/nfe/writer_marks.h"
#include "fiscal/nfe/written_forms.h"

namespace fiscal::nfe {

namespace {

// The XML-DSig namespace and the algorithm identifiers written into SignedInfo; the
// canonicalization URI serves both as CanonicalizationMethod and as the second Transform.
constexpr std::string_view kDsigNs = "http://www.w3.org/2000/09/xmldsig#";
constexpr std::string_view kC14n = "http://www.w3.org/TR/2001/REC-xml-c14n-20010315";
constexpr std::string_view kRsaSha1 = "http://www.w3.org/2000/09/xmldsig#rsa-sha1";
constexpr std::string_view kEnveloped = "http://www.w3.org/2000/09/xmldsig#enveloped-signature";
constexpr std::string_view kSha1 = "http://www.w3.org/2000/09/xmldsig#sha1";

std::string base64(const unsigned char* data, std::size_t size) {
  // EVP_EncodeBlock writes 4 characters per 3-byte group, padding included, plus a terminating
  // NUL, hence the extra byte: a 20-byte SHA-1 digest needs 4*7+1 = 29 bytes and yields 28
  // characters.
  std::string out(4 * ((size + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), data, static_cast<int>(size));
  // Cutting to the returned length drops the NUL; a negative result leaves an empty string.
  out.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
  return out;
}

// Hashes the whole canonical text in one call; signWriterNfe hashes piece by piece instead.
bool sha1Base64(const std::string& text, std::string& value) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (!EVP_Digest(text.data(), text.size(), digest, &length, EVP_sha1(), nullptr)) return false;
  value = base64(digest, length);
  return true;
}

bool rsaSha1Base64(EVP_PKEY* key, const std::string& text, std::string& value) {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  // EVP_PKEY_get_size is the largest signature the key can give, e.g. 256 bytes for a 2048-bit RSA
  // key; without a key it stays 0 and signing fails.
  const int size = key ? EVP_PKEY_get_size(key) : 0;
  if (!ctx || size <= 0 || EVP_DigestSignInit(ctx.get(), nullptr, EVP_sha1(), nullptr, key) != 1) return false;
  std::size_t length = static_cast<std::size_t>(size);
  std::vector<unsigned char> signature(length);
  // EVP_DigestSign sets length to the bytes actually written, so only those are encoded.
  if (EVP_DigestSign(ctx.get(), signature.data(), &length, reinterpret_cast<const unsigned char*>(text.data()),
                     text.size()) != 1)
    return false;
  value = base64(signature.data(), length);
  return true;
}

// An element holding only its Algorithm attribute: `<name Algorithm="..."` then the end
// the form wants ("/>" as the serializer writes it, "></name>" canonically).
void algorithm(std::string& out, std::string_view name, std::string_view uri, bool canonical) {
  out += '<';
  out += name;
  out += " Algorithm=\"";
  out += uri;
  out += '"';
  // Canonical XML never uses empty-element tags, so the canonical form closes with an end tag.
  if (canonical) {
    out += "></";
    out += name;
    out += '>';
  } else {
    out += "/>";
  }
}

// SignedInfo in either form: canonical (its own namespace declaration, start/end pairs), or
// as it stands inside the Signature that declares the namespace.
std::string signedInfo(const std::string& id, const std::string& digest, bool canonical) {
  std::string out;
  out.reserve(700);
  out += "<SignedInfo";
  // Canonicalizing SignedInfo on its own carries the default namespace it inherits from Signature
  // onto its start tag; inside Signature that declaration is left to the parent.
  if (canonical) {
    out += " xmlns=\"";
    out += kDsigNs;
    out += '"';
  }
  out += '>';
  // Both forms come from this one sequence, so the embedded copy canonicalizes back to exactly the
  // bytes that were signed.
  algorithm(out, "CanonicalizationMethod", kC14n, canonical);
  algorithm(out, "SignatureMethod", kRsaSha1, canonical);
  out += "<Reference URI=\"#";
  out += id;
  out += "\"><Transforms>";
  algorithm(out, "Transform", kEnveloped, canonical);
  algorithm(out, "Transform", kC14n, canonical);
  out += "</Transforms>";
  algorithm(out, "DigestMethod", kSha1, canonical);
  out += "<DigestValue>";
  out += digest;
  out += "</DigestValue></Reference></SignedInfo>";
  return out;
}

std::string signatureElement(const std::string& signedInfoText, const std::string& value, const std::string& cert) {
  std::string out;
  out.reserve(signedInfoText.size() + value.size() + cert.size() + 200);
  out += "<Signature xmlns=\"";
  out += kDsigNs;
  out += "\">";
  out += signedInfoText;
  out += "<SignatureValue>";
  out += value;
  out += "</SignatureValue><KeyInfo><X509Data><X509Certificate>";
  out += cert;
  out += "</X509Certificate></X509Data></KeyInfo></Signature>";
  return out;
}

}  // namespace

namespace {

// The Signature of the signed element, from the digest of its canonical form.
bool signatureFor(const std::string& id, const std::string& digest, const net::Certificate& certificate,
                  std::string& signature, std::string& error) {
  std::string value;
  // The RSA signature covers the canonical SignedInfo, while Signature embeds the serializer's
  // form.
  if (!rsaSha1Base64(certificate.privateKey(), signedInfo(id, digest, true), value)) {
    error = "Não foi possível assinar infNFe com a chave do certificado";
    return false;
  }
  signature = signatureElement(signedInfo(id, digest, false), value, certificate.certificateBase64());
  return true;
}

// Checked before any work, so an unusable certificate fails with its own message.
bool certificateReady(const net::Certificate& certificate, std::string& error) {
  if (certificate.loaded() && certificate.privateKey()) return true;
  error = "Certificado não carregado para assinar";
  return false;
}

}  // namespace

bool signWrittenNfe(std::string_view xml, const net::Certificate& certificate, std::string& signedXml,
                    std::string& error) {
  try {
    if (!certificateReady(certificate, error)) return false;
    WrittenForms forms;
    std::string why, digest, signature;
    // On failure, why names the part of the text that is outside the shape.
    if (!writtenForms(xml, "infNFe", forms, why)) {
      error = "Texto fora da forma do gerador: " + why;
      return false;
    }
    if (!sha1Base64(forms.canonical, digest)) {
      error = "Falha ao calcular o resumo de infNFe";
      return false;
    }
    if (!signatureFor(forms.id, digest, certificate, signature, error)) return false;
    // The signature closes the root: only the root's end tag moves to make room for it.
    signedXml = std::move(forms.document);
    // rootClose is the offset in forms.document where the root's end tag starts, so the signature
    // becomes the root's last child.
    signedXml.insert(forms.rootClose, signature);
    return true;
  } catch (const std::exception&) {
    error = "Memória insuficiente para assinar o documento";
    return false;
  }
}

bool signWriterNfe(std::string_view xml, const WriterMarks& marks, const net::Certificate& certificate,
                   std::string& signedXml, std::string& error) {
  try {
    if (!certificateReady(certificate, error)) return false;
    std::string why, digest, signature;
    if (!marks.describe(xml, why)) {
      error = "Texto fora da forma do gerador: " + why;
      return false;
    }
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    // hashed carries the first failure through the callback: once it is false, the &&
    // short-circuits and no further update is tried.
    bool hashed = ctx && EVP_DigestInit_ex(ctx.get(), EVP_sha1(), nullptr) == 1;
    // feedCanonical hands over the canonical infNFe in pieces, so the digest needs no canonical
    // copy of the text.
    feedCanonical(xml, marks, [&](std::string_view piece) {
      hashed = hashed && EVP_DigestUpdate(ctx.get(), piece.data(), piece.size()) == 1;
    });
    unsigned char sha1[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (!hashed || EVP_DigestFinal_ex(ctx.get(), sha1, &length) != 1) {
      error = "Falha ao calcular o resumo de infNFe";
      return false;
    }
    digest = base64(sha1, length);
    if (!signatureFor(marks.id, digest, certificate, signature, error)) return false;
    signedXml.clear();
    signedXml.reserve(xml.size() + signature.size() + 64);
    // Copies the text before the root's end tag, then the signature, then the rest, giving the
    // same layout as signWrittenNfe.
    appendDocumentForm(xml, marks, 0, marks.rootClose, signedXml);
    signedXml += signature;
    appendDocumentForm(xml, marks, marks.rootClose, xml.size(), signedXml);
    return true;
  } catch (const std::exception&) {
    error = "Memória insuficiente para assinar o documento";
    return false;
  }
}

}  // namespace fiscal::nfe
