// The fiscal printer (ECF) as the device library sees it: one abstract driver with every
// member the command dispatcher calls, and the cash-drawer drivers beside it. A member
// that fails throws EcfError with a message for the store operator; the export that
// called it turns the message into its "ERRO: " reply.
#pragma once

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "shared/datetime.h"

namespace fiscal::ecf {

class EcfError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// Model selection names, in the order of the identifiers the dispatcher reports.
enum class EcfModel {
  Nenhum, NaoFiscal, Bematech, Sweda, Daruma, Schalter, Mecaf, Yanco, DataRegis, Urano,
  ICash, Quattro, FiscNET, Epson, NCR, SwedaSTX, EscECF, ECFVirtual
};
std::string modelIdentifier(EcfModel model);  // "ecfBematech"
std::string modelDisplayName(EcfModel model); // "Bematech"

enum class EcfState {
  NaoInicializada, Desconhecido, Livre, Venda, Pagamento, Relatorio, Bloqueada, RequerZ,
  RequerX, NaoFiscal
};
std::string stateIdentifier(EcfState state);  // "estLivre"

// Text queries of the printer (counters, numbers and identification).
enum class EcfInfo {
  NumLoja, NumCRO, NumCCF, NumGRG, NumGNF, NumCDC, NumCRZ, NumECF, NumSerie, NumVersao,
  CNPJ, IE, IM, Cliche, UsuarioAtual, SubModeloECF, PAF, NumCOOInicial, NumCupom
};

// Money totals of the printer.
enum class EcfTotal {
  VendaBruta, GrandeTotal, Cancelamentos, Descontos, Acrescimos, SubstituicaoTributaria,
  NaoTributado, Isencao, CancelamentosISSQN, DescontosISSQN, AcrescimosISSQN,
  SubstituicaoTributariaISSQN, NaoTributadoISSQN, IsencaoISSQN, Subtotal, TotalPago
};

// Yes/no states of the printer.
enum class EcfFlag { PoucoPapel, HorarioVerao, Arredonda, MFD, Termica, GavetaAberta, ChequePronto };

struct TaxRate {
  std::string index;  // "01"
  char type = 'T';    // 'T' ICMS, 'S' ISSQN
  double rate = 0;
  double total = 0;
};

struct PaymentForm {
  std::string index;
  std::string description;
  bool allowsLinked = false;
  double total = 0;
};

struct NonFiscalVoucher {
  std::string index;
  std::string description;
  std::string paymentForm;
  bool allowsLinked = false;
  double total = 0;
};

struct MeasureUnit {
  std::string index;
  std::string description;
};

// A reading range: Z-reduction (or COO) numbers, or dates.
struct EcfRange {
  bool byDate = false;
  int first = 0, last = 0;
  shared::DateTime from, to;
};

// Line settings and behaviour set by the model selection before activation.
struct EcfSettings {
  std::string port;
  int baud = 9600;
  int timeoutSeconds = 10;
  int quantityDecimals = 3;
  int priceDecimals = 2;
  bool largeDescription = false;
  bool retry = false;
  bool showMessages = false;
  bool ignorePaperOut = true;
  bool couponMania = false;
  bool portControl = false;
  int maxBufferLines = 0;
};

class EcfDriver {
public:
  virtual ~EcfDriver() = default;

  // ---- driver state and identification ----
  EcfSettings& settings() { return settings_; }
  const EcfSettings& settings() const { return settings_; }
  virtual EcfModel model() const = 0;
  virtual std::string modelName() const { return modelDisplayName(model()); }
  virtual void activate() = 0;
  virtual void deactivate() = 0;
  virtual bool active() const = 0;
  virtual int columns() const { return 48; }
  // Raw bytes of the last command sent and of its answer (Windows-1252 read as text).
  virtual std::string lastCommand() const { return lastCommand_; }
  virtual std::string lastAnswer() const { return lastAnswer_; }
  virtual shared::DateTime dateTime() = 0;
  virtual shared::DateTime movementDate() = 0;
  virtual shared::DateTime softwareDate() { unsupported("Data da versão do software básico"); }
  virtual std::string info(EcfInfo what) = 0;
  virtual int lastItemNumber() = 0;
  virtual EcfState state() = 0;
  virtual bool flag(EcfFlag what) = 0;
  virtual double total(EcfTotal what) = 0;
  virtual std::string reductionZData() = 0;
  virtual std::string lastReductionZData() = 0;

  // ---- tables ----
  std::vector<TaxRate>& taxRates() { return taxRates_; }
  std::vector<PaymentForm>& paymentForms() { return paymentForms_; }
  std::vector<NonFiscalVoucher>& vouchers() { return vouchers_; }
  std::vector<MeasureUnit>& units() { return units_; }
  virtual void loadTaxRates() = 0;
  virtual void loadTaxRateTotals() = 0;
  virtual void loadPaymentForms() = 0;
  virtual void loadPaymentFormTotals() = 0;
  virtual void loadVouchers() = 0;
  virtual void loadVoucherTotals() = 0;
  virtual void loadUnits() = 0;
  virtual void programTaxRate(double rate, char type, const std::string& position) = 0;
  virtual void programPaymentForm(const std::string& description, bool allowsLinked,
                                  const std::string& position) = 0;
  virtual void programVoucher(const std::string& description, const std::string& type,
                              const std::string& position) = 0;
  virtual void programUnit(const std::string& unit) = 0;
  // Searches of the loaded tables (loading them first when empty).
  std::optional<TaxRate> findTaxRate(double rate, char type);
  std::optional<PaymentForm> findPaymentForm(const std::string& description, bool exact);
  std::optional<NonFiscalVoucher> findVoucher(const std::string& description, bool exact);

  // ---- sale ----
  virtual void checkCanOpenCoupon() = 0;
  virtual void identifyOperator(const std::string& name) { operator_ = name; }
  virtual void identifyConsumer(const std::string& id, const std::string& name,
                                const std::string& address);
  virtual void identifyPaf(const std::string& nameVersion, const std::string& md5);
  virtual void openCoupon(const std::string& id, const std::string& name,
                          const std::string& address) = 0;
  void setRoundByQuantity(bool value) { roundByQuantity_ = value; }
  virtual void sellItem(const std::string& code, const std::string& description,
                        const std::string& taxCode, double quantity, double unitPrice,
                        double adjustment, const std::string& unit, char adjustmentType,
                        char adjustmentKind, int department) = 0;
  virtual void online(int seconds) = 0;
  virtual void cancelItem(int item) = 0;
  virtual void subtotalCoupon(double adjustment, const std::string& message) = 0;
  virtual void pay(const std::string& formIndex, double value, const std::string& remark,
                   bool linked) = 0;
  virtual void closeCoupon(const std::string& remark) = 0;
  virtual void cancelCoupon() = 0;

  // ---- non-fiscal receipts ----
  virtual void openNonFiscal(const std::string& id) = 0;
  virtual void registerNonFiscalItem(const std::string& voucherIndex, double value,
                                     const std::string& remark) = 0;
  virtual void subtotalNonFiscal(double adjustment) = 0;
  virtual void payNonFiscal(const std::string& formIndex, double value, const std::string& remark,
                            bool linked) = 0;
  virtual void closeNonFiscal(const std::string& remark) = 0;
  virtual void cancelNonFiscal() = 0;
  virtual void completeNonFiscal(const std::string& voucherIndex, double value,
                                 const std::string& formIndex, const std::string& remark) = 0;
  virtual void cashOut(double value, const std::string& remark, const std::string& voucher,
                       const std::string& paymentForm) = 0;
  virtual void cashIn(double value, const std::string& remark, const std::string& voucher,
                      const std::string& paymentForm) = 0;

  // ---- reports and linked coupons ----
  virtual void openManagementReport() = 0;
  virtual void managementReportLine(const std::string& line) = 0;
  virtual void managementReport(const std::vector<std::string>& lines, int copies) = 0;
  virtual void closeReport() = 0;
  virtual void openLinkedCoupon(const std::string& coo, const std::string& formIndex,
                                const std::string& voucherIndex, double value) = 0;
  virtual void linkedCouponLine(const std::string& line) = 0;
  virtual void linkedCoupon(const std::string& coo, const std::string& formIndex,
                            const std::string& voucherIndex, double value,
                            const std::vector<std::string>& lines, int copies) = 0;

  // ---- cheques, drawer, paper, misc ----
  virtual void printCheque(const std::string&, double, const std::string&, const std::string&,
                           shared::DateTime, const std::string&) {
    unsupported("Impressão de cheque");
  }
  virtual void cancelChequePrint() { unsupported("Impressão de cheque"); }
  virtual void openDrawer() = 0;
  virtual void cutPaper(bool partial) = 0;
  virtual void feedLines(int count) = 0;
  virtual void prepareTef() {}
  virtual void fixErrorState() = 0;
  virtual void setRounding(bool round) = 0;
  virtual void setDaylightSaving(bool on) = 0;
  virtual std::string sendRaw(const std::string& command, int timeoutSeconds) = 0;

  // ---- readings ----
  virtual void readingX() = 0;
  virtual std::vector<std::string> readingXSerial() = 0;
  virtual void reductionZ(shared::DateTime when) = 0;
  virtual void fiscalMemoryReading(const EcfRange& range, bool simplified) = 0;
  virtual std::vector<std::string> fiscalMemorySerial(const EcfRange& range, bool simplified) = 0;
  virtual std::vector<std::string> mfdSerial(const EcfRange&) { unsupported("Leitura da MFD"); }
  virtual void mfdFile(const EcfRange&, const std::string&) { unsupported("Arquivo da MFD"); }
  virtual void mfdMirror(const EcfRange&, const std::string&) { unsupported("Espelho da MFD"); }

protected:
  [[noreturn]] void unsupported(const std::string& what) const;

  EcfSettings settings_;
  std::vector<TaxRate> taxRates_;
  std::vector<PaymentForm> paymentForms_;
  std::vector<NonFiscalVoucher> vouchers_;
  std::vector<MeasureUnit> units_;
  std::string lastCommand_, lastAnswer_;
  std::string operator_, consumerId_, consumerName_, consumerAddress_;
  std::string pafName_, pafMd5_;
  bool roundByQuantity_ = false;
};

// The driver of a model name. Models this build has no protocol for get a driver whose
// activation fails with a clear message.
std::unique_ptr<EcfDriver> makeEcfDriver(EcfModel model);

// ---- cash drawers ----------------------------------------------------------------------
enum class DrawerModel { Nenhuma, SerialMenno, SerialGerbo, ImpressoraECF, ImpressoraComum };
std::string drawerModelIdentifier(DrawerModel model);  // "gavSerialMenno"
std::string drawerModelDisplayName(DrawerModel model);

// Drawer-opening text: "#" followed by one to three decimal digits is one byte of that
// value; every other character is sent as its Windows-1252 byte ("#27p#0#25#250").
std::string decodeDrawerCommand(const std::string& notation);

class DrawerDriver {
public:
  explicit DrawerDriver(DrawerModel model);
  ~DrawerDriver();
  DrawerDriver(const DrawerDriver&) = delete;
  DrawerDriver& operator=(const DrawerDriver&) = delete;
  DrawerModel model() const { return model_; }
  std::string modelName() const { return drawerModelDisplayName(model_); }
  std::string port;
  std::string command;       // opening command in the notation above
  int openingInterval = 0;   // milliseconds the drawer needs before it reads open
  bool invertedSensor = false;
  // The fiscal printer a gavImpressoraECF drawer hangs on; the library attaches none.
  EcfDriver* ecf = nullptr;

  void activate();
  void deactivate();
  bool active() const;
  void open();
  bool isOpen();

private:
  struct Port;
  DrawerModel model_;
  std::unique_ptr<Port> port_;
  bool active_ = false;
};

}  // namespace fiscal::ecf
