// Writing the emulator's answer messages: elements, the status texts, protNFe, and the
// elements every answer of a service opens with, alone for a rejection or followed by what
// the service processed.
#pragma once

#include <string>
#include <string_view>

#include "sim/sefaz/services.h"

namespace sim::sefaz {

inline constexpr const char* kVerAplic = "SEFAZSIM-4.00";

// <name>value</name>, the value escaped.
std::string el(std::string_view name, std::string_view value);
std::string el(std::string_view name, long long value);

// The catalogue text of a cStat with its brackets filled when a receipt or key is given.
std::string motive(int cStat, const std::string& nRec = {}, const std::string& chNFe = {});

// What an answer tells beside its status, read from the request as far as it can be.
struct AnswerContext {
  int tpAmb = 2;
  int cUF = 35;
  std::string nRec = "000000000000000";
  std::string chNFe;  // a key of 44 digits, else empty
  std::string idLote = "0";
  std::string dhRecbto;
};

// The answer of the service with this status and its catalogue text, nothing processed.
std::string rejection(ServiceId id, int cStat, const AnswerContext& context);
// The same opening, followed by what the service processed.
std::string answerWith(ServiceId id, int cStat, const AnswerContext& context, std::string_view processed);
// The answer root of the service around a body.
std::string answerRoot(ServiceId id, std::string_view body);

// The protNFe of a document; nProt and digVal only when it is authorised.
std::string protXml(int tpAmb, const std::string& key, const std::string& dhRecbto, int cStat,
                    const std::string& xMotivo, const std::string& nProt = {}, const std::string& digVal = {});

// The protocol number: "1", the state, the year (UTC) of `now` and ten digits of sequence.
std::string protocolNumber(int cUF, long long now, long long sequence);
// The receipt number: the state, "1" and twelve digits of sequence.
std::string receiptNumber(int cUF, long long sequence);

}  // namespace sim::sefaz
