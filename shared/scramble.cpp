/*
 * Turns short texts into 60 groups of four digits and back with a per-position multiply-and-offset
 * cipher, and converts three-digit groups to base-36 pairs and back. The key in force is one
 * function-local static that starts as the built-in default, itself parsed from its text form on
 * first use. setScrambleKey overwrites that object, so references already taken from scrambleKey
 * see the new key. Reading back divides by the same factors, so a text scrambled under one key
 * reads correctly only under that key.
 */
#include "shared/scramble.h"

#include <stdexcept>

#include "shared/encoding.h"
#include "shared/numbers.h"

namespace shared {
namespace {

// Default key of a new installation: a fixed shuffle of 1..60, two digits each, and 7.
constexpr std::string_view kDefaultFactors =
    "422753335940143015603724431734072955130657052011282336105852083203455126121935460441"
    "474450563954183102224921250138480916";
constexpr int kDefaultAddend = 7;

// Digits then capitals, so a character's index is its base-36 value; lowercase letters are not in
// it.
constexpr std::string_view kAlphabet = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";

ScrambleKey& currentKey() {
  static ScrambleKey key = defaultScrambleKey();
  return key;
}

}  // namespace

const ScrambleKey& defaultScrambleKey() {
  static const ScrambleKey key = [] {
    ScrambleKey k;
    std::string error;
    // The default goes through the same parser as installation keys; its error text is not
    // inspected.
    parseScrambleKey(std::string(kDefaultFactors) + ";" + std::to_string(kDefaultAddend), k,
                     error);
    return k;
  }();
  return key;
}

bool parseScrambleKey(std::string_view text, ScrambleKey& key, std::string& error) {
  const size_t semi = text.find(';');
  const std::string_view digits = text.substr(0, semi);
  // Without a ';' substr takes the whole text, so the whole text must be the 120 digits.
  if (digits.size() != 120) {
    error = "a tabela de fatores deve ter 120 dígitos";
    return false;
  }
  ScrambleKey k;
  // Indexed by factor value 1 to 60 with slot 0 unused; a repeated factor is caught at its second
  // occurrence.
  std::array<bool, 61> seen{};
  for (size_t i = 0; i < 60; ++i) {
    const char a = digits[2 * i], b = digits[2 * i + 1];
    if (a < '0' || a > '9' || b < '0' || b > '9') {
      error = "a tabela de fatores deve ter só dígitos";
      return false;
    }
    const int f = (a - '0') * 10 + (b - '0');
    if (f < 1 || f > 60 || seen[static_cast<size_t>(f)]) {
      error = "os fatores devem ser os números de 1 a 60, cada um uma vez";
      return false;
    }
    seen[static_cast<size_t>(f)] = true;
    k.factors[i] = f;
  }
  // No ';' means addend 0; at most three digits allow 0 to 999.
  k.addend = 0;
  if (semi != std::string_view::npos) {
    const std::string_view a = text.substr(semi + 1);
    if (a.empty() || a.size() > 3) {
      error = "parcela inválida";
      return false;
    }
    for (char c : a) {
      if (c < '0' || c > '9') {
        error = "parcela inválida";
        return false;
      }
      k.addend = k.addend * 10 + (c - '0');
    }
  }
  // key is written only after every check passed, so a refused text leaves the caller's key
  // unchanged.
  key = k;
  return true;
}

const ScrambleKey& scrambleKey() { return currentKey(); }

void setScrambleKey(const ScrambleKey& key) { currentKey() = key; }

std::string scrambleText(std::string_view text, int mode, const ScrambleKey& key) {
  if (mode == 2) {
    std::string out;
    for (size_t i = 0; i < 60; ++i) {
      const size_t at = i * 4;
      if (at + 4 > text.size()) break;
      int g = 0;
      bool ok = true;
      for (size_t k = 0; k < 4; ++k) {
        const char c = text[at + k];
        if (c < '0' || c > '9') {
          ok = false;
          break;
        }
        g = g * 10 + (c - '0');
      }
      if (!ok) break;
      // Each group was written as c*f - addend + f/2, so adding the addend back and dividing by f
      // drops the f/2 remainder: with f 60 and addend 7 a blank (32) is 1943, and (1943 + 7) / 60
      // = 32.
      appendUtf8(out, static_cast<char32_t>((g + key.addend) / key.factors[i]));
    }
    return out;
  }
  if (mode == 1) {
    std::u32string u = utf8ToU32(text);
    // Short texts get trailing blanks and characters past the 60th are dropped, so every text
    // gives 60 groups.
    u.resize(60, U' ');
    std::string out;
    out.reserve(240);
    for (size_t i = 0; i < 60; ++i) {
      const int f = key.factors[i];
      const long g = static_cast<long>(u[i]) * f - key.addend + f / 2;
      // Each group must fit four digits: a small code point with a small factor can go below zero
      // once the addend is taken off, and a large one times a large factor passes 9999.
      if (g < 0 || g > 9999)
        throw std::invalid_argument("caractere na posição " + std::to_string(i + 1) +
                                    " não pode ser cifrado");
      out += numToZeroText(static_cast<double>(g), 4, 0);
    }
    return out;
  }
  return std::string(text);
}

std::string base36Pairs(std::string_view text, bool toDecimal) {
  std::string out;
  if (!toDecimal) {
    for (size_t i = 0; i < text.size(); i += 3) {
      const std::string_view group = text.substr(i, 3);
      int n = 0;
      for (char c : group) {
        if (c < '0' || c > '9') {
          n = 0;
          break;
        }
        n = n * 10 + (c - '0');
      }
      // A group is at most 999, so n / 36 is at most 27 and stays within the alphabet: 123 gives 3
      // and 15, "3F".
      out += kAlphabet[static_cast<size_t>(n / 36)];
      out += kAlphabet[static_cast<size_t>(n % 36)];
    }
    return out;
  }
  for (size_t i = 0; i < text.size(); i += 2) {
    const std::string_view pair = text.substr(i, 2);
    int n = 0;
    for (char c : pair) {
      const size_t pos = kAlphabet.find(c);
      // A character outside the alphabet counts as position 0, giving digit value -1.
      n = n * 36 + (pos == std::string_view::npos ? -1 : static_cast<int>(pos));
    }
    out += numToZeroText(n, 3, 0);
  }
  return out;
}

}  // namespace shared
