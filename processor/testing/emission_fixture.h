// The emission fixture: the queue beside the emulator with the test company's NFC-e token,
// synchronous sending, the processor's clock in Brasília time, and the helpers that queue
// rows and read their columns back. Also the two helpers the judges of stored documents use.
#pragma once

#include <cstdio>
#include <ctime>
#include <map>
#include <string>

#include "fiscal/net/test_certificates.h"
#include "fiscal/nfe/sample.h"
#include "processor/testing/emulated_fixture.h"
#include "shared/datetime.h"
#include "shared/fiscal_text.h"
#include "shared/text.h"

namespace dorvane::testing {

// The processor's clock in Brasília time (the emulator judges dhEmi by its offset), moved
// forward by tests that need a later moment.
inline double gShiftSeconds = 0;
inline shared::DateTime brasiliaNow() {
  return fiscal::nfe::Timestamp::fromUnix(std::time(nullptr) + static_cast<long long>(gShiftSeconds), -180)
      .toDateTime();
}
// The day of that clock as the ERP's date columns hold it (yyyy-mm-dd): the day in Brasília,
// which is not the server's CURRENT_DATE for three hours of each night.
inline std::string brasiliaToday() { return shared::formatDateTime("yyyy-mm-dd", brasiliaNow()); }

// The NFe element of a document text (signed NFe or nfeProc).
inline std::string nfeElement(const std::string& xml) {
  const size_t a = xml.find("<NFe");
  const size_t b = xml.find("</NFe>");
  return a == std::string::npos || b == std::string::npos ? std::string() : xml.substr(a, b + 6 - a);
}

// The judges (xmllint, xmlsec1) run as the other tests run them.
using fiscal::net::testing::runCommand;

inline std::string between(const std::string& text, const std::string& open, const std::string& close) {
  const size_t a = text.find(open);
  if (a == std::string::npos) return {};
  const size_t b = text.find(close, a + open.size());
  return b == std::string::npos ? std::string() : text.substr(a + open.size(), b - a - open.size());
}

class EmissionFixture : public EmulatedQueueFixture {
protected:
  void SetUp() override {
    EmulatedQueueFixture::SetUp();
    gShiftSeconds = 0;
    const auto qr = fiscal::nfe::sampleSettings();
    core_->settings().erp.cscId = qr.idCSC;
    core_->settings().erp.csc = qr.csc;
    core_->settings().oDorvaneConfig_NT_Local[TFISConfigNT::ModoSincronoNFCe].Valor = "S";
    core_->settings().oDorvaneConfig_NT_Local[TFISConfigNT::ModoSincronoNFe].Valor = "S";
    core_->clock = brasiliaNow;
    core_->document().transportTimeoutMs = 5000;
    core_->emission().emissionRetryWaitMs = 10;
  }

  // A sample pre-document issued now by the test company, with keys replaced.
  std::string predoc(const std::string& sample, std::map<std::string, std::string> set = {}) {
    return samplePreDocument(sample, brasiliaNow(), std::move(set));
  }
  // The connection turns texts to and from the database's WIN1252 itself.
  std::string lit(const std::string& utf8) { return shared::sqlQuote(utf8); }
  std::string text(const std::string& sql) { return value(sql); }

  void nfcRow(int recno, int ope, const std::string& cmd, const std::string& extra = {}) {
    exec("INSERT INTO ZVNFCCFI ( SR_RECNO, CFITIPNFC, CFIPRCNFC, CFIVMFNFC, CFIORINFC, CFIOPENFC, "
         "CFINLJNFC, CFINSENFC, CFICMDNFC ) VALUES ( " +
         std::to_string(recno) + ", 'NFC', 'EN', '4.0.110', 'VEN', " + std::to_string(ope) +
         ", 3, '1', " + lit(cmd) + " )");
    if (!extra.empty()) exec("UPDATE ZVNFCCFI SET " + extra + " WHERE SR_RECNO = " + std::to_string(recno));
  }
  void nfeRow(int recno, int ope, const std::string& cmd, const std::string& prc = "EN") {
    exec("INSERT INTO ZVNFECFI ( SR_RECNO, CFITIPNFE, CFIPRCNFE, CFIVMFNFE, CFICODNFE, CFINLJNFE, "
         "CFISERNFE, CFICMDNFE ) VALUES ( " +
         std::to_string(recno) + ", 'NFE', '" + prc + "', '4.0.110', " + std::to_string(ope) +
         ", 3, '1', " + lit(cmd) + " )");
  }
  std::string col(bool nfce, const std::string& name, int recno = 1) {
    const std::string s = nfce ? "NFC" : "NFE";
    return text("SELECT CFI" + name + s + " FROM ZV" + s + "CFI WHERE SR_RECNO = " + std::to_string(recno));
  }
  // Row `recno` authorised by the tick (its pre-document's keys replaced by `set`); its key.
  std::string authorise(bool nfce, int recno, int ope, std::map<std::string, std::string> set = {}) {
    if (nfce) nfcRow(recno, ope, predoc("nfce_sale.ini", std::move(set)));
    else nfeRow(recno, ope, predoc("nfe_sale_transport.ini", std::move(set)));
    core_->tmOperTimer();
    EXPECT_EQ(col(nfce, "PRC", recno), "CE") << col(nfce, "RET", recno);
    return col(nfce, "CHV", recno);
  }
  // The row queued again with an event request ("CN" with "Cance", "CR" with "CCorr").
  void queueEvent(bool nfce, int recno, const std::string& key, const std::string& text,
                  bool correction = false, int sequence = 1) {
    const std::string cmd = "[Identificacao]\r\nIde_Status=" +
                            std::string(correction ? "CCorr" : "Cance") + "\r\nIde_modelo=" +
                            (nfce ? "65" : "55") + "\r\n[Evento]\r\nSeqEvento=" +
                            std::to_string(sequence) + "\r\nChave=" + key + "\r\nCNPJ=" +
                            fiscal::net::testing::testCertificates().cnpj +
                            "\r\nJustificativa=" + text + "\r\n";
    const std::string s = nfce ? "NFC" : "NFE";
    exec("UPDATE ZV" + s + "CFI SET CFIPRC" + s + " = " + lit(correction ? "CR" : "CN") +
         ", CFICMD" + s + " = " + lit(cmd) + " WHERE SR_RECNO = " + std::to_string(recno));
  }
  // The row's document read back from its storage form.
  std::string storedXml(bool nfce, int recno = 1) { return shared::xmlStorageText(col(nfce, "XML", recno), true); }
  // The first signed XML the access-key log kept for the kind.
  std::string firstLoggedXml(const std::string& kind = "NFC") {
    return shared::xmlStorageText(
        text("SELECT CFIXMLCCH FROM ZVCCHCFI WHERE CFITIPCCH = '" + kind + "' ORDER BY SR_RECNO LIMIT 1"), true);
  }
  // Documents are compared by their NFe element; a mismatch prints only the two digests.
  static void expectSameDocument(const std::string& a, const std::string& b) {
    EXPECT_FALSE(nfeElement(a).empty());
    EXPECT_TRUE(nfeElement(a) == nfeElement(b))
        << between(a, "<DigestValue>", "</DigestValue>") << " vs " << between(b, "<DigestValue>", "</DigestValue>");
  }
  int countLogged(const std::string& part) const {
    int n = 0;
    for (const auto& l : ui_.lines) n += l.text.find(part) != std::string::npos;
    return n;
  }

};

}  // namespace dorvane::testing
