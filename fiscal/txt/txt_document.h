// NF-e TXT (the emitter's import/export layout, versions 1.10 in part, 2.00, 3.10 and 4.00) into the NF-e
// document model. The layout version comes from the A record; the result is always a 4.00
// document (docs/nfe-txt.md says why). The first document of the file is read.
#pragma once

#include <string>
#include <string_view>

#include "fiscal/nfe/document.h"
#include "fiscal/txt/older_layout_values.h"
#include "fiscal/txt/txt_error.h"

namespace fiscal::txt {

struct TxtInfo {
  std::string layoutVersion;  // the version of the A record
  int documentsDeclared = 0;  // NOTAFISCAL|n|
  int documentsFound = 0;     // A records
};

// The file's bytes into `doc`; false with the refusal (line, record, field, reason).
// The access key: kept and checked when the A record carries it, else composed from
// the fields; hashCSRT is computed when ZD carries the CSRT. `older` is used only by a
// 2.00 or 1.10 file, for what 4.00 requires and those layouts do not carry.
bool readNfeTxt(std::string_view bytes, nfe::NfeDocument& doc, TxtInfo& info, TxtError& error,
                const OlderLayoutValues& older = {});

// Reads the file at `path` (a missing or unreadable file is refused with its name).
bool readNfeTxtFile(const std::string& path, nfe::NfeDocument& doc, TxtInfo& info, TxtError& error,
                    const OlderLayoutValues& older = {});

}  // namespace fiscal::txt
