/*
 * Emulates the GNRE portal's three SOAP 1.2 services: lot reception, lot result and state
 * configuration. respond checks the content type and envelope, gathers what the handlers need into
 * a Request, runs reception, resultOf or configuration under mutex_, and wraps their message in
 * the service's answer envelope. reception validates a lot, judges all its guides at once through
 * judgeGuides, and keeps a Lot under a new receipt and under its exact text, so a resend gets the
 * first receipt. resultOf answers 400 or 401 until delayMs has passed on the shifted clock, then
 * the stored result. configure changes the settings, and reset restores those given at
 * construction.
 */
#include "sim/sefaz/gnre_portal.h"

#include <libxml/tree.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <vector>

#include "fiscal/gnre/schemas.h"
#include "fiscal/gnre/xml_text.h"
#include "fiscal/nfe/xml_tree.h"
#include "sim/sefaz/date_texts.h"

namespace sim::sefaz {

namespace xml = fiscal::nfe::xml;
using fiscal::gnre::escape;

namespace {

// Namespace of every answer element, declared by rootOpen.
constexpr const char* kGnreNs = "http://www.gnre.pe.gov.br";
// Each answer wrapper's namespace is this prefix followed by the service name.
constexpr const char* kServicePrefix = "http://www.gnre.pe.gov.br/webservice/";
constexpr const char* kSoap12 = "http://www.w3.org/2003/05/soap-envelope";
// 600 KB, as code 103's text states; only a forced code is checked before it.
constexpr size_t kMaxMessageBytes = 600 * 1024;
// These two limits give codes 153 and 155, and configUf publishes them too.
constexpr size_t kMaxGuides = 50;
constexpr size_t kMaxItems = 300;

// name is matched by gnreServiceByPath and by fault rules; wrapper is the element the answer's
// message is placed in.
const GnreServiceInfo kGnreServices[] = {
    {GnreServiceId::LoteRecepcao, "GnreLoteRecepcao", "processarResponse"},
    {GnreServiceId::ResultadoLote, "GnreResultadoLote", "gnreRespostaMsg"},
    {GnreServiceId::ConfigUF, "GnreConfigUF", "gnreRespostaMsg"},
};

// Revenue codes every emulated state takes (the ones in national use).
const char* const kRevenues[] = {"100013", "100021", "100030", "100048", "100056", "100064",
                                 "100072", "100080", "100099", "100102", "100110", "100129",
                                 "100137", "150010", "500011", "600016"};

// Any code outside kRevenues gives 451 in a configuration query and 205 on a guide.
bool knownRevenue(const std::string& code) {
  return std::find(std::begin(kRevenues), std::end(kRevenues), code) != std::end(kRevenues);
}

// A code without a text of its own, such as one forced by a fault rule, gets the default text.
const char* codeText(int code) {
  switch (code) {
    case 100: return "Lote recebido com sucesso";
    case 101: return "Certificado inválido";
    case 102: return "CNPJ não habilitado para uso do serviço.";
    case 103: return "Mensagem excedeu o tamanho máximo de 600KB.";
    case 104: return "Conteúdo do XML de dados inválido!";
    case 153: return "A quantidade de guias no lote não pode ser maior que 50! (vide serviço de Consulta de Configurações – GnreConfigUF)";
    case 154: return "CNPJ bloqueado para uso do serviço.";
    case 155: return "A quantidade de itens no lote não pode ser maior que 300! (vide serviço de Consulta de Configurações – GnreConfigUF)";
    case 156: return "XML de Lote inválido";
    case 157: return "Versão do cabeçalho informada difere da versão do XML de Dados!";
    case 197: return "Erro ao recepcionar o lote";
    case 199: return "Outros erros de validação do XML.";
    case 301: return "Elemento gnreCabecMsg inexistente no SOAP Header";
    case 302: return "Campo versaoDados inexistente no elemento gnreCabecMsg do SOAP Header";
    case 303: return "Versão dos Dados não suportada";
    case 400: return "Lote Recebido. Aguardando processamento";
    case 401: return "Lote em Processamento";
    case 402: return "Lote processado com sucesso";
    case 403: return "Processado com pendência";
    case 404: return "Erro no processamento do lote. Enviar o lote novamente.";
    case 450: return "Consulta da configuração da UF realizada com sucesso.";
    case 451: return "Receita não cadastrada!";
    case 452: return "Receita não relacionada a esta UF";
    case 453: return "UF não cadastrada neste ambiente!";
    case 454: return "UF não habilitada neste ambiente!";
    case 455: return "Nenhuma receita habilitada para esta UF!";
    case 501: return "Falha na validação do XML de consulta do resultado";
    case 502: return "XML utiliza codificação diferente de UTF-8";
    case 503: return "O valor do campo 'numeroRecibo' está inválido. O valor deve possuir 10 caracteres numéricos";
    case 504: return "O XML está incompleto. O campo numeroRecibo deve ser informado.";
    case 601: return "O ambiente solicitado difere do ambiente do webservice";
    case 602: return "Número do recibo não cadastrado";
    case 603: return "CNPJ do recibo difere do CNPJ do contribuinte";
    case 604: return "Erro ao gerar arquivo de código de barras";
    // Per guide.
    case 201: return "Esta UF não gera GNRE online.";
    case 203: return "CNPJ do contribuinte emitente inválido!";
    case 204: return "CPF do contribuinte emitente inválido!";
    case 205: return "A UF favorecida não gera GNRE para a Receita informada.";
    case 206: return "Informe a identificação do contribuinte emitente!";
    case 207: return "Informe o CNPJ ou CPF do contribuinte emitente!";
    case 226: return "A Data de Pagamento deve ser maior ou igual a Data Atual!";
    case 231: return "CNPJ do contribuinte destinatário inválido!";
    case 232: return "CPF do contribuinte destinatário inválido!";
    case 244: return "Informe a Receita!";
    case 245: return "Tipo do documento de identificação do emitente informado difere do documento informado!";
    case 266: return "Valor principal não pode ser igual a R$ 0,00!";
    case 267: return "Valor total não pode ser igual a R$ 0,00!";
    case 273: return "GNRE Simples não pode ter a quantidade de itens maior que 1.";
    case 286: return "Valor principal do Fecp não pode ser igual a R$ 0,00!";
    case 287: return "Valor total do Fecp não pode ser igual a R$ 0,00!";
    case 289: return "XML de dados não é válido para a versão informada.";
    case 290: return "O valor da GNRE diverge do somatório dos valores dos itens";
    case 292: return "A data de pagamento não pode ser maior que a data de vencimento.";
    case 702: return "Guia invalidada pela UF sem motivo informado";
    case 703: return "Falha na comunicação com a UF";
    default: return "Situação simulada pelo emulador";
  }
}

// ---------------------------------------------------------------- writing, as the portal does:
// every element of the answer with the prefix ns1.

std::string el(const std::string& name, const std::string& value) {
  return "<ns1:" + name + ">" + escape(value) + "</ns1:" + name + ">";
}
std::string open(const std::string& name) { return "<ns1:" + name + ">"; }
std::string close(const std::string& name) { return "</ns1:" + name + ">"; }
// The GNRE namespace is declared both as the default and as ns1 on the root of every answer
// message.
std::string rootOpen(const std::string& name) {
  return "<ns1:" + name + " xmlns=\"" + kGnreNs + "\" xmlns:ns1=\"" + kGnreNs + "\">";
}

std::string localName(const xmlNode* node) { return reinterpret_cast<const char*>(node->name); }

// Element children only, in order; text and comments are skipped, and a null parent gives none.
std::vector<xmlNode*> elements(xmlNode* parent) {
  std::vector<xmlNode*> out;
  for (xmlNode* c = parent ? parent->children : nullptr; c; c = c->next)
    if (c->type == XML_ELEMENT_NODE) out.push_back(c);
  return out;
}

std::string trimmed(const std::string& text) {
  size_t b = 0, e = text.size();
  while (b < e && std::isspace(static_cast<unsigned char>(text[b]))) ++b;
  while (e > b && std::isspace(static_cast<unsigned char>(text[e - 1]))) --e;
  return text.substr(b, e - b);
}

// The text of parent's child called name, as xml::text reads it, trimmed of surrounding
// whitespace.
std::string value(xmlNode* parent, const char* name) { return trimmed(xml::text(parent, name)); }

// A request element written back with the answer's prefix (the request has none).
void echo(xmlNode* node, std::string& out) {
  const std::string name = localName(node);
  out += "<ns1:" + name;
  for (xmlAttr* a = node->properties; a; a = a->next) {
    // Namespaced attributes are left out of the echo; the rest are written back with their values
    // escaped.
    if (a->ns) continue;
    const char* attribute = reinterpret_cast<const char*>(a->name);
    out += " " + std::string(attribute) + "=\"" + escape(xml::attribute(node, attribute)) + "\"";
  }
  out += ">";
  const std::vector<xmlNode*> children = elements(node);
  // Only a leaf's content is written; text beside child elements is not echoed.
  if (children.empty()) {
    xmlChar* t = xmlNodeGetContent(node);
    out += escape(t ? reinterpret_cast<const char*>(t) : "");
    // xmlNodeGetContent allocates its result, which is freed here; a null result writes nothing.
    xmlFree(t);
  }
  for (xmlNode* c : children) echo(c, out);
  out += "</ns1:" + name + ">";
}

bool allDigits(const std::string& s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// "150.00", "0", "10.5" as cents.
long long cents(const std::string& text) {
  // Examples: "150.00" gives 15000, "10.5" gives 1050, ".5" gives 50 and "1.239" gives 123,
  // because digits past the second are cut off.
  const size_t dot = text.find('.');
  const std::string whole = text.substr(0, dot);
  std::string fraction = dot == std::string::npos ? "" : text.substr(dot + 1);
  fraction.resize(2, '0');
  // Anything that is not digits, or more than 12 whole digits, gives 0, so a bad value is judged
  // as a zero amount.
  if (!allDigits(whole.empty() ? "0" : whole) || !allDigits(fraction) || whole.size() > 12) return 0;
  return std::stoll(whole.empty() ? "0" : whole) * 100 + std::stoll(fraction);
}

std::string money(long long c) {
  // Example: 1050 gives "10.50" and 5 gives "0.05".
  std::string f = std::to_string(c % 100);
  return std::to_string(c / 100) + "." + (f.size() < 2 ? "0" + f : f);
}

std::string pad(long long number, size_t width) {
  std::string s = std::to_string(number);
  // A number that is too long keeps its last digits: pad(123456789, 8) gives "23456789".
  return s.size() < width ? std::string(width - s.size(), '0') + s : s.substr(s.size() - width);
}

// The check digits of a CNPJ (letters count by their code less 48, as in the alphanumeric
// CNPJ) and of a CPF.
bool validCnpj(const std::string& cnpj) {
  // Only the two check digits must be digits; the first twelve characters may be letters.
  if (cnpj.size() != 14 || !allDigits(cnpj.substr(12))) return false;
  auto digit = [&](size_t count) {
    int sum = 0, weight = 2;
    // Weights run from the rightmost counted character, 2 up to 9 and back to 2; a remainder below
    // 2 makes the digit 0.
    for (size_t i = count; i-- > 0;) {
      sum += (cnpj[i] - '0') * weight;
      weight = weight == 9 ? 2 : weight + 1;
    }
    const int r = sum % 11;
    return r < 2 ? 0 : 11 - r;
  };
  return digit(12) == cnpj[12] - '0' && digit(13) == cnpj[13] - '0';
}

bool validCpf(const std::string& cpf) {
  // CPFs with all digits equal are refused first, because "11111111111" would pass the arithmetic:
  // both sums give the digit 1.
  if (cpf.size() != 11 || !allDigits(cpf) || cpf.find_first_not_of(cpf[0]) == std::string::npos) return false;
  auto digit = [&](size_t count) {
    int sum = 0;
    // The first digit weighs nine digits from 10 down to 2, the second ten digits from 11 down to
    // 2; a result of 10 becomes 0.
    for (size_t i = 0; i < count; ++i) sum += (cpf[i] - '0') * static_cast<int>(count + 1 - i);
    const int r = sum * 10 % 11;
    return r == 10 ? 0 : r;
  };
  return digit(9) == cpf[9] - '0' && digit(10) == cpf[10] - '0';
}

// The banks' module 10: digits from the right weighed 2, 1, 2 ..., the digits of the
// products added.
int module10(const std::string& digits) {
  int sum = 0, weight = 2;
  // Example: "856" adds 1+2 (6 times 2), 5 (5 times 1) and 1+6 (8 times 2), 15 in all, which gives
  // the digit 5.
  for (size_t i = digits.size(); i-- > 0;) {
    int p = (digits[i] - '0') * weight;
    sum += p / 10 + p % 10;
    weight = 3 - weight;
  }
  return (10 - sum % 10) % 10;
}

// A collection bar code of 44 digits in the banks' layout for taxes (product 8, segment 5
// government bodies, value kind 6 with module 10) and its digitable line of 48.
void barCode(long long valueCents, const std::string& dueDate, const std::string& guideNumber, std::string& code,
             std::string& line) {
  std::string date = dueDate;
  // The due date keeps only its digits, padded or cut to 8, so AAAA-MM-DD becomes AAAAMMDD and an
  // empty date becomes eight zeros.
  date.erase(std::remove(date.begin(), date.end(), '-'), date.end());
  date = (date + "00000000").substr(0, 8);
  // Always 16 characters: the guide number right-aligned with zeros, or its last 16 characters
  // when it is longer.
  const std::string number = (std::string(16, '0') + guideNumber).substr(guideNumber.size());
  // 43 digits in all; the value is capped at eleven digits before padding.
  const std::string body = "856" + pad(std::min(valueCents, 99999999999LL), 11) + "0135" + date + number + "0";
  // The general check digit is inserted as the fourth digit, which makes 44.
  code = body.substr(0, 3) + std::to_string(module10(body)) + body.substr(3);
  line.clear();
  // The digitable line is the 44 digits in four blocks of 11, each followed by its own module 10
  // digit, 48 in all.
  for (size_t i = 0; i < 4; ++i) {
    const std::string block = code.substr(i * 11, 11);
    line += block + std::to_string(module10(block));
  }
}

std::string fault(const std::string& code, const std::string& text) {
  // code is the local part of the SOAP 1.2 fault code and is written with the soap prefix.
  return std::string("<?xml version=\"1.0\" encoding=\"utf-8\"?><soap:Envelope xmlns:soap=\"") + kSoap12 +
         "\"><soap:Body><soap:Fault><soap:Code><soap:Value>soap:" + code +
         "</soap:Value></soap:Code><soap:Reason><soap:Text xml:lang=\"pt-BR\">" + escape(text) +
         "</soap:Text></soap:Reason></soap:Fault></soap:Body></soap:Envelope>";
}

bool soapElement(xmlNode* node, const char* name) {
  // Unlike the header and data lookups, these names must be in the SOAP 1.2 namespace.
  return xml::named(node, name) && node->ns && node->ns->href &&
         xmlStrEqual(node->ns->href, reinterpret_cast<const xmlChar*>(kSoap12));
}

std::string retLote(int tpAmb, int code, const std::string& text, const std::string& receipt = {},
                    const std::string& when = {}, int estimateMs = 0) {
  // The description is taken as given, so a resend can answer code 100 with a text of its own.
  std::string out = rootOpen("TRetLote_GNRE") + el("ambiente", std::to_string(tpAmb)) + open("situacaoRecepcao") +
                    el("codigo", std::to_string(code)) + el("descricao", text) + close("situacaoRecepcao");
  // The recibo group is written only for accepted lots, which are the ones with a receipt.
  if (!receipt.empty())
    out += open("recibo") + el("numero", receipt) + el("dataHoraRecibo", when) +
           el("tempoEstimadoProc", std::to_string(estimateMs)) + close("recibo");
  return out + close("TRetLote_GNRE");
}

std::string resultLote(int tpAmb, const std::string& receipt, int code, const std::string& inner = {}) {
  std::string out = rootOpen("TResultLote_GNRE") + el("ambiente", std::to_string(tpAmb));
  // The result schema admits only receipts of 14 digits.
  if (receipt.size() == 14 && allDigits(receipt)) out += el("numeroRecibo", receipt);
  out += open("situacaoProcess") + el("codigo", std::to_string(code)) + el("descricao", codeText(code)) +
         close("situacaoProcess");
  // inner holds the guia elements of a processed lot.
  if (!inner.empty()) out += open("resultado") + inner + close("resultado");
  return out + close("TResultLote_GNRE");
}

// The requirements of one revenue code, as a state publishes the common case.
std::string revenueConfig(const std::string& code) {
  // Every revenue code gets the same requirements; only its code and description change.
  return "<ns1:receita codigo=\"" + code + "\" descricao=\"Receita " + code + "\" courier=\"N\">" +
         el("exigeContribuinteEmitente", "S") +
         "<ns1:exigeDetalhamentoReceita campo=\"detalhamentoReceita\">N</ns1:exigeDetalhamentoReceita>"
         "<ns1:exigeProduto campo=\"produto\">N</ns1:exigeProduto>"
         "<ns1:exigePeriodoReferencia campo=\"referencia\">S</ns1:exigePeriodoReferencia>"
         "<ns1:exigePeriodoApuracao campo=\"periodo\">S</ns1:exigePeriodoApuracao><ns1:periodosApuracao>"
         "<ns1:periodoApuracao><ns1:codigo>0</ns1:codigo><ns1:descricao>Mensal</ns1:descricao></ns1:periodoApuracao>"
         "</ns1:periodosApuracao><ns1:exigeParcela campo=\"parcela\">N</ns1:exigeParcela>"
         "<ns1:valorExigido campo=\"valor\">P</ns1:valorExigido>"
         "<ns1:exigeDocumentoOrigem campo=\"documentoOrigem\">S</ns1:exigeDocumentoOrigem>"
         "<ns1:tiposDocumentosOrigem campo=\"documentoOrigem\"><ns1:tipoDocumentoOrigem><ns1:codigo>10</ns1:codigo>"
         "<ns1:descricao>Nota Fiscal</ns1:descricao></ns1:tipoDocumentoOrigem></ns1:tiposDocumentosOrigem>"
         "<ns1:versoesXmlDocOrigem><ns1:versao>1.00</ns1:versao><ns1:versao>2.00</ns1:versao></ns1:versoesXmlDocOrigem>"
         "<ns1:exigeContribuinteDestinatario>S</ns1:exigeContribuinteDestinatario>"
         "<ns1:exigeDataVencimento campo=\"dataVencimento\">S</ns1:exigeDataVencimento>"
         "<ns1:exigeDataPagamento campo=\"dataPagamento\">S</ns1:exigeDataPagamento>"
         "<ns1:exigeConvenio campo=\"convenio\">N</ns1:exigeConvenio>"
         "<ns1:exigeValorFecp campo=\"valor\">S</ns1:exigeValorFecp>"
         "<ns1:exigeCamposAdicionais campo=\"camposExtras\">N</ns1:exigeCamposAdicionais>"
         "<ns1:tiposGnre><ns1:tipoGnre>0</ns1:tipoGnre></ns1:tiposGnre><ns1:aceitaPgPix>N</ns1:aceitaPgPix>" +
         close("receita");
}

std::string configUf(int tpAmb, const std::string& uf, int code, const std::string& receita) {
  std::string out = rootOpen("TConfigUf") + el("ambiente", std::to_string(tpAmb));
  if (!uf.empty()) out += el("uf", uf);
  out += open("situacaoConsulta") + el("codigo", std::to_string(code)) + el("descricao", codeText(code)) +
         close("situacaoConsulta");
  // Only a successful query lists the requirements, revenues, versions and maximum counts; a
  // refusal keeps just the status.
  if (code == 450) {
    out += "<ns1:exigeUfFavorecida campo=\"ufFavorecida\">S</ns1:exigeUfFavorecida>"
           "<ns1:exigeReceita campo=\"receita\">S</ns1:exigeReceita>" + open("receitas");
    // A query that names a revenue gets only that one; otherwise every code in kRevenues is
    // listed.
    if (!receita.empty()) out += revenueConfig(receita);
    else
      for (const char* r : kRevenues) out += revenueConfig(r);
    out += close("receitas") + open("versoesXml") + el("versao", "1.00") + el("versao", "2.00") + close("versoesXml") +
           open("qtdMaximas") + el("guiasPorLote", std::to_string(kMaxGuides)) + el("itensPorGuia", "100") +
           el("itensPorLote", std::to_string(kMaxItems)) + close("qtdMaximas");
  }
  // enderecoObr closes every answer, whatever the code.
  return out + open("enderecoObr") + el("emitCpf", "S") + el("emitCnpj", "N") + close("enderecoObr") +
         close("TConfigUf");
}

struct Reason {
  // code is the rejection written in motivo; field, when not empty, becomes its campo.
  int code;
  std::string field;
};

}  // namespace

const GnreServiceInfo* gnreServiceByPath(std::string_view path) {
  // Example: "/ws/GnreLoteRecepcao/?wsdl" loses its query and trailing slash, and its last segment
  // matches case-insensitively; the rest of the path is not checked.
  path = path.substr(0, path.find('?'));
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  const size_t slash = path.rfind('/');
  std::string segment(slash == std::string_view::npos ? path : path.substr(slash + 1));
  for (char& c : segment) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (const GnreServiceInfo& s : kGnreServices) {
    std::string name = s.name;
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (segment == name) return &s;
  }
  return nullptr;
}

const GnreServiceInfo* gnreServiceByName(std::string_view name) {
  // An exact, case-sensitive match, as fault rules use.
  for (const GnreServiceInfo& s : kGnreServices)
    if (name == s.name) return &s;
  return nullptr;
}

// ---------------------------------------------------------------- state

struct GnrePortal::Lot {
  std::string receipt, cnpj;
  long long receivedMs = 0;
  // formError: the lot failed the schema but was kept (formErrors=result). pending: some guide had
  // situation 4. rejected: some guide had a situation other than 0 and 4.
  bool formError = false, pending = false, rejected = false;
  std::string guides;  // the result's guia elements
};

// What respond reads from one call, handed to the handler of its service.
struct GnrePortal::Request {
  // Owns the parsed envelope that data points into; data is valid only while doc lives.
  xml::Doc doc;
  xmlNode* data = nullptr;   // root of the data message
  // Used for schema validation and, for lots, as the key that recognises a resend.
  std::string dataText;      // the data message as a document of its own
  bool hasHeader = false, hasVersion = false;
  std::string versaoDados, clientCnpj;
  size_t size = 0;
  // When non-zero, the handler answers with this code before any check.
  int forcedCode = 0;
};

// initial_ keeps the options as given, so reset can restore them.
GnrePortal::GnrePortal(GnrePortalOptions options) : initial_(options), options_(std::move(options)) {}
GnrePortal::~GnrePortal() = default;

long long GnrePortal::nowMs() const {
  // Every portal time (receipt stamps, delays and today's date) comes from here, so shiftClock
  // moves all of them.
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
             .count() +
         shiftMs_;
}

fiscal::gnre::Schemas& GnrePortal::schemas() {
  const std::string folder =
      options_.schemaFolder.empty() ? fiscal::gnre::defaultSchemaFolder() : options_.schemaFolder;
  // The schema set is built on first use and rebuilt when the folder in force changes.
  if (!schemas_ || schemas_->folder() != folder) schemas_ = std::make_unique<fiscal::gnre::Schemas>(folder);
  return *schemas_;
}

void GnrePortal::shiftClock(long long milliseconds) {
  std::lock_guard lock(mutex_);
  shiftMs_ += milliseconds;
}

void GnrePortal::reset() {
  std::lock_guard lock(mutex_);
  // sequence_ is not reset, so receipts and guide numbers keep counting.
  lots_.clear();
  receiptOfLot_.clear();
  options_ = initial_;
  shiftMs_ = 0;
}

std::string GnrePortal::stateText() const {
  std::lock_guard lock(mutex_);
  std::string out = "gnre lots " + std::to_string(lots_.size()) + "\n";
  for (const auto& [receipt, lot] : lots_)
    out += "gnre lot " + receipt + " " + lot->cnpj + (lot->formError ? " form-error" : "") +
           (lot->rejected ? " rejected" : "") + "\n";
  return out;
}

bool GnrePortal::configure(std::string_view text, std::string& error) {
  std::lock_guard lock(mutex_);
  // Works on a copy that is applied only when every word is valid, so one bad word leaves all the
  // settings unchanged.
  GnrePortalOptions o = options_;
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    const size_t start = i;
    while (i < text.size() && !std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    const std::string word(text.substr(start, i - start));
    if (word.empty()) continue;
    const size_t eq = word.find('=');
    const std::string key = word.substr(0, eq);
    const std::string val = eq == std::string::npos ? "" : word.substr(eq + 1);
    // A word without '=' is refused.
    bool ok = eq != std::string::npos;
    if (ok && key == "delay") {
      // At most seven digits, so the delay stays below 10000000 ms.
      ok = allDigits(val) && val.size() < 8;
      if (ok) o.delayMs = std::stoi(val);
    } else if (ok && key == "formErrors") {
      ok = val == "result" || val == "reception";
      o.formErrorsInResult = val == "result";
    } else if (ok && key == "state") {
      // 1 is left out: judgeGuides gives situation 1 only to guides that have reasons.
      ok = val == "0" || val == "2" || val == "3" || val == "4";
      if (ok) o.stateAnswer = std::stoi(val);
    } else if (ok && key == "bareRejections") {
      ok = val == "0" || val == "1";
      o.bareRejections = val == "1";
    } else if (ok && key == "tpAmb") {
      ok = val == "1" || val == "2";
      if (ok) o.tpAmb = std::stoi(val);
    } else if (ok && (key == "blocked" || key == "disabled" || key == "offline")) {
      std::set<std::string>& set = key == "blocked" ? o.blocked : key == "disabled" ? o.disabled : o.offline;
      // An empty value clears the set; otherwise values accumulate, as with "blocked=A blocked=B".
      if (val.empty()) set.clear();
      else set.insert(val);
    } else {
      ok = false;
    }
    if (!ok) {
      error = "Ajuste da GNRE inválido: \"" + word + "\"";
      return false;
    }
  }
  options_ = o;
  return true;
}

std::string GnrePortal::settingsText() const {
  std::lock_guard lock(mutex_);
  auto list = [](const char* name, const std::set<std::string>& set) {
    std::string out;
    for (const std::string& s : set) out += std::string(name) + "=" + s + "\n";
    return out;
  };
  // One key=value per line, with a line for each set member, in the form configure reads.
  return "delay=" + std::to_string(options_.delayMs) + "\nformErrors=" +
         (options_.formErrorsInResult ? "result" : "reception") + "\nstate=" + std::to_string(options_.stateAnswer) +
         "\nbareRejections=" + (options_.bareRejections ? "1" : "0") + "\ntpAmb=" + std::to_string(options_.tpAmb) +
         "\n" + list("blocked", options_.blocked) + list("disabled", options_.disabled) +
         list("offline", options_.offline);
}

// ---------------------------------------------------------------- requests

GnreReply GnrePortal::respond(const GnreServiceInfo& service, const std::string& contentType, const std::string& body,
                              const std::string& clientCnpj, int forcedCode) {
  std::string type = contentType;
  for (char& c : type) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // The content type is matched case-insensitively and anywhere in the header, so parameters after
  // it still pass.
  if (type.find("application/soap+xml") == std::string::npos)
    return {415, fault("Sender", "Use SOAP 1.2 (application/soap+xml)")};
  Request r;
  r.clientCnpj = clientCnpj;
  r.size = body.size();
  r.forcedCode = forcedCode;
  r.doc = xml::parse(body);
  xmlNode* envelope = r.doc ? xmlDocGetRootElement(r.doc.get()) : nullptr;
  // A text that does not parse, or has no root, gets HTTP 500 with a Sender fault.
  if (!envelope) return {500, fault("Sender", "XML mal formado")};
  if (!soapElement(envelope, "Envelope")) return {500, fault("VersionMismatch", "Envelope SOAP 1.2 esperado")};
  xmlNode *header = nullptr, *soapBody = nullptr;
  // If Header or Body appears more than once, the last one is used.
  for (xmlNode* c : elements(envelope)) {
    if (soapElement(c, "Header")) header = c;
    if (soapElement(c, "Body")) soapBody = c;
  }
  // The header and the data are found by local name, whatever namespace the client gave them.
  xmlNode* cabec = header ? xml::find(header->children, "gnreCabecMsg") : nullptr;
  xmlNode* version = xml::child(cabec, "versaoDados");
  r.hasHeader = cabec != nullptr;
  r.hasVersion = version != nullptr;
  r.versaoDados = version ? value(cabec, "versaoDados") : "";
  xmlNode* dados = soapBody ? xml::find(soapBody->children, "gnreDadosMsg") : nullptr;
  const std::vector<xmlNode*> inside = elements(dados);
  // The first element inside gnreDadosMsg is the data message; anything after it is ignored.
  r.data = inside.empty() ? nullptr : inside.front();
  if (r.data) {
    // The data is copied into a document of its own, so its text can be validated and compared by
    // itself.
    xml::Doc copy(xmlNewDoc(reinterpret_cast<const xmlChar*>("1.0")));
    xmlNode* node = xmlDocCopyNode(r.data, copy.get(), 1);
    if (node) {
      xmlDocSetRootElement(copy.get(), node);
      r.dataText = xml::dump(copy.get(), node);
    }
  }
  std::string message;
  {
    // Lots, settings and the sequence are shared by all connections, so each handler runs under
    // the lock.
    std::lock_guard lock(mutex_);
    switch (service.id) {
      case GnreServiceId::LoteRecepcao: message = reception(r); break;
      case GnreServiceId::ResultadoLote: message = resultOf(r); break;
      case GnreServiceId::ConfigUF: message = configuration(r); break;
    }
  }
  // Refusals also go out with HTTP 200; only the content type and envelope checks above give other
  // statuses.
  return {200, std::string("<?xml version=\"1.0\" encoding=\"utf-8\"?><soapenv:Envelope xmlns:soapenv=\"") + kSoap12 +
                   "\" xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" "
                   "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\"><soapenv:Body><" +
                   service.wrapper + " xmlns=\"" + kServicePrefix + service.name + "\">" + message + "</" +
                   service.wrapper + "></soapenv:Body></soapenv:Envelope>"};
}

std::string GnrePortal::reception(Request& r) {
  const int tpAmb = options_.tpAmb;
  auto refuse = [&](int code) { return retLote(tpAmb, code, codeText(code)); };
  // The order of checks decides which code a request with several faults gets: a forced code, then
  // size, client certificate, disabled and blocked CNPJs, header, version, data root and versao.
  if (r.forcedCode) return refuse(r.forcedCode);
  if (r.size > kMaxMessageBytes) return refuse(103);
  if (r.clientCnpj.empty()) return refuse(101);
  if (options_.disabled.count(r.clientCnpj)) return refuse(102);
  if (options_.blocked.count(r.clientCnpj)) return refuse(154);
  if (!r.hasHeader) return refuse(301);
  if (!r.hasVersion) return refuse(302);
  if (r.versaoDados != "1.00" && r.versaoDados != "2.00") return refuse(303);
  if (!xml::named(r.data, "TLote_GNRE") || r.dataText.empty()) return refuse(156);
  if (xml::attribute(r.data, "versao") != r.versaoDados) return refuse(157);
  std::vector<std::string> errors;
  // With formErrors=result, a lot that fails the schema is still accepted, and it reports 104 when
  // its result is asked for.
  const bool formError = !schemas().validate(r.dataText, errors);
  if (formError && !options_.formErrorsInResult) return refuse(156);
  const std::vector<xmlNode*> guides = xml::children(xml::child(r.data, "guias"), "TDadosGNRE");
  size_t items = 0;
  // A guide without items counts as one item.
  for (xmlNode* g : guides) items += std::max<size_t>(1, xml::children(xml::child(g, "itensGNRE"), "item").size());
  if (guides.size() > kMaxGuides) return refuse(153);
  if (items > kMaxItems) return refuse(155);

  const long long now = nowMs();
  const std::string stamp = formatDateTime(now / 1000, -180);  // AAAA-MM-DDThh:mm:ss-03:00
  // when is the stamp with a space in place of the T and no offset.
  const std::string when = stamp.substr(0, 10) + " " + stamp.substr(11, 8);
  // The same lot again: its first receipt, nothing to wait for.
  if (const auto seen = receiptOfLot_.find(r.dataText); seen != receiptOfLot_.end()) {
    const Lot& lot = *lots_.at(seen->second);
    // Judged against the delay in force now, not the one in force when the lot arrived.
    const bool processed = now - lot.receivedMs >= options_.delayMs;
    return retLote(tpAmb, 100,
                   processed && lot.rejected ? "Este lote já foi enviado e já foi processado com invalidações!"
                                             : codeText(100),
                   lot.receipt, when, 0);
  }
  auto lot = std::make_unique<Lot>();
  // The receipt is the date as AAMMDD followed by the sequence in 8 digits, 14 digits in all, the
  // only length resultLote echoes.
  lot->receipt = stamp.substr(2, 2) + stamp.substr(5, 2) + stamp.substr(8, 2) + pad(++sequence_, 8);
  lot->cnpj = r.clientCnpj;
  lot->receivedMs = now;
  lot->formError = formError;
  // Guides are judged once, here; a lot with schema errors has no guides to judge.
  if (!formError) lot->guides = judgeGuides(r.dataText, lot->pending, lot->rejected);
  const std::string receipt = lot->receipt;
  // Only a byte-identical data message counts as the same lot.
  receiptOfLot_[r.dataText] = receipt;
  lots_[receipt] = std::move(lot);
  // tempoEstimadoProc is the configured delay; a resend gives 0.
  return retLote(tpAmb, 100, codeText(100), receipt, when, options_.delayMs);
}

std::string GnrePortal::resultOf(Request& r) {
  const int tpAmb = options_.tpAmb;
  // The receipt is read only from a TConsLote_GNRE, so a request with any other root echoes none.
  const std::string receipt = xml::named(r.data, "TConsLote_GNRE") ? value(r.data, "numeroRecibo") : "";
  auto answer = [&](int code) { return resultLote(tpAmb, receipt, code); };
  if (r.forcedCode) return answer(r.forcedCode);
  if (r.clientCnpj.empty()) return answer(101);
  if (options_.disabled.count(r.clientCnpj)) return answer(102);
  if (options_.blocked.count(r.clientCnpj)) return answer(154);
  if (!r.hasHeader) return answer(301);
  if (!r.hasVersion) return answer(302);
  // Only version 2.00 is accepted for results.
  if (r.versaoDados != "2.00") return answer(303);
  if (!xml::named(r.data, "TConsLote_GNRE")) return answer(501);
  if (!xml::child(r.data, "numeroRecibo")) return answer(504);
  // Ten-digit receipts pass this check, but lots are kept under 14 digits, so they end in 602.
  if (!allDigits(receipt) || (receipt.size() != 10 && receipt.size() != 14)) return answer(503);
  std::vector<std::string> errors;
  if (!schemas().validate(r.dataText, errors)) return answer(501);
  if (value(r.data, "ambiente") != std::to_string(tpAmb)) return answer(601);
  const auto found = lots_.find(receipt);
  if (found == lots_.end()) return answer(602);
  const Lot& lot = *found->second;
  if (lot.cnpj != r.clientCnpj) return answer(603);
  const long long elapsed = nowMs() - lot.receivedMs;
  // Example: with delayMs 10000, an elapsed 4000 gives 400, 6000 gives 401, and from 10000 on the
  // result comes.
  if (elapsed < options_.delayMs) return answer(elapsed * 2 < options_.delayMs ? 400 : 401);
  if (lot.formError) return answer(104);
  // 403 when any guide was left pending (situation 4), else 402, each with the stored guides.
  return resultLote(tpAmb, receipt, lot.pending ? 403 : 402, lot.guides);
}

std::string GnrePortal::configuration(Request& r) {
  const int tpAmb = options_.tpAmb;
  const bool query = xml::named(r.data, "TConsultaConfigUf");
  const std::string uf = query ? value(r.data, "uf") : "";
  const std::string receita = query ? value(r.data, "receita") : "";
  // The uf is echoed only when it has two characters.
  auto answer = [&](int code) { return configUf(tpAmb, uf.size() == 2 ? uf : "", code, receita); };
  if (r.forcedCode) return answer(r.forcedCode);
  if (r.clientCnpj.empty()) return answer(101);
  if (options_.disabled.count(r.clientCnpj)) return answer(102);
  if (options_.blocked.count(r.clientCnpj)) return answer(154);
  if (!r.hasHeader) return answer(301);
  if (!r.hasVersion) return answer(302);
  if (r.versaoDados != "1.00" && r.versaoDados != "2.00") return answer(303);
  std::vector<std::string> errors;
  // A root other than TConsultaConfigUf, or one that fails the schema, gets 199 with no uf.
  if (!query || !schemas().validate(r.dataText, errors)) return configUf(tpAmb, "", 199, "");
  if (value(r.data, "ambiente") != std::to_string(tpAmb)) return answer(601);
  if (options_.offline.count(uf)) return answer(453);
  if (!receita.empty() && !knownRevenue(receita)) return configUf(tpAmb, uf, 451, "");
  return answer(450);
}

// ---------------------------------------------------------------- the guides of a lot

std::string GnrePortal::judgeGuides(const std::string& lotXml, bool& pending, bool& rejected) {
  // The version 1.00 elements ahead of which a generated guide gets c29_dataLimitePagamento
  // (before the first element of group 3 or 4) and c30_nossoNumero (before the first of group 4).
  static const std::set<std::string> kGroup3 = {
      "c15_convenio", "c16_razaoSocialEmitente", "c17_inscricaoEstadualEmitente", "c18_enderecoEmitente",
      "c19_municipioEmitente", "c20_ufEnderecoEmitente", "c21_cepEmitente", "c22_telefoneEmitente",
      "c34_tipoIdentificacaoDestinatario", "c35_idContribuinteDestinatario", "c36_inscricaoEstadualDestinatario",
      "c37_razaoSocialDestinatario", "c38_municipioDestinatario"};
  static const std::set<std::string> kGroup4 = {"c33_dataPagamento", "c05_referencia", "c39_camposExtras",
                                                "c42_identificadorGuia"};
  // Both flags accumulate over all of the lot's guides.
  pending = rejected = false;
  xml::Doc doc = xml::parse(lotXml);
  xmlNode* root = doc ? xmlDocGetRootElement(doc.get()) : nullptr;
  // Dates are compared as AAAA-MM-DD strings, which orders them as dates.
  const std::string stamp = formatDateTime(nowMs() / 1000, -180);
  const std::string today = stamp.substr(0, 10);
  const std::string year = stamp.substr(0, 4);
  std::string out;
  for (xmlNode* g : xml::children(xml::child(root, "guias"), "TDadosGNRE")) {
    const std::string versao = xml::attribute(g, "versao");
    const bool v200 = versao == "2.00";
    std::vector<Reason> reasons;
    long long total = 0;
    std::string due, payment;
    std::string uf = v200 ? value(g, "ufFavorecida") : value(g, "c01_UfFavorecida");
    const bool content100 = xml::child(g, "c01_UfFavorecida") != nullptr;
    // The versao attribute and the layout must agree, and c01_UfFavorecida marks 1.00. When they
    // do not, only 289 is given, and uf is taken from whichever layout is present.
    if (v200 == content100) {
      reasons.push_back({289, ""});
      if (uf.empty()) uf = content100 ? value(g, "c01_UfFavorecida") : value(g, "ufFavorecida");
    } else if (v200) {
      if (options_.offline.count(uf)) reasons.push_back({201, "ufFavorecida"});
      xmlNode* issuer = xml::child(g, "contribuinteEmitente");
      xmlNode* id = xml::child(issuer, "identificacao");
      const std::string cnpj = value(id, "CNPJ"), cpf = value(id, "CPF"), ie = value(id, "IE");
      if (!issuer) reasons.push_back({206, "contribuinteEmitente"});
      else if (cnpj.empty() && cpf.empty() && ie.empty()) reasons.push_back({207, "identificacao"});
      if (!cnpj.empty() && !validCnpj(cnpj)) reasons.push_back({203, "CNPJ"});
      if (!cpf.empty() && !validCpf(cpf)) reasons.push_back({204, "CPF"});
      const std::vector<xmlNode*> items = xml::children(xml::child(g, "itensGNRE"), "item");
      // tipoGnre 0 allows only one item.
      if (value(g, "tipoGnre") == "0" && items.size() > 1) reasons.push_back({273, "item"});
      for (xmlNode* item : items) {
        const std::string receita = value(item, "receita");
        if (receita.empty()) reasons.push_back({244, "receita"});
        else if (!knownRevenue(receita)) reasons.push_back({205, "receita"});
        std::map<std::string, long long> amounts;
        for (xmlNode* v : xml::children(item, "valor")) {
          const std::string tipo = xml::attribute(v, "tipo");
          xmlChar* t = xmlNodeGetContent(v);
          const long long c = cents(trimmed(t ? reinterpret_cast<const char*>(t) : ""));
          xmlFree(t);
          amounts[tipo] = c;
          if (c == 0) {
            // Zero amounts, unreadable ones included, give 266 for tipo 11, 267 for 21, 286 for 12
            // and 287 for 22; other tipos give nothing.
            const int code = tipo == "11" ? 266 : tipo == "21" ? 267 : tipo == "12" ? 286 : tipo == "22" ? 287 : 0;
            if (code) reasons.push_back({code, "valor"});
          }
        }
        // An item adds tipo 21 (else 11) plus tipo 22 (else 12), and a missing value adds 0.
        // Example: 11 at 100.00 and 12 at 2.00 add 10200 cents.
        total += (amounts.count("21") ? amounts["21"] : amounts["11"]) +
                 (amounts.count("22") ? amounts["22"] : amounts["12"]);
        const std::string d = value(item, "dataVencimento");
        // The earliest due date among the items becomes the guide's.
        if (!d.empty() && (due.empty() || d < due)) due = d;
        xmlNode* rid = xml::child(xml::child(item, "contribuinteDestinatario"), "identificacao");
        if (!value(rid, "CNPJ").empty() && !validCnpj(value(rid, "CNPJ"))) reasons.push_back({231, "CNPJ"});
        if (!value(rid, "CPF").empty() && !validCpf(value(rid, "CPF"))) reasons.push_back({232, "CPF"});
      }
      const std::string declared = value(g, "valorGNRE");
      // A declared valorGNRE must equal the summed cents; otherwise the guide gets 290.
      if (!declared.empty() && cents(declared) != total) reasons.push_back({290, "valorGNRE"});
      payment = value(g, "dataPagamento");
    } else {
      if (options_.offline.count(uf)) reasons.push_back({201, "c01_UfFavorecida"});
      const std::string receita = value(g, "c02_receita");
      if (receita.empty()) reasons.push_back({244, "c02_receita"});
      else if (!knownRevenue(receita)) reasons.push_back({205, "c02_receita"});
      xmlNode* id = xml::child(g, "c03_idContribuinteEmitente");
      const std::string kind = value(g, "c27_tipoIdentificacaoEmitente");
      const std::string cnpj = value(id, "CNPJ"), cpf = value(id, "CPF");
      if (!id && value(g, "c17_inscricaoEstadualEmitente").empty()) reasons.push_back({206, "c03_idContribuinteEmitente"});
      // 245 when the identification type is 1 without a CNPJ, or 2 without a CPF.
      if (id && ((kind == "1" && cnpj.empty()) || (kind == "2" && cpf.empty())))
        reasons.push_back({245, "c27_tipoIdentificacaoEmitente"});
      if (!cnpj.empty() && !validCnpj(cnpj)) reasons.push_back({203, "c03_idContribuinteEmitente"});
      if (!cpf.empty() && !validCpf(cpf)) reasons.push_back({204, "c03_idContribuinteEmitente"});
      const std::string principal = value(g, "c06_valorPrincipal"), sum = value(g, "c10_valorTotal");
      if (xml::child(g, "c06_valorPrincipal") && cents(principal) == 0) reasons.push_back({266, "c06_valorPrincipal"});
      if (xml::child(g, "c10_valorTotal") && cents(sum) == 0) reasons.push_back({267, "c10_valorTotal"});
      // The total is c10_valorTotal when given, else c06_valorPrincipal.
      total = sum.empty() ? cents(principal) : cents(sum);
      xmlNode* rid = xml::child(g, "c35_idContribuinteDestinatario");
      if (!value(rid, "CNPJ").empty() && !validCnpj(value(rid, "CNPJ")))
        reasons.push_back({231, "c35_idContribuinteDestinatario"});
      if (!value(rid, "CPF").empty() && !validCpf(value(rid, "CPF")))
        reasons.push_back({232, "c35_idContribuinteDestinatario"});
      due = value(g, "c14_dataVencimento");
      payment = value(g, "c33_dataPagamento");
    }
    // A payment date before today gives 226; one after the due date gives 292.
    if (!payment.empty() && payment < today) reasons.push_back({226, "dataPagamento"});
    if (!payment.empty() && !due.empty() && payment > due) reasons.push_back({292, "dataPagamento"});

    // A guide with reasons is refused (1). Otherwise the state setting decides: 0 generates the
    // guide, 2 and 3 invalidate it with 702 or 703, and 4 leaves it pending.
    int situation = reasons.empty() ? options_.stateAnswer : 1;
    if (situation == 2) reasons.push_back({702, ""});
    if (situation == 3) reasons.push_back({703, ""});
    pending = pending || situation == 4;
    // rejected covers situations 1, 2 and 3.
    rejected = rejected || (situation != 0 && situation != 4);
    std::string motives;
    if (!reasons.empty()) {
      motives = open("motivosRejeicao");
      for (const Reason& reason : reasons) {
        motives += open("motivo") + el("codigo", std::to_string(reason.code)) + el("descricao", codeText(reason.code));
        if (!reason.field.empty()) motives += el("campo", reason.field);
        motives += close("motivo");
      }
      motives += close("motivosRejeicao");
    }
    out += "<ns1:guia versao=\"" + std::string(v200 ? "2.00" : "1.00") + "\">" +
           el("situacaoGuia", std::to_string(situation));
    if (situation == 1) {
      // Refused by the portal: what the result schema demands, or nothing at all.
      if (!options_.bareRejections)
        out += v200 ? el("ufFavorecida", uf) + el("tipoGnre", value(g, "tipoGnre").empty() ? "0" : value(g, "tipoGnre")) +
                          el("valorGNRE", "0")
                    : el("c01_UfFavorecida", uf);
      // Refused guides never get numbers, a limit date or a bar code.
      out += motives + close("guia");
      continue;
    }
    // Echoed; generated, with its numbers, when the state took it.
    const bool generated = situation == 0;
    // The payment limit is the due date, else the payment date, else today.
    const std::string limit = !due.empty() ? due : !payment.empty() ? payment : today;
    std::string firstNumber, code, line;
    if (v200) {
      std::string after;
      // Children are echoed in order, except that valorGNRE is written after the items, with
      // dataPagamento and identificadorGuia following it.
      for (xmlNode* c : elements(g)) {
        const std::string name = localName(c);
        if (name == "valorGNRE") continue;
        if (name == "dataPagamento" || name == "identificadorGuia") {
          echo(c, after);
          continue;
        }
        if (name != "itensGNRE") {
          echo(c, out);
          continue;
        }
        out += open("itensGNRE");
        for (xmlNode* item : xml::children(c, "item")) {
          out += open("item");
          bool fund = false;
          for (xmlNode* ic : elements(item)) {
            const std::string n = localName(ic);
            // Control numbers sent by the client are dropped; generated guides get new ones.
            if (n == "numeroControle" || n == "numeroControleFecp") continue;
            // An item with a Fecp value (tipo 12 or 22) gets a second control number.
            if (n == "valor" && (xml::attribute(ic, "tipo") == "12" || xml::attribute(ic, "tipo") == "22")) fund = true;
            echo(ic, out);
          }
          if (generated) {
            // "1", the year and 11 digits of the shared sequence make 16 digits, which fill
            // barCode's number field exactly.
            const std::string number = "1" + year + pad(++sequence_, 11);
            if (firstNumber.empty()) firstNumber = number;
            out += el("numeroControle", number);
            if (fund) out += el("numeroControleFecp", "1" + year + pad(++sequence_, 11));
          }
          out += close("item");
        }
        out += close("itensGNRE");
      }
      const std::string declared = value(g, "valorGNRE");
      // A declared value is echoed as sent; without one, the computed total is written.
      out += el("valorGNRE", declared.empty() ? money(total) : declared) + after;
      if (generated) {
        barCode(total, limit, firstNumber, code, line);
        // The first item's control number is the guide's nossoNumero and goes into the bar code.
        out += el("dataLimitePagamento", limit) + el("nossoNumero", firstNumber);
      }
    } else {
      // Version 1.00 gets one number for the whole guide.
      if (generated) firstNumber = "1" + year + pad(++sequence_, 11);
      // Both flags start as written when the guide is not generated, so nothing is inserted.
      bool limitWritten = !generated, numberWritten = !generated;
      for (xmlNode* c : elements(g)) {
        const std::string name = localName(c);
        if (!limitWritten && (kGroup3.count(name) || kGroup4.count(name))) {
          out += el("c29_dataLimitePagamento", limit);
          limitWritten = true;
        }
        if (!numberWritten && kGroup4.count(name)) {
          out += el("c30_nossoNumero", firstNumber);
          numberWritten = true;
        }
        echo(c, out);
      }
      // With no group 3 or 4 element present, the limit date and number go at the end.
      if (!limitWritten) out += el("c29_dataLimitePagamento", limit);
      if (!numberWritten) out += el("c30_nossoNumero", firstNumber);
      if (generated) barCode(total, limit, firstNumber, code, line);
    }
    // Generated guides end with the digitable line and the bar code; invalidated guides carry 702
    // or 703 in their motives instead.
    if (generated) out += el("linhaDigitavel", line) + el("codigoBarras", code);
    out += motives + close("guia");
  }
  return out;
}

}  // namespace sim::sefaz
