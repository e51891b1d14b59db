// Sending one error report to the maker: a row of ZVERROS in the database where the
// installations' reports are collected, describing the customer, the machine, the
// installation, the ERP database in use and the error.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "shared/machine.h"
#include "shared/pg.h"
#include "shared/sql.h"

namespace shared {

// Where reports go, and the IP-echo service asked for this machine's public address.
struct ReportDatabase {
  std::string host, database, user, password;
  int port = 5432;
  std::string ipEchoService = kDefaultIpEchoService;
};

// One error report. The constructor reads the memory figures and the host name and local
// address; the caller fills in the rest and calls Executar.
class TEnviaErro {
public:
  explicit TEnviaErro(ReportDatabase where);
  ~TEnviaErro();
  TEnviaErro(const TEnviaErro&) = delete;
  TEnviaErro& operator=(const TEnviaErro&) = delete;

  // Connects, asks the echo service for the public address and inserts the row. Whether the
  // row went in; the reason when it did not is in lastError(). Never throws.
  bool Executar();
  const std::string& lastError() const { return lastError_; }

  std::string PC_NOME, PC_IP;
  std::string CFISERCTR, CFINOMCTR, SISTEMA, VERSAO;  // customer's serial (digits), company
                                                      // name, system name, version
  int32_t LJECF = 0, LJNCX = 0, LJTERM = 0;           // store ECF number, till, terminal
  std::string BD_Nome, BD_Ip, BD_Conexao;             // ERP database name, server, connection
  long double MEM_Total = 0, MEM_EmUso = 0;           // GiB
  std::string TxtErro;                                // the error text (UTF-8)

  // The INSERT text for a processor name and a public address.
  std::string insertStatement(const std::string& processor,
                              const std::string& publicAddress) const;

private:
  std::vector<std::string> columnValues(const std::string& processor,
                                        const std::string& publicAddress) const;
  bool send();

  ReportDatabase where_;
  pg::Connection connection_;
  SqlQuery query_{connection_};
  std::string lastError_;
};

}  // namespace shared
