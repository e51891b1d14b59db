/*
 * Builds a GNRE guide from the "GNRE" section of a pre-document INI, one key per guide field. Four
 * small readers wrap iniReadValue, each with its own kind letter ("C" text, "I" integer, "N"
 * number, "D" date) and a fallback for absent keys. gnreGuide calls them in sequence and keeps no
 * state between calls, so the result depends only on the INI. It also chooses the layout, applies
 * the reference-period defaults and appends up to two extra fields.
 */
#include "fiscal/predoc/gnre_guide.h"

#include "fiscal/predoc/predoc_reader.h"
#include "shared/regional.h"
#include "shared/text.h"

namespace fiscal::predoc {
namespace {

// Every reader below uses this one section, so all guide keys must live under [GNRE].
constexpr const char* kSection = "GNRE";

// Reads a key as text, returning the given fallback (empty by default) when it is absent.
std::string text(const shared::IniFile& ini, const char* key, const char* fallback = "") {
  return iniReadValue(ini, kSection, key, "C", fallback).toText();
}
// Reads a key as an integer with fallback 0 unless one is given, narrowing the stored value to
// int.
int integer(const shared::IniFile& ini, const char* key, int fallback = 0) {
  return static_cast<int>(iniReadValue(ini, kSection, key, "I", fallback).toInt());
}
// Reads a key as a number with fallback 0 and converts it through fromDouble into the guide's
// amount type.
fiscal::gnre::Amount amount(const shared::IniFile& ini, const char* key) {
  return fiscal::gnre::Amount::fromDouble(
      iniReadValue(ini, kSection, key, "N", 0).toDouble());
}
// Reads a key as a date; the fallback 0 stands in for an absent date.
shared::DateTime date(const shared::IniFile& ini, const char* key) {
  return iniReadValue(ini, kSection, key, "D", 0).toDate();
}

// An extra field goes only when its kind is given.
void addExtraField(const shared::IniFile& ini, const std::string& prefix,
                   fiscal::gnre::Guide& guide) {
  // The kind is read first because an empty kind skips the whole field, so its code and value keys
  // are never read.
  const std::string tipo = text(ini, (prefix + "_tipo").c_str());
  if (tipo.empty()) return;
  // The field's kind, code and value are read from prefix_tipo, prefix_codigo and prefix_valor, so
  // "CampoExtra" reads CampoExtra_tipo and so on.
  guide.camposExtras.push_back(
      {tipo, integer(ini, (prefix + "_codigo").c_str()), text(ini, (prefix + "_valor").c_str())});
}

}  // namespace

fiscal::gnre::Guide gnreGuide(const shared::IniFile& ini) {
  fiscal::gnre::Guide g;
  // Only the exact text "100" asks for the guide of layout 1.00.
  g.layout = text(ini, "Geral_VersaoDF", "200") == "100" ? fiscal::gnre::Layout::V1_00
                                                         : fiscal::gnre::Layout::V2_00;
  g.c01_UfFavorecida = text(ini, "c01_UfFavorecida");
  g.c02_receita = integer(ini, "c02_receita");
  g.c03_idContribuinteEmitente = text(ini, "c03_idContribuinteEmitente");
  // The document-of-origin and the issuer municipality default to the text "0" rather than an
  // empty string.
  g.c04_docOrigem = text(ini, "c04_docOrigem", "0");
  g.c06_valorPrincipal = amount(ini, "c06_valorPrincipal");
  g.c10_valorTotal = amount(ini, "c10_valorTotal");
  g.ValorFECP = amount(ini, "ValorFECP");
  g.TotalFECP = amount(ini, "TotalFECP");
  g.c14_dataVencimento = date(ini, "c14_dataVencimento");
  g.c15_convenio = text(ini, "c15_convenio");
  g.c16_razaoSocialEmitente = text(ini, "c16_razaoSocialEmitente");
  g.c17_inscricaoEstadualEmitente = text(ini, "c17_inscricaoEstadualEmitente");
  g.c18_enderecoEmitente = text(ini, "c18_enderecoEmitente");
  g.c19_municipioEmitente = text(ini, "c19_municipioEmitente", "0");
  g.c20_ufEnderecoEmitente = text(ini, "c20_ufEnderecoEmitente");
  g.c21_cepEmitente = text(ini, "c21_cepEmitente");
  g.c22_telefoneEmitente = text(ini, "c22_telefoneEmitente");
  g.c25_detalhamentoReceita = integer(ini, "c25_detalhamentoReceita");
  g.c26_produto = integer(ini, "c26_produto");
  g.c27_tipoIdentificacaoEmitente = integer(ini, "c27_tipoIdentificacaoEmitente");
  g.c28_tipoDocOrigem = integer(ini, "c28_tipoDocOrigem");
  g.c33_dataPagamento = date(ini, "c33_dataPagamento");
  g.c34_tipoIdentificacaoDestinatario = integer(ini, "c34_tipoIdentificacaoDestinatario");
  g.c35_idContribuinteDestinatario = text(ini, "c35_idContribuinteDestinatario");
  g.c36_inscricaoEstadualDestinatario = text(ini, "c36_inscricaoEstadualDestinatario");
  g.c37_razaoSocialDestinatario = text(ini, "c37_razaoSocialDestinatario");
  g.c38_municipioDestinatario = text(ini, "c38_municipioDestinatario");
  // The period and the instalment default to 1 when absent, unlike the other integers, which
  // default to 0.
  g.referencia_periodo = integer(ini, "referencia_periodo", 1);
  g.referencia_parcela = integer(ini, "referencia_parcela", 1);
  // The month is read as text, trimmed and parsed; text that fails to parse gives month 0 instead
  // of an error.
  long long month = 0;
  g.referencia_mes = shared::parseInt(shared::trim(text(ini, "referencia_mes")), month)
                         ? static_cast<int>(month)
                         : 0;
  g.referencia_ano = integer(ini, "referencia_ano");
  // The two extra fields are appended in this order, and the second is added even when the first
  // was skipped.
  addExtraField(ini, "CampoExtra", g);
  addExtraField(ini, "CampoExtra2", g);
  g.c42_identificadorGuia = text(ini, "c42_identificadorGuia");
  return g;
}

}  // namespace fiscal::predoc
