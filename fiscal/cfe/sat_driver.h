// The SAT driver: the unit's library behind the calls of a sale, a cancellation and the
// administration, with the session numbers, the activation code and the application
// signature taken from their handlers, one log line before and after every call, the
// answers split into their fields, and the files kept (inputs sent, CF-e returned, log).
#pragma once

#include <deque>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "fiscal/cfe/cfe_document.h"
#include "fiscal/cfe/sat_library.h"

namespace fiscal::cfe {

struct SatNetwork {
  std::string tipoLan;  // "DHCP", "PPPOE", "IPFIX"; empty: not set
  std::string lanIP, lanMask, lanGW, lanDNS1, lanDNS2, usuario, senha;
};

struct SatConfig {
  std::string libraryFile;   // the vendor library's file
  bool dynamicModel = false; // the library is loaded dynamically (the only model there is)
  std::string logFile;       // empty: no log file
  int tillNumber = 0;
  int tpAmb = 2;             // 1 production, 2 tests
  std::string softwareHouseCnpj, emitCnpj, emitIE, emitIM;
  int cRegTrib = 3;          // 1 Simples Nacional, 3 Regime Normal
  std::string cRegTribISSQN; // empty: none
  char indRatISSQN = 'N';
  int codePage = 0;
  bool utf8 = false;         // texts to and from the library in UTF-8 (else Windows-1252)
  std::string layoutVersion = kLayout007;
  int indent = 3;            // blanks per level in the inputs sent (0: one line)
  SatNetwork network;
  bool saveSale = true, saveCancellation = true, saveRequests = true;
  std::string requestFolder, saleFolder, cancellationFolder;  // empty: not kept
};

// One answer of the unit split at "|".
struct SatAnswer {
  std::string text;
  std::vector<std::string> fields;
  int code = 0;  // EEEEE; 0 when unreadable
  std::string field(size_t index) const { return index < fields.size() ? fields[index] : std::string(); }
};
SatAnswer splitAnswer(const std::string& text);

// The 23 fields of the operational status, as texts.
struct SatStatus {
  std::string nserie, tipoLan, lanIP, lanMAC, lanMask, lanGW, lanDNS1, lanDNS2, statusLan, nivelBateria;
  std::string mtTotal, mtUsada, dhAtual, verSB, verLayout, ultimoCFe, listaInicial, listaFinal;
  std::string dhCFe, dhUltima, certEmissao, certVencimento, estadoOperacao;
};

class SatDriver {
public:
  std::function<std::string()> activationCode;   // the code sent with every call
  std::function<std::string()> applicationSignature;  // signAC of the inputs
  std::function<void(const std::string&)> log;   // every log line of the calls

  SatConfig config;

  // Loads the library named in the configuration; throws SatError.
  void initialize();
  void finalize();
  bool initialized() const { return library_.loaded(); }

  // Sends the sale (the identification and the issuer filled from the configuration) and
  // reads the CF-e of a 06000 answer into `returned`, its XML into `returnedXml`.
  SatAnswer sendSale(CfeDocument& sale, CfeDocument& returned, std::string& returnedXml);
  // Builds the cancellation input of a sale CF-e (kept in `request`) and sends it; on
  // 07000 the cancellation CF-e is read into `returned`.
  SatAnswer cancelLastSale(const CfeDocument& sale, std::string& request, CfeDocument& returned,
                           std::string& returnedXml);
  SatAnswer querySat();
  SatAnswer activate(int subCommand, const std::string& cnpj, int cUF);
  SatAnswer associate(const std::string& cnpjValue, const std::string& signature);
  SatAnswer configureNetwork();
  SatAnswer queryStatus(SatStatus& status);

  // A random session number of at most six digits, none of the last 100 again.
  int nextSession();

private:
  void writeLog(const std::string& line);
  std::string toLibrary(const std::string& text) const;
  std::string fromLibrary(const std::string& text) const;
  SatAnswer finish(const char* function, const std::string& raw);
  void keep(const std::string& folder, const std::string& name, const std::string& xml, bool wanted);
  std::string code() const { return activationCode ? activationCode() : std::string(); }

  SatLibrary library_;
  std::deque<int> recentSessions_;
  std::mt19937 random_{std::random_device{}()};
};

}  // namespace fiscal::cfe
