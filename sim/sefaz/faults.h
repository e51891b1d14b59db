// Faults the emulator can be told to inject, one rule per line:
//
//   # comment
//   NFeAutorizacao4 delay=35000          answer 35 s late (the request is processed first)
//   NFeAutorizacao4 drop=before count=2  close the connection without processing, twice
//   NFeAutorizacao4 drop=after           process, then close without answering
//   NFeStatusServico4 http=500           HTTP 500 with a SOAP fault, nothing processed
//   NFeRetAutorizacao4 status=105        answer cStat 105 with its text, nothing processed
//   * malformed                          process, then answer a cut-off XML
//
// The first word is a service (NFeStatusServico4, NFeAutorizacao4, NFeRetAutorizacao4,
// NFeConsultaProtocolo4, NFeInutilizacao4, NFeRecepcaoEvento4, GnreLoteRecepcao,
// GnreResultadoLote, GnreConfigUF) or "*" for all; a GNRE status is the portal's code. count=N
// limits the rule to the next N calls; without it the rule stays. The first rule that
// matches a call is the one applied. A document refused in a call a rule applies to does
// not count towards the 656 the authority gives a document rejected over and over.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sim::sefaz {

struct FaultRule {
  enum class Drop { None, Before, After };
  std::string service;  // "*" for every service
  int delayMs = 0;
  Drop drop = Drop::None;
  int httpStatus = 0;   // 0: none
  bool malformed = false;
  int status = 0;       // forced cStat; 0: none
  int count = -1;       // calls left; -1: unlimited

  // Whether the request is processed (the state changes) before the answer goes out.
  bool processes() const { return drop != Drop::Before && httpStatus == 0 && status == 0; }
  std::string text() const;  // back in the file form
};

// Reads the rules. False with an error naming the line.
bool parseFaultRules(std::string_view text, std::vector<FaultRule>& rules, std::string& error);

// The rules in force, shared by the connection threads.
class FaultPlan {
public:
  void replace(std::vector<FaultRule> rules);
  void clear();
  // The rule for this call of a service (its count is used up), if any.
  std::optional<FaultRule> take(std::string_view service);
  std::string text() const;

private:
  mutable std::mutex mutex_;
  std::vector<FaultRule> rules_;
};

}  // namespace sim::sefaz
