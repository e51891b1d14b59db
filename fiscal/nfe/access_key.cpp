/*
 * Builds, splits and checks 44-character access keys. composeKey writes fixed-width fields and
 * appends the modulo-11 digit. parseKey reads the fields back and refuses keys whose characters,
 * UF, month, model, number, emission type or check digit are wrong. kUfs is the one table behind
 * the UF code, acronym and UTC-offset lookups. randomCNF draws values until isForbiddenCNF accepts
 * one.
 */
#include "fiscal/nfe/access_key.h"

#include <cstdio>
#include <random>

namespace fiscal::nfe {

namespace {

// offset is the capital's UTC offset in minutes.
struct UfRow {
  int code;
  const char* uf;
  int offset;
};
constexpr UfRow kUfs[] = {
    {11, "RO", -240}, {12, "AC", -300}, {13, "AM", -240}, {14, "RR", -240}, {15, "PA", -180},
    {16, "AP", -180}, {17, "TO", -180}, {21, "MA", -180}, {22, "PI", -180}, {23, "CE", -180},
    {24, "RN", -180}, {25, "PB", -180}, {26, "PE", -180}, {27, "AL", -180}, {28, "SE", -180},
    {29, "BA", -180}, {31, "MG", -180}, {32, "ES", -180}, {33, "RJ", -180}, {35, "SP", -180},
    {41, "PR", -180}, {42, "SC", -180}, {43, "RS", -180}, {50, "MS", -240}, {51, "MT", -240},
    {52, "GO", -180}, {53, "DF", -180}};

// Reads digits only; parseKey checks every character before calling it.
int toInt(std::string_view s) {
  int v = 0;
  for (char c : s) v = v * 10 + (c - '0');
  return v;
}

}  // namespace

// Walks from the right with weights 2, 3 … 9, then 2 again. Letters count as their ASCII code
// minus 48, so 'A' counts as 17. Example: "12" gives 2·2 + 1·3 = 7; 7 % 11 = 7, and the digit is
// 11 − 7 = 4. Remainders 0 and 1 give 0.
int mod11CheckDigit(std::string_view text) {
  int weight = 2;
  long sum = 0;
  for (std::size_t i = text.size(); i-- > 0;) {
    const char c = text[i];
    if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z'))) return -1;
    sum += static_cast<long>(c - '0') * weight;
    weight = weight == 9 ? 2 : weight + 1;
  }
  const int r = static_cast<int>(sum % 11);
  return r < 2 ? 0 : 11 - r;
}

int keyCheckDigit(std::string_view first43) {
  return first43.size() == 43 ? mod11CheckDigit(first43) : -1;
}

// An 11-character CPF is padded to 14 with leading zeros. fits then holds each number within its
// field width, so the printed fields always total 43 characters.
bool composeKey(const KeyParts& p, std::string& key, std::string& error) {
  std::string doc = p.cnpjCpf;
  if (doc.size() == 11) doc = "000" + doc;
  if (doc.size() != 14) {
    error = "CNPJ/CPF do emitente deve ter 14 (CNPJ) ou 11 (CPF) caracteres: '" + p.cnpjCpf + "'";
    return false;
  }
  for (char c : doc)
    if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z'))) {
      error = "CNPJ/CPF do emitente com caractere inválido: '" + p.cnpjCpf + "'";
      return false;
    }
  auto fits = [&](long v, long max, const char* name) {
    if (v < 0 || v > max) {
      error = std::string("Campo ") + name + " fora da faixa para a chave de acesso: " + std::to_string(v);
      return false;
    }
    return true;
  };
  if (!fits(p.cUF, 99, "cUF") || !fits(p.year, 99, "ano") || !fits(p.month, 12, "mês") ||
      !fits(p.mod, 99, "mod") || !fits(p.serie, 999, "serie") || !fits(p.nNF, 999999999, "nNF") ||
      !fits(p.tpEmis, 9, "tpEmis") || !fits(p.cNF, 99999999, "cNF"))
    return false;
  char buf[64];
  // Example: cUF 35, year 26 and month 3 give "352603".
  std::snprintf(buf, sizeof buf, "%02d%02d%02d", p.cUF, p.year, p.month);
  std::string k = buf;
  k += doc;
  // The widths are model 2, series 3, number 9, emission type 1 and cNF 8. With the 6 date digits
  // and 14 document characters, that makes 43.
  std::snprintf(buf, sizeof buf, "%02d%03d%09d%d%08d", p.mod, p.serie, p.nNF, p.tpEmis, p.cNF);
  k += buf;
  const int dv = keyCheckDigit(k);
  if (dv < 0) {
    error = "Chave de acesso com caracteres inválidos: " + k;
    return false;
  }
  key = k + static_cast<char>('0' + dv);
  return true;
}

// parts is reset first. A length or character failure leaves every field at its default; any later
// failure leaves all fields filled.
bool parseKey(std::string_view key, KeyParts& p, std::string& error) {
  p = KeyParts{};
  if (key.size() != 44) {
    error = "A chave de acesso deve ter 44 caracteres (tem " + std::to_string(key.size()) + ")";
    return false;
  }
  for (std::size_t i = 0; i < key.size(); ++i) {
    const char c = key[i];
    const bool digit = c >= '0' && c <= '9';
    const bool alnum = digit || (c >= 'A' && c <= 'Z');
    // Only 0-based indexes 6 to 17 may hold letters: the first 12 characters of the CNPJ. Its two
    // check digits and the rest of the key must be digits.
    const bool cnpjBody = i >= 6 && i < 18;
    if (cnpjBody ? !alnum : !digit) {
      error = "Caractere inválido '" + std::string(1, c) + "' na posição " + std::to_string(i + 1) +
              " da chave de acesso";
      return false;
    }
  }
  // Fields are read at fixed offsets. cnpjCpf keeps all 14 characters, so a CPF comes back with
  // its "000" prefix.
  p.cUF = toInt(key.substr(0, 2));
  p.year = toInt(key.substr(2, 2));
  p.month = toInt(key.substr(4, 2));
  p.cnpjCpf = std::string(key.substr(6, 14));
  p.mod = toInt(key.substr(20, 2));
  p.serie = toInt(key.substr(22, 3));
  p.nNF = toInt(key.substr(25, 9));
  p.tpEmis = toInt(key.substr(34, 1));
  p.cNF = toInt(key.substr(35, 8));
  p.cDV = toInt(key.substr(43, 1));
  if (ufAcronym(p.cUF).empty()) {
    error = "Código de UF inválido na chave de acesso: " + std::string(key.substr(0, 2));
    return false;
  }
  if (p.month < 1 || p.month > 12) {
    error = "Mês inválido na chave de acesso: " + std::string(key.substr(4, 2));
    return false;
  }
  if (p.mod != 55 && p.mod != 65) {
    error = "Modelo inválido na chave de acesso: " + std::string(key.substr(20, 2)) + " (esperado 55 ou 65)";
    return false;
  }
  if (p.nNF == 0) {
    error = "Número do documento zero na chave de acesso";
    return false;
  }
  // Accepts emission types 1 to 7 and 9.
  if (p.tpEmis < 1 || p.tpEmis == 8 || p.tpEmis > 9) {
    error = "Forma de emissão inválida na chave de acesso: " + std::to_string(p.tpEmis);
    return false;
  }
  // The digit is recomputed over the first 43 characters; the message gives both values, e.g.
  // "inválido: 3 (o correto é 4)".
  const int dv = keyCheckDigit(key.substr(0, 43));
  if (dv != p.cDV) {
    error = "Dígito verificador da chave de acesso inválido: " + std::to_string(p.cDV) +
            " (o correto é " + std::to_string(dv) + ")";
    return false;
  }
  return true;
}

// A cNF equal to the document number is refused, as is any value in this list.
bool isForbiddenCNF(int cNF, int nNF) {
  if (cNF == nNF) return true;
  static const int kForbidden[] = {0,        11111111, 22222222, 33333333, 44444444, 55555555, 66666666,
                                   77777777, 88888888, 99999999, 12345678, 23456789, 34567890, 45678901,
                                   56789012, 67890123, 78901234, 89012345, 90123456, 1234567};
  for (int f : kForbidden)
    if (cNF == f) return true;
  return false;
}

// One generator, seeded once from random_device, is shared by all calls. The loop redraws from 1
// to 99999999 until a value is allowed, which ends quickly because only a few values are refused.
int randomCNF(int nNF) {
  static std::mt19937 rng{std::random_device{}()};
  std::uniform_int_distribution<int> dist(1, 99999999);
  for (;;) {
    const int v = dist(rng);
    if (!isForbiddenCNF(v, nNF)) return v;
  }
}

// Linear search over kUfs. An unknown code gives an empty string, which parseKey uses to refuse
// the key's cUF.
std::string ufAcronym(int cUF) {
  for (const auto& r : kUfs)
    if (r.code == cUF) return r.uf;
  return {};
}

int ufCode(std::string_view uf) {
  for (const auto& r : kUfs)
    if (uf == r.uf) return r.code;
  return 0;
}

// Unknown codes fall back to −180, the offset of most entries.
int ufUtcOffsetMinutes(int cUF) {
  for (const auto& r : kUfs)
    if (r.code == cUF) return r.offset;
  return -180;
}

}  // namespace fiscal::nfe
