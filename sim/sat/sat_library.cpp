// libsat-sim: the emulated unit behind the standard C interface of a SAT unit's library,
// loaded by file name as a vendor's library is. Each answer stays valid until the next
// call. Settings come from SAT_SIM_SETTINGS (see sat_unit.h), read at the first call.
#include <memory>
#include <mutex>
#include <string>

#include "sim/sat/sat_unit.h"

#if defined(_WIN32)
// Exposes the SAT library's C functions over one process-wide emulated unit, with macros that
// export them as plain C symbols on each platform. Each exported function turns its C string
// arguments into std::string, runs the matching SatUnit method through run(), and returns a
// pointer into one shared answer buffer. A single mutex serialises every call, so the unit's state
// and that buffer are used by one caller at a time, and each call overwrites the text the previous
// caller was given.
#define SAT_EXPORT extern "C" __declspec(dllexport)
#if !defined(_WIN64) && defined(SAT_SIM_STDCALL)
// Only 32-bit Windows builds that define SAT_SIM_STDCALL use __stdcall; 64-bit Windows has a
// single calling convention, so the keyword is left out there.
#define SAT_CALL __stdcall
#else
#define SAT_CALL
#endif
#else
#define SAT_EXPORT extern "C" __attribute__((visibility("default")))
#define SAT_CALL
#endif

namespace {

// Guards both the unit and gAnswer, and is held for the whole of each exported call.
std::mutex gMutex;
// Owns the text handed to callers; every call reuses this one buffer.
std::string gAnswer;

// Built on first use from SAT_SIM_SETTINGS. Because run() reaches it under gMutex, the first call
// of any exported function is the one that reads the settings.
sim::sat::SatUnit& unit() {
  static sim::sat::SatUnit u(sim::sat::settingsFromEnvironment());
  return u;
}

// Null C strings become empty strings, so SatUnit methods never receive a null pointer.
std::string text(const char* s) { return s ? s : ""; }

// Runs one function of the unit and keeps its answer for the caller.
template <typename F>
char* run(F body) {
  // The lock covers both the unit call and the store into gAnswer, so two threads cannot
  // interleave state changes or overwrite each other's answer mid-call.
  std::lock_guard<std::mutex> lock(gMutex);
  try {
    gAnswer = body(unit());
  } catch (...) {
    // Any exception leaves an empty answer, which the caller receives as an empty C string instead
    // of an exception crossing the C boundary.
    gAnswer.clear();
  }
  // data() of a non-const std::string gives a writable, null-terminated buffer that stays valid
  // until gAnswer next changes.
  return gAnswer.data();
}

}  // namespace

SAT_EXPORT char* SAT_CALL AtivarSAT(int numeroSessao, int subComando, const char* codigoDeAtivacao,
                                    const char* CNPJ, int cUF) {
  // Every wrapper has this shape: the lambda captures the C arguments by reference and runs inside
  // run(), so the argument conversion also happens under the lock.
  return run([&](auto& u) { return u.ativarSAT(numeroSessao, subComando, text(codigoDeAtivacao), text(CNPJ), cUF); });
}
SAT_EXPORT char* SAT_CALL ComunicarCertificadoICPBRASIL(int numeroSessao, const char* codigoDeAtivacao,
                                                        const char* certificado) {
  return run([&](auto& u) { return u.comunicarCertificado(numeroSessao, text(codigoDeAtivacao), text(certificado)); });
}
SAT_EXPORT char* SAT_CALL EnviarDadosVenda(int numeroSessao, const char* codigoDeAtivacao, const char* dadosVenda) {
  return run([&](auto& u) { return u.enviarDadosVenda(numeroSessao, text(codigoDeAtivacao), text(dadosVenda)); });
}
SAT_EXPORT char* SAT_CALL CancelarUltimaVenda(int numeroSessao, const char* codigoDeAtivacao, const char* chave,
                                              const char* dadosCancelamento) {
  return run([&](auto& u) {
    return u.cancelarUltimaVenda(numeroSessao, text(codigoDeAtivacao), text(chave), text(dadosCancelamento));
  });
}
SAT_EXPORT char* SAT_CALL ConsultarSAT(int numeroSessao) {
  return run([&](auto& u) { return u.consultarSAT(numeroSessao); });
}
SAT_EXPORT char* SAT_CALL TesteFimAFim(int numeroSessao, const char* codigoDeAtivacao, const char* dadosVenda) {
  return run([&](auto& u) { return u.testeFimAFim(numeroSessao, text(codigoDeAtivacao), text(dadosVenda)); });
}
SAT_EXPORT char* SAT_CALL ConsultarStatusOperacional(int numeroSessao, const char* codigoDeAtivacao) {
  return run([&](auto& u) { return u.consultarStatusOperacional(numeroSessao, text(codigoDeAtivacao)); });
}
SAT_EXPORT char* SAT_CALL ConsultarNumeroSessao(int numeroSessao, const char* codigoDeAtivacao, int cNumeroDeSessao) {
  return run([&](auto& u) { return u.consultarNumeroSessao(numeroSessao, text(codigoDeAtivacao), cNumeroDeSessao); });
}
SAT_EXPORT char* SAT_CALL ConfigurarInterfaceDeRede(int numeroSessao, const char* codigoDeAtivacao,
                                                    const char* dadosConfiguracao) {
  return run([&](auto& u) {
    return u.configurarInterfaceDeRede(numeroSessao, text(codigoDeAtivacao), text(dadosConfiguracao));
  });
}
SAT_EXPORT char* SAT_CALL AssociarAssinatura(int numeroSessao, const char* codigoDeAtivacao, const char* CNPJvalue,
                                             const char* assinaturaCNPJs) {
  return run([&](auto& u) {
    return u.associarAssinatura(numeroSessao, text(codigoDeAtivacao), text(CNPJvalue), text(assinaturaCNPJs));
  });
}
SAT_EXPORT char* SAT_CALL AtualizarSoftwareSAT(int numeroSessao, const char* codigoDeAtivacao) {
  return run([&](auto& u) { return u.atualizarSoftwareSAT(numeroSessao, text(codigoDeAtivacao)); });
}
SAT_EXPORT char* SAT_CALL ExtrairLogs(int numeroSessao, const char* codigoDeAtivacao) {
  return run([&](auto& u) { return u.extrairLogs(numeroSessao, text(codigoDeAtivacao)); });
}
SAT_EXPORT char* SAT_CALL BloquearSAT(int numeroSessao, const char* codigoDeAtivacao) {
  return run([&](auto& u) { return u.bloquearSAT(numeroSessao, text(codigoDeAtivacao)); });
}
SAT_EXPORT char* SAT_CALL DesbloquearSAT(int numeroSessao, const char* codigoDeAtivacao) {
  return run([&](auto& u) { return u.desbloquearSAT(numeroSessao, text(codigoDeAtivacao)); });
}
SAT_EXPORT char* SAT_CALL TrocarCodigoDeAtivacao(int numeroSessao, const char* codigoDeAtivacao, int opcao,
                                                 const char* novoCodigo, const char* confNovoCodigo) {
  return run([&](auto& u) {
    return u.trocarCodigoDeAtivacao(numeroSessao, text(codigoDeAtivacao), opcao, text(novoCodigo), text(confNovoCodigo));
  });
}
SAT_EXPORT char* SAT_CALL ConsultarUltimaSessaoFiscal(int numeroSessao, const char* codigoDeAtivacao) {
  return run([&](auto& u) { return u.consultarUltimaSessaoFiscal(numeroSessao, text(codigoDeAtivacao)); });
}
