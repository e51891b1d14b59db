// The 44-character NF-e/NFC-e access key (chave de acesso), its modulo-11 check digit, the
// cNF rules, and the UF tables the key and the date-time texts need.
#pragma once

#include <string>
#include <string_view>

namespace fiscal::nfe {

struct KeyParts {
  int cUF = 0;
  int year = 0;     // two digits (26 for 2026)
  int month = 0;
  std::string cnpjCpf;  // 14 characters (a CPF is "000" + 11 digits); alphanumeric CNPJ allowed
  int mod = 0;
  int serie = 0;
  int nNF = 0;
  int tpEmis = 0;
  int cNF = 0;
  int cDV = 0;
};

// The modulo-11 check digit of the access key and of the CNPJ (numeric or alphanumeric):
// weights 2..9 from the right, character value = ASCII code - 48, remainder 0 or 1 gives 0.
// -1 when the text holds a character outside [0-9A-Z].
int mod11CheckDigit(std::string_view text);
// The check digit of the first 43 characters of a key; -1 when they are not 43 of [0-9A-Z].
int keyCheckDigit(std::string_view first43);

// Composes the key from its parts (cDV is computed; parts.cDV is ignored). False with an
// error text when a part does not fit its width.
bool composeKey(const KeyParts& parts, std::string& key, std::string& error);

// Splits a key into its parts. False with a readable error text (length, characters,
// UF, month, model, check digit...). `parts` is filled as far as possible; the check digit
// of the key itself is in parts.cDV.
bool parseKey(std::string_view key, KeyParts& parts, std::string& error);

// Whether a cNF is refused by NT 2019.001 (rejection 897) for this document number.
bool isForbiddenCNF(int cNF, int nNF);
// A random 8-digit cNF that is not forbidden for nNF.
int randomCNF(int nNF);

// The UF acronym of an IBGE code ("SP" for 35); empty when unknown.
std::string ufAcronym(int cUF);
// The IBGE code of a UF acronym; 0 when unknown.
int ufCode(std::string_view uf);
// The UTC offset in minutes of the UF's capital (-180 for SP, -240 for MT ...); -180 when
// the code is unknown.
int ufUtcOffsetMinutes(int cUF);

}  // namespace fiscal::nfe
