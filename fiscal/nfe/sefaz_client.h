// The web-service side of the fiscal component: status, authorisation (synchronous and
// asynchronous with the receipt query), consultation of a key, number voiding and events,
// over SOAP 1.2 with the company's certificate. Each call reports the statuses it goes
// through and log lines, and keeps its result fields and the raw answer for the caller.
#pragma once

#include <functional>
#include <string>
#include <vector>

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

struct StatusServiceResult {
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

struct ConsultResult {
  std::string NFeChave;
  int cStat = 0;
  std::string xMotivo, verAplic, dhRecbto, protocolo;
  ProtNFe protNFe;                        // when the answer carried one
  std::vector<std::string> procEventos;   // procEventoNFe texts of the key's events
  std::string raw;
  bool hasProtocol() const { return !protocolo.empty(); }
  void clear() { *this = ConsultResult{}; }
};

class SefazClient {
public:
  WebServiceSettings settings;
  const net::Certificate* certificate = nullptr;
  std::function<void(WsStatus)> onStatusChange;
  std::function<void(const std::string&)> onLog;

  // Results of the last call of each kind.
  StatusServiceResult status;
  AuthorisationResult enviar, retorno;
  ConsultResult consulta;
  InutResult inutilizacao;
  std::string lastRawAnswer;
  // Time spent waiting on the web services (request out, answer in), summed over calls.
  long long transportMicroseconds = 0;

  bool statusService(std::string& error);
  // Sends the list's signed documents in one lot. True when the lot was authorised (or
  // denied: the number is then used); false with the reason for a rejection or a transport
  // failure (the result fields keep what the answer said). Authorised documents get their
  // protNFe and are saved as key + "-nfe.xml" in Enviados/.
  bool send(NfeDocumentList& list, long long lote, bool synchronous, std::string& error);
  // Consults a key (empty: the key of the list's first document). A loaded document of that
  // key gets the protocol.
  bool consult(const std::string& key, NfeDocumentList* list, std::string& error);
  // Signs and sends the batch's events; each event gets its result.
  bool sendEvents(EventBatch& batch, std::string& error);
  // Signs and sends a voiding request.
  bool voidNumbers(InutRequest& request, std::string& error);

private:
  bool call(Service service, const std::string& message, WsStatus during, std::string& result,
            std::string& error);
  // The call to the authorizer of another state or model (the key's, for consultations
  // and events).
  bool callFor(const std::string& uf, int model, Service service, const std::string& message,
               WsStatus during, std::string& result, std::string& error);
  void notify(WsStatus s);
  void log(const std::string& line);
  net::TransportSettings transport() const;
  bool readAuthorisation(const std::string& xml, AuthorisationResult& out, NfeDocumentList& list,
                         std::string& error);
};

}  // namespace fiscal::nfe
