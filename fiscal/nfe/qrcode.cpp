/*
 * Builds the text of the invoice QR code for layout versions 1, 2 and 3, along with the digest and
 * encoding helpers it uses. Base URLs come from two tables that end with a null uf and are
 * searched by state and environment. buildQrCode checks a QrCodeInput, then joins the key,
 * environment and, when offline, the day, total and digest fields into a parameter string.
 * Versions 1 and 2 append a SHA-1 hex of that string followed by the CSC, while offline version 3
 * appends a signature the caller supplies. On any failure it returns false with a message in error
 * and leaves qrCode unassigned.
 */
#include "fiscal/nfe/qrcode.h"

#include <openssl/evp.h>
#include <openssl/sha.h>

#include <cstdio>
#include <cstdlib>

namespace fiscal::nfe {

std::string qrCodeBaseUrl(std::string_view uf, int tpAmb) {
  // Scans entries in order until the null-uf terminator, and the first entry matching both state
  // and environment wins; with no match the result is empty, which buildQrCode rejects if it ends
  // up in baseUrl.
  for (const auto* r = detail::kQrUrls; r->uf; ++r)
    if (uf == r->uf && r->tpAmb == tpAmb) return r->url;
  return {};
}

std::string urlChaveFor(std::string_view uf, int tpAmb) {
  for (const auto* r = detail::kUrlChave; r->uf; ++r)
    if (uf == r->uf && r->tpAmb == tpAmb) return r->url;
  return {};
}

// The 20-byte digest becomes 40 hex characters; buf holds two digits plus the terminator snprintf
// writes.
std::string sha1Hex(std::string_view data, bool upper) {
  unsigned char md[SHA_DIGEST_LENGTH];
  SHA1(reinterpret_cast<const unsigned char*>(data.data()), data.size(), md);
  std::string out;
  char buf[3];
  for (unsigned char c : md) {
    std::snprintf(buf, sizeof buf, upper ? "%02X" : "%02x", c);
    out += buf;
  }
  return out;
}

std::string base64Encode(std::string_view bytes) {
  // EVP_EncodeBlock writes a trailing NUL, hence the extra byte; for a 20-byte digest this is
  // 4*7+1 = 29, and the resize trims to the 28 characters it reports.
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

// Each byte becomes two lowercase hex digits, so "AB" gives "4142" and an empty input gives an
// empty string.
std::string hexOfAscii(std::string_view text) {
  std::string out;
  char buf[3];
  for (unsigned char c : text) {
    std::snprintf(buf, sizeof buf, "%02x", c);
    out += buf;
  }
  return out;
}

// The CSRT is hashed followed by the key, and the raw 20-byte digest, not its hex form, is
// base64-encoded into 28 characters.
std::string hashCSRT(std::string_view csrt, std::string_view key) {
  std::string data(csrt);
  data += key;
  unsigned char md[SHA_DIGEST_LENGTH];
  SHA1(reinterpret_cast<const unsigned char*>(data.data()), data.size(), md);
  return base64Encode(std::string_view(reinterpret_cast<const char*>(md), sizeof md));
}

namespace {
std::string twoDigits(int v) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "%02d", v);
  return buf;
}
// "000001" gives "1", an all-zero "000" gives "0", and an empty string stays empty.
std::string stripLeadingZeros(const std::string& s) {
  const auto p = s.find_first_not_of('0');
  return p == std::string::npos ? (s.empty() ? s : "0") : s.substr(p);
}
}  // namespace

// tp is "3" for a foreign recipient with an empty id, "1" for a 14-character document, "2" for any
// other non-empty one, and empty when there is no document; e.g. key|3|2|07|150.00|2|12345678909.
std::string qrCodeV3SignedText(const QrCodeInput& in) {
  std::string tp, id;
  if (in.destForeign) {
    tp = "3";
  } else if (in.destDoc.size() == 14) {
    tp = "1";
    id = in.destDoc;
  } else if (!in.destDoc.empty()) {
    tp = "2";
    id = in.destDoc;
  }
  return in.key + "|3|" + std::to_string(in.tpAmb) + "|" + twoDigits(in.day) + "|" + in.vNF.format(2) + "|" + tp +
         "|" + id;
}

bool buildQrCode(const QrCodeInput& in, std::string& qrCode, std::string& error) {
  // Checks run in this order, so a bad key is reported before a missing URL, and both before any
  // version check.
  if (in.key.size() != 44) {
    error = "QR Code: chave de acesso com tamanho inválido";
    return false;
  }
  if (in.baseUrl.empty()) {
    error = "QR Code: endereço de consulta da UF não encontrado";
    return false;
  }
  const std::string amb = std::to_string(in.tpAmb);
  if (in.version == 3) {
    if (!in.offline) {
      // Online version 3 carries only key, version and environment, with no digest or CSC.
      qrCode = in.baseUrl + "?p=" + in.key + "|3|" + amb;
      return true;
    }
    if (in.signature.empty()) {
      error = "QR Code 3.00 em contingência: assinatura do QR Code ausente";
      return false;
    }
    qrCode = in.baseUrl + "?p=" + qrCodeV3SignedText(in) + "|" + in.signature;
    return true;
  }
  // This check is reached only for versions other than 3, so version 3 never needs a CSC.
  if (in.idCSC.empty() || in.csc.empty()) {
    error = "QR Code: CSC ou identificador do CSC não informado";
    return false;
  }
  if (in.version == 2) {
    std::string p = in.key + "|2|" + amb + "|";
    if (in.offline) {
      if (in.digestValue.empty()) {
        error = "QR Code em contingência: DigestValue da assinatura ausente";
        return false;
      }
      p += twoDigits(in.day) + "|" + in.vNF.format(2) + "|" + hexOfAscii(in.digestValue) + "|";
    }
    p += stripLeadingZeros(in.idCSC);
    // The CSC takes part only in the hash and is never placed in the URL itself.
    qrCode = in.baseUrl + "?p=" + p + "|" + sha1Hex(p + in.csc);
    return true;
  }
  if (in.version == 1) {
    std::string p = "chNFe=" + in.key + "&nVersao=100&tpAmb=" + amb;
    if (!in.destDoc.empty()) p += "&cDest=" + in.destDoc;
    char token[16];
    // atoi yields 0 for non-numeric text, so the token is padded to six digits, e.g. "1" or
    // "000001" becomes "000001".
    std::snprintf(token, sizeof token, "%06d", std::atoi(in.idCSC.c_str()));
    p += "&dhEmi=" + hexOfAscii(in.dhEmiText) + "&vNF=" + in.vNF.format(2) + "&vICMS=" + in.vICMS.format(2) +
         "&digVal=" + hexOfAscii(in.digestValue) + "&cIdToken=" + token;
    qrCode = in.baseUrl + "?" + p + "&cHashQRCode=" + sha1Hex(p + in.csc);
    return true;
  }
  error = "QR Code: versão não suportada: " + std::to_string(in.version);
  return false;
}

}  // namespace fiscal::nfe
