// The form in which an authorised document is kept: the signed XML exactly as it went out,
// wrapped with its protocol once there is one, so the stored digest is the one SEFAZ
// registered.
#pragma once

#include <string>

#include "fiscal/nfe/document_list.h"

namespace dorvane {

std::string authorisedXml(const fiscal::nfe::NfeEntry& entry);

// The access key of a document: its Id upper-cased without "NFE".
std::string keyOfId(const std::string& id);

}  // namespace dorvane
