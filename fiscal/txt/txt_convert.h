// One TXT file into one NF-e XML file (unsigned), for the device export and fiscal-cli.
#pragma once

#include <string>

#include "fiscal/txt/older_layout_values.h"

namespace fiscal::txt {

struct ConvertOutcome {
  std::string xmlPath;  // the file written
  std::string key;      // the document's access key
  int documentsDeclared = 0;  // the header's count
  int documentsFound = 0;     // A records in the file (only the first is converted)
};

// Reads the first document of the TXT file and writes its XML into `xmlFolder` (a path
// delimiter is added when missing; empty: the current folder) as `xmlFileName`, or as the
// document's default name (key + "-nfe.xml") when that is empty. A file name that holds a
// path delimiter is refused, so the name cannot lead out of the folder. Nothing is written
// unless the whole document was read. `older` completes a 2.00 file (see readNfeTxt).
// False with a Portuguese error text.
bool convertTxtFile(const std::string& txtPath, const std::string& xmlFolder, const std::string& xmlFileName,
                    const OlderLayoutValues& older, ConvertOutcome& outcome, std::string& error);

}  // namespace fiscal::txt
