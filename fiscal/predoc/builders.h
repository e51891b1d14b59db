// The document builders: they turn an open pre-document into an NF-e/NFC-e in the document
// list (nfBuildDocument, nfBuildDebitCredit) or into an event request (evBuildCancellation,
// evBuildCorrection). They read nothing of the processor itself: what they need of its
// settings comes in a BuildContext.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

#include "fiscal/nfe/document.h"
#include "fiscal/nfe/document_list.h"
#include "fiscal/nfe/events.h"
#include "fiscal/predoc/responsible_technician.h"
#include "shared/datetime.h"
#include "shared/ini_file.h"
#include "shared/regional.h"

namespace fiscal::predoc {

// What a build needs from the processor: its switches, the emitter data known at run time,
// the installation's fixed data, the clock and the regional conventions of the ERP's texts.
struct BuildContext {
  // The CFG_ switches (off unless the processor's settings turn them on).
  bool dupAjustaData = false;    // CFG_DupAjustaData
  bool naoGeraCobranca = false;  // CFG_NaoGeraCobranca
  bool icmsEfetivo = false;      // CFG_ICMSEfetivo
  bool ativaIBSCBS = false;      // CFG_AtivaIBSCBS
  bool ativaDFeRefItem = false;  // CFG_AtivaDFeRefItem
  bool ativaProdLiq = false;     // CFG_AtivaProdLiq
  bool ativaIEEntrega = false;   // CFG_AtivaIEEntrega
  bool ativaTroco = false;       // CFG_AtivaTroco
  int versaoQrCode = 2;          // CFG_VersaoQrCode: carried for generation, not read here
  bool dco = false;              // accepted; changes nothing in the document

  // The environment the fiscal component is configured for ("1" produção, "2"
  // homologação): a new document starts with it.
  std::string environment = "2";

  ResponsibleTechnician respTec;

  // The current moment (cNF of the NFC-e, due dates, dhEmi of the notes, event lots).
  // Day zero: the clock is read when the build starts.
  shared::DateTime now;

  shared::RegionalSettings regional;

  shared::DateTime currentMoment() const;
};

// Turns a switch on or off by its setting name ("CFG_AtivaTroco"); false when the name is
// not one of the switches.
bool setSwitch(BuildContext& ctx, std::string_view name, bool on);

// The refusal of an enumerated value outside its list: the message is the exact text the
// operator sees ("Valor string inválido para TCSTIcms: 99").
class InvalidCodeError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// Whether the pre-document just written at `path` can become a document, before a number is
// taken for it: it needs the section [Identificacao] with an Ide_modelo of 55 or 65 and,
// for a sale (any Ide_Status but cancellation "Cance", correction "CCorr" and the notes
// "Debit"/"Credi"), its items in [Itens], the last one of nProdItens included. False with
// a text that names the file and the reason ("Pré-documento <path> sem itens"); an empty,
// cut or binary file ends here rather than in the zero-total refusal after numbering.
bool checkPreDocument(const shared::IniFile& ini, const std::string& path, std::string& error);

// Builds one NF-e (model 55) or NFC-e (65) from the pre-document and adds it to the list.
// status is the pre-document's Ide_Status, operation the queue row's operation number.
// False only when the document is refused for zero totals (error set); the document then
// stays in the list, half built. Enumerations outside their lists throw InvalidCodeError;
// other faults of the text throw std::runtime_error. The list's generation settings
// receive the idCSRT/CSRT of the responsible technician (none without ctx.respTec.cnpj);
// the document's ide.tpEmis is the emission form the component has to use.
//
// cNF: NFC-e, the day of the month followed by the operation number; NF-e, Ide_cNF, or
// else the operation number for a recipient abroad and characters 5-8 then 1-4 of the
// recipient's CNPJ/CPF digits for one in Brazil. When that value is one SEFAZ refuses
// (equal to the number, or one of the twenty forbidden sequences) the next accepted value
// upwards is taken, 99999999 being followed by 1.
bool nfBuildDocument(fiscal::nfe::NfeDocumentList& list, const shared::IniFile& ini,
                     const BuildContext& ctx, int number, int model, const std::string& status,
                     int operation, std::string& error);

// Issuer (section "Emitente") and recipient (section "Destinatario").
void nfReadIssuer(const shared::IniFile& ini, const BuildContext& ctx, fiscal::nfe::InfNFe& doc,
                  bool previewMode);
void nfReadRecipient(const shared::IniFile& ini, const BuildContext& ctx, fiscal::nfe::InfNFe& doc,
                     int model, int recipientCountry);

// Payment lines, instalments, change and the industrialisation-return rule.
struct PaymentInputs {
  std::string status;             // Ide_Status
  int model = 55;
  int number = 0;                 // the document number (invoice number)
  int indPag = 0;                 // 0 à vista, 1 a prazo, 2 outros
  fiscal::nfe::Amount vNF;
  bool industrializationReturn = false;
};
void nfBuildPayments(const shared::IniFile& ini, const BuildContext& ctx, const PaymentInputs& in,
                     fiscal::nfe::Pag& pag, fiscal::nfe::Cobr& cobr);

// "007", "042", "100", "12345".
std::string nfInvoiceNumberText(int number);

// The ICMS base-determination tokens ("dbiValorOperacao" -> "3"); empty when unknown.
std::string nfModBCFromText(std::string_view token);
std::string nfModBCSTFromText(std::string_view token);

// Debit (finNFe 6) and credit (finNFe 5) notes: clears the list and adds one note. Always
// true; enumerations outside their lists throw InvalidCodeError. Without an operation
// number the cNF comes from Ide_cNF or else from the recipient's digits, with the same
// step past refused values as nfBuildDocument.
bool nfBuildDebitCredit(fiscal::nfe::NfeDocumentList& list, const shared::IniFile& ini,
                        const BuildContext& ctx, int model, int number);

// Section "Evento": the event moment, the sequence number and the lot number (the
// moment's "yymmddhhmm" without its first digit).
struct EventHeader {
  shared::DateTime moment;
  int sequence = 0;
  long long lot = 0;
};
void evReadHeader(const shared::IniFile& ini, const BuildContext& ctx, EventHeader& header);

// Loads the authorised document (xml in storage form or plain) into the list and prepares
// one cancellation (110111) / correction letter (110110) in the batch. Always true; an
// empty key throws in the correction letter (its cOrgao comes from the key).
bool evBuildCancellation(fiscal::nfe::NfeDocumentList& list, fiscal::nfe::EventBatch& batch,
                         const shared::IniFile& ini, const BuildContext& ctx, const std::string& xml);
bool evBuildCorrection(fiscal::nfe::NfeDocumentList& list, fiscal::nfe::EventBatch& batch,
                       const shared::IniFile& ini, const BuildContext& ctx, const std::string& xml);

}  // namespace fiscal::predoc
