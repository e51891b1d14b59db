/*
 * Builds one INSERT into ZVERROS from the fields of a TEnviaErro and runs it on the report
 * database. The constructor reads the memory figures, host name and local address. Executar clears
 * the last error and runs send, turning any exception into lastError_. send connects, asks the
 * echo service for the public address and only then builds the statement. columnValues lists the
 * values in the same order as the columns of kInsertHead.
 */
#include "shared/error_report.h"

#include <exception>
#include <utility>

#include "platform/platform.h"
#include "shared/numbers.h"
#include "shared/text.h"

namespace shared {
namespace {

constexpr long double kGiB = 1024.0L * 1024.0L * 1024.0L;

constexpr const char* kInsertHead =
    "INSERT INTO ZVERROS ( cli_serie, cli_nome, data, hora, aplicativo, sistema, versao, "
    "bd_tipoacesso, ljecf, ljncx, ljterm, computador, so_arquitetura, so_versao, processador, "
    "memoria_total, memoria_disponivel, ip_local, ip_internet, bd_nome, bd_ip, conexao, erro "
    ") VALUES (";

// GiB with three decimals, blank-filled to the width of the numeric(10,3) columns.
std::string gibText(long double gib) {
  return numToVarText(static_cast<double>(gib), 10, 3).toText();
}

}  // namespace

TEnviaErro::TEnviaErro(ReportDatabase where) : where_(std::move(where)) {
  platform::MemoryStatus memory;
  if (platform::memoryStatus(memory)) {
    // When memoryStatus fails, both figures stay 0. In-use is total minus available, so the
    // available column (total minus in-use) gives the available bytes back: 8 GiB total with 6 in
    // use writes 2.000.
    MEM_Total = static_cast<long double>(memory.totalBytes) / kGiB;
    MEM_EmUso = static_cast<long double>(memory.totalBytes - memory.availableBytes) / kGiB;
  }
  std::string ignored;
  ipLocal(PC_NOME, PC_IP, ignored);
}

TEnviaErro::~TEnviaErro() {
  // The query is built on connection_, so it is closed before the connection goes.
  query_.close();
  connection_.disconnect();
}

bool TEnviaErro::Executar() {
  lastError_.clear();
  try {
    return send();
  } catch (const std::exception& e) {
    lastError_ = e.what();
  } catch (...) {
    lastError_ = "erro desconhecido ao enviar o relatório de erro";
  }
  return false;
}

bool TEnviaErro::send() {
  const std::string processor = platform::processorName();
  connection_.setConnInfo(
      pg::conninfo(where_.host, where_.port, where_.database, where_.user, where_.password));
  // A failed connection leaves its reason in lastError_ through the pointer.
  if (!connection_.connect(&lastError_)) return false;
  // Throws when the service cannot be had: nothing is sent then.
  const std::string publicAddress = ipPublic(where_.ipEchoService);
  std::string sql = insertStatement(processor, publicAddress);
  if (sqlExecute(query_, sql, false, true)) return true;
  lastError_ = sqlLastError();
  return false;
}

std::vector<std::string> TEnviaErro::columnValues(const std::string& processor,
                                                  const std::string& publicAddress) const {
  // Twenty-three values, one per column of kInsertHead, matched by position. current_date and
  // to_char go unquoted so the server fills in its own date and time; the integers and the gibText
  // figures go in as plain numbers, and texts go through sqlQuote.
  return {sqlQuote(CFISERCTR),  // the server reads the quoted digits as bigint
          sqlQuote(CFINOMCTR),
          "current_date",
          "to_char(current_timestamp, 'HH24:MI:ss')",
          sqlQuote(platform::executablePath()),
          sqlQuote(SISTEMA),
          sqlQuote(VERSAO),
          sqlQuote("Zeos"),
          std::to_string(LJECF),
          std::to_string(LJNCX),
          std::to_string(LJTERM),
          sqlQuote(PC_NOME),
          sqlQuote(osArchitectureText(platform::osArchitectureKind())),
          sqlQuote(platform::operatingSystemDescription()),
          sqlQuote(processor),
          gibText(MEM_Total),
          gibText(MEM_Total - MEM_EmUso),
          sqlQuote(PC_IP),
          sqlQuote(publicAddress),
          sqlQuote(BD_Nome),
          sqlQuote(BD_Ip),
          sqlQuote(BD_Conexao),
          sqlQuote(TxtErro)};
}

std::string TEnviaErro::insertStatement(const std::string& processor,
                                        const std::string& publicAddress) const {
  std::string sql = kInsertHead;
  const std::vector<std::string> values = columnValues(processor, publicAddress);
  for (size_t i = 0; i < values.size(); ++i) {
    if (i > 0) sql += ", ";
    sql += values[i];
  }
  return sql + ")";
}

}  // namespace shared
