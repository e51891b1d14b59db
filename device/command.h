// TACBrCmd: one text command of the point of sale ("ECF.VendeItem(...)") split into its
// object, method and parameter texts, and the reply the dispatcher leaves for it.
#pragma once

#include <stdexcept>
#include <string>
#include <vector>

namespace device {

class CommandError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

class TACBrCmd {
public:
  TACBrCmd() = default;

  const std::string& Comando() const { return fsComando; }
  const std::string& Objeto() const { return fsObjeto; }
  const std::string& Metodo() const { return fsMetodo; }
  const std::string& Resposta() const { return fsResposta; }
  void SetResposta(std::string value) { fsResposta = std::move(value); }

  // Parses the command and replaces every field; throws CommandError when malformed.
  void SetComando(const std::string& value);
  // Parameter at a 0-based index; past the last one, the empty text.
  std::string Params(int index) const;
  int ParamCount() const { return static_cast<int>(fsParams.size()); }

private:
  std::vector<std::string> fsParams;
  std::string fsComando;
  std::string fsObjeto;
  std::string fsMetodo;
  std::string fsResposta;
};

}  // namespace device
