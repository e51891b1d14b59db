// The CF-e SAT document model (model 59): what the point of sale fills for a sale, and what
// the SAT unit returns (the signed sale CF-e and the signed cancellation CF-e). Plain fields;
// money and quantities as fixed-point amounts with four decimals.
#pragma once

#include <string>
#include <vector>

#include "fiscal/nfe/amount.h"

namespace fiscal::cfe {

using Amount = fiscal::nfe::Amount;

// Input layout versions (versaoDadosEnt) the writer knows.
inline constexpr const char* kLayout006 = "0.06";
inline constexpr const char* kLayout007 = "0.07";
inline constexpr const char* kLayout008 = "0.08";

struct CfeAddress {
  std::string xLgr, nro, xCpl, xBairro, xMun, CEP, UF;
};

struct CfeObs {  // obsFiscoDet of an item (xCampoDet/xTextoDet) or obsFisco (xCampo/xTexto)
  std::string field, text;
};

struct CfeItem {
  int nItem = 0;
  // prod
  std::string cProd, cEAN, xProd, NCM, CFOP, uCom;
  Amount qCom, vUnCom;
  bool fuel = false;      // unit price with three decimals
  char indRegra = 'A';    // 'A' rounding, 'T' truncation
  Amount vDesc, vOutro;   // the item's own discount and surcharge
  Amount vProd, vItem;    // computed by the unit
  Amount vRatDesc, vRatAcr;  // shares of the subtotal adjustment (the unit's)
  std::vector<CfeObs> obsFiscoDet;
  // imposto
  Amount vItem12741;
  bool simplesNacional = false;  // ICMSSN102/ICMSSN900 (CSOSN) instead of ICMS00/ICMS40 (CST)
  int orig = 0;
  std::string cst = "00";    // ICMS CST: 00 20 90 -> ICMS00; 40 41 50 60 -> ICMS40
  std::string csosn = "102"; // 102 300 400 500 -> ICMSSN102; 900 -> ICMSSN900
  Amount pICMS, vICMS;
  std::string pisCst = "49";     // 01 02 05 Aliq, 03 Qtde, 04 06-09 NT, 49 SN, 99 Outr
  Amount pisVBC, pisP, pisV;     // vBC, pPIS (a fraction), vPIS (the unit's)
  std::string cofinsCst = "49";
  Amount cofinsVBC, cofinsP, cofinsV;
  std::string infAdProd;
};

struct CfePayment {
  std::string cMP = "01";  // two digits
  Amount vMP;
  std::string cAdmC;
};

// One CF-e: the sale input, the returned sale CF-e, or the returned cancellation CF-e.
struct CfeDocument {
  bool cancellation = false;  // CFeCanc
  std::string versao, versaoDadosEnt = kLayout007, versaoSB;
  std::string key;      // the 44-digit access key (Id without "CFe"); empty in the input
  std::string chCanc;   // cancellation: the cancelled sale's 44-digit key
  std::string saleDEmi, saleHEmi;  // cancellation: the cancelled sale's dEmi/hEmi

  // ide
  int cUF = 0, cNF = 0, mod = 59, nCFe = 0, cDV = 0, tpAmb = 0;
  std::string nserieSAT;       // nine digits
  std::string dEmi, hEmi;      // AAAAMMDD, HHMMSS
  std::string softwareHouseCnpj, signAC, assinaturaQRCODE;
  int numeroCaixa = 0;

  // emit
  std::string emitCnpj, emitXNome, emitXFant, emitIE, emitIM;
  CfeAddress emitAddress;
  int cRegTrib = 3;            // 1 Simples Nacional, 3 Regime Normal
  std::string cRegTribISSQN;   // 1-5 or empty
  char indRatISSQN = 'N';

  // dest
  std::string destCnpjCpf;     // 14 digits CNPJ or 11 digits CPF; empty when none
  std::string destXNome;

  bool hasDelivery = false;
  CfeAddress delivery;

  std::vector<CfeItem> items;

  // total
  Amount vICMS, vProd, vDesc, vPIS, vCOFINS, vPISST, vCOFINSST, vOutro, vCFe;
  Amount vDescSubtot, vAcresSubtot, vCFeLei12741;

  std::vector<CfePayment> payments;
  Amount vTroco;

  std::string infCpl;
  std::vector<CfeObs> obsFisco;

  // Signature pieces of a returned CF-e
  std::string digestValue, signatureValue, certificate;  // base64 texts

  std::string id() const { return key.empty() ? std::string() : "CFe" + key; }
};

}  // namespace fiscal::cfe
