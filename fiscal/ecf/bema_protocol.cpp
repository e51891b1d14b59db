/*
 * Implements the stateless byte layer declared in bema_protocol.h. It frames commands with a
 * length and a checksum, packs and unpacks BCD, builds fixed-width numeric and text fields, gives
 * operator texts for ST3 codes and converts between UTF-8 and the printer's CP850. The lookup
 * tables are function-local statics, built on first use and only read afterwards.
 */
#include "fiscal/ecf/bema_protocol.h"

#include <cmath>
#include <map>

#include "fiscal/ecf/ecf_driver.h"
#include "shared/encoding.h"

namespace fiscal::ecf::bema {

int registerSize(uint8_t index) {
  static const std::map<int, int> kSizes = {
      {0, 15},  {1, 2},   {2, 33},  {3, 9},    {4, 7},    {5, 7},   {6, 3},   {7, 3},
      {8, 2},   {9, 2},   {10, 2},  {11, 2},   {12, 2},   {13, 186}, {14, 2},  {15, 2},
      {16, 2},  {17, 1},  {18, 2},  {19, 2},   {20, 1},   {21, 1},  {22, 7},  {23, 6},
      {24, 18}, {25, 171}, {26, 6}, {27, 3},   {28, 1},   {29, 2},  {30, 7},  {31, 3},
      {32, 1925}, {33, 1550}, {34, 600}, {40, 20}, {41, 3}, {55, 3}, {253, 3}};
  const auto it = kSizes.find(index);
  // Unknown indices give 0, which the header documents as "not defined by this protocol".
  return it == kSizes.end() ? 0 : it->second;
}

uint16_t checksum(std::string_view command) {
  uint32_t sum = 0;
  for (unsigned char c : command) sum += c;
  // The sum wraps modulo 65536, so long commands still give a two-byte checksum.
  return static_cast<uint16_t>(sum & 0xFFFF);
}

std::string frame(std::string_view command) {
  std::string out;
  out.reserve(command.size() + 5);
  // The count covers the command plus its two checksum bytes. Like the checksum, it is sent low
  // byte first, so a two-byte command is framed as 02 04 00, cmd, sum lo, sum hi.
  const size_t count = command.size() + 2;
  out += STX;
  out += static_cast<char>(count & 0xFF);
  out += static_cast<char>((count >> 8) & 0xFF);
  out.append(command);
  const uint16_t sum = checksum(command);
  out += static_cast<char>(sum & 0xFF);
  out += static_cast<char>(sum >> 8);
  return out;
}

// Fills from the last byte backwards, two digits per byte. toBcd(1234, 3) gives 00 12 34, and any
// digits beyond 2 × bytes are dropped.
std::string toBcd(uint64_t value, int bytes) {
  std::string out(static_cast<size_t>(bytes), '\0');
  for (int i = bytes - 1; i >= 0; --i) {
    const unsigned lo = value % 10;
    value /= 10;
    const unsigned hi = value % 10;
    value /= 10;
    out[static_cast<size_t>(i)] = static_cast<char>((hi << 4) | lo);
  }
  return out;
}

std::string bcdDigits(std::string_view bytes) {
  std::string out;
  for (unsigned char c : bytes) {
    const unsigned hi = c >> 4, lo = c & 0x0F;
    out += hi <= 9 ? static_cast<char>('0' + hi) : '?';
    out += lo <= 9 ? static_cast<char>('0' + lo) : '?';
  }
  return out;
}

// value is reset first, and on a bad nibble it is left holding the digits read so far.
bool fromBcd(std::string_view bytes, uint64_t& value) {
  value = 0;
  for (unsigned char c : bytes) {
    const unsigned hi = c >> 4, lo = c & 0x0F;
    if (hi > 9 || lo > 9) return false;
    value = value * 100 + hi * 10 + lo;
  }
  return true;
}

std::string amountField(double value, int width, int decimals) {
  if (!std::isfinite(value) || value < 0)
    throw EcfError("Valor inválido para a impressora fiscal");
  // Rounds to the implied decimals first: 12.3 with width 6 and 2 decimals scales to 1230 and
  // gives "001230".
  const double scaled = std::round(value * std::pow(10.0, decimals));
  // This check runs before the cast to unsigned long long, so an out-of-range value is rejected
  // instead of converted.
  if (scaled >= std::pow(10.0, width)) throw EcfError("Valor grande demais para a impressora fiscal");
  std::string digits = std::to_string(static_cast<unsigned long long>(scaled));
  if (static_cast<int>(digits.size()) > width)
    throw EcfError("Valor grande demais para a impressora fiscal");
  return std::string(static_cast<size_t>(width) - digits.size(), '0') + digits;
}

// A longer text is cut to width, and a shorter one is padded with blanks on the right.
std::string textField(std::string_view text, int width) {
  std::string out(text.substr(0, static_cast<size_t>(width)));
  out.resize(static_cast<size_t>(width), ' ');
  return out;
}

std::string errorText(int st3) {
  static const std::map<int, const char*> kTexts = {
      {1, "Comando inválido"},
      {3, "Número de parâmetros inválido"},
      {4, "Tipo de parâmetro inválido"},
      {5, "Todas as alíquotas já programadas"},
      {7, "Cupom fiscal aberto"},
      {8, "Cupom fiscal fechado"},
      {9, "ECF ocupado"},
      {10, "Impressora em erro"},
      {11, "Impressora sem papel"},
      {13, "Impressora fora de linha"},
      {14, "Alíquota não programada"},
      {16, "Acréscimo ou desconto maior que o total do cupom"},
      {17, "Cupom fiscal sem item vendido"},
      {18, "Comando não efetivado"},
      {19, "Sem espaço para novas formas de pagamento"},
      {20, "Forma de pagamento não programada"},
      {22, "Meios de pagamento já totalizados"},
      {23, "Cupom não totalizado"},
      {26, "Cancelamento não imediatamente após"},
      {27, "Cancelamento já efetuado"},
      {30, "Não há comprovante não fiscal aberto"},
      {34, "Totalizador não fiscal não programado"},
      {38, "Pagamento diferente do total do comprovante"},
      {41, "Relatório gerencial não programado"},
      {48, "Cupom não fiscal aberto"},
      {52, "Data inicial inválida"},
      {53, "Data final inválida"},
      {54, "Contador de reduções Z inicial inválido"},
      {55, "Contador de reduções Z final inválido"},
      {63, "Bloqueado por redução Z"},
      {66, "Aguardando redução Z"},
      {85, "Venda com valor zero"},
      {91, "Acréscimo ou desconto maior que o valor do item"},
      {100, "Data e hora inválidas"},
      {101, "Não há relatório gerencial ou comprovante vinculado aberto"},
      {102, "Número de totalizador não fiscal inválido"},
      {115, "Item inexistente ou já cancelado"},
      {118, "Acréscimo maior que o valor do item"},
      {119, "Desconto maior que o valor do item"},
      {141, "Primeiro byte do comando diferente de ESC ou 1Ch"},
      {170, "Cupom já subtotalizado"},
      {171, "Cupom não subtotalizado"}};
  const auto it = kTexts.find(st3);
  if (it != kTexts.end()) return it->second;
  // Codes missing from the table still give a message, such as "Erro 200 da impressora fiscal".
  return "Erro " + std::to_string(st3) + " da impressora fiscal";
}

namespace {

// Upper half of CP850 for the letters and signs a Brazilian receipt uses.
const std::map<char32_t, unsigned char>& cp850Map() {
  // Keyed by Unicode code point. Each byte appears only once, so fromPrinterText can map it back
  // to one character.
  static const std::map<char32_t, unsigned char> m = {
      {U'Ç', 0x80}, {U'ü', 0x81}, {U'é', 0x82}, {U'â', 0x83}, {U'ä', 0x84}, {U'à', 0x85},
      {U'ç', 0x87}, {U'ê', 0x88}, {U'è', 0x8A}, {U'í', 0xA1}, {U'ó', 0xA2}, {U'ú', 0xA3},
      {U'á', 0xA0}, {U'É', 0x90}, {U'ô', 0x93}, {U'ö', 0x94}, {U'º', 0xA7}, {U'ª', 0xA6},
      {U'Á', 0xB5}, {U'Â', 0xB6}, {U'À', 0xB7}, {U'ã', 0xC6}, {U'Ã', 0xC7}, {U'Ê', 0xD2},
      {U'Í', 0xD6}, {U'Ó', 0xE0}, {U'Ô', 0xE2}, {U'õ', 0xE4}, {U'Õ', 0xE5}, {U'Ú', 0xE9},
      {U'Ü', 0x9A}, {U'§', 0xF5}, {U'°', 0xF8}};
  return m;
}

}  // namespace

// ASCII passes through unchanged. Any other code point missing from the table becomes '?', one
// byte per character.
std::string toPrinterText(std::string_view utf8) {
  std::string out;
  for (char32_t c : shared::utf8ToU32(utf8)) {
    if (c < 0x80) {
      out += static_cast<char>(c);
      continue;
    }
    const auto it = cp850Map().find(c);
    out += it == cp850Map().end() ? '?' : static_cast<char>(it->second);
  }
  return out;
}

std::string fromPrinterText(std::string_view cp850) {
  std::string out;
  for (unsigned char c : cp850) {
    if (c < 0x80) {
      out += static_cast<char>(c);
      continue;
    }
    char32_t found = U'?';
    // A linear scan of the table by value. Bytes of 0x80 and above that are not listed come back
    // as '?'.
    for (const auto& [cp, byte] : cp850Map())
      if (byte == c) found = cp;
    shared::appendUtf8(out, found);
  }
  return out;
}

}  // namespace fiscal::ecf::bema
