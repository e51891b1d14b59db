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

constexpr const char* kCodes[] = {"VMF", "VSW", "CMD", "PRC", "TIP", "ORI", "OPE",
                                  "NLJ", "VAL", "DTC", "XML", "XMC", "DOC", "SER",
                                  "TPE", "DCO", "REC", "CHV", "STA"};

// A row without a number yet shows the number and series its operation has in the legacy
// note table of the same store.
constexpr const char* kNfeDoc =
    "CASE WHEN CFINUMNFE <> 0 THEN CFINUMNFE ELSE COALESCE( ( SELECT CFINUMNOT FROM ZVNOTCFI "
    "WHERE CFICODNOT = CFICODNFE AND CFINLJNOT = CFINLJNFE LIMIT 1 ), CFINUMNFE ) END";
constexpr const char* kNfeSer =
    "CASE WHEN CFINUMNFE <> 0 THEN CFISERNFE ELSE COALESCE( ( SELECT CFISERNOT FROM ZVNOTCFI "
    "WHERE CFICODNOT = CFICODNFE AND CFINLJNOT = CFINLJNFE LIMIT 1 ), CFISERNFE ) END";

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
constexpr Branch kNfeVoiding = {"CFIVMFNFE", "CFIVSWNFE", "CFICMDNFE", "CFIPRCNFE", "CFITIPNFE",
                                "'NOT'",     "CFICODNFE", "CFINLJNFE", "CFIVALNFE", "CFIDCNNFE",
                                "CFIXMLNFE", "CFIXMCNFE", "CFINUMNFE", "CFISERNFE", "CFITPENFE",
                                "CFIDCONFE", "CFIRECNFE", "CFICHVNFE", "CFISTANFE"};

std::string branchSql(const Branch& b, const std::string& from) {
  const char* columns[] = {b.vmf, b.vsw, b.cmd, b.prc, b.tip, b.ori, b.ope, b.nlj, b.val, b.dtc,
                           b.xml, b.xmc, b.doc, b.ser, b.tpe, b.dco, b.rec, b.chv, b.sta};
  std::string sql = "( SELECT SR_RECNO";
  for (size_t i = 0; i < std::size(kCodes); ++i)
    sql += std::string(", ") + columns[i] + " AS CFI" + kCodes[i] + "FIS";
  return sql + " FROM " + from + " )";
}

int kindOf(const std::string& tip) {
  if (tip == "NFE") return kNFe;
  if (tip == "INN") return kNFeVoiding;
  if (tip == "NFC") return kNFCe;
  if (tip == "INC") return kNFCeVoiding;
  if (tip == "GNR") return kGNRE;
  return -1;
}

// The ERP's Windows executable older than this cannot take NF-e from this processor.
constexpr int kMinimumWindowsExe = 170;

}  // namespace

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

bool DorvaneCore::fisSelectQueue() {
  std::string error;
  queueRow = 0;
  if (!fisSqlSelect(qryProcessa, fisQueueSql(), error, true)) {
    // While the server is away every tick fails alike: the reason is logged when it changes.
    if (error != lastQueueError_) fislog(error, LogColour::Red);
    lastQueueError_ = error;
    return false;
  }
  lastQueueError_.clear();
  return qryProcessa.rows() > 0;
}

std::optional<std::string> DorvaneCore::fisQueueField(const std::string& code) {
  const std::string name =
      shared::upperCase(code) == "SR_RECNO" ? std::string("SR_RECNO") : "CFI" + code + "FIS";
  const int column = qryProcessa.result.columnIndex(name);
  if (column < 0 || queueRow < 0 || queueRow >= qryProcessa.rows()) {
    fislog("Erro ao ler " + name + "\r\n" + "Campo inexistente no lote de processamento.",
           LogColour::Red, true);
    return std::nullopt;
  }
  return qryProcessa.result.value(queueRow, column);
}

std::string DorvaneCore::fisQueueText(const std::string& code) {
  return fisQueueField(code).value_or(std::string());
}

long long DorvaneCore::fisQueueInt(const std::string& code) {
  long long n = 0;
  const std::string text = shared::trim(fisQueueText(code));
  if (shared::parseInt(text, n)) return n;
  // Decimal columns (VAL) come as "12.50"; their integer part is what a number needs.
  try {
    return static_cast<long long>(std::stod(text));
  } catch (const std::exception&) {
    return 0;
  }
}

std::string DorvaneCore::fisWhereRow() {
  return "SR_RECNO = " + std::to_string(fisQueueInt("SR_RECNO"));
}

void DorvaneCore::fisWriteReturn(const std::string& step) {
  const QueueTable queue = queueTableOf(tipoDocAtual);
  std::string error;
  if (!fisSqlUpdateGuarded(std::string("UPDATE ") + queue.table + " SET " + queue.column("RET") + " = " +
                               shared::sqlQuote("STA:" + step) + " WHERE " + fisWhereRow(),
                           error, true))
    fislog(error, LogColour::Red);
}

bool DorvaneCore::fisUpdateNFeStatus(const std::string& text, const std::string& code,
                                     std::string& error) {
  return fisSqlUpdate("UPDATE ZVNFECFI SET CFIPRCNFE = " + shared::sqlQuote(code) + ", " +
                          "CFIRETNFE = " + shared::sqlQuote(text) + " WHERE " + fisWhereRow(),
                      error, true);
}

std::string DorvaneCore::fisModelName(const std::string& kind) {
  return kind == "NFC" || kind == "INC" ? "NCFe" : "NFe";
}

void DorvaneCore::tmOperTimer() {
  // Ticks never overlap: a tick that lets the display run must not start another one.
  if (inTick || !timerEnabled) return;
  inTick = true;
  struct Reset {
    bool& flag;
    ~Reset() { flag = false; }
  } reset{inTick};

  if (fisSelectQueue()) {
    for (queueRow = 0; queueRow < qryProcessa.rows(); ++queueRow) {
      rowConnectionMark = databaseConnectionFailures;
      const std::string tip = shared::trim(fisQueueText("TIP"));
      const int kind = kindOf(tip);
      if (kind >= 0) tipoDocAtual = kind;
      // Another process took over this terminal: it has already deactivated us.
      if (!fisCheckInstance()) return;

      const std::string vmf = shared::trim(fisQueueText("VMF"));
      if (vmf.empty()) {
        fisUpdateStatus(0, "");
        continue;
      }
      std::string refusal;
      if (std::string(kProcessorVersion) < vmf)
        refusal = "Versão do Dorvane não é compatível com o Vendara !";
      long long exe = 0;
      if (!shared::parseInt(shared::trim(vdConfig.CFIVEXCTR_WIN), exe)) exe = 0;
      if (kind == kNFe && exe < kMinimumWindowsExe)
        refusal = "O número atual do executável do VENDARA WINDOWS não é compatível com o "
                  "Dorvane !\r\n\r\nAtualize o VENDARA WINDOWS para o executável de número " +
                  std::to_string(kMinimumWindowsExe) + " ou superior.";
      if (!refusal.empty()) {
        fislog(refusal, LogColour::Red);
        fisUpdateStatus(0, refusal);
        fisDeactivate(false);
        return;
      }

      const std::string path = PastaComunicacao + tip + ".ini";
      const RowOperation* operation = nullptr;
      if (kind == kNFe || kind == kNFCe) operation = &processNFe;
      else if (kind == kNFeVoiding || kind == kNFCeVoiding) operation = &processVoiding;
      else if (kind == kGNRE) operation = &processGNRE;
      if (operation) {
        std::string error;
        if (!*operation) {
          fislog("Erro: Operação ainda não disponível nesta versão do Dorvane.", LogColour::Red);
          fisUpdateStatus(0, "Operação ainda não disponível nesta versão do Dorvane.");
        } else {
          // An operation records its own outcome; one that throws would leave the row in
          // the queue for ever, so it is failed here instead and the loop goes on.
          try {
            (*operation)(path, error);
          } catch (const std::exception& e) {
            fislog("Erro: " + std::string(e.what()), LogColour::Red);
            lFIS_Enviando = false;
            fisUpdateStatus(0, e.what());
          }
        }
      }
      ui().processEvents();
      if (!timerEnabled) return;  // deactivated while the row was worked
      // The database went away during the row: the rest waits for the next tick.
      if (databaseConnectionFailures != rowConnectionMark) break;
    }
  }
  qryProcessa.close();
  ui().showCounters(counters);
}

}  // namespace dorvane
