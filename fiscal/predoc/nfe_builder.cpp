// nfBuildDocument: identification, issuer, recipient, places and export data, then the
// items (nfe_items.cpp) and the closing steps (nfe_closing.cpp).
#include <string>

#include "fiscal/predoc/builder_support.h"
#include "fiscal/predoc/nfe_steps.h"
#include "shared/text.h"

namespace fiscal::predoc {

using detail::PreDoc;
namespace nfe = fiscal::nfe;

namespace {

constexpr const char* kIde = "Identificacao";
constexpr const char* kEmit = "Emitente";
constexpr const char* kDest = "Destinatario";

// The day of the month followed by the operation number: day 7, operation 1234 -> 71234.
int nfceCNF(const BuildContext& ctx, int operation) {
  // Only the day of the month from the current moment is used; a negative operation contributes
  // its absolute value.
  const shared::CivilTime c = shared::decodeDateTime(ctx.currentMoment());
  const std::string digits = std::to_string(c.day) + std::to_string(operation < 0 ? -operation : operation);
  long long value = 0;
  // Digits are folded left to right and folding stops once the value passes eight digits. For
  // example, day 15 with operation 12345678 stops at 151234567, and the modulo keeps 51234567.
  for (char ch : digits) {
    value = value * 10 + (ch - '0');
    if (value > 99999999) break;  // the layout's cNF has 8 digits
  }
  return value > 99999999 ? static_cast<int>(value % 100000000) : static_cast<int>(value);
}

// Fills ide from the Identificacao section, plus the intermediary and government purchase groups.
// It also records governmentPurchase and refPerItemMode in st for the later steps.
void readIdentification(const PreDoc& pd, nfe::InfNFe& doc, int number, int model, int operation,
                        bool previewMode, int recipientCountry, BuildState& st) {
  nfe::Ide& ide = doc.ide;
  const BuildContext& ctx = pd.ctx();
  ide.tpAmb = ctx.environment;
  ide.verProc = "4.0.110";
  ide.mod = model;
  ide.dhEmi = detail::toTimestamp(pd.dateTime(kIde, "Ide_dEmi"));
  ide.natOp = pd.text(kIde, "Ide_natOp");
  ide.serie = pd.integer(kIde, "Ide_serie");
  ide.nNF = number;
  int cNF = 0;
  // For model 65 the cNF always comes from the day and operation. For other models Ide_cNF is
  // used, and a zero there falls back to the operation or the recipient's digits, depending on the
  // country.
  if (model == 65) {
    cNF = nfceCNF(ctx, operation);
  } else {
    cNF = pd.integer(kIde, "Ide_cNF");
    if (cNF == 0) cNF = recipientCountry != 1058 ? operation : detail::cnfFromRecipient(pd);
  }
  ide.cNF = detail::acceptedCNF(cNF, number);
  ide.dhSaiEnt = detail::toTimestamp(pd.dateTime(kIde, "Ide_dSaiEnt"));
  // Only model 55 reads indPag and tpNF, and an unrecognised name leaves the field untouched.
  // Every other model gets indPag 0 and tpNF "1".
  if (model == 55) {
    const std::string indPag = pd.text(kIde, "Ide_indPag");
    if (indPag == "ipVista") ide.indPag = 0;
    else if (indPag == "ipPrazo") ide.indPag = 1;
    else if (indPag == "ipOutras") ide.indPag = 2;
    const std::string tpNF = pd.text(kIde, "Ide_tpNF");
    if (tpNF == "tnEntrada") ide.tpNF = "0";
    else if (tpNF == "tnSaida") ide.tpNF = "1";
  } else {
    ide.indPag = 0;
    ide.tpNF = "1";
  }
  ide.tpEmis = detail::checkedCode(pd.text(kIde, "Ide_tpEmis", 0, "1"),
                                   {"1", "2", "3", "4", "5", "6", "7", "8", "9"}, "TACBrTipoEmissao");
  // Preview mode forces tpAmb "2" and never reads Ide_tpAmb.
  if (previewMode) {
    ide.tpAmb = "2";
  } else {
    const std::string tpAmb = pd.text(kIde, "Ide_tpAmb", 0, "taHomologacao");
    if (tpAmb == "taProducao") ide.tpAmb = "1";
    else if (tpAmb == "taHomologacao") ide.tpAmb = "2";
  }
  // cUF must be set before the reference loop, because paper-note references copy it.
  ide.cUF = pd.integer(kIde, "Ide_cUF");
  ide.cMunFG = pd.integer(kIde, "Ide_cMunFG");
  const std::string finNFe = pd.text(kIde, "Ide_finNFe");
  if (finNFe == "fnNormal") ide.finNFe = "1";
  else if (finNFe == "fnComplementar") ide.finNFe = "2";
  else if (finNFe == "fnAjuste") ide.finNFe = "3";
  else if (finNFe == "fnDevolucao") ide.finNFe = "4";
  ide.tpImp = model == 65 ? "4" : "1";

  std::string idDest = pd.text(kIde, "idDest");
  if (idDest.empty()) idDest = model == 65 ? "1" : "0";
  ide.idDest = detail::isOneOfIgnoreCase(idDest, {"1", "2", "3"}) ? idDest : "1";

  // Empty indPres defaults by model, and any value outside the listed codes becomes "0".
  std::string indPres = pd.text(kIde, "indPres");
  if (indPres.empty()) indPres = model == 65 ? "1" : "0";
  ide.indPres = detail::isOneOfIgnoreCase(indPres, {"0", "1", "2", "3", "4", "5", "9"}) ? indPres : "0";

  std::string indFinal = pd.text(kIde, "indFinal");
  if (indFinal == "cfConsumidorFinal") indFinal = "1";
  if (indFinal.empty()) indFinal = model == 65 ? "1" : "0";
  ide.indFinal = detail::isOneOfIgnoreCase(indFinal, {"0", "1"}) ? indFinal : "0";

  // The fallback "iiSemOperacao" is not "0" or "1", so an absent key leaves indIntermed empty. The
  // infIntermed group is added only for "1".
  const std::string indIntermed = pd.text(kIde, "indIntermed", 0, "iiSemOperacao");
  ide.indIntermed = detail::isOneOfIgnoreCase(indIntermed, {"0", "1"}) ? indIntermed : "";
  if (ide.indIntermed == "1") {
    nfe::InfIntermed im;
    im.CNPJ = detail::cleanId(pd.text(kIde, "infIntermed_CNPJ"));
    im.idCadIntTran = pd.text(kIde, "infIntermed_idCadIntTran");
    doc.infIntermed = im;
  }

  // Only the exact text "S" turns the government purchase group on; st records the choice for
  // later steps.
  st.governmentPurchase = pd.text(kIde, "Ide_CompraGov", 0, "N") == "S";
  if (st.governmentPurchase) {
    nfe::CompraGov g;
    g.tpEnteGov = detail::checkedCode(pd.text(kIde, "Ide_CompraGov_tpEnteGov"),
                                      {"", "1", "2", "3", "4", "5", "6"}, "TtpEnteGov");
    g.tpOperGov = detail::checkedCode(pd.text(kIde, "Ide_CompraGov_tpOperGov"), {"", "1", "2", "3", "4"},
                                      "TtpOperGov");
    g.pRedutor = pd.real(kIde, "Ide_CompraGov_pRedutor");
    ide.gCompraGov = g;
  }

  // For a return document (finNFe "4") under the context flag or test environment, the
  // document-level reference list is not read at all.
  st.refPerItemMode = ide.finNFe == "4" && (ctx.ativaDFeRefItem || ide.tpAmb == "2");
  if (!st.refPerItemMode) {
    const int count = pd.integer(kIde, "Ide_NFref_Itens");
    // The layout takes at most 500 references; a larger count is a damaged pre-document.
    if (count > 500)
      throw std::runtime_error("Quantidade de documentos referenciados inválida (Ide_NFref_Itens = " +
                               std::to_string(count) + "): o limite é 500");
    for (int k = 1; k <= count; ++k) {
      const std::string tip = pd.text(kIde, "Ide_NFref_tip", k);
      const std::string refNFe = detail::cleanId(pd.text(kIde, "Ide_NFref_refNFe", k));
      const int refNFnNF = pd.integerOfNumber(kIde, "Ide_NFref_RefNF_nNF", k);
      const std::string refNFAAMM = pd.text(kIde, "Ide_NFref_RefNF_AAMM", k);
      const int refNFserie = pd.integerOfNumber(kIde, "Ide_NFref_RefNF_serie", k);
      const int nECF = pd.integerOfNumber(kIde, "Ide_NFref_RefECF_nECF", k);
      const int nCOO = pd.integerOfNumber(kIde, "Ide_NFref_RefECF_nCOO", k);
      // Each reference takes one form: a non-empty access key wins, tip "NOT" makes a paper-note
      // reference with the issuer's CNPJ, and anything else makes an ECF reference, even when its
      // numbers read as 0.
      nfe::NFRef ref;
      if (!refNFe.empty()) {
        ref.refNFe = refNFe;
      } else if (tip == "NOT") {
        nfe::RefNF nf;
        nf.cUF = ide.cUF;
        nf.AAMM = refNFAAMM;
        nf.CNPJ = detail::cleanId(pd.text(kEmit, "Emit_CNPJCPF"));
        nf.mod = "01";
        nf.serie = refNFserie;
        nf.nNF = refNFnNF;
        ref.refNF = nf;
      } else {
        nfe::RefECF ecf;
        ecf.mod = "2D";
        ecf.nECF = std::to_string(nECF);
        ecf.nCOO = std::to_string(nCOO);
        ref.refECF = ecf;
      }
      ide.NFref.push_back(std::move(ref));
    }
  }
}

// Pick-up or delivery place: only when it names a party or an address.
void readPlace(const PreDoc& pd, const char* section, const std::string& prefix, bool delivery,
               std::optional<nfe::Local>& out) {
  // CEP, country and the delivery state registration are read only for delivery; a pick-up place
  // leaves them at their defaults.
  nfe::Local l;
  l.CNPJCPF = detail::cleanId(pd.text(section, prefix + "CNPJCPF"));
  if (delivery) l.CEP = pd.cep(section, prefix + "CEP");
  l.xLgr = pd.text(section, prefix + "xLgr");
  l.nro = pd.text(section, prefix + "nro");
  l.xCpl = pd.text(section, prefix + "xCpl", 0, {}, 60);
  l.xBairro = pd.text(section, prefix + "xBairro");
  l.cMun = pd.integer(section, prefix + "cMun");
  l.xMun = pd.text(section, prefix + "xMun");
  l.UF = pd.text(section, prefix + "UF");
  if (delivery) {
    l.cPais = pd.integer(section, prefix + "cPais");
    l.xPais = pd.text(section, prefix + "xPais");
    // A delivery state registration left empty stays empty: the recipient's is not taken
    // in its place.
    if (pd.ctx().ativaIEEntrega && !shared::trim(l.xLgr).empty()) l.IE = pd.text(section, "Entrega_IE");
  }
  // When neither a party nor a street is given, `out` is left as it was, not reset.
  if (!l.CNPJCPF.empty() || !l.xLgr.empty()) out = std::move(l);
}

}  // namespace

// Preview mode replaces the issuer's name with a fixed notice, and every other field is read as
// given. An unrecognised Emit_CRT leaves CRT unset.
void nfReadIssuer(const shared::IniFile& ini, const BuildContext& ctx, nfe::InfNFe& doc, bool previewMode) {
  const PreDoc pd(ini, ctx);
  nfe::Emit& e = doc.emit;
  e.CNPJCPF = detail::cleanId(pd.text(kEmit, "Emit_CNPJCPF"));
  e.xNome = previewMode ? "NF-E EMITIDA EM AMBIENTE DE HOMOLOGACAO - SEM VALOR FISCAL" : pd.text(kEmit, "Emit_xNome");
  e.xFant = pd.text(kEmit, "Emit_xFant");
  e.IE = pd.text(kEmit, "Emit_IE");
  nfe::Address& a = e.enderEmit;
  a.fone = detail::phoneText(pd.text(kEmit, "Emit_Ender_fone"));
  a.CEP = pd.cep(kEmit, "Emit_Ender_CEP");
  a.xLgr = pd.text(kEmit, "Emit_Ender_xLgr");
  a.nro = pd.text(kEmit, "Emit_Ender_nro");
  a.xCpl = pd.text(kEmit, "Emit_Ender_xCpl", 0, {}, 60);
  a.xBairro = pd.text(kEmit, "Emit_Ender_xBairro");
  a.cMun = pd.integer(kEmit, "Emit_Ender_cMun");
  a.xMun = pd.text(kEmit, "Emit_Ender_xMun");
  a.UF = pd.text(kEmit, "Emit_Ender_UF");
  a.cPais = pd.integer(kEmit, "Emit_ender_cPais");
  a.xPais = pd.text(kEmit, "Emit_ender_xPais");
  e.IEST = pd.text(kEmit, "Emit_IEST");
  e.IM = pd.text(kEmit, "Emit_IM");
  e.CNAE = pd.text(kEmit, "Emit_CNAE");
  const std::string crt = pd.text(kEmit, "Emit_CRT");
  if (crt == "crtSimplesNacional") e.CRT = "1";
  else if (crt == "crtSimplesExcessoReceita" || crt == "crtSimplesNacional_EX") e.CRT = "2";
  else if (crt == "crtRegimeNormal") e.CRT = "3";
  else if (crt == "crtMEI") e.CRT = "4";
}

// Model 65 always has indIEDest "9". Other models start at "1" and change only for a recognised
// Dest_indIEDest, and only model 55 reads the recipient's IE.
void nfReadRecipient(const shared::IniFile& ini, const BuildContext& ctx, nfe::InfNFe& doc, int model,
                     int recipientCountry) {
  const PreDoc pd(ini, ctx);
  nfe::Dest& d = doc.dest;
  if (model == 65) {
    d.indIEDest = "9";
  } else {
    d.indIEDest = "1";
    const std::string ind = pd.text(kDest, "Dest_indIEDest");
    if (ind == "inContribuinte") d.indIEDest = "1";
    else if (ind == "inIsento") d.indIEDest = "2";
    else if (ind == "inNaoContribuinte") d.indIEDest = "9";
  }
  d.idEstrangeiro = pd.text(kDest, "Dest_idEstrangeiro");
  d.xNome = pd.text(kDest, "Dest_xNome");
  d.CNPJCPF = detail::cleanId(pd.text(kDest, "Dest_CNPJCPF"));
  if (model == 55) d.IE = pd.text(kDest, "Dest_IE");
  d.ISUF = pd.text(kDest, "Dest_ISUF");
  nfe::Address a;
  a.fone = detail::phoneText(pd.text(kDest, "Dest_Ender_Fone"));
  a.CEP = pd.cep(kDest, "Dest_Ender_CEP");
  a.xLgr = pd.text(kDest, "Dest_Ender_xLgr");
  a.nro = pd.text(kDest, "Dest_Ender_nro");
  a.xCpl = pd.text(kDest, "Dest_Ender_xCpl", 0, {}, 60);
  a.xBairro = pd.text(kDest, "Dest_Ender_xBairro");
  a.cMun = pd.integer(kDest, "Dest_Ender_cMun");
  a.xMun = pd.text(kDest, "Dest_Ender_xMun");
  a.UF = pd.text(kDest, "Dest_Ender_UF");
  // The country is not read here; the caller passes it in, so the cNF rule and the address always
  // agree.
  a.cPais = recipientCountry;
  a.xPais = pd.text(kDest, "Dest_Ender_xPais");
  // A recipient without an address (the usual NFC-e buyer known by CPF) has no enderDest.
  if (!a.xLgr.empty() || a.cMun != 0 || !a.xMun.empty() || !a.UF.empty()) d.enderDest = a;
  else d.enderDest.reset();
}

// Adds one document to the list without clearing it, then runs the steps in order. st carries the
// model, status, number and the flags set along the way into readItems and buildClosing, whose
// result and error text this returns.
bool nfBuildDocument(nfe::NfeDocumentList& list, const shared::IniFile& ini, const BuildContext& ctx, int number,
                     int model, const std::string& status, int operation, std::string& error) {
  const PreDoc pd(ini, ctx);
  BuildState st;
  st.model = model;
  st.status = status;
  st.number = number;

  // 1. Read before anything else: the cNF rule needs the country.
  const bool previewMode = pd.text(kIde, "PreVisualizar", 0, "N") == "S";
  const int recipientCountry = pd.integer(kDest, "Dest_Ender_cPais");

  // 2.
  nfe::NfeEntry& entry = list.add();
  nfe::NfeDocument& document = entry.doc;
  nfe::InfNFe& doc = document.infNFe;

  // 3.
  if (model == 55) doc.Id = pd.text(kIde, "infNfe_ID");

  // 4.
  for (const char* key : {"autXML", "autXML1", "autXML2"}) {
    // Up to three authorised CNPJ/CPF entries are kept in key order, and empty ones are skipped.
    const std::string v = detail::cleanId(pd.text(kIde, key));
    if (!v.empty()) doc.autXML.push_back(v);
  }

  // 5, 6.
  readIdentification(pd, doc, number, model, operation, previewMode, recipientCountry, st);

  // 7.
  if (previewMode) document.protNFe.nProt = "NF-e não enviada para o SEFAZ";

  // 8 to 10.
  nfReadIssuer(ini, ctx, doc, previewMode);
  // This must follow nfReadIssuer, since it reads the CRT code that call has just mapped; "1" or
  // "4" marks the issuer as simplesIssuer in st.
  st.simplesIssuer = doc.emit.CRT == "1" || doc.emit.CRT == "4";
  nfReadRecipient(ini, ctx, doc, model, recipientCountry);

  // 11.
  if (model == 55) {
    readPlace(pd, "Retirada", "Retirada_", false, doc.retirada);
    readPlace(pd, "Entrega", "Entrega_", true, doc.entrega);
  }

  // 12.
  const std::string ufEmbarq = pd.text("exporta", "Exporta_UFembarq");
  if (!ufEmbarq.empty()) {
    nfe::Exporta ex;
    ex.UFEmbarq = ufEmbarq;
    ex.UFSaidaPais = pd.text("exporta", "Exporta_UFSaidaPais");
    ex.xLocExporta = pd.text("exporta", "Exporta_xLocExporta");
    ex.xLocEmbarq = pd.text("exporta", "Exporta_xLocEmbarq");
    doc.exporta = ex;
  }

  // 13.
  readItems(pd, doc, st);

  // 14 onwards.
  return buildClosing(pd, list, document, st, error);
}

}  // namespace fiscal::predoc
