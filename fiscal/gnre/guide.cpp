#include "fiscal/gnre/guide.h"

#include "fiscal/gnre/xml_text.h"
#include "shared/encoding.h"
#include "shared/files.h"
#include "shared/text.h"

namespace fiscal::gnre {

namespace {

// ---------------------------------------------------------------- field formatting

// The text as the portal's TString admits it: trimmed, control characters as spaces (the
// portal refuses tabs and line breaks in names and addresses), the typographic punctuation a
// word processor puts in replaced by its plain form, cut to `size` characters.
std::string cleanText(const std::string& text, size_t size) {
  // The work is done in UTF-32 so that each replacement, and the cut to `size`, counts characters
  // rather than UTF-8 bytes.
  std::u32string out;
  for (char32_t c : shared::utf8ToU32(text)) {
    // Both the C0 range (below 0x20) and the C1 range (0x7F to 0x9F) become spaces, so tabs and
    // line breaks end up as spaces.
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) c = U' ';
    else if (c == 0x2013 || c == 0x2014 || c == 0x2212 || c == 0x2022) c = U'-';
    else if (c == 0x2018 || c == 0x2019 || c == 0x201A || c == 0x2032) c = U'\'';
    else if (c == 0x201C || c == 0x201D || c == 0x201E) c = U'"';
    else if (c == 0x00A0) c = U' ';
    // The ellipsis expands to three dots. It skips the space check below, since it is never a
    // space.
    if (c == 0x2026) {
      out += U"...";
      continue;
    }
    // Runs of spaces left by the replacements count as one.
    if (c == U' ' && !out.empty() && out.back() == U' ') continue;
    out += c;
  }
  std::string s = shared::trim(shared::u32ToUtf8(out));
  // The cut happens after trimming, and trimRight runs again so that a cut landing just after a
  // space leaves no trailing blank. With size 5, "ABCD EFG" is cut to "ABCD " and then becomes
  // "ABCD".
  if (shared::utf8Length(s) > size) s = shared::trimRight(shared::utf8Left(s, size));
  return s;
}

// CNPJ (letters allowed since the alphanumeric CNPJ) and CPF without punctuation.
std::string documentNumber(const std::string& text) {
  std::string out;
  // Punctuation and spaces are dropped and lowercase letters are raised. For example,
  // "11.222.333/0001-81" becomes "11222333000181".
  for (char c : text) {
    if (c >= '0' && c <= '9') out += c;
    else if (c >= 'A' && c <= 'Z') out += c;
    else if (c >= 'a' && c <= 'z') out += static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

// An empty string also counts as all zeros, because find_first_not_of returns npos on it; callers
// rely on this to treat empty input as absent.
bool allZeros(const std::string& digits) { return digits.find_first_not_of('0') == std::string::npos; }

// The IBGE municipality without the state's two digits, 5 digits; empty for none.
std::string municipality(const std::string& text) {
  std::string d = shared::onlyDigits(text);
  if (d.empty() || allZeros(d)) return {};
  // A 7-digit code loses its two state digits, so "3550308" becomes "50308". Shorter codes are
  // zero-padded, so "123" becomes "00123". Six digits are kept as they are.
  if (d.size() == 7) d = d.substr(2);
  return d.size() < 5 ? shared::padLeft(d, 5, '0') : d;
}

std::string postalCode(const std::string& text) {
  std::string d = shared::onlyDigits(text);
  if (d.empty() || allZeros(d)) return {};
  // Short postal codes are padded to 8 digits; longer ones are passed through untouched.
  return d.size() < 8 ? shared::padLeft(d, 8, '0') : d;
}

std::string phone(const std::string& text) {
  const std::string d = shared::onlyDigits(text);
  // A number outside 6 to 11 digits is dropped entirely rather than cut.
  return d.size() >= 6 && d.size() <= 11 ? d : std::string();
}

std::string stateRegistration(const std::string& text) {
  const std::string d = shared::onlyDigits(text);
  return allZeros(d) ? std::string() : d;
}

std::string date(shared::DateTime dt) {
  // A DateTime value below 1 means no date, and the element is then left out.
  if (dt.value < 1) return {};
  return shared::formatDateTime("yyyy-mm-dd", dt);
}

std::string padded(int value, int width) {
  // Zero or negative values mean absent. Otherwise the value is padded, so 100102 at width 6 stays
  // "100102" and 5 at width 2 becomes "05".
  return value <= 0 ? std::string() : shared::padLeft(std::to_string(value), width, '0');
}

Amount cents(Amount a) {
  Amount rounded;
  // Rounding goes through the two-decimal text, so later comparisons and sums use exactly the
  // value that is written. The result of parse is not checked.
  Amount::parse(a.format(2), rounded);
  return rounded;
}

std::string money(Amount a) {
  const Amount c = cents(a);
  return c.isZero() ? std::string() : c.format(2);
}

// A date written DD/MM/AAAA becomes AAAA-MM-DD; anything else stays as it is.
std::string extraValue(const ExtraField& field) {
  std::string v = cleanText(field.valor, 100);
  // Only tipo D with exactly ten characters and slashes at positions 2 and 5 is converted, so
  // "31/12/2030" becomes "2030-12-31". The value has already been cleaned and cut to 100
  // characters.
  if (shared::upperCase(shared::trim(field.tipo)) == "D" && v.size() == 10 && v[2] == '/' && v[5] == '/')
    return v.substr(6, 4) + "-" + v.substr(3, 2) + "-" + v.substr(0, 2);
  return v;
}

// ---------------------------------------------------------------- identification

// Who is identified, and how: the state registration alone when there is one (the portal
// asks for it when the taxpayer is registered in the favoured state, and for CNPJ or CPF
// otherwise), else the CNPJ or CPF the type names or, with no type, the length tells.
struct Identification {
  // identify fills at most one of the three. type() gives 1 for CNPJ, 2 for CPF and 0 for IE alone
  // or none; guide100 writes its type element only when it is nonzero.
  std::string cnpj, cpf, ie;
  int type() const { return !cnpj.empty() ? 1 : !cpf.empty() ? 2 : 0; }
  bool empty() const { return cnpj.empty() && cpf.empty() && ie.empty(); }
};

Identification identify(int type, const std::string& number, const std::string& registration) {
  Identification id;
  id.ie = stateRegistration(registration);
  // When there is a state registration, the CNPJ or CPF is not looked at at all.
  if (!id.ie.empty()) return id;
  const std::string n = documentNumber(number);
  if (n.empty() || allZeros(n)) return id;
  // Type 2 means CPF and type 1 means CNPJ. With type 0, eleven characters mean CPF and any other
  // length means CNPJ: "12345678909" with type 0 is a CPF, and "11222333000181" is a CNPJ.
  if (type == 2 || (type != 1 && n.size() == 11)) id.cpf = n;
  else id.cnpj = n;
  return id;
}

std::string identificationXml(const Identification& id) {
  return tag("CNPJ", id.cnpj) + tag("CPF", id.cpf) + tag("IE", id.ie);
}

// ---------------------------------------------------------------- the two layouts

struct Fields {
  // Every value here is already in its final text form, and empty means the element is absent.
  std::string uf, receita, detalhamento, produto, docOrigem, docTipo, vencimento, pagamento;
  std::string principal, total, fecp, totalFecp, valorGNRE;
  std::string convenio, identificador;
  Identification emitente, destinatario;
  std::string razaoEmitente, endereco, municipioEmitente, ufEmitente, cep, telefone;
  std::string razaoDestinatario, municipioDestinatario;
  std::string periodo, mes, ano, parcela;
  bool referencia = false;
  std::vector<ExtraField> extras;  // those that are sent, values formatted
};

// Fails only for a document of origin without its type or for too many extra fields; f may then be
// partly filled.
bool collect(const Guide& g, Fields& f, std::string& error) {
  f.uf = shared::upperCase(shared::trim(g.c01_UfFavorecida));
  f.receita = padded(g.c02_receita, 6);
  f.detalhamento = padded(g.c25_detalhamentoReceita, 6);
  f.produto = g.c26_produto > 0 ? std::to_string(g.c26_produto) : std::string();
  // The document is uppercased and cut to 44 characters. "0" or other all-zero text counts as no
  // document, so in that case no type is required.
  const std::string doc = shared::upperCase(cleanText(g.c04_docOrigem, 44));
  if (!doc.empty() && !allZeros(doc)) {
    if (g.c28_tipoDocOrigem <= 0) {
      error = "Documento de origem " + doc + " sem o seu tipo (c28_tipoDocOrigem)";
      return false;
    }
    f.docOrigem = doc;
    f.docTipo = padded(g.c28_tipoDocOrigem, 2);
  }
  f.vencimento = date(g.c14_dataVencimento);
  f.pagamento = date(g.c33_dataPagamento);
  f.principal = money(g.c06_valorPrincipal);
  f.total = money(g.c10_valorTotal);
  f.fecp = money(g.ValorFECP);
  f.totalFecp = money(g.TotalFECP);
  // valorGNRE comes from guideTotal, not from the fields above. With the test guide (principal
  // 150.00, fund 30.00, no totals) it is "180.00".
  f.valorGNRE = money(guideTotal(g));
  f.convenio = cleanText(g.c15_convenio, 30);
  f.identificador = shared::trim(g.c42_identificadorGuia);
  f.emitente = identify(g.c27_tipoIdentificacaoEmitente, g.c03_idContribuinteEmitente,
                        g.c17_inscricaoEstadualEmitente);
  f.destinatario = identify(g.c34_tipoIdentificacaoDestinatario, g.c35_idContribuinteDestinatario,
                            g.c36_inscricaoEstadualDestinatario);
  f.razaoEmitente = cleanText(g.c16_razaoSocialEmitente, 60);
  f.endereco = cleanText(g.c18_enderecoEmitente, 60);
  f.municipioEmitente = municipality(g.c19_municipioEmitente);
  f.ufEmitente = shared::upperCase(shared::trim(g.c20_ufEnderecoEmitente));
  f.cep = postalCode(g.c21_cepEmitente);
  f.telefone = phone(g.c22_telefoneEmitente);
  f.razaoDestinatario = cleanText(g.c37_razaoSocialDestinatario, 60);
  f.municipioDestinatario = municipality(g.c38_municipioDestinatario);
  // The reference is written only with a month or a year. The period is then always written, even
  // when it is 0 (monthly).
  f.referencia = g.referencia_mes > 0 || g.referencia_ano > 0;
  if (f.referencia) {
    f.periodo = std::to_string(g.referencia_periodo);
    f.mes = padded(g.referencia_mes, 2);
    f.ano = g.referencia_ano > 0 ? std::to_string(g.referencia_ano) : std::string();
    f.parcela = g.referencia_parcela > 0 ? std::to_string(g.referencia_parcela) : std::string();
  }
  for (const ExtraField& e : g.camposExtras) {
    const std::string tipo = shared::upperCase(shared::trim(e.tipo));
    // Extras with an empty tipo are skipped and do not count toward the limit.
    if (tipo.empty()) continue;
    f.extras.push_back({tipo, e.codigo, extraValue(e)});
  }
  // The count is checked after filtering, so four filled extras against a limit of 3 fail with a
  // message giving both numbers.
  if (f.extras.size() > static_cast<size_t>(kMaxExtraFields)) {
    error = "A guia tem " + std::to_string(f.extras.size()) + " campos extras; o máximo é " +
            std::to_string(kMaxExtraFields);
    return false;
  }
  return true;
}

std::string guide200(const Fields& f) {
  // Layout 2.00 nests the data under contribuinteEmitente, itensGNRE/item and
  // contribuinteDestinatario, and always writes tipoGnre 0.
  std::string x = "<TDadosGNRE versao=\"2.00\">" + tag("ufFavorecida", f.uf) + "<tipoGnre>0</tipoGnre>";
  if (!f.emitente.empty())
    x += "<contribuinteEmitente><identificacao>" + identificationXml(f.emitente) + "</identificacao>" +
         tag("razaoSocial", f.razaoEmitente) + tag("endereco", f.endereco) + tag("municipio", f.municipioEmitente) +
         tag("uf", f.ufEmitente) + tag("cep", f.cep) + tag("telefone", f.telefone) + "</contribuinteEmitente>";
  x += "<itensGNRE><item>" + tag("receita", f.receita) + tag("detalhamentoReceita", f.detalhamento);
  if (!f.docOrigem.empty())
    x += "<documentoOrigem tipo=\"" + f.docTipo + "\">" + escape(f.docOrigem) + "</documentoOrigem>";
  x += tag("produto", f.produto);
  if (f.referencia)
    x += "<referencia>" + tag("periodo", f.periodo) + tag("mes", f.mes) + tag("ano", f.ano) +
         tag("parcela", f.parcela) + "</referencia>";
  x += tag("dataVencimento", f.vencimento);
  const std::pair<const char*, const std::string*> amounts[] = {
      {"11", &f.principal}, {"12", &f.fecp}, {"21", &f.total}, {"22", &f.totalFecp}};
  for (const auto& [tipo, value] : amounts)
    if (!value->empty()) x += std::string("<valor tipo=\"") + tipo + "\">" + *value + "</valor>";
  x += tag("convenio", f.convenio);
  if (!f.destinatario.empty())
    x += "<contribuinteDestinatario><identificacao>" + identificationXml(f.destinatario) + "</identificacao>" +
         tag("razaoSocial", f.razaoDestinatario) + tag("municipio", f.municipioDestinatario) +
         "</contribuinteDestinatario>";
  if (!f.extras.empty()) {
    x += "<camposExtras>";
    for (const ExtraField& e : f.extras)
      x += "<campoExtra>" + tag("codigo", std::to_string(e.codigo)) + "<valor>" + escape(e.valor) +
           "</valor></campoExtra>";
    x += "</camposExtras>";
  }
  x += "</item></itensGNRE>" + tag("valorGNRE", f.valorGNRE) + tag("dataPagamento", f.pagamento) +
       tag("identificadorGuia", f.identificador) + "</TDadosGNRE>";
  return x;
}

std::string guide100(const Fields& f) {
  // Layout 1.00 is flat, with c-numbered elements, no FECP elements, and a tipo element in each
  // extra field.
  std::string x = "<TDadosGNRE versao=\"1.00\">" + tag("c01_UfFavorecida", f.uf) + tag("c02_receita", f.receita) +
                  tag("c25_detalhamentoReceita", f.detalhamento) + tag("c26_produto", f.produto);
  // The type and CNPJ/CPF elements appear only when there is a CNPJ or CPF; the IE goes separately
  // to c17.
  if (f.emitente.type())
    x += "<c27_tipoIdentificacaoEmitente>" + std::to_string(f.emitente.type()) +
         "</c27_tipoIdentificacaoEmitente><c03_idContribuinteEmitente>" + tag("CNPJ", f.emitente.cnpj) +
         tag("CPF", f.emitente.cpf) + "</c03_idContribuinteEmitente>";
  x += tag("c28_tipoDocOrigem", f.docTipo) + tag("c04_docOrigem", f.docOrigem) +
       tag("c06_valorPrincipal", f.principal) + tag("c10_valorTotal", f.total) +
       tag("c14_dataVencimento", f.vencimento) + tag("c15_convenio", f.convenio) +
       tag("c16_razaoSocialEmitente", f.razaoEmitente) + tag("c17_inscricaoEstadualEmitente", f.emitente.ie) +
       tag("c18_enderecoEmitente", f.endereco) + tag("c19_municipioEmitente", f.municipioEmitente) +
       tag("c20_ufEnderecoEmitente", f.ufEmitente) + tag("c21_cepEmitente", f.cep) +
       tag("c22_telefoneEmitente", f.telefone);
  if (f.destinatario.type())
    x += "<c34_tipoIdentificacaoDestinatario>" + std::to_string(f.destinatario.type()) +
         "</c34_tipoIdentificacaoDestinatario><c35_idContribuinteDestinatario>" + tag("CNPJ", f.destinatario.cnpj) +
         tag("CPF", f.destinatario.cpf) + "</c35_idContribuinteDestinatario>";
  x += tag("c36_inscricaoEstadualDestinatario", f.destinatario.ie);
  // The recipient's name and municipality are written only when the recipient has some
  // identification.
  if (!f.destinatario.empty())
    x += tag("c37_razaoSocialDestinatario", f.razaoDestinatario) +
         tag("c38_municipioDestinatario", f.municipioDestinatario);
  x += tag("c33_dataPagamento", f.pagamento);
  if (f.referencia)
    x += "<c05_referencia>" + tag("periodo", f.periodo) + tag("mes", f.mes) + tag("ano", f.ano) +
         tag("parcela", f.parcela) + "</c05_referencia>";
  if (!f.extras.empty()) {
    x += "<c39_camposExtras>";
    for (const ExtraField& e : f.extras)
      x += "<campoExtra>" + tag("codigo", std::to_string(e.codigo)) + tag("tipo", e.tipo) + "<valor>" +
           escape(e.valor) + "</valor></campoExtra>";
    x += "</c39_camposExtras>";
  }
  x += tag("c42_identificadorGuia", f.identificador) + "</TDadosGNRE>";
  return x;
}

}  // namespace

Layout layoutFromText(const std::string& text) {
  const std::string t = shared::trim(text);
  // Empty, unknown or misspelled text all give layout 2.00.
  return t == "1.00" || t == "100" || t == "1" ? Layout::V1_00 : Layout::V2_00;
}

const char* layoutText(Layout layout) { return layout == Layout::V1_00 ? "1.00" : "2.00"; }

Amount guideTotal(const Guide& g) {
  // Each total is preferred to its principal when it is nonzero after rounding. For example, c10
  // 0, c06 150.00, TotalFECP 0 and ValorFECP 30.00 give 180.00.
  const Amount tax = cents(g.c10_valorTotal).isZero() ? cents(g.c06_valorPrincipal) : cents(g.c10_valorTotal);
  const Amount fund = cents(g.TotalFECP).isZero() ? cents(g.ValorFECP) : cents(g.TotalFECP);
  return tax + fund;
}

bool buildLotXml(const Guide& guide, std::string& xml, std::string& error) {
  xml.clear();
  // This check runs before collect and on amounts rounded to cents, so a fund of 0.004 counts as
  // zero and is accepted.
  if (guide.layout == Layout::V1_00 && (!cents(guide.ValorFECP).isZero() || !cents(guide.TotalFECP).isZero())) {
    error = "A guia de leiaute 1.00 não tem campos para o FECP (ValorFECP/TotalFECP); use o leiaute 2.00";
    return false;
  }
  Fields f;
  if (!collect(guide, f, error)) return false;
  // The envelope keeps versao 2.00 in both layouts; only the TDadosGNRE inside changes.
  xml = std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?><TLote_GNRE xmlns=\"") + kGnreNamespace +
        "\" versao=\"2.00\"><guias>" + (guide.layout == Layout::V1_00 ? guide100(f) : guide200(f)) +
        "</guias></TLote_GNRE>";
  return true;
}

bool writeLotFile(const Guide& guide, const std::string& path, std::string& error) {
  std::string xml;
  // Turns a Guide into the lot XML the GNRE portal receives. buildLotXml first refuses fund
  // amounts in a layout 1.00 guide, then runs collect, which normalizes every field into text in
  // Fields: trimmed, cut to size, digits only, uppercase, amounts rounded to cents. In Fields, an
  // empty string stands for an absent value. guide200 or guide100 writes that text in the chosen
  // layout, and buildLotXml wraps the result in a TLote_GNRE envelope that is always versao 2.00.
  // writeLotFile builds the same text and stores it at a path.
  if (!buildLotXml(guide, xml, error)) return false;
  // Nothing is written when building fails; the error then comes from buildLotXml.
  if (!shared::writeFileBytes(path, xml)) {
    error = "Não foi possível gravar o arquivo " + path;
    return false;
  }
  return true;
}

}  // namespace fiscal::gnre
