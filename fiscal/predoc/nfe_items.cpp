// The item step of nfBuildDocument: product, import declaration, ICMS in all its forms,
// IBS/CBS, net value, IPI, PIS, COFINS, ISSQN, II, presumed credit and item reference.
#include <string>

#include "fiscal/predoc/nfe_steps.h"
#include "shared/regional.h"
#include "shared/text.h"

namespace fiscal::predoc {

using detail::PreDoc;
namespace nfe = fiscal::nfe;

namespace {

// Turns each numbered item of section "Itens" into a det entry of the NF-e: product data, optional
// import declaration, ICMS by regime and CST, IBS/CBS, IPI, PIS, COFINS, ISSQN, II and presumed
// credit. readItems loops k from 1 and calls readItem for each. readItem fills the product first
// because readIcms looks at its cBenef, and computes the net value last because it subtracts the
// taxes just read. Along the way readItem and readIbsCbs add to sums and the CFOP set in
// BuildState, which the closing totals and the industrialization-return check read afterwards.
// Small helpers map ERP tokens to layout codes.
constexpr const char* kItens = "Itens";

// Checks the origin against the listed codes through checkedCode; an empty origin is written as
// "0".
std::string icmsOrigin(std::string_view v) {
  const std::string code =
      detail::checkedCode(v, {"", "0", "1", "2", "3", "4", "5", "6", "7", "8"}, "TOrigemMercadoria");
  return code.empty() ? "0" : code;
}

// Besides the numeric CSTs, the accepted list holds the empty string and tokens such as "SN",
// "10part" and "41rep".
std::string icmsCst(std::string_view v) {
  return detail::checkedCode(v,
                             {"",   "00", "10", "20", "30", "40",     "41",     "45",    "50",
                              "51", "60", "70", "80", "81", "90",     "91",     "SN",    "10part",
                              "90part", "41rep", "60rep", "02", "15", "53", "61", "01", "12",
                              "13", "14", "21", "72", "73", "74", "20part", "IP"},
                             "TCSTIcms");
}

std::string icmsCsosn(std::string_view v) {
  return detail::checkedCode(v, {"", "101", "102", "103", "201", "202", "203", "300", "400", "500", "900"},
                             "TCSOSNIcms");
}

// Matches the token case-insensitively against the listed motives; anything else, including empty,
// becomes "1". Called only when vICMSDeson is positive.
std::string motDesIcms(std::string_view v) {
  for (std::string_view c : {"1", "2", "3", "4", "5", "6", "7", "8", "9", "10", "11", "12", "16", "90"})
    if (detail::isOneOfIgnoreCase(v, {c})) return std::string(c);
  return "1";
}

// An IPI CST that matches none of the listed codes, case-insensitively, becomes "00".
std::string ipiCst(std::string_view v) {
  for (std::string_view c : {"00", "49", "50", "99", "01", "02", "03", "04", "05", "51", "52", "53", "54", "55"})
    if (detail::isOneOfIgnoreCase(v, {c})) return std::string(c);
  return "00";
}

// type names the code list for checkedCode: "TCSTPIS" or "TCSTCofins".
std::string pisCofinsCst(std::string_view v, std::string_view type) {
  return detail::checkedCode(v,
                             {"01", "02", "03", "04", "05", "06", "07", "08", "09", "49", "50", "51",
                              "52", "53", "54", "55", "56", "60", "61", "62", "63", "64", "65", "66",
                              "67", "70", "71", "72", "73", "74", "75", "98", "99"},
                             type);
}

// Adds one DI with a single addition to the item. The importer's CNPJ/CPF and UF are copied from
// the issuer already in doc, so emit must be filled before the items.
void readImport(const PreDoc& pd, nfe::InfNFe& doc, nfe::Det& det, int k, const std::string& status) {
  nfe::ImportDecl di;
  di.nDI = pd.text(kItens, "Prod_DI_nDi", k);
  di.dDI = detail::toDate(pd.date(kItens, "Prod_DI_dDi", k));
  di.cExportador = pd.text(kItens, "Prod_DI_cExportador", k);
  di.UFDesemb = pd.text(kItens, "Prod_DI_UFDesemb", k);
  di.xLocDesemb = pd.text(kItens, "Prod_DI_xLocDesemb", k);
  di.dDesemb = detail::toDate(pd.date(kItens, "Prod_DI_dDesemb", k));
  di.CNPJCPF = doc.emit.CNPJCPF;
  di.UFTerceiro = doc.emit.enderEmit.UF;
  nfe::Adi adi;
  adi.vDescDI = pd.amount(kItens, "Prod_DI_adi_vDescDI", k);
  adi.nAdicao = pd.integerOfNumber(kItens, "Prod_DI_adi_nAdicao", k);
  adi.nSeqAdic = pd.integerOfNumber(kItens, "Prod_DI_adi_nSeqAdi", k);
  if (status == "Compl") {
    // A complement of an import repeats no manufacturer and no AFRMM.
    adi.cFabricante = "000000000000000";
  } else {
    adi.cFabricante = pd.text(kItens, "Prod_DI_adi_cFabricante", k);
    di.vAFRMM = pd.amount(kItens, "Prod_DI_vAFRMM", k);
  }
  di.adi.push_back(std::move(adi));
  det.prod.DI.push_back(std::move(di));
}

// Steps 1 to 5 of the ICMS; false for the single-phase CST 61, which reads nothing more.
void readIcms(const PreDoc& pd, nfe::InfNFe& doc, nfe::Det& det, int k, const BuildState& st) {
  nfe::Icms& icms = det.imposto.ICMS;
  const bool nfe55 = st.model == 55;
  // The raw code serves as CSOSN for a Simples issuer and as CST otherwise. The branches below
  // compare this raw token, not the validated one.
  const std::string code = pd.text(kItens, "Prod_Imposto_ICMS_CST", k);
  icms.orig = icmsOrigin(pd.text(kItens, "Prod_Imposto_ICMS_orig", k));
  bool stRetained = false;
  auto amt = [&](const char* key) { return pd.amount(kItens, key, k); };
  auto token = [&](const char* key) { return pd.text(kItens, key, k); };

  // Outside Simples, CST 61 stores only the single-phase retained values. It returns before the
  // deferral, retained-ST, interstate and FCP groups.
  if (!st.simplesIssuer && code == "61") {
    icms.CST = "61";
    icms.qBCMonoRet = amt("Prod_Imposto_ICMS_qBCMonoRet");
    icms.adRemICMSRet = amt("Prod_Imposto_ICMS_adRemICMSRet");
    icms.vICMSMonoRet = amt("Prod_Imposto_ICMS_vICMSMonoRet");
    return;
  }

  if (st.simplesIssuer) {
    icms.CSOSN = icmsCsosn(code);
    // The ST base mode is read for each CSOSN that carries ST; an unknown token gives an empty
    // mode.
    if (detail::isOneOf(code, {"201", "202", "203", "500", "900"}))
      icms.modBCST = nfModBCSTFromText(token("Prod_Imposto_ICMS_modBCST"));
    if (nfe55 && detail::isOneOf(code, {"101", "201"})) {
      icms.pCredSN = amt("Prod_Imposto_ICMS_pCredSN");
      icms.vCredICMSSN = amt("Prod_Imposto_ICMS_vCredICMSSN");
    }
    // On model 55, CSOSNs 201 to 203 carry ST values, and their own ICMS is read only for status
    // "DvFor". On model 65 these CSOSNs get nothing beyond the ST base mode.
    if (nfe55 && detail::isOneOf(code, {"201", "202", "203"})) {
      if (st.status == "DvFor") {
        icms.modBC = nfModBCFromText(token("Prod_Imposto_ICMS_modBC"));
        icms.pRedBC = amt("Prod_Imposto_ICMS_pRedBC");
        icms.vBC = amt("Prod_Imposto_ICMS_vBC");
        icms.pICMS = amt("Prod_Imposto_ICMS_pICMS");
        icms.vICMS = amt("Prod_Imposto_ICMS_vICMS");
      }
      icms.vBCST = amt("Prod_Imposto_ICMS_vBCST");
      icms.vICMSST = amt("Prod_Imposto_ICMS_vICMSST");
      icms.pMVAST = amt("Prod_Imposto_ICMS_pMVAST");
      icms.pICMSST = amt("Prod_Imposto_ICMS_pICMSST");
    } else if (nfe55 && code == "500") {
      stRetained = true;
    } else if (code == "900") {
      icms.modBC = nfModBCFromText(token("Prod_Imposto_ICMS_modBC"));
      icms.pRedBC = amt("Prod_Imposto_ICMS_pRedBC");
      icms.vBC = amt("Prod_Imposto_ICMS_vBC");
      icms.pICMS = amt("Prod_Imposto_ICMS_pICMS");
      icms.vICMS = amt("Prod_Imposto_ICMS_vICMS");
      icms.modBCST = nfModBCSTFromText(token("Prod_Imposto_ICMS_modBCST"));
      icms.vBCST = amt("Prod_Imposto_ICMS_vBCST");
      icms.vICMSST = amt("Prod_Imposto_ICMS_vICMSST");
      icms.pMVAST = amt("Prod_Imposto_ICMS_pMVAST");
      icms.pICMSST = amt("Prod_Imposto_ICMS_pICMSST");
    }
  } else {
    icms.CST = icmsCst(code);
    // Retained ST is read for CST 60 on model 55 only.
    stRetained = nfe55 && code == "60";
    icms.modBC = nfModBCFromText(token("Prod_Imposto_ICMS_modBC"));
    icms.pRedBC = amt("Prod_Imposto_ICMS_pRedBC");
    icms.vBC = amt("Prod_Imposto_ICMS_vBC");
    icms.pICMS = amt("Prod_Imposto_ICMS_pICMS");
    icms.vICMS = amt("Prod_Imposto_ICMS_vICMS");
    icms.modBCST = nfModBCSTFromText(token("Prod_Imposto_ICMS_modBCST"));
    icms.pMVAST = amt("Prod_Imposto_ICMS_pMVAST");
    icms.pRedBCST = amt("Prod_Imposto_ICMS_pRedBCST");
    icms.vBCST = amt("Prod_Imposto_ICMS_vBCST");
    icms.pICMSST = amt("Prod_Imposto_ICMS_pICMSST");
    icms.vICMSST = amt("Prod_Imposto_ICMS_vICMSST");
    icms.vICMSDeson = amt("Prod_Imposto_ICMS_vICMSDeson");
    // A positive desonerated amount sets the motive and indDeduzDeson "1"; otherwise both stay
    // unset.
    if (icms.vICMSDeson > nfe::Amount()) {
      icms.motDesICMS = motDesIcms(token("Prod_Imposto_ICMS_motDesICMS"));
      icms.indDeduzDeson = "1";
    }
  }

  icms.cBenefRBC = token("Prod_Imposto_ICMS_cBenefRBC");
  // Deferral values are read only for code "51" with a benefit code on the ICMS or on the product.
  // p.cBenef is set by readItem before this call.
  if ((!icms.cBenefRBC.empty() || !det.prod.cBenef.empty()) && code == "51") {
    icms.pDif = amt("Prod_Imposto_ICMS_pDif");
    icms.vICMSDif = amt("Prod_Imposto_ICMS_vICMSDif");
    icms.vICMSOp = amt("Prod_Imposto_ICMS_vICMSOp");
  }
  if (stRetained) {
    icms.vICMSSubstituto = amt("Prod_Imposto_ICMS_vICMSSubstituto");
    icms.pST = amt("Prod_Imposto_ICMS_pST");
    icms.vBCSTRet = amt("Prod_Imposto_ICMS_vBCSTRet");
    icms.vICMSSTRet = amt("Prod_Imposto_ICMS_vICMSSTRet");
    // Effective ICMS goes with retained ST only when icmsEfetivo is on and the buyer is a final
    // consumer (indFinal "1").
    if (pd.ctx().icmsEfetivo && doc.ide.indFinal == "1") {
      icms.vBCEfet = amt("Prod_Imposto_ICMS_vBCEfet");
      icms.pRedBCEfet = amt("Prod_Imposto_ICMS_pRedBCEfet");
      icms.pICMSEfet = amt("Prod_Imposto_ICMS_pICMSEfet");
      icms.vICMSEfet = amt("Prod_Imposto_ICMS_vICMSEfet");
    }
  }

  const nfe::Amount pICMSInter = amt("Prod_Imposto_ICMSUFDest_pICMSInter");
  // The destination-UF group is written only when the interstate rate is positive.
  if (pICMSInter > nfe::Amount()) {
    nfe::IcmsUFDest u;
    u.vBCUFDest = amt("Prod_Imposto_ICMSUFDest_vBCUFDest");
    u.pICMSUFDest = amt("Prod_Imposto_ICMSUFDest_pICMSUFDest");
    u.pICMSInter = pICMSInter;
    u.pICMSInterPart = amt("Prod_Imposto_ICMSUFDest_pICMSInterPart");
    u.vICMSUFRemet = amt("Prod_Imposto_ICMSUFDest_vICMSUFRemet");
    u.vICMSUFDest = amt("Prod_Imposto_ICMSUFDest_vICMSUFDest");
    u.vBCFCPUFDest = amt("Prod_Imposto_ICMSUFDest_vBCFCPUFDest");
    u.pFCPUFDest = amt("Prod_Imposto_ICMSUFDest_pFCPUFDest");
    u.vFCPUFDest = amt("Prod_Imposto_ICMSUFDest_vFCPUFDest");
    det.imposto.ICMSUFDest = u;
  }

  const nfe::Amount vBCFCP = amt("Prod_Imposto_ICMS_vBCFCP");
  const nfe::Amount pFCP = amt("Prod_Imposto_ICMS_pFCP");
  // Each FCP group needs both base and rate above zero; if either is missing, the value is dropped
  // too.
  if (vBCFCP > nfe::Amount() && pFCP > nfe::Amount()) {
    icms.vBCFCP = vBCFCP;
    icms.pFCP = pFCP;
    icms.vFCP = amt("Prod_Imposto_ICMS_vFCP");
  }
  const nfe::Amount vBCFCPST = amt("Prod_Imposto_ICMS_vBCFCPSt");
  const nfe::Amount pFCPST = amt("Prod_Imposto_ICMS_pFCPST");
  if (vBCFCPST > nfe::Amount() && pFCPST > nfe::Amount()) {
    icms.vBCFCPST = vBCFCPST;
    icms.pFCPST = pFCPST;
    icms.vFCPST = amt("Prod_Imposto_ICMS_vFCPST");
  }
}

// Converts one IBS/CBS part through detail::toAmount. Every IBS/CBS sum in BuildState is built
// from parts converted here.
nfe::Amount totalPart(double v) { return detail::toAmount(v, "IBS/CBS"); }

// One of gIBSUF, gIBSMun, gCBS: the key prefix names it, the last two keys its rate and value.
nfe::GIbsCbsRate readRate(const PreDoc& pd, int k, const std::string& prefix, const char* rateKey,
                          const char* valueKey) {
  // The deferral, return and reduction subgroups are present only when one of their values is
  // nonzero. Rate and value are always set, and read as zero when absent.
  nfe::GIbsCbsRate r;
  const double pDif = pd.real(kItens, prefix + "gDif_pDif", k);
  const double vDif = pd.real(kItens, prefix + "gDif_vDif", k);
  const double vDevTrib = pd.real(kItens, prefix + "gDevTrib_vDevTrib", k);
  const double pRedAliq = pd.real(kItens, prefix + "gRed_pRedAliq", k);
  const double pAliqEfet = pd.real(kItens, prefix + "gRed_pAliqEfet", k);
  if (pDif != 0 || vDif != 0) r.gDif = nfe::GDif{pDif, vDif};
  if (vDevTrib != 0) r.gDevTrib = nfe::GDevTrib{vDevTrib};
  if (pRedAliq != 0 || pAliqEfet != 0) r.gRed = nfe::GRed{pRedAliq, pAliqEfet};
  r.p = pd.real(kItens, prefix + rateKey, k);
  r.v = pd.real(kItens, prefix + valueKey, k);
  return r;
}

// The Tipo key selects the form: "M" is single-phase, "R" is regular taxation, and anything else
// (default "N") uses the per-sphere rates. Each tax value read is also added to its running sum in
// st.
void readIbsCbs(const PreDoc& pd, nfe::Det& det, int k, BuildState& st) {
  nfe::IbsCbs t;
  t.CST = detail::ibsCbsCst(pd.text(kItens, "Prod_Imposto_IBSCBS_CST", k));
  t.cClassTrib = pd.text(kItens, "Prod_Imposto_IBSCBS_cClassTrib", k);
  const std::string form = pd.text(kItens, "Prod_Imposto_IBSCBS_Tipo", k, "N");
  auto real = [&](const std::string& key) { return pd.real(kItens, key, k); };
  const std::string g = "Prod_Imposto_IBSCBS_gIBSCBS_";
  if (form == "M") {
    nfe::GMonoPadrao m;
    m.qBCMono = real("Prod_Imposto_IBSCBS_gIBSCBSMono_qBCMono");
    m.adRemCBS = real("Prod_Imposto_IBSCBS_gIBSCBSMono_adRemCBS");
    m.vCBSMono = real("Prod_Imposto_IBSCBS_gIBSCBSMono_vCBSMono");
    st.cbsMono += totalPart(m.vCBSMono);
    m.qBCMono = real("Prod_Imposto_IBSCBS_gIBSCBSMono_qBCMono");
    m.adRemIBS = real("Prod_Imposto_IBSCBS_gIBSCBSMono_adRemIBS");
    m.vIBSMono = real("Prod_Imposto_IBSCBS_gIBSCBSMono_vIBSMono");
    st.ibsMono += totalPart(m.vIBSMono);
    // qBCMono is a quantity: a single-phase item adds nothing to the value base total.
    nfe::GIbsCbsMono mono;
    mono.gMonoPadrao = m;
    mono.vTotIBSMonoItem = m.vIBSMono;
    mono.vTotCBSMonoItem = m.vCBSMono;
    t.gIBSCBSMono = mono;
  } else {
    nfe::GIbsCbs r;
    r.vBC = real(g + "vBC");
    // Only items that are not single-phase add their vBC to the base total.
    st.ibsCbsBase += totalPart(r.vBC);
    const std::string regular = pd.text(kItens, "Prod_Imposto_IBSCBS_Tipo", k, "N");
    if (regular == "R") {
      nfe::GTribRegular tr;
      tr.CSTReg = t.CST;
      tr.cClassTribReg = t.cClassTrib;
      tr.pAliqEfetRegIBSUF = real(g + "gTribRegular_pAliqEfetRegIBSUF");
      tr.vTribRegIBSUF = real(g + "gTribRegular_vTribRegIBSUF");
      st.ibsUF += totalPart(tr.vTribRegIBSUF);
      tr.pAliqEfetRegIBSMun = real(g + "gTribRegular_pAliqEfetRegIBSMun");
      tr.vTribRegIBSMun = real(g + "gTribRegular_vTribRegIBSMun");
      st.ibsMun += totalPart(tr.vTribRegIBSMun);
      tr.pAliqEfetRegCBS = real(g + "gTribRegular_pAliqEfetRegCBS");
      tr.vTribRegCBS = real(g + "gTribRegular_vTribRegCBS");
      st.cbs += totalPart(tr.vTribRegCBS);
      r.gTribRegular = tr;
    } else {
      r.gIBSUF = readRate(pd, k, g + "gIBSUF_", "pIBSUF", "vIBSUF");
      st.ibsUF += totalPart(r.gIBSUF.v);
      r.gIBSMun = readRate(pd, k, g + "gIBSMun_", "pIBSMun", "vIBSMun");
      st.ibsMun += totalPart(r.gIBSMun.v);
      // Example: vIBSUF 1.50 and vIBSMun 0.30 give vIBS 1.80, which is added to st.vIBS. The "R"
      // branch above leaves st.vIBS unchanged.
      r.vIBS = r.gIBSUF.v + r.gIBSMun.v;
      st.vIBS += totalPart(r.vIBS);
      r.gCBS = readRate(pd, k, g + "gCBS_", "pCBS", "vCBS");
      st.cbs += totalPart(r.gCBS.v);
    }
    // The government-purchase group is added to both the regular and the per-sphere form.
    if (st.governmentPurchase) {
      nfe::GTribCompraGov cg;
      cg.pAliqIBSUF = real(g + "gTribCompraGov_pAliqIBSUF");
      cg.vTribIBSUF = real(g + "gTribCompraGov_vTribIBSUF");
      cg.pAliqIBSMun = real(g + "gTribCompraGov_pAliqIBSMun");
      cg.vTribIBSMun = real(g + "gTribCompraGov_vTribIBSMun");
      cg.pAliqCBS = real(g + "gTribCompraGov_pAliqCBS");
      cg.vTribCBS = real(g + "gTribCompraGov_vTribCBS");
      r.gTribCompraGov = cg;
    }
    t.gIBSCBS = r;
  }
  det.imposto.IBSCBS = t;
}

// One reader serves PIS and COFINS, chosen by cofins, since both groups share the same fields.
nfe::PisCofins readPisCofins(const PreDoc& pd, int k, const std::string& cst, bool cofins) {
  nfe::PisCofins x;
  x.CST = cst;
  auto amt = [&](const char* key) { return pd.amount(kItens, key, k); };
  if (cofins) {
    x.vBC = amt("Prod_Imposto_COFINS_vBC");
    x.p = amt("Prod_Imposto_COFINS_pCOFINS");
    x.v = amt("Prod_Imposto_COFINS_vCOFINS");
    x.qBCProd = amt("Prod_Imposto_COFINS_qBCProd");
    x.vAliqProd = amt("Prod_Imposto_COFINS_vAliqProd");
  } else {
    x.vBC = amt("Prod_Imposto_PIS_vBC");
    x.p = amt("Prod_Imposto_PIS_pPIS");
    x.qBCProd = amt("Prod_Imposto_PIS_qBCProd");
    x.vAliqProd = amt("Prod_Imposto_PIS_vAliqProd");
    x.v = amt("Prod_Imposto_PIS_vPIS");
  }
  return x;
}

// Same for the ST groups. readItem writes them whenever the matching CST is present, even when
// every ST value is zero.
nfe::PisCofinsST readPisCofinsSt(const PreDoc& pd, int k, bool cofins) {
  nfe::PisCofinsST x;
  auto amt = [&](const char* key) { return pd.amount(kItens, key, k); };
  if (cofins) {
    x.vBC = amt("Prod_Imposto_COFINSST_vBC");
    x.p = amt("Prod_Imposto_COFINSST_pCOFINS");
    x.qBCProd = amt("Prod_Imposto_COFINSST_qBCProd");
    x.vAliqProd = amt("Prod_Imposto_COFINSST_vAliqProd");
    x.v = amt("Prod_Imposto_COFINSST_vCOFINS");
  } else {
    x.vBC = amt("Prod_Imposto_PISST_vBc");
    x.p = amt("Prod_Imposto_PISST_pPis");
    x.qBCProd = amt("Prod_Imposto_PISST_qBCProd");
    x.vAliqProd = amt("Prod_Imposto_PISST_vAliqProd");
    x.v = amt("Prod_Imposto_PISST_vPIS");
  }
  return x;
}

// Appends a new det and fills it in place. nItem is k, so items are numbered from 1 in
// pre-document order.
void readItem(const PreDoc& pd, nfe::InfNFe& doc, int k, BuildState& st) {
  doc.det.emplace_back();
  nfe::Det& det = doc.det.back();
  nfe::Prod& p = det.prod;
  auto text = [&](const char* key) { return pd.text(kItens, key, k); };
  auto amt = [&](const char* key) { return pd.amount(kItens, key, k); };

  const nfe::Amount vProd = amt("Prod_vProd");
  det.nItem = k;
  p.cProd = text("Prod_cProd");
  p.xProd = text("Prod_xProd");
  p.nFCI = text("Prod_nFCI");
  p.NCM = text("Prod_NCM");
  p.CEST = text("Prod_CEST");
  p.EXTIPI = text("Prod_EXTIPI");
  // The ERP writes the CFOP with its dot ("5.102"); the layout takes the digits.
  const std::string cfop = text("Prod_CFOP");
  p.CFOP = shared::onlyDigits(cfop);
  p.cEAN = text("Prod_cEAN");
  p.uCom = text("Prod_uCom");
  p.qCom = amt("Prod_qCom");
  p.vUnCom = pd.real(kItens, "Prod_vUnCom", k);
  p.vProd = vProd;
  p.cEANTrib = text("Prod_cEANTrib");
  p.uTrib = text("Prod_uTrib");
  p.qTrib = amt("Prod_qTrib");
  p.vUnTrib = pd.real(kItens, "Prod_vUnTrib", k);
  p.vOutro = amt("Prod_vOutro");
  p.vFrete = amt("Prod_vFrete");
  p.vSeg = amt("Prod_vSeg");
  p.vDesc = amt("Prod_vDesc");
  p.cBenef = text("Prod_cBenef");
  const std::string infAdProd = text("Prod_infAdProd");
  if (!infAdProd.empty()) det.infAdProd = infAdProd;
  const std::string xPed = text("Prod_xPed");
  if (!xPed.empty()) {
    p.xPed = xPed;
    // The order item number is read only alongside a purchase order number.
    p.nItemPed = std::to_string(pd.integer(kItens, "Prod_nItemPed", k));
  }
  const std::string anp = text("Prod_comb_cProdANP");
  if (!anp.empty()) {
    nfe::Comb c;
    long long v = 0;
    // A product code that is not numeric, or lies outside 0 to 999999999, becomes 0.
    c.cProdANP = shared::parseInt(anp, v) && v >= 0 && v <= 999999999 ? static_cast<int>(v) : 0;
    c.UFCons = text("Prod_comb_UFcons");
    c.descANP = text("Prod_comb_descANP");
    p.comb = c;
  }

  // An item carries an import declaration for status "Impor", or for a complement whose
  // Ide_StatusCompl is "Impor".
  const bool importItem =
      st.status == "Impor" || (st.status == "Compl" && pd.text("Identificacao", "Ide_StatusCompl") == "Impor");
  if (importItem) readImport(pd, doc, det, k, st.status);

  det.imposto.vTotTrib = amt("Prod_Imposto_vTotTrib");
  // Runs after the product fields because its deferral step reads p.cBenef.
  readIcms(pd, doc, det, k, st);

  if (pd.ctx().ativaIBSCBS) readIbsCbs(pd, det, k, st);

  const std::string ipiCode = text("Prod_Imposto_IPI_CST");
  // The IPI group is written only with a CST; a missing cEnq defaults to "999".
  if (!ipiCode.empty()) {
    nfe::Ipi ipi;
    ipi.CST = ipiCst(ipiCode);
    ipi.pIPI = amt("Prod_Imposto_IPI_pIPI");
    ipi.vBC = amt("Prod_Imposto_IPI_vBC");
    ipi.vIPI = amt("Prod_Imposto_IPI_vIPI");
    ipi.cEnq = pd.text(kItens, "Prod_Imposto_IPI_cEnq", k, "999");
    det.imposto.IPI = ipi;
  }
  const nfe::Amount vIPIDevol = amt("Prod_Imposto_IPI_vIPIDevol");
  // The returned-IPI group is written only for a positive value.
  if (vIPIDevol > nfe::Amount()) {
    nfe::ImpostoDevol dv;
    dv.vIPIDevol = vIPIDevol;
    dv.pDevol = amt("Prod_Imposto_IPI_pDevol");
    det.impostoDevol = dv;
  }

  const std::string pisCode = text("Prod_Imposto_PIS_CST");
  // PIS and its ST group are omitted when the item has no PIS CST; COFINS below follows the same
  // rule.
  if (!pisCode.empty()) {
    const std::string cst = pisCofinsCst(pisCode, "TCSTPIS");
    det.imposto.PIS = readPisCofins(pd, k, cst, false);
    det.imposto.PISST = readPisCofinsSt(pd, k, false);
  }
  const std::string cofinsCode = text("Prod_Imposto_COFINS_CST");
  if (!cofinsCode.empty()) {
    const std::string cst = pisCofinsCst(cofinsCode, "TCSTCofins");
    det.imposto.COFINS = readPisCofins(pd, k, cst, true);
    det.imposto.COFINSST = readPisCofinsSt(pd, k, true);
  }

  const std::string cListServ = text("Prod_Imposto_ISSQN_cListServ");
  // The ISSQN group is written only when a service list code is present.
  if (!cListServ.empty()) {
    nfe::Issqn s;
    s.cListServ = cListServ;
    s.vBC = amt("Prod_Imposto_ISSQN_vBC");
    s.vAliq = amt("Prod_Imposto_ISSQN_vAliq");
    s.vISSQN = amt("Prod_Imposto_ISSQN_vISSQN");
    s.cMunFG = pd.integerOfNumber(kItens, "Prod_Imposto_ISSQN_cMunFG", k);
    det.imposto.ISSQN = s;
  }
  det.imposto.ii.vBC = amt("Prod_Imposto_II_vBc");
  det.imposto.ii.vII = amt("Prod_Imposto_II_vII");
  det.imposto.ii.vIOF = amt("Prod_Imposto_II_vIOF");
  det.imposto.ii.vDespAdu = amt("Prod_Imposto_II_vDespAdu");

  // The net value once every tax of the item is known.
  if (pd.ctx().ativaProdLiq) {
    // Example: vProd 100, vICMS 18, PIS 1.65 and COFINS 7.60 give a net of 72.75; with qCom 5 the
    // unit net is 14.55. IBS and CBS are subtracted only for the form that is not single-phase.
    nfe::Amount net = p.vProd - det.imposto.ICMS.vICMS;
    if (det.imposto.PIS) net -= det.imposto.PIS->v;
    if (det.imposto.COFINS) net -= det.imposto.COFINS->v;
    if (det.imposto.IBSCBS && det.imposto.IBSCBS->gIBSCBS) {
      net -= totalPart(det.imposto.IBSCBS->gIBSCBS->vIBS);
      net -= totalPart(det.imposto.IBSCBS->gIBSCBS->gCBS.v);
    }
    p.vProdLiq = net;
    // An item without quantity has no unit net value.
    p.vUnComLiq = p.qCom.isZero() ? 0.0 : net.toDouble() / p.qCom.toDouble();
    st.netValue += net;
  }

  // The dotted CFOP, not its digits, goes into st.cfops, because readItems and buildClosing
  // compare against dotted forms such as "5.902".
  st.cfops.insert(cfop);

  if (!st.simplesIssuer) {
    // Presumed credit is read only outside Simples and only with a positive rate.
    const nfe::Amount pCred = amt("Prod_CredPresumido_pCredPresumido");
    if (pCred > nfe::Amount()) {
      nfe::GCred g;
      g.cCredPresumido = text("Prod_CredPresumido_cCredPresumido");
      g.pCredPresumido = pCred.toDouble();
      g.vCredPresumido = pd.real(kItens, "Prod_CredPresumido_vCredPresumido", k);
      p.gCred.push_back(g);
    }
  }

  if (st.refPerItemMode) {
    // A per-item document reference is written only in refPerItemMode and only when the access key
    // is non-empty after cleaning.
    const std::string key = detail::cleanId(text("Prod_DFeReferenciado_chaveAcesso"));
    if (!key.empty()) det.DFeReferenciado = nfe::DFeRef{key, pd.integer(kItens, "Prod_DFeReferenciado_item", k)};
  }
}

}  // namespace

// Unknown tokens, including an empty one, give an empty mode string.
std::string nfModBCFromText(std::string_view token) {
  if (token == "dbiMargemValorAgregado") return "0";
  if (token == "dbiPauta") return "1";
  if (token == "dbiPrecoTabelado") return "2";
  if (token == "dbiValorOperacao") return "3";
  return {};
}

// The ST numbering differs from the own-ICMS one: a price-list token gives "0" here but "2" in
// nfModBCFromText.
std::string nfModBCSTFromText(std::string_view token) {
  if (token == "dbisPrecoTabelado") return "0";
  if (token == "dbisListaNegativa") return "1";
  if (token == "dbisListaPositiva") return "2";
  if (token == "dbisListaNeutra") return "3";
  if (token == "dbisMargemValorAgregado") return "4";
  if (token == "dbisPauta") return "5";
  return {};
}

// Reads nProdItens items in order; a count of zero or less reads none. It then flags an
// industrialization return when both CFOPs of any listed pair appear among the items, e.g. "5.902"
// with "5.101".
void readItems(const PreDoc& pd, nfe::InfNFe& doc, BuildState& st) {
  const int count = pd.integer(kItens, "nProdItens");
  // The layout takes at most 990 items; a larger count is a damaged pre-document.
  if (count > 990)
    throw std::runtime_error("Quantidade de itens inválida (nProdItens = " + std::to_string(count) +
                             "): o limite é 990");
  for (int k = 1; k <= count; ++k) readItem(pd, doc, k, st);
  static constexpr std::pair<const char*, const char*> kReturnPairs[] = {
      {"5.902", "5.101"}, {"6.902", "6.101"}, {"5.902", "5.124"},
      {"6.902", "6.124"}, {"5.925", "5.125"}, {"6.925", "6.125"}};
  for (const auto& [a, b] : kReturnPairs)
    if (st.cfops.count(a) && st.cfops.count(b)) st.industrializationReturn = true;
}

}  // namespace fiscal::predoc
