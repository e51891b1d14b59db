/*
 * Sends at most one queued error report per call of sendOldest. It reads the oldest "EME" row of
 * ZVODECFI and drops it from sending when its text matches a known user or network error.
 * Otherwise it fills a TEnviaErro with the installation's and the machine's details and the report
 * text, and hands it to the report database named in the installation settings. The row is deleted
 * afterwards whether it was skipped, sent or failed. So a failed send is lost, not retried.
 */
#include "processor/operations/error_reports.h"

#include "processor/model/processor_version.h"
#include "shared/machine.h"
#include "shared/regional.h"
#include "shared/sql.h"
#include "shared/text.h"

namespace dorvane {
namespace {

// User and network errors: the maker cannot act on them.
constexpr const char* kNotReported[] = {
    "cMun(Codigo do Municipio) - Conteudo invalido",
    "xMun(Nome do Municipio) - Nenhum valor informado",
    "nro(Numero) - Nenhum valor informado",
    "Informado NCM inexistente",
    "CPF do destinatario invalido",
    "GTIN (cEAN) com prefixo invalido",
    "NFC-e com valor total superior ao permitido para destinatario nao identificado",
    "Uma NF-e da faixa ja esta inutilizada na Base de dados da SEFAZ",
    "Erro: 12002 - TimeOut de Requisicao",
    "Erro: 12007 - O nome do servidor nao pode ser resolvido",
    "Erro: 12029 - Conexao com o Servidor falhou",
    "Erro: 12030 - A conexao com o servidor foi redefinida ou encerrada, ou um protocolo ",
    "Erro: 12186 - Falha ao obter a Chave Privada do Certificado para comunicacao segura",
};

// Ordering by SR_RECNO with LIMIT 1 makes each cycle take only the oldest request; later ones wait
// for later cycles.
constexpr const char* kOldestRequest =
    "SELECT * FROM ZVODECFI WHERE ( CFIPRCODE = 'EME' ) ORDER BY SR_RECNO LIMIT 1";
// Combined in fillSender with a value name after a ';' to form the entries passed to
// regReadStrings under the current user's root.
constexpr const char* kStoreKey = "\\SOFTWARE\\Orlentis\\Vendara";

// Any kind not listed, including a plain NF-e, falls to the "NFe: " label.
std::string kindLabel(int kind) {
  switch (kind) {
    case kNFeVoiding: return "Inutilização de NFe : ";
    case kNFCe: return "NCFe: ";
    case kNFCeVoiding: return "Inutilização de NCFe : ";
    case kGNRE: return "GNRE da NFe: ";
    default: return "NFe: ";
  }
}

}  // namespace

// A plain substring test against every entry; one match anywhere is enough. For example,
// "Rejeicao: Informado NCM inexistente" contains a listed text, so it gives false. An empty text
// matches nothing and is reportable.
bool ErrorReports::reportable(const std::string& text) {
  for (const char* skip : kNotReported)
    if (text.find(skip) != std::string::npos) return false;
  return true;
}

void ErrorReports::sendOldest() {
  shared::SqlQuery& query = ctx_.database.qryErrorLog;
  std::string error;
  if (!ctx_.database.select(query, kOldestRequest, error, true)) {
    ctx_.logTimedFailure(error);
    return;
  }
  // The rows are copied out before the shared qryErrorLog is closed, and everything below reads
  // only this copy.
  const shared::pg::Result request = query.result;
  query.close();
  // An empty queue leaves nothing to send or delete.
  if (request.rows() == 0) return;
  // An unreportable request is not sent, but it still reaches the delete below so it cannot block
  // the queue.
  if (reportable(request.value(0, "CFIINFODE"))) {
    ctx_.log("Enviando LOG de erro...");
    if (send(request)) ctx_.log("Ok");
  }
  // When the delete fails, the same row is the oldest again next cycle and is sent a second time.
  const std::string recno = shared::trim(request.value(0, "SR_RECNO"));
  if (!ctx_.database.update("DELETE FROM ZVODECFI WHERE SR_RECNO = " + recno, error, true))
    ctx_.logTimedFailure(error);
}

bool ErrorReports::send(const shared::pg::Result& request) {
  const RemoteDatabase& where = ctx_.installation.errorReports;
  // Without a configured report database the request is still deleted by sendOldest, so it is
  // dropped after this log line.
  if (!where.configured()) {
    ctx_.log("Erro: o banco de relatórios de erro não está configurado ([RelatorioErros] de "
             "DorvaneSeguro.ini).", LogColour::Red);
    return false;
  }
  shared::TEnviaErro report(shared::ReportDatabase{where.host, where.database, where.user,
                                                   where.password, where.port,
                                                   ctx_.installation.ipEchoService});
  fillSender(report);
  // currentKind_ is called at send time, so the label follows the queue row worked most recently,
  // not the request's own row.
  report.TxtErro = reportText(request, currentKind_());
  if (report.Executar()) return true;
  ctx_.log("Erro: o LOG de erro não foi enviado: " + report.lastError(), LogColour::Red);
  return false;
}

void ErrorReports::fillSender(shared::TEnviaErro& report) const {
  const TVDConfig& config = ctx_.settings.vdConfig;
  report.CFISERCTR = config.CFISERCTR;
  report.CFINOMCTR = config.CLIENTE;
  report.SISTEMA = "Dorvane";
  report.VERSAO = kProcessorVersion;
  const shared::TArrayOfString store = shared::regReadStrings(
      platform::RootKey::CurrentUser,
      {std::string(kStoreKey) + ";EmissorCupomFiscal", std::string(kStoreKey) + ";Caixa"});
  report.LJECF = shared::intOrZero(store.at(0));
  report.LJNCX = shared::intOrZero(store.at(1));
  report.LJTERM = shared::intOrZero(ctx_.settings.environmentNumber);
  report.BD_Nome = ctx_.database.DBName;
  report.BD_Ip = ctx_.database.DBHost;
  report.BD_Conexao = "dorvane";
}

// Everything is read from row 0 of the request. Lines are joined with CRLF: the client, the VD-TXT
// and VD-WIN versions, the operation (origin - number), then the kind label with type, number and
// series. The untrimmed CFIINFODE text comes last. With a kind of kNFCe, for example, the fourth
// line reads "NCFe: <type> - <number>/<series>".
std::string ErrorReports::reportText(const shared::pg::Result& r, int kind) const {
  const TVDConfig& c = ctx_.settings.vdConfig;
  const ErpValues& erp = ctx_.settings.erp;
  const auto t = [](const std::string& s) { return shared::trim(s); };
  return std::string("Dorvane v") + kProcessorVersion + " - Erro (Cliente " +
         shared::trimRight(erp.clientCode) + " - " + shared::trimRight(erp.tradeName) + ")\r\n" +
         "Versão VD-TXT: " + t(c.CFIVERCTR_TXT) + "." + t(c.CFIRLSCTR_TXT) + " (Exe:" +
         t(c.CFIVEXCTR_TXT) + ")\r\n" + "Versão VD-WIN: " + t(c.CFIVERCTR_WIN) + "." +
         t(c.CFIRLSCTR_WIN) + " (Exe:" + t(c.CFIVEXCTR_WIN) + ")\r\n" +
         "Operação: " + r.value(0, "CFIORIODE") + " - " + r.value(0, "CFIOPEODE") + "\r\n" +
         kindLabel(kind) + r.value(0, "CFITIPODE") + " - " + r.value(0, "CFICODODE") + "/" +
         r.value(0, "CFISERODE") + "\r\n" + r.value(0, "CFIINFODE");
}

}  // namespace dorvane
