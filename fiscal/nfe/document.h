// The NF-e / NFC-e document model (layout 4.00 with the IBS/CBS groups of PL_010 v1.30):
// plain structs named after the layout's groups and elements. Money and quantities are
// Amount (4 decimals), unit prices and the IBS/CBS values are doubles, codes are the NF-e
// codes themselves as text. An optional group of the layout is a std::optional (written
// when it has a value) or a plain struct whose presence the writer derives from its values
// (documented beside it). Empty texts and zero "Opc" amounts of optional elements are not
// written.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "fiscal/nfe/amount.h"
#include "shared/datetime.h"

namespace fiscal::nfe {

// A civil date-time with the UTC offset it is written with ("AAAA-MM-DDThh:mm:ss-03:00").
// offsetMinutes unset: the writer uses the offset of the issuer's state (ide/cUF).
struct Timestamp {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  std::optional<int> offsetMinutes;

  bool isSet() const { return year != 0; }
  // The civil time at the offset of a UTC instant (seconds since 1970), with that offset.
  static Timestamp fromUnix(long long unixTime, int offsetMinutes);
  static Timestamp fromDateTime(shared::DateTime dt, std::optional<int> offsetMinutes = {});
  shared::DateTime toDateTime() const;  // the civil time, offset ignored
  friend bool operator==(const Timestamp&, const Timestamp&) = default;
};

// A calendar date ("AAAA-MM-DD").
struct Date {
  int year = 0, month = 0, day = 0;
  bool isSet() const { return year != 0; }
  static Date fromDateTime(shared::DateTime dt);
  friend bool operator==(const Date&, const Date&) = default;
};

// ---------------------------------------------------------------- ide
struct RefNF {       // refNF: model 1/1A note
  int cUF = 0;
  std::string AAMM, CNPJ, mod;  // mod "01" or "02"
  int serie = 0, nNF = 0;
};
struct RefNFP {      // refNFP: rural producer note
  int cUF = 0;
  std::string AAMM, CNPJCPF, IE, mod;  // mod "01" or "04"
  int serie = 0, nNF = 0;
};
struct RefECF {      // refECF: fiscal coupon
  std::string mod;   // "2B", "2C", "2D"
  std::string nECF, nCOO;
};
// One NFref entry: exactly one of the alternatives is set.
struct NFRef {
  std::string refNFe, refNFeSig, refCTe;
  std::optional<RefNF> refNF;
  std::optional<RefNFP> refNFP;
  std::optional<RefECF> refECF;
};

struct CompraGov {    // ide/gCompraGov
  std::string tpEnteGov;   // "1".."4"
  double pRedutor = 0;
  std::string tpOperGov;   // "1", "2"
};

struct Ide {
  int cUF = 0;
  int cNF = 0;                 // 8 digits, zero padded in the XML
  std::string natOp;
  int mod = 55;
  int serie = 0;
  int nNF = 0;
  Timestamp dhEmi;
  Timestamp dhSaiEnt;          // optional
  Date dPrevEntrega;           // optional
  std::string tpNF = "1";
  std::string idDest = "1";
  int cMunFG = 0;
  int cMunFGIBS = 0;           // optional (0: absent)
  std::string tpImp = "1";
  std::string tpEmis = "1";
  int cDV = 0;                 // set from the access key when the XML is generated
  std::string tpAmb = "2";
  std::string finNFe = "1";
  std::string tpNFDebito;      // optional "01".."08"
  std::string tpNFCredito;     // optional "01".."05"
  std::string indFinal = "0";
  std::string indPres = "0";
  std::string indIntermed;     // optional "0"/"1"
  std::string procEmi = "0";
  std::string verProc;
  Timestamp dhCont;            // with xJust, only in contingency
  std::string xJust;
  std::vector<NFRef> NFref;
  std::optional<CompraGov> gCompraGov;
  std::vector<std::string> gPagAntecipado;  // refNFe keys
  // indPag is not an element of layout 4.00 ide; kept for the builders (instalments).
  int indPag = 0;
};

// ---------------------------------------------------------------- parties
struct Address {      // enderEmit / enderDest
  std::string xLgr, nro, xCpl, xBairro;
  int cMun = 0;
  std::string xMun, UF;
  int CEP = 0;
  int cPais = 0;               // 0: absent
  std::string xPais, fone;
};

struct Emit {
  std::string CNPJCPF;         // 14 characters: CNPJ, 11: CPF
  std::string xNome, xFant;
  Address enderEmit;
  std::string IE, IEST, IM, CNAE;
  std::string CRT = "3";
};

struct Dest {
  std::string CNPJCPF;         // CNPJ (14) or CPF (11)
  std::string idEstrangeiro;   // written when CNPJCPF is empty and this is set
  bool hasIdEstrangeiro = false;  // an empty idEstrangeiro element (foreigner without id)
  std::string xNome;
  std::optional<Address> enderDest;
  std::string indIEDest = "9";
  std::string IE, ISUF, IM, email;
  bool isSet() const { return !CNPJCPF.empty() || hasIdEstrangeiro || !idEstrangeiro.empty() || !xNome.empty(); }
};

struct Local {        // retirada / entrega
  std::string CNPJCPF, xNome, xLgr, nro, xCpl, xBairro;
  int cMun = 0;
  std::string xMun, UF;
  int CEP = 0, cPais = 0;
  std::string xPais, fone, email, IE;
};

struct InfIntermed {
  std::string CNPJ, idCadIntTran;
};

// ---------------------------------------------------------------- items
struct Adi {
  int nAdicao = 0;             // optional (0: absent)
  int nSeqAdic = 0;
  std::string cFabricante;
  Amount vDescDI;              // written when not zero
  std::string nDraw;
};
struct ImportDecl {
  std::string nDI;
  Date dDI;
  std::string xLocDesemb, UFDesemb;
  Date dDesemb;
  std::string tpViaTransp = "1";
  Amount vAFRMM;               // written when not zero
  std::string tpIntermedio = "1";
  std::string CNPJCPF, UFTerceiro;
  std::string cExportador;
  std::vector<Adi> adi;
};

struct Cide {         // comb/CIDE
  Amount qBCProd, vAliqProd, vCIDE;
};
struct Encerrante {   // comb/encerrante: the pump meter readings
  std::string nBico, nBomba, nTanque;  // digits; nBomba optional
  Amount vEncIni, vEncFin;             // 3 decimals
};
struct OrigComb {     // comb/origComb
  std::string indImport;       // "0" national, "1" imported
  int cUFOrig = 0;
  Amount pOrig;
};
struct Comb {
  int cProdANP = 0;            // 9 digits
  std::string descANP, UFCons;
  std::optional<Amount> pGLP, pGNn, pGNi;  // 2 to 4 decimals
  std::optional<Amount> vPart;
  std::string CODIF;
  std::optional<Amount> qTemp;             // 4 decimals
  std::optional<Cide> CIDE;
  std::optional<Encerrante> encerrante;
  std::optional<Amount> pBio;
  std::vector<OrigComb> origComb;
};

struct ExportInd {    // detExport/exportInd: indirect export
  std::string nRE, chNFe;
  Amount qExport;
};
struct DetExport {    // prod/detExport
  std::string nDraw;
  std::optional<ExportInd> exportInd;
};

struct Rastro {       // prod/rastro: a batch of the item
  std::string nLote;
  Amount qLote;                // 3 decimals
  Date dFab, dVal;
  std::string cAgreg;
};

struct InfProdNFF {   // prod/infProdNFF
  std::string cProdFisco, cOperNFF;
};
struct InfProdEmb {   // prod/infProdEmb
  std::string xEmb;
  Amount qVolEmb;              // 3 decimals
  std::string uEmb;
};

struct VeicProd {     // prod/veicProd: a new vehicle; every element is a code or text
  std::string tpOp, chassi, cCor, xCor, pot, cilin, pesoL, pesoB, nSerie, tpComb, nMotor, CMT, dist,
      anoMod, anoFab, tpPint, tpVeic, espVeic, VIN, condVeic, cMod, cCorDENATRAN, lota, tpRest;
};

struct Med {          // prod/med
  std::string cProdANVISA;     // 11 or 13 digits, or "ISENTO" with xMotivoIsencao
  std::string xMotivoIsencao;
  Amount vPMC;
};

struct Arma {         // prod/arma: one per weapon
  std::string tpArma, nSerie, nCano, descr;
};

struct GCred {        // prod/gCred: presumed credit
  std::string cCredPresumido;
  double pCredPresumido = 0;
  double vCredPresumido = 0;
};

struct Prod {
  std::string cProd, cEAN = "SEM GTIN", cBarra, xProd, NCM;
  std::vector<std::string> NVE;  // up to 8
  std::string CEST, indEscala, CNPJFab;
  std::string cBenef;
  std::vector<GCred> gCred;
  std::string EXTIPI, CFOP, uCom;
  Amount qCom;
  double vUnCom = 0;
  Amount vProd;
  std::string cEANTrib = "SEM GTIN", cBarraTrib, uTrib;
  Amount qTrib;
  double vUnTrib = 0;
  Amount vFrete, vSeg, vDesc, vOutro;  // written when not zero
  std::string indTot = "1";
  std::vector<ImportDecl> DI;
  std::vector<DetExport> detExport;
  std::string xPed;
  std::string nItemPed;
  std::string nFCI;
  std::vector<Rastro> rastro;
  std::optional<InfProdNFF> infProdNFF;
  std::optional<InfProdEmb> infProdEmb;
  // veicProd, med, arma, comb and nRECOPI are alternatives: the first one set, in this
  // order, is written.
  std::optional<VeicProd> veicProd;
  std::optional<Med> med;
  std::vector<Arma> arma;
  std::optional<Comb> comb;
  std::string nRECOPI;
  // Net values (CFG_AtivaProdLiq); not elements of PL_010 v1.30: written only when set.
  std::optional<Amount> vProdLiq;
  std::optional<double> vUnComLiq;
};

// ICMS in all its forms. CST holds the code of the regular regime ("00", "10part",
// "41rep", "61" ...), CSOSN the Simples Nacional code; exactly one of the two is set. The
// group written (ICMS00, ICMSPart, ICMSST, ICMSSN101 ...) follows from the code. Optional
// sub-sequences are written when their leading value is not zero.
struct Icms {
  std::string orig = "0";
  std::string CST, CSOSN;
  std::string modBC, modBCST;  // empty: the writer uses "3" / "4" where the group requires it
  Amount pRedBC, vBC, pICMS, vICMS;
  Amount vBCFCP, pFCP, vFCP;
  Amount pMVAST, pRedBCST, vBCST, pICMSST, vICMSST;
  Amount vBCFCPST, pFCPST, vFCPST;
  Amount vICMSDeson;
  std::string motDesICMS, indDeduzDeson;
  Amount vICMSSTDeson;
  std::string motDesICMSST;
  std::string cBenefRBC;
  Amount vICMSOp, pDif, vICMSDif;
  Amount pFCPDif, vFCPDif, vFCPEfet;
  // ST retained earlier (ICMS60, ICMSST, ICMSSN500)
  Amount vBCSTRet, pST, vICMSSubstituto, vICMSSTRet;
  Amount vBCFCPSTRet, pFCPSTRet, vFCPSTRet;
  Amount vBCSTDest, vICMSSTDest;
  // effective ICMS
  Amount pRedBCEfet, vBCEfet, pICMSEfet, vICMSEfet;
  // single phase (02, 15, 53, 61)
  Amount qBCMono, adRemICMS, vICMSMono, qBCMonoReten, adRemICMSReten, vICMSMonoReten;
  Amount pRedAdRem;
  std::string motRedAdRem;
  Amount vICMSMonoOp, vICMSMonoDif, qBCMonoDif, adRemICMSDif;
  Amount qBCMonoRet, adRemICMSRet, vICMSMonoRet;
  // partilha (ICMSPart)
  Amount pBCOp;
  std::string UFST;
  // Simples Nacional credit
  Amount pCredSN, vCredICMSSN;
};

struct IcmsUFDest {
  Amount vBCUFDest, vBCFCPUFDest, pFCPUFDest, pICMSUFDest, pICMSInter, pICMSInterPart,
      vFCPUFDest, vICMSUFDest, vICMSUFRemet;
};

struct Ipi {
  std::string CNPJProd, cSelo, qSelo;
  std::string cEnq = "999";
  std::string CST;             // "00","49","50","99": IPITrib; others IPINT
  Amount vBC, pIPI, qUnid, vUnid, vIPI;
};

struct II {           // written when any value is not zero
  Amount vBC, vDespAdu, vII, vIOF;
};

struct Issqn {
  Amount vBC, vAliq, vISSQN;
  int cMunFG = 0;
  std::string cListServ;
  std::string indISS = "1", indIncentivo = "2";
};

// PIS and COFINS share a shape. CST "01"/"02": Aliq; "03": Qtde; "04".."09": NT; others Outr.
struct PisCofins {
  std::string CST;
  Amount vBC, p, qBCProd, vAliqProd, v;  // p = pPIS/pCOFINS, v = vPIS/vCOFINS
};
struct PisCofinsST {  // written when any value is not zero
  Amount vBC, p, qBCProd, vAliqProd, v;
  std::string indSoma;
};

// IBS/CBS (tax reform)
struct GDif { double pDif = 0, vDif = 0; };
struct GDevTrib { double vDevTrib = 0; };
struct GRed { double pRedAliq = 0, pAliqEfet = 0; };
struct GIbsCbsRate {  // gIBSUF / gIBSMun / gCBS
  double p = 0;       // pIBSUF / pIBSMun / pCBS
  std::optional<GDif> gDif;
  std::optional<GDevTrib> gDevTrib;
  std::optional<GRed> gRed;
  double v = 0;       // vIBSUF / vIBSMun / vCBS
};
struct GTribRegular {
  std::string CSTReg, cClassTribReg;
  double pAliqEfetRegIBSUF = 0, vTribRegIBSUF = 0, pAliqEfetRegIBSMun = 0, vTribRegIBSMun = 0,
         pAliqEfetRegCBS = 0, vTribRegCBS = 0;
};
struct GTribCompraGov {
  double pAliqIBSUF = 0, vTribIBSUF = 0, pAliqIBSMun = 0, vTribIBSMun = 0, pAliqCBS = 0,
         vTribCBS = 0;
};
struct GIbsCbs {
  double vBC = 0;
  GIbsCbsRate gIBSUF, gIBSMun;
  double vIBS = 0;
  GIbsCbsRate gCBS;
  std::optional<GTribRegular> gTribRegular;
  std::optional<GTribCompraGov> gTribCompraGov;
};
struct GMonoPadrao {
  double qBCMono = 0, adRemIBS = 0, adRemCBS = 0, vIBSMono = 0, vCBSMono = 0;
};
struct GIbsCbsMono {
  std::optional<GMonoPadrao> gMonoPadrao;
  double vTotIBSMonoItem = 0, vTotCBSMonoItem = 0;
};
struct IbsCbs {
  std::string CST, cClassTrib;
  std::optional<GIbsCbs> gIBSCBS;
  std::optional<GIbsCbsMono> gIBSCBSMono;
};

struct Imposto {
  Amount vTotTrib;             // written when not zero
  Icms ICMS;                   // written unless ISSQN is set
  std::optional<Ipi> IPI;
  II ii;
  std::optional<Issqn> ISSQN;
  std::optional<PisCofins> PIS;
  PisCofinsST PISST;
  std::optional<PisCofins> COFINS;
  PisCofinsST COFINSST;
  std::optional<IcmsUFDest> ICMSUFDest;
  std::optional<IbsCbs> IBSCBS;
};

struct ImpostoDevol {
  Amount pDevol, vIPIDevol;
};

struct ObsField {     // obsCont / obsFisco
  std::string xCampo, xTexto;
};

struct DFeRef {
  std::string chaveAcesso;
  int nItem = 0;               // 0: absent
};

struct Det {
  int nItem = 0;
  Prod prod;
  Imposto imposto;
  std::optional<ImpostoDevol> impostoDevol;
  std::string infAdProd;
  std::optional<DFeRef> DFeReferenciado;
};

// ---------------------------------------------------------------- totals
struct IcmsTot {
  Amount vBC, vICMS, vICMSDeson, vFCPUFDest, vICMSUFDest, vICMSUFRemet, vFCP, vBCST, vST,
      vFCPST, vFCPSTRet, qBCMono, vICMSMono, qBCMonoReten, vICMSMonoReten, qBCMonoRet,
      vICMSMonoRet, vProd, vFrete, vSeg, vDesc, vII, vIPI, vIPIDevol, vPIS, vCOFINS, vOutro,
      vNF, vTotTrib;
};
struct IssqnTot {     // written when any value is not zero
  Amount vServ, vBC, vISS, vPIS, vCOFINS;
  Date dCompet;
  std::string cRegTrib;
};
struct RetTrib {      // written when any value is not zero
  Amount vRetPIS, vRetCOFINS, vRetCSLL, vBCIRRF, vIRRF, vBCRetPrev, vRetPrev;
};
struct GIbsTotUF { double vDif = 0, vDevTrib = 0, v = 0; };
struct GIbsTot {
  GIbsTotUF gIBSUF, gIBSMun;
  double vIBS = 0, vCredPres = 0, vCredPresCondSus = 0;
};
struct GCbsTot {
  double vDif = 0, vDevTrib = 0, vCBS = 0, vCredPres = 0, vCredPresCondSus = 0;
};
struct GMonoTot {
  double vIBSMono = 0, vCBSMono = 0, vIBSMonoReten = 0, vCBSMonoReten = 0, vIBSMonoRet = 0,
         vCBSMonoRet = 0;
};
struct IbsCbsTot {
  double vBCIBSCBS = 0;
  std::optional<GIbsTot> gIBS;
  std::optional<GCbsTot> gCBS;
  std::optional<GMonoTot> gMono;
};
struct Total {
  IcmsTot ICMSTot;
  IssqnTot ISSQNtot;
  RetTrib retTrib;
  std::optional<IbsCbsTot> IBSCBSTot;
  std::optional<double> vProdLiqTot;  // not in PL_010 v1.30: written only when set
};

// ---------------------------------------------------------------- transport, billing, payment
struct Transporta {
  std::string CNPJCPF, xNome, IE, xEnder, xMun, UF;
};
struct Veiculo {
  std::string placa, UF, RNTC;
};
struct Vol {
  std::string qVol;            // digits; empty: absent
  std::string esp, marca, nVol;
  std::optional<Amount> pesoL, pesoB;  // 3 decimals
  std::vector<std::string> lacres;     // lacres/nLacre
};
struct RetTransp {    // transp/retTransp: ICMS retained on the freight
  Amount vServ, vBCRet, pICMSRet, vICMSRet;
  std::string CFOP;
  int cMunFG = 0;
};
struct Transp {
  std::string modFrete = "9";
  std::optional<Transporta> transporta;
  std::optional<RetTransp> retTransp;
  // The vehicle (veicTransp and up to 5 reboque), vagao and balsa are alternatives: the
  // first one set, in this order, is written.
  std::optional<Veiculo> veicTransp;
  std::vector<Veiculo> reboque;
  std::string vagao, balsa;
  std::vector<Vol> vol;
};

struct Fat {
  std::string nFat;
  std::optional<Amount> vOrig, vDesc, vLiq;
};
struct Dup {
  std::string nDup;
  Date dVenc;
  Amount vDup;
};
struct Cobr {
  std::optional<Fat> fat;
  std::vector<Dup> dup;
};

struct Card {
  std::string tpIntegra;       // "1" or "2"
  std::string CNPJ, tBand, cAut, CNPJReceb, idTermPag;
};
struct DetPag {
  std::string indPag;          // optional "0"/"1"
  std::string tPag;
  std::string xPag;
  Amount vPag;
  Date dPag;
  std::string CNPJPag, UFPag;
  std::optional<Card> card;
};
struct Pag {
  std::vector<DetPag> detPag;
  std::optional<Amount> vTroco;
};

struct ProcRef {      // infAdic/procRef
  std::string nProc, indProc, tpAto;  // tpAto optional
};

struct InfAdic {
  std::string infAdFisco, infCpl;
  std::vector<ObsField> obsCont, obsFisco;
  std::vector<ProcRef> procRef;
  bool isSet() const {
    return !infAdFisco.empty() || !infCpl.empty() || !obsCont.empty() || !obsFisco.empty() || !procRef.empty();
  }
};

struct Exporta {
  std::string UFSaidaPais, xLocExporta, xLocDespacho;
  // Names of earlier layouts for the same places, as the pre-documents give them: kept, not written.
  std::string UFEmbarq, xLocEmbarq;
};

struct Compra {
  std::string xNEmp, xPed, xCont;
};

// Sugar cane supplied (cana): quantities of up to 10 decimals.
struct ForDia {
  std::string dia;             // attribute, 1..31
  double qtde = 0;
};
struct Deduc {
  std::string xDed;
  Amount vDed;
};
struct Cana {
  std::string safra, ref;      // ref "MM/AAAA"
  std::vector<ForDia> forDia;
  double qTotMes = 0, qTotAnt = 0, qTotGer = 0;
  std::vector<Deduc> deduc;
  Amount vFor, vTotDed, vLiqFor;
};

// A note issued by the tax office (avulsa).
struct Avulsa {
  std::string CNPJ, xOrgao, matr, xAgente, fone, UF, nDAR;
  Date dEmi;
  std::optional<Amount> vDAR;
  std::string repEmi;
  Date dPag;
};

struct InfRespTec {
  std::string CNPJ, xContato, email, fone;
  std::string idCSRT;          // 2 digits; with hashCSRT
  std::string hashCSRT;        // Base64 of SHA-1(CSRT + key)
};

struct InfNFeSupl {
  std::string qrCode, urlChave;
};

// The authorisation protocol (protNFe/infProt) of a processed document.
struct ProtNFe {
  std::string versao = "4.00";
  std::string Id;              // infProt/@Id, optional
  std::string tpAmb, verAplic, chNFe;
  Timestamp dhRecbto;
  std::string nProt, digVal;
  int cStat = 0;
  std::string xMotivo;
  bool isSet() const { return cStat != 0 || !nProt.empty() || !chNFe.empty(); }
};

struct InfNFe {
  std::string versao = "4.00";
  std::string Id;              // "NFe" + key; formed from the key when empty at generation
  Ide ide;
  Emit emit;
  std::optional<Avulsa> avulsa;
  Dest dest;
  std::optional<Local> retirada, entrega;
  std::vector<std::string> autXML;  // CNPJ (14) or CPF (11)
  std::vector<Det> det;
  Total total;
  Transp transp;
  Cobr cobr;
  Pag pag;
  std::optional<InfIntermed> infIntermed;
  InfAdic infAdic;
  std::optional<Exporta> exporta;
  std::optional<Compra> compra;
  std::optional<Cana> cana;
  std::optional<InfRespTec> infRespTec;
};

struct NfeDocument {
  InfNFe infNFe;
  std::optional<InfNFeSupl> infNFeSupl;
  std::string signatureXml;    // the ds:Signature element as it stands, when signed or loaded
  ProtNFe protNFe;             // processing data (nfeProc/protNFe)

  // The 44-character key: the last 44 characters of infNFe/@Id.
  std::string accessKey() const;
};

}  // namespace fiscal::nfe
