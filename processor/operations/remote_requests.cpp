/*
 * Each cycle selects every pending remote request from four queue tables in one UNION query,
 * copies the rows and frees the query. It then writes one UPDATE per row. ODE rows run the SEFAZ
 * status service and store its text under "PRC". Rows of the other tables are marked "CT" in their
 * own queue table. A failed select ends the cycle, while a failed update is logged and the
 * remaining rows are still answered.
 */
#include "processor/operations/remote_requests.h"

#include "processor/operations/sql_values.h"
#include "shared/fiscal_text.h"

namespace dorvane {
namespace {

// All branches share the same column names so every row reads alike. ODE has no value column and
// uses an empty Character(10), and its rows are taken only when their status is blank.
constexpr const char* kPendingRequests =
    "SELECT 'NFC' AS CFITABFIS, CFIVMFNFC AS CFIVMFFIS, CFITIPNFC AS CFIPRCFIS, ZVNFCCFI.SR_RECNO AS SR_RECNO "
    "FROM ZVNFCCFI WHERE CFIPRCNFC = 'TS' "
    "UNION ALL SELECT 'NFE' AS CFITABFIS, CFIVMFNFE AS CFIVMFFIS, CFITIPNFE AS CFIPRCFIS, ZVNFECFI.SR_RECNO AS SR_RECNO "
    "FROM ZVNFECFI WHERE CFIPRCNFE = 'TS' "
    "UNION ALL SELECT 'GNR' AS CFITABFIS, CFIVMFGNR AS CFIVMFFIS, 'GNR' AS CFIPRCFIS, ZVGNRCFI.SR_RECNO AS SR_RECNO "
    "FROM ZVGNRCFI WHERE CFIPRCGNR = 'TS' "
    "UNION ALL SELECT 'ODE' AS CFITABFIS, CAST( '' AS Character(10) ) AS CFIVMFFIS, CFIPRCODE AS CFIPRCFIS, "
    "ZVODECFI.SR_RECNO AS SR_RECNO FROM ZVODECFI WHERE CFIPRCODE = 'CSO' AND CFISTAODE = '   '";

constexpr int kServiceInOperation = 107;

}  // namespace

void RemoteRequests::answer() {
  shared::SqlQuery& query = ctx_.database.qryConsulta;
  std::string error;
  if (!ctx_.database.select(query, kPendingRequests, error, true)) {
    ctx_.logTimedFailure(error);
    return;
  }
  // The answers may use the select connection too: keep the rows apart.
  const shared::pg::Result rows = query.result;
  query.close();
  for (int i = 0; i < rows.rows(); ++i) {
    ctx_.log("Respondendo aplicação remota...");
    const std::string sql =
        answerStatement(rows.value(i, "CFITABFIS"), shared::trim(rows.value(i, "SR_RECNO")));
    // A failed update leaves the row as the query selects it, so a later cycle answers it again.
    if (!ctx_.database.updateGuarded(sql, error, true)) ctx_.logTimedFailure(error);
  }
}

std::string RemoteRequests::answerStatement(const std::string& table, const std::string& recno) {
  if (table == "ODE") {
    std::string text;
    // The boolean result is not used: the service text, or its failure, is stored either way, with
    // accents removed.
    fisConsultService(text);
    return "UPDATE ZVODECFI SET CFISTAODE = " + sql::lit("PRC") + ", " +
           "CFIINFODE = " + sql::lit(shared::removeAccents(text)) + " WHERE SR_RECNO = " + recno;
  }
  // Any tag other than GNR or NFC maps to the NF-e queue. recno is the trimmed text of SR_RECNO,
  // placed unquoted.
  const QueueTable queue = table == "GNR"   ? queueTableOf(kGNRE)
                           : table == "NFC" ? queueTableOf(kNFCe)
                                            : queueTableOf(kNFe);
  return std::string("UPDATE ") + queue.table + " SET " + queue.column("PRC") + " = " +
         sql::lit("CT") + " WHERE SR_RECNO = " + recno;
}

bool RemoteRequests::fisConsultService(std::string& answer) {
  ctx_.log("Consultando SEFAZ...");
  ctx_.components.prepareNFe(65, kNFCe);
  const fiscal::nfe::StatusServiceResult status = ctx_.fisdoc.WebServices.statusService();
  ctx_.log("Consulta concluída");
  if (status.cStat == kServiceInOperation) {
    answer = "Serviço em operação.";
    return true;
  }
  // A nonzero status other than 107 returns the service's own reason. Zero means no answer came
  // back.
  if (status.cStat != 0) {
    ctx_.log("Erro: " + status.xMotivo, LogColour::Red);
    answer = status.xMotivo;
    return false;
  }
  // Nothing came back: the ERP gets the reason rather than an empty answer.
  ctx_.log("Erro: " + status.error + "\r\n" + status.xMotivo, LogColour::Red);
  answer = "Erro: " + status.error;
  return false;
}

}  // namespace dorvane
