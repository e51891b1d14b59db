// Tests' CF-e: a sale laid out after the published extract's example (four items, one with
// a discount, two means of payment and change, a consumer, a delivery address), issued
// and signed by the emulated SAT unit (in process), and its cancellation.
#pragma once

#include <string>
#include <vector>

#include "fiscal/cfe/cfe_document.h"
#include "fiscal/cfe/cfe_xml.h"
#include "fiscal/cfe/sample.h"
#include "sim/sat/sat_unit.h"
#include "sim/sat/unit_signer.h"

namespace sim::pos::testing {

struct SignedCfe {
  std::string saleXml, cancellationXml;  // the CFe and the CFeCanc as the unit returned them
  std::string saleQr, cancellationQr;    // the QR contents from the unit's answer fields
  std::string saleKey, cancellationKey;  // 44 digits
  std::string error;                     // empty when everything above is set
};

inline fiscal::cfe::Amount cents(long long c) { return fiscal::cfe::Amount::fromUnits(c * 100); }

inline fiscal::cfe::CfeItem sampleCfeItem(int n, const std::string& code, const std::string& text,
                                          const std::string& unit, long long priceCents, long long taxCents) {
  fiscal::cfe::CfeItem it;
  it.nItem = n;
  it.cProd = code;
  it.xProd = text;
  it.CFOP = "5102";
  it.uCom = unit;
  it.qCom = fiscal::cfe::Amount::fromUnits(10000);
  it.vUnCom = cents(priceCents);
  it.vItem12741 = cents(taxCents);
  it.simplesNacional = true;
  it.csosn = "102";
  return it;
}

// The sale input: the extract example's items, payments and consumer.
inline fiscal::cfe::CfeDocument sampleCfeSaleInput() {
  fiscal::cfe::CfeDocument d = fiscal::cfe::sampleSaleOpening(fiscal::cfe::kLayout007);
  d.emitIM = "123123";
  d.destXNome = "Marcos";
  d.hasDelivery = true;
  d.delivery = {"R. Tabatinguera", "225", "", "Sé", "São Paulo", "", "SP"};
  d.items = {sampleCfeItem(1, "789554423356", "Pasta Dental", "cx", 259, 70),
             sampleCfeItem(2, "789554423357", "Escova Dental", "un", 259, 60),
             sampleCfeItem(3, "789554423358", "Solução bucal antisséptica sem álcool com branqueador", "un", 315, 90),
             sampleCfeItem(4, "789554423359", "Fita Dental", "cx", 259, 70)};
  d.items[1].vDesc = cents(59);
  d.vCFeLei12741 = cents(290);
  d.payments = {{"10", cents(500), ""}, {"01", cents(700), ""}};
  d.infCpl = "Operador: Ana";
  return d;
}

// The fields of a unit's answer.
inline std::vector<std::string> answerFields(const std::string& answer) {
  std::vector<std::string> out(1);
  for (char c : answer) {
    if (c == '|') out.emplace_back();
    else out.back().push_back(c);
  }
  return out;
}

// The QR content from fields 8-11 of a success answer (the key without "CFe").
inline std::string answerQr(const std::vector<std::string>& f) {
  return f[8].substr(3) + "|" + f[7] + "|" + f[9] + "|" + f[10] + "|" + f[11];
}

inline SignedCfe signSampleCfe(const fiscal::cfe::CfeDocument& input = sampleCfeSaleInput()) {
  SignedCfe out;
  sim::sat::SatUnit unit(sim::sat::parseSettings("clock=20150718154423;name=LOJA DE TESTE DO SAT LTDA"));
  const auto sale = answerFields(unit.enviarDadosVenda(101, "12345678", fiscal::cfe::writeSaleInput(input)));
  if (sale.size() < 12 || sale[1] != "06000") {
    out.error = "venda recusada: " + (sale.size() > 3 ? sale[1] + " " + sale[3] : std::string());
    return out;
  }
  if (!sim::sat::base64Decode(sale[6], out.saleXml)) out.error = "XML da venda ilegível";
  out.saleQr = answerQr(sale);
  out.saleKey = sale[8].substr(3);

  fiscal::cfe::CfeDocument cancel;
  cancel.cancellation = true;
  cancel.versaoDadosEnt = input.versaoDadosEnt;
  cancel.chCanc = out.saleKey;
  cancel.softwareHouseCnpj = input.softwareHouseCnpj;
  cancel.signAC = input.signAC;
  cancel.numeroCaixa = input.numeroCaixa;
  cancel.destCnpjCpf = input.destCnpjCpf;
  const auto c = answerFields(unit.cancelarUltimaVenda(102, "12345678", "CFe" + out.saleKey,
                                                       fiscal::cfe::writeCancellationInput(cancel)));
  if (c.size() < 12 || c[1] != "07000") {
    out.error = "cancelamento recusado: " + (c.size() > 3 ? c[1] + " " + c[3] : std::string());
    return out;
  }
  if (!sim::sat::base64Decode(c[6], out.cancellationXml)) out.error = "XML do cancelamento ilegível";
  out.cancellationQr = answerQr(c);
  out.cancellationKey = c[8].substr(3);
  return out;
}

}  // namespace sim::pos::testing
