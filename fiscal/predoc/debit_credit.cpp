// nfBuildDebitCredit: the debit and credit notes of the tax reform. One item with IBS/CBS
// only, paid by a single cash entry.
#include <string>

#include "fiscal/predoc/builder_support.h"
#include "shared/text.h"

namespace fiscal::predoc {

using detail::PreDoc;
namespace nfe = fiscal::nfe;

// Clears the list, adds one document and fills it in a fixed order: identification, issuer,
// recipient and cNF, then one item, the totals and one payment. Every path shown returns true.
bool nfBuildDebitCredit(nfe::NfeDocumentList& list, const shared::IniFile& ini, const BuildContext& ctx, int model,
                        int number) {
  const PreDoc pd(ini, ctx);
  const char* ide = "Identificacao";
  const char* itens = "Itens";

  // Clearing first makes the new note the only entry, so `list.add()` below yields the document
  // that every later line fills.
  list.clear();
  nfe::InfNFe& doc = list.add().doc.infNFe;
  nfe::Ide& i = doc.ide;
  // This is only the starting value; the Ide_tpAmb reading below overwrites it whenever that key
  // maps to a known value.
  i.tpAmb = ctx.environment;
  i.verProc = "4.0.110";
  i.cUF = pd.integer(ide, "Ide_cUF");
  i.natOp = pd.text(ide, "Ide_natOp");
  i.mod = model;
  i.serie = pd.integer(ide, "Ide_serie");
  i.nNF = number;
  i.dhEmi = detail::toTimestamp(ctx.currentMoment());
  i.idDest = "1";
  i.tpEmis = "1";
  // The text is normalised in three steps: "cfConsumidorFinal" becomes "1", an empty value becomes
  // "0", and anything else outside "0"/"1" also ends as "0" (e.g. "cfNormal" -> "0").
  std::string indFinal = pd.text(ide, "indFinal");
  if (indFinal == "cfConsumidorFinal") indFinal = "1";
  if (indFinal.empty()) indFinal = "0";
  i.indFinal = detail::isOneOfIgnoreCase(indFinal, {"0", "1"}) ? indFinal : "0";
  const std::string finNFe = pd.text(ide, "Ide_finNFe");
  // A credit note gets finNFe "5" with tpNF "0", and a debit note gets "6" with tpNF "1". Any
  // other Ide_finNFe text leaves finNFe, tpNF and both type codes at their defaults.
  if (finNFe == "fnCredito") {
    i.finNFe = "5";
    i.tpNF = "0";
    i.tpNFCredito = detail::checkedCode(pd.text(ide, "Ide_tpNFCredito"), {"", "01", "02", "03", "04", "05", "06"},
                                        "TtpNFCredito");
  } else if (finNFe == "fnDebito") {
    i.finNFe = "6";
    i.tpNF = "1";
    i.tpNFDebito = detail::checkedCode(pd.text(ide, "Ide_tpNFDebito"),
                                       {"", "01", "02", "03", "04", "05", "06", "07", "08"}, "TtpNFDebito");
  }
  // The fallback "taHomologacao" means a missing key yields "2". The context's environment
  // survives only when the key holds some text other than the two names tested.
  const std::string tpAmb = pd.text(ide, "Ide_tpAmb", 0, "taHomologacao");
  if (tpAmb == "taProducao") i.tpAmb = "1";
  else if (tpAmb == "taHomologacao") i.tpAmb = "2";
  // Both the document's municipality and the IBS municipality come from the issuer's address, not
  // from the Identificacao section.
  const int cMun = pd.integer("Emitente", "Emit_Ender_cMun");
  i.cMunFG = cMun;
  i.cMunFGIBS = cMun;

  // The flag is false here, so the issuer's real name from Emit_xNome is kept.
  nfReadIssuer(ini, ctx, doc, false);
  // The country is read only to hand to nfReadRecipient, which stores it as the recipient
  // address's cPais.
  const int country = pd.integer("Destinatario", "Dest_Ender_cPais");
  nfReadRecipient(ini, ctx, doc, model, country);
  // The notes carry no operation number: their cNF follows the NF-e rule without it, from
  // Ide_cNF or else from the recipient's digits, whatever the model.
  int cNF = pd.integer(ide, "Ide_cNF");
  // A zero Ide_cNF counts as absent, so the code is then derived from the recipient.
  if (cNF == 0) cNF = detail::cnfFromRecipient(pd);
  i.cNF = detail::acceptedCNF(cNF, number);

  nfe::Det det;
  det.nItem = 1;
  nfe::Prod& p = det.prod;
  p.cProd = pd.text(itens, "Prod_cProd", 1);
  p.xProd = pd.text(itens, "Prod_xProd", 1);
  p.NCM = pd.text(itens, "Prod_NCM", 1);
  p.CFOP = shared::onlyDigits(pd.text(itens, "Prod_CFOP", 1));  // "6.949" -> "6949"
  p.uCom = pd.text(itens, "Prod_uCom", 1);
  p.qCom = pd.amount(itens, "Prod_qCom", 1);
  p.vUnCom = pd.real(itens, "Prod_vUnCom", 1);
  p.vProd = pd.amount(itens, "Prod_vProd", 1);
  p.uTrib = pd.text(itens, "Prod_uTrib", 1);
  p.qTrib = pd.amount(itens, "Prod_qTrib", 1);
  p.vUnTrib = pd.real(itens, "Prod_vUnTrib", 1);
  p.indTot = "1";
  nfe::IbsCbs t;
  t.CST = detail::ibsCbsCst(pd.text(itens, "Prod_Imposto_IBSCBS_CST", 1));
  t.cClassTrib = pd.text(itens, "Prod_Imposto_IBSCBS_cClassTrib", 1);
  nfe::GIbsCbs g;
  const std::string k = "Prod_Imposto_IBSCBS_gIBSCBS_";
  g.vBC = pd.real(itens, k + "vBC", 1);
  g.gCBS.p = pd.real(itens, k + "gCBS_pCBS", 1);
  g.gCBS.v = pd.real(itens, k + "gCBS_vCBS", 1);
  g.gIBSUF.p = pd.real(itens, k + "gIBSUF_pIBSUF", 1);
  g.gIBSUF.v = pd.real(itens, k + "gIBSUF_vIBSUF", 1);
  g.gIBSMun.p = pd.real(itens, k + "gIBSMun_pIBSMun", 1);
  g.gIBSMun.v = pd.real(itens, k + "gIBSMun_vIBSMun", 1);
  // vIBS is not read from the file; it is the sum of the state and municipal parts, e.g. 1.50 +
  // 0.25 = 1.75.
  g.vIBS = g.gIBSUF.v + g.gIBSMun.v;
  t.gIBSCBS = g;
  det.imposto.IBSCBS = t;
  const std::string key = detail::cleanId(pd.text(itens, "Prod_DFeReferenciado_chaveAcesso", 1));
  // A reference is attached only when the access key is still non-empty after cleanId; the item
  // number is read only in that case.
  if (!key.empty()) det.DFeReferenciado = nfe::DFeRef{key, pd.integer(itens, "Prod_DFeReferenciado_item", 1)};
  doc.det.push_back(std::move(det));

  // Each total rounded to 4 decimals, as the document's totals keep them.
  auto r4 = [](double v) { return detail::toAmount(v, "IBS/CBS").toDouble(); };
  // With a single item, each IBS/CBS total is just that item's value passed through r4.
  nfe::IbsCbsTot tot;
  tot.vBCIBSCBS = r4(g.vBC);
  nfe::GIbsTot gi;
  gi.vIBS = r4(g.vIBS);
  gi.gIBSUF.v = r4(g.gIBSUF.v);
  gi.gIBSMun.v = r4(g.gIBSMun.v);
  tot.gIBS = gi;
  nfe::GCbsTot gc;
  gc.vCBS = r4(g.gCBS.v);
  tot.gCBS = gc;
  doc.total.IBSCBSTot = tot;
  // vProd and vNF are copied from the Totais section, not computed from the item.
  doc.total.ICMSTot.vProd = pd.amount("Totais", "Total_ICMSTot_vProd");
  doc.total.ICMSTot.vNF = pd.amount("Totais", "Total_ICMSTot_vNF");

  nfe::DetPag cash;
  cash.tPag = "01";
  cash.vPag = pd.amount("Totais", "Total_ICMSTot_vNF");
  doc.pag.detPag.push_back(cash);
  return true;
}

}  // namespace fiscal::predoc
