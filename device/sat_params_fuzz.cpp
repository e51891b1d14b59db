// Random parameter lists through the reader of satDllVendeItem, and random unit answers
// through the error reply: nothing may crash, and the item counter moves by one per list.
#include <cstddef>
#include <cstdint>
#include <string>

#include "device/sat_exports.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  device::SatState state;
  const fiscal::cfe::CfeItem item = device::readItemParameters(text, state, size % 2 == 0);
  if (item.nItem != 1 || state.itemCount != 1) __builtin_trap();
  if (state.transparencyTotal != item.vItem12741) __builtin_trap();
  const std::string reply = device::satErrorReply(text);
  if (reply.rfind("ERRO: ", 0) != 0) __builtin_trap();
  return 0;
}
