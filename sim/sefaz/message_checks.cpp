/*
 * Rejection checks the emulated authorizer applies to what it receives, each giving a cStat or 0.
 * The signature checks sort the error text of fiscal::nfe::verifyXml into 297 or 298. keyProblem
 * reads the key at the offsets composedKey lays out. The rest scan raw text or compare CNPJ roots.
 */
#include "sim/sefaz/message_checks.h"

#include "fiscal/nfe/access_key.h"
#include "fiscal/nfe/xml_signature.h"
#include "sim/sefaz/cert_identity.h"
#include "sim/sefaz/message_reading.h"

namespace sim::sefaz {

namespace {

bool editCharacter(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// 297 when the digest or the value does not verify, 298 for any other failure.
int problemOf(const std::string& error) {
  // Only the error text decides: an error that names neither element gives 298, whatever caused
  // it.
  if (error.find("DigestValue") != std::string::npos || error.find("SignatureValue") != std::string::npos)
    return 297;
  return 298;
}

}  // namespace

int signatureProblem(const std::string& signedXml) {
  std::string error;
  return fiscal::nfe::verifyXml(signedXml, error) ? 0 : problemOf(error);
}

int signatureProblem(xmlDoc* signedDoc) {
  std::string error;
  return fiscal::nfe::verifyXml(signedDoc, error) ? 0 : problemOf(error);
}

int keyProblem(const std::string& key) {
  // The length is checked first so that every substr below stays in range. The offsets follow
  // composedKey: cUF 0-1, year and month 2-5, CNPJ 6-19, model 20-21, series 22-24, nNF 25-33.
  if (key.size() != 44) return 236;
  if (fiscal::nfe::keyCheckDigit(key.substr(0, 43)) != key[43] - '0') return 236;
  if (fiscal::nfe::ufAcronym(toInt(key.substr(0, 2))).empty()) return 614;
  const int month = toInt(key.substr(4, 2));
  if (month < 1 || month > 12) return 616;
  if (key.substr(20, 2) != "55" && key.substr(20, 2) != "65") return 618;
  if (toInt(key.substr(25, 9)) == 0) return 619;
  return 0;
}

int editCharactersProblem(std::string_view message) {
  if (!message.empty() && (editCharacter(message.front()) || editCharacter(message.back()))) return 588;
  // A '>' followed by one or more edit characters and then '<' is refused. For example, "<a>\n
  // <b>" gives 588, and so does "<x> </x>", but "<a> x<b>" does not because the x ends the run.
  // Blanks at the very end are caught by the check above.
  for (std::size_t i = message.find('>'); i != std::string_view::npos; i = message.find('>', i + 1)) {
    std::size_t j = i + 1;
    while (j < message.size() && editCharacter(message[j])) ++j;
    if (j > i + 1 && j < message.size() && message[j] == '<') return 588;
  }
  return 0;
}

std::string cnpjRoot(const std::string& cnpj) { return cnpj.substr(0, 8); }

bool sameCompany(const std::string& clientCnpj, std::string_view signedXml, const std::string& issuer) {
  // Branches may differ, but both the TLS client and the signer must share the issuer's first
  // eight digits.
  return cnpjRoot(clientCnpj) == cnpjRoot(issuer) && cnpjRoot(signerCnpj(signedXml)) == cnpjRoot(issuer);
}

}  // namespace sim::sefaz
