/*
 * Checks the parameter conversions that the ECF dispatch uses, and then the reply strings the
 * library gives for whole commands. It does the second part through a fixture whose driver talks
 * to an in-process emulated printer. The conversion tests call the convert functions directly. The
 * fixture tests go through ecfCommandReply, so they also cover parsing, object and method lookup,
 * and the "OK: " or "ERRO: " prefixes. SetUp must define the ECF before any command runs, and
 * TearDown must drop the driver before the emulator member it points at is destroyed.
 */
#include "device/ecf_dispatch.h"

#include <gtest/gtest.h>

#include <cmath>

#include "device/library.h"
#include "fiscal/ecf/bema_driver.h"
#include "sim/ecf/emulator_link.h"

namespace device {
namespace {

using namespace convert;

// Either ',' or '.' may be the decimal separator. When several appear, the last one is the decimal
// point and the earlier ones are dropped, so "1.234,56" and "1,234.56" both give 1234.56, and
// "1.234.567" gives 1234.567.
TEST(Conversions, Numbers) {
  const std::pair<const char*, double> ok[] = {
      {"1,5", 1.5}, {"1.5", 1.5}, {" 2 ", 2}, {"1.234,56", 1234.56}, {"1,234.56", 1234.56},
      {"1.234.567", 1234.567}, {"-0.5", -0.5}, {"10", 10}};
  for (const auto& [text, value] : ok) EXPECT_DOUBLE_EQ(number(text), value) << text;
  // Trailing junk, a lone separator, and the words nan and inf are rejected. The Or variants turn
  // every one of these failures into the fallback.
  for (const char* bad : {"", "abc", "1,5x", ",", "nan", "inf"}) {
    EXPECT_THROW(number(bad), std::exception) << bad;
    EXPECT_DOUBLE_EQ(numberOr(bad, -99), -99) << bad;
  }
  EXPECT_EQ(integer(" 42 "), 42);
  // integer rejects fractional text instead of truncating it.
  EXPECT_THROW(integer("4.2"), std::exception);
  EXPECT_EQ(integerOr("", 7), 7);
  EXPECT_EQ(integerOr("x", 1), 1);
}

// Words are matched in any case and with surrounding spaces. Any nonzero integer counts as true,
// including 2 and -1.
TEST(Conversions, Booleans) {
  const std::pair<const char*, bool> ok[] = {{"1", true},    {"0", false}, {"True", true},
                                             {"FALSE", false}, {" true ", true}, {"2", true},
                                             {"-1", true}};
  for (const auto& [text, value] : ok) EXPECT_EQ(boolean(text), value) << text;
  // Only the numeric and true/false forms are accepted, so a word like "sim" throws.
  EXPECT_THROW(boolean("sim"), std::exception);
  EXPECT_TRUE(booleanOr("", true));
  EXPECT_FALSE(booleanOr("x", false));
}

TEST(Conversions, DatesDetectTheirSeparator) {
  // The separator may be '/', '-' or '.', and a two-digit year such as 24 reads as 2024.
  for (const char* text : {"31/01/24", "31-01-2024", "31.01.24"}) {
    const shared::CivilTime t = shared::decodeDateTime(dateTime(text));
    EXPECT_EQ(t.year, 2024) << text;
    EXPECT_EQ(t.month, 1) << text;
    EXPECT_EQ(t.day, 31) << text;
  }
  const shared::CivilTime t = shared::decodeDateTime(dateTime("05/02/2024 10:20:30"));
  EXPECT_EQ(t.hour * 3600 + t.minute * 60 + t.second, 10 * 3600 + 20 * 60 + 30);
  // An impossible day such as 32 throws rather than rolling over into the next month.
  EXPECT_THROW(dateTime("32/01/24"), std::exception);
  EXPECT_EQ(dateTimeOr("", shared::DateTime{}).value, 0);
  // dateText always writes a two-digit year, whatever form the input year had.
  EXPECT_EQ(dateText(dateTime("05/02/2024 10:20:30"), true), "05/02/24 10:20:30");
  EXPECT_EQ(dateText(dateTime("05/02/2024"), false), "05/02/24");
}

TEST(Conversions, TextsAndFormats) {
  // Lines split at '|', at CRLF and at LF alike. An empty text still gives one empty line.
  EXPECT_EQ(reportLines("a|b\r\nc\nd"), (std::vector<std::string>{"a", "b", "c", "d"}));
  EXPECT_EQ(reportLines(""), (std::vector<std::string>{""}));
  // '|' becomes a newline. € has a Windows-1252 form and survives, while ŝ has none and becomes
  // '?'.
  EXPECT_EQ(lineWithBreaks("a|b€|ŝ"), "a\nb€\n?");
  // padded right-aligns with leading spaces and cuts from the right when too long. Width counts
  // characters, not bytes, so "ção" gets exactly one space at width 4.
  EXPECT_EQ(padded("abc", 5), "  abc");
  EXPECT_EQ(padded("Feijão", 4), "Feij");
  EXPECT_EQ(padded("ção", 4), " ção");
  // money prints the shortest form: no trailing zeros, no thousands grouping, and 0.1 + 0.2 shows
  // as "0,3", not a long binary tail.
  const std::pair<double, const char*> money[] = {
      {12.5, "12,5"}, {14, "14"}, {0.1 + 0.2, "0,3"}, {0, "0"}, {-3.75, "-3,75"}, {1234567.89, "1234567,89"}};
  for (const auto& [v, text] : money) EXPECT_EQ(convert::money(v), text);
  // fixed2 always keeps two decimals and never groups thousands.
  EXPECT_EQ(fixed2(5), "5,00");
  EXPECT_EQ(fixed2(123456789.5), "123456789,50");
}

// The library with its driver on an in-process emulator.
class Library : public ::testing::Test {
protected:
  void SetUp() override {
    // The 0 expected here is the define's success code. The driver owns its link, and the link
    // refers to the fixture's printer member.
    ASSERT_EQ(defineEcfWith(std::make_unique<fiscal::ecf::BemaDriver>(
                                std::make_unique<sim::ecf::EmulatorLink>(printer)),
                            "emulador", 3, 3, 2, false, false),
              0);
  }
  // The emulator goes with the test; the driver that points at it must go first.
  void TearDown() override {
    // state() outlives each test, so clearing both the driver and the active flag keeps one test
    // from seeing another's definition.
    state().ecf.reset();
    state().ecfActive = false;
  }
  std::string reply(const std::string& command) {
    // The ok flag is ignored. The returned text itself carries the "OK: " or "ERRO: " prefix that
    // the tests compare.
    bool ok = false;
    std::string r = ecfCommandReply(command, ok);
    return r;
  }
  sim::ecf::EcfEmulator printer;
};

TEST_F(Library, EmptyRepliesCarryTheDevicesRawAnswer) {
  // The coupon number comes back zero-padded to six digits.
  EXPECT_EQ(reply("ECF.NumCupom"), "OK: 000000");
  const std::string raw = reply("ECF.RespostaComando");
  // The raw answer contains NUL bytes, so the expected string is built with an explicit length of
  // 7.
  EXPECT_EQ(raw, std::string("OK: \0\0\0", 7));
  EXPECT_EQ(reply("ECF.IM"), raw);  // no value of its own
  // The reply is the two-digit index that the device assigned to the new payment form.
  EXPECT_EQ(reply("ECF.ProgramaFormaPagamento(Vale)"), "OK: 03");
}

TEST_F(Library, SpecialCommandsAndFlags) {
  EXPECT_EQ(reply("DLL.Versao"), "OK: 1.16");
  // Object names are case-sensitive. A wrong case is answered with the list of permitted objects.
  EXPECT_EQ(reply("dll.versao"), "ERRO: Objeto inválido: DLL\r\n Permitidos: \"ECF\",\"CHQ\",\"GAV\",\"DIS\",\"LCB\",\"ACBR\",\"BAL\",\"ETQ\"");
  EXPECT_EQ(reply("ECF.Ativo"), "OK: True");
  EXPECT_EQ(reply("ECF.TimeOut"), "OK: 10");
  EXPECT_EQ(reply("ECF.TimeOut := 5"), "OK: ");
  EXPECT_EQ(reply("ECF.TimeOut"), "OK: 5");
  EXPECT_EQ(reply("CHQ.NumCupom"), "OK: 000000");  // other objects reach the ECF by method
  EXPECT_EQ(reply("ECF.Xyz(1)"), "ERRO: Comando inválido (ECF.Xyz(1))");
  // PulaLinhas falls back when its argument is not a number, while CancelaItemVendido insists on a
  // valid integer.
  EXPECT_EQ(reply("ECF.PulaLinhas(x)"), "OK: ");
  EXPECT_EQ(reply("ECF.CancelaItemVendido(x)"), "ERRO: 'x' não é um número inteiro válido");
  // GAV commands fail until ecfDllDefineGAV has defined a drawer.
  EXPECT_EQ(reply("GAV.Ativo"), "ERRO: Gaveta não definida (ecfDllDefineGAV)");
  EXPECT_EQ(reply("ECF.Desativar"), "OK: ");
  EXPECT_EQ(reply("ECF.Ativo"), "OK: False");
  // Only the exact spelling "Ativo" answers from the library's flag. "ativo" reaches the driver,
  // which follows Desativar and Ativar.
  EXPECT_EQ(reply("ECF.ativo"), "OK: False");
  EXPECT_EQ(reply("ECF.Ativar"), "OK: ");
  EXPECT_EQ(reply("ECF.ativo"), "OK: True");
  EXPECT_EQ(reply("ECF.Ativo"), "OK: False");  // only a define sets the library's flag
}

TEST_F(Library, PortControlOnlyForTheEscEcfModel) {
  EXPECT_FALSE(state().ecf->settings().portControl);
  EXPECT_EQ(state().ecf->settings().timeoutSeconds, 10);
  EXPECT_EQ(state().ecf->settings().baud, 9600);
  // The define fails on a missing port but still leaves its settings in place: port control is on,
  // and the baud rate is the last of the speeds tried.
  EXPECT_EQ(defineEcf("Bematech4200", "/nonexistent", 3, 3, 2, false, false), -1);
  EXPECT_TRUE(state().ecf->settings().portControl);
  EXPECT_EQ(state().ecf->settings().baud, 115200);  // both speeds were tried
  EXPECT_EQ(state().ecf->settings().timeoutSeconds, 10);
  // Model names must match exactly, so "bematech" falls to Nenhum. Drawer models behave the same
  // way.
  EXPECT_EQ(ecfModelByName("bematech"), fiscal::ecf::EcfModel::Nenhum);
  EXPECT_EQ(ecfModelByName("SwedaSTX"), fiscal::ecf::EcfModel::SwedaSTX);
  EXPECT_EQ(drawerModelByName("ImpressoraComum"), fiscal::ecf::DrawerModel::ImpressoraComum);
  EXPECT_EQ(drawerModelByName("x"), fiscal::ecf::DrawerModel::Nenhuma);
}

}  // namespace
}  // namespace device
