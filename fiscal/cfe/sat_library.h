// The SAT unit's vendor library, loaded by file name at run time: the standard functions
// looked up by their plain names, each answer copied at once (the library owns its text).
//
// Calling convention: on 32-bit Windows vendors ship stdcall and cdecl builds; this build
// calls stdcall unless it is compiled with ORL_SAT_CDECL. Elsewhere there is only one.
#pragma once

#include <stdexcept>
#include <string>

#include "platform/platform.h"

namespace fiscal::cfe {

// A failure of the SAT driver (library, unit or files), with its message.
class SatError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

class SatLibrary {
public:
  // Loads the library; throws SatError naming the file when it cannot be loaded.
  void load(const std::string& file);
  void unload();
  bool loaded() const { return library_.loaded(); }
  const std::string& file() const { return file_; }

  // Each throws SatError when the library lacks the function; texts go as given.
  std::string ativarSAT(int session, int subCommand, const std::string& code, const std::string& cnpj, int cUF);
  std::string enviarDadosVenda(int session, const std::string& code, const std::string& input);
  std::string cancelarUltimaVenda(int session, const std::string& code, const std::string& key,
                                  const std::string& input);
  std::string consultarSAT(int session);
  std::string consultarStatusOperacional(int session, const std::string& code);
  std::string configurarInterfaceDeRede(int session, const std::string& code, const std::string& config);
  std::string associarAssinatura(int session, const std::string& code, const std::string& cnpjValue,
                                 const std::string& signature);

private:
  void* function(const char* name) const;

  platform::DynamicLibrary library_;
  std::string file_;
};

}  // namespace fiscal::cfe
