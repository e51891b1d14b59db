// Driver for the Bematech fiscal printers of the MP-20 FI II / MP-25 FI / MP-2100 TH FI
// family, speaking their binary protocol with extended (ST3) replies.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "fiscal/ecf/byte_link.h"
#include "fiscal/ecf/ecf_driver.h"

namespace fiscal::ecf {

// Implements the EcfDriver interface for one printer family. Every command goes out as a frame,
// and each reply carries status bytes and, for FS-led commands, an ST3 code. The tests expect any
// call made before activate() to throw EcfError without reaching the printer.
class BemaDriver : public EcfDriver {
public:
  // Takes ownership of the link. UnsupportedEcfDriver passes nullptr here, so a driver built that
  // way must never reach a printer exchange.
  explicit BemaDriver(std::unique_ptr<ByteLink> link = makeSerialLink());
  ~BemaDriver() override;

  EcfModel model() const override { return EcfModel::Bematech; }
  void activate() override;
  void deactivate() override;
  bool active() const override { return active_; }
  shared::DateTime dateTime() override;
  shared::DateTime movementDate() override;
  std::string info(EcfInfo what) override;
  int lastItemNumber() override;
  EcfState state() override;
  bool flag(EcfFlag what) override;
  double total(EcfTotal what) override;
  std::string reductionZData() override;
  std::string lastReductionZData() override;

  void loadTaxRates() override;
  void loadTaxRateTotals() override;
  void loadPaymentForms() override;
  void loadPaymentFormTotals() override;
  void loadVouchers() override;
  void loadVoucherTotals() override;
  void loadUnits() override;
  void programTaxRate(double rate, char type, const std::string& position) override;
  void programPaymentForm(const std::string& description, bool allowsLinked,
                          const std::string& position) override;
  void programVoucher(const std::string& description, const std::string& type,
                      const std::string& position) override;
  void programUnit(const std::string& unit) override;

  void checkCanOpenCoupon() override;
  void openCoupon(const std::string& id, const std::string& name,
                  const std::string& address) override;
  void sellItem(const std::string& code, const std::string& description,
                const std::string& taxCode, double quantity, double unitPrice, double adjustment,
                const std::string& unit, char adjustmentType, char adjustmentKind,
                int department) override;
  void online(int seconds) override;
  void cancelItem(int item) override;
  void subtotalCoupon(double adjustment, const std::string& message) override;
  void pay(const std::string& formIndex, double value, const std::string& remark,
           bool linked) override;
  void closeCoupon(const std::string& remark) override;
  void cancelCoupon() override;

  void openNonFiscal(const std::string& id) override;
  void registerNonFiscalItem(const std::string& voucherIndex, double value,
                             const std::string& remark) override;
  void subtotalNonFiscal(double adjustment) override;
  void payNonFiscal(const std::string& formIndex, double value, const std::string& remark,
                    bool linked) override;
  void closeNonFiscal(const std::string& remark) override;
  void cancelNonFiscal() override;
  void completeNonFiscal(const std::string& voucherIndex, double value,
                         const std::string& formIndex, const std::string& remark) override;
  void cashOut(double value, const std::string& remark, const std::string& voucher,
               const std::string& paymentForm) override;
  void cashIn(double value, const std::string& remark, const std::string& voucher,
              const std::string& paymentForm) override;

  void openManagementReport() override;
  void managementReportLine(const std::string& line) override;
  void managementReport(const std::vector<std::string>& lines, int copies) override;
  void closeReport() override;
  void openLinkedCoupon(const std::string& coo, const std::string& formIndex,
                        const std::string& voucherIndex, double value) override;
  void linkedCouponLine(const std::string& line) override;
  void linkedCoupon(const std::string& coo, const std::string& formIndex,
                    const std::string& voucherIndex, double value,
                    const std::vector<std::string>& lines, int copies) override;

  void openDrawer() override;
  void cutPaper(bool partial) override;
  void feedLines(int count) override;
  void fixErrorState() override;
  void setRounding(bool round) override;
  void setDaylightSaving(bool on) override;
  std::string sendRaw(const std::string& command, int timeoutSeconds) override;

  void readingX() override;
  std::vector<std::string> readingXSerial() override;
  void reductionZ(shared::DateTime when) override;
  void fiscalMemoryReading(const EcfRange& range, bool simplified) override;
  std::vector<std::string> fiscalMemorySerial(const EcfRange& range, bool simplified) override;

  // One exchange with the printer; public for tests and raw commands.
  struct Reply {
    std::string data;     // bytes between the ACK and the status
    std::string text;     // report text sent after the status (serial readings)
    // ST1 and ST2 status bytes; their bits are the St1 and St2 enums in bema_protocol.h.
    uint8_t st1 = 0, st2 = 0;
    // Extended error code, present only when the command's first byte is FS; errorText turns it
    // into the operator's message.
    int st3 = 0;
  };
  // dataSize is the number of data bytes expected between the ACK and the status bytes. withText
  // also collects the report text sent after the status, as the serial readings need.
  Reply exchange(const std::string& command, int dataSize, bool withText = false);

protected:
  // The tests show this gate at work: on an inactive driver, info, openCoupon and state all throw
  // EcfError and the emulator's COO stays at 0.
  void requireActive() const;

private:
  Reply run(const std::string& command, int dataSize, bool withText = false);
  // index is a command 35 register; the expected data length comes from bema::registerSize(index).
  std::string readRegister(uint8_t index);
  uint64_t registerNumber(uint8_t index);
  double registerMoney(uint8_t index);
  std::string partialTotals();
  double partialField(int field);
  std::string paymentFormName(const std::string& index);
  std::string taxIndexOf(const std::string& taxCode);
  void sendTextCommand(uint8_t cmd, const std::string& text);
  // The tests register non-fiscal voucher "1" and find its value in the first totalizer, the same
  // one as "01".
  static std::string twoDigits(const std::string& index);

  // Null only in UnsupportedEcfDriver, whose activate throws before the link could be used.
  std::unique_ptr<ByteLink> link_;
  // Reported by active(); it stays false after a failed activate, as the test of
  // UnsupportedEcfDriver expects.
  bool active_ = false;
  std::string footer_;
  bool reportOpen_ = false;
  bool reportHasLines_ = false;
  // Holds a non-fiscal receipt opened by openNonFiscal while it is built up step by step: the
  // voucher index and value of each item, and the payment form chosen. The tests expect two
  // registered items to end as two receipts (GNF 2), and a later cancelNonFiscal to zero only the
  // second one.
  struct PendingNonFiscal {
    bool open = false;
    std::vector<std::pair<std::string, double>> items;
    std::string formIndex;
  } nonFiscal_;
};

// A model this build has no protocol for: activation fails with a clear message, every
// other member finds the printer inactive.
class UnsupportedEcfDriver final : public BemaDriver {
public:
  // Passing a null link keeps every inherited member from reaching a printer; model_ is reported
  // instead of EcfModel::Bematech.
  explicit UnsupportedEcfDriver(EcfModel model) : BemaDriver(nullptr), model_(model) {}
  EcfModel model() const override { return model_; }
  // Throws EcfError naming the model, for example "O modelo de ECF Sweda não é suportado por esta
  // versão da biblioteca", and leaves active() false.
  void activate() override;

private:
  EcfModel model_;
};

}  // namespace fiscal::ecf
