// The closing steps of nfBuildDocument: purchase, totals, the zero-total refusal, transport,
// payments and billing (nfBuildPayments), additional information, responsible technician.
#include <string>

#include "fiscal/predoc/nfe_steps.h"
#include "shared/text.h"

namespace fiscal::predoc {

using detail::PreDoc;
namespace nfe = fiscal::nfe;

namespace {

// Assembles the closing groups of an NF-e from the pre-document through PreDoc: purchase, totals,
// transport, payments with billing, additional information and the responsible technician.
// buildClosing runs them in a fixed order and relies on sums in BuildState (net value, IBS/CBS
// parts, CFOP set, return flag) that the item step filled earlier. The vNF it reads from the
// totals goes on to nfBuildPayments. That function merges payment lines, derives duplicates and
// the invoice, and balances change or a shortfall against that total. Lookup helpers turn the
// ERP's enum tokens into layout codes.
constexpr const char* kPag = "Pagamentos";

// Maps a payment-form token to its two-digit tPag by a linear search of the table. Any token not
// listed, including an empty one, yields "99", and nfBuildPayments then fills xPag for it.
std::string paymentCode(std::string_view token) {
  static constexpr std::pair<std::string_view, const char*> kTable[] = {
      {"fpDinheiro", "01"},           {"fpCheque", "02"},
      {"fpCartaoCredito", "03"},      {"fpCartaoDebito", "04"},
      {"fpCreditoLoja", "05"},        {"fpValeAlimentacao", "10"},
      {"fpValeRefeicao", "11"},       {"fpValePresente", "12"},
      {"fpValeCombustivel", "13"},    {"fpDuplicataMercantil", "14"},
      {"fpBoletoBancario", "15"},     {"fpDepositoBancario", "16"},
      {"fpPagamentoInstantaneo", "17"}, {"fpTransfBancario", "18"},
      {"fpProgramaFidelidade", "19"}, {"fpPagamentoInstantaneoEstatico", "20"},
      {"fpSemPagamento", "90"},       {"fpPagamentoPosterior", "91"},
      {"fpRegimeEspecial", "98"}};
  for (const auto& [t, c] : kTable)
    if (t == token) return c;
  return "99";
}

// The brand code is the token's position plus one, padded to two digits: "bcVisa" at index 0 gives
// "01", "bcAlelo" at index 9 gives "10", "bcTicket" at index 26 gives "27". Inserting into or
// reordering the list shifts every later code. An unknown or empty token gives "99".
std::string cardBrand(std::string_view token) {
  static constexpr std::string_view kBrands[] = {
      "bcVisa",      "bcMasterCard", "bcAmericanExpress", "bcSorocred", "bcDinersClub", "bcElo",
      "bcHipercard", "bcAura",       "bcCabal",           "bcAlelo",    "bcBanesCard",  "bcCalCard",
      "bcCredz",     "bcDiscover",   "bcGoodCard",        "bcGreenCard", "bcHiper",     "bcJcB",
      "bcMais",      "bcMaxVan",     "bcPolicard",        "bcRedeCompras", "bcSodexo",  "bcValeCard",
      "bcVerocheque", "bcVR",        "bcTicket"};
  for (std::size_t i = 0; i < std::size(kBrands); ++i) {
    if (kBrands[i] == token) {
      const int code = static_cast<int>(i) + 1;
      return (code < 10 ? "0" : "") + std::to_string(code);
    }
  }
  return "99";
}

// Copies the totals from section "Totais" into the ICMS, ISSQN and withholding groups. The
// net-value and IBS/CBS totals instead come from sums that readItem and readIbsCbs built in st, so
// this must run after the items.
void readTotals(const PreDoc& pd, nfe::Total& total, const BuildState& st) {
  const char* s = "Totais";
  auto amt = [&](const char* key) { return pd.amount(s, key); };
  nfe::IcmsTot& t = total.ICMSTot;
  const nfe::Amount vNF = amt("Total_ICMSTot_vNF");
  if (pd.ctx().ativaProdLiq) total.vProdLiqTot = st.netValue.toDouble();
  t.vProd = amt("Total_ICMSTot_vProd");
  t.vNF = vNF;
  t.vBC = amt("Total_ICMSTot_vBC");
  t.vICMS = amt("Total_ICMSTot_vICMS");
  t.vBCST = amt("Total_ICMSTot_vBCST");
  t.vST = amt("Total_ICMSTot_vST");
  t.vICMSDeson = amt("Total_ICMSTot_vICMSDeson");
  t.vFCPUFDest = amt("Total_ICMSTot_vFCPUFDest");
  t.vICMSUFDest = amt("Total_ICMSTot_vICMSUFDest");
  t.vICMSUFRemet = amt("Total_ICMSTot_vICMSUFRemet");
  t.qBCMonoRet = amt("Total_ICMSTot_qBCMonoRet");
  t.vICMSMonoRet = amt("Total_ICMSTot_vICMSMonoRet");
  t.vFCP = amt("Total_ICMSTot_vFCP");
  t.vFCPST = amt("Total_ICMSTot_vFCPST");
  t.vFrete = amt("Total_ICMSTot_vFrete");
  t.vSeg = amt("Total_ICMSTot_vSeg");
  t.vDesc = amt("Total_ICMSTot_vDesc");
  t.vOutro = amt("Total_ICMSTot_vOutro");
  t.vII = amt("Total_ICMSTot_vII");
  t.vIPI = amt("Total_ICMSTot_vIPI");
  const nfe::Amount vIPIDevol = amt("Total_ICMSTot_vIPIDevol");
  // A nonzero returned-IPI value moves the IPI into vIPIDevol and leaves vIPI zero, so the two are
  // never both filled.
  if (!vIPIDevol.isZero()) {
    t.vIPIDevol = vIPIDevol;
    t.vIPI = nfe::Amount();
  } else {
    t.vIPI = amt("Total_ICMSTot_vIPI");
  }
  t.vPIS = amt("Total_ICMSTot_vPIS");
  t.vCOFINS = amt("Total_ICMSTot_vCOFINS");
  t.vTotTrib = amt("Total_ICMSTot_vTotTrib");
  nfe::IssqnTot& i = total.ISSQNtot;
  i.vServ = amt("Total_ISSQNtot_vServ");
  i.vBC = amt("Total_ISSQNTot_vBC");
  i.vISS = amt("Total_ISSQNTot_vISS");
  i.vPIS = amt("Total_ISSQNTot_vPIS");
  i.vCOFINS = amt("Total_ISSQNTot_vCOFINS");
  nfe::RetTrib& r = total.retTrib;
  r.vRetPIS = amt("Total_retTrib_vRetPIS");
  r.vRetCOFINS = amt("Total_retTrib_vRetCOFINS");
  r.vRetCSLL = amt("Total_retTrib_vRetCSLL");
  r.vBCIRRF = amt("Total_retTrib_vBCIRRF");
  r.vIRRF = amt("Total_retTrib_vIRRF");
  r.vBCRetPrev = amt("Total_retTrib_vBCRetPrev");
  r.vRetPrev = amt("Total_retTrib_vRetPrev");

  if (pd.ctx().ativaIBSCBS) {
    nfe::IbsCbsTot x;
    x.vBCIBSCBS = st.ibsCbsBase.toDouble();
    nfe::GIbsTot g;
    g.gIBSUF.v = st.ibsUF.toDouble();
    g.gIBSMun.v = st.ibsMun.toDouble();
    g.vIBS = st.vIBS.toDouble();
    x.gIBS = g;
    nfe::GCbsTot c;
    c.vCBS = st.cbs.toDouble();
    x.gCBS = c;
    nfe::GMonoTot m;
    m.vIBSMono = st.ibsMono.toDouble();
    m.vCBSMono = st.cbsMono.toDouble();
    x.gMono = m;
    total.IBSCBSTot = x;
  }
}

// Model 65 always gets modFrete "9" and no transporter, vehicle or volume. For other models, an
// unrecognised or empty mode token keeps the default "0".
void readTransport(const PreDoc& pd, nfe::Transp& tr, int model) {
  if (model == 65) {
    tr.modFrete = "9";
    return;
  }
  const char* s = "Transporte";
  tr.modFrete = "0";
  const std::string mod = pd.text(s, "Trans_modFrete");
  if (mod == "mfContaEmitente") tr.modFrete = "0";
  else if (mod == "mfContaDestinatario") tr.modFrete = "1";
  else if (mod == "mfContaTerceiros") tr.modFrete = "2";
  else if (mod == "mfProprioRemetente") tr.modFrete = "3";
  else if (mod == "mfProprioDestinatario") tr.modFrete = "4";
  else if (mod == "mfSemFrete") tr.modFrete = "9";
  const std::string name = pd.text(s, "Transporta_xNome");
  // The vehicle is read only inside a named transporter, so a plate without a transporter name is
  // dropped.
  if (!name.empty()) {
    nfe::Transporta t;
    t.xNome = name;
    t.CNPJCPF = detail::cleanId(pd.text(s, "Transporta_CNPJCPF"));
    t.IE = pd.text(s, "Transporta_IE");
    t.xEnder = pd.text(s, "Transporta_xEnder");
    t.xMun = pd.text(s, "Transporta_xMun");
    t.UF = pd.text(s, "Transporta_UF");
    tr.transporta = t;
    const std::string placa = pd.text(s, "veicTransp_placa");
    if (!placa.empty()) {
      nfe::Veiculo v;
      v.placa = placa;
      v.UF = pd.text(s, "veicTransp_UF");
      v.RNTC = pd.text(s, "veicTransp_RNTC");
      tr.veicTransp = v;
    }
  }
  const char* sv = "Transp_Volumes";
  // At most one volume is written, and only when the flag is "S"; a missing flag defaults to "N".
  if (pd.text(sv, "Transp_Volumes_incluir", 0, "N") == "S") {
    nfe::Vol v;
    v.esp = pd.text(sv, "Transp_Volumes_esp");
    v.qVol = std::to_string(pd.integerOfNumber(sv, "Transp_Volumes_qVol"));
    v.pesoB = pd.amount(sv, "Transp_Volumes_pesoB");
    v.pesoL = pd.amount(sv, "Transp_Volumes_pesoL");
    v.marca = pd.text(sv, "Transp_Volumes_marca");
    v.nVol = pd.text(sv, "Transp_Volumes_nVol");
    tr.vol.push_back(v);
  }
}

void readAdditionalInfo(const PreDoc& pd, nfe::InfAdic& a) {
  const char* s = "Informacoes";
  a.infCpl = pd.text(s, "InfAdic_infCpl");
  a.infAdFisco = pd.text(s, "InfAdic_infAdFisco");
  const std::string obsFisco = pd.text(s, "InfAdic_obsFisco");
  if (!obsFisco.empty()) a.obsFisco.push_back({"ObsFisco", obsFisco});
  const std::string obsCont = pd.text(s, "InfAdic_obsCont");
  if (!obsCont.empty()) a.obsCont.push_back({"ObsCont", obsCont});
}

// infRespTec from the installation's technician; none without its CNPJ, and then no CSRT
// either. The CSRT pair of the pre-document's section "RespTec" wins when it has a CSRT;
// otherwise the installation's pair, when it has one, is used.
void readResponsibleTechnician(const PreDoc& pd, nfe::GenerationSettings& settings, nfe::InfNFe& doc) {
  // Cleared first so that every early return below leaves no CSRT in the settings.
  settings.idCSRT.clear();
  settings.csrt.clear();
  const ResponsibleTechnician& tech = pd.ctx().respTec;
  const std::string cnpj = detail::cleanId(tech.cnpj);
  if (cnpj.empty()) return;
  nfe::InfRespTec rt;
  rt.CNPJ = cnpj;
  rt.xContato = shared::trim(tech.contact);
  rt.email = shared::trim(tech.email);
  rt.fone = detail::phoneText(tech.phone);
  doc.infRespTec = rt;

  int idCSRT = 0;
  std::string csrt = pd.text("RespTec", "CSRT");
  if (!csrt.empty()) {
    idCSRT = pd.integer("RespTec", "IdCSRT");
  } else if (tech.idCSRT > 0 && !shared::trim(tech.csrt).empty()) {
    idCSRT = tech.idCSRT;
    csrt = shared::trim(tech.csrt);
  } else {
    return;
  }
  // Ids 0 to 9 get a leading zero: 1 becomes "01", 12 stays "12"; a negative id is written as is.
  settings.idCSRT = idCSRT >= 0 && idCSRT < 10 ? "0" + std::to_string(idCSRT) : std::to_string(idCSRT);
  settings.csrt = csrt;
}

}  // namespace

// Pads the absolute value to at least three digits and puts the sign back: 7 gives "007", -5 gives
// "-005", 1234 gives "1234". Negating through long long keeps the smallest int from overflowing.
std::string nfInvoiceNumberText(int number) {
  std::string t = std::to_string(number < 0 ? -static_cast<long long>(number) : number);
  if (t.size() < 3) t.insert(0, 3 - t.size(), '0');
  return number < 0 ? "-" + t : t;
}

void nfBuildPayments(const shared::IniFile& ini, const BuildContext& ctx, const PaymentInputs& in, nfe::Pag& pag,
                     nfe::Cobr& cobr) {
  const PreDoc pd(ini, ctx);
  nfe::Amount paid, instalments;
  int counter = 0;
  bool deferred = false;
  const shared::DateTime now = ctx.currentMoment();

  const int n = pd.integer(kPag, "nPagItens");
  // No lines, or status "DvFor", gives a single detPag "90" with no value. Outside an
  // industrialization return, it also skips billing and balancing.
  const bool noLines = n == 0 || in.status == "DvFor";
  // The layout takes at most 100 payment lines; a larger count is a damaged pre-document.
  if (!noLines && n > 100)
    throw std::runtime_error("Quantidade de pagamentos inválida (nPagItens = " + std::to_string(n) +
                             "): o limite é 100");
  if (noLines) {
    nfe::DetPag d;
    d.tPag = "90";
    pag.detPag.push_back(d);
  } else {
    for (int k = 1; k <= n; ++k) {
      const std::string code = paymentCode(pd.text(kPag, "tPag", k));
      const nfe::Amount value = pd.amount(kPag, "vPag", k);
      if (code == "91") deferred = true;
      // In an industrialization return only boleto lines ("15") count. The others add neither to
      // paid nor to pag, and the boleto lines feed duplicates only, never detPag.
      if (in.industrializationReturn && code != "15") continue;
      const bool cardLine = code == "03" || code == "04";
      std::string brand, cAut;
      if (cardLine) {
        brand = cardBrand(shared::trim(pd.text(kPag, "tBand", k)));
        cAut = pd.text(kPag, "cAut", k);
      }
      if (!in.industrializationReturn) {
        // Example: two cash lines of 30 and 20 become one "01" line of 50. A card line merges only
        // into a line whose card was built with tpIntegra "1" and a non-empty brand. With
        // tpIntegra "2" or none, each card line stays separate.
        nfe::DetPag* same = nullptr;
        for (nfe::DetPag& d : pag.detPag) {
          if (d.tPag != code) continue;
          // Card payments integrated with the terminal merge only with the same
          // brand and authorisation; others merge by form alone.
          if (cardLine && !(d.card && shared::trim(d.card->tBand) == shared::trim(brand) &&
                            shared::trim(d.card->cAut) == shared::trim(cAut) && !d.card->tBand.empty()))
            continue;
          same = &d;
          break;
        }
        if (same) {
          same->vPag += value;
        } else {
          nfe::DetPag d;
          d.tPag = code;
          d.vPag = value;
          if (code == "99") d.xPag = pd.text(kPag, "xPag", k);
          // For these forms the card group is written only when tpIntegra is "1" or "2". Brand and
          // authorisation are kept only for credit and debit cards under "1".
          if (detail::isOneOf(code, {"03", "04", "10", "11", "12", "13", "15", "17", "18"})) {
            const std::string integra = pd.text(kPag, "tpIntegra", k);
            if (integra == "2") {
              d.card = nfe::Card{};
              d.card->tpIntegra = "2";
            } else if (integra == "1") {
              d.card = nfe::Card{};
              d.card->tpIntegra = "1";
              d.card->CNPJ = detail::cleanId(pd.text(kPag, "CNPJ", k));
              if (cardLine) {
                d.card->tBand = brand;
                d.card->cAut = cAut;
              }
            }
          }
          pag.detPag.push_back(std::move(d));
        }
      }
      if (in.model == 55 && (code == "14" || code == "15") && in.indPag != 0) {
        // DupRel, DupCod, DupCpl and DupVal travel in the text and change nothing here.
        ++counter;
        shared::DateTime due = pd.date(kPag, "DupDtv", k);
        if (ctx.dupAjustaData && k == 1 && now >= due) due.value += 1.0;
        // With naoGeraCobranca, a single payment line that is already due produces no duplicate,
        // and its value stays out of the invoice.
        if (!(n == 1 && now >= due && ctx.naoGeraCobranca)) {
          nfe::Dup dup;
          dup.nDup = nfInvoiceNumberText(counter);
          dup.dVenc = detail::toDate(due);
          dup.vDup = value;
          cobr.dup.push_back(dup);
          instalments += value;
        }
      }
      paid += value;
    }
  }

  auto invoice = [&] {
    nfe::Fat fat;
    fat.nFat = nfInvoiceNumberText(in.number);
    fat.vOrig = instalments;
    fat.vDesc = nfe::Amount();
    fat.vLiq = instalments;
    cobr.fat = fat;
  };
  const nfe::Amount zero;
  // An industrialization return writes one line for the whole vNF. It is "15" when duplicates were
  // made; otherwise it is "99" with a fixed description.
  if (in.industrializationReturn) {
    if (instalments > zero) invoice();
    nfe::DetPag d;
    d.vPag = in.vNF;
    if (instalments > zero) {
      d.tPag = "15";
    } else {
      d.tPag = "99";
      d.xPag = "Outras formas de pagamento";
    }
    pag.detPag.push_back(d);
    return;
  }
  if (noLines) return;
  if (in.model == 55 && instalments > zero) invoice();
  // Example: paid 120 against vNF 100 with no vTroco gives change 20. With ativaTroco it goes to
  // vTroco. Otherwise it is taken from the first cash line of at least 20, and nothing changes if
  // no such line exists.
  if (paid > in.vNF) {
    nfe::Amount change = pd.amount(kPag, "vTroco");
    if (change.isZero()) change = paid - in.vNF;
    if (ctx.ativaTroco) {
      pag.vTroco = change;
    } else {
      for (nfe::DetPag& d : pag.detPag) {
        if (d.tPag == "01" && d.vPag >= change) {
          d.vPag -= change;
          break;
        }
      }
    }
  } else if (paid < in.vNF && !deferred) {
    nfe::DetPag d;
    d.tPag = "99";
    d.xPag = "Outras formas de pagamento";
    d.vPag = in.vNF - paid;
    pag.detPag.push_back(d);
  }
}

// Returns false, with error set, only for the zero-total refusal; every other step writes into
// document or list.settings.
bool buildClosing(const PreDoc& pd, nfe::NfeDocumentList& list, nfe::NfeDocument& document, BuildState& st,
                  std::string& error) {
  nfe::InfNFe& doc = document.infNFe;

  const std::string xNEmp = pd.text("Compra", "xNEmp");
  if (!xNEmp.empty()) {
    nfe::Compra c;
    c.xNEmp = xNEmp;
    c.xPed = pd.text("Compra", "xPed");
    c.xCont = pd.text("Compra", "xCont");
    doc.compra = c;
  }

  readTotals(pd, doc.total, st);

  const nfe::IcmsTot& t = doc.total.ICMSTot;
  // Refused when vProd and vNF are both zero, the status is neither "TrIcm" nor "CrAtv", finNFe is
  // not "2", and the document is either an industrialization return or has no item with CFOP 5.902
  // or 6.902.
  if (st.status != "TrIcm" && st.status != "CrAtv" && t.vProd.isZero() && t.vNF.isZero() &&
      doc.ide.finNFe != "2" &&
      (st.industrializationReturn || (!st.cfops.count("5.902") && !st.cfops.count("6.902")))) {
    error = "Valor total dos produtos inválido (vProd = 0 e vNF = 0)";
    return false;
  }

  readTransport(pd, doc.transp, st.model);

  // Payments take vNF from the totals just read, so readTotals must run before this.
  PaymentInputs in;
  in.status = st.status;
  in.model = st.model;
  in.number = st.number;
  in.indPag = doc.ide.indPag;
  in.vNF = t.vNF;
  in.industrializationReturn = st.industrializationReturn;
  nfBuildPayments(pd.ini(), pd.ctx(), in, doc.pag, doc.cobr);

  readAdditionalInfo(pd, doc.infAdic);

  readResponsibleTechnician(pd, list.settings, doc);
  return true;
}

}  // namespace fiscal::predoc
