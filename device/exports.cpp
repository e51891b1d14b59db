// The flat exports of libkestrun: Windows-1252 texts in, UTF-8 inside, and nothing thrown
// across the boundary.
#include "device/kestrun.h"

#include "device/library.h"
#include "shared/encoding.h"

namespace {

std::string in(const char* text) { return text ? shared::cp1252ToUtf8(text) : std::string(); }

// Runs an export body; a failure that escapes it (memory, a broken folder) is answered as
// -1 rather than carried into the caller.
template <typename F>
int32_t guarded(F body) noexcept {
  try {
    return body();
  } catch (...) {
    return -1;
  }
}

int32_t later(const char* folder) {
  return guarded([&] { return device::notAvailable(in(folder)); });
}

}  // namespace

ORL_EXPORT int32_t ORL_STDCALL ecfDllDefineIMP(const char* modelName, const char* port,
                                               int32_t timeOut, int32_t quantityDecimals,
                                               int32_t priceDecimals, uint8_t largeDescription,
                                               uint8_t couponMania) {
  return guarded([&] {
    return device::defineEcf(in(modelName), in(port), timeOut, quantityDecimals, priceDecimals,
                             largeDescription != 0, couponMania != 0);
  });
}

ORL_EXPORT int32_t ORL_STDCALL ecfDllDefineGAV(const char* modelName, const char* port,
                                               const char* openCommand) {
  return guarded([&] { return device::defineDrawer(in(modelName), in(port), in(openCommand)); });
}

ORL_EXPORT int32_t ORL_STDCALL ecfDllComando(const char* folder, const char* command) {
  return guarded([&] { return device::ecfCommand(in(folder), in(command)); });
}

ORL_EXPORT int32_t ORL_STDCALL satDllConfigura(const char* folder, int32_t, const char*) { return later(folder); }
ORL_EXPORT int32_t ORL_STDCALL satDllInicializa(const char* folder) { return later(folder); }
ORL_EXPORT int32_t ORL_STDCALL satDllAbreVenda(const char* folder) { return later(folder); }
ORL_EXPORT int32_t ORL_STDCALL satDllDestinatario(const char* folder, const char*) { return later(folder); }
ORL_EXPORT int32_t ORL_STDCALL satDllEndEntrega(const char* folder, const char*) { return later(folder); }
ORL_EXPORT int32_t ORL_STDCALL satDllVendeItem(const char* folder, const char*) { return later(folder); }
ORL_EXPORT int32_t ORL_STDCALL satDllTotaliza(const char* folder, const char*) { return later(folder); }
ORL_EXPORT int32_t ORL_STDCALL satDllPagamento(const char* folder, const char*) { return later(folder); }
ORL_EXPORT int32_t ORL_STDCALL satDllFechaVenda(const char* folder, const char*) { return later(folder); }
ORL_EXPORT int32_t ORL_STDCALL satDllEnviaVenda(const char* folder) { return later(folder); }
ORL_EXPORT int32_t ORL_STDCALL satDllCancelaVenda(const char* folder, const char*) { return later(folder); }
ORL_EXPORT int32_t ORL_STDCALL satDllFinaliza(const char* folder) {
  guarded([&] { return device::finalizeSat(in(folder)); });
  return 0;
}
ORL_EXPORT int32_t ORL_STDCALL satDllInfo(const char* folder, const char* key) {
  guarded([&] { return device::versionInfo(in(folder), in(key), device::kSatVersion); });
  return 0;
}
ORL_EXPORT int32_t ORL_STDCALL satDllConsultarStatus(const char* folder) { return later(folder); }
ORL_EXPORT int32_t ORL_STDCALL satDllConsultarSAT(const char* folder) { return later(folder); }
ORL_EXPORT int32_t ORL_STDCALL satDllAtivarSAT(const char* folder, const char*, const char*) { return later(folder); }
ORL_EXPORT int32_t ORL_STDCALL satDllAssociarAss(const char* folder, const char*, const char*) { return later(folder); }
ORL_EXPORT int32_t ORL_STDCALL satDllConfigurarRede(const char* folder) { return later(folder); }

ORL_EXPORT int32_t ORL_STDCALL impDllConfigura(const char* folder, int32_t, const char*) { return later(folder); }
ORL_EXPORT int32_t ORL_STDCALL impDllInfo(const char* folder, const char* key) {
  guarded([&] { return device::versionInfo(in(folder), in(key), device::kPrinterVersion); });
  return 0;
}
ORL_EXPORT int32_t ORL_STDCALL impDllExtratoVenda(const char* folder, const char*, const char*) { return later(folder); }
ORL_EXPORT int32_t ORL_STDCALL impDllPdfExtratoVenda(const char* folder, const char*, const char*, const char*) { return later(folder); }
ORL_EXPORT int32_t ORL_STDCALL impDllExtratoCance(const char* folder, const char*, const char*, const char*) { return later(folder); }
ORL_EXPORT int32_t ORL_STDCALL impDllPdfExtratoCance(const char* folder, const char*, const char*, const char*, const char*) { return later(folder); }
ORL_EXPORT int32_t ORL_STDCALL impDllImprimirLinha(const char* folder, const char*) { return later(folder); }
ORL_EXPORT int32_t ORL_STDCALL impDllPularLinhas(const char* folder, const char*) { return later(folder); }
ORL_EXPORT int32_t ORL_STDCALL impDllCortarPapel(const char* folder) { return later(folder); }
ORL_EXPORT int32_t ORL_STDCALL impDllGeraQrCode(const char* folder, const char*, const char*) { return later(folder); }
ORL_EXPORT int32_t ORL_STDCALL impDllAbrirGaveta(const char* folder) { return later(folder); }
ORL_EXPORT int32_t ORL_STDCALL impDllFinaliza(const char* folder) { return later(folder); }

ORL_EXPORT int32_t ORL_STDCALL nfeDllConvTXTXML(const char* folder, const char*, const char*, const char*) { return later(folder); }
