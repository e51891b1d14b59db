// The validation table of the SAT unit: the rejection and alert codes a sale or a
// cancellation can come back with, and their texts.
#pragma once

#include <span>
#include <string>

namespace fiscal::cfe {

struct RejectionRow {
  int code;
  const char* kind;     // "Erro" or "Alerta"
  const char* message;  // padded with blanks to 129 characters
};

// The 98 rows in their order.
std::span<const RejectionRow> rejectionTable();

// The trimmed message of the first row with this code; empty when no row has it.
std::string rejectionMessage(int code);
// As rejectionMessage, with "(N)" replaced by the item number when item > 0.
std::string rejectionMessage(int code, int item);

}  // namespace fiscal::cfe
