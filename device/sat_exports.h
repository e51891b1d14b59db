// The SAT family of Kestrun's exports in C++ form (UTF-8 texts): the driver and its event
// holder, the sale being built with its accumulators, and one function per export, each
// leaving its reply in the caller's folder and returning 0 or -1.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "fiscal/cfe/cfe_document.h"
#include "fiscal/cfe/sat_driver.h"

namespace device {

// Hands the driver the stored activation code and application signature, and collects
// the log lines of the current call.
class TSatEventos {
public:
  std::string codigoDeAtivacao, signAC;
  std::vector<std::string> logLines;

  void ACBrSAT1GetcodigoDeAtivacao(std::string& chave) const { chave = codigoDeAtivacao; }
  void ACBrSAT1GetsignAC(std::string& chave) const { chave = signAC; }
  void ACBrSAT1GravarLog(const std::string& line, bool& tratado) {
    logLines.push_back(line);
    tratado = true;
  }
};

struct SatState {
  std::unique_ptr<fiscal::cfe::SatDriver> driver;
  std::unique_ptr<TSatEventos> events;
  int32_t tillNumber = 0;
  fiscal::cfe::CfeDocument sale;  // the sale being built, then the CF-e the unit returned
  int32_t itemCount = 0;
  fiscal::cfe::Amount discountTotal, surchargeTotal, transparencyTotal;
  std::string cancellationRequest;  // the last cancellation input sent
};

SatState& satState();

int32_t satConfigure(const std::string& folder, int32_t code, const std::string& value);
int32_t satInitialize(const std::string& folder);
int32_t satOpenSale(const std::string& folder);
int32_t satConsumer(const std::string& folder, const std::string& parameters);
int32_t satDelivery(const std::string& folder, const std::string& parameters);
int32_t satSellItem(const std::string& folder, const std::string& parameters);
int32_t satSubtotal(const std::string& folder, const std::string& value);
int32_t satPayment(const std::string& folder, const std::string& parameters);
int32_t satCloseSale(const std::string& folder, const std::string& additionalInformation);
int32_t satSendSale(const std::string& folder);
int32_t satCancelSale(const std::string& folder, const std::string& saleXml);
int32_t satQueryStatus(const std::string& folder);
int32_t satQuerySat(const std::string& folder);
int32_t satActivate(const std::string& folder, const std::string& cnpj, const std::string& ufCode);
int32_t satAssociate(const std::string& folder, const std::string& cnpjValue, const std::string& signature);
int32_t satConfigureNetwork(const std::string& folder);
// Frees the driver and its event holder; an empty reply, result always 0.
int32_t satFinalize(const std::string& folder);

// One satDllVendeItem parameter list read into a new item (numbered after the state's
// item counter) with the state's accumulators updated.
fiscal::cfe::CfeItem readItemParameters(const std::string& parameters, SatState& state, bool simplesNacional);

// The reply to an answer other than success: "ERRO: " + the unit's message + the table's
// message for its rejection code, without accents; the communication-problem text when
// the answer has fewer than four fields.
std::string satErrorReply(const std::string& answer);

}  // namespace device
