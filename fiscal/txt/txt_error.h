// A refusal of the TXT reader: where (line, record, field) and why, as one Portuguese text.
#pragma once

#include <string>

namespace fiscal::txt {

struct TxtError {
  int line = 0;        // 1-based; 0 when the fault is not on one line (missing file ...)
  std::string record;  // record id as written in the file
  std::string field;   // field name of the layout
  std::string message;

  // "Linha 12, registro N02, campo vBC: <message>" (the parts that are known).
  std::string text() const;
};

}  // namespace fiscal::txt
