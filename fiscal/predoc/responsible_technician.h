// The software house answering for the documents (infRespTec): the same for every document
// of an installation, from its settings ([ResponsavelTecnico] of the installation file).
#pragma once

#include <string>

namespace fiscal::predoc {

// Without a CNPJ the documents carry no infRespTec (the group is optional in the layout)
// and no CSRT. The CNPJ and the phone are written as their digits.
struct ResponsibleTechnician {
  std::string cnpj;
  std::string contact;
  std::string email;
  std::string phone;
  // The installation's CSRT and its identifier given by SEFAZ (idCSRT 0: none); the CSRT is
  // a secret shared with SEFAZ. A CSRT in the pre-document's section "RespTec" (IdCSRT,
  // CSRT) wins over this pair.
  int idCSRT = 0;
  std::string csrt;
};

}  // namespace fiscal::predoc
