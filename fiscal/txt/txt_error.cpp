/*
 * Builds the refusal text by joining whichever location parts are known, capitalising the first,
 * before the message.
 */
#include "fiscal/txt/txt_error.h"

namespace fiscal::txt {

std::string TxtError::text() const {
  std::string where;
  if (line > 0) where = "Linha " + std::to_string(line);
  if (!record.empty()) where += (where.empty() ? "Registro " : ", registro ") + record;
  if (!field.empty()) where += (where.empty() ? "Campo " : ", campo ") + field;
  return where.empty() ? message : where + ": " + message;
}

}  // namespace fiscal::txt
