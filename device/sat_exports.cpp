/*
 * Exposes a fiscal SAT device to callers that pass a command folder, in which each export leaves
 * its answer as a reply file. Every export except satFinalize goes through run, which clears the
 * call's log lines and the folder's reply files, runs the body, and publishes either the body's
 * reply or "ERRO: " plus the exception text, returning 0 or -1. One process-wide SatState holds
 * the driver, its event object, the sale being built and its running totals. satConfigure creates
 * the driver, and every export that calls driver() fails until it has. A sale goes through
 * satOpenSale, then satConsumer and satDelivery, satSellItem once per item, satSubtotal,
 * satPayment, satCloseSale and finally satSendSale, which replaces the state's sale with the
 * document the device returns.
 */
#include "device/sat_exports.h"

#include <cstdio>

#include "fiscal/cfe/cfe_reader.h"
#include "fiscal/cfe/money.h"
#include "fiscal/cfe/rejections.h"
#include "shared/encoding.h"
#include "shared/fiscal_text.h"
#include "shared/regional.h"
#include "shared/text.h"

namespace device {

using fiscal::cfe::Amount;
using fiscal::cfe::CfeDocument;
using fiscal::cfe::CfeItem;
using fiscal::cfe::SatAnswer;
using fiscal::cfe::SatError;

namespace {

constexpr const char* kNoDriver = "SAT não configurado (satDllConfigura)";
constexpr const char* kCommunication = "Problemas de comunicacao com o equipamento SAT.";

// Numbers in parameter lists: ',' separates the decimals; anything else reads as 0.
Amount number(const std::string& text) { return fiscal::cfe::moneyOrZero(text, ','); }

// Publishes the reply (Windows-1252) and gives the export's result.
int32_t publish(const std::string& folder, const std::string& reply, bool ok) {
  // Replies are written in Windows-1252. A failed write turns even a successful body into -1.
  const bool written = shared::writeCommandReply(folder, shared::utf8ToCp1252(reply));
  return ok && written ? 0 : -1;
}

// Runs one export body: a fresh log list, the reply files cleared, every failure turned
// into "ERRO: " + its message.
template <typename F>
int32_t run(const std::string& folder, F body) {
  // The log list is cleared first, so logListReply reports only the lines of this call. events is
  // null until the first configuration.
  SatState& s = satState();
  if (s.events) s.events->logLines.clear();
  // The reply files are cleared before the body runs, so a reply left by an earlier call never
  // outlives a failure.
  shared::clearCommandFiles(folder);
  std::string reply;
  bool ok = false;
  try {
    // A body that returns false keeps its own reply, such as the one built by satErrorReply, and
    // the export gives -1.
    ok = body(reply);
  } catch (const std::exception& e) {
    reply = std::string("ERRO: ") + e.what();
    ok = false;
  } catch (...) {
    reply = "ERRO: Erro desconhecido";
    ok = false;
  }
  return publish(folder, reply, ok);
}

fiscal::cfe::SatDriver& driver() {
  SatState& s = satState();
  // The SatError is caught by run, so any export called before satConfigure answers "ERRO: "
  // followed by kNoDriver.
  if (!s.driver) throw SatError(kNoDriver);
  return *s.driver;
}

// Builds the driver only once; later calls find it and return. The lambdas hold a raw pointer to
// the events object, which stays valid because satFinalize drops the driver and the events
// together. They ask the events object for the activation code and the signature each time they
// run, so values set later through configuration codes 14 and 6 reach the driver.
void createDriver() {
  SatState& s = satState();
  if (s.driver) return;
  s.events = std::make_unique<TSatEventos>();
  s.driver = std::make_unique<fiscal::cfe::SatDriver>();
  auto& d = *s.driver;
  TSatEventos* events = s.events.get();
  d.activationCode = [events] {
    std::string chave;
    events->ACBrSAT1GetcodigoDeAtivacao(chave);
    return chave;
  };
  d.applicationSignature = [events] {
    std::string chave;
    events->ACBrSAT1GetsignAC(chave);
    return chave;
  };
  d.log = [events](const std::string& line) {
    bool tratado = false;
    events->ACBrSAT1GravarLog(line, tratado);
  };
  d.config.saveSale = d.config.saveCancellation = d.config.saveRequests = true;
  d.config.cRegTribISSQN.clear();
  d.config.indRatISSQN = 'N';
  d.config.indent = 3;
}

// The folder part of a path, with its delimiter.
std::string folderOf(const std::string& path) {
  const size_t cut = path.find_last_of("/\\");
  // For example "C:\\sat\\log.txt" gives "C:\\sat\\"; a path without any delimiter gives an empty
  // string.
  return cut == std::string::npos ? std::string() : path.substr(0, cut + 1);
}

std::string layoutText(const std::string& value) {
  // The separator is accepted as ',' or '.': " 0,08 " becomes "0.08", is parsed, and is formatted
  // with two decimals. Text that does not parse gives a zero amount.
  const std::string t = shared::replaceAll(shared::trim(value), ",", ".");
  Amount a;
  if (!fiscal::cfe::parseMoney(t, '.', a)) a = Amount();
  return a.format(2);
}

// The parameters of a "KEY:value|KEY:value" list, in order; items without a colon are
// skipped.
template <typename F>
void eachParam(const std::string& parameters, F apply) {
  std::string rest = parameters, key, value;
  while (!rest.empty()) {
    // Whether the first item has a colon is decided before nextParam consumes it. With
    // "NOM:Ana|X|CNP:1", the keys NOM and CNP are applied and X is skipped.
    const bool hasColon = rest.substr(0, rest.find('|')).find(':') != std::string::npos;
    shared::nextParam(key, rest, value);
    if (hasColon) apply(key, value);
  }
}

// Takes count characters starting at first and keeps them only if they match a known code;
// otherwise the previous value (fallback) stays.
std::string code(const std::string& value, int first, int count, std::initializer_list<const char*> known,
                 const std::string& fallback) {
  const std::string part = shared::copyFrom(value, first, count);
  for (const char* k : known)
    if (part == k) return part;
  return fallback;
}

void applyItemKey(CfeItem& it, SatState& s, const std::string& key, const std::string& value) {
  static const std::initializer_list<const char*> kIcmsCst = {"00", "10", "20", "30", "40", "41", "50",
                                                              "51", "60", "70", "90"};
  static const std::initializer_list<const char*> kCsosn = {"101", "102", "103", "201", "202",
                                                            "203", "300", "400", "500", "900"};
  static const std::initializer_list<const char*> kPisCst = {
      "01", "02", "03", "04", "05", "06", "07", "08", "09", "49", "50", "51", "52", "53", "54", "55", "56",
      "60", "61", "62", "63", "64", "65", "66", "67", "70", "71", "72", "73", "74", "75", "98", "99"};
  auto origin = [&] {
    // An origin digit from '0' to '8' sets orig; any other first character, or an empty value,
    // leaves it as it was.
    const char c = value.empty() ? '?' : value[0];
    if (c >= '0' && c <= '8') it.orig = c - '0';
  };
  if (key == "CST") {
    origin();
    // The origin is value[0] and the code is read from position 2, so "060" sets origin 0 and
    // keeps "60" only if it is a known code.
    it.cst = code(value, 2, 2, kIcmsCst, it.cst);
  } else if (key == "CSO") {
    origin();
    it.csosn = code(value, 2, 3, kCsosn, it.csosn);
  } else if (key == "PRO") it.cProd = value;
  else if (key == "BAR") it.cEAN = value;
  else if (key == "DES") it.xProd = value;
  else if (key == "NCM") it.NCM = value;
  else if (key == "NOP") it.CFOP = value;
  else if (key == "EMB") it.uCom = value;
  else if (key == "QTD") it.qCom = number(value);
  else if (key == "PRC") it.vUnCom = number(value);
  else if (key == "DCP") it.fuel = shared::intOrZero(value) > 2;
  else if (key == "DSC") {
    it.vRatDesc = number(value);
    // Item discounts and surcharges also add to the sale's running totals, which satSubtotal
    // weighs against each other.
    s.discountTotal += it.vRatDesc;
  } else if (key == "ACR") {
    it.vRatAcr = number(value);
    s.surchargeTotal += it.vRatAcr;
  } else if (key == "IMP") it.vItem12741 = number(value);
  else if (key == "ICM") it.pICMS = number(value);
  else if (key == "CPI") it.pisCst = code(value, 1, 2, kPisCst, it.pisCst);
  else if (key == "BPI") it.pisVBC = number(value);
  else if (key == "API") it.pisP = number(value);
  else if (key == "VPI") it.pisV = number(value);
  else if (key == "CCO") it.cofinsCst = code(value, 1, 2, kPisCst, it.cofinsCst);
  else if (key == "BCO") it.cofinsVBC = number(value);
  else if (key == "ACO") it.cofinsP = number(value);
  else if (key == "VCO") it.cofinsV = number(value);
  else if (key == "CPL") it.infAdProd = value;
  else if (key == "ANP") {
    // The ANP and CEST codes become fiscal observations, and an empty value adds none.
    if (!value.empty()) it.obsFiscoDet.push_back({"Cod. Produto ANP", value});
  } else if (key == "CES") {
    if (!value.empty()) it.obsFiscoDet.push_back({"Cod. CEST", value});
  }
}

std::string dateText(const std::string& dEmi) {
  if (dEmi.size() != 8) return {};
  const char sep = shared::regionalSettings().dateSeparator;
  // "20150718" becomes "18/07/2015" when the regional date separator is '/'. Any length other than
  // 8 gives an empty string.
  return dEmi.substr(6, 2) + sep + dEmi.substr(4, 2) + sep + dEmi.substr(0, 4);
}

std::string timeText(const std::string& hEmi) {
  if (hEmi.size() != 6) return {};
  const char sep = shared::regionalSettings().timeSeparator;
  // "154423" becomes "15:44:23" with ':' as the separator.
  return hEmi.substr(0, 2) + sep + hEmi.substr(2, 2) + sep + hEmi.substr(4, 2);
}

long long integerOf(const std::string& text) {
  long long v = 0;
  // Leading zeros vanish, so "000123" becomes 123; text that is not a number gives 0.
  return shared::parseInt(shared::trim(text), v) ? v : 0;
}

// The ten fields of a sale or cancellation CF-e.
std::string documentFields(const CfeDocument& d, const std::string& xml) {
  // The ten fields are date, time, SAT serial, till, CF-e number, check digit, cNF, total, id and
  // the XML in storage form, joined by '|'. The total goes through a double before it is
  // formatted.
  return dateText(d.dEmi) + "|" + timeText(d.hEmi) + "|" + std::to_string(integerOf(d.nserieSAT)) + "|" +
         std::to_string(d.numeroCaixa) + "|" + std::to_string(d.nCFe) + "|" + std::to_string(d.cDV) + "|" +
         std::to_string(d.cNF) + "|" + shared::formatFloat(d.vCFe.toDouble()) + "|" + d.id() + "|" +
         shared::xmlStorageText(xml, false);
}

// "OK:" + the call's log lines: blank ones skipped, the others trimmed and without accents.
std::string logListReply() {
  std::string reply = "OK:";
  bool first = true;
  for (const std::string& line : satState().events->logLines) {
    const std::string t = shared::trim(line);
    // Lines that are blank after trimming are skipped, and the others are joined with '|'.
    if (t.empty()) continue;
    if (!first) reply += "|";
    reply += shared::removeAccents(t);
    first = false;
  }
  return reply;
}

// Runs an administration call with UTF-8 on for its duration and answers the log list.
template <typename F>
int32_t logListExport(const std::string& folder, F call) {
  return run(folder, [&](std::string& reply) {
    auto& d = driver();
    const bool previous = d.config.utf8;
    // Administration calls always run with UTF-8 on; the previous setting is restored on both the
    // normal and the throwing path before the reply is built.
    d.config.utf8 = true;
    try {
      call(d);
    } catch (...) {
      d.config.utf8 = previous;
      throw;
    }
    d.config.utf8 = previous;
    reply = logListReply();
    return true;
  });
}

std::string dateTimeText(const std::string& stamp, bool withTime) {
  // Stamps shorter than 8 characters give nothing, and the time is added only when asked for and
  // at least 14 characters are present. For example "20150718154423" gives "18/07/2015 15:44:23".
  if (stamp.size() < 8) return {};
  std::string out = dateText(stamp.substr(0, 8));
  if (withTime && stamp.size() >= 14) out += " " + timeText(stamp.substr(8, 6));
  return out;
}

std::string operationStateText(const std::string& code) {
  if (code == "0") return "DESBLOQUEADO";
  if (code == "1") return "BLOQUEIO SEFAZ";
  if (code == "2") return "BLOQUEIO CONTRIBUINTE";
  if (code == "3") return "BLOQUEIO AUTÔNOMO";
  if (code == "4") return "BLOQUEIO PARA DESATIVAÇÃO";
  // Codes outside 0 to 4 are echoed unchanged.
  return code;
}

}  // namespace

// One state per process, shared by every export and kept between calls.
SatState& satState() {
  static SatState s;
  return s;
}

std::string satErrorReply(const std::string& answer) {
  const SatAnswer a = fiscal::cfe::splitAnswer(answer);
  std::string reply = "ERRO: ";
  // An answer with fewer than four fields gets the communication message. Otherwise field 3 is the
  // message, and a numeric code of four characters in field 2 appends its rejection text.
  if (a.fields.size() < 4) {
    reply += kCommunication;
  } else {
    reply += a.fields[3];
    const std::string code = shared::trim(a.fields[2]);
    long long n = 0;
    if (code.size() == 4 && shared::parseInt(code, n)) reply += fiscal::cfe::rejectionMessage(static_cast<int>(n));
  }
  // Accents are removed from the whole reply.
  return shared::removeAccents(reply);
}

int32_t satConfigure(const std::string& folder, int32_t codeNumber, const std::string& value) {
  return run(folder, [&](std::string& reply) {
    // Any configuration code can be the first call, since it creates the driver when none exists.
    // Unknown codes change nothing and still answer "OK:".
    createDriver();
    SatState& s = satState();
    auto& c = s.driver->config;
    switch (codeNumber) {
      // The request folder follows the log file's folder.
      case 1: c.logFile = value; c.requestFolder = folderOf(value); break;
      case 2: c.libraryFile = value; break;
      // The till is kept in the state too, because satOpenSale copies it into each new sale.
      case 3: s.tillNumber = shared::intOrZero(shared::trim(value)); c.tillNumber = s.tillNumber; break;
      // Only "1" selects 1; every other value selects 2.
      case 4: c.tpAmb = value == "1" ? 1 : 2; break;
      case 5: c.softwareHouseCnpj = value; break;
      case 6: s.events->signAC = value; break;
      case 7: c.emitCnpj = value; break;
      case 8: c.emitIE = value; break;
      case 9: c.emitIM = value; break;
      // Only "1" selects regime 1, which satSellItem takes as simplesNacional; every other value
      // selects 3.
      case 10: c.cRegTrib = value == "1" ? 1 : 3; break;
      case 11: c.codePage = shared::intOrZero(value); break;
      case 12: c.utf8 = value == "S"; break;
      case 13: c.layoutVersion = layoutText(value); break;
      case 14: s.events->codigoDeAtivacao = value; break;
      case 15: c.saleFolder = value; break;
      case 16: c.cancellationFolder = value; break;
      case 19:
        // Values other than 1, 2 or 3 leave the network type as it was.
        if (value == "1") c.network.tipoLan = "DHCP";
        else if (value == "2") c.network.tipoLan = "PPPOE";
        else if (value == "3") c.network.tipoLan = "IPFIX";
        break;
      case 20: c.network.lanIP = value; break;
      case 21: c.network.lanMask = value; break;
      case 22: c.network.lanGW = value; break;
      case 23: c.network.lanDNS1 = value; break;
      case 24: c.network.lanDNS2 = value; break;
      case 25: c.network.usuario = value; break;
      case 26: c.network.senha = value; break;
      // The value is ignored; any call with code 27 turns the flag on.
      case 27: c.dynamicModel = true; break;
      default: break;
    }
    reply = "OK:";
    return true;
  });
}

int32_t satInitialize(const std::string& folder) {
  return run(folder, [&](std::string& reply) {
    driver().initialize();
    reply = "OK:";
    return true;
  });
}

int32_t satOpenSale(const std::string& folder) {
  return run(folder, [&](std::string& reply) {
    auto& d = driver();
    SatState& s = satState();
    // Indentation returns to the same 3 that createDriver sets.
    d.config.indent = 3;
    // A fresh document and zeroed totals, so item numbers restart at 1 and no discount carries
    // over from the previous sale.
    s.sale = CfeDocument();
    s.sale.numeroCaixa = s.tillNumber;
    s.itemCount = 0;
    s.discountTotal = s.surchargeTotal = s.transparencyTotal = Amount();
    reply = "OK:";
    return true;
  });
}

int32_t satConsumer(const std::string& folder, const std::string& parameters) {
  return run(folder, [&](std::string& reply) {
    // Called only so that an unconfigured SAT is reported as an error.
    driver();
    CfeDocument& sale = satState().sale;
    eachParam(parameters, [&](const std::string& key, const std::string& value) {
      if (key == "NOM") sale.destXNome = value;
      else if (key == "CNP") sale.destCnpjCpf = value;
    });
    reply = "OK:";
    return true;
  });
}

int32_t satDelivery(const std::string& folder, const std::string& parameters) {
  return run(folder, [&](std::string& reply) {
    driver();
    CfeDocument& sale = satState().sale;
    auto& a = sale.delivery;
    eachParam(parameters, [&](const std::string& key, const std::string& value) {
      if (key == "END") a.xLgr = value;
      else if (key == "NUM") a.nro = value;
      else if (key == "CPL") a.xCpl = value;
      else if (key == "BAI") a.xBairro = value;
      else if (key == "CID") a.xMun = value;
      else if (key == "EST") a.UF = value;
      else return;
      // Reached only for a known key, because any other key returns first, so hasDelivery marks
      // only a sale with a real address part.
      sale.hasDelivery = true;
    });
    reply = "OK:";
    return true;
  });
}

CfeItem readItemParameters(const std::string& parameters, SatState& s, bool simplesNacional) {
  CfeItem it;
  // Items are numbered in call order from the state's counter.
  it.nItem = ++s.itemCount;
  it.indRegra = 'A';
  it.simplesNacional = simplesNacional;
  eachParam(parameters, [&](const std::string& key, const std::string& value) { applyItemKey(it, s, key, value); });
  // Added after all the keys are applied, so the item's final IMP value counts toward the
  // transparency total.
  s.transparencyTotal += it.vItem12741;
  return it;
}

int32_t satSellItem(const std::string& folder, const std::string& parameters) {
  return run(folder, [&](std::string& reply) {
    auto& d = driver();
    SatState& s = satState();
    s.sale.items.push_back(readItemParameters(parameters, s, d.config.cRegTrib == 1));
    reply = "OK:";
    return true;
  });
}

int32_t satSubtotal(const std::string& folder, const std::string& value) {
  return run(folder, [&](std::string& reply) {
    driver();
    SatState& s = satState();
    const Amount v = number(value);
    // A positive value adds to the surcharges, and zero or a negative value adds its size to the
    // discounts. Both subtotal fields are then recomputed from the difference. With 0,59 of item
    // discounts and "-1,00" here, the discounts reach 1,59, the surcharges stay at 0, and
    // vDescSubtot becomes 1,59. Repeated calls keep accumulating.
    if (v.units() > 0) s.surchargeTotal += v;
    else s.discountTotal -= v;
    s.sale.vDescSubtot = s.sale.vAcresSubtot = Amount();
    if (s.discountTotal > s.surchargeTotal) s.sale.vDescSubtot = s.discountTotal - s.surchargeTotal;
    else if (s.surchargeTotal > s.discountTotal) s.sale.vAcresSubtot = s.surchargeTotal - s.discountTotal;
    s.sale.vCFeLei12741 = s.transparencyTotal;
    reply = "OK:";
    return true;
  });
}

int32_t satPayment(const std::string& folder, const std::string& parameters) {
  return run(folder, [&](std::string& reply) {
    driver();
    CfeDocument& sale = satState().sale;
    std::string fpg;
    Amount val;
    eachParam(parameters, [&](const std::string& key, const std::string& value) {
      if (key == "FPG") fpg = value;
      else if (key == "VAL") val = number(value);
    });
    // FPG "8" sets vTroco and adds no payment, and a repeat replaces the earlier value.
    if (fpg == "8") {
      sale.vTroco = val;
    } else {
      fiscal::cfe::CfePayment p;
      p.vMP = val;
      // Codes 1 to 4 keep their number, 6 becomes "05", and anything else, 5 and 7 included,
      // becomes "99".
      p.cMP = fpg == "1" ? "01" : fpg == "2" ? "02" : fpg == "3" ? "03" : fpg == "4" ? "04" : fpg == "6" ? "05" : "99";
      sale.payments.push_back(p);
    }
    reply = "OK:";
    return true;
  });
}

int32_t satCloseSale(const std::string& folder, const std::string& additionalInformation) {
  return run(folder, [&](std::string& reply) {
    driver();
    satState().sale.infCpl = additionalInformation;
    reply = "OK:";
    return true;
  });
}

int32_t satSendSale(const std::string& folder) {
  return run(folder, [&](std::string& reply) {
    auto& d = driver();
    SatState& s = satState();
    CfeDocument returned;
    std::string xml;
    const SatAnswer a = d.sendSale(s.sale, returned, xml);
    // Only answer code 6000 counts as success. On failure the sale in the state stays as it was
    // built.
    if (a.code != 6000) {
      reply = satErrorReply(a.text);
      return false;
    }
    // The state now holds the document as the device returned it.
    s.sale = returned;
    reply = "OK:" + documentFields(returned, xml);
    return true;
  });
}

int32_t satCancelSale(const std::string& folder, const std::string& saleXml) {
  return run(folder, [&](std::string& reply) {
    auto& d = driver();
    SatState& s = satState();
    CfeDocument sale, returned;
    std::string error, xml;
    // A read failure throws, so the reply is "ERRO: " followed by the reader's message.
    if (!fiscal::cfe::readCfe(shared::xmlStorageText(saleXml, true), sale, error)) throw SatError(error);
    s.sale = sale;
    const SatAnswer a = d.cancelLastSale(sale, s.cancellationRequest, returned, xml);
    // Only answer code 7000 counts as success.
    if (a.code != 7000) {
      reply = satErrorReply(a.text);
      return false;
    }
    reply = "OK:" + documentFields(returned, xml);
    return true;
  });
}

int32_t satQueryStatus(const std::string& folder) {
  return run(folder, [&](std::string& reply) {
    fiscal::cfe::SatStatus st;
    const SatAnswer a = driver().queryStatus(st);
    if (a.code != 10000)
      throw SatError(a.fields.size() > 2 ? a.fields[2] : std::string(kCommunication));
    reply = "OK:NSERIE=" + st.nserie + "|LAN_MAC=" + st.lanMAC + "|STATUS_LAN=" + st.statusLan +
            "|NIVEL_BATERIA=" + st.nivelBateria + "|MT_TOTAL=" + st.mtTotal + "|MT_USADA=" + st.mtUsada +
            "|DH_ATUAL=" + dateTimeText(st.dhAtual, true) + "|VER_SB=" + st.verSB + "|VER_LAYOUT=" + st.verLayout +
            "|ULTIMO_CFE=" + st.ultimoCFe + "|LISTA_INICIAL=" + st.listaInicial + "|LISTA_FINAL=" + st.listaFinal +
            "|DH_ULTIMA=" + dateTimeText(st.dhCFe, true) + "|CERT_EMISSAO=" + dateTimeText(st.certEmissao, false) +
            "|CERT_VENCIMENTO=" + dateTimeText(st.certVencimento, false) +
            "|ESTADO_OPERACAO=" + operationStateText(st.estadoOperacao);
    return true;
  });
}

int32_t satQuerySat(const std::string& folder) {
  return logListExport(folder, [](fiscal::cfe::SatDriver& d) { d.querySat(); });
}

int32_t satActivate(const std::string& folder, const std::string& cnpj, const std::string& ufCode) {
  return logListExport(folder, [&](fiscal::cfe::SatDriver& d) { d.activate(1, cnpj, shared::intOrZero(ufCode)); });
}

int32_t satAssociate(const std::string& folder, const std::string& cnpjValue, const std::string& signature) {
  return logListExport(folder, [&](fiscal::cfe::SatDriver& d) { d.associate(cnpjValue, signature); });
}

int32_t satConfigureNetwork(const std::string& folder) {
  return logListExport(folder, [](fiscal::cfe::SatDriver& d) { d.configureNetwork(); });
}

int32_t satFinalize(const std::string& folder) {
  SatState& s = satState();
  try {
    // Errors while finalizing are swallowed, so finalizing always returns 0. The driver is dropped
    // before the events object its lambdas point to.
    if (s.driver) s.driver->finalize();
  } catch (...) {
  }
  s.driver.reset();
  s.events.reset();
  shared::clearCommandFiles(folder);
  // The reply is left empty rather than "OK:". A later satConfigure builds a new driver with its
  // defaults.
  shared::writeCommandReply(folder, "");
  return 0;
}

}  // namespace device
