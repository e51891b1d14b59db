// How the documents of an authorisation batch are judged, one by one: a document sent again
// and again after its rejections is answered 656; any other is checked (signature, key,
// environment, issuer, dates, what is already kept) and refused, or authorised and kept.
#pragma once

#include <string>
#include <utility>

#include "sim/sefaz/authority.h"
#include "sim/sefaz/document_store.h"
#include "sim/sefaz/message_reading.h"
#include "sim/sefaz/repeated_rejections.h"

namespace sim::sefaz {

// Who sent the batch, and when.
struct BatchSending {
  std::string clientCnpj;  // of the TLS client certificate
  bool faulted = false;    // a fault rule stands in the way: refusals do not count for 656
  long long now = 0;
  std::string nRec;        // the receipt the batch got
};

class BatchJudge {
public:
  BatchJudge(const AuthorityLimits& limits, DocumentStore& documents, RepeatedRejections& rejections,
             BatchSending sending);

  // The protNFe the document gets.
  std::string protocolFor(const NfeFields& nfe);

private:
  // A refusal's cStat with what its text names (the receipt, the key already given).
  struct Verdict {
    Verdict(int status = 0, std::string receipt = {}, std::string key = {})
        : cStat(status), nRec(std::move(receipt)), chNFe(std::move(key)) {}
    int cStat;
    std::string nRec, chNFe;
  };
  Verdict verdict(const NfeFields& nfe) const;
  int contentProblem(const NfeFields& nfe) const;
  int timeProblem(const NfeFields& nfe) const;
  Verdict storedConflict(const NfeFields& nfe) const;
  std::string refused(const NfeFields& nfe, const std::string& dhRecbto, const std::string& sending,
                      const Verdict& verdict);
  std::string authorised(const NfeFields& nfe, const std::string& dhRecbto);

  const AuthorityLimits& limits_;
  DocumentStore& documents_;
  RepeatedRejections& rejections_;
  BatchSending sending_;
};

}  // namespace sim::sefaz
