// The web-service side of the fiscal component: status, authorisation (synchronous and
// asynchronous with the receipt query), consultation of a key, number voiding and events,
// over SOAP 1.2 with the company's certificate. Each call reports the statuses it goes
// through and log lines, and returns its result: whether it succeeded, the reason when it
// did not (a transport failure with its kind, or a refusal read from the answer) and what
// the answer said. Apart from the time spent waiting on the wire and the connections left
// open to each server (one TLS handshake per server, not per call), the client keeps
// nothing of one call for the next.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "fiscal/net/soap_connections.h"
#include "fiscal/net/soap_transport.h"
#include "fiscal/nfe/document_list.h"
#include "fiscal/nfe/events.h"
#include "fiscal/nfe/webservice_addresses.h"

namespace fiscal::nfe {

// Statuses a call goes through, in the order of this list's codes.
enum class WsStatus : int {
  Idle = 0, StatusService, Sending, Receiving, Consulting, Cancelling, Voiding, ReceiptQuery,
  RegisterQuery, Email, CorrectionLetter, Event, RecipientQuery, Download, Admin, DistDFe,
  Webservice
};

struct WebServiceSettings {
  std::string uf = "SP";          // state whose authorizer is called
  int tpAmb = 2;                  // 1 production, 2 homologation
  int model = 55;                 // 55 NF-e, 65 NFC-e
  std::string tpEmis = "1";       // 6/7 (SVC-AN/SVC-RS) call the contingency authorizer
  int timeoutMs = 30000;
  int tries = 3;                  // receipt queries
  int intervalMs = 2000;          // between receipt queries
  int waitBeforeReceiptMs = 0;    // before the first receipt query
  std::string sslType = "TLSv1_2";
  std::string caBundle;           // empty: the system's CA bundle
  std::string baseOverride;       // every service at this base address (emulator, proxy)
  std::string saveFolder;         // day folder; Enviados/, Eventos/, Inutilizados/ below it
  bool saveDocuments = true;
  bool saveEvents = true;
};

// How a call ended. ok: the service did what was asked. Otherwise error is the reason, as
// the log and the database show it, and failure says whether the answer never came or could
// not be read (the transport's kind of failure, which the retry rules decide on) or came
// and refused (None; also for a request that could not be made, such as a document without
// its signature).
struct CallOutcome {
  bool ok = false;
  net::FailureKind failure = net::FailureKind::None;
  std::string error;
  std::string rawAnswer;  // the last answer as it came (the SOAP envelope); empty: none came
};

struct StatusServiceResult : CallOutcome {
  int cStat = 0;
  std::string xMotivo, verAplic, dhRecbto, tMed, dhRetorno, xObs;
};

// Enviar (synchronous answer) and Retorno (receipt query): cStat is the document's status
// when the lot was processed (100 authorised ...), else the lot's.
struct AuthorisationResult {
  int cStat = 0, lotStatus = 0, tMed = 0;
  std::string xMotivo, nRec, dhRecbto, verAplic, protocolo;
  std::string raw;
  void clear() { *this = AuthorisationResult{}; }
};

// ok when the lot was authorised (or denied: the number is then used); enviar is the
// answer to the lot, retorno the receipt query's when the lot was asynchronous (103).
struct SendResult : CallOutcome {
  AuthorisationResult enviar, retorno;
};

struct ConsultResult : CallOutcome {
  std::string NFeChave;
  int cStat = 0;
  std::string xMotivo, verAplic, dhRecbto, protocolo;
  ProtNFe protNFe;                        // when the answer carried one
  std::vector<std::string> procEventos;   // procEventoNFe texts of the key's events
  std::string raw;
  bool hasProtocol() const { return !protocolo.empty(); }
  void clear() { *this = ConsultResult{}; }
};

// The lot's answer and each event's are in the batch (EventBatch::cStat, Event::result).
struct EventsResult : CallOutcome {};

struct VoidingResult : CallOutcome {
  InutResult inutilizacao;
};

class SefazClient {
public:
  WebServiceSettings settings;
  const net::Certificate* certificate = nullptr;
  std::function<void(WsStatus)> onStatusChange;
  std::function<void(const std::string&)> onLog;

  // Time spent waiting on the web services (request out, answer in), summed over calls.
  long long transportMicroseconds = 0;

  // ok when the service answered 107 (in operation); a refusal keeps the answer's cStat.
  StatusServiceResult statusService();
  // Sends the list's signed documents in one lot; with a rejection the result keeps what the
  // answer said. A lost answer to a receipt query costs one of the tries; the last one lost
  // is the lot's failure. Authorised documents get their protNFe and are saved as
  // key + "-nfe.xml" in Enviados/.
  SendResult send(NfeDocumentList& list, long long lote, bool synchronous);
  // Consults a key (empty: the key of the list's first document); ok whenever the answer
  // was read, whatever its cStat. A loaded document of that key gets the protocol.
  ConsultResult consult(const std::string& key, NfeDocumentList* list);
  // Signs and sends the batch's events; each event gets its result. ok when the lot and
  // every event were registered.
  EventsResult sendEvents(EventBatch& batch);
  // Signs and sends a voiding request; ok when the range was voided (102).
  VoidingResult voidNumbers(InutRequest& request);

  // The connections kept open between calls (a copy of the client shares them).
  const net::SoapConnections& connections() const { return *connections_; }

private:
  std::shared_ptr<net::SoapConnections> connections_ = std::make_shared<net::SoapConnections>();

  // The result message of one call, or false with the outcome's failure, error and the
  // answer as it came. Each call starts with no failure.
  bool call(Service service, const std::string& message, WsStatus during, std::string& result,
            CallOutcome& outcome);
  // The call to the authorizer of another state or model (the key's, for consultations
  // and events).
  bool callFor(const std::string& uf, int model, Service service, const std::string& message,
               WsStatus during, std::string& result, CallOutcome& outcome);
  void notify(WsStatus s);
  void log(const std::string& line);
  net::TransportSettings transport() const;
  bool readAuthorisation(const std::string& xml, AuthorisationResult& out, NfeDocumentList& list,
                         CallOutcome& outcome);
};

}  // namespace fiscal::nfe
