// The GNRE guide as the processor fills it from its pre-document, and the lot that carries it
// to the GNRE portal. The fields keep the numbering of the guide's layout 1.00 (c01 to c42),
// which is also the numbering of the pre-document, plus the fund (FECP) amounts, the reference
// period and the extra fields. The lot is written in layout 2.00 (TLote_GNRE versao="2.00");
// the guide inside it in layout 2.00 or, when asked for, in layout 1.00 (TDadosGNRE
// versao="1.00"). docs/gnre.md says how each field becomes an element.
#pragma once

#include <string>
#include <vector>

#include "fiscal/nfe/amount.h"
#include "shared/datetime.h"

namespace fiscal::gnre {

using Amount = fiscal::nfe::Amount;

inline constexpr const char* kGnreNamespace = "http://www.gnre.pe.gov.br";

// Layout of the guide inside the lot.
enum class Layout { V2_00, V1_00 };

// "1.00" and "100" are layout 1.00, everything else 2.00 (the pre-document's version field).
Layout layoutFromText(const std::string& text);
const char* layoutText(Layout layout);  // "2.00" / "1.00"

// A state-specific additional field. It is sent when its tipo is filled (T text, N number,
// D date); layout 2.00 sends codigo and valor, layout 1.00 the tipo too. A date value given
// as DD/MM/AAAA is sent as AAAA-MM-DD.
struct ExtraField {
  std::string tipo;
  int codigo = 0;
  std::string valor;
};

// At most this many extra fields travel in one guide.
inline constexpr int kMaxExtraFields = 3;

// One guide. Text fields are trimmed, control characters become spaces, typographic dashes
// and quotes become their plain forms and names are cut to their size; numbers, dates and
// amounts that are zero, and texts that are empty, are left out of the XML.
struct Guide {
  Layout layout = Layout::V2_00;

  std::string c01_UfFavorecida;                // state the tax is owed to (two letters)
  int c02_receita = 0;                         // revenue code, 6 digits
  std::string c03_idContribuinteEmitente;      // issuer's CNPJ or CPF (punctuation ignored)
  std::string c04_docOrigem;                   // document of origin; "" or "0": none
  Amount c06_valorPrincipal;                   // tax principal (valor tipo 11)
  Amount c10_valorTotal;                       // tax total without the fund (valor tipo 21)
  Amount ValorFECP;                            // fund principal (valor tipo 12; 2.00 only)
  Amount TotalFECP;                            // fund total (valor tipo 22; 2.00 only)
  shared::DateTime c14_dataVencimento;         // due date; 0: none
  std::string c15_convenio;
  std::string c16_razaoSocialEmitente;
  std::string c17_inscricaoEstadualEmitente;   // issuer's IE in the favoured state
  std::string c18_enderecoEmitente;
  std::string c19_municipioEmitente;           // IBGE code, 5 or 7 digits (the last 5 are sent)
  std::string c20_ufEnderecoEmitente;
  std::string c21_cepEmitente;
  std::string c22_telefoneEmitente;            // left out unless it has 6 to 11 digits
  int c25_detalhamentoReceita = 0;             // 0: absent
  int c26_produto = 0;                         // 0: absent
  int c27_tipoIdentificacaoEmitente = 0;       // 1 CNPJ, 2 CPF, 0 told by the length
  int c28_tipoDocOrigem = 0;                   // type of the document of origin
  shared::DateTime c33_dataPagamento;          // intended payment date; 0: none
  int c34_tipoIdentificacaoDestinatario = 0;   // 1 CNPJ, 2 CPF, 0 told by the length
  std::string c35_idContribuinteDestinatario;
  std::string c36_inscricaoEstadualDestinatario;
  std::string c37_razaoSocialDestinatario;
  std::string c38_municipioDestinatario;
  int referencia_periodo = 1;                  // 0 monthly, 1-2 fortnights, 3-5 ten-day periods
  int referencia_parcela = 1;                  // 0: absent
  int referencia_mes = 0;                      // the reference goes only with a month or a year
  int referencia_ano = 0;
  std::vector<ExtraField> camposExtras;
  std::string c42_identificadorGuia;           // the sender's number of the guide, 1-10 digits
};

// The guide's total as valorGNRE: the tax total (21), or else its principal (11), plus the
// fund total (22), or else the fund principal (12), each rounded to cents.
Amount guideTotal(const Guide& guide);

// The lot of this one guide (UTF-8, with the XML declaration, no whitespace between tags).
// False with a readable text when the guide cannot be written: more extra fields than the
// layout allows, fund amounts in a layout 1.00 guide, a document of origin without its type.
// The schema is not consulted here: see Schemas::validate.
bool buildLotXml(const Guide& guide, std::string& xml, std::string& error);

// The lot written to a file ("gnfe.xml" in the processor's folder before each attempt).
bool writeLotFile(const Guide& guide, const std::string& path, std::string& error);

}  // namespace fiscal::gnre
