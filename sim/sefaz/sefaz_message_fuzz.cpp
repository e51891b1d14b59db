// Any bytes as the content of nfeDadosMsg for any service: the emulator answers, never
// crashes. The first byte picks the service.
#include <cstddef>
#include <cstdint>
#include <string>

#include "sim/sefaz/authority.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static sim::sefaz::Authority authority(
      sim::sefaz::AuthorityOptions{std::string(ORL_NFE_SCHEMAS), {}, {}});
  if (size == 0) return 0;
  const auto service = static_cast<sim::sefaz::ServiceId>(data[0] % 6);
  const std::string message(reinterpret_cast<const char*>(data + 1), size - 1);
  std::string answer = authority.answer(service, message, "12345678000195");
  if (answer.empty()) __builtin_trap();
  return 0;
}
