/*
 * Turns parsed commands into calls on a fiscal printer or a cash drawer driver. The convert
 * functions read parameter texts as integers, numbers with either decimal separator, booleans or
 * dates, throwing EcfError on bad text or returning a fallback in their Or forms, and format
 * replies as comma decimals, dates with the regional separators and fixed-width table entries.
 * runEcfCommand finds the lower-cased method in a static table built on first use, and each
 * handler gets a Call that wraps the command and the driver with 1-based parameter access. A
 * handler either sets a reply or leaves it empty, in which case the driver's last answer is used;
 * runDrawerCommand works the same way with its own table but has no such fallback.
 */
#include "device/ecf_dispatch.h"

#include <cmath>
#include <cstdio>
#include <fstream>
#include <functional>
#include <unordered_map>

#include "shared/encoding.h"
#include "shared/regional.h"
#include "shared/text.h"

namespace device {

using namespace fiscal::ecf;

namespace convert {

namespace {

// A copy of the regional settings with only the decimal separator forced to a comma, so parsing
// and formatting here do not follow the machine's decimal setting; every other field still comes
// from the regional settings.
shared::RegionalSettings commaSettings() {
  shared::RegionalSettings rs = shared::regionalSettings();
  rs.decimalSeparator = ',';
  return rs;
}

}  // namespace

long long integer(const std::string& text) {
  const std::string t = shared::trim(text);
  long long v = 0;
  // The error quotes the trimmed text; empty text fails as well.
  if (!shared::parseInt(t, v)) throw EcfError("'" + t + "' não é um número inteiro válido");
  return v;
}

// Any text that does not parse, the empty text included, gives the fallback instead of an error.
long long integerOr(const std::string& text, long long fallback) {
  long long v = 0;
  return shared::parseInt(shared::trim(text), v) ? v : fallback;
}

namespace {

// Accepts dot or comma as the decimal separator: every dot becomes a comma, then every comma but
// the last is removed, so "12.5" reads 12.5 and "1,234" reads 1.234.
bool tryNumber(const std::string& text, double& out) {
  std::string t = shared::trim(text);
  for (char& c : t)
    if (c == '.') c = ',';
  // 1.234,56 reads 1234.56: only the last separator is the decimal one.
  for (size_t n = std::count(t.begin(), t.end(), ','); n > 1; --n) t.erase(t.find(','), 1);
  // isfinite refuses infinities and NaN even if parseFloat accepted their text.
  return shared::parseFloat(t, out, commaSettings()) && std::isfinite(out);
}

}  // namespace

double number(const std::string& text) {
  double v = 0;
  if (!tryNumber(text, v))
    throw EcfError("'" + shared::trim(text) + "' não é um valor numérico válido");
  return v;
}

// linkedArgs passes -99 as the fallback and compares against it to tell whether a parameter is a
// number.
double numberOr(const std::string& text, double fallback) {
  double v = 0;
  return tryNumber(text, v) ? v : fallback;
}

namespace {

// Tried in order: the words true and false in any case, then an integer, then any number, where
// nonzero means true; so "0,0" is false, "2" is true and "sim" fails.
bool tryBoolean(const std::string& text, bool& out) {
  const std::string t = shared::lowerCase(shared::trim(text));
  if (t == "true") return out = true, true;
  if (t == "false") return out = false, true;
  long long i = 0;
  if (shared::parseInt(t, i)) return out = i != 0, true;
  double d = 0;
  if (tryNumber(t, d)) return out = d != 0, true;
  return false;
}

// The date separator is the first of '/', '-' and '.' that occurs in the text, so "31-01-24"
// parses with '-' whatever the regional setting; the field order and the time format still follow
// the regional settings.
bool tryDateTime(const std::string& text, shared::DateTime& out) {
  const std::string t = shared::trim(text);
  // Empty text fails, so dateTime throws and dateTimeOr returns its fallback.
  if (t.empty()) return false;
  shared::RegionalSettings rs = shared::regionalSettings();
  for (char sep : {'/', '-', '.'})
    if (t.find(sep) != std::string::npos) {
      rs.dateSeparator = sep;
      break;
    }
  return shared::parseDateTime(t, out, rs);
}

}  // namespace

bool boolean(const std::string& text) {
  bool v = false;
  if (!tryBoolean(text, v))
    throw EcfError("'" + shared::trim(text) + "' não é um valor lógico válido");
  return v;
}

bool booleanOr(const std::string& text, bool fallback) {
  bool v = false;
  return tryBoolean(text, v) ? v : fallback;
}

shared::DateTime dateTime(const std::string& text) {
  shared::DateTime v;
  if (!tryDateTime(text, v))
    throw EcfError("'" + shared::trim(text) + "' não é uma data válida");
  return v;
}

shared::DateTime dateTimeOr(const std::string& text, shared::DateTime fallback) {
  shared::DateTime v;
  return tryDateTime(text, v) ? v : fallback;
}

// Splits report text into lines at CRLF, LF or '|'. Example: "a|b\r\nc" gives a, b, c; empty text
// gives one empty line, and a trailing separator gives a trailing empty line.
std::vector<std::string> reportLines(const std::string& text) {
  // CRLF must be replaced before the lone LF, or "\r\n" would become "\r|" and leave a stray CR at
  // the end of the line.
  std::string t = shared::replaceAll(text, "\r\n", "|");
  t = shared::replaceAll(t, "\n", "|");
  std::vector<std::string> lines;
  size_t start = 0;
  for (;;) {
    const size_t bar = t.find('|', start);
    lines.push_back(t.substr(start, bar == std::string::npos ? std::string::npos : bar - start));
    if (bar == std::string::npos) break;
    start = bar + 1;
  }
  return lines;
}

std::string lineWithBreaks(const std::string& text) {
  // Bars become line breaks, then the text goes through CP1252 and back, the same conversion
  // ansi() applies to other free text.
  return shared::cp1252ToUtf8(shared::utf8ToCp1252(shared::replaceAll(text, "|", "\n")));
}

// Right-aligns to width counted in UTF-8 characters, padding on the left with blanks; longer texts
// are cut to their first width characters: "T1" at 4 gives "  T1", "ABCDEF" at 4 gives "ABCD".
std::string padded(const std::string& text, size_t width) {
  const size_t len = shared::utf8Length(text);
  if (len >= width) return shared::utf8Left(text, width);
  return std::string(width - len, ' ') + text;
}

std::string money(double value) { return shared::formatFloat(value, commaSettings()); }

std::string fixed2(double value) {
  char b[64];
  // Always two decimals, with the dot then turned into a comma: 18 gives "18,00".
  std::snprintf(b, sizeof b, "%.2f", value);
  std::string s = b;
  for (char& c : s)
    if (c == '.') c = ',';
  return s;
}

// Two-digit year, with the separators taken from the regional settings; withTime appends the time
// with the regional time separator.
std::string dateText(shared::DateTime value, bool withTime) {
  const shared::RegionalSettings& rs = shared::regionalSettings();
  const std::string ds(1, rs.dateSeparator), ts(1, rs.timeSeparator);
  std::string fmt = "dd" + ds + "mm" + ds + "yy";
  if (withTime) fmt += " hh" + ts + "nn" + ts + "ss";
  return shared::formatDateTime(fmt, value);
}

}  // namespace convert

namespace {

using namespace convert;

// Free texts printed on the fiscal printer pass through the ANSI code page first.
std::string ansi(const std::string& text) {
  return shared::cp1252ToUtf8(shared::utf8ToCp1252(text));
}

struct Call {
  TACBrCmd& cmd;
  EcfDriver& ecf;
  // Parameters are 1-based here: p(1) is Params(0), and a missing one is the empty text.
  std::string p(int n) const { return cmd.Params(n - 1); }
  void reply(std::string text) { cmd.SetResposta(std::move(text)); }
  // Only the first byte counts: "T18" gives 'T'; an empty parameter gives the fallback.
  char firstChar(int n, char fallback) const {
    const std::string t = p(n);
    return t.empty() ? fallback : t[0];
  }
  // When the first parameter holds the regional date separator, both bounds are read as dates;
  // otherwise both must be integers, and a bad bound throws from dateTime or integer.
  EcfRange range() const {
    EcfRange r;
    if (p(1).find(shared::regionalSettings().dateSeparator) != std::string::npos) {
      r.byDate = true;
      r.from = dateTime(p(1));
      r.to = dateTime(p(2));
    } else {
      r.first = static_cast<int>(integer(p(1)));
      r.last = static_cast<int>(integer(p(2)));
    }
    return r;
  }
  void lines(const std::vector<std::string>& ls) {
    std::string out;
    // Every line, the last one included, ends with CRLF.
    for (const std::string& l : ls) out += l + "\r\n";
    reply(out);
  }
};

using Handler = std::function<void(Call&)>;

std::string boolText(bool v) { return v ? "True" : "False"; }

std::string index4(const std::string& index) { return padded(index, 4); }

// Example: index "1", type 'T', rate 18 gives "   1T18,00".
std::string rateEntry(const TaxRate& t) {
  return index4(t.index) + std::string(1, t.type) + fixed2(t.rate);
}
// 'V' marks a form that allows a linked coupon, a blank one that does not; the description is
// padded or cut to 30 characters.
std::string formEntry(const PaymentForm& f) {
  return index4(f.index) + (f.allowsLinked ? "V" : " ") + padded(f.description, 30);
}
std::string voucherEntry(const NonFiscalVoucher& v) {
  return index4(v.index) + (v.allowsLinked ? "V" : " ") + padded(v.description, 30) +
         padded(v.paymentForm, 4);
}

// Entries joined with '|' between them and none at the end; an empty list gives the empty text.
template <typename T, typename F>
std::string joined(const std::vector<T>& entries, F entry) {
  std::string out;
  for (size_t i = 0; i < entries.size(); ++i) {
    if (i) out += '|';
    out += entry(entries[i]);
  }
  return out;
}

// Needs a type with index and total fields; each entry is the 4-wide index followed by the total
// with two decimals.
template <typename T>
std::string totals(const std::vector<T>& entries) {
  return joined(entries, [](const T& e) { return index4(e.index) + fixed2(e.total); });
}

void writeLines(const std::string& file, const std::vector<std::string>& ls) {
  // Binary mode keeps the CRLF ends written below from being translated, and trunc replaces any
  // earlier file.
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  for (const std::string& l : ls) out << shared::utf8ToCp1252(l) << "\r\n";
  out.flush();
  // A file that failed to open also leaves the stream failed, so this one check after the flush
  // covers opening and writing.
  if (!out) throw EcfError("Não foi possível gravar o arquivo " + file);
}

// The linked-coupon commands: COO, payment form, then either voucher and value, or value.
struct LinkedArgs {
  std::string voucher;
  double value = 0;
  // 1-based position of the parameter holding the coupon text: 4 without a voucher, 5 with one.
  int textParam = 4;
};
LinkedArgs linkedArgs(const Call& c) {
  LinkedArgs a;
  // A numeric fourth parameter means the voucher layout: (COO, form, voucher, value, text);
  // otherwise (COO, form, value, text), with the value required to be a number in both.
  if (numberOr(c.p(4), -99) != -99) {
    a.voucher = c.p(3);
    a.value = number(c.p(4));
    a.textParam = 5;
  } else {
    a.value = number(c.p(3));
  }
  return a;
}

const std::unordered_map<std::string, Handler>& ecfTable() {
  // Built once on first use by the lambda; C++ makes that initialisation of a function-local
  // static thread-safe. Keys are lower-case because SetComando lower-cases the method.
  static const std::unordered_map<std::string, Handler> table = [] {
    std::unordered_map<std::string, Handler> t;
    // ---- driver state and identification ----
    t["ativar"] = [](Call& c) { c.ecf.activate(); };
    t["desativar"] = [](Call& c) { c.ecf.deactivate(); };
    t["ativo"] = [](Call& c) { c.reply(boolText(c.ecf.active())); };
    t["colunas"] = [](Call& c) { c.reply(std::to_string(c.ecf.columns())); };
    t["comandoenviado"] = [](Call& c) { c.reply(c.ecf.lastCommand()); };
    t["respostacomando"] = [](Call& c) { c.reply(c.ecf.lastAnswer()); };
    t["modelostr"] = [](Call& c) { c.reply(c.ecf.modelName()); };
    t["modelo"] = [](Call& c) { c.reply(modelIdentifier(c.ecf.model())); };
    t["porta"] = [](Call& c) { c.reply(c.ecf.settings().port); };
    t["timeout"] = [](Call& c) { c.reply(std::to_string(c.ecf.settings().timeoutSeconds)); };
    t["settimeout"] = [](Call& c) {
      c.ecf.settings().timeoutSeconds = static_cast<int>(integer(c.p(1)));
    };
    t["maxlinhasbuffer"] = [](Call& c) { c.reply(std::to_string(c.ecf.settings().maxBufferLines)); };
    t["setmaxlinhasbuffer"] = [](Call& c) {
      c.ecf.settings().maxBufferLines = static_cast<int>(integer(c.p(1)));
    };
    t["datahora"] = [](Call& c) { c.reply(dateText(c.ecf.dateTime(), true)); };
    const std::pair<const char*, EcfInfo> infos[] = {
        {"numloja", EcfInfo::NumLoja},   {"numcro", EcfInfo::NumCRO},
        {"numccf", EcfInfo::NumCCF},     {"numgrg", EcfInfo::NumGRG},
        {"numgnf", EcfInfo::NumGNF},     {"numcdc", EcfInfo::NumCDC},
        {"numcrz", EcfInfo::NumCRZ},     {"numecf", EcfInfo::NumECF},
        {"numserie", EcfInfo::NumSerie}, {"numversao", EcfInfo::NumVersao},
        {"cnpj", EcfInfo::CNPJ},         {"ie", EcfInfo::IE},
        {"im", EcfInfo::IM},             {"cliche", EcfInfo::Cliche},
        {"usuarioatual", EcfInfo::UsuarioAtual}, {"submodeloecf", EcfInfo::SubModeloECF},
        {"paf", EcfInfo::PAF},           {"numcooinicial", EcfInfo::NumCOOInicial}};
    for (const auto& [name, what] : infos) {
      // A structured binding could not be captured by a lambda before C++20, so the enum value
      // goes through a plain local captured by value, one per entry.
      const EcfInfo w = what;
      t[name] = [w](Call& c) { c.reply(c.ecf.info(w)); };
    }
    t["datamovimento"] = [](Call& c) { c.reply(dateText(c.ecf.movementDate(), false)); };
    t["datahorasb"] = [](Call& c) { c.reply(dateText(c.ecf.softwareDate(), true)); };
    t["numultitem"] = [](Call& c) { c.reply(std::to_string(c.ecf.lastItemNumber())); };
    t["numcupom"] = [](Call& c) {
      const std::string coo = c.ecf.info(EcfInfo::NumCupom);
      // An empty COO is an error here rather than an empty reply, which would let runEcfCommand
      // fall back to the raw answer.
      if (coo.empty()) throw EcfError("Erro na leitura do COO");
      c.reply(coo);
    };
    t["estado"] = [](Call& c) { c.reply(stateIdentifier(c.ecf.state())); };
    const std::pair<const char*, EcfFlag> flags[] = {
        {"poucopapel", EcfFlag::PoucoPapel}, {"horarioverao", EcfFlag::HorarioVerao},
        {"arredonda", EcfFlag::Arredonda},   {"mfd", EcfFlag::MFD},
        {"termica", EcfFlag::Termica},       {"gavetaaberta", EcfFlag::GavetaAberta},
        {"chequepronto", EcfFlag::ChequePronto}};
    for (const auto& [name, what] : flags) {
      const EcfFlag w = what;
      t[name] = [w](Call& c) { c.reply(boolText(c.ecf.flag(w))); };
    }

    // ---- totals ----
    const std::pair<const char*, EcfTotal> sums[] = {
        {"vendabruta", EcfTotal::VendaBruta},
        {"grandetotal", EcfTotal::GrandeTotal},
        {"totalcancelamentos", EcfTotal::Cancelamentos},
        {"totaldescontos", EcfTotal::Descontos},
        {"totalacrescimos", EcfTotal::Acrescimos},
        {"totalsubstituicaotributaria", EcfTotal::SubstituicaoTributaria},
        {"totalnaotributado", EcfTotal::NaoTributado},
        {"totalisencao", EcfTotal::Isencao},
        {"totalcancelamentosissqn", EcfTotal::CancelamentosISSQN},
        {"totaldescontosissqn", EcfTotal::DescontosISSQN},
        {"totalacrescimosissqn", EcfTotal::AcrescimosISSQN},
        {"totalsubstituicaotributariaissqn", EcfTotal::SubstituicaoTributariaISSQN},
        {"totalnaotributadoissqn", EcfTotal::NaoTributadoISSQN},
        {"totalisencaoissqn", EcfTotal::IsencaoISSQN},
        {"subtotal", EcfTotal::Subtotal},
        {"totalpago", EcfTotal::TotalPago}};
    for (const auto& [name, what] : sums) {
      const EcfTotal w = what;
      t[name] = [w](Call& c) { c.reply(money(c.ecf.total(w))); };
    }
    t["dadosreducaoz"] = [](Call& c) { c.reply(c.ecf.reductionZData()); };
    t["dadosultimareducaoz"] = [](Call& c) { c.reply(c.ecf.lastReductionZData()); };

    // ---- tables ----
    t["aliquotas"] = [](Call& c) {
      // The cached list is loaded from the device only while empty, whereas carregaaliquotas below
      // always reloads.
      if (c.ecf.taxRates().empty()) c.ecf.loadTaxRates();
      c.reply(joined(c.ecf.taxRates(), rateEntry));
    };
    t["carregaaliquotas"] = [](Call& c) {
      c.ecf.loadTaxRates();
      c.reply(joined(c.ecf.taxRates(), rateEntry));
    };
    t["lertotaisaliquota"] = [](Call& c) {
      // Loads the totals into the rate table first, so the reply pairs each index with its total.
      c.ecf.loadTaxRateTotals();
      c.reply(totals(c.ecf.taxRates()));
    };
    t["formaspagamento"] = [](Call& c) {
      if (c.ecf.paymentForms().empty()) c.ecf.loadPaymentForms();
      c.reply(joined(c.ecf.paymentForms(), formEntry));
    };
    t["carregaformaspagamento"] = [](Call& c) {
      c.ecf.loadPaymentForms();
      c.reply(joined(c.ecf.paymentForms(), formEntry));
    };
    t["lertotaisformapagamento"] = [](Call& c) {
      c.ecf.loadPaymentFormTotals();
      c.reply(totals(c.ecf.paymentForms()));
    };
    t["comprovantesnaofiscais"] = [](Call& c) {
      if (c.ecf.vouchers().empty()) c.ecf.loadVouchers();
      c.reply(joined(c.ecf.vouchers(), voucherEntry));
    };
    t["carregacomprovantesnaofiscais"] = [](Call& c) {
      c.ecf.loadVouchers();
      c.reply(joined(c.ecf.vouchers(), voucherEntry));
    };
    t["lertotaiscomprovantenaofiscal"] = [](Call& c) {
      c.ecf.loadVoucherTotals();
      c.reply(totals(c.ecf.vouchers()));
    };
    auto unitEntry = [](const MeasureUnit& u) { return index4(u.index) + padded(u.description, 4); };
    t["unidadesmedida"] = [unitEntry](Call& c) {
      if (c.ecf.units().empty()) c.ecf.loadUnits();
      c.reply(joined(c.ecf.units(), unitEntry));
    };
    t["carregaunidadesmedida"] = [unitEntry](Call& c) {
      c.ecf.loadUnits();
      c.reply(joined(c.ecf.units(), unitEntry));
    };
    t["programaaliquota"] = [](Call& c) {
      // The type defaults to 'T' when the second parameter is empty.
      c.ecf.programTaxRate(number(c.p(1)), c.firstChar(2, 'T'), c.p(3));
    };
    t["achaicmsaliquota"] = [](Call& c) {
      // With no type given, a blank is passed; when nothing matches, the error quotes rate and
      // type trimmed together.
      const auto found = c.ecf.findTaxRate(number(c.p(1)), c.firstChar(2, ' '));
      if (!found)
        throw EcfError("Aliquota: " + shared::trim(c.p(1) + " " + c.p(2)) + " não encontrada");
      c.reply(rateEntry(*found));
    };
    t["programaformapagamento"] = [](Call& c) {
      // The linked flag defaults to true when programming a form but to false when searching for
      // one below.
      c.ecf.programPaymentForm(c.p(1), booleanOr(c.p(2), true), c.p(3));
    };
    t["achafpgdescricao"] = [](Call& c) {
      const auto found = c.ecf.findPaymentForm(c.p(1), booleanOr(c.p(2), false));
      if (!found)
        throw EcfError("Forma de Pagamento: " + shared::trim(c.p(1)) + " não encontrada");
      c.reply(formEntry(*found));
    };
    t["programacomprovantenaofiscal"] = [](Call& c) {
      c.ecf.programVoucher(c.p(1), c.p(2), c.p(3));
    };
    t["achacnfdescricao"] = [](Call& c) {
      const auto found = c.ecf.findVoucher(c.p(1), booleanOr(c.p(2), false));
      if (!found)
        throw EcfError("Comprovante Não Fiscal: " + shared::trim(c.p(1)) + " não encontrado");
      c.reply(voucherEntry(*found));
    };
    t["programaunidademedida"] = [](Call& c) { c.ecf.programUnit(c.p(1)); };

    // ---- sale ----
    t["testapodeabrircupom"] = [](Call& c) { c.ecf.checkCanOpenCoupon(); };
    t["identificaoperador"] = [](Call& c) { c.ecf.identifyOperator(c.p(1)); };
    t["identificaconsumidor"] = [](Call& c) { c.ecf.identifyConsumer(c.p(1), c.p(2), c.p(3)); };
    t["identificapaf"] = [](Call& c) { c.ecf.identifyPaf(c.p(1), c.p(2)); };
    t["abrecupom"] = [](Call& c) { c.ecf.openCoupon(c.p(1), c.p(2), c.p(3)); };
    t["vendeitem"] = [](Call& c) {
      // Round-by-quantity is turned off before every sale; parameters 4 and 5 must be numbers, 6
      // falls back to 0, and 8 and 9 fall back to '%' and 'D' when empty.
      c.ecf.setRoundByQuantity(false);
      c.ecf.sellItem(c.p(1), c.p(2), shared::trim(c.p(3)), number(c.p(4)), number(c.p(5)),
                     numberOr(c.p(6), 0), c.p(7), c.firstChar(8, '%'), c.firstChar(9, 'D'), -1);
      c.ecf.online(1);
    };
    t["cancelaitemvendido"] = [](Call& c) { c.ecf.cancelItem(static_cast<int>(integer(c.p(1)))); };
    // Free texts such as the message pass through ansi() before reaching the driver; codes and
    // numbers do not.
    t["subtotalizacupom"] = [](Call& c) { c.ecf.subtotalCoupon(numberOr(c.p(1), 0), ansi(c.p(2))); };
    t["efetuapagamento"] = [](Call& c) {
      c.ecf.pay(c.p(1), number(c.p(2)), ansi(c.p(3)), booleanOr(c.p(4), false));
    };
    t["fechacupom"] = [](Call& c) { c.ecf.closeCoupon(ansi(c.p(1))); };
    t["cancelacupom"] = [](Call& c) { c.ecf.cancelCoupon(); };

    // ---- non-fiscal receipts ----
    t["abrenaofiscal"] = [](Call& c) { c.ecf.openNonFiscal(c.p(1)); };
    t["registraitemnaofiscal"] = [](Call& c) {
      c.ecf.registerNonFiscalItem(c.p(1), number(c.p(2)), ansi(c.p(3)));
    };
    t["subtotalizanaofiscal"] = [](Call& c) { c.ecf.subtotalNonFiscal(numberOr(c.p(1), 0)); };
    t["efetuapagamentonaofiscal"] = [](Call& c) {
      c.ecf.payNonFiscal(c.p(1), number(c.p(2)), ansi(c.p(3)), booleanOr(c.p(4), false));
    };
    t["fechanaofiscal"] = [](Call& c) { c.ecf.closeNonFiscal(ansi(c.p(1))); };
    t["cancelanaofiscal"] = [](Call& c) { c.ecf.cancelNonFiscal(); };
    t["naofiscalcompleto"] = [](Call& c) {
      c.ecf.completeNonFiscal(c.p(1), number(c.p(2)), c.p(3), ansi(c.p(4)));
    };
    t["sangria"] = [](Call& c) { c.ecf.cashOut(number(c.p(1)), ansi(c.p(2)), c.p(3), c.p(4)); };
    t["suprimento"] = [](Call& c) { c.ecf.cashIn(number(c.p(1)), ansi(c.p(2)), c.p(3), c.p(4)); };

    // ---- reports and linked coupons ----
    t["abrerelatoriogerencial"] = [](Call& c) { c.ecf.openManagementReport(); };
    t["linharelatoriogerencial"] = [](Call& c) {
      c.ecf.managementReportLine(lineWithBreaks(c.p(1)));
    };
    t["relatoriogerencial"] = [](Call& c) {
      // The first parameter is split into report lines; the second falls back to 1 when absent or
      // not an integer.
      c.ecf.managementReport(reportLines(c.p(1)), static_cast<int>(integerOr(c.p(2), 1)));
    };
    t["fecharelatorio"] = [](Call& c) { c.ecf.closeReport(); };
    t["abrecupomvinculado"] = [](Call& c) {
      const LinkedArgs a = linkedArgs(c);
      c.ecf.openLinkedCoupon(c.p(1), c.p(2), a.voucher, a.value);
    };
    t["linhacupomvinculado"] = [](Call& c) { c.ecf.linkedCouponLine(lineWithBreaks(c.p(1))); };
    t["cupomvinculado"] = [](Call& c) {
      const LinkedArgs a = linkedArgs(c);
      // The coupon text is read from the position linkedArgs found.
      c.ecf.linkedCoupon(c.p(1), c.p(2), a.voucher, a.value, reportLines(c.p(a.textParam)), 1);
    };

    // ---- cheques, drawer, paper, misc ----
    t["imprimecheque"] = [](Call& c) {
      // The fifth parameter must be a valid date, or the command fails before anything is printed.
      c.ecf.printCheque(c.p(1), number(c.p(2)), c.p(3), c.p(4), dateTime(c.p(5)), c.p(6));
    };
    t["cancelaimpressaocheque"] = [](Call& c) { c.ecf.cancelChequePrint(); };
    t["abregaveta"] = [](Call& c) { c.ecf.openDrawer(); };
    t["cortapapel"] = [](Call& c) { c.ecf.cutPaper(booleanOr(c.p(1), false)); };
    t["pulalinhas"] = [](Call& c) { c.ecf.feedLines(static_cast<int>(integerOr(c.p(1), 0))); };
    t["preparatef"] = [](Call& c) { c.ecf.prepareTef(); };
    t["corrigeestadoerro"] = [](Call& c) { c.ecf.fixErrorState(); };
    t["mudaarredondamento"] = [](Call& c) { c.ecf.setRounding(boolean(c.p(1))); };
    t["mudahorarioverao"] = [](Call& c) {
      // With a nonempty parameter it sets daylight saving; with none it flips the flag the device
      // reports.
      if (c.cmd.ParamCount() > 0 && !c.p(1).empty())
        c.ecf.setDaylightSaving(boolean(c.p(1)));
      else
        c.ecf.setDaylightSaving(!c.ecf.flag(EcfFlag::HorarioVerao));
    };
    t["leiturax"] = [](Call& c) { c.ecf.readingX(); };
    // An empty or unreadable date passes a default-constructed DateTime.
    t["reducaoz"] = [](Call& c) { c.ecf.reductionZ(dateTimeOr(c.p(1), shared::DateTime{})); };
    t["enviacomando"] = [](Call& c) {
      // The raw command is sent as CP1252 bytes; an empty timeout passes 0, while a nonempty one
      // must be an integer.
      const std::string raw = shared::utf8ToCp1252(c.p(1));
      const int timeout = c.p(2).empty() ? 0 : static_cast<int>(integer(c.p(2)));
      c.reply(c.ecf.sendRaw(raw, timeout));
    };

    // ---- readings ----
    t["leituraxserial"] = [](Call& c) { c.lines(c.ecf.readingXSerial()); };
    t["leituramemoriafiscal"] = [](Call& c) {
      c.ecf.fiscalMemoryReading(c.range(), booleanOr(c.p(3), false));
    };
    t["leituramemoriafiscalserial"] = [](Call& c) {
      const std::vector<std::string> ls = c.ecf.fiscalMemorySerial(c.range(), booleanOr(c.p(3), false));
      // With a file name the lines go to the file and the reply stays empty, so the driver's last
      // answer becomes the reply; without one they come back as CRLF-ended text.
      if (!c.p(4).empty()) writeLines(c.p(4), ls);
      else c.lines(ls);
    };
    t["leituramfdserial"] = [](Call& c) {
      const std::vector<std::string> ls = c.ecf.mfdSerial(c.range());
      if (!c.p(3).empty()) writeLines(c.p(3), ls);
      else c.lines(ls);
    };
    t["arquivomfd_dll"] = [](Call& c) {
      // A default file name is used when the third parameter is empty.
      c.ecf.mfdFile(c.range(), c.p(3).empty() ? "ctp1704.txt" : c.p(3));
    };
    t["espelhomfd_dll"] = [](Call& c) {
      c.ecf.mfdMirror(c.range(), c.p(3).empty() ? "espelho.txt" : c.p(3));
    };
    return t;
  }();
  return table;
}

}  // namespace

void runEcfCommand(TACBrCmd& cmd, EcfDriver* ecf) {
  const auto& table = ecfTable();
  const auto it = table.find(cmd.Metodo());
  // The method is looked up before the driver is checked, so an unknown command is reported as
  // invalid even when no printer is set; errors from handlers reach the caller unchanged.
  if (it == table.end()) throw EcfError("Comando inválido (" + cmd.Comando() + ")");
  if (!ecf) throw EcfError("Impressora fiscal não definida (ecfDllDefineIMP)");
  Call call{cmd, *ecf};
  it->second(call);
  // Every action answers with the device's raw reply when it has nothing of its own.
  if (cmd.Resposta().empty()) cmd.SetResposta(ecf->lastAnswer());
}

void runDrawerCommand(TACBrCmd& cmd, DrawerDriver* drawer) {
  using DrawerHandler = std::function<void(TACBrCmd&, DrawerDriver&)>;
  // Built once on the first call; unlike runEcfCommand, actions here leave the reply empty because
  // no driver answer is copied in.
  static const std::unordered_map<std::string, DrawerHandler> table = {
      {"ativo", [](TACBrCmd& c, DrawerDriver& d) { c.SetResposta(boolText(d.active())); }},
      {"modelostr", [](TACBrCmd& c, DrawerDriver& d) { c.SetResposta(d.modelName()); }},
      {"modelo",
       [](TACBrCmd& c, DrawerDriver& d) { c.SetResposta(drawerModelIdentifier(d.model())); }},
      {"porta", [](TACBrCmd& c, DrawerDriver& d) { c.SetResposta(d.port); }},
      {"abregaveta", [](TACBrCmd&, DrawerDriver& d) { d.open(); }},
      {"gavetaaberta", [](TACBrCmd& c, DrawerDriver& d) { c.SetResposta(boolText(d.isOpen())); }},
      {"strcomando", [](TACBrCmd& c, DrawerDriver& d) { c.SetResposta(d.command); }},
      {"aberturaintervalo",
       [](TACBrCmd& c, DrawerDriver& d) { c.SetResposta(std::to_string(d.openingInterval)); }},
      {"ativar", [](TACBrCmd&, DrawerDriver& d) { d.activate(); }},
      {"desativar", [](TACBrCmd&, DrawerDriver& d) { d.deactivate(); }}};
  const auto it = table.find(cmd.Metodo());
  if (it == table.end()) throw EcfError("Comando inválido (" + cmd.Comando() + ")");
  // Same order as for the printer: an unknown method is reported before a missing drawer.
  if (!drawer) throw EcfError("Gaveta não definida (ecfDllDefineGAV)");
  it->second(cmd, *drawer);
}

}  // namespace device
