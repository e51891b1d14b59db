// nfeDllConvTXTXML: an NF-e TXT file into its XML file, with the reply in the caller's
// folder (FISCMD.RET): "OK:" or "ERRO: " + the reason.
#pragma once

#include <cstdint>
#include <string>

namespace device {

// UTF-8 texts. The XML goes into xmlFolder (a path delimiter is added when missing) as
// xmlFileName, or as the document's default name (key + "-nfe.xml") when that is empty.
// Result 0 when the file was written and the reply published, else -1.
int32_t convertNfeTxt(const std::string& folder, const std::string& txtPath, const std::string& xmlFolder,
                      const std::string& xmlFileName);

}  // namespace device
