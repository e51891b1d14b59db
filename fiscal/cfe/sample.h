// The opening of a sale input in the shape of the published examples: the test software
// house and its application signature, till 1, the example issuer and consumer. Tests,
// benchmarks and the emulated unit's checks fill in the items and payments.
#pragma once

#include "fiscal/cfe/cfe_document.h"

namespace fiscal::cfe {

inline CfeDocument sampleSaleOpening(const char* layout) {
  CfeDocument d;
  d.versaoDadosEnt = layout;
  d.softwareHouseCnpj = "11222333000181";
  d.signAC = "SGR-SAT SISTEMA DE GESTAO E RETAGUARDA DO SAT";
  d.numeroCaixa = 1;
  d.emitCnpj = "08723218000186";
  d.emitIE = "111111111111";
  d.destCnpjCpf = "11144477735";
  return d;
}

}  // namespace fiscal::cfe
