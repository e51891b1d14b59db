/*
 * Writes a secrets file into a temporary folder named after the process id and loads it three
 * ways. With mode 0644 the load is refused, the error mentions 600 and no password is kept. With
 * mode 0600 the values are read, passwords exactly and other entries trimmed. A missing file then
 * brings back the defaults.
 */
#include "processor/installation/installation.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "shared/files.h"

namespace fs = std::filesystem;

namespace dorvane {
namespace {

TEST(Installation, ReadsSecretsOnlyFromAPrivateFile) {
  const fs::path dir = fs::temp_directory_path() / ("orl-inst-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const std::string path = (dir / "DorvaneSeguro.ini").string();
  ASSERT_TRUE(shared::writeFileBytes(
      path,
      "[BancoDados]\r\nPorta=5433\r\nSenha=a'b\\c d\r\nSenhaSegura=outra\r\n"
      "[Administrador]\r\nSenha=ABCDEFGHI\r\n[ConfigRemota]\r\nHost=cfg.exemplo\r\n"
      "Banco=cfg\r\nUsuario=cfg\r\nSenha=x\r\n[Vendara]\r\nChaveNome= 0102;3 \r\n"
      "[ResponsavelTecnico]\r\nCNPJ=98.765.432/0001-98\r\nContato=Suporte Loja\r\n"
      "Email=suporte@exemplo.com.br\r\nFone=(11) 3456-7890\r\nIdCSRT=1\r\nCSRT=G8063VRTNDMO886SFNK5LDUDEI24XJ22YIPO\r\n"));
  ::chmod(path.c_str(), 0644);
  InstallationSettings s;
  std::string error;
  EXPECT_FALSE(loadInstallationSettings(path, s, error));
  EXPECT_NE(error.find("600"), std::string::npos);
  // The settings were reset before the permission check, so a refused file leaves no password.
  EXPECT_TRUE(s.dbPassword.empty());

  ::chmod(path.c_str(), 0600);
  ASSERT_TRUE(loadInstallationSettings(path, s, error)) << error;
  EXPECT_EQ(s.dbPort, 5433);
  // The file has no Usuario, so the default remains.
  EXPECT_EQ(s.dbUser, "postgres");
  // The quote, backslash and space are kept exactly as written.
  EXPECT_EQ(s.dbPassword, "a'b\\c d");
  EXPECT_EQ(s.dbPasswordSecure, "outra");
  EXPECT_EQ(s.adminPassword, "ABCDEFGHI");
  EXPECT_TRUE(s.remoteConfig.configured());
  // ConfigRemota has no Porta, so the remote default 5432 applies.
  EXPECT_EQ(s.remoteConfig.port, 5432);
  // There is no RelatorioErros section, so errorReports has no host or database.
  EXPECT_FALSE(s.errorReports.configured());
  // " 0102;3 " is trimmed.
  EXPECT_EQ(s.scrambleKey, "0102;3");
  EXPECT_EQ(s.technician.cnpj, "98.765.432/0001-98");  // the builders keep its digits
  EXPECT_EQ(s.technician.contact, "Suporte Loja");
  EXPECT_EQ(s.technician.phone, "(11) 3456-7890");
  EXPECT_EQ(s.technician.idCSRT, 1);
  EXPECT_EQ(s.technician.csrt, "G8063VRTNDMO886SFNK5LDUDEI24XJ22YIPO");

  ASSERT_TRUE(loadInstallationSettings((dir / "missing.ini").string(), s, error));
  // s is reused across loads, so 1987 shows that the missing-file load replaced the earlier 5433.
  EXPECT_EQ(s.dbPort, 1987);  // defaults of an installation without the file
  EXPECT_TRUE(s.technician.cnpj.empty());  // no placeholder technician
  fs::remove_all(dir);
}

}  // namespace
}  // namespace dorvane
