// Validation of the inputs sent to the SAT unit (sale and cancellation) against our own
// schema of the input layout, schemas/cfe/CFeEntrada.xsd, which is built into the program.
#pragma once

#include <string>
#include <string_view>

namespace fiscal::cfe {

// The schema text built into the program.
const char* inputSchemaText();

// Validates a sale input (CFe) or cancellation input (CFeCanc). False with the errors,
// one per line.
bool validateInput(std::string_view xml, std::string& errors);

}  // namespace fiscal::cfe
