// Checks the emulated authorizer makes on what it receives. Each gives the cStat of the
// rejection it leads to, 0 when there is none.
#pragma once

#include <string>
#include <string_view>

typedef struct _xmlDoc xmlDoc;

namespace sim::sefaz {

// 297 for a digest or signature value that does not verify, 298 for anything else wrong
// with the signature (missing, outside the profile, unreadable certificate).
int signatureProblem(const std::string& signedXml);
// The same for a text already read as a tree (xml::parse), which is not read again.
int signatureProblem(xmlDoc* signedDoc);
// An access key that is not one: 236 (length, check digit), 614 (state), 616 (month),
// 618 (model), 619 (number).
int keyProblem(const std::string& key);
// 588 for line breaks, tabs or spaces between tags or around the message.
int editCharactersProblem(std::string_view message);

// The first eight digits of a CNPJ: the company, whatever its branch.
std::string cnpjRoot(const std::string& cnpj);
// Whether the company that transmits (TLS client certificate) and the one that signed are
// the issuer's.
bool sameCompany(const std::string& clientCnpj, std::string_view signedXml, const std::string& issuer);

}  // namespace sim::sefaz
