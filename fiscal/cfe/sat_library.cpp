/*
 * Wraps the vendor's SAT library, opened through the member library object. function looks up each
 * export by name on every call, throwing SatError if the library is not loaded or the export is
 * missing. Each wrapper casts the symbol to its signature, passes C strings and copies the
 * returned char* into a std::string, which is empty on null. The calls use __stdcall on 32-bit
 * Windows unless ORL_SAT_CDECL is defined, and the default convention everywhere else.
 */
#include "fiscal/cfe/sat_library.h"

#if defined(_WIN32) && !defined(_WIN64) && !defined(ORL_SAT_CDECL)
#define SAT_VENDOR_CALL __stdcall
#else
#define SAT_VENDOR_CALL
#endif

namespace fiscal::cfe {

namespace {

using AtivarFn = char*(SAT_VENDOR_CALL*)(int, int, const char*, const char*, int);
using EnviarFn = char*(SAT_VENDOR_CALL*)(int, const char*, const char*);
using CancelarFn = char*(SAT_VENDOR_CALL*)(int, const char*, const char*, const char*);
using SessionFn = char*(SAT_VENDOR_CALL*)(int);
using CodeFn = char*(SAT_VENDOR_CALL*)(int, const char*);

// The answer is copied at once, so no pointer into the library's memory is kept.
std::string copied(const char* answer) { return answer ? std::string(answer) : std::string(); }

}  // namespace

void SatLibrary::load(const std::string& file) {
  // Unloading first means a failed load leaves no library loaded and file_ empty.
  unload();
  if (file.empty()) throw SatError("Nome da biblioteca do SAT não informado");
  if (!library_.load(file)) throw SatError("Erro ao carregar a biblioteca do SAT " + file + ": " + library_.error());
  file_ = file;
}

void SatLibrary::unload() {
  library_.unload();
  file_.clear();
}

void* SatLibrary::function(const char* name) const {
  if (!library_.loaded()) throw SatError("Biblioteca do SAT não carregada");
  // The symbol is looked up again on every call; nothing is cached.
  void* f = library_.symbol(name);
  if (!f) throw SatError(std::string("Função ") + name + " não encontrada na biblioteca do SAT " + file_);
  return f;
}

std::string SatLibrary::ativarSAT(int session, int subCommand, const std::string& code, const std::string& cnpj,
                                  int cUF) {
  auto f = reinterpret_cast<AtivarFn>(function("AtivarSAT"));
  return copied(f(session, subCommand, code.c_str(), cnpj.c_str(), cUF));
}

std::string SatLibrary::enviarDadosVenda(int session, const std::string& code, const std::string& input) {
  auto f = reinterpret_cast<EnviarFn>(function("EnviarDadosVenda"));
  return copied(f(session, code.c_str(), input.c_str()));
}

std::string SatLibrary::cancelarUltimaVenda(int session, const std::string& code, const std::string& key,
                                            const std::string& input) {
  auto f = reinterpret_cast<CancelarFn>(function("CancelarUltimaVenda"));
  return copied(f(session, code.c_str(), key.c_str(), input.c_str()));
}

std::string SatLibrary::consultarSAT(int session) {
  auto f = reinterpret_cast<SessionFn>(function("ConsultarSAT"));
  return copied(f(session));
}

std::string SatLibrary::consultarStatusOperacional(int session, const std::string& code) {
  auto f = reinterpret_cast<CodeFn>(function("ConsultarStatusOperacional"));
  return copied(f(session, code.c_str()));
}

std::string SatLibrary::configurarInterfaceDeRede(int session, const std::string& code, const std::string& config) {
  // Uses EnviarFn because this export has the same shape: a session and two strings.
  auto f = reinterpret_cast<EnviarFn>(function("ConfigurarInterfaceDeRede"));
  return copied(f(session, code.c_str(), config.c_str()));
}

std::string SatLibrary::associarAssinatura(int session, const std::string& code, const std::string& cnpjValue,
                                           const std::string& signature) {
  // Uses CancelarFn because this export has the same shape: a session and three strings.
  auto f = reinterpret_cast<CancelarFn>(function("AssociarAssinatura"));
  return copied(f(session, code.c_str(), cnpjValue.c_str(), signature.c_str()));
}

}  // namespace fiscal::cfe
