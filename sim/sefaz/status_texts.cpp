/*
 * Holds the status messages keyed by numeric status code, plus a lookup that builds a fallback
 * sentence for any code the table lacks. statusTexts exposes the whole table by const reference,
 * and statusText copies out one entry. Callers need no set-up step, because the table is built the
 * first time either function runs.
 */
#include "sim/sefaz/status_texts.h"

namespace sim::sefaz {

// The catalogue wording. 204, 218, 501 and 539 follow the current technical notes rather
// than the older catalogue: the "Rejeição:" prefix, the bracket carrying the first key,
// and the cancellation deadline no longer tied to seven days.
const std::map<int, std::string>& statusTexts() {
  // A function-local static is initialised once, on the first call, and that initialisation is
  // thread-safe. It then lives until the program exits, so the reference returned below never
  // dangles. std::map keeps the codes in ascending order, so iterating over the table lists them
  // from 100 to 999. If a code appeared twice in this initializer list, only its first text would
  // be kept. Texts 204, 218 and 539 carry bracketed fields filled with nines, and 596 carries
  // "[prazo vigente]"; the lookup hands these back verbatim and substitutes nothing.
  static const std::map<int, std::string> texts = {
    {100, "Autorizado o uso da NF-e"},
    {101, "Cancelamento de NF-e homologado"},
    {102, "Inutilização de número homologado"},
    {103, "Lote recebido com sucesso"},
    {104, "Lote processado"},
    {105, "Lote em processamento"},
    {106, "Lote não localizado"},
    {107, "Serviço em Operação"},
    {108, "Serviço Paralisado Momentaneamente (curto prazo)"},
    {109, "Serviço Paralisado sem Previsão"},
    {128, "Lote de Evento Processado"},
    {135, "Evento registrado e vinculado a NF-e"},
    {136, "Evento registrado, mas não vinculado a NF-e"},
    {150, "Autorizado o uso da NF-e, autorização fora de prazo"},
    {151, "Cancelamento de NF-e homologado fora de prazo"},
    {155, "Cancelamento homologado fora de prazo"},
    {201, "Rejeição: Número máximo de numeração a inutilizar ultrapassou o limite"},
    {204, "Rejeição: Duplicidade de NF-e [nRec:999999999999999]"},
    {206, "Rejeição: NF-e já está inutilizada na Base de dados da SEFAZ"},
    {213, "Rejeição: CNPJ-Base do Emitente difere do CNPJ-Base do Certificado Digital"},
    {214, "Rejeição: Tamanho da mensagem excedeu o limite estabelecido"},
    {215, "Rejeição: Falha no schema XML"},
    {217, "Rejeição: NF-e não consta na base de dados da SEFAZ"},
    {218, "Rejeição: NF-e já está cancelada na base de dados da SEFAZ [nRec:999999999999999]"},
    {222, "Rejeição: Protocolo de Autorização de Uso difere do cadastrado"},
    {223, "Rejeição: CNPJ do transmissor do lote difere do CNPJ do transmissor da consulta"},
    {224, "Rejeição: A faixa inicial é maior que a faixa final"},
    {225, "Rejeição: Falha no Schema XML do lote de NFe"},
    {226, "Rejeição: Código da UF do Emitente diverge da UF autorizadora"},
    {228, "Rejeição: Data de Emissão muito atrasada"},
    {236, "Rejeição: Chave de Acesso com dígito verificador inválido"},
    {238, "Rejeição: Cabeçalho - Versão do arquivo XML superior a Versão vigente"},
    {239, "Rejeição: Cabeçalho - Versão do arquivo XML não suportada"},
    {241, "Rejeição: Um número da faixa já foi utilizado"},
    {243, "Rejeição: XML Mal Formado"},
    {252, "Rejeição: Ambiente informado diverge do Ambiente de recebimento"},
    {253, "Rejeição: Digito Verificador da chave de acesso composta inválida"},
    {256, "Rejeição: Uma NF-e da faixa já está inutilizada na Base de dados da SEFAZ"},
    {297, "Rejeição: Assinatura difere do calculado"},
    {298, "Rejeição: Assinatura difere do padrão do Sistema"},
    {404, "Rejeição: Uso de prefixo de namespace não permitido"},
    {420, "Rejeição: Cancelamento para NF-e já cancelada"},
    {453, "Rejeição: Ano de inutilização não pode ser superior ao Ano atual"},
    {454, "Rejeição: Ano de inutilização não pode ser inferior a 2006"},
    {476, "Rejeição: Código da UF diverge da UF da primeira NF-e do Lote"},
    {477, "Rejeição: Código do órgão diverge do órgão do primeiro evento do Lote"},
    {491, "Rejeição: O tpEvento informado inválido"},
    {493, "Rejeição: Evento não atende o Schema XML específico"},
    {494, "Rejeição: Chave de Acesso inexistente"},
    {501, "Rejeição: Prazo de Cancelamento superior ao previsto na Legislação"},
    {502, "Rejeição: Erro na Chave de Acesso - Campo Id não corresponde à concatenação dos campos correspondentes"},
    {516, "Rejeição: Falha no schema XML – inexiste a tag raiz esperada para a mensagem"},
    {517, "Rejeição: Falha no schema XML – inexiste atributo versao na tag raiz da mensagem"},
    {539, "Rejeição: Duplicidade de NF-e com diferença na Chave de Acesso [chNFe: 99999999999999999999999999999999999999999999][nRec:999999999999999]"},
    {560, "Rejeição: CNPJ base do emitente difere do CNPJ base da primeira NF-e do lote recebido"},
    {563, "Rejeição: Já existe pedido de Inutilização com a mesma faixa de inutilização"},
    {565, "Rejeição: Falha no schema XML – inexiste a tag raiz esperada para o lote de NF-e"},
    {568, "Rejeição: Falha no schema XML – inexiste atributo versao na tag raiz do lote de NF-e"},
    {572, "Rejeição: Erro Atributo ID do evento não corresponde a concatenação dos campos (“ID” + tpEvento + chNFe + nSeqEvento)"},
    {573, "Rejeição: Duplicidade de Evento"},
    {574, "Rejeição: O autor do evento diverge do emissor da NF-e"},
    {577, "Rejeição: A data do evento não pode ser menor que a data de emissão da NF-e"},
    {578, "Rejeição: A data do evento não pode ser maior que a data do processamento"},
    {579, "Rejeição: A data do evento não pode ser menor que a data de autorização para NF-e não emitida em contingência"},
    {580, "Rejeição: O evento exige uma NF-e autorizada"},
    {588, "Rejeição: Não é permitida a presença de caracteres de edição no início/fim da mensagem ou entre as tags da mensagem"},
    {594, "Rejeição: O número de sequencia do evento informado é maior que o permitido"},
    {596, "Rejeição: Evento apresentado fora do prazo: [prazo vigente]"},
    {614, "Rejeição: Chave de Acesso inválida (Código UF inválido)"},
    {615, "Rejeição: Chave de Acesso inválida (Ano menor que 06 ou Ano maior que Ano corrente)"},
    {616, "Rejeição: Chave de Acesso inválida (Mês menor que 1 ou Mês maior que 12)"},
    {617, "Rejeição: Chave de Acesso inválida (CNPJ zerado ou dígito inválido)"},
    {618, "Rejeição: Chave de Acesso inválida (modelo diferente de 55 e 65)"},
    {619, "Rejeição: Chave de Acesso inválida (número NF = 0)"},
    {656, "Rejeição: Consumo Indevido"},
    {703, "Rejeição: Data-Hora de Emissão posterior ao horário de recebimento"},
    {704, "Rejeição: NFC-e com Data-Hora de emissão atrasada"},
    {764, "Rejeição: Solicitada resposta síncrona para Lote com mais de uma NF-e (indSinc=1)"},
    {765, "Rejeição: Lote só poderá conter NF-e ou NFC-e"},
    {784, "Rejeição: NFC-e não permite o evento de Carta de Correção"},
    {897, "Rejeição: Código numérico em formato inválido"},
    {999, "Rejeição: Erro não catalogado (informar a mensagem de erro capturado no tratamento da exceção)"},
  };
  // The reference is const, so callers can read and iterate the table but cannot add or change
  // codes.
  return texts;
}

// Returns by value, so each caller gets its own string whether the code is catalogued or not.
std::string statusText(int cStat) {
  const auto& texts = statusTexts();
  // Uses find because operator[] cannot be called on a const map and would insert an empty text
  // for a missing code.
  auto found = texts.find(cStat);
  // A catalogued code returns its text unchanged, including the parenthesised instruction in entry
  // 999.
  if (found != texts.end()) return found->second;
  // Example: statusText(110), which is absent from the table, gives "Situação 110 simulada pelo
  // emulador". A negative code keeps its sign, so -1 gives "Situação -1 simulada pelo emulador".
  // No input makes this function fail.
  return "Situação " + std::to_string(cStat) + " simulada pelo emulador";
}

}  // namespace sim::sefaz
