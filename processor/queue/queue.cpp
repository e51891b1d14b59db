// The processing loop: the one-second tick, the batch of queued rows and the helpers every
// operation uses to read and address the row being worked.
#include "processor/core/dorvane_core.h"
#include "shared/numbers.h"
#include "shared/regional.h"
#include "shared/text.h"

#include <exception>

namespace dorvane {
namespace {

// The columns of one queue table under the batch's common aliases, in the batch's order.
struct Branch {
  // Each field is an SQL expression rather than always a column. Literals such as 'NOT', '' or
  // NULL fill what a table lacks, so every branch yields the same columns.
  const char* vmf;
  const char* vsw;
  const char* cmd;
  const char* prc;
  const char* tip;
  const char* ori;
  const char* ope;
  const char* nlj;
  const char* val;
  const char* dtc;
  const char* xml;
  const char* xmc;
  const char* doc;
  const char* ser;
  const char* tpe;
  const char* dco;
  const char* rec;
  const char* chv;
  const char* sta;
};

// Same order as Branch's fields; branchSql pairs them by position. Adding a field needs its code
// at the same place. For example, CFIVMFNFC becomes the alias CFIVMFFIS.
constexpr const char* kCodes[] = {"VMF", "VSW", "CMD", "PRC", "TIP", "ORI", "OPE",
                                  "NLJ", "VAL", "DTC", "XML", "XMC", "DOC", "SER",
                                  "TPE", "DCO", "REC", "CHV", "STA"};

// A row without a number yet shows the number and series its operation has in the legacy
// note table of the same store.
constexpr const char* kNfeDoc =
    "CASE WHEN CFINUMNFE <> 0 THEN CFINUMNFE ELSE COALESCE( ( SELECT CFINUMNOT FROM ZVNOTCFI "
    "WHERE CFICODNOT = CFICODNFE AND CFINLJNOT = CFINLJNFE LIMIT 1 ), CFINUMNFE ) END";
// Takes the legacy series under the same condition as kNfeDoc, so a row without a number shows
// both from ZVNOTCFI.
constexpr const char* kNfeSer =
    "CASE WHEN CFINUMNFE <> 0 THEN CFISERNFE ELSE COALESCE( ( SELECT CFISERNOT FROM ZVNOTCFI "
    "WHERE CFICODNOT = CFICODNFE AND CFINLJNOT = CFINLJNFE LIMIT 1 ), CFISERNFE ) END";

// GNRE rows get fixed type 'GNR', origin 'NOT', value 0, and empty XML and key.
constexpr Branch kGnre = {"CFIVMFGNR", "CFIVSWGNR", "CFICMDGNR", "CFIPRCGNR", "'GNR'",
                          "'NOT'",     "CFICODGNR", "CFINLJGNR", "0",         "NULL",
                          "''",        "''",        "CFINUMGNR", "CFISERGNR", "'1'",
                          "NULL",      "CFIRECGNR", "''",        "CFISTAGNR"};
constexpr Branch kNfce = {"CFIVMFNFC", "CFIVSWNFC", "CFICMDNFC", "CFIPRCNFC", "CFITIPNFC",
                          "CFIORINFC", "CFIOPENFC", "CFINLJNFC", "CFIVALNFC", "CFIDTCNFC",
                          "CFIXMLNFC", "CFIXMCNFC", "CFINCFNFC", "CFINSENFC", "CFITPENFC",
                          "CFIDCONFC", "CFIRECNFC", "CFICHVNFC", "CFISTANFC"};
constexpr Branch kNfe = {"CFIVMFNFE", "CFIVSWNFE", "CFICMDNFE", "CFIPRCNFE", "CFITIPNFE",
                         "'NOT'",     "CFICODNFE", "CFINLJNFE", "CFIVALNFE", "CFIDCNNFE",
                         "CFIXMLNFE", "CFIXMCNFE", kNfeDoc,     kNfeSer,     "CFITPENFE",
                         "CFIDCONFE", "CFIRECNFE", "CFICHVNFE", "CFISTANFE"};
// Voiding rows read DOC and SER straight from their columns, without the legacy lookup.
constexpr Branch kNfeVoiding = {"CFIVMFNFE", "CFIVSWNFE", "CFICMDNFE", "CFIPRCNFE", "CFITIPNFE",
                                "'NOT'",     "CFICODNFE", "CFINLJNFE", "CFIVALNFE", "CFIDCNNFE",
                                "CFIXMLNFE", "CFIXMCNFE", "CFINUMNFE", "CFISERNFE", "CFITPENFE",
                                "CFIDCONFE", "CFIRECNFE", "CFICHVNFE", "CFISTANFE"};

// The parentheses let each branch keep its own WHERE, ORDER BY and LIMIT inside the UNION ALL. The
// result looks like "( SELECT SR_RECNO, CFIVMFNFC AS CFIVMFFIS, ... FROM ZVNFCCFI WHERE ... LIMIT
// 5 )".
std::string branchSql(const Branch& b, const std::string& from) {
  const char* columns[] = {b.vmf, b.vsw, b.cmd, b.prc, b.tip, b.ori, b.ope, b.nlj, b.val, b.dtc,
                           b.xml, b.xmc, b.doc, b.ser, b.tpe, b.dco, b.rec, b.chv, b.sta};
  std::string sql = "( SELECT SR_RECNO";
  for (size_t i = 0; i < std::size(kCodes); ++i)
    sql += std::string(", ") + columns[i] + " AS CFI" + kCodes[i] + "FIS";
  return sql + " FROM " + from + " )";
}

// The ERP's Windows executable older than this cannot take NF-e from this processor.
constexpr int kMinimumWindowsExe = 170;

}  // namespace

// Five branches of at most five rows each, so a tick sees at most 25 rows. NFE rows also take the
// PV and CR states, and the GNRE branch has no ORDER BY.
std::string DorvaneCore::fisQueueSql() {
  return branchSql(kGnre, "ZVGNRCFI WHERE CFIPRCGNR = 'EN' LIMIT 5") + " UNION ALL " +
         branchSql(kNfce,
                   "ZVNFCCFI WHERE CFITIPNFC = 'NFC' AND CFIPRCNFC IN ( 'EN','CN','IN' ) "
                   "ORDER BY SR_RECNO LIMIT 5") +
         " UNION ALL " +
         branchSql(kNfce,
                   "ZVNFCCFI WHERE CFITIPNFC = 'INC' AND CFIPRCNFC IN ( 'EN','CN','IN' ) "
                   "ORDER BY SR_RECNO LIMIT 5") +
         " UNION ALL " +
         branchSql(kNfe,
                   "ZVNFECFI WHERE CFITIPNFE = 'NFE' AND CFIPRCNFE IN ( 'EN','CN','PV','CR','IN' ) "
                   "ORDER BY SR_RECNO LIMIT 5") +
         " UNION ALL " +
         branchSql(kNfeVoiding,
                   "ZVNFECFI WHERE CFITIPNFE = 'INN' AND CFIPRCNFE IN ( 'EN','CN','PV','CR','IN' ) "
                   "ORDER BY SR_RECNO LIMIT 5");
}

// False both on a failed query and on an empty batch. The last error is cleared on success, so the
// same failure after a recovery is logged again.
bool DorvaneCore::fisSelectQueue() {
  std::string error;
  if (!fisSqlSelect(qryProcessa, fisQueueSql(), error, true)) {
    // While the server is away every tick fails alike: the reason is logged when it changes.
    if (error != lastQueueError_) fislog(error, LogColour::Red);
    lastQueueError_ = error;
    return false;
  }
  lastQueueError_.clear();
  return qryProcessa.rows() > 0;
}

// A code maps to alias CFI<code>FIS, and SR_RECNO is matched in any case. An unknown alias or an
// out-of-range index is logged and gives nullopt, which fisReadQueueRow turns into empty text.
std::optional<std::string> DorvaneCore::fisQueueField(int index, const std::string& code) {
  const std::string name =
      shared::upperCase(code) == "SR_RECNO" ? std::string("SR_RECNO") : "CFI" + code + "FIS";
  const int column = qryProcessa.result.columnIndex(name);
  if (column < 0 || index < 0 || index >= qryProcessa.rows()) {
    fislog("Erro ao ler " + name + "\r\n" + "Campo inexistente no lote de processamento.",
           LogColour::Red, true);
    return std::nullopt;
  }
  return qryProcessa.result.value(index, column);
}

// A tip that queueKindOf does not know takes fallbackKind, the kind of the previous row.
// connectionMark records the failure count so the loop can tell whether the connection dropped
// while this row was worked.
QueueRow DorvaneCore::fisReadQueueRow(int index, int fallbackKind) {
  auto text = [&](const char* code) { return fisQueueField(index, code).value_or(std::string()); };
  QueueRow row;
  row.recno = queueNumber(text("SR_RECNO"));
  row.tip = shared::trim(text("TIP"));
  const int kind = queueKindOf(row.tip);
  row.kind = kind >= 0 ? kind : fallbackKind;
  row.origin = text("ORI");
  row.operation = queueNumber(text("OPE"));
  row.store = queueNumber(text("NLJ"));
  row.series = text("SER");
  row.number = queueNumber(text("DOC"));
  row.statusText = text("STA");
  row.status = queueNumber(row.statusText);
  row.progress = shared::trim(text("PRC"));
  row.version = shared::trim(text("VMF"));
  row.command = text("CMD");
  row.emissionType = shared::trim(text("TPE"));
  row.contingencyDate = shared::trim(text("DCO"));
  row.protocol = shared::trim(text("REC"));
  row.key = shared::trim(text("CHV"));
  row.xml = text("XML");
  row.connectionMark = databaseConnectionFailures;
  return row;
}

// Stores "STA:" plus the step in the table's RET column; a failed update is only logged.
void DorvaneCore::fisWriteReturn(const QueueRow& row, const std::string& step) {
  const QueueTable queue = row.table();
  std::string error;
  if (!fisSqlUpdateGuarded(std::string("UPDATE ") + queue.table + " SET " + queue.column("RET") +
                               " = " + shared::sqlQuote("STA:" + step) + " WHERE " + row.where(),
                           error, true))
    fislog(error, LogColour::Red);
}

bool DorvaneCore::fisUpdateNFeStatus(const QueueRow& row, const std::string& text,
                                     const std::string& code, std::string& error) {
  return fisSqlUpdate("UPDATE ZVNFECFI SET CFIPRCNFE = " + shared::sqlQuote(code) + ", " +
                          "CFIRETNFE = " + shared::sqlQuote(text) + " WHERE " + row.where(),
                      error, true);
}

// "NFC" and "INC" give "NCFe"; any other kind gives "NFe".
std::string DorvaneCore::fisModelName(const std::string& kind) {
  return kind == "NFC" || kind == "INC" ? "NCFe" : "NFe";
}

// An empty version clears the row's status and is admitted; the loop then skips it without running
// an operation.
bool DorvaneCore::admitRow(const QueueRow& row) {
  if (row.version.empty()) {
    fisUpdateStatus(row, 0, "");
    return true;
  }
  std::string refusal;
  // Versions are compared as text, character by character. For example, "2.3" against "2.10"
  // compares '3' with '1', so the row is accepted.
  if (std::string(kProcessorVersion) < row.version)
    refusal = "Versão do Dorvane não é compatível com o Vendara !";
  long long exe = 0;
  // An unreadable executable number counts as 0, so every "NFE" row is refused. When both tests
  // fail, this refusal replaces the version refusal.
  if (!shared::parseInt(shared::trim(vdConfig.CFIVEXCTR_WIN), exe)) exe = 0;
  if (row.kind == kNFe && row.tip == "NFE" && exe < kMinimumWindowsExe)
    refusal = "O número atual do executável do VENDARA WINDOWS não é compatível com o "
              "Dorvane !\r\n\r\nAtualize o VENDARA WINDOWS para o executável de número " +
              std::to_string(kMinimumWindowsExe) + " ou superior.";
  // A refused row gets its reason logged and written as its status, the processor is deactivated,
  // and false ends the tick.
  if (refusal.empty()) return true;
  fislog(refusal, LogColour::Red);
  fisUpdateStatus(row, 0, refusal);
  fisDeactivate(false);
  return false;
}

// The exchange file is PastaComunicacao + tip + ".ini". An unhandled kind or a tip queueKindOf
// rejects returns without touching the row; an empty operation fails the row.
void DorvaneCore::runOperation(const QueueRow& row) {
  const std::string path = PastaComunicacao + row.tip + ".ini";
  const RowOperation* operation = nullptr;
  if (row.kind == kNFe || row.kind == kNFCe) operation = &processNFe;
  else if (row.kind == kNFeVoiding || row.kind == kNFCeVoiding) operation = &processVoiding;
  else if (row.kind == kGNRE) operation = &processGNRE;
  if (!operation || queueKindOf(row.tip) < 0) return;
  if (!*operation) {
    fislog("Erro: Operação ainda não disponível nesta versão do Dorvane.", LogColour::Red);
    fisUpdateStatus(row, 0, "Operação ainda não disponível nesta versão do Dorvane.");
    return;
  }
  // An operation records its own outcome; one that throws would leave the row in the queue
  // for ever, so it is failed here instead and the loop goes on.
  std::string error;
  try {
    (*operation)(row, path, error);
  } catch (const std::exception& e) {
    fislog("Erro: " + std::string(e.what()), LogColour::Red);
    // The sending flag is lowered here because the throw may have skipped the operation's own
    // reset.
    lFIS_Enviando = false;
    fisUpdateStatus(row, 0, e.what());
  }
}

void DorvaneCore::tmOperTimer() {
  // Ticks never overlap: a tick that lets the display run must not start another one.
  if (inTick || !timerEnabled) return;
  inTick = true;
  // The destructor clears inTick on every way out of the tick, including the early returns inside
  // the loop.
  struct Reset {
    bool& flag;
    ~Reset() { flag = false; }
  } reset{inTick};

  if (fisSelectQueue()) {
    // The first row falls back to NF-e when its tip has no known kind.
    int lastKind = kNFe;
    for (int index = 0; index < qryProcessa.rows(); ++index) {
      const QueueRow row = fisReadQueueRow(index, lastKind);
      lastKind = row.kind;
      setLogKind(row.kind);
      // Another process took over this terminal: it has already deactivated us.
      if (!fisCheckInstance()) return;
      if (!admitRow(row)) return;
      if (row.version.empty()) continue;
      runOperation(row);
      ui().processEvents();
      if (!timerEnabled) return;  // deactivated while the row was worked
      // The database went away during the row: the rest waits for the next tick.
      if (databaseConnectionFailures != row.connectionMark) break;
    }
  }
  // Reached only after the loop ends or breaks; the early returns inside it skip the close and the
  // counters.
  qryProcessa.close();
  ui().showCounters(counters);
}

}  // namespace dorvane
