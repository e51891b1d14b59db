/*
 * Checks the fault-rule reader on a mixed text and on bad lines, then how FaultPlan spends counts
 * and picks the first matching rule.
 */
#include <gtest/gtest.h>

#include "sim/sefaz/faults.h"

namespace sim::sefaz {
namespace {

TEST(FaultRules, ReadsEveryKindAndNamesTheBadLine) {
  std::vector<FaultRule> rules;
  std::string error;
  // Covers a full-line comment, a CRLF ending, a blank line and a trailing comment, none of which
  // becomes a rule.
  ASSERT_TRUE(parseFaultRules("# falhas\n"
                              "NFeAutorizacao4 delay=35000\r\n"
                              "\n"
                              "NFeAutorizacao4 drop=before count=2   # duas vezes\n"
                              "NFeStatusServico4 http=500\n"
                              "NFeRetAutorizacao4 status=105\n"
                              "* malformed drop=after\n",
                              rules, error))
      << error;
  ASSERT_EQ(rules.size(), 5u);
  EXPECT_EQ(rules[0].text(), "NFeAutorizacao4 delay=35000");
  EXPECT_EQ(rules[1].text(), "NFeAutorizacao4 drop=before count=2");
  EXPECT_EQ(rules[2].text(), "NFeStatusServico4 http=500");
  EXPECT_EQ(rules[3].text(), "NFeRetAutorizacao4 status=105");
  // text writes options in a fixed order, not in the order they were given.
  EXPECT_EQ(rules[4].text(), "* drop=after malformed");
  EXPECT_TRUE(rules[0].processes());
  EXPECT_FALSE(rules[1].processes());
  EXPECT_FALSE(rules[2].processes());
  EXPECT_FALSE(rules[3].processes());

  const struct {
    const char* text;
    const char* error;
  } bad[] = {
      {"NFeAutorizacao delay=1", "linha 1: serviço desconhecido \"NFeAutorizacao\""},
      {"\nNFeAutorizacao4", "linha 2: falta a falha a simular"},
      {"NFeAutorizacao4 drop=sometimes", "linha 1: valor inválido em \"drop=sometimes\""},
      {"NFeAutorizacao4 http=200", "linha 1: valor inválido em \"http=200\""},
      {"NFeAutorizacao4 delay=-5", "linha 1: valor inválido em \"delay=-5\""},
      {"NFeAutorizacao4 count=0", "linha 1: valor inválido em \"count=0\""},
      {"NFeAutorizacao4 slow=1", "linha 1: opção desconhecida \"slow\""},
  };
  for (const auto& b : bad) {
    EXPECT_FALSE(parseFaultRules(b.text, rules, error)) << b.text;
    EXPECT_NE(error.find(b.error), std::string::npos) << error;
    EXPECT_TRUE(rules.empty());
  }
}

TEST(FaultRules, CountsRunOutAndTheFirstMatchWins) {
  std::vector<FaultRule> rules;
  std::string error;
  ASSERT_TRUE(parseFaultRules("NFeAutorizacao4 http=503 count=2\n* status=108\n", rules, error));
  FaultPlan plan;
  plan.replace(rules);
  std::vector<std::string> seen;
  // take returns the rule before its count drops, so the first two calls show 2 and 1; after that
  // the catch-all applies.
  for (int i = 0; i < 4; ++i) seen.push_back(plan.take("NFeAutorizacao4")->text());
  EXPECT_EQ(seen, (std::vector<std::string>{"NFeAutorizacao4 http=503 count=2", "NFeAutorizacao4 http=503 count=1",
                                            "* status=108", "* status=108"}));
  // The catch-all rule has no count, so it still matches after four uses.
  EXPECT_EQ(plan.take("NFeStatusServico4")->status, 108);
  plan.clear();
  // After clear, no service matches.
  EXPECT_FALSE(plan.take("NFeStatusServico4").has_value());
}

}  // namespace
}  // namespace sim::sefaz
