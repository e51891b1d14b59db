// fiscal-cli sign and verify.
#include "fiscal/cli/commands.h"

namespace fiscal::cli {

int sign(const Args&, std::ostream&, std::ostream& err) {
  err << "assinatura ainda não disponível\n";
  return 2;
}

int verify(const Args&, std::ostream&, std::ostream& err) {
  err << "verificação ainda não disponível\n";
  return 2;
}

}  // namespace fiscal::cli
