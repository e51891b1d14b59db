// Signing an NFe straight from the text our writer produced: the canonical form of infNFe
// and the SignedInfo are written rather than parsed back, and the result is the same text
// signXml gives for the same input, byte for byte.
#pragma once

#include <string>
#include <string_view>

#include "fiscal/net/certificate.h"
#include "fiscal/nfe/writer_marks.h"

namespace fiscal::nfe {

// Signs the infNFe of an unsigned NFe text in the writer's shape (see written_forms.h) and
// puts the Signature at the end of NFe, as signXml does. False with an error text when the
// text is not in that shape or the key cannot sign: signXml is then the way to go.
bool signWrittenNfe(std::string_view xml, const net::Certificate& certificate, std::string& signedXml,
                    std::string& error);
// The same for the text writeNfeXml gave with these marks, taken from the marks rather than
// by reading the text's markup: the same bytes, in one pass over the text. False with an
// error text when the marks do not stand for the text (see WriterMarks::describe).
bool signWriterNfe(std::string_view xml, const WriterMarks& marks, const net::Certificate& certificate,
                   std::string& signedXml, std::string& error);

}  // namespace fiscal::nfe
