// The emulated authorizer: what SEFAZ does with the content of nfeDadosMsg once the
// transport is past. It checks each message, keeps what it authorised, cancelled and
// voided, and writes the answer message (retConsStatServ, retEnviNFe ...).
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

// Readers of the answers find rawElements here.
#include "sim/sefaz/message_reading.h"
#include "sim/sefaz/services.h"

namespace fiscal::nfe {
class SchemaValidator;
}

namespace sim::sefaz {

// Time limits and environment of the emulated authorizer. Times in seconds unless named.
struct AuthorityLimits {
  int tpAmb = 2;                          // environment of the endpoint (252 otherwise)
  int defaultUf = 35;                     // cUF of answers when the message gives none
  long long clockTolerance = 300;         // dhEmi / dhEvento ahead of our clock (703 / 578)
  long long nfceOnlineDelay = 600;        // on-line NFC-e older than this: 704 (5 min + 5 min of clock)
  long long nfeLateAfter = 7 * 86400;     // NF-e authorised with 150 past this
  long long nfeRejectAfter = 30 * 86400;  // and refused with 228 past this (not in contingency)
  long long nfeCancelWithin = 86400;      // cancellation deadline of an NF-e
  long long nfceCancelWithin = 1800;      // and of an NFC-e
  long long nfeLateCancelWindow = 6 * 86400;  // after the deadline, still accepted with 155
  long long nfceLateCancelWindow = 0;
  long long correctionWithin = 30 * 86400;    // CC-e deadline (596)
  int receiptDelayMs = 0;                 // an asynchronous batch answers 105 for this long
  std::size_t maxBatchBytes = 500 * 1024; // 214
  int maxVoidRange = 10000;               // 201
  int averageSeconds = 1;                 // tMed given in answers
  int rejectionsBeforeBlock = 3;          // the same rejected document, rejected this many times ...
  long long repetitionWindow = 3600;      // ... within this long of its first rejection: 656 from then on
};

struct AuthorityOptions {
  std::string schemaFolder;  // the official XSD package
  std::string dataFolder;    // empty: memory only
  AuthorityLimits limits;
};

class Authority {
public:
  explicit Authority(AuthorityOptions options);
  ~Authority();
  Authority(const Authority&) = delete;
  Authority& operator=(const Authority&) = delete;

  // Reads what an earlier run left in the data folder (creating the folder). False with an
  // error text when the folder cannot be used or a file in it cannot be read.
  bool open(std::string& error);

  // The answer message to one request message. clientCnpj: CNPJ of the TLS client
  // certificate (empty when it carries none). faulted: a fault rule stands between this
  // answer and the client, so the documents it rejects do not count as repeated (656).
  std::string answer(ServiceId service, std::string_view message, const std::string& clientCnpj,
                     bool faulted = false);
  // A well-formed answer of the service with a forced cStat and nothing processed.
  std::string forcedAnswer(ServiceId service, int cStat, std::string_view message);

  // Forgets everything kept in memory, the rejected documents remembered for 656 included
  // (the data folder is left as it is).
  void reset();
  // Moves the emulated clock (deadlines, receipt times) by this many seconds.
  void shiftClock(long long seconds);
  long long now() const;  // Unix time of the emulated clock
  AuthorityLimits& limits() { return options_.limits; }

  // A few lines for inspection: documents, cancellations, voided ranges, receipts.
  std::string stateText() const;
  std::size_t documentCount() const;

private:
  struct State;
  std::string status(std::string_view message);
  std::string authorise(std::string_view message, const std::string& clientCnpj, bool faulted);
  std::string receipt(std::string_view message, const std::string& clientCnpj);
  std::string consult(std::string_view message);
  std::string voidNumbers(std::string_view message, const std::string& clientCnpj);
  std::string events(std::string_view message, const std::string& clientCnpj);

  AuthorityOptions options_;
  mutable std::mutex mutex_;
  long long clockShift_ = 0;
  std::unique_ptr<fiscal::nfe::SchemaValidator> validator_;
  std::unique_ptr<State> state_;
};

}  // namespace sim::sefaz
