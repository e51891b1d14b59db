/*
 * Keeps a list of NF-e/NFC-e entries and carries each one from loaded or filled fields to XML
 * text, signature, schema check and file. completeDocument fills the derived fields: the access
 * key, cDV, hashCSRT and, for an on-line NFC-e, the QR code. NfeEntry::generateXml then writes the
 * text and marks it as the writer's own. sign needs setCertificate first and regenerates stale
 * text. For an offline NFC-e, sign rebuilds the QR code from the new digest and rewrites the
 * document. validate and writeFile work on whatever xmlOriginal holds, generating it when it is
 * empty.
 */
#include <map>
#include <memory>
#include <mutex>
#include "fiscal/nfe/document_list.h"

#include <openssl/evp.h>

#include <fstream>
#include <sstream>

#include "fiscal/net/certificate.h"
#include "fiscal/nfe/access_key.h"
#include "fiscal/nfe/direct_signature.h"
#include "fiscal/nfe/qrcode.h"
#include "fiscal/nfe/schema_validator.h"
#include "fiscal/nfe/xml_io.h"
#include "fiscal/nfe/xml_signature.h"
#include "shared/fiscal_text.h"

namespace fiscal::nfe {

bool composeDocumentKey(const InfNFe& inf, std::string& key, std::string& error) {
  KeyParts p;
  p.cUF = inf.ide.cUF;
  // Only the last two digits of the year enter the key, so 2024 gives 24.
  p.year = inf.ide.dhEmi.year % 100;
  p.month = inf.ide.dhEmi.month;
  p.cnpjCpf = inf.emit.CNPJCPF;
  p.mod = inf.ide.mod;
  p.serie = inf.ide.serie;
  p.nNF = inf.ide.nNF;
  // atoi turns a non-numeric tpEmis into 0 rather than failing.
  p.tpEmis = std::atoi(inf.ide.tpEmis.c_str());
  p.cNF = inf.ide.cNF;
  return composeKey(p, key, error);
}

namespace {

// Fills infNFeSupl from the document's fields. An on-line NFC-e passes an empty digest and
// signature, while the offline path passes the signed digest and, for version 3, the certificate's
// signature.
bool buildSupl(NfeDocument& doc, const GenerationSettings& s, const std::string& digestValue,
               const std::string& v3Signature, std::string& error) {
  const InfNFe& n = doc.infNFe;
  const std::string uf = ufAcronym(n.ide.cUF);
  const int amb = std::atoi(n.ide.tpAmb.c_str());
  QrCodeInput in;
  in.baseUrl = qrCodeBaseUrl(uf, amb);
  in.key = doc.accessKey();
  in.version = s.qrCodeVersion;
  in.tpAmb = amb;
  in.offline = n.ide.tpEmis == "9";
  in.day = n.ide.dhEmi.day;
  in.vNF = n.total.ICMSTot.vNF;
  in.vICMS = n.total.ICMSTot.vICMS;
  in.dhEmiText = formatTimestamp(n.ide.dhEmi, ufUtcOffsetMinutes(n.ide.cUF));
  in.destDoc = n.dest.CNPJCPF;
  // The recipient counts as foreign only when it has no CNPJ/CPF and either has the foreign-id
  // flag or a non-empty foreign id.
  in.destForeign = n.dest.CNPJCPF.empty() && (n.dest.hasIdEstrangeiro || !n.dest.idEstrangeiro.empty());
  in.digestValue = digestValue;
  in.idCSC = s.idCSC;
  in.csc = s.csc;
  in.signature = v3Signature;
  InfNFeSupl supl;
  if (!buildQrCode(in, supl.qrCode, error)) return false;
  supl.urlChave = urlChaveFor(uf, amb);
  doc.infNFeSupl = supl;
  return true;
}

// Signs text with SHA-1 and the certificate's private key, returning Base64.
bool signTextSha1(const net::Certificate& cert, const std::string& text, std::string& b64, std::string& error) {
  EVP_PKEY* key = cert.privateKey();
  if (!key) {
    error = "Certificado sem chave privada";
    return false;
  }
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  std::size_t len = 0;
  // The first EVP_DigestSign call passes a null buffer only to learn the maximum signature length
  // in len.
  bool ok = EVP_DigestSignInit(ctx, nullptr, EVP_sha1(), nullptr, key) == 1 &&
            EVP_DigestSign(ctx, nullptr, &len, reinterpret_cast<const unsigned char*>(text.data()), text.size()) == 1;
  std::string sig(len, '\0');
  ok = ok && EVP_DigestSign(ctx, reinterpret_cast<unsigned char*>(sig.data()), &len,
                            reinterpret_cast<const unsigned char*>(text.data()), text.size()) == 1;
  // The context is freed before the result is checked, so it is released on both the success and
  // failure paths.
  EVP_MD_CTX_free(ctx);
  if (!ok) {
    error = "Falha ao assinar o QR Code com o certificado";
    return false;
  }
  // The second call may write fewer bytes than the first reported, so the buffer is trimmed to the
  // real length.
  sig.resize(len);
  b64 = base64Encode(sig);
  return true;
}

}  // namespace

bool completeDocument(NfeDocument& doc, const GenerationSettings& s, std::string& error) {
  InfNFe& n = doc.infNFe;
  // An Id that is already present is kept as given, even if the fields would compose a different
  // key.
  if (n.Id.empty()) {
    std::string key;
    if (!composeDocumentKey(n, key, error)) return false;
    n.Id = "NFe" + key;
  }
  const std::string key = doc.accessKey();
  if (key.size() != 44) {
    error = "Id do infNFe inválido: " + n.Id;
    return false;
  }
  // The check digit is taken from the key's last character, so a key ending in '7' gives cDV 7.
  n.ide.cDV = key.back() - '0';
  // hashCSRT is written only when the document already carries an infRespTec and a CSRT is
  // configured.
  if (n.infRespTec && !s.csrt.empty()) {
    n.infRespTec->idCSRT = s.idCSRT;
    n.infRespTec->hashCSRT = hashCSRT(s.csrt, key);
  }
  // NFC-e: the QR code of an on-line document is known now; offline ones (tpEmis 9) and
  // version 3 offline need the signature and are completed by the signing step.
  if (n.ide.mod == 65 && n.ide.tpEmis != "9") {
    if (!buildSupl(doc, s, {}, {}, error)) return false;
  }
  return true;
}

bool NfeEntry::generateXml(const GenerationSettings& settings, std::string& error) {
  if (!completeDocument(doc, settings, error)) return false;
  xmlOriginal = writeNfeXml(doc, writerMarks);
  // This flag lets sign hand this exact text to the direct signers without parsing it back.
  xmlFromWriter = true;
  return true;
}

bool NfeEntry::generateXml(const GenerationSettings& settings, std::string& xml, std::string& error) {
  if (!generateXml(settings, error)) return false;
  xml = xmlOriginal;
  return true;
}

std::string NfeEntry::processedXml() const {
  // A document with protNFe is written as nfeProc. Otherwise the stored text is used, or a fresh
  // unsigned write when there is none.
  if (doc.protNFe.isSet()) return writeNfeProcXml(doc);
  return xmlOriginal.empty() ? writeNfeXml(doc) : xmlOriginal;
}

bool NfeEntry::writeFile(const std::string& name, const std::string& folder, std::string& error) {
  std::string file = name.empty() ? doc.accessKey() + "-nfe.xml" : name;
  // A separator is added only when the folder does not already end in '/'.
  std::string path = folder.empty() ? file : (folder.back() == '/' ? folder + file : folder + "/" + file);
  const std::string text = fileText();
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out || !(out << text) || !out.flush()) {
    error = "Não foi possível gravar o arquivo " + path;
    return false;
  }
  // fileName changes only after a complete, flushed write.
  fileName = path;
  return true;
}

// The returned reference points into the vector, so a later add may invalidate it.
NfeEntry& NfeDocumentList::add() { return entries_.emplace_back(); }

bool looksLikeStorageForm(std::string_view text) {
  if (text.find('"') != std::string_view::npos) return false;
  // Storage form is recognised by either of two byte sequences, but only in text that contains no
  // double quote.
  return text.find("\xC2\xBE") != std::string_view::npos || text.find("\xC2\xBD") != std::string_view::npos;
}

bool NfeDocumentList::loadFromString(std::string_view text, std::string& error) {
  const bool stored = looksLikeStorageForm(text);
  // The text is converted back to XML before parsing, and the converted text, not the input,
  // becomes xmlOriginal.
  std::string xml = stored ? shared::xmlStorageText(text, true) : std::string(text);
  NfeEntry entry;
  // An entry is appended only after a successful parse, so a failed load leaves the list
  // unchanged.
  if (!readNfeXml(xml, entry.doc, error)) return false;
  entry.xmlOriginal = std::move(xml);
  entry.loadedFromStorageForm = stored;
  entries_.push_back(std::move(entry));
  return true;
}

bool NfeDocumentList::loadFromFile(const std::string& path, std::string& error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    error = "Arquivo não encontrado ou sem acesso: " + path;
    return false;
  }
  std::ostringstream ss;
  ss << in.rdbuf();
  if (!loadFromString(ss.str(), error)) return false;
  // back() is the entry just added, because loadFromString appends only on success.
  entries_.back().fileName = path;
  return true;
}

bool NfeDocumentList::generate(std::string& error) {
  for (NfeEntry& e : entries_) {
    // Generation stops at the first failing entry; earlier entries keep their new XML.
    if (!e.generateXml(settings, error)) return false;
  }
  return true;
}

bool NfeDocumentList::sign(std::string& error) {
  if (!certificate_) {
    error = "Certificado digital não informado";
    return false;
  }
  for (NfeEntry& e : entries_) {
    // Text that is missing or already signed is regenerated, with the old Signature cleared first
    // so the writer does not emit it again.
    if (e.xmlOriginal.empty() || !e.doc.signatureXml.empty()) {
      e.doc.signatureXml.clear();
      if (!e.generateXml(settings, error)) return false;
    }
    std::string signedXml, notDirect;
    // The writer's own text is signed as it stands; any other text, or one the direct
    // signer turns down, goes through the parser, whose error is the one reported.
    const bool direct =
        e.xmlFromWriter && (signWriterNfe(e.xmlOriginal, e.writerMarks, *certificate_, signedXml, notDirect) ||
                            signWrittenNfe(e.xmlOriginal, *certificate_, signedXml, notDirect));
    // This path runs for loaded text or text rejected by both direct signers. The direct signers'
    // message in notDirect is dropped.
    if (!direct && !signXml(e.xmlOriginal, "infNFe", *certificate_, signedXml, error)) return false;
    const InfNFe& n = e.doc.infNFe;
    const bool offlineQr = n.ide.mod == 65 && n.ide.tpEmis == "9";
    // The Signature is the signer's text as it stands: cut it out rather than parsing the
    // whole document again.
    e.doc.signatureXml = signatureElement(signedXml);
    if (e.doc.signatureXml.empty()) {
      error = "Assinatura não encontrada no documento assinado";
      return false;
    }
    if (offlineQr) {
      std::string v3sig;
      if (settings.qrCodeVersion == 3) {
        QrCodeInput in;
        in.key = e.doc.accessKey();
        in.tpAmb = std::atoi(n.ide.tpAmb.c_str());
        in.day = n.ide.dhEmi.day;
        in.vNF = n.total.ICMSTot.vNF;
        in.destDoc = n.dest.CNPJCPF;
        in.destForeign = n.dest.CNPJCPF.empty() && (n.dest.hasIdEstrangeiro || !n.dest.idEstrangeiro.empty());
        // Version 3 adds a SHA-1 signature over the QR fields, computed with the same certificate.
        if (!signTextSha1(*certificate_, qrCodeV3SignedText(in), v3sig, error)) return false;
      }
      if (!buildSupl(e.doc, settings, digestValue(signedXml), v3sig, error)) return false;
      // The document is rewritten by the writer so the text carries both the new infNFeSupl and
      // the stored Signature.
      signedXml = writeNfeXml(e.doc);
    }
    e.xmlOriginal = std::move(signedXml);
    // The signed text is no longer the writer's unsigned output, so it must not be treated as
    // directly signable.
    e.xmlFromWriter = false;
  }
  return true;
}

bool NfeDocumentList::validate(const std::string& schemaFolder, std::string& error) {
  // Parsing the schema package costs far more than validating one document: keep one
  // validator per folder for the life of the process.
  static std::mutex mutex;
  static std::map<std::string, std::unique_ptr<SchemaValidator>> validators;
  // The lock is held for the whole loop, so validations from different lists run one after
  // another.
  std::lock_guard<std::mutex> lock(mutex);
  auto& slot = validators[schemaFolder];
  if (!slot) slot = std::make_unique<SchemaValidator>(schemaFolder);
  SchemaValidator& validator = *slot;
  for (NfeEntry& e : entries_) {
    // An entry with no text is generated first; one that already has text is validated as it
    // stands.
    if (e.xmlOriginal.empty() && !e.generateXml(settings, error)) return false;
    if (!validator.validate(e.xmlOriginal, error)) return false;
  }
  return true;
}

}  // namespace fiscal::nfe
