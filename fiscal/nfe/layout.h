// The NF-e 4.00 layout as one description that both the XML writer and the XML reader walk
// (internal header). Each visit function lists the elements of a group in the order of
// leiauteNFe_v4.00.xsd (PL_010 v1.30). The visitor V offers:
//   attr, text, textOpt, num, numOpt, numPad, numPadOpt, amt, amtNZ, amtOpt, real, realOpt,
//   dt, dtOpt, date, dateOpt, doc, docOpt, group, opt, when, list, variant, raw.
// "Opt"/"NZ" forms are written only when set (non-empty, non-zero, has_value); the reader
// reads every listed element that is present and leaves the rest at their defaults.
// Number formats: 2, 3, 4 fixed decimals; kP24 = 2 to 4 decimals (trailing zeros beyond
// the second dropped); kD10 = 10 decimals (unit prices).
#pragma once

#include <cstdlib>
#include <string>
#include <string_view>

#include "fiscal/nfe/document.h"

namespace fiscal::nfe::layout {

// Negative so it cannot clash with a fixed decimal count; the visitor takes it as the
// 2-to-4-decimals format, so a rate of 18.5 is written "18.50" and 3.125 keeps its three decimals.
constexpr int kP24 = -24;
// Ten fixed decimals, used for unit prices and for the sugar-cane daily and monthly quantities.
constexpr int kD10 = 10;

// The writer emits elements in call order, so reordering any calls in these visit functions
// changes the XML it produces and can break schema validation.
template <class V>
void visitRefNF(V& v, RefNF& x) {
  v.num("cUF", x.cUF);
  v.text("AAMM", x.AAMM);
  v.text("CNPJ", x.CNPJ);
  v.text("mod", x.mod);
  v.num("serie", x.serie);
  v.num("nNF", x.nNF);
}

template <class V>
void visitIde(V& v, Ide& x) {
  v.num("cUF", x.cUF);
  // cNF is zero-padded to eight digits, so 1234 is written "00001234"; city codes below are padded
  // to seven.
  v.numPad("cNF", x.cNF, 8);
  v.text("natOp", x.natOp);
  v.num("mod", x.mod);
  v.num("serie", x.serie);
  v.num("nNF", x.nNF);
  v.dt("dhEmi", x.dhEmi);
  v.dtOpt("dhSaiEnt", x.dhSaiEnt);
  v.dateOpt("dPrevEntrega", x.dPrevEntrega);
  v.text("tpNF", x.tpNF);
  v.text("idDest", x.idDest);
  v.numPad("cMunFG", x.cMunFG, 7);
  v.numPadOpt("cMunFGIBS", x.cMunFGIBS, 7);
  v.text("tpImp", x.tpImp);
  v.text("tpEmis", x.tpEmis);
  v.num("cDV", x.cDV);
  v.text("tpAmb", x.tpAmb);
  v.text("finNFe", x.finNFe);
  v.textOpt("tpNFDebito", x.tpNFDebito);
  v.textOpt("tpNFCredito", x.tpNFCredito);
  v.text("indFinal", x.indFinal);
  v.text("indPres", x.indPres);
  v.textOpt("indIntermed", x.indIntermed);
  v.text("procEmi", x.procEmi);
  v.text("verProc", x.verProc);
  // dhCont and xJust go together and only when a contingency timestamp is set; xJust is never
  // written alone.
  v.when(x.dhCont.isSet(), [&] {
    v.dt("dhCont", x.dhCont);
    v.text("xJust", x.xJust);
  });
  // Every alternative inside an NFref entry is optional, so an entry with nothing set is written
  // as an empty NFref.
  v.list("NFref", x.NFref, [&](NFRef& r) {
    v.textOpt("refNFe", r.refNFe);
    v.textOpt("refNFeSig", r.refNFeSig);
    v.opt("refNF", r.refNF, [&](RefNF& n) { visitRefNF(v, n); });
    v.opt("refNFP", r.refNFP, [&](RefNFP& n) {
      v.num("cUF", n.cUF);
      v.text("AAMM", n.AAMM);
      v.doc(n.CNPJCPF);
      v.text("IE", n.IE);
      v.text("mod", n.mod);
      v.num("serie", n.serie);
      v.num("nNF", n.nNF);
    });
    v.textOpt("refCTe", r.refCTe);
    v.opt("refECF", r.refECF, [&](RefECF& e) {
      v.text("mod", e.mod);
      v.text("nECF", e.nECF);
      v.text("nCOO", e.nCOO);
    });
  });
  v.opt("gCompraGov", x.gCompraGov, [&](CompraGov& g) {
    v.text("tpEnteGov", g.tpEnteGov);
    v.real("pRedutor", g.pRedutor, kP24);
    v.text("tpOperGov", g.tpOperGov);
  });
  // The gPagAntecipado wrapper is written only for a non-empty list; each string becomes the text
  // of one refNFe element.
  v.when(!x.gPagAntecipado.empty(), [&] {
    v.group("gPagAntecipado", [&] {
      v.list("refNFe", x.gPagAntecipado, [&](std::string& s) { v.value(s); });
    });
  });
}

// emitter switches CEP between required, for enderEmit, and optional, for enderDest; every other
// field is treated the same for both.
template <class V>
void visitAddress(V& v, Address& a, bool emitter) {
  v.text("xLgr", a.xLgr);
  v.text("nro", a.nro);
  v.textOpt("xCpl", a.xCpl);
  v.text("xBairro", a.xBairro);
  v.numPad("cMun", a.cMun, 7);
  v.text("xMun", a.xMun);
  v.text("UF", a.UF);
  if (emitter)
    v.numPad("CEP", a.CEP, 8);
  else
    v.numPadOpt("CEP", a.CEP, 8);
  v.numOpt("cPais", a.cPais);
  v.textOpt("xPais", a.xPais);
  v.textOpt("fone", a.fone);
}

template <class V>
void visitEmit(V& v, Emit& e) {
  v.doc(e.CNPJCPF);
  v.text("xNome", e.xNome);
  v.textOpt("xFant", e.xFant);
  v.group("enderEmit", [&] { visitAddress(v, e.enderEmit, true); });
  v.text("IE", e.IE);
  v.textOpt("IEST", e.IEST);
  // CNAE can appear only together with IM: with IM empty both are left out, even if CNAE is set.
  v.when(!e.IM.empty(), [&] {
    v.text("IM", e.IM);
    v.textOpt("CNAE", e.CNAE);
  });
  v.text("CRT", e.CRT);
}

template <class V>
void visitDest(V& v, Dest& d) {
  v.docOpt(d.CNPJCPF);
  // The reader passes both the flag and the text, so an idEstrangeiro element with empty text can
  // be told apart from a missing one.
  if constexpr (V::kReading) {
    v.presence("idEstrangeiro", d.hasIdEstrangeiro, d.idEstrangeiro);
  } else if (d.CNPJCPF.empty() && (d.hasIdEstrangeiro || !d.idEstrangeiro.empty())) {
    v.text("idEstrangeiro", d.idEstrangeiro);
  }
  v.textOpt("xNome", d.xNome);
  v.opt("enderDest", d.enderDest, [&](Address& a) { visitAddress(v, a, false); });
  v.text("indIEDest", d.indIEDest);
  v.textOpt("IE", d.IE);
  v.textOpt("ISUF", d.ISUF);
  v.textOpt("IM", d.IM);
  v.textOpt("email", d.email);
}

// retirada and entrega share this layout; here CEP is always optional, unlike the emitter address.
template <class V>
void visitLocal(V& v, Local& l) {
  v.doc(l.CNPJCPF);
  v.textOpt("xNome", l.xNome);
  v.text("xLgr", l.xLgr);
  v.text("nro", l.nro);
  v.textOpt("xCpl", l.xCpl);
  v.text("xBairro", l.xBairro);
  v.numPad("cMun", l.cMun, 7);
  v.text("xMun", l.xMun);
  v.text("UF", l.UF);
  v.numPadOpt("CEP", l.CEP, 8);
  v.numOpt("cPais", l.cPais);
  v.textOpt("xPais", l.xPais);
  v.textOpt("fone", l.fone);
  v.textOpt("email", l.email);
  v.textOpt("IE", l.IE);
}

template <class V>
void visitDetExport(V& v, DetExport& d) {
  v.textOpt("nDraw", d.nDraw);
  // The export indicator is optional; when present, its quantity uses four decimals.
  v.opt("exportInd", d.exportInd, [&](ExportInd& e) {
    v.text("nRE", e.nRE);
    v.text("chNFe", e.chNFe);
    v.amt("qExport", e.qExport, 4);
  });
}

// A batch trace: the quantity uses three decimals, and the manufacture and expiry dates are
// required.
template <class V>
void visitRastro(V& v, Rastro& r) {
  v.text("nLote", r.nLote);
  v.amt("qLote", r.qLote, 3);
  v.date("dFab", r.dFab);
  v.date("dVal", r.dVal);
  v.textOpt("cAgreg", r.cAgreg);
}

// Every vehicle field is required text, written as stored with no formatting or padding.
template <class V>
void visitVeicProd(V& v, VeicProd& x) {
  v.text("tpOp", x.tpOp);
  v.text("chassi", x.chassi);
  v.text("cCor", x.cCor);
  v.text("xCor", x.xCor);
  v.text("pot", x.pot);
  v.text("cilin", x.cilin);
  v.text("pesoL", x.pesoL);
  v.text("pesoB", x.pesoB);
  v.text("nSerie", x.nSerie);
  v.text("tpComb", x.tpComb);
  v.text("nMotor", x.nMotor);
  v.text("CMT", x.CMT);
  v.text("dist", x.dist);
  v.text("anoMod", x.anoMod);
  v.text("anoFab", x.anoFab);
  v.text("tpPint", x.tpPint);
  v.text("tpVeic", x.tpVeic);
  v.text("espVeic", x.espVeic);
  v.text("VIN", x.VIN);
  v.text("condVeic", x.condVeic);
  v.text("cMod", x.cMod);
  v.text("cCorDENATRAN", x.cCorDENATRAN);
  v.text("lota", x.lota);
  v.text("tpRest", x.tpRest);
}

template <class V>
void visitComb(V& v, Comb& c) {
  // The ANP product code is padded to nine digits; the gas percentages use the 2-to-4-decimals
  // format and are written only when set.
  v.numPad("cProdANP", c.cProdANP, 9);
  v.text("descANP", c.descANP);
  v.amtOpt("pGLP", c.pGLP, kP24);
  v.amtOpt("pGNn", c.pGNn, kP24);
  v.amtOpt("pGNi", c.pGNi, kP24);
  v.amtOpt("vPart", c.vPart, 2);
  v.textOpt("CODIF", c.CODIF);
  v.amtOpt("qTemp", c.qTemp, 4);
  v.text("UFCons", c.UFCons);
  v.opt("CIDE", c.CIDE, [&](Cide& x) {
    v.amt("qBCProd", x.qBCProd, 4);
    v.amt("vAliqProd", x.vAliqProd, 4);
    v.amt("vCIDE", x.vCIDE, 2);
  });
  v.opt("encerrante", c.encerrante, [&](Encerrante& e) {
    v.text("nBico", e.nBico);
    v.textOpt("nBomba", e.nBomba);
    v.text("nTanque", e.nTanque);
    v.amt("vEncIni", e.vEncIni, 3);
    v.amt("vEncFin", e.vEncFin, 3);
  });
  v.amtOpt("pBio", c.pBio, kP24);
  v.list("origComb", c.origComb, [&](OrigComb& o) {
    v.text("indImport", o.indImport);
    v.num("cUFOrig", o.cUFOrig);
    v.amt("pOrig", o.pOrig, kP24);
  });
}

// The alternative of prod written: 1 veicProd, 2 med, 3 arma, 4 comb, 5 nRECOPI, 0 none.
inline int prodChoice(const Prod& p) {
  // The checks run in a fixed order, so the first alternative that is set wins: a product with
  // both veicProd and comb yields 1, and comb is not written.
  if (p.veicProd) return 1;
  if (p.med) return 2;
  if (!p.arma.empty()) return 3;
  if (p.comb) return 4;
  return p.nRECOPI.empty() ? 0 : 5;
}

// veicProd | med | arma | comb | nRECOPI: the writer writes one; the readers read any.
template <class V>
void visitProdChoice(V& v, Prod& p) {
  // Each alternative sits in a when keyed to the single choice, so the writer emits at most one of
  // them.
  const int choice = prodChoice(p);
  v.when(choice == 1, [&] { v.opt("veicProd", p.veicProd, [&](VeicProd& x) { visitVeicProd(v, x); }); });
  v.when(choice == 2, [&] {
    v.opt("med", p.med, [&](Med& m) {
      v.text("cProdANVISA", m.cProdANVISA);
      v.textOpt("xMotivoIsencao", m.xMotivoIsencao);
      v.amt("vPMC", m.vPMC, 2);
    });
  });
  v.when(choice == 3, [&] {
    v.list("arma", p.arma, [&](Arma& a) {
      v.text("tpArma", a.tpArma);
      v.text("nSerie", a.nSerie);
      v.text("nCano", a.nCano);
      v.text("descr", a.descr);
    });
  });
  v.when(choice == 4, [&] { v.opt("comb", p.comb, [&](Comb& c) { visitComb(v, c); }); });
  // nRECOPI goes through textOpt, and choice 5 arises only when it is non-empty.
  v.when(choice == 5, [&] { v.textOpt("nRECOPI", p.nRECOPI); });
}

template <class V>
void visitProd(V& v, Prod& p) {
  v.text("cProd", p.cProd);
  v.text("cEAN", p.cEAN);
  v.textOpt("cBarra", p.cBarra);
  v.text("xProd", p.xProd);
  v.text("NCM", p.NCM);
  // NVE is a repeated element whose text is each string as stored.
  v.list("NVE", p.NVE, [&](std::string& s) { v.value(s); });
  // indEscala and CNPJFab are tied to CEST and dropped when CEST is empty.
  v.when(!p.CEST.empty(), [&] {
    v.text("CEST", p.CEST);
    v.textOpt("indEscala", p.indEscala);
    v.textOpt("CNPJFab", p.CNPJFab);
  });
  v.textOpt("cBenef", p.cBenef);
  v.list("gCred", p.gCred, [&](GCred& g) {
    v.text("cCredPresumido", g.cCredPresumido);
    v.real("pCredPresumido", g.pCredPresumido, kP24);
    v.real("vCredPresumido", g.vCredPresumido, 2);
  });
  v.textOpt("EXTIPI", p.EXTIPI);
  v.text("CFOP", p.CFOP);
  v.text("uCom", p.uCom);
  v.amt("qCom", p.qCom, 4);
  // Unit prices use ten decimals, quantities four and money values two.
  v.real("vUnCom", p.vUnCom, kD10);
  v.amt("vProd", p.vProd, 2);
  v.text("cEANTrib", p.cEANTrib);
  v.textOpt("cBarraTrib", p.cBarraTrib);
  v.text("uTrib", p.uTrib);
  v.amt("qTrib", p.qTrib, 4);
  v.real("vUnTrib", p.vUnTrib, kD10);
  // Freight, insurance, discount and other charges are left out when zero.
  v.amtNZ("vFrete", p.vFrete, 2);
  v.amtNZ("vSeg", p.vSeg, 2);
  v.amtNZ("vDesc", p.vDesc, 2);
  v.amtNZ("vOutro", p.vOutro, 2);
  v.text("indTot", p.indTot);
  // Not in PL_010 v1.30: written only when the net-value option set them.
  v.amtOpt("vProdLiq", p.vProdLiq, 2);
  v.realOpt("vUnComLiq", p.vUnComLiq, kD10);
  // Each import declaration carries its additions (adi) nested inside; vAFRMM and vDescDI are left
  // out when zero, and the declarant document is optional.
  v.list("DI", p.DI, [&](ImportDecl& d) {
    v.text("nDI", d.nDI);
    v.date("dDI", d.dDI);
    v.text("xLocDesemb", d.xLocDesemb);
    v.text("UFDesemb", d.UFDesemb);
    v.date("dDesemb", d.dDesemb);
    v.text("tpViaTransp", d.tpViaTransp);
    v.amtNZ("vAFRMM", d.vAFRMM, 2);
    v.text("tpIntermedio", d.tpIntermedio);
    v.docOpt(d.CNPJCPF);
    v.textOpt("UFTerceiro", d.UFTerceiro);
    v.text("cExportador", d.cExportador);
    v.list("adi", d.adi, [&](Adi& a) {
      v.numOpt("nAdicao", a.nAdicao);
      v.num("nSeqAdic", a.nSeqAdic);
      v.text("cFabricante", a.cFabricante);
      v.amtNZ("vDescDI", a.vDescDI, 2);
      v.textOpt("nDraw", a.nDraw);
    });
  });
  v.list("detExport", p.detExport, [&](DetExport& d) { visitDetExport(v, d); });
  v.textOpt("xPed", p.xPed);
  v.textOpt("nItemPed", p.nItemPed);
  v.textOpt("nFCI", p.nFCI);
  v.list("rastro", p.rastro, [&](Rastro& r) { visitRastro(v, r); });
  v.opt("infProdNFF", p.infProdNFF, [&](InfProdNFF& x) {
    v.text("cProdFisco", x.cProdFisco);
    v.text("cOperNFF", x.cOperNFF);
  });
  v.opt("infProdEmb", p.infProdEmb, [&](InfProdEmb& x) {
    v.text("xEmb", x.xEmb);
    v.amt("qVolEmb", x.qVolEmb, 3);
    v.text("uEmb", x.uEmb);
  });
  // The product alternative is visited last, after the optional packaging groups.
  visitProdChoice(v, p);
}

// The ICMS group element of a code ("ICMS00", "ICMSPart", "ICMSSN102" ...).
inline std::string icmsGroupName(const Icms& x) {
  // When a CSOSN is set it decides the group and CST is ignored. 102, 103, 300 and 400 share
  // ICMSSN102; 202 and 203 share ICMSSN202; any other CSOSN becomes "ICMSSN" + code, so 101 gives
  // ICMSSN101.
  if (!x.CSOSN.empty()) {
    const std::string& c = x.CSOSN;
    if (c == "102" || c == "103" || c == "300" || c == "400") return "ICMSSN102";
    if (c == "202" || c == "203") return "ICMSSN202";
    return "ICMSSN" + c;
  }
  // CST 40, 41 and 50 share ICMS40; "10part" and "90part" give ICMSPart; "41rep" and "60rep" give
  // ICMSST. Anything else becomes "ICMS" + code, so "00" gives ICMS00 and an empty CST gives plain
  // "ICMS".
  const std::string& c = x.CST;
  if (c == "40" || c == "41" || c == "50") return "ICMS40";
  if (c == "10part" || c == "90part") return "ICMSPart";
  if (c == "41rep" || c == "60rep") return "ICMSST";
  return "ICMS" + c;
}

// The CST element text of a code ("10part" -> "10").
inline std::string icmsCstText(const std::string& code) {
  // Keeps the leading digits: "10part" gives "10", "60rep" gives "60", "00" stays "00", and an
  // empty code stays empty.
  const auto p = code.find_first_not_of("0123456789");
  return p == std::string::npos ? code : code.substr(0, p);
}

template <class V>
void visitIcmsFcp(V& v, Icms& x, bool withBase) {
  // The FCP block depends on pFCP alone, so a vFCP without a rate is not written. withBase adds
  // vBCFCP, which ICMS00 leaves out.
  v.when(!x.pFCP.isZero(), [&] {
    if (withBase) v.amt("vBCFCP", x.vBCFCP, 2);
    v.amt("pFCP", x.pFCP, kP24);
    v.amt("vFCP", x.vFCP, 2);
  });
}
template <class V>
void visitIcmsFcpSt(V& v, Icms& x) {
  // The FCP-ST block likewise depends only on its rate, pFCPST.
  v.when(!x.pFCPST.isZero(), [&] {
    v.amt("vBCFCPST", x.vBCFCPST, 2);
    v.amt("pFCPST", x.pFCPST, kP24);
    v.amt("vFCPST", x.vFCPST, 2);
  });
}
template <class V>
void visitIcmsSt(V& v, Icms& x) {  // modBCST .. vICMSST + FCP-ST
  v.text("modBCST", x.modBCST);
  // MVA and base reduction are left out when zero, while the ST base, rate and value are always
  // written.
  v.amtNZ("pMVAST", x.pMVAST, kP24);
  v.amtNZ("pRedBCST", x.pRedBCST, kP24);
  v.amt("vBCST", x.vBCST, 2);
  v.amt("pICMSST", x.pICMSST, kP24);
  v.amt("vICMSST", x.vICMSST, 2);
  visitIcmsFcpSt(v, x);
}
template <class V>
void visitIcmsDeson(V& v, Icms& x) {
  // The exemption motive and the deduction flag appear only with a non-zero vICMSDeson.
  v.when(!x.vICMSDeson.isZero(), [&] {
    v.amt("vICMSDeson", x.vICMSDeson, 2);
    v.text("motDesICMS", x.motDesICMS);
    v.textOpt("indDeduzDeson", x.indDeduzDeson);
  });
}
template <class V>
void visitIcmsStDeson(V& v, Icms& x) {
  v.when(!x.vICMSSTDeson.isZero(), [&] {
    v.amt("vICMSSTDeson", x.vICMSSTDeson, 2);
    v.text("motDesICMSST", x.motDesICMSST);
  });
}
template <class V>
void visitIcmsStRet(V& v, Icms& x, bool required) {
  // With required set (ICMSST) the body is always written but pST is dropped when zero. Otherwise
  // the body is written only when the base, the value or pST is non-zero, and then pST is always
  // included; for ICMS60 with all three at zero nothing of this group is written.
  auto body = [&] {
    v.amt("vBCSTRet", x.vBCSTRet, 2);
    if (required)
      v.amtNZ("pST", x.pST, kP24);
    else
      v.amt("pST", x.pST, kP24);
    v.amtNZ("vICMSSubstituto", x.vICMSSubstituto, 2);
    v.amt("vICMSSTRet", x.vICMSSTRet, 2);
  };
  if (required)
    body();
  else
    v.when(!x.vBCSTRet.isZero() || !x.vICMSSTRet.isZero() || !x.pST.isZero(), body);
  // The retained FCP-ST block depends on its rate alone.
  v.when(!x.pFCPSTRet.isZero(), [&] {
    v.amt("vBCFCPSTRet", x.vBCFCPSTRet, 2);
    v.amt("pFCPSTRet", x.pFCPSTRet, kP24);
    v.amt("vFCPSTRet", x.vFCPSTRet, 2);
  });
}
template <class V>
void visitIcmsEfet(V& v, Icms& x) {
  // The effective-ICMS block needs a non-zero base or rate; the reduction is then written even
  // when zero.
  v.when(!x.vBCEfet.isZero() || !x.pICMSEfet.isZero(), [&] {
    v.amt("pRedBCEfet", x.pRedBCEfet, kP24);
    v.amt("vBCEfet", x.vBCEfet, 2);
    v.amt("pICMSEfet", x.pICMSEfet, kP24);
    v.amt("vICMSEfet", x.vICMSEfet, 2);
  });
}

inline std::string orDefault(const std::string& s, const char* d) { return s.empty() ? d : s; }

template <class V>
void visitIcms(V& v, Icms& x) {
  v.group("ICMS", [&] {
    v.variant(icmsGroupName(x), [&](std::string_view g) {
      // The reader starts from empty codes, so CST or CSOSN comes only from what is read inside
      // the group found.
      if constexpr (V::kReading) {
        x.CST.clear();
        x.CSOSN.clear();
      }
      if (g.substr(0, 6) == "ICMSSN") {
        // orig is optional only in ICMSSN102 and ICMSSN900 and required in the other Simples
        // Nacional groups.
        if (g == "ICMSSN102" || g == "ICMSSN900")
          v.textOpt("orig", x.orig);
        else
          v.text("orig", x.orig);
        v.text("CSOSN", x.CSOSN);
        if (g == "ICMSSN101") {
          v.amt("pCredSN", x.pCredSN, kP24);
          v.amt("vCredICMSSN", x.vCredICMSSN, 2);
        } else if (g == "ICMSSN201" || g == "ICMSSN202") {
          visitIcmsSt(v, x);
          if (g == "ICMSSN201") {
            v.amt("pCredSN", x.pCredSN, kP24);
            v.amt("vCredICMSSN", x.vCredICMSSN, 2);
          }
        } else if (g == "ICMSSN500") {
          visitIcmsStRet(v, x, false);
          visitIcmsEfet(v, x);
        } else if (g == "ICMSSN900") {
          // In ICMSSN900 each sub-block (own ICMS, ST, credit) is written only when its key values
          // are set, so the group can carry just orig and CSOSN.
          v.when(!x.vBC.isZero() || !x.modBC.empty(), [&] {
            v.text("modBC", x.modBC);
            v.amt("vBC", x.vBC, 2);
            v.amtNZ("pRedBC", x.pRedBC, kP24);
            v.amt("pICMS", x.pICMS, kP24);
            v.amt("vICMS", x.vICMS, 2);
          });
          v.when(!x.vBCST.isZero() || !x.modBCST.empty(), [&] { visitIcmsSt(v, x); });
          v.when(!x.pCredSN.isZero(), [&] {
            v.amt("pCredSN", x.pCredSN, kP24);
            v.amt("vCredICMSSN", x.vCredICMSSN, 2);
          });
        }
        return;
      }
      v.text("orig", x.orig);
      // The CST element holds only the digits, so internal codes such as "90part" never reach the
      // XML.
      std::string cst = icmsCstText(x.CST);
      v.text("CST", cst);
      // The reader re-adds the suffix from the group: CST 10 inside ICMSPart becomes "10part", 60
      // inside ICMSST becomes "60rep", while ICMS40 keeps 40, 41 or 50 as read.
      if constexpr (V::kReading) {
        x.CST = cst;
        if (g == "ICMSPart") x.CST = cst + "part";
        if (g == "ICMSST") x.CST = cst + "rep";
      }
      if (g == "ICMS00") {
        v.text("modBC", x.modBC);
        v.amt("vBC", x.vBC, 2);
        v.amt("pICMS", x.pICMS, kP24);
        v.amt("vICMS", x.vICMS, 2);
        visitIcmsFcp(v, x, false);
      } else if (g == "ICMS02") {
        // Monophase quantities use four decimals and are left out when zero; the ad rem rate and
        // value are always written.
        v.amtNZ("qBCMono", x.qBCMono, 4);
        v.amt("adRemICMS", x.adRemICMS, kP24);
        v.amt("vICMSMono", x.vICMSMono, 2);
      } else if (g == "ICMS10") {
        v.text("modBC", x.modBC);
        v.amt("vBC", x.vBC, 2);
        v.amt("pICMS", x.pICMS, kP24);
        v.amt("vICMS", x.vICMS, 2);
        visitIcmsFcp(v, x, true);
        visitIcmsSt(v, x);
        visitIcmsStDeson(v, x);
      } else if (g == "ICMS15") {
        v.amtNZ("qBCMono", x.qBCMono, 4);
        v.amt("adRemICMS", x.adRemICMS, kP24);
        v.amt("vICMSMono", x.vICMSMono, 2);
        v.amtNZ("qBCMonoReten", x.qBCMonoReten, 4);
        v.amt("adRemICMSReten", x.adRemICMSReten, kP24);
        v.amt("vICMSMonoReten", x.vICMSMonoReten, 2);
        // pRedAdRem is written only together with a non-empty motRedAdRem.
        v.when(!x.motRedAdRem.empty(), [&] {
          v.amt("pRedAdRem", x.pRedAdRem, 2);
          v.text("motRedAdRem", x.motRedAdRem);
        });
      } else if (g == "ICMS20") {
        v.text("modBC", x.modBC);
        v.amt("pRedBC", x.pRedBC, kP24);
        v.amt("vBC", x.vBC, 2);
        v.amt("pICMS", x.pICMS, kP24);
        v.amt("vICMS", x.vICMS, 2);
        visitIcmsFcp(v, x, true);
        visitIcmsDeson(v, x);
      } else if (g == "ICMS30") {
        visitIcmsSt(v, x);
        visitIcmsDeson(v, x);
      } else if (g == "ICMS40") {
        visitIcmsDeson(v, x);
      } else if (g == "ICMS51") {
        // ICMS51 writes each value only when non-zero and modBC only when set, so a fully deferred
        // item can carry just orig and CST.
        v.textOpt("modBC", x.modBC);
        v.amtNZ("pRedBC", x.pRedBC, kP24);
        v.textOpt("cBenefRBC", x.cBenefRBC);
        v.amtNZ("vBC", x.vBC, 2);
        v.amtNZ("pICMS", x.pICMS, kP24);
        v.amtNZ("vICMSOp", x.vICMSOp, 2);
        v.amtNZ("pDif", x.pDif, kP24);
        v.amtNZ("vICMSDif", x.vICMSDif, 2);
        v.amtNZ("vICMS", x.vICMS, 2);
        visitIcmsFcp(v, x, true);
        v.when(!x.pFCPDif.isZero(), [&] {
          v.amt("pFCPDif", x.pFCPDif, kP24);
          v.amt("vFCPDif", x.vFCPDif, 2);
          v.amtNZ("vFCPEfet", x.vFCPEfet, 2);
        });
      } else if (g == "ICMS53") {
        v.amtNZ("qBCMono", x.qBCMono, 4);
        v.amtNZ("adRemICMS", x.adRemICMS, kP24);
        v.amtNZ("vICMSMonoOp", x.vICMSMonoOp, 2);
        v.amtNZ("pDif", x.pDif, kP24);
        v.amtNZ("vICMSMonoDif", x.vICMSMonoDif, 2);
        v.amtNZ("vICMSMono", x.vICMSMono, 2);
        v.amtNZ("qBCMonoDif", x.qBCMonoDif, 4);
        v.amtNZ("adRemICMSDif", x.adRemICMSDif, kP24);
      } else if (g == "ICMS60") {
        visitIcmsStRet(v, x, false);
        visitIcmsEfet(v, x);
      } else if (g == "ICMS61") {
        v.amtNZ("qBCMonoRet", x.qBCMonoRet, 4);
        v.amt("adRemICMSRet", x.adRemICMSRet, kP24);
        v.amt("vICMSMonoRet", x.vICMSMonoRet, 2);
      } else if (g == "ICMS70") {
        v.text("modBC", x.modBC);
        v.amt("pRedBC", x.pRedBC, kP24);
        v.amt("vBC", x.vBC, 2);
        v.amt("pICMS", x.pICMS, kP24);
        v.amt("vICMS", x.vICMS, 2);
        visitIcmsFcp(v, x, true);
        visitIcmsSt(v, x);
        visitIcmsDeson(v, x);
        visitIcmsStDeson(v, x);
      } else if (g == "ICMS90") {
        // In ICMS90 the own-ICMS block needs a base or modBC; inside it, the deferral trio needs
        // vICMSOp or pDif. ST and the two exemption blocks follow independently.
        v.when(!x.vBC.isZero() || !x.modBC.empty(), [&] {
          v.text("modBC", x.modBC);
          v.amt("vBC", x.vBC, 2);
          v.amtNZ("pRedBC", x.pRedBC, kP24);
          v.textOpt("cBenefRBC", x.cBenefRBC);
          v.amt("pICMS", x.pICMS, kP24);
          v.when(!x.vICMSOp.isZero() || !x.pDif.isZero(), [&] {
            v.amt("vICMSOp", x.vICMSOp, 2);
            v.amt("pDif", x.pDif, kP24);
            v.amt("vICMSDif", x.vICMSDif, 2);
          });
          v.amt("vICMS", x.vICMS, 2);
          visitIcmsFcp(v, x, true);
          v.when(!x.pFCPDif.isZero(), [&] {
            v.amt("pFCPDif", x.pFCPDif, kP24);
            v.amt("vFCPDif", x.vFCPDif, 2);
            v.amtNZ("vFCPEfet", x.vFCPEfet, 2);
          });
        });
        v.when(!x.vBCST.isZero() || !x.modBCST.empty(), [&] { visitIcmsSt(v, x); });
        visitIcmsDeson(v, x);
        visitIcmsStDeson(v, x);
      } else if (g == "ICMSPart") {
        v.text("modBC", x.modBC);
        v.amt("vBC", x.vBC, 2);
        v.amtNZ("pRedBC", x.pRedBC, kP24);
        v.amt("pICMS", x.pICMS, kP24);
        v.amt("vICMS", x.vICMS, 2);
        visitIcmsSt(v, x);
        // pBCOp and UFST come after the ST block in ICMSPart and are always written.
        v.amt("pBCOp", x.pBCOp, kP24);
        v.text("UFST", x.UFST);
        visitIcmsDeson(v, x);
      } else if (g == "ICMSST") {
        // ICMSST forces the retained block with required set, then the destination ST base and
        // value.
        visitIcmsStRet(v, x, true);
        v.amt("vBCSTDest", x.vBCSTDest, 2);
        v.amt("vICMSSTDest", x.vICMSSTDest, 2);
        visitIcmsEfet(v, x);
      }
    });
  });
}

template <class V>
void visitIpi(V& v, Ipi& x) {
  v.textOpt("CNPJProd", x.CNPJProd);
  v.textOpt("cSelo", x.cSelo);
  v.textOpt("qSelo", x.qSelo);
  v.text("cEnq", x.cEnq);
  // CST 00, 49, 50 and 99 go to IPITrib; any other code, including empty, goes to IPINT, which
  // carries only CST.
  const bool trib = x.CST == "00" || x.CST == "49" || x.CST == "50" || x.CST == "99";
  v.variant(trib ? "IPITrib" : "IPINT", [&](std::string_view g) {
    v.text("CST", x.CST);
    if (g == "IPITrib") {
      // Ad valorem (vBC, pIPI) when qUnid is zero, per unit (qUnid, vUnid) otherwise; vIPI is
      // written in both cases.
      v.when(x.qUnid.isZero(), [&] {
        v.amt("vBC", x.vBC, 2);
        v.amt("pIPI", x.pIPI, kP24);
      });
      v.when(!x.qUnid.isZero(), [&] {
        v.amt("qUnid", x.qUnid, 4);
        v.amt("vUnid", x.vUnid, 4);
      });
      v.amt("vIPI", x.vIPI, 2);
    }
  });
}

template <class V>
void visitPisCofins(V& v, PisCofins& x, const char* tax) {
  const std::string t = tax;
  const std::string& c = x.CST;
  std::string g = t + "Outr";
  // CSTs are compared as strings: 01 and 02 give Aliq, 03 gives Qtde, 04 to 09 give NT, and
  // anything else, including 49, 99 and empty, gives Outr. For tax "COFINS" with CST "06" the
  // group is COFINSNT.
  if (c == "01" || c == "02") g = t + "Aliq";
  else if (c == "03") g = t + "Qtde";
  else if (c >= "04" && c <= "09") g = t + "NT";
  // The rate and value element names come from the tax name: pPIS and vPIS, or pCOFINS and
  // vCOFINS.
  const std::string pName = "p" + t, vName = "v" + t;
  v.variant(g, [&](std::string_view name) {
    v.text("CST", x.CST);
    if (name == t + "Aliq") {
      v.amt("vBC", x.vBC, 2);
      v.amt(pName.c_str(), x.p, kP24);
      v.amt(vName.c_str(), x.v, 2);
    } else if (name == t + "Qtde") {
      v.amt("qBCProd", x.qBCProd, 4);
      v.amt("vAliqProd", x.vAliqProd, 4);
      v.amt(vName.c_str(), x.v, 2);
    } else if (name == t + "Outr") {
      // In the Outr group the quantity basis is used when qBCProd is non-zero, otherwise the value
      // basis; the value element follows either way.
      v.when(x.qBCProd.isZero(), [&] {
        v.amt("vBC", x.vBC, 2);
        v.amt(pName.c_str(), x.p, kP24);
      });
      v.when(!x.qBCProd.isZero(), [&] {
        v.amt("qBCProd", x.qBCProd, 4);
        v.amt("vAliqProd", x.vAliqProd, 4);
      });
      v.amt(vName.c_str(), x.v, 2);
    }
  });
}

template <class V>
void visitPisCofinsSt(V& v, PisCofinsST& x, const char* tax) {
  const std::string t = tax;
  const std::string pName = "p" + t, vName = "v" + t, sName = "indSoma" + t + "ST";
  // The ST group (PISST or COFINSST) is written only when its base, quantity or value is non-zero;
  // its sum indicator is optional and named after the tax.
  v.when(!x.vBC.isZero() || !x.qBCProd.isZero() || !x.v.isZero(), [&] {
    v.group((t + "ST").c_str(), [&] {
      v.when(x.qBCProd.isZero(), [&] {
        v.amt("vBC", x.vBC, 2);
        v.amt(pName.c_str(), x.p, kP24);
      });
      v.when(!x.qBCProd.isZero(), [&] {
        v.amt("qBCProd", x.qBCProd, 4);
        v.amt("vAliqProd", x.vAliqProd, 4);
      });
      v.amt(vName.c_str(), x.v, 2);
      v.textOpt(sName.c_str(), x.indSoma);
    });
  });
}

template <class V>
void visitRate(V& v, GIbsCbsRate& r, const char* p, const char* val) {
  // Shared by gIBSUF, gIBSMun and gCBS: the caller supplies the rate and value names, and the
  // optional deferral, tax-return and reduction groups sit between them.
  v.real(p, r.p, kP24);
  v.opt("gDif", r.gDif, [&](GDif& d) {
    v.real("pDif", d.pDif, kP24);
    v.real("vDif", d.vDif, 2);
  });
  v.opt("gDevTrib", r.gDevTrib, [&](GDevTrib& d) { v.real("vDevTrib", d.vDevTrib, 2); });
  v.opt("gRed", r.gRed, [&](GRed& d) {
    v.real("pRedAliq", d.pRedAliq, kP24);
    v.real("pAliqEfet", d.pAliqEfet, kP24);
  });
  v.real(val, r.v, 2);
}

template <class V>
void visitIbsCbs(V& v, IbsCbs& x) {
  v.text("CST", x.CST);
  v.text("cClassTrib", x.cClassTrib);
  // gIBSCBS holds the base, the three rate groups and the IBS total, then optional
  // regular-taxation and government-purchase groups; gIBSCBSMono is a separate optional group
  // after it.
  v.opt("gIBSCBS", x.gIBSCBS, [&](GIbsCbs& g) {
    v.real("vBC", g.vBC, 2);
    v.group("gIBSUF", [&] { visitRate(v, g.gIBSUF, "pIBSUF", "vIBSUF"); });
    v.group("gIBSMun", [&] { visitRate(v, g.gIBSMun, "pIBSMun", "vIBSMun"); });
    v.real("vIBS", g.vIBS, 2);
    v.group("gCBS", [&] { visitRate(v, g.gCBS, "pCBS", "vCBS"); });
    v.opt("gTribRegular", g.gTribRegular, [&](GTribRegular& r) {
      v.text("CSTReg", r.CSTReg);
      v.text("cClassTribReg", r.cClassTribReg);
      v.real("pAliqEfetRegIBSUF", r.pAliqEfetRegIBSUF, kP24);
      v.real("vTribRegIBSUF", r.vTribRegIBSUF, 2);
      v.real("pAliqEfetRegIBSMun", r.pAliqEfetRegIBSMun, kP24);
      v.real("vTribRegIBSMun", r.vTribRegIBSMun, 2);
      v.real("pAliqEfetRegCBS", r.pAliqEfetRegCBS, kP24);
      v.real("vTribRegCBS", r.vTribRegCBS, 2);
    });
    v.opt("gTribCompraGov", g.gTribCompraGov, [&](GTribCompraGov& c) {
      v.real("pAliqIBSUF", c.pAliqIBSUF, kP24);
      v.real("vTribIBSUF", c.vTribIBSUF, 2);
      v.real("pAliqIBSMun", c.pAliqIBSMun, kP24);
      v.real("vTribIBSMun", c.vTribIBSMun, 2);
      v.real("pAliqCBS", c.pAliqCBS, kP24);
      v.real("vTribCBS", c.vTribCBS, 2);
    });
  });
  v.opt("gIBSCBSMono", x.gIBSCBSMono, [&](GIbsCbsMono& m) {
    v.opt("gMonoPadrao", m.gMonoPadrao, [&](GMonoPadrao& p) {
      v.real("qBCMono", p.qBCMono, 4);
      v.real("adRemIBS", p.adRemIBS, kP24);
      v.real("adRemCBS", p.adRemCBS, kP24);
      v.real("vIBSMono", p.vIBSMono, 2);
      v.real("vCBSMono", p.vCBSMono, 2);
    });
    v.real("vTotIBSMonoItem", m.vTotIBSMonoItem, 2);
    v.real("vTotCBSMonoItem", m.vTotCBSMonoItem, 2);
  });
}

template <class V>
void visitDet(V& v, Det& d) {
  // nItem travels through a string attribute: it is written as a decimal number and read back with
  // atoi, which gives 0 for non-numeric text.
  std::string n = std::to_string(d.nItem);
  v.attr("nItem", n);
  if constexpr (V::kReading) d.nItem = std::atoi(n.c_str());
  v.group("prod", [&] { visitProd(v, d.prod); });
  v.group("imposto", [&] {
    Imposto& i = d.imposto;
    v.amtNZ("vTotTrib", i.vTotTrib, 2);
    // An item without any ICMS code (the IBS/CBS-only debit and credit notes) has no ICMS.
    v.when(!i.ISSQN.has_value() && (V::kReading || !i.ICMS.CST.empty() || !i.ICMS.CSOSN.empty()),
           [&] { visitIcms(v, i.ICMS); });
    v.opt("IPI", i.IPI, [&](Ipi& x) { visitIpi(v, x); });
    // The II group requires no ISSQN and at least one of its four amounts non-zero, mirroring how
    // ICMS is skipped for service items.
    v.when(!i.ISSQN.has_value(), [&] {
      v.when(!i.ii.vBC.isZero() || !i.ii.vII.isZero() || !i.ii.vIOF.isZero() || !i.ii.vDespAdu.isZero(),
             [&] {
               v.group("II", [&] {
                 v.amt("vBC", i.ii.vBC, 2);
                 v.amt("vDespAdu", i.ii.vDespAdu, 2);
                 v.amt("vII", i.ii.vII, 2);
                 v.amt("vIOF", i.ii.vIOF, 2);
               });
             });
    });
    // The ISSQN item group writes the municipality padded to seven digits and all its indicators
    // as required text.
    v.opt("ISSQN", i.ISSQN, [&](Issqn& s) {
      v.amt("vBC", s.vBC, 2);
      v.amt("vAliq", s.vAliq, kP24);
      v.amt("vISSQN", s.vISSQN, 2);
      v.numPad("cMunFG", s.cMunFG, 7);
      v.text("cListServ", s.cListServ);
      v.text("indISS", s.indISS);
      v.text("indIncentivo", s.indIncentivo);
    });
    v.opt("PIS", i.PIS, [&](PisCofins& x) { visitPisCofins(v, x, "PIS"); });
    // PIS-ST follows PIS and COFINS-ST follows COFINS, each written only when it carries a value.
    visitPisCofinsSt(v, i.PISST, "PIS");
    v.opt("COFINS", i.COFINS, [&](PisCofins& x) { visitPisCofins(v, x, "COFINS"); });
    visitPisCofinsSt(v, i.COFINSST, "COFINS");
    // In ICMSUFDest the FCP base, rate and value are left out when zero; the interstate rate uses
    // two fixed decimals.
    v.opt("ICMSUFDest", i.ICMSUFDest, [&](IcmsUFDest& u) {
      v.amt("vBCUFDest", u.vBCUFDest, 2);
      v.amtNZ("vBCFCPUFDest", u.vBCFCPUFDest, 2);
      v.amtNZ("pFCPUFDest", u.pFCPUFDest, kP24);
      v.amt("pICMSUFDest", u.pICMSUFDest, kP24);
      v.amt("pICMSInter", u.pICMSInter, 2);
      v.amt("pICMSInterPart", u.pICMSInterPart, kP24);
      v.amtNZ("vFCPUFDest", u.vFCPUFDest, 2);
      v.amt("vICMSUFDest", u.vICMSUFDest, 2);
      v.amt("vICMSUFRemet", u.vICMSUFRemet, 2);
    });
    v.opt("IBSCBS", i.IBSCBS, [&](IbsCbs& x) { visitIbsCbs(v, x); });
  });
  // The devolved IPI value sits inside its own IPI wrapper after the devolution percentage.
  v.opt("impostoDevol", d.impostoDevol, [&](ImpostoDevol& x) {
    v.amt("pDevol", x.pDevol, 2);
    v.group("IPI", [&] { v.amt("vIPIDevol", x.vIPIDevol, 2); });
  });
  v.textOpt("infAdProd", d.infAdProd);
  // The referenced document key is required and the item number optional.
  v.opt("DFeReferenciado", d.DFeReferenciado, [&](DFeRef& r) {
    v.text("chaveAcesso", r.chaveAcesso);
    v.numOpt("nItem", r.nItem);
  });
}

template <class V>
void visitTotal(V& v, Total& t) {
  // ICMSTot amounts are always written except the destination-UF and monophase ones, which are
  // left out when zero; its monophase quantities use two decimals, while item quantities use four.
  v.group("ICMSTot", [&] {
    IcmsTot& x = t.ICMSTot;
    v.amt("vBC", x.vBC, 2);
    v.amt("vICMS", x.vICMS, 2);
    v.amt("vICMSDeson", x.vICMSDeson, 2);
    v.amtNZ("vFCPUFDest", x.vFCPUFDest, 2);
    v.amtNZ("vICMSUFDest", x.vICMSUFDest, 2);
    v.amtNZ("vICMSUFRemet", x.vICMSUFRemet, 2);
    v.amt("vFCP", x.vFCP, 2);
    v.amt("vBCST", x.vBCST, 2);
    v.amt("vST", x.vST, 2);
    v.amt("vFCPST", x.vFCPST, 2);
    v.amt("vFCPSTRet", x.vFCPSTRet, 2);
    v.amtNZ("qBCMono", x.qBCMono, 2);
    v.amtNZ("vICMSMono", x.vICMSMono, 2);
    v.amtNZ("qBCMonoReten", x.qBCMonoReten, 2);
    v.amtNZ("vICMSMonoReten", x.vICMSMonoReten, 2);
    v.amtNZ("qBCMonoRet", x.qBCMonoRet, 2);
    v.amtNZ("vICMSMonoRet", x.vICMSMonoRet, 2);
    v.amt("vProd", x.vProd, 2);
    v.amt("vFrete", x.vFrete, 2);
    v.amt("vSeg", x.vSeg, 2);
    v.amt("vDesc", x.vDesc, 2);
    v.amt("vII", x.vII, 2);
    v.amt("vIPI", x.vIPI, 2);
    v.amt("vIPIDevol", x.vIPIDevol, 2);
    v.amt("vPIS", x.vPIS, 2);
    v.amt("vCOFINS", x.vCOFINS, 2);
    v.amt("vOutro", x.vOutro, 2);
    v.amt("vNF", x.vNF, 2);
    v.amtNZ("vTotTrib", x.vTotTrib, 2);
  });
  IssqnTot& s = t.ISSQNtot;
  // ISSQNtot appears only when one of its five amounts is non-zero, and then dCompet is required.
  v.when(!s.vServ.isZero() || !s.vBC.isZero() || !s.vISS.isZero() || !s.vPIS.isZero() ||
             !s.vCOFINS.isZero(),
         [&] {
           v.group("ISSQNtot", [&] {
             v.amtNZ("vServ", s.vServ, 2);
             v.amtNZ("vBC", s.vBC, 2);
             v.amtNZ("vISS", s.vISS, 2);
             v.amtNZ("vPIS", s.vPIS, 2);
             v.amtNZ("vCOFINS", s.vCOFINS, 2);
             v.date("dCompet", s.dCompet);
             v.textOpt("cRegTrib", s.cRegTrib);
           });
         });
  RetTrib& r = t.retTrib;
  // retTrib appears only when some retention amount is non-zero, and within it each zero amount is
  // left out.
  v.when(!r.vRetPIS.isZero() || !r.vRetCOFINS.isZero() || !r.vRetCSLL.isZero() || !r.vBCIRRF.isZero() ||
             !r.vIRRF.isZero() || !r.vBCRetPrev.isZero() || !r.vRetPrev.isZero(),
         [&] {
           v.group("retTrib", [&] {
             v.amtNZ("vRetPIS", r.vRetPIS, 2);
             v.amtNZ("vRetCOFINS", r.vRetCOFINS, 2);
             v.amtNZ("vRetCSLL", r.vRetCSLL, 2);
             v.amtNZ("vBCIRRF", r.vBCIRRF, 2);
             v.amtNZ("vIRRF", r.vIRRF, 2);
             v.amtNZ("vBCRetPrev", r.vBCRetPrev, 2);
             v.amtNZ("vRetPrev", r.vRetPrev, 2);
           });
         });
  // Each of gIBS, gCBS and gMono is optional inside IBSCBSTot; the two gIBS sub-groups are always
  // written together.
  v.opt("IBSCBSTot", t.IBSCBSTot, [&](IbsCbsTot& x) {
    v.real("vBCIBSCBS", x.vBCIBSCBS, 2);
    v.opt("gIBS", x.gIBS, [&](GIbsTot& g) {
      v.group("gIBSUF", [&] {
        v.real("vDif", g.gIBSUF.vDif, 2);
        v.real("vDevTrib", g.gIBSUF.vDevTrib, 2);
        v.real("vIBSUF", g.gIBSUF.v, 2);
      });
      v.group("gIBSMun", [&] {
        v.real("vDif", g.gIBSMun.vDif, 2);
        v.real("vDevTrib", g.gIBSMun.vDevTrib, 2);
        v.real("vIBSMun", g.gIBSMun.v, 2);
      });
      v.real("vIBS", g.vIBS, 2);
      v.real("vCredPres", g.vCredPres, 2);
      v.real("vCredPresCondSus", g.vCredPresCondSus, 2);
    });
    v.opt("gCBS", x.gCBS, [&](GCbsTot& g) {
      v.real("vDif", g.vDif, 2);
      v.real("vDevTrib", g.vDevTrib, 2);
      v.real("vCBS", g.vCBS, 2);
      v.real("vCredPres", g.vCredPres, 2);
      v.real("vCredPresCondSus", g.vCredPresCondSus, 2);
    });
    v.opt("gMono", x.gMono, [&](GMonoTot& g) {
      v.real("vIBSMono", g.vIBSMono, 2);
      v.real("vCBSMono", g.vCBSMono, 2);
      v.real("vIBSMonoReten", g.vIBSMonoReten, 2);
      v.real("vCBSMonoReten", g.vCBSMonoReten, 2);
      v.real("vIBSMonoRet", g.vIBSMonoRet, 2);
      v.real("vCBSMonoRet", g.vCBSMonoRet, 2);
    });
  });
  v.realOpt("vProdLiqTot", t.vProdLiqTot, 2);  // not in PL_010 v1.30: only when set
}

template <class V>
void visitVeiculo(V& v, Veiculo& x) {
  // The plate is required, while UF and RNTC are optional; the same layout serves veicTransp and
  // each reboque.
  v.text("placa", x.placa);
  v.textOpt("UF", x.UF);
  v.textOpt("RNTC", x.RNTC);
}

// The alternative of transp written: 1 the vehicle and its trailers, 2 vagao, 3 balsa, 0 none.
inline int transpChoice(const Transp& t) {
  // The vehicle or trailers outrank vagao, which outranks balsa: with both vagao and balsa set,
  // only vagao is written.
  if (t.veicTransp || !t.reboque.empty()) return 1;
  if (!t.vagao.empty()) return 2;
  return t.balsa.empty() ? 0 : 3;
}

template <class V>
void visitTransp(V& v, Transp& t) {
  v.text("modFrete", t.modFrete);
  v.opt("transporta", t.transporta, [&](Transporta& x) {
    v.docOpt(x.CNPJCPF);
    v.textOpt("xNome", x.xNome);
    v.textOpt("IE", x.IE);
    v.textOpt("xEnder", x.xEnder);
    v.textOpt("xMun", x.xMun);
    v.textOpt("UF", x.UF);
  });
  v.opt("retTransp", t.retTransp, [&](RetTransp& r) {
    v.amt("vServ", r.vServ, 2);
    v.amt("vBCRet", r.vBCRet, 2);
    v.amt("pICMSRet", r.pICMSRet, kP24);
    v.amt("vICMSRet", r.vICMSRet, 2);
    v.text("CFOP", r.CFOP);
    v.numPad("cMunFG", r.cMunFG, 7);
  });
  const int choice = transpChoice(t);
  v.when(choice == 1, [&] {
    v.opt("veicTransp", t.veicTransp, [&](Veiculo& x) { visitVeiculo(v, x); });
    v.list("reboque", t.reboque, [&](Veiculo& x) { visitVeiculo(v, x); });
  });
  v.when(choice == 2, [&] { v.textOpt("vagao", t.vagao); });
  v.when(choice == 3, [&] { v.textOpt("balsa", t.balsa); });
  v.list("vol", t.vol, [&](Vol& x) {
    v.textOpt("qVol", x.qVol);
    v.textOpt("esp", x.esp);
    v.textOpt("marca", x.marca);
    v.textOpt("nVol", x.nVol);
    v.amtOpt("pesoL", x.pesoL, 3);
    v.amtOpt("pesoB", x.pesoB, 3);
    // Each seal string is written as nLacre inside its own lacres element.
    v.list("lacres", x.lacres, [&](std::string& s) { v.text("nLacre", s); });
  });
}

template <class V>
void visitObs(V& v, ObsField& o) {
  // xCampo is an attribute and xTexto an element; obsCont and obsFisco use the same shape.
  v.attr("xCampo", o.xCampo);
  v.text("xTexto", o.xTexto);
}

template <class V>
void visitAvulsa(V& v, Avulsa& a) {
  // The issuing agency's CNPJ, name, registration, agent, UF and repEmi are required; the DAR
  // fields and dates are optional.
  v.text("CNPJ", a.CNPJ);
  v.text("xOrgao", a.xOrgao);
  v.text("matr", a.matr);
  v.text("xAgente", a.xAgente);
  v.textOpt("fone", a.fone);
  v.text("UF", a.UF);
  v.textOpt("nDAR", a.nDAR);
  v.dateOpt("dEmi", a.dEmi);
  v.amtOpt("vDAR", a.vDAR, 2);
  v.text("repEmi", a.repEmi);
  v.dateOpt("dPag", a.dPag);
}

template <class V>
void visitCana(V& v, Cana& c) {
  v.text("safra", c.safra);
  v.text("ref", c.ref);
  v.list("forDia", c.forDia, [&](ForDia& f) {
    // Each daily entry carries its day as an attribute and a ten-decimal quantity; deductions are
    // repeated pairs of text and two-decimal value.
    v.attr("dia", f.dia);
    v.real("qtde", f.qtde, kD10);
  });
  v.real("qTotMes", c.qTotMes, kD10);
  v.real("qTotAnt", c.qTotAnt, kD10);
  v.real("qTotGer", c.qTotGer, kD10);
  v.list("deduc", c.deduc, [&](Deduc& d) {
    v.text("xDed", d.xDed);
    v.amt("vDed", d.vDed, 2);
  });
  v.amt("vFor", c.vFor, 2);
  v.amt("vTotDed", c.vTotDed, 2);
  v.amt("vLiqFor", c.vLiqFor, 2);
}

template <class V>
void visitInfNFe(V& v, InfNFe& n) {
  // versao and Id are attributes of infNFe and come before its child groups.
  v.attr("versao", n.versao);
  v.attr("Id", n.Id);
  v.group("ide", [&] { visitIde(v, n.ide); });
  v.group("emit", [&] { visitEmit(v, n.emit); });
  v.opt("avulsa", n.avulsa, [&](Avulsa& a) { visitAvulsa(v, a); });
  // dest is written only when isSet reports content, so an NF-e without recipient has no dest at
  // all.
  v.when(n.dest.isSet(), [&] { v.group("dest", [&] { visitDest(v, n.dest); }); });
  v.opt("retirada", n.retirada, [&](Local& l) { visitLocal(v, l); });
  v.opt("entrega", n.entrega, [&](Local& l) { visitLocal(v, l); });
  v.list("autXML", n.autXML, [&](std::string& s) { v.doc(s); });
  v.list("det", n.det, [&](Det& d) { visitDet(v, d); });
  v.group("total", [&] { visitTotal(v, n.total); });
  v.group("transp", [&] { visitTransp(v, n.transp); });
  // cobr is written only with an invoice or at least one installment; each installment's value is
  // required.
  v.when(n.cobr.fat.has_value() || !n.cobr.dup.empty(), [&] {
    v.group("cobr", [&] {
      v.opt("fat", n.cobr.fat, [&](Fat& f) {
        v.textOpt("nFat", f.nFat);
        v.amtOpt("vOrig", f.vOrig, 2);
        v.amtOpt("vDesc", f.vDesc, 2);
        v.amtOpt("vLiq", f.vLiq, 2);
      });
      v.list("dup", n.cobr.dup, [&](Dup& d) {
        v.textOpt("nDup", d.nDup);
        v.dateOpt("dVenc", d.dVenc);
        v.amt("vDup", d.vDup, 2);
      });
    });
  });
  // pag is always written, even with no detPag entries; the change value is optional.
  v.group("pag", [&] {
    v.list("detPag", n.pag.detPag, [&](DetPag& p) {
      v.textOpt("indPag", p.indPag);
      v.text("tPag", p.tPag);
      v.textOpt("xPag", p.xPag);
      v.amt("vPag", p.vPag, 2);
      v.dateOpt("dPag", p.dPag);
      // CNPJPag and UFPag go together, only when CNPJPag is set.
      v.when(!p.CNPJPag.empty(), [&] {
        v.text("CNPJPag", p.CNPJPag);
        v.text("UFPag", p.UFPag);
      });
      v.opt("card", p.card, [&](Card& c) {
        v.text("tpIntegra", c.tpIntegra);
        v.textOpt("CNPJ", c.CNPJ);
        v.textOpt("tBand", c.tBand);
        v.textOpt("cAut", c.cAut);
        v.textOpt("CNPJReceb", c.CNPJReceb);
        v.textOpt("idTermPag", c.idTermPag);
      });
    });
    v.amtOpt("vTroco", n.pag.vTroco, 2);
  });
  v.opt("infIntermed", n.infIntermed, [&](InfIntermed& i) {
    v.text("CNPJ", i.CNPJ);
    v.text("idCadIntTran", i.idCadIntTran);
  });
  // infAdic is written only when isSet reports content; process references need number and
  // indicator.
  v.when(n.infAdic.isSet(), [&] {
    v.group("infAdic", [&] {
      v.textOpt("infAdFisco", n.infAdic.infAdFisco);
      v.textOpt("infCpl", n.infAdic.infCpl);
      v.list("obsCont", n.infAdic.obsCont, [&](ObsField& o) { visitObs(v, o); });
      v.list("obsFisco", n.infAdic.obsFisco, [&](ObsField& o) { visitObs(v, o); });
      v.list("procRef", n.infAdic.procRef, [&](ProcRef& p) {
        v.text("nProc", p.nProc);
        v.text("indProc", p.indProc);
        v.textOpt("tpAto", p.tpAto);
      });
    });
  });
  v.opt("exporta", n.exporta, [&](Exporta& e) {
    v.text("UFSaidaPais", e.UFSaidaPais);
    v.text("xLocExporta", e.xLocExporta);
    v.textOpt("xLocDespacho", e.xLocDespacho);
  });
  v.opt("compra", n.compra, [&](Compra& c) {
    v.textOpt("xNEmp", c.xNEmp);
    v.textOpt("xPed", c.xPed);
    v.textOpt("xCont", c.xCont);
  });
  v.opt("cana", n.cana, [&](Cana& c) { visitCana(v, c); });
  v.opt("infRespTec", n.infRespTec, [&](InfRespTec& r) {
    v.text("CNPJ", r.CNPJ);
    v.text("xContato", r.xContato);
    v.text("email", r.email);
    v.text("fone", r.fone);
    // idCSRT and hashCSRT go together, only when hashCSRT is set.
    v.when(!r.hashCSRT.empty(), [&] {
      v.text("idCSRT", r.idCSRT);
      v.text("hashCSRT", r.hashCSRT);
    });
  });
}

template <class V>
void visitProt(V& v, ProtNFe& p) {
  v.attr("versao", p.versao);
  v.group("infProt", [&] {
    // The Id attribute of infProt is optional, while tpAmb, verAplic, chNFe, dhRecbto, cStat and
    // xMotivo are required; nProt and digVal are written only when set.
    v.attrOpt("Id", p.Id);
    v.text("tpAmb", p.tpAmb);
    v.text("verAplic", p.verAplic);
    v.text("chNFe", p.chNFe);
    v.dt("dhRecbto", p.dhRecbto);
    v.textOpt("nProt", p.nProt);
    v.textOpt("digVal", p.digVal);
    v.num("cStat", p.cStat);
    v.text("xMotivo", p.xMotivo);
  });
}

}  // namespace fiscal::nfe::layout
