/*
 * Implements the model-independent parts of EcfDriver: enum names, storage of operator, consumer
 * and PAF identification, and table searches. It also holds the factory that picks a driver per
 * model and the decoder for drawer-opening notation. Each search fills an empty table through the
 * virtual load members, so every concrete driver loads its tables its own way.
 */
#include "fiscal/ecf/ecf_driver.h"

#include <cmath>

#include "fiscal/ecf/bema_driver.h"
#include "shared/text.h"

namespace fiscal::ecf {

namespace {

// Indexed by the enum's value, so the order must match EcfModel exactly. The same holds for the
// two arrays below, against EcfState and DrawerModel.
const char* const kModelNames[] = {
    "Nenhum", "NaoFiscal", "Bematech", "Sweda", "Daruma", "Schalter", "Mecaf", "Yanco",
    "DataRegis", "Urano", "ICash", "Quattro", "FiscNET", "Epson", "NCR", "SwedaSTX", "EscECF",
    "ECFVirtual"};

const char* const kStateNames[] = {
    "estNaoInicializada", "estDesconhecido", "estLivre", "estVenda", "estPagamento",
    "estRelatorio", "estBloqueada", "estRequerZ", "estRequerX", "estNaoFiscal"};

const char* const kDrawerNames[] = {"Nenhuma", "SerialMenno", "SerialGerbo", "ImpressoraECF",
                                    "ImpressoraComum"};

}  // namespace

std::string modelIdentifier(EcfModel model) {
  // Bematech has value 2, which gives "ecf" + "Bematech" = "ecfBematech".
  return std::string("ecf") + kModelNames[static_cast<int>(model)];
}

std::string modelDisplayName(EcfModel model) { return kModelNames[static_cast<int>(model)]; }

std::string stateIdentifier(EcfState state) { return kStateNames[static_cast<int>(state)]; }

std::string drawerModelIdentifier(DrawerModel model) {
  return std::string("gav") + kDrawerNames[static_cast<int>(model)];
}

std::string drawerModelDisplayName(DrawerModel model) {
  return kDrawerNames[static_cast<int>(model)];
}

// Always throws. The header marks it noreturn, so default members can end in it without returning
// a value.
void EcfDriver::unsupported(const std::string& what) const {
  throw EcfError(what + " não suportada pelo modelo " + modelName());
}

void EcfDriver::identifyConsumer(const std::string& id, const std::string& name,
                                 const std::string& address) {
  consumerId_ = id;
  consumerName_ = name;
  consumerAddress_ = address;
}

void EcfDriver::identifyPaf(const std::string& nameVersion, const std::string& md5) {
  pafName_ = nameVersion;
  pafMd5_ = md5;
}

// An empty table is loaded first, and it is loaded again on every call while the printer reports
// none. Rates match within 0.005, so 17.996 finds 18.00. A blank or NUL type matches any type;
// otherwise the type is compared in upper case. The first match in table order is returned.
std::optional<TaxRate> EcfDriver::findTaxRate(double rate, char type) {
  if (taxRates_.empty()) loadTaxRates();
  const char t = static_cast<char>(std::toupper(static_cast<unsigned char>(type)));
  for (const TaxRate& r : taxRates_)
    if (std::fabs(r.rate - rate) < 0.005 && (t == ' ' || t == '\0' || r.type == t)) return r;
  return std::nullopt;
}

namespace {

// Exact matching compares the trimmed texts with case counting. Otherwise the trimmed, upper-cased
// query must be a non-empty prefix of the table text, so "din" finds "Dinheiro".
bool sameDescription(const std::string& a, const std::string& b, bool exact) {
  if (exact) return shared::trim(a) == shared::trim(b);
  const std::string x = shared::upperCase(shared::trim(a));
  const std::string y = shared::upperCase(shared::trim(b));
  return !x.empty() && y.compare(0, x.size(), x) == 0;
}

}  // namespace

std::optional<PaymentForm> EcfDriver::findPaymentForm(const std::string& description,
                                                      bool exact) {
  if (paymentForms_.empty()) loadPaymentForms();
  for (const PaymentForm& f : paymentForms_)
    if (sameDescription(description, f.description, exact)) return f;
  return std::nullopt;
}

std::optional<NonFiscalVoucher> EcfDriver::findVoucher(const std::string& description,
                                                       bool exact) {
  if (vouchers_.empty()) loadVouchers();
  for (const NonFiscalVoucher& v : vouchers_)
    if (sameDescription(description, v.description, exact)) return v;
  return std::nullopt;
}

// Only Bematech has a protocol here. Every other model, Nenhum included, gets
// UnsupportedEcfDriver.
std::unique_ptr<EcfDriver> makeEcfDriver(EcfModel model) {
  if (model == EcfModel::Bematech) return std::make_unique<BemaDriver>();
  return std::make_unique<UnsupportedEcfDriver>(model);
}

std::string decodeDrawerCommand(const std::string& notation) {
  std::string out;
  for (size_t i = 0; i < notation.size(); ++i) {
    // A '#' is an escape only when a digit follows it; otherwise it is copied as it stands.
    if (notation[i] == '#' && i + 1 < notation.size() && std::isdigit(static_cast<unsigned char>(notation[i + 1]))) {
      int v = 0, digits = 0;
      // Reads at most three digits, so "#1234" gives byte 123 and leaves '4' as text. i ends on
      // the last digit read, and the loop's ++i moves past it.
      while (digits < 3 && i + 1 < notation.size() &&
             std::isdigit(static_cast<unsigned char>(notation[i + 1]))) {
        v = v * 10 + (notation[++i] - '0');
        ++digits;
      }
      // Three digits can reach 999. Any value above one byte throws, with the whole notation in
      // the message.
      if (v > 255) throw EcfError("Comando de abertura da gaveta inválido: " + notation);
      out += static_cast<char>(v);
      continue;
    }
    out += notation[i];
  }
  return out;
}

}  // namespace fiscal::ecf
