// The GNRE portal's web services from our side: a lot of one guide goes to the reception
// (GnreLoteRecepcao, processar), and its result is asked of GnreResultadoLote (consultar)
// with the receipt until the lot is processed or the tries run out. Each call travels as SOAP
// 1.2 over HTTPS with the company's certificate; each ends with a Result that says whether the
// guide was generated and, when not, whether the answer never came (the transport's kind of
// failure, which the retry rules decide on) or came and refused (with the portal's code and
// text).
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "fiscal/gnre/answers.h"
#include "fiscal/gnre/guide.h"
#include "fiscal/net/certificate.h"
#include "fiscal/net/soap_connections.h"
#include "fiscal/net/soap_transport.h"

namespace fiscal::gnre {

class Schemas;

enum class Service { LoteRecepcao, ResultadoLote, ConfigUF };

struct Endpoint {
  std::string url;
  std::string serviceNamespace;  // http://www.gnre.pe.gov.br/webservice/<Service>
  std::string action;            // serviceNamespace + "/" + operation
  std::string versaoDados;       // of the gnreCabecMsg header
  std::string name;              // GnreLoteRecepcao ...
};

// The service's address in the environment (1 production, 2 homologation); with a base
// override, the same path at that base ("https://127.0.0.1:8443"). False with the reason for
// an environment other than 1 or 2.
bool endpointFor(Service service, int tpAmb, const std::string& baseOverride, Endpoint& out, std::string& error);

struct Settings {
  std::string uf = "SP";          // the company's state (the portal serves every state)
  int tpAmb = 2;                  // 1 production, 2 homologation
  int timeoutMs = 30000;          // each call
  int waitBeforeReceiptMs = 30000;  // before the first result query (the portal asks for 30 s)
  int intervalMs = 5000;          // between result queries
  int tries = 5;                  // result queries
  // Lengthen the waits while the portal says the lot is not processed yet: the first wait is
  // at least the portal's estimate (tempoEstimadoProc), and each answer 400, 401 or 403 with
  // pending guides doubles the next interval, up to kMaxAdjustedWaitMs.
  bool adjustWait = false;
  std::string sslType = "TLSv1_2";
  std::string caBundle;           // empty: the system's CA bundle
  std::string baseOverride;       // every service at this base address (emulator, proxy)
  std::string saveFolder;         // where the messages sent and received are saved; empty: none
};

inline constexpr int kMaxAdjustedWaitMs = 60000;

// The wait before the first result query, and the wait after the n-th answer (1, 2 ...) that
// said the lot was not processed yet.
int waitBeforeFirstQuery(const Settings& settings, int tempoEstimadoProc);
int waitAfterPending(const Settings& settings, int pendingAnswers);

// How sending a guide (or asking for an earlier lot's result) ended.
struct Result {
  // The guide was generated: the lot was processed (402, or 403 with the guide done) and the
  // guide's situation is 0.
  bool ok = false;
  // Why not: the transport's kind of failure when no readable answer came, None when an answer
  // refused (or the guide was refused before sending: a schema failure, a guide that cannot be
  // written).
  net::FailureKind failure = net::FailureKind::None;
  std::string error;              // the reason, as the log and the database show it
  std::string numeroRecibo;       // from the reception; kept whatever happened afterwards
  int codigo = 0;                 // the lot's situation code of the last answer read (402 ...)
  std::string descricao;          // its text
  // The guide's control number (numeroControle of its item, else the state's nossoNumero):
  // GNRE answers have no protocol element; this is the number the portal and the state know
  // the guide by (docs/gnre.md).
  std::string protocolo;
  GuideSituation guia;            // the guide's situation in the result
  bool pending = false;           // the lot was not processed within the tries: ask again later
  std::string raw;                // the last answer's message (TResultLote_GNRE or TRetLote_GNRE)

  // The reception's answer.
  int codigoRecepcao = 0;
  std::string descricaoRecepcao, dataHoraRecibo;
  int tempoEstimadoProc = 0;
};

class Client {
public:
  Client();
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  Settings settings;
  const net::Certificate* certificate = nullptr;
  std::string schemaFolder;  // the official package; empty: defaultSchemaFolder()
  std::function<void(const std::string&)> onLog;
  // How the client waits between calls; empty: it sleeps.
  std::function<void(int milliseconds)> wait;
  // Time spent on the wire (request out, answer in), summed over calls.
  long long transportMicroseconds = 0;

  // Writes the guide's lot, validates it against the schema (refused, nothing sent, when it
  // fails), sends it and asks for its result.
  Result send(const Guide& guide);
  // Asks for the result of a lot received earlier, within the tries, waiting intervalMs
  // between queries (none before the first).
  Result result(const std::string& numeroRecibo);

  // The lot exactly as send() would transmit it; false with the reason (build or schema).
  bool lotXml(const Guide& guide, std::string& xml, std::string& error);

  // The connections kept between calls: the reception and the result queries that follow it
  // travel on one TLS connection to the portal.
  const net::SoapConnections& connections() const { return connections_; }

private:
  bool call(Service service, const std::string& message, const char* answerRoot, std::string& answer,
            Result& result);
  void queryUntilProcessed(Result& result, int firstWaitMs);
  void pause(int milliseconds);
  void log(const std::string& line);
  void save(const std::string& name, const std::string& xml);
  Schemas& schemas();

  std::unique_ptr<Schemas> schemas_;
  net::SoapConnections connections_;
};

}  // namespace fiscal::gnre
