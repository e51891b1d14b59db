// The processor's settings records: general settings of Dorvane.ini, the technical-note
// switches (local from Dorvane.ini, online from the maker's table), and the ERP's company
// and version data.
#pragma once

#include <array>
#include <string>

namespace dorvane {

struct TFISConfig {
  std::string SSLType = "TLSv1_2";
  std::string VersaoQrCode;
  std::string PastaSchemas;
  std::string PastaSchemasGNRE;
  std::string TipoCertificado = "0";  // "0" store by serial, "1" PFX file
  bool DupAutoSeq = false;
  bool DesativaBackup = false;
  bool PermiteCupomPendente = false;
  bool IniciarAtivo = false;
  // Installation extras of the [WebService] section: every service at another base address
  // (the emulator for offline homologation), the CA file the servers are checked against,
  // and the folder of PKCS#12 files that stands for the certificate store outside Windows.
  std::string EnderecoBase;
  std::string ArquivoCA;
  std::string PastaCertificados;
};

struct TVarCFG {
  std::string Valor;
  bool Carregada = false;
};

// The eleven technical-note switches, in their fixed order.
struct TFISConfigNT {
  enum Item {
    ModoSincronoNFCe, ModoSincronoNFe, DupAjustaData, AtivaTroco, NaoGeraCobranca, ICMSEfetivo,
    VersaoQrCode, AtivaIBSCBS, AtivaDFeRefItem, AtivaProdLiq, AtivaIEEntrega, kCount
  };
  std::array<TVarCFG, kCount> items;
  TVarCFG& operator[](Item i) { return items[i]; }
  const TVarCFG& operator[](Item i) const { return items[i]; }
};

// Names of the switches in Dorvane.ini and in the online table, with the online defaults.
struct NTSetting {
  const char* iniKey;
  const char* onlineName;
  const char* onlineDefault;
};
extern const std::array<NTSetting, TFISConfigNT::kCount> kNTSettings;

struct TVDConfig {
  std::string CLIENTE, CFINCGCTR, CFISERCTR, CFIAICCTR, CFIVERCTR_TXT, CFIVERCTR_WIN,
      CFIRLSCTR_TXT, CFIRLSCTR_WIN, CFIVEXCTR_TXT, CFIVEXCTR_WIN;
};

// What the initialisation reads from the ERP's configuration table for this processor.
struct ErpValues {
  std::string emitterState;  // EST
  std::string certificateNumber, certificatePassword;  // NCD, NSC
  std::string cscId, csc;  // NIT, NCT
  std::string nfceEnvironment, nfeEnvironment;  // NAM, NEA: "1" production
  std::string PastaComunicacao;  // PCS: the exchange folder of the pre-documents
  std::string clientCode, tradeName;  // SER, FAN
  bool dcoFlag = false;  // DCO
  bool nfceModuleActive = false, nfeModuleActive = false;  // MEC, NFE
  bool keepOnTop = false;  // EPP
};

}  // namespace dorvane
