/*
 * Table-driven tests of TACBrCmd::SetComando. One table lists accepted commands with the object,
 * method and parameters expected; another lists malformed commands with the exact error text; a
 * last test checks that a new command, even a failing one, replaces what the previous one left.
 * Every accepted case also checks that a reply set before parsing is cleared and that indexes past
 * either end give the empty text.
 */
#include "device/command.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace device {
namespace {

struct ParseCase {
  std::string command;
  std::string object;
  std::string method;
  // Parameter texts expected in order, blanks kept exactly as SetComando leaves them.
  std::vector<std::string> params;
};

TEST(TACBrCmd, SplitsCommands) {
  // Among the cases: the object comes back upper-cased and the method lower-cased, blanks inside
  // unquoted parameters stay (" 2"), "Name := v" becomes method "set" plus the name with v as its
  // parameter, empty parentheses give one empty parameter, and text after the closing parenthesis
  // becomes one more parameter.
  const ParseCase cases[] = {
      {"ecf.ativar", "ECF", "ativar", {}},
      {"  ecf .Ativar", "ECF", "ativar", {}},
      {"ECF.PulaLinhas(3)", "ECF", "pulalinhas", {"3"}},
      {"ECF.VendeItem(1, 2)", "ECF", "vendeitem", {"1", " 2"}},
      {R"(ECF.X("a,b", "c""d"))", "ECF", "x", {"a,b", "c\"d"}},
      {"ECF.X()", "ECF", "x", {""}},
      {"ECF.X", "ECF", "x", {}},
      {"ECF.TimeOut := 5", "ECF", "settimeout", {"5"}},
      {"ECF.TimeOut:=", "ECF", "settimeout", {""}},
      {"ECF.X(1) y", "ECF", "x", {"1", " y"}},
      {"ECF.X(1,,3)", "ECF", "x", {"1", "", "3"}},
      {R"(ECF.X("",2))", "ECF", "x", {"", "2"}},
      {R"(ECF.X("a" , "b" ))", "ECF", "x", {"a", "b"}},
      {R"(ECF.X("abc)", "ECF", "x", {"ab"}},
      // A quote before the first delimiter starts a quoted parameter wherever it stands.
      {R"(ECF.X(a""b))", "ECF", "x", {"\""}},
      {R"(ECF.X("He said ""hi"", ok"))", "ECF", "x", {"He said \"hi\", ok"}},
      {R"(ECF.VendeItem("1","X","T18","2","1,5"))", "ECF", "vendeitem", {"1", "X", "T18", "2", "1,5"}},
      {"gav.AbreGaveta", "GAV", "abregaveta", {}},
      {"acbr.Versao()", "ACBR", "versao", {""}},
      {"ECF.LeituraMemoriaFiscal(01/01/24,31/01/24)", "ECF", "leituramemoriafiscal",
       {"01/01/24", "31/01/24"}},
      {"ECF.Linha(\"Olá, mundo\")", "ECF", "linha", {"Olá, mundo"}},
  };
  for (const ParseCase& c : cases) {
    SCOPED_TRACE(c.command);
    TACBrCmd cmd;
    // A reply set before parsing proves that SetComando clears it.
    cmd.SetResposta("stale");
    ASSERT_NO_THROW(cmd.SetComando(c.command));
    EXPECT_EQ(cmd.Comando(), c.command);
    EXPECT_EQ(cmd.Objeto(), c.object);
    EXPECT_EQ(cmd.Metodo(), c.method);
    EXPECT_EQ(cmd.Resposta(), "");
    ASSERT_EQ(cmd.ParamCount(), static_cast<int>(c.params.size()));
    for (size_t i = 0; i < c.params.size(); ++i) EXPECT_EQ(cmd.Params(static_cast<int>(i)), c.params[i]);
    // An index equal to the count and a negative one are both outside the list and must give the
    // empty text.
    EXPECT_EQ(cmd.Params(static_cast<int>(c.params.size())), "");
    EXPECT_EQ(cmd.Params(-1), "");
  }
}

TEST(TACBrCmd, RefusesMalformedCommands) {
  // The allowed list is written out again here, so any change to the accepted objects makes these
  // message checks fail.
  const std::string allowed = R"("ECF","CHQ","GAV","DIS","LCB","ACBR","BAL","ETQ")";
  const std::pair<std::string, std::string> cases[] = {
      {"ECFAtivar", "Objeto nao definido"},
      {"", "Objeto nao definido"},
      {"XYZ.Ativar", "Objeto inválido: XYZ\r\n Permitidos: " + allowed},
      {" .Ativar", "Objeto inválido: \r\n Permitidos: " + allowed},
      {"ECF.(1)", "Metodo não informado"},
      {"ECF.", "Metodo não informado"},
      {"ECF.  ", "Metodo não informado"},
  };
  for (const auto& [command, message] : cases) {
    SCOPED_TRACE(command);
    TACBrCmd cmd;
    try {
      cmd.SetComando(command);
      // Reached only when SetComando returned without throwing.
      ADD_FAILURE() << "no error";
    } catch (const CommandError& e) {
      EXPECT_EQ(e.what(), message);
    }
  }
}

TEST(TACBrCmd, NewCommandReplacesEveryField) {
  TACBrCmd cmd;
  cmd.SetComando("ECF.X(1,2,3)");
  cmd.SetResposta("r");
  // The command text is stored before the checks, so Comando keeps the failing text while
  // parameters and reply are already cleared.
  EXPECT_THROW(cmd.SetComando("ECF.(9)"), CommandError);
  EXPECT_EQ(cmd.ParamCount(), 0);
  EXPECT_EQ(cmd.Resposta(), "");
  EXPECT_EQ(cmd.Comando(), "ECF.(9)");
  cmd.SetComando("GAV.Y");
  EXPECT_EQ(cmd.Objeto(), "GAV");
  EXPECT_EQ(cmd.ParamCount(), 0);
}

}  // namespace
}  // namespace device
