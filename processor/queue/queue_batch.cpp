// The processing loop: the one-second tick, the batch of queued rows and the helpers every
// operation uses to read and address the row being worked.
#include "processor/queue/queue_batch.h"

#include "shared/numbers.h"
#include "shared/regional.h"
#include "shared/text.h"

#include <exception>

namespace dorvane {
namespace {

// The columns of one queue table under the batch's common aliases, in the batch's order.
struct Branch {
  // Each member is an SQL expression, not always a column name. A quoted literal, 0, NULL or a
  // subquery fills a slot the table has no column for, so every branch yields the same columns.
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

// Alias codes, one per Branch member and in the same order. branchSql pairs them with the members
// by position, so a new member needs its code at the same place here.
constexpr const char* kCodes[] = {"VMF", "VSW", "CMD", "PRC", "TIP", "ORI", "OPE",
                                  "NLJ", "VAL", "DTC", "XML", "XMC", "DOC", "SER",
                                  "TPE", "DCO", "REC", "CHV", "STA"};

// A row without a number yet shows the number and series its operation has in the legacy
// note table of the same store.
constexpr const char* kNfeDoc =
    "CASE WHEN CFINUMNFE <> 0 THEN CFINUMNFE ELSE COALESCE( ( SELECT CFINUMNOT FROM ZVNOTCFI "
    "WHERE CFICODNOT = CFICODNFE AND CFINLJNOT = CFINLJNFE LIMIT 1 ), CFINUMNFE ) END";
// Works like kNfeDoc, for the series. When the number is 0 and no note matches, COALESCE keeps the
// row's own series.
constexpr const char* kNfeSer =
    "CASE WHEN CFINUMNFE <> 0 THEN CFISERNFE ELSE COALESCE( ( SELECT CFISERNOT FROM ZVNOTCFI "
    "WHERE CFICODNOT = CFICODNFE AND CFINLJNOT = CFINLJNFE LIMIT 1 ), CFISERNFE ) END";

// GNRE rows have no kind, origin, value, date, XML or key columns. TIP becomes the literal 'GNR',
// ORI becomes 'NOT' and TPE becomes '1', and the other missing slots are blanks, 0 or NULL.
constexpr Branch kGnre = {"CFIVMFGNR", "CFIVSWGNR", "CFICMDGNR", "CFIPRCGNR", "'GNR'",
                          "'NOT'",     "CFICODGNR", "CFINLJGNR", "0",         "NULL",
                          "''",        "''",        "CFINUMGNR", "CFISERGNR", "'1'",
                          "NULL",      "CFIRECGNR", "''",        "CFISTAGNR"};
// Both NFC-e branches (TIP 'NFC' and 'INC') use this mapping. DOC reads CFINCFNFC and SER reads
// CFINSENFC.
constexpr Branch kNfce = {"CFIVMFNFC", "CFIVSWNFC", "CFICMDNFC", "CFIPRCNFC", "CFITIPNFC",
                          "CFIORINFC", "CFIOPENFC", "CFINLJNFC", "CFIVALNFC", "CFIDTCNFC",
                          "CFIXMLNFC", "CFIXMCNFC", "CFINCFNFC", "CFINSENFC", "CFITPENFC",
                          "CFIDCONFC", "CFIRECNFC", "CFICHVNFC", "CFISTANFC"};
// The origin is always 'NOT', DTC reads CFIDCNNFE, and DOC and SER fall back to the legacy note
// when the row has no number yet.
constexpr Branch kNfe = {"CFIVMFNFE", "CFIVSWNFE", "CFICMDNFE", "CFIPRCNFE", "CFITIPNFE",
                         "'NOT'",     "CFICODNFE", "CFINLJNFE", "CFIVALNFE", "CFIDCNNFE",
                         "CFIXMLNFE", "CFIXMCNFE", kNfeDoc,     kNfeSer,     "CFITPENFE",
                         "CFIDCONFE", "CFIRECNFE", "CFICHVNFE", "CFISTANFE"};
// Same as kNfe except that DOC and SER read CFINUMNFE and CFISERNFE directly, with no legacy-note
// lookup.
constexpr Branch kNfeVoiding = {"CFIVMFNFE", "CFIVSWNFE", "CFICMDNFE", "CFIPRCNFE", "CFITIPNFE",
                                "'NOT'",     "CFICODNFE", "CFINLJNFE", "CFIVALNFE", "CFIDCNNFE",
                                "CFIXMLNFE", "CFIXMCNFE", "CFINUMNFE", "CFISERNFE", "CFITPENFE",
                                "CFIDCONFE", "CFIRECNFE", "CFICHVNFE", "CFISTANFE"};

// Builds "( SELECT SR_RECNO, <expr> AS CFI<code>FIS, ... FROM <from> )". For example, the first
// member of kGnre gives ", CFIVMFGNR AS CFIVMFFIS". Because the caller's WHERE, ORDER BY and LIMIT
// go inside the parentheses, each branch keeps its own limit when the branches are joined with
// UNION ALL.
std::string branchSql(const Branch& b, const std::string& from) {
  const char* columns[] = {b.vmf, b.vsw, b.cmd, b.prc, b.tip, b.ori, b.ope, b.nlj, b.val, b.dtc,
                           b.xml, b.xmc, b.doc, b.ser, b.tpe, b.dco, b.rec, b.chv, b.sta};
  std::string sql = "( SELECT SR_RECNO";
  for (size_t i = 0; i < std::size(kCodes); ++i)
    sql += std::string(", ") + columns[i] + " AS CFI" + kCodes[i] + "FIS";
  return sql + " FROM " + from + " )";
}

}  // namespace

// Five branches, each capped at 5 rows, so a batch holds at most 25 rows. GNRE takes only state
// 'EN'. NFC-e takes 'EN', 'CN' and 'IN'. NF-e also takes 'PV' and 'CR'. The GNRE branch has no
// ORDER BY.
std::string QueueBatch::sql() {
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

bool QueueBatch::select() {
  std::string error;
  // The same text every tick: prepared, so the session stops planning it again.
  static const std::string text = sql();
  // A failure is logged only when its text differs from the previous failure's. A server that
  // stays unreachable therefore logs one line, not one per tick.
  if (!database_.select(database_.qryProcessa, text, {}, error, true)) {
    if (error != lastError_) log_(error, LogColour::Red);
    lastError_ = error;
    return false;
  }
  // Cleared on success, so the next failure is logged even if its text matches the one before.
  lastError_.clear();
  // An empty queue also returns false. Only a failed query leaves lastError_ set.
  return rows() > 0;
}

std::optional<std::string> QueueBatch::field(int index, const std::string& code) {
  // Only SR_RECNO is matched regardless of case. Any other code is wrapped as given, e.g. "OPE"
  // becomes "CFIOPEFIS".
  const std::string name =
      shared::upperCase(code) == "SR_RECNO" ? std::string("SR_RECNO") : "CFI" + code + "FIS";
  const shared::SqlQuery& query = database_.qryProcessa;
  const int column = query.result.columnIndex(name);
  // A missing column and an out-of-range row index take the same path. The passed true makes the
  // log also show the message, which the tests read from the UI's boxes.
  if (column < 0 || index < 0 || index >= query.rows()) {
    log_("Erro ao ler " + name + "\r\n" + "Campo inexistente no lote de processamento.",
           LogColour::Red, true);
    return std::nullopt;
  }
  return query.result.value(index, column);
}

QueueRow QueueBatch::read(int index, int fallbackKind) {
  // A field that cannot be read becomes an empty string, so the numeric members below get whatever
  // queueNumber makes of "".
  auto text = [&](const char* code) { return field(index, code).value_or(std::string()); };
  QueueRow row;
  row.recno = queueNumber(text("SR_RECNO"));
  row.tip = shared::trim(text("TIP"));
  const int kind = queueKindOf(row.tip);
  // A negative result means the TIP names no known kind; the caller's fallback is then used.
  row.kind = kind >= 0 ? kind : fallbackKind;
  row.origin = text("ORI");
  row.operation = queueNumber(text("OPE"));
  row.store = queueNumber(text("NLJ"));
  row.series = text("SER");
  row.number = queueNumber(text("DOC"));
  row.statusText = text("STA");
  // The raw status text is kept alongside its number.
  row.status = queueNumber(row.statusText);
  row.progress = shared::trim(text("PRC"));
  row.version = shared::trim(text("VMF"));
  row.command = text("CMD");
  row.emissionType = shared::trim(text("TPE"));
  row.contingencyDate = shared::trim(text("DCO"));
  row.protocol = shared::trim(text("REC"));
  row.key = shared::trim(text("CHV"));
  row.xml = text("XML");
  // Records the database's failure counter as it stood when the row was read.
  row.connectionMark = database_.connectionFailures;
  return row;
}

}  // namespace dorvane
