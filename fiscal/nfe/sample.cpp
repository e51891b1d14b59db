/*
 * Builds fixed sample documents for model 55 and model 65 invoices, each in a regime chosen by a
 * variant, plus sample generation settings. Small helpers fill addresses, products, PIS/COFINS and
 * plain IBS/CBS groups, and each sample then sets per-item ICMS fields according to the regime.
 * fillTotals must run once every item is in det, because billing and payment amounts are then
 * derived from the vNF it computes. The payments are chosen so that their sum exceeds vNF by
 * exactly vTroco.
 */
#include "fiscal/nfe/sample.h"

namespace fiscal::nfe {

namespace {

Amount A(double v) { return Amount::fromDouble(v); }

// Only the six date-time fields are set; any other Timestamp member keeps its default.
Timestamp at(int y, int mo, int d, int h, int mi, int s) {
  Timestamp t;
  t.year = y;
  t.month = mo;
  t.day = d;
  t.hour = h;
  t.minute = mi;
  t.second = s;
  return t;
}

// Every address shares the same municipality, state, country and phone; only street, number,
// district and CEP vary.
Address spAddress(const char* street, const char* number, const char* district, int cep) {
  Address a;
  a.xLgr = street;
  a.nro = number;
  a.xBairro = district;
  a.cMun = 3550308;
  a.xMun = "Sao Paulo";
  a.UF = "SP";
  a.CEP = cep;
  a.cPais = 1058;
  a.xPais = "Brasil";
  a.fone = "1133334444";
  return a;
}

// vProd is computed from the doubles before conversion, e.g. 2 * 59.9 gives 119.8; taxable
// quantity and unit mirror the commercial ones.
Prod product(const char* code, const char* name, const char* ncm, const char* cfop, double q, double unit) {
  Prod p;
  p.cProd = code;
  p.cEAN = "SEM GTIN";
  p.xProd = name;
  p.NCM = ncm;
  p.CFOP = cfop;
  p.uCom = "UN";
  p.qCom = A(q);
  p.vUnCom = unit;
  p.vProd = A(q * unit);
  p.cEANTrib = "SEM GTIN";
  p.uTrib = "UN";
  p.qTrib = A(q);
  p.vUnTrib = unit;
  return p;
}

// v is base * rate / 100, e.g. base 119.8 at 1.65 gives 1.9767 before Amount conversion; a zero
// base or rate gives zero.
PisCofins pisCofins(const char* cst, double base, double rate) {
  PisCofins x;
  x.CST = cst;
  x.vBC = A(base);
  x.p = A(rate);
  x.v = A(base * rate / 100);
  return x;
}

// Rates are fixed: 0.1 for the state part with v = base * 0.001, zero municipal, and 0.9 for CBS
// with v = base * 0.009, so a base of 100 gives IBS 0.1 and CBS 0.9.
IbsCbs ibsPlain(double base) {
  IbsCbs t;
  t.CST = "000";
  t.cClassTrib = "000001";
  GIbsCbs g;
  g.vBC = base;
  g.gIBSUF.p = 0.1;
  g.gIBSUF.v = base * 0.001;
  g.gIBSMun.p = 0;
  g.gIBSMun.v = 0;
  g.vIBS = g.gIBSUF.v + g.gIBSMun.v;
  g.gCBS.p = 0.9;
  g.gCBS.v = base * 0.009;
  t.gIBSCBS = g;
  return t;
}

// Overwrites every total from the current det list, so it must be called only after all items are
// placed.
void fillTotals(InfNFe& n) {
  IcmsTot& t = n.total.ICMSTot;
  Amount vProd, vICMS, vBC, vBCST, vST, vPIS, vCOFINS, vIPI, vFCP;
  double base = 0, ibsUF = 0, ibsMun = 0, cbs = 0, ibsMono = 0, cbsMono = 0;
  for (const Det& d : n.det) {
    vProd += d.prod.vProd;
    vBC += d.imposto.ICMS.vBC;
    vICMS += d.imposto.ICMS.vICMS;
    vBCST += d.imposto.ICMS.vBCST;
    vST += d.imposto.ICMS.vICMSST;
    vFCP += d.imposto.ICMS.vFCP;
    if (d.imposto.PIS) vPIS += d.imposto.PIS->v;
    if (d.imposto.COFINS) vCOFINS += d.imposto.COFINS->v;
    if (d.imposto.IPI) vIPI += d.imposto.IPI->vIPI;
    if (d.imposto.IBSCBS && d.imposto.IBSCBS->gIBSCBS) {
      const GIbsCbs& g = *d.imposto.IBSCBS->gIBSCBS;
      base += g.vBC;
      // When an item has gTribRegular, its values replace the item's plain group values, though
      // its vBC still adds to the base.
      if (g.gTribRegular) {
        ibsUF += g.gTribRegular->vTribRegIBSUF;
        ibsMun += g.gTribRegular->vTribRegIBSMun;
        cbs += g.gTribRegular->vTribRegCBS;
      } else {
        ibsUF += g.gIBSUF.v;
        ibsMun += g.gIBSMun.v;
        cbs += g.gCBS.v;
      }
    }
    // Single-phase amounts count only when gMonoPadrao is present, independently of gIBSCBS.
    if (d.imposto.IBSCBS && d.imposto.IBSCBS->gIBSCBSMono && d.imposto.IBSCBS->gIBSCBSMono->gMonoPadrao) {
      ibsMono += d.imposto.IBSCBS->gIBSCBSMono->gMonoPadrao->vIBSMono;
      cbsMono += d.imposto.IBSCBS->gIBSCBSMono->gMonoPadrao->vCBSMono;
    }
  }
  t.vBC = vBC;
  t.vICMS = vICMS;
  t.vBCST = vBCST;
  t.vST = vST;
  t.vFCP = vFCP;
  t.vProd = vProd;
  t.vPIS = vPIS;
  t.vCOFINS = vCOFINS;
  t.vIPI = vIPI;
  t.vNF = vProd + vST + vIPI;
  // vTotTrib is a flat 30% of vNF.
  t.vTotTrib = A(t.vNF.toDouble() * 0.3);
  IbsCbsTot tot;
  tot.vBCIBSCBS = base;
  tot.gIBS.emplace();
  tot.gIBS->gIBSUF.v = ibsUF;
  tot.gIBS->gIBSMun.v = ibsMun;
  tot.gIBS->vIBS = ibsUF + ibsMun;
  tot.gCBS.emplace();
  tot.gCBS->vCBS = cbs;
  // gIBS and gCBS are always emitted, while gMono appears only when some single-phase amount is
  // non-zero.
  if (ibsMono != 0 || cbsMono != 0) {
    tot.gMono.emplace();
    tot.gMono->vIBSMono = ibsMono;
    tot.gMono->vCBSMono = cbsMono;
  }
  n.total.IBSCBSTot = tot;
}

InfRespTec respTec() {
  InfRespTec r;
  r.CNPJ = "11222333000181";
  r.xContato = "Suporte Orlentis";
  r.email = "suporte@orlentis.example";
  r.fone = "1140028922";
  return r;
}

void fillEmitter(InfNFe& n, bool simples) {
  Emit& e = n.emit;
  e.CNPJCPF = "12345678000195";
  e.xNome = "NF-E EMITIDA EM AMBIENTE DE HOMOLOGACAO - SEM VALOR FISCAL";
  e.xFant = "Loja Exemplo";
  e.enderEmit = spAddress("Avenida Paulista", "1000", "Bela Vista", 1310100);
  e.IE = "111222333444";
  e.IM = "12345678";
  e.CNAE = "4751201";
  e.CRT = simples ? "1" : "3";
}

// Fields set here are shared by both samples; each caller adds model-specific ide fields
// afterwards.
void fillIdeCommon(Ide& ide, int model, int nNF, int cNF) {
  ide.cUF = 35;
  ide.cNF = cNF;
  ide.natOp = "VENDA DE MERCADORIA";
  ide.mod = model;
  ide.serie = 1;
  ide.nNF = nNF;
  ide.dhEmi = at(2026, 5, 12, 10, 15, 30);
  ide.cMunFG = 3550308;
  ide.tpEmis = "1";
  ide.tpAmb = "2";
  ide.finNFe = "1";
  ide.procEmi = "0";
  ide.verProc = "4.0.110";
}

NfeDocument sampleNFe(bool simples) {
  NfeDocument doc;
  InfNFe& n = doc.infNFe;
  Ide& ide = n.ide;
  fillIdeCommon(ide, 55, 4567, 20931564);
  ide.dhSaiEnt = at(2026, 5, 12, 14, 0, 0);
  ide.tpNF = "1";
  ide.idDest = "1";
  ide.cMunFGIBS = 3550308;
  ide.tpImp = "1";
  ide.indFinal = "0";
  ide.indPres = "1";
  ide.indIntermed = "0";
  ide.indPag = 1;
  NFRef r1;
  r1.refNFe = "35260512345678000195550010000045661209315649";
  NFRef r2;
  r2.refNF = RefNF{35, "2604", "12345678000195", "01", 1, 321};
  NFRef r3;
  r3.refECF = RefECF{"2D", "1", "4321"};
  ide.NFref = {r1, r2, r3};

  fillEmitter(n, simples);
  Dest& d = n.dest;
  d.CNPJCPF = "98765432000198";
  d.xNome = "NF-E EMITIDA EM AMBIENTE DE HOMOLOGACAO - SEM VALOR FISCAL";
  Address da = spAddress("Rua das Flores", "250", "Centro", 1001000);
  da.xCpl = "Sala 3";
  d.enderDest = da;
  d.indIEDest = "1";
  d.IE = "222333444555";
  d.email = "compras@cliente.example";

  Local ent;
  ent.CNPJCPF = "98765432000198";
  ent.xLgr = "Rua do Deposito";
  ent.nro = "77";
  ent.xBairro = "Bras";
  ent.cMun = 3550308;
  ent.xMun = "Sao Paulo";
  ent.UF = "SP";
  ent.CEP = 3001000;
  n.entrega = ent;
  n.autXML = {"11222333000181", "12345678909"};

  // Items
  Det d1;
  d1.nItem = 1;
  d1.prod = product("1001", "Camiseta algodao azul", "61091000", "5102", 2, 59.9);
  d1.prod.CEST = "2806300";
  d1.prod.xPed = "PED-7781";
  d1.prod.nItemPed = "1";
  d1.infAdProd = "Tamanho M";
  Det d2;
  d2.nItem = 2;
  d2.prod = product("2002", "Tenis esportivo", "64041100", "5405", 1, 249.9);
  d2.prod.vDesc = A(9.9);
  Det d3;
  d3.nItem = 3;
  d3.prod = product("3003", "Bone com aba curva", "65050022", "5102", 3, 35.0);
  Det d4;
  d4.nItem = 4;
  d4.prod = product("4004", "Oleo lubrificante 1L", "27101932", "5656", 10, 12.5);
  Comb& oil = d4.prod.comb.emplace();
  oil.cProdANP = 620501001;
  oil.descANP = "OLEO LUBRIFICANTE MINERAL";
  oil.UFCons = "SP";

  // The normal branch fills CST fields and the simples branch fills CSOSN fields; the simples
  // branch also adds two extra items.
  if (!simples) {
    Icms& i1 = d1.imposto.ICMS;
    i1.CST = "00";
    i1.modBC = "3";
    i1.vBC = d1.prod.vProd;
    i1.pICMS = A(18);
    i1.vICMS = A(d1.prod.vProd.toDouble() * 0.18);
    i1.pFCP = A(2);
    i1.vFCP = A(d1.prod.vProd.toDouble() * 0.02);
    Icms& i2 = d2.imposto.ICMS;
    i2.CST = "10";
    i2.modBC = "3";
    // 249.9 minus the 9.9 discount gives 240; 240 * 0.18 = 43.2.
    i2.vBC = A(240);
    i2.pICMS = A(18);
    i2.vICMS = A(43.2);
    i2.modBCST = "4";
    i2.pMVAST = A(40);
    // 240 raised by the 40% MVA gives 336; 336 * 0.18 = 60.48, less the 43.2 own ICMS, gives
    // 17.28.
    i2.vBCST = A(336);
    i2.pICMSST = A(18);
    i2.vICMSST = A(17.28);
    Icms& i3 = d3.imposto.ICMS;
    i3.CST = "60";
    i3.vBCSTRet = A(100);
    i3.pST = A(18);
    i3.vICMSSubstituto = A(10);
    i3.vICMSSTRet = A(8);
    i3.pRedBCEfet = A(0);
    i3.vBCEfet = A(105);
    i3.pICMSEfet = A(18);
    i3.vICMSEfet = A(18.9);
    Icms& i4 = d4.imposto.ICMS;
    i4.CST = "61";
    i4.orig = "0";
    i4.qBCMonoRet = A(10);
    i4.adRemICMSRet = A(1.2);
    i4.vICMSMonoRet = A(12);
  } else {
    Icms& i1 = d1.imposto.ICMS;
    i1.CSOSN = "101";
    i1.pCredSN = A(2.56);
    // 119.8 * 2.56% = 3.067, rounded to 3.07.
    i1.vCredICMSSN = A(3.07);
    Icms& i2 = d2.imposto.ICMS;
    i2.CSOSN = "201";
    i2.modBCST = "4";
    i2.pMVAST = A(40);
    i2.vBCST = A(336);
    i2.pICMSST = A(18);
    i2.vICMSST = A(17.28);
    i2.pCredSN = A(2.56);
    i2.vCredICMSSN = A(6.14);
    Icms& i3 = d3.imposto.ICMS;
    i3.CSOSN = "500";
    i3.vBCSTRet = A(100);
    i3.pST = A(18);
    i3.vICMSSubstituto = A(10);
    i3.vICMSSTRet = A(8);
    Icms& i4 = d4.imposto.ICMS;
    i4.CSOSN = "900";
    i4.modBC = "3";
    i4.vBC = d4.prod.vProd;
    i4.pICMS = A(18);
    // 10 * 12.5 = 125 and 125 * 0.18 = 22.5.
    i4.vICMS = A(22.5);
    Det d5;
    d5.nItem = 5;
    d5.prod = product("5005", "Meia esportiva", "61159500", "5102", 4, 9.9);
    d5.imposto.ICMS.CSOSN = "102";
    d5.imposto.PIS = pisCofins("99", 0, 0);
    d5.imposto.COFINS = pisCofins("99", 0, 0);
    Det d6;
    d6.nItem = 6;
    d6.prod = product("6006", "Garrafa termica", "96170010", "5405", 1, 79.9);
    d6.imposto.ICMS.CSOSN = "202";
    d6.imposto.ICMS.modBCST = "4";
    d6.imposto.ICMS.pMVAST = A(35);
    // 79.9 * 1.35 = 107.865, rounded to 107.87; its 18% minus 18% of 79.9 leaves 5.03.
    d6.imposto.ICMS.vBCST = A(107.87);
    d6.imposto.ICMS.pICMSST = A(18);
    d6.imposto.ICMS.vICMSST = A(5.03);
    d6.imposto.PIS = pisCofins("99", 0, 0);
    d6.imposto.COFINS = pisCofins("99", 0, 0);
    // Items 5 and 6 go into det first, and the later insert at begin puts items 1 to 4 ahead of
    // them, so det order follows nItem.
    n.det.push_back(d5);  // appended after the common items below
    n.det.push_back(d6);
  }
  // IPI on the first item, PIS/COFINS on all
  Ipi ipi;
  ipi.cEnq = "999";
  ipi.CST = "50";
  ipi.vBC = d1.prod.vProd;
  ipi.pIPI = A(5);
  ipi.vIPI = A(d1.prod.vProd.toDouble() * 0.05);
  d1.imposto.IPI = ipi;
  // Only items 1 to 4 get PIS/COFINS at 01 and an IBS/CBS group; items 5 and 6 keep their zero
  // PIS/COFINS and have no IBS/CBS.
  for (Det* d : {&d1, &d2, &d3, &d4}) {
    d->imposto.PIS = pisCofins("01", d->prod.vProd.toDouble(), 1.65);
    d->imposto.COFINS = pisCofins("01", d->prod.vProd.toDouble(), 7.6);
    d->imposto.IBSCBS = ibsPlain(d->prod.vProd.toDouble());
  }
  // IBS/CBS forms: item 1 with deferral and reduction, item 2 regular taxation, item 4 single phase.
  d1.imposto.IBSCBS->gIBSCBS->gIBSUF.gDif = GDif{10, 0.01};
  d1.imposto.IBSCBS->gIBSCBS->gCBS.gRed = GRed{20, 0.72};
  GTribRegular reg;
  reg.CSTReg = "000";
  reg.cClassTribReg = "000001";
  reg.pAliqEfetRegIBSUF = 0.1;
  reg.vTribRegIBSUF = 0.24;
  reg.pAliqEfetRegIBSMun = 0;
  reg.vTribRegIBSMun = 0;
  reg.pAliqEfetRegCBS = 0.9;
  reg.vTribRegCBS = 2.16;
  d2.imposto.IBSCBS->CST = "550";
  d2.imposto.IBSCBS->cClassTrib = "550001";
  // With this group present, fillTotals takes 0.24, 0 and 2.16 for item 2 instead of its plain
  // values.
  d2.imposto.IBSCBS->gIBSCBS->gTribRegular = reg;
  IbsCbs mono;
  mono.CST = "620";
  mono.cClassTrib = "620001";
  GIbsCbsMono m;
  m.gMonoPadrao = GMonoPadrao{10, 0.1, 0.2, 1.0, 2.0};
  m.vTotIBSMonoItem = 1.0;
  m.vTotCBSMonoItem = 2.0;
  mono.gIBSCBSMono = m;
  // Item 4's whole group is replaced, so it has no gIBSCBS and adds nothing to the IBS/CBS base,
  // only to the single-phase sums.
  d4.imposto.IBSCBS = mono;

  n.det.insert(n.det.begin(), {d1, d2, d3, d4});
  // Runs after the insert so that all items, including 5 and 6 in the simples variant, are summed.
  fillTotals(n);

  Transp& t = n.transp;
  t.modFrete = "0";
  Transporta tr;
  tr.CNPJCPF = "55666777000149";
  tr.xNome = "Transportadora Rapida Ltda";
  tr.IE = "333444555666";
  tr.xEnder = "Rodovia Anhanguera km 20";
  tr.xMun = "Osasco";
  tr.UF = "SP";
  t.transporta = tr;
  t.veicTransp = Veiculo{"ABC1D23", "SP", "12345678"};
  Vol v1;
  v1.qVol = "2";
  v1.esp = "CAIXA";
  v1.marca = "ORL";
  v1.nVol = "1-2";
  v1.pesoL = A(12.5);
  v1.pesoB = A(13.2);
  Vol v2;
  v2.qVol = "1";
  v2.esp = "FARDO";
  v2.pesoL = A(3.0);
  v2.pesoB = A(3.4);
  t.vol = {v1, v2};

  const Amount vNF = n.total.ICMSTot.vNF;
  // Integer division truncates, e.g. 12345 units gives 6172, then 61, then 6100.
  const Amount half = Amount::fromUnits(vNF.units() / 2 / 100 * 100);
  Fat fat;
  fat.nFat = "4567";
  fat.vOrig = vNF - A(100);
  fat.vDesc = Amount{};
  fat.vLiq = vNF - A(100);
  n.cobr.fat = fat;
  Dup du1{"001", Date{2026, 6, 12}, half - A(50)};
  // The second installment is whatever remains, so the two always sum to vNF - 100.
  Dup du2{"002", Date{2026, 7, 12}, vNF - A(100) - (half - A(50))};
  n.cobr.dup = {du1, du2};

  DetPag boleto;
  boleto.indPag = "1";
  boleto.tPag = "15";
  boleto.vPag = vNF - A(100);
  DetPag cardPay;
  cardPay.indPag = "0";
  cardPay.tPag = "03";
  cardPay.vPag = A(80);
  Card card;
  card.tpIntegra = "1";
  card.CNPJ = "01027058000191";
  card.tBand = "01";
  card.cAut = "A1B2C3";
  cardPay.card = card;
  DetPag cash;
  cash.tPag = "01";
  cash.vPag = A(50);
  // Payments total (vNF - 100) + 80 + 50 = vNF + 30, which matches the change of 30.
  n.pag.detPag = {boleto, cardPay, cash};
  n.pag.vTroco = A(30);

  n.infAdic.infCpl = "Pedido PED-7781; entrega agendada";
  n.infAdic.infAdFisco = "Documento emitido em ambiente de testes";
  n.infAdic.obsCont = {ObsField{"ObsCont", "Cliente desde 2019"}};
  n.infAdic.obsFisco = {ObsField{"ObsFisco", "Regime especial 123/2026"}};
  n.compra = Compra{"EMP-01", "PED-7781", "CT-2026-05"};
  n.infRespTec = respTec();
  return doc;
}

NfeDocument sampleNFCe(bool simples) {
  NfeDocument doc;
  InfNFe& n = doc.infNFe;
  Ide& ide = n.ide;
  fillIdeCommon(ide, 65, 123, 73461529);
  ide.tpNF = "1";
  ide.idDest = "1";
  ide.tpImp = "4";
  ide.indFinal = "1";
  ide.indPres = "1";
  fillEmitter(n, simples);
  n.dest.CNPJCPF = "12345678909";
  n.dest.xNome = "NF-E EMITIDA EM AMBIENTE DE HOMOLOGACAO - SEM VALOR FISCAL";
  n.dest.indIEDest = "9";

  Det d1;
  d1.nItem = 1;
  d1.prod = product("1001", "Cafe torrado 500g", "09012100", "5102", 2, 18.9);
  Det d2;
  d2.nItem = 2;
  d2.prod = product("2002", "Refrigerante lata", "22021000", "5405", 6, 4.5);
  Det d3;
  d3.nItem = 3;
  d3.prod = product("3003", "Pao de forma", "19052090", "5102", 1, 9.99);
  if (simples) {
    d1.imposto.ICMS.CSOSN = "102";
    d2.imposto.ICMS.CSOSN = "500";
    d2.imposto.ICMS.vBCSTRet = A(27);
    d2.imposto.ICMS.pST = A(18);
    d2.imposto.ICMS.vICMSSTRet = A(4.86);
    d3.imposto.ICMS.CSOSN = "101";
    d3.imposto.ICMS.pCredSN = A(1.25);
    d3.imposto.ICMS.vCredICMSSN = A(0.12);
  } else {
    d1.imposto.ICMS.CST = "00";
    d1.imposto.ICMS.modBC = "3";
    d1.imposto.ICMS.vBC = d1.prod.vProd;
    d1.imposto.ICMS.pICMS = A(18);
    // 37.8 * 0.18 = 6.804, stored rounded as 6.80.
    d1.imposto.ICMS.vICMS = A(6.80);
    d2.imposto.ICMS.CST = "60";
    d3.imposto.ICMS.CST = "40";
  }
  for (Det* d : {&d1, &d2, &d3}) {
    // In the simples variant, PIS/COFINS use a zero base and a zero rate, so every value is zero.
    d->imposto.PIS = pisCofins(simples ? "49" : "01", simples ? 0 : d->prod.vProd.toDouble(), simples ? 0 : 1.65);
    d->imposto.COFINS = pisCofins(simples ? "49" : "01", simples ? 0 : d->prod.vProd.toDouble(), simples ? 0 : 7.6);
    d->imposto.IBSCBS = ibsPlain(d->prod.vProd.toDouble());
  }
  n.det = {d1, d2, d3};
  fillTotals(n);
  n.transp.modFrete = "9";

  DetPag debit;
  debit.tPag = "04";
  debit.vPag = A(40);
  Card c;
  c.tpIntegra = "2";
  debit.card = c;
  DetPag credit;
  credit.tPag = "03";
  credit.vPag = A(20);
  Card c2;
  c2.tpIntegra = "1";
  c2.CNPJ = "01027058000191";
  c2.tBand = "02";
  c2.cAut = "998877";
  credit.card = c2;
  DetPag cash;
  cash.tPag = "01";
  // 40 + 20 + (vNF - 60 + 5) = vNF + 5, which matches the change of 5.
  cash.vPag = n.total.ICMSTot.vNF - A(60) + A(5);
  n.pag.detPag = {debit, credit, cash};
  n.pag.vTroco = A(5);
  n.infAdic.infCpl = "Obrigado pela preferencia";
  n.infRespTec = respTec();
  return doc;
}

}  // namespace

// Defaults differ by model: model 65 is simples unless the variant is "normal", while any other
// model is normal unless it is "simples", so an empty variant gives simples for 65 and normal
// otherwise.
NfeDocument sampleDocument(int model, const std::string& variant) {
  if (model == 65) return sampleNFCe(variant != "normal");
  return sampleNFe(variant == "simples");
}

// If these reach QrCodeInput's version, idCSC and csc, buildQrCode takes the version 2 path, which
// needs both CSC fields and strips idCSC to "1".
GenerationSettings sampleSettings() {
  GenerationSettings s;
  s.qrCodeVersion = 2;
  s.idCSC = "000001";
  s.csc = "0123456789ABCDEFGHIJKLMNOPQRSTUV";
  s.idCSRT = "01";
  s.csrt = "G8063VRTNDMO886SFNK5LDUDEI24XJ22YIPO";
  return s;
}

}  // namespace fiscal::nfe
