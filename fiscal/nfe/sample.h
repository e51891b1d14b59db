// Complete sample documents built in code, for demos and tests (fiscal-cli sample).
#pragma once

#include <string>

#include "fiscal/nfe/document.h"
#include "fiscal/nfe/document_list.h"

namespace fiscal::nfe {

// model 55: regular-regime ICMS (00, 10 with ST, 20 with relief, 60 ST retained, 61
// single phase) with IBS/CBS (plain, regular taxation and single phase), references
// (refNFe, refNF, refECF), autXML, delivery place, carrier with vehicle and volumes,
// instalments (fat + dup), card payment with change, additional information, purchase,
// responsible technician. "simples": the same with Simples Nacional ICMS (CSOSN 101, 102,
// 201, 202, 500, 900).
// model 65: Simples Nacional NFC-e with a CPF recipient, card and cash payments with
// change, IBS/CBS, QR code v2 (infNFeSupl); "normal": regular-regime NFC-e.
// Unsigned; the key, cDV, hashCSRT and QR code are completed with sampleSettings().
NfeDocument sampleDocument(int model, const std::string& variant = {});
GenerationSettings sampleSettings();

}  // namespace fiscal::nfe
