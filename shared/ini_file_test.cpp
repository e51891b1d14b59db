/*
 * Loads a two-section text, edits it through names in other letter cases, writes it out and reads
 * it back, covering order, spelling, new sections and absent keys.
 */
#include "shared/ini_file.h"

#include <gtest/gtest.h>

namespace shared {
namespace {

TEST(IniFile, WritingKeepsWhatWasThere) {
  IniFile ini;
  ini.loadFromText("[Geral]\r\nIniciarAtivo=0\r\nPastaSchemas=C:\\x\r\n\r\n[WebService]\r\nSSLType=TLSv1_2\r\n");
  // This matches despite the case, so the value changes in place under the spelling IniciarAtivo.
  ini.setValue("GERAL", "iniciarativo", "1");
  ini.setValue("Geral", "AtivaTroco", "0");
  ini.setValue("Novo", "Chave", "ação");
  EXPECT_EQ(ini.toText(),
            "[Geral]\r\nIniciarAtivo=1\r\nPastaSchemas=C:\\x\r\nAtivaTroco=0\r\n\r\n"
            "[WebService]\r\nSSLType=TLSv1_2\r\n\r\n[Novo]\r\nChave=ação\r\n");
  IniFile back;
  back.loadFromText(ini.toText());
  EXPECT_EQ(back.readString("novo", "CHAVE"), "ação");
  EXPECT_TRUE(back.hasSection("webservice"));
  EXPECT_FALSE(back.read("Geral", "Ausente").has_value());
}

}  // namespace
}  // namespace shared
