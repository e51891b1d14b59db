// Enveloped XML digital signature of NF-e documents, events and voiding requests: C14N 1.0,
// RSA-SHA1 with a SHA-1 digest, a Reference to the Id of the signed element, and the
// certificate in KeyInfo. The Signature goes right after the signed element, inside its
// parent (NFe after infNFe, evento after infEvento, inutNFe after infInut).
#pragma once

#include <string>
#include <string_view>

#include "fiscal/net/certificate.h"

typedef struct _xmlDoc xmlDoc;

namespace fiscal::nfe {

// Signs every element named `signedElement` (for example "infNFe", "infEvento", "infInut")
// that carries an Id attribute; an existing Signature beside it is replaced. The XML is
// UTF-8 text; the result keeps the document's text otherwise unchanged (no declaration is
// added, no whitespace is added). False with an error text.
bool signXml(std::string_view xml, std::string_view signedElement,
             const net::Certificate& certificate, std::string& signedXml, std::string& error);

// The last Signature element of a signed text, as the signer wrote it; empty when none.
std::string signatureElement(std::string_view signedXml);
// The DigestValue text of the first signature of a signed text; empty when none.
std::string digestValue(std::string_view signedXml);

// Verifies every Signature of the document against the certificate it carries, and that
// each Reference points at an element of the document by its Id. False with an error text
// that says which signature failed and why. A document without a signature fails.
// The profile is checked as such (C14N 1.0, RSA-SHA1, SHA-1, the enveloped-signature and
// C14N transforms); anything else is refused as outside it.
bool verifyXml(std::string_view xml, std::string& error);
// The same for a document already read with its whitespace kept (as xml::parse reads it),
// which saves reading it again. Its Id attributes become XML IDs.
bool verifyXml(xmlDoc* doc, std::string& error);

}  // namespace fiscal::nfe
