// fiscal-cli cancel, cce, void and gnre: a cancellation, a correction letter, a number
// voiding or a GNRE guide made from the command line, sent with the company's certificate to
// the authority or the GNRE portal (or to sefaz-sim with --address) and its answer printed.
//
// Exit codes: 0 the authority accepted; 1 it refused (its cStat and reason are printed);
// 2 nothing was sent (usage, unreadable input, certificate); 3 no answer could be read
// (the transport's kind of failure and its text are printed).
#include <openssl/crypto.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <initializer_list>
#include <string_view>
#include <utility>

#include "fiscal/cli/commands.h"
#include "fiscal/gnre/client.h"
#include "fiscal/predoc/gnre_guide.h"
#include "fiscal/net/certificate.h"
#include "fiscal/nfe/access_key.h"
#include "fiscal/nfe/document_list.h"
#include "fiscal/nfe/events.h"
#include "fiscal/nfe/sefaz_client.h"
#include "fiscal/nfe/xml_io.h"
#include "shared/encoding.h"
#include "shared/files.h"
#include "shared/ini_file.h"
#include "shared/text.h"

namespace fiscal::cli {

namespace {

// Parses each command's own options together with the shared connection options and checks every
// text and number locally. Only then does it load the PKCS#12 certificate, with a password taken
// from an environment variable, and make the calls through SefazClient or gnre::Client. cancel and
// cce read the authorised document for its key, issuer and state, build an InfEvento and hand it
// to sendEvent; void builds an InutRequest; gnre reads a guide from a pre-document INI. Files
// named by --request and --out are written with an XML declaration, and a failed write of the
// answer turns success into exit 1.
constexpr int kAccepted = 0, kRefused = 1, kNotSent = 2, kNoAnswer = 3;

constexpr const char* kConnectionUsage =
    "           --cert ARQUIVO.pfx --password-env VARIAVEL [--address BASE] [--ca ARQUIVO]\n"
    "           [--uf UF] [--ambiente 1|2] [--out ARQUIVO] [--request ARQUIVO]\n";
constexpr const char* kCancelUsage =
    "uso: fiscal-cli cancel --justification TEXTO [--protocol NPROT] ARQUIVO-NFE\n";
constexpr const char* kCorrectionUsage =
    "uso: fiscal-cli cce --correction TEXTO [--sequence 1-20] ARQUIVO-NFE\n";
constexpr const char* kGnreUsage =
    "uso: fiscal-cli gnre --ini PRE-DOCUMENTO [--wait MS]\n";
constexpr const char* kVoidUsage =
    "uso: fiscal-cli void --uf UF --model 55|65 --series N --first N --last N --justification TEXTO\n"
    "           [--year AAAA] [--cnpj CNPJ]\n";

// What every command here takes besides its own options: the certificate, where to call
// and the files to write.
struct Connection {
  // parseOptions fills every field verbatim; ambiente defaults to "2", and checkConnection later
  // upper-cases uf and checks the rest.
  std::string pfx, passwordEnv, address, ca, uf, ambiente = "2", out, request;
};

using OwnOptions = std::initializer_list<std::pair<std::string_view, std::string*>>;

// Every option takes a value; `file` (when given) receives the one argument that is not an
// option. False with the reason on `err`.
bool parseOptions(const Args& args, Connection& c, OwnOptions own, std::string* file, std::ostream& err) {
  // The common options are searched after the command's own, so a name present in both lists would
  // go to the common field; an option repeated on the line keeps its last value.
  const std::pair<std::string_view, std::string*> common[] = {
      {"--cert", &c.pfx},         {"--pfx", &c.pfx},      {"--password-env", &c.passwordEnv},
      {"--address", &c.address},  {"--ca", &c.ca},        {"--uf", &c.uf},
      {"--ambiente", &c.ambiente}, {"--out", &c.out},     {"--request", &c.request}};
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--password" || arg.rfind("--password=", 0) == 0) {
      // A password on the command line shows in the process list and the shell history.
      err << "A senha não é aceita na linha de comando: informe o nome de uma variável de ambiente com "
             "--password-env\n";
      return false;
    }
    // A bare argument fills file once; a second one, or any bare argument when file is null, is
    // refused.
    if (arg.rfind("--", 0) != 0) {
      if (!file || !file->empty()) {
        err << "Argumento inválido: " << arg << "\n";
        return false;
      }
      *file = arg;
      continue;
    }
    std::string* target = nullptr;
    for (const auto& [name, value] : own)
      if (arg == name) target = value;
    for (const auto& [name, value] : common)
      if (arg == name) target = value;
    if (!target) {
      err << "Opção desconhecida: " << arg << "\n";
      return false;
    }
    if (i + 1 >= args.size()) {
      err << "Falta o valor de " << arg << "\n";
      return false;
    }
    *target = args[++i];
  }
  return true;
}

// At most 12 digits keeps std::stoll in range before the bounds are tested: with bounds 1 and 20,
// "020" gives 20 and true, while "21" gives false.
bool parseNumber(const std::string& text, long long minimum, long long maximum, long long& out) {
  if (text.empty() || text.size() > 12 || shared::onlyDigits(text) != text) return false;
  out = std::stoll(text);
  return out >= minimum && out <= maximum;
}

// The checks of the common options that need nothing but the text.
bool checkConnection(Connection& c, std::ostream& err) {
  if (c.pfx.empty() || c.passwordEnv.empty()) {
    err << "Informe o certificado com --cert ARQUIVO.pfx e a variável da senha com --password-env\n";
    return false;
  }
  if (c.ambiente != "1" && c.ambiente != "2") {
    err << "Ambiente inválido: " << c.ambiente << " (1 produção, 2 homologação)\n";
    return false;
  }
  // Upper-casing lets "sp" and "SP" both match; an empty uf leaves the client's own setting in
  // place.
  c.uf = shared::upperCase(c.uf);
  if (!c.uf.empty() && nfe::ufCode(c.uf) == 0) {
    err << "UF desconhecida: " << c.uf << "\n";
    return false;
  }
  // The answer is worth little if it cannot be kept: the folder is checked before sending.
  for (const std::string* path : {&c.out, &c.request}) {
    if (path->empty()) continue;
    // A bare file name such as "out.xml" has an empty parent, meaning the current folder, which is
    // not checked.
    const std::filesystem::path folder = std::filesystem::path(*path).parent_path();
    std::error_code ec;
    if (!folder.empty() && !std::filesystem::is_directory(folder, ec)) {
      err << "Pasta inexistente para gravar " << *path << "\n";
      return false;
    }
  }
  return true;
}

// A free text as the schema counts it: characters, not bytes.
bool checkText(const std::string& text, const char* what, size_t minimum, size_t maximum, std::ostream& err) {
  if (!shared::isUtf8(text)) {
    err << "A " << what << " não está em UTF-8; nada foi enviado\n";
    return false;
  }
  // For example, "correção" is 8 characters but 10 bytes, and the bounds are compared with the 8.
  const size_t length = shared::utf8Length(text);
  if (length < minimum || length > maximum) {
    err << "A " << what << " deve ter de " << minimum << " a " << maximum << " caracteres (tem " << length
        << "); nada foi enviado\n";
    return false;
  }
  return true;
}

bool loadCertificate(const Connection& c, net::Certificate& certificate, std::ostream& err) {
  // The password is read only from the named variable; a variable that is set but empty is still
  // passed on to the loader.
  const char* fromEnvironment = std::getenv(c.passwordEnv.c_str());
  if (!fromEnvironment) {
    err << "Variável de ambiente " << c.passwordEnv << " não definida (senha do certificado)\n";
    return false;
  }
  std::string password(fromEnvironment), error;
  const bool loaded = certificate.loadPkcs12File(c.pfx, password, error);
  // The local copy of the password is wiped whether loading worked or not.
  OPENSSL_cleanse(password.data(), password.size());
  if (!loaded) err << error << "\n";
  return loaded;
}

void configure(nfe::SefazClient& client, const Connection& c, const net::Certificate& certificate) {
  // The client keeps only a pointer, so the certificate must outlive it; each command here
  // declares the certificate before the client, so it is destroyed after it.
  client.certificate = &certificate;
  client.settings.tpAmb = c.ambiente == "1" ? 1 : 2;
  client.settings.caBundle = c.ca;
  client.settings.baseOverride = c.address;
  if (!c.uf.empty()) client.settings.uf = c.uf;
  client.settings.saveFolder.clear();  // what is kept is what --out and --request name
}

const char* failureName(net::FailureKind kind) {
  switch (kind) {
    case net::FailureKind::None: return "None";
    case net::FailureKind::Timeout: return "Timeout";
    case net::FailureKind::NameNotResolved: return "NameNotResolved";
    case net::FailureKind::ConnectionRefused: return "ConnectionRefused";
    case net::FailureKind::ConnectionClosed: return "ConnectionClosed";
    case net::FailureKind::TlsFailure: return "TlsFailure";
    case net::FailureKind::HttpStatus: return "HttpStatus";
    case net::FailureKind::SoapFault: return "SoapFault";
    case net::FailureKind::MalformedAnswer: return "MalformedAnswer";
    case net::FailureKind::Other: return "Other";
  }
  // Reached only for a value outside the listed enumerators.
  return "Other";
}

// How a call that brought no verdict ended: nothing went out (the request could not be made)
// or no answer could be read. An answer that came but could not be read is reported as
// malformed, whatever the reader said.
int unanswered(const nfe::CallOutcome& outcome, std::ostream& err) {
  // For example, failure None with a non-empty raw answer is reported as [MalformedAnswer] with
  // that answer and gives 3, while failure None with nothing back gives 2.
  if (outcome.failure == net::FailureKind::None && outcome.rawAnswer.empty()) {
    err << "Erro: " << outcome.error << "\n";
    return kNotSent;
  }
  const net::FailureKind kind =
      outcome.failure == net::FailureKind::None ? net::FailureKind::MalformedAnswer : outcome.failure;
  err << "Falha de comunicação [" << failureName(kind) << "]: " << outcome.error << "\n";
  if (!outcome.rawAnswer.empty()) err << "Resposta recebida:\n" << outcome.rawAnswer << "\n";
  return kNoAnswer;
}

bool writeXml(const std::string& path, const std::string& xml, const char* what, std::ostream& out,
              std::ostream& err) {
  // The declaration is added only when the text does not already start with "<?xml".
  const std::string text = xml.rfind("<?xml", 0) == 0 ? xml : "<?xml version=\"1.0\" encoding=\"UTF-8\"?>" + xml;
  if (!shared::writeFileBytes(path, text)) {
    err << "Não foi possível gravar " << path << "\n";
    return false;
  }
  out << what << " gravado em " << path << "\n";
  return true;
}

// The document the event is about: its key and issuer, and its authorisation protocol when
// the file carries one.
struct Authorised {
  std::string key, cnpjCpf, protocol;
  int cUF = 0;
};

bool readAuthorised(const std::string& path, const Connection& c, Authorised& doc, std::ostream& err) {
  nfe::NfeDocumentList list;
  std::string error;
  if (!list.loadFromFile(path, error)) {
    err << "Erro: " << error << "\n";
    return false;
  }
  // Only the first document of the file is used, and its key is parsed again to get the state code
  // that routes the event.
  const nfe::NfeDocument& d = list[0].doc;
  doc.key = d.accessKey();
  nfe::KeyParts parts;
  if (!nfe::parseKey(doc.key, parts, error)) {
    err << "Erro: chave de acesso do documento inválida: " << error << "\n";
    return false;
  }
  doc.cUF = parts.cUF;
  doc.cnpjCpf = d.infNFe.emit.CNPJCPF;
  doc.protocol = d.protNFe.nProt;
  // The event goes to the authorizer of the key's state.
  if (!c.uf.empty() && c.uf != nfe::ufAcronym(parts.cUF)) {
    err << "A UF informada (" << c.uf << ") não é a da chave (" << nfe::ufAcronym(parts.cUF) << ")\n";
    return false;
  }
  return true;
}

// Signs and sends one event, prints the answer and keeps the files asked for.
int sendEvent(nfe::SefazClient& client, const nfe::InfEvento& event, const Connection& c, std::ostream& out,
              std::ostream& err) {
  nfe::EventBatch batch;
  // The lot number is the current Unix time in seconds, so two sends within the same second get
  // the same number.
  batch.idLote = static_cast<long long>(std::time(nullptr));
  nfe::InfEvento& e = batch.events.emplace_back().infEvento;
  e = event;
  e.tpAmb = c.ambiente;
  // The event time is now, given in the UTC offset of the state in cOrgao; complete runs last, so
  // it sees the values set above.
  e.dhEvento = nfe::Timestamp::fromUnix(std::time(nullptr), nfe::ufUtcOffsetMinutes(e.cOrgao));
  nfe::EventBatch::complete(e);
  out << "Chave: " << e.chNFe << "\nEvento: " << e.tpEvento << " (" << e.detEvento.descEvento << "), sequência "
      << e.nSeqEvento << "\n";

  const nfe::EventsResult sent = client.sendEvents(batch);
  // What went out, signed, whatever came back.
  bool kept = true;
  // The request is saved only once the event has a signature, and before the verdict, so it is
  // kept even when no answer arrives.
  if (!c.request.empty() && !batch.events.front().signatureXml.empty())
    kept = writeXml(c.request, batch.requestXml(), "Pedido", out, err);
  const nfe::EventResult& answer = batch.events.front().result;
  // No verdict means a transport failure, no lot status at all, or lot status 128 with no status
  // for the event.
  if (sent.failure != net::FailureKind::None || batch.cStat == 0 || (batch.cStat == 128 && answer.cStat == 0))
    return unanswered(sent, err);

  // A lot refused as a whole has no answer per event: its own status is the verdict.
  const int cStat = answer.cStat ? answer.cStat : batch.cStat;
  const std::string& xMotivo = answer.cStat ? answer.xMotivo : batch.xMotivo;
  out << "Lote: " << batch.cStat << " - " << batch.xMotivo << "\n"
      << "cStat: " << cStat << "\nxMotivo: " << xMotivo << "\n";
  if (!answer.nProt.empty()) out << "Protocolo: " << answer.nProt << "\n";
  if (answer.dhRegEvento.isSet()) out << "Registro: " << nfe::formatTimestamp(answer.dhRegEvento, -180) << "\n";
  // Success needs lot status 128 and event status 135, 136 or 155; any other pair, including a
  // refusal of the whole lot, exits with 1.
  if (batch.cStat != 128 || (cStat != 135 && cStat != 136 && cStat != 155)) {
    err << "Evento rejeitado: " << cStat << " - " << xMotivo << "\n";
    return kRefused;
  }
  // The answer XML is written only on success, and a failed write gives exit 1 even though the
  // authority accepted the event.
  if (!c.out.empty()) kept = writeXml(c.out, answer.xml, "procEventoNFe", out, err) && kept;
  return kept ? kAccepted : kRefused;
}

}  // namespace

int cancel(const Args& args, std::ostream& out, std::ostream& err) {
  Connection c;
  std::string justification, protocol, file;
  if (!parseOptions(args, c, {{"--justification", &justification}, {"--protocol", &protocol}}, &file, err) ||
      file.empty() || justification.empty()) {
    err << kCancelUsage << kConnectionUsage;
    return kNotSent;
  }
  // Every local check runs before the certificate is loaded, so a usage mistake never reads the
  // password variable.
  if (!checkConnection(c, err) || !checkText(justification, "justificativa", 15, 255, err)) return kNotSent;
  if (!protocol.empty() && (protocol.size() != 15 || shared::onlyDigits(protocol) != protocol)) {
    err << "Protocolo inválido: " << protocol << " (15 dígitos)\n";
    return kNotSent;
  }
  Authorised doc;
  if (!readAuthorised(file, c, doc, err)) return kNotSent;
  net::Certificate certificate;
  if (!loadCertificate(c, certificate, err)) return kNotSent;
  nfe::SefazClient client;
  configure(client, c, certificate);
  // The protocol comes first from --protocol, then from the file, and only then from a query on
  // the key.
  if (protocol.empty()) protocol = doc.protocol;
  if (protocol.empty()) {
    // A signed document without its protocol: the authority says which it gave.
    out << "Documento sem protocolo de autorização: consultando a chave " << doc.key << "\n";
    const nfe::ConsultResult found = client.consult(doc.key, nullptr);
    // A consult that brought no result is reported through the same no-verdict path as an event
    // send.
    if (!found.ok) return unanswered(found, err);
    if (!found.hasProtocol()) {
      out << "cStat: " << found.cStat << "\nxMotivo: " << found.xMotivo << "\n";
      err << "A consulta não trouxe o protocolo de autorização: " << found.cStat << " - " << found.xMotivo << "\n";
      return kRefused;
    }
    protocol = found.protocolo;
    out << "Protocolo de autorização: " << protocol << "\n";
  }
  nfe::InfEvento event;
  event.tpEvento = nfe::kEventCancellation;
  event.chNFe = doc.key;
  event.cOrgao = doc.cUF;
  event.CNPJCPF = doc.cnpjCpf;
  // A cancellation always goes with sequence 1.
  event.nSeqEvento = 1;
  event.detEvento.nProt = protocol;
  event.detEvento.xJust = justification;
  return sendEvent(client, event, c, out, err);
}

int cce(const Args& args, std::ostream& out, std::ostream& err) {
  Connection c;
  // The sequence defaults to "1", and parseNumber below limits it to 1 to 20, so "0" or "21" stop
  // before anything is sent.
  std::string correction, sequenceText = "1", file;
  long long sequence = 0;
  if (!parseOptions(args, c, {{"--correction", &correction}, {"--sequence", &sequenceText}}, &file, err) ||
      file.empty() || correction.empty()) {
    err << kCorrectionUsage << kConnectionUsage;
    return kNotSent;
  }
  if (!checkConnection(c, err) || !checkText(correction, "correção", 15, 1000, err)) return kNotSent;
  if (!parseNumber(sequenceText, 1, 20, sequence)) {
    err << "Sequência inválida: " << sequenceText << " (de 1 a 20)\n";
    return kNotSent;
  }
  Authorised doc;
  if (!readAuthorised(file, c, doc, err)) return kNotSent;
  net::Certificate certificate;
  if (!loadCertificate(c, certificate, err)) return kNotSent;
  nfe::SefazClient client;
  configure(client, c, certificate);
  nfe::InfEvento event;
  event.tpEvento = nfe::kEventCorrection;  // complete() adds the conditions of use
  event.chNFe = doc.key;
  event.cOrgao = doc.cUF;
  event.CNPJCPF = doc.cnpjCpf;
  event.nSeqEvento = static_cast<int>(sequence);
  event.detEvento.xCorrecao = correction;
  return sendEvent(client, event, c, out, err);
}

int voidNumbers(const Args& args, std::ostream& out, std::ostream& err) {
  Connection c;
  std::string cnpj, model, series, first, last, year, justification;
  // void takes no file, so any bare argument is refused; --uf is mandatory because no document
  // supplies the state.
  if (!parseOptions(args, c,
                    {{"--cnpj", &cnpj},
                     {"--model", &model},
                     {"--series", &series},
                     {"--first", &first},
                     {"--last", &last},
                     {"--year", &year},
                     {"--justification", &justification}},
                    nullptr, err) ||
      c.uf.empty() || model.empty() || series.empty() || first.empty() || last.empty() || justification.empty()) {
    err << kVoidUsage << kConnectionUsage;
    return kNotSent;
  }
  if (!checkConnection(c, err) || !checkText(justification, "justificativa", 15, 255, err)) return kNotSent;
  nfe::InutRequest request;
  // checkConnection has already refused an unknown uf, so ufCode gives a non-zero code here.
  request.cUF = nfe::ufCode(c.uf);
  request.tpAmb = c.ambiente;
  long long value = 0;
  if (model != "55" && model != "65") {
    err << "Modelo inválido: " << model << " (55 ou 65)\n";
    return kNotSent;
  }
  request.mod = model == "55" ? 55 : 65;
  const std::pair<const std::string*, int*> numbers[] = {{&first, &request.nNFIni}, {&last, &request.nNFFin}};
  for (const auto& [text, target] : numbers) {
    if (!parseNumber(*text, 1, 999999999, value)) {
      err << "Número inválido: " << *text << " (de 1 a 999999999)\n";
      return kNotSent;
    }
    *target = static_cast<int>(value);
  }
  if (!parseNumber(series, 0, 999, value)) {
    err << "Série inválida: " << series << " (de 0 a 999)\n";
    return kNotSent;
  }
  request.serie = static_cast<int>(value);
  // With no --year, the current year in the state's time is used, taken mod 100. Both "26" and
  // "2026" give 26, while "1999", "0026" and "126" are refused.
  if (year.empty()) {
    request.ano = nfe::Timestamp::fromUnix(std::time(nullptr), nfe::ufUtcOffsetMinutes(request.cUF)).year % 100;
  } else if ((year.size() == 2 || year.size() == 4) && parseNumber(year, 0, 2099, value) &&
             (year.size() == 2 || value >= 2000)) {
    request.ano = static_cast<int>(value % 100);
  } else {
    err << "Ano inválido: " << year << " (AAAA ou AA)\n";
    return kNotSent;
  }
  request.xJust = justification;

  net::Certificate certificate;
  if (!loadCertificate(c, certificate, err)) return kNotSent;
  // The issuer: as given (punctuation dropped) or the certificate's; a CPF has 11 digits.
  for (const char ch : cnpj.empty() ? certificate.cnpj() : shared::upperCase(cnpj))
    if (ch != '.' && ch != '/' && ch != '-') request.CNPJ += ch;
  // After '.', '/' and '-' are dropped, "12.345.678/0001-90" becomes "12345678000190". Fourteen
  // digits or upper-case letters pass, and so do 11 digits for a CPF; only a value typed with
  // --cnpj is upper-cased.
  const std::string& id = request.CNPJ;
  bool wellFormed = id.size() == 14 || (id.size() == 11 && shared::onlyDigits(id) == id);
  for (const char ch : id) wellFormed = wellFormed && ((ch >= '0' && ch <= '9') || (ch >= 'A' && ch <= 'Z'));
  if (!wellFormed) {
    err << (cnpj.empty() ? "O certificado não traz o CNPJ: informe --cnpj\n" : "CNPJ/CPF inválido: " + cnpj + "\n");
    return kNotSent;
  }

  nfe::SefazClient client;
  configure(client, c, certificate);
  client.settings.model = request.mod;
  out << "Inutilização: UF " << c.uf << ", CNPJ " << request.CNPJ << ", modelo " << request.mod << ", série "
      << request.serie << ", números " << request.nNFIni << " a " << request.nNFFin << ", ano "
      << (request.ano < 10 ? "0" : "") << request.ano << "\n";
  const nfe::VoidingResult voided = client.voidNumbers(request);
  bool kept = true;
  // As with events, the signed request is saved before its answer is judged.
  if (!c.request.empty() && !request.signatureXml.empty())
    kept = writeXml(c.request, request.requestXml(), "Pedido", out, err);
  const nfe::InutResult& answer = voided.inutilizacao;
  // A 102 whose answer could not be read whole is no verdict either.
  if (voided.failure != net::FailureKind::None || answer.cStat == 0 || (answer.cStat == 102 && !voided.ok))
    return unanswered(voided, err);
  out << "cStat: " << answer.cStat << "\nxMotivo: " << answer.xMotivo << "\n";
  if (!answer.nProt.empty()) out << "Protocolo: " << answer.nProt << "\n";
  if (answer.dhRecbto.isSet()) out << "Registro: " << nfe::formatTimestamp(answer.dhRecbto, -180) << "\n";
  // Only cStat 102 counts as accepted; the ProcInutNFe file is written after that, and a failed
  // write gives exit 1.
  if (answer.cStat != 102) {
    err << "Inutilização rejeitada: " << answer.cStat << " - " << answer.xMotivo << "\n";
    return kRefused;
  }
  if (!c.out.empty()) kept = writeXml(c.out, answer.xml, "ProcInutNFe", out, err) && kept;
  return kept ? kAccepted : kRefused;
}

int gnre(const Args& args, std::ostream& out, std::ostream& err) {
  Connection c;
  // The wait defaults to 30000 ms and may range from 0 to 600000; it goes to the client as the
  // delay before the result is queried.
  std::string ini, waitText = "30000";
  if (!parseOptions(args, c, {{"--ini", &ini}, {"--wait", &waitText}}, nullptr, err) || ini.empty()) {
    err << kGnreUsage << kConnectionUsage;
    return kNotSent;
  }
  long long waitMs = 0;
  if (!checkConnection(c, err)) return kNotSent;
  if (!parseNumber(waitText, 0, 600000, waitMs)) {
    err << "Espera inválida: " << waitText << " (milissegundos antes da consulta do resultado)\n";
    return kNotSent;
  }
  shared::IniFile file;
  // Both the existence check and loading must succeed, and either failure gives exit 2 before the
  // certificate is touched.
  if (!shared::fileExistsRetry(ini) || !file.loadFromFile(ini)) {
    err << "Não foi possível ler " << ini << "\n";
    return kNotSent;
  }
  const gnre::Guide guide = predoc::gnreGuide(file);
  net::Certificate certificate;
  if (!loadCertificate(c, certificate, err)) return kNotSent;
  gnre::Client client;
  client.certificate = &certificate;
  client.settings.tpAmb = c.ambiente == "1" ? 1 : 2;
  client.settings.caBundle = c.ca;
  client.settings.baseOverride = c.address;
  if (!c.uf.empty()) client.settings.uf = c.uf;
  client.settings.waitBeforeReceiptMs = static_cast<int>(waitMs);
  std::string lot, error;
  // The lot is built before sending, so a guide the client cannot turn into XML stops with nothing
  // sent, and --request can be written first; here, unlike the event commands, a failed write of
  // the request aborts the send.
  if (!client.lotXml(guide, lot, error)) {
    err << "Erro: " << error << "\n";
    return kNotSent;
  }
  if (!c.request.empty() && !writeXml(c.request, lot, "Lote", out, err)) return kNotSent;
  const gnre::Result result = client.send(guide);
  out << "Recibo: " << result.numeroRecibo << "\nCodigo: " << result.codigo
      << "\nDescricao: " << result.descricao << "\n";
  if (!result.protocolo.empty()) out << "Protocolo: " << result.protocolo << "\n";
  // The raw result is saved whatever the outcome, and a failed write does not change the exit
  // code.
  if (!result.raw.empty() && !c.out.empty()) writeXml(c.out, result.raw, "Resultado", out, err);
  // The exit codes are checked in order: accepted gives 0, a transport failure 3, a lot still
  // pending 3, and any other result 1.
  if (result.ok) return kAccepted;
  if (result.failure != net::FailureKind::None) {
    err << "Falha de comunicação [" << failureName(result.failure) << "]: " << result.error << "\n";
    return kNoAnswer;
  }
  if (result.pending) {
    err << "Lote ainda não processado pelo portal; consulte o recibo " << result.numeroRecibo
        << " mais tarde\n";
    return kNoAnswer;
  }
  err << "GNRE rejeitada: " << result.error << "\n";
  return kRefused;
}

}  // namespace fiscal::cli
