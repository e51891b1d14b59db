// The GNRE guide of a pre-document: the section "GNRE" read key by key into the guide of
// layout 1.00's numbering (c01 to c42), the fund amounts, the reference period and up to two
// extra fields (each sent only when its kind is given). "Geral_VersaoDF" 100, and only that
// text, asks for the guide of layout 1.00.
#pragma once

#include "fiscal/gnre/guide.h"
#include "shared/ini_file.h"

namespace fiscal::predoc {

fiscal::gnre::Guide gnreGuide(const shared::IniFile& ini);

}  // namespace fiscal::predoc
