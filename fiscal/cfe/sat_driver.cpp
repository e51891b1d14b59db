/*
 * Drives the vendor library for each SAT call in the same way. Each call checks that the library
 * is loaded, draws a fresh session number and writes a log line. It then calls through SatLibrary
 * with the activation code from its handler, and finish converts the answer to UTF-8, logs it and
 * splits it at '|'. A sale or cancellation also builds its XML input, checks it against the schema
 * and keeps it on disk; on its success code, field 6 is base64-decoded into the returned CF-e,
 * which is read and kept as well. Problems before the call or with the returned CF-e are thrown as
 * SatError, while the unit's own rejections come back only as the answer's code.
 */
#include "fiscal/cfe/sat_driver.h"

#include <algorithm>
#include <filesystem>

#include "fiscal/cfe/cfe_reader.h"
#include "fiscal/cfe/cfe_xml.h"
#include "fiscal/cfe/input_schema.h"
#include "shared/datetime.h"
#include "shared/encoding.h"
#include "shared/files.h"
#include "shared/text.h"

namespace fiscal::cfe {

namespace {

// Collects 6 bits per character and emits a byte each time 8 bits are gathered; leftover bits at
// the end are dropped. '=', CR, LF and blanks are skipped, and any other character outside the
// alphabet fails. E.g. "TWE=" gives "Ma".
bool base64Decode(const std::string& text, std::string& out) {
  static const std::string kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  out.clear();
  unsigned int buffer = 0;
  int bits = 0;
  for (char c : text) {
    if (c == '=' || c == '\r' || c == '\n' || c == ' ') continue;
    const size_t v = kAlphabet.find(c);
    if (v == std::string::npos) return false;
    buffer = (buffer << 6) | static_cast<unsigned int>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((buffer >> bits) & 0xFF);
    }
  }
  return true;
}

// A success code without the CF-e is no success: the answer was cut on its way.
void incompleteSuccess(SatAnswer& a, int success) {
  if (a.code == success && a.field(6).empty()) a.code = 0;
}

std::string stamp() { return shared::formatDateTime("dd/mm/yy hh:nn:ss:zzz", shared::nowLocal()); }

}  // namespace

// Splits at every '|' and keeps empty fields, so "a||b" gives three fields, text without a bar
// gives one and empty text none. The code is taken from field 1 only when, once trimmed, it is
// exactly five digits ("06000" gives 6000); otherwise it stays 0.
SatAnswer splitAnswer(const std::string& text) {
  SatAnswer a;
  a.text = text;
  if (text.empty()) return a;
  size_t start = 0;
  for (;;) {
    const size_t bar = text.find('|', start);
    a.fields.push_back(text.substr(start, bar == std::string::npos ? std::string::npos : bar - start));
    if (bar == std::string::npos) break;
    start = bar + 1;
  }
  const std::string code = shared::trim(a.field(1));
  if (code.size() == 5 && std::all_of(code.begin(), code.end(), [](char c) { return c >= '0' && c <= '9'; }))
    a.code = std::stoi(code);
  return a;
}

void SatDriver::writeLog(const std::string& line) {
  if (log) log(line);
  // The handler and the log file are independent; either, both or neither may receive the line.
  if (!config.logFile.empty()) shared::appendLineToFile(config.logFile, stamp() + " - " + line);
}

std::string SatDriver::toLibrary(const std::string& text) const {
  return config.utf8 ? text : shared::utf8ToCp1252(text);
}

std::string SatDriver::fromLibrary(const std::string& text) const {
  // Units told to speak ANSI may still answer in UTF-8; a text that reads as UTF-8 is taken so.
  return shared::isUtf8(text) ? text : shared::cp1252ToUtf8(text);
}

// Draws from 1..999999 until the number is not among the last 100 handed out; the deque drops its
// oldest entry to stay at 100.
int SatDriver::nextSession() {
  std::uniform_int_distribution<int> pick(1, 999999);
  int n = pick(random_);
  while (std::find(recentSessions_.begin(), recentSessions_.end(), n) != recentSessions_.end()) n = pick(random_);
  recentSessions_.push_back(n);
  if (recentSessions_.size() > 100) recentSessions_.pop_front();
  return n;
}

void SatDriver::initialize() {
  writeLog("Inicializando biblioteca do SAT: " + config.libraryFile);
  // load throws SatError on failure, so the next log line is written only after a successful load.
  library_.load(config.libraryFile);
  writeLog("Biblioteca do SAT carregada");
}

void SatDriver::finalize() {
  library_.unload();
}

SatAnswer SatDriver::finish(const char* function, const std::string& raw) {
  // The answer is converted to UTF-8 before it is split and logged, so both the log and the fields
  // are in UTF-8.
  SatAnswer a = splitAnswer(fromLibrary(raw));
  writeLog(std::string(function) + " <- " + a.text);
  return a;
}

// Directory creation errors are ignored, and a failed write is only logged; the SAT operation goes
// on either way.
void SatDriver::keep(const std::string& folder, const std::string& name, const std::string& xml, bool wanted) {
  if (!wanted || folder.empty()) return;
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  const std::string path = shared::pathWithDelimiter(folder) + name;
  if (!shared::writeFileBytes(path, xml)) writeLog("Erro ao gravar o arquivo " + path);
}

SatAnswer SatDriver::sendSale(CfeDocument& sale, CfeDocument& returned, std::string& returnedXml) {
  if (!initialized()) throw SatError("SAT não inicializado");
  // These fields of the caller's document are overwritten from the configuration before the input
  // is written, so values the caller set there are replaced.
  sale.versaoDadosEnt = config.layoutVersion;
  sale.softwareHouseCnpj = config.softwareHouseCnpj;
  sale.signAC = applicationSignature ? applicationSignature() : std::string();
  sale.numeroCaixa = config.tillNumber;
  sale.emitCnpj = config.emitCnpj;
  sale.emitIE = config.emitIE;
  sale.emitIM = config.emitIM;
  sale.cRegTribISSQN = config.cRegTribISSQN;
  sale.indRatISSQN = config.indRatISSQN;
  const std::string input = writeSaleInput(sale, config.indent);
  std::string errors;
  // Validation comes before drawing a session, so an invalid input never reaches the unit and uses
  // up no session number.
  if (!validateInput(input, errors)) throw SatError("Dados da venda inválidos: " + errors);
  const int session = nextSession();
  keep(config.requestFolder, "ENV-" + std::to_string(session) + ".xml", input, config.saveRequests);
  // The activation code is logged as **** so that it never reaches the log.
  writeLog("EnviarDadosVenda(" + std::to_string(session) + ", ****, dadosVenda) ->");
  SatAnswer a = finish("EnviarDadosVenda", library_.enviarDadosVenda(session, code(), toLibrary(input)));
  // A success code without field 6 is lowered to 0, so the decoding block below is skipped.
  incompleteSuccess(a, 6000);
  if (a.code == 6000) {
    if (!base64Decode(a.field(6), returnedXml)) throw SatError("CF-e devolvido pelo SAT não está em base64");
    std::string error;
    if (!readCfe(returnedXml, returned, error)) throw SatError("CF-e devolvido pelo SAT inválido: " + error);
    keep(config.saleFolder, "AD" + returned.key + ".xml", returnedXml, config.saveSale);
  }
  return a;
}

SatAnswer SatDriver::cancelLastSale(const CfeDocument& sale, std::string& request, CfeDocument& returned,
                                    std::string& returnedXml) {
  if (!initialized()) throw SatError("SAT não inicializado");
  if (sale.key.empty()) throw SatError("CF-e a cancelar sem chave de acesso");
  CfeDocument canc;
  canc.cancellation = true;
  canc.versaoDadosEnt = config.layoutVersion;
  canc.chCanc = sale.key;
  canc.softwareHouseCnpj = sale.softwareHouseCnpj.empty() ? config.softwareHouseCnpj : sale.softwareHouseCnpj;
  // Parsed as (empty && handler) ? handler() : sale.signAC, so the handler is consulted only when
  // the sale has no signature and a handler is set.
  canc.signAC = sale.signAC.empty() && applicationSignature ? applicationSignature() : sale.signAC;
  canc.numeroCaixa = sale.numeroCaixa;
  canc.destCnpjCpf = sale.destCnpjCpf;
  request = writeCancellationInput(canc, config.indent);
  std::string errors;
  if (!validateInput(request, errors)) throw SatError("Dados do cancelamento inválidos: " + errors);
  const int session = nextSession();
  keep(config.requestFolder, "CAN-" + std::to_string(session) + ".xml", request, config.saveRequests);
  writeLog("CancelarUltimaVenda(" + std::to_string(session) + ", ****, CFe" + sale.key + ", dadosCancelamento) ->");
  SatAnswer a = finish("CancelarUltimaVenda",
                       library_.cancelarUltimaVenda(session, code(), "CFe" + sale.key, toLibrary(request)));
  incompleteSuccess(a, 7000);
  if (a.code == 7000) {
    if (!base64Decode(a.field(6), returnedXml)) throw SatError("CF-e de cancelamento não está em base64");
    std::string error;
    if (!readCfe(returnedXml, returned, error)) throw SatError("CF-e de cancelamento inválido: " + error);
    keep(config.cancellationFolder, "ADC" + returned.key + ".xml", returnedXml, config.saveCancellation);
  }
  return a;
}

SatAnswer SatDriver::querySat() {
  if (!initialized()) throw SatError("SAT não inicializado");
  const int session = nextSession();
  writeLog("ConsultarSAT(" + std::to_string(session) + ") ->");
  return finish("ConsultarSAT", library_.consultarSAT(session));
}

SatAnswer SatDriver::activate(int subCommand, const std::string& cnpj, int cUF) {
  if (!initialized()) throw SatError("SAT não inicializado");
  const int session = nextSession();
  writeLog("AtivarSAT(" + std::to_string(session) + ", " + std::to_string(subCommand) + ", ****, " + cnpj + ", " +
           std::to_string(cUF) + ") ->");
  return finish("AtivarSAT", library_.ativarSAT(session, subCommand, code(), toLibrary(cnpj), cUF));
}

SatAnswer SatDriver::associate(const std::string& cnpjValue, const std::string& signature) {
  if (!initialized()) throw SatError("SAT não inicializado");
  const int session = nextSession();
  writeLog("AssociarAssinatura(" + std::to_string(session) + ", ****, " + cnpjValue + ", assinatura) ->");
  return finish("AssociarAssinatura",
                library_.associarAssinatura(session, code(), toLibrary(cnpjValue), toLibrary(signature)));
}

SatAnswer SatDriver::configureNetwork() {
  if (!initialized()) throw SatError("SAT não inicializado");
  const SatNetwork& n = config.network;
  // The interface type is always ETHE; network fields left empty are omitted, and the others are
  // escaped as element text.
  std::string xml = std::string(kCfeDeclaration) + "<config><tipoInter>ETHE</tipoInter>";
  auto add = [&](const char* tag, const std::string& value) {
    if (!value.empty()) xml += std::string("<") + tag + ">" + escapeText(value) + "</" + tag + ">";
  };
  add("tipoLan", n.tipoLan);
  add("lanIP", n.lanIP);
  add("lanMask", n.lanMask);
  add("lanGW", n.lanGW);
  add("lanDNS1", n.lanDNS1);
  add("lanDNS2", n.lanDNS2);
  add("usuario", n.usuario);
  add("senha", n.senha);
  xml += "</config>";
  const int session = nextSession();
  writeLog("ConfigurarInterfaceDeRede(" + std::to_string(session) + ", ****, dadosConfiguracao) ->");
  return finish("ConfigurarInterfaceDeRede", library_.configurarInterfaceDeRede(session, code(), toLibrary(xml)));
}

SatAnswer SatDriver::queryStatus(SatStatus& s) {
  if (!initialized()) throw SatError("SAT não inicializado");
  const int session = nextSession();
  writeLog("ConsultarStatusOperacional(" + std::to_string(session) + ", ****) ->");
  SatAnswer a = finish("ConsultarStatusOperacional", library_.consultarStatusOperacional(session, code()));
  // On code 10000, fields from index 5 onwards fill the 23 status strings in declaration order,
  // each trimmed; a missing field leaves its string empty.
  if (a.code == 10000) {
    std::string* out[] = {&s.nserie,   &s.tipoLan,      &s.lanIP,       &s.lanMAC,     &s.lanMask,
                          &s.lanGW,    &s.lanDNS1,      &s.lanDNS2,     &s.statusLan,  &s.nivelBateria,
                          &s.mtTotal,  &s.mtUsada,      &s.dhAtual,     &s.verSB,      &s.verLayout,
                          &s.ultimoCFe, &s.listaInicial, &s.listaFinal, &s.dhCFe,      &s.dhUltima,
                          &s.certEmissao, &s.certVencimento, &s.estadoOperacao};
    for (size_t i = 0; i < std::size(out); ++i) *out[i] = shared::trim(a.field(5 + i));
  }
  return a;
}

}  // namespace fiscal::cfe
