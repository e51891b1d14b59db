#include "device/command.h"

#include "shared/text.h"

namespace device {

namespace {

constexpr const char* kObjects = R"("ECF","CHQ","GAV","DIS","LCB","ACBR","BAL","ETQ")";

// 1-based position of `what` in `text` at or after 1-based `from`; 0 when absent. The
// delimiters are all ASCII, so byte positions serve for UTF-8 texts.
size_t pos(const std::string& text, std::string_view what, size_t from = 1) {
  if (from > text.size()) return 0;
  const size_t p = text.find(what, from - 1);
  return p == std::string::npos ? 0 : p + 1;
}

// Characters a..b (1-based, inclusive); empty when b < a.
std::string chars(const std::string& text, size_t a, size_t b) {
  if (b < a || a > text.size()) return {};
  return text.substr(a - 1, b - a + 1);
}

// Characters after 1-based position p.
std::string after(const std::string& text, size_t p) {
  return p >= text.size() ? std::string() : text.substr(p);
}

}  // namespace

void TACBrCmd::SetComando(const std::string& value) {
  fsMetodo.clear();
  fsObjeto.clear();
  fsResposta.clear();
  fsParams.clear();
  fsComando = value;
  std::string w = value;

  const size_t p = pos(w, ".");
  if (p == 0) throw CommandError("Objeto nao definido");
  fsObjeto = shared::upperCase(shared::trim(chars(fsComando, 1, p - 1)));
  if (std::string_view(kObjects).find("\"" + fsObjeto + "\"") == std::string_view::npos)
    throw CommandError("Objeto inválido: " + fsObjeto + "\r\n Permitidos: " + kObjects);
  w = after(w, p);

  size_t c = pos(w, "(");
  if (c == 0) {
    if (const size_t d = pos(w, ":=")) {
      w = "Set" + shared::trim(chars(w, 1, d - 1)) + "(" + shared::trim(after(w, d + 1)) + ")";
      c = pos(w, "(");
    } else {
      c = w.size() + 1;
    }
  }
  fsMetodo = shared::lowerCase(shared::trim(chars(w, 1, c - 1)));
  if (fsMetodo.empty()) throw CommandError("Metodo não informado");
  w = after(w, c);

  while (!w.empty()) {
    const size_t e = pos(w, "\"");
    size_t f = pos(w, ",");
    if (f == 0) f = pos(w, ")");
    if (f == 0) f = w.size() + 1;
    std::string param;
    if (e == 0 || e >= f) {
      param = chars(w, 1, f - 1);
    } else {
      // A quoted parameter ends at the first quote followed, past blanks, by "," or ")"
      // or the end; a doubled quote inside it stands for one quote.
      size_t g = e;
      std::string l = " ";
      while (!l.empty() && l != "," && l != ")") {
        if (l == "\"") ++g;
        const size_t q = pos(after(w, g), "\"");
        g += q > 1 ? q : 1;
        const std::string rest = shared::trim(after(w, g));
        l = rest.empty() ? std::string() : rest.substr(0, 1);
      }
      param = chars(w, e + 1, g - 1);
      f = pos(w, ",", g + 1);
      if (f == 0) f = w.size() + 1;
    }
    param = shared::replaceAll(param, "\"\"", "\"");
    fsParams.push_back(std::move(param));
    w = after(w, f);
  }
}

std::string TACBrCmd::Params(int index) const {
  if (index < 0 || index >= static_cast<int>(fsParams.size())) return {};
  return fsParams[static_cast<size_t>(index)];
}

}  // namespace device
