/*
 * Exercises a DorvaneCore against a freshly created PostgreSQL database across its lifecycle:
 * terminal registration, database initialisation, activation and takeover by a second instance,
 * one message per missing configuration row, ERP version checks, technical-note precedence, the
 * settings pages and preparation of the fiscal components. The Lifecycle fixture builds a
 * per-process installation folder, points two environment variables at files inside it, writes
 * ZVCFGCFI.INI naming the database, fills the ZVCFGCFI rows through a separate admin connection
 * and only then builds the core. Tests observe outcomes through MemoryUi's boxes and log lines and
 * by querying the tables directly. Most tests call lbRegistrarIDClick before fisInitDatabase,
 * because an unregistered terminal fails initialisation.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "fiscal/nfe/schema_validator.h"
#include "processor/core/dorvane_core.h"
#include "processor/testing/memory_ui.h"
#include "shared/files.h"
#include "shared/numbers.h"
#include "shared/scramble.h"
#include "fiscal/net/test_certificates.h"
#include "tests/support/pg_cluster.h"

namespace fs = std::filesystem;

namespace dorvane {
namespace {

// An installation folder pointing at a fresh ERP database with a complete configuration.
class Lifecycle : public ::testing::Test {
protected:
  // Order matters: the folder and INI file must exist and the configuration rows must be written
  // before makeCore, because the core reads the INI file as it is built.
  void SetUp() override {
    // The process id in the folder name keeps concurrently running test processes from sharing one
    // installation folder.
    dir_ = fs::temp_directory_path() / ("orl-life-" + std::to_string(::getpid()));
    // Clears anything left by an earlier run that got the same process id, so every test starts
    // from an empty folder.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    ::setenv("DORVANE_SEGURO", (dir_ / "DorvaneSeguro.ini").c_str(), 1);
    ::setenv("ORL_USER_SETTINGS", (dir_ / "registry.ini").c_str(), 1);
    const auto& pg = testsupport::pgCluster();
    db_ = testsupport::freshDatabase("dorvane_life", "WIN1252", "vendara.sql");
    // Writes a LocalDados section whose LOJA value is a UNC-style path made of the cluster host
    // and the database name, with CRLF line ends; for host h and database d the line reads
    // LOJA=\\h\d.
    ASSERT_TRUE(shared::writeFileBytes((dir_ / "ZVCFGCFI.INI").string(),
                                       "[LocalDados]\r\nLOJA=\\\\" + pg.host + "\\" + db_ + "\r\n"));
    admin_.setConnInfo(pg.conninfo(db_));
    ASSERT_TRUE(admin_.connect());
    // Each key is stored in both value columns by the loop below; NOM is stored scrambled and
    // OnlyTheRegisteredTerminalInitialises expects it back in plain text, while the empty PCS
    // later yields the default communication folder C:\ECF\.
    const std::pair<const char*, std::string> keys[] = {
        {"EST", "SP"}, {"NCG", "12345678000195"}, {"SER", "4711"}, {"AIC", "S"},
        {"RLS", "182"}, {"VEX", "268"}, {"NOM", shared::scrambleText("PADARIA MODELO LTDA", 1)},
        {"PCS", ""}, {"NCD", "/certificados/loja.pfx"}, {"NSC", "segredo"}, {"MEC", "3"},
        {"NIT", "000001"}, {"NCT", "CSC-TESTE"}, {"NAM", "2"}, {"NFE", "M"}, {"NEA", "2"},
        {"FAN", "Padaria Modelo"}};
    for (const auto& [key, value] : keys) setKey(key, value, value);
    // VER is the one key whose two columns differ, 3.12 in CFIVALCFG and 3.15 in CFIVA2CFG, the
    // same pair as the first accepted case in VersionsOfTheErp.
    setKey("VER", "3.12", "3.15");
    core_ = makeCore();
  }
  // Destroys the core before deleting the folder it was built on.
  void TearDown() override {
    core_.reset();
    fs::remove_all(dir_);
  }
  // Port and user come from the test cluster and are set before formCreate; readLocalIni then
  // parses ZVCFGCFI.INI from the program folder, which is dir_ with a trailing slash.
  std::unique_ptr<DorvaneCore> makeCore() {
    auto core = std::make_unique<DorvaneCore>(ui_, dir_.string() + "/");
    core->installation().dbPort = testsupport::pgCluster().port;
    core->installation().dbUser = testsupport::pgCluster().user;
    core->formCreate();
    core->database().readLocalIni(core->programFolder());
    return core;
  }
  // Delete-then-insert acts as an upsert, so repeated calls never leave duplicate rows; key NIT
  // becomes row CFINITCFG, col1 goes to CFIVALCFG, CFIVA1CFG is emptied and col3 goes to
  // CFIVA2CFG, with every value passed through sqlQuote.
  void setKey(const std::string& key, const std::string& col1, const std::string& col3) {
    admin_.exec("DELETE FROM ZVCFGCFI WHERE CFICMPCFG = " + shared::sqlQuote("CFI" + key + "CFG") +
                ";INSERT INTO ZVCFGCFI (CFICMPCFG, CFIVALCFG, CFIVA1CFG, CFIVA2CFG) VALUES (" +
                shared::sqlQuote("CFI" + key + "CFG") + ", " + shared::sqlQuote(col1) + ", '', " +
                shared::sqlQuote(col3) + ")");
  }
  // Exact match on the text of any box shown so far; boxes accumulate until a test clears them, so
  // tests that reuse text clear ui_.boxes first.
  bool sawBox(const std::string& text) const {
    for (const auto& b : ui_.boxes)
      if (b.first == text) return true;
    return false;
  }

  fs::path dir_;
  std::string db_;
  // Separate connection used to seed and inspect the database independently of the core's own
  // connection.
  shared::pg::Connection admin_;
  MemoryUi ui_;
  std::unique_ptr<DorvaneCore> core_;
};

TEST_F(Lifecycle, OnlyTheRegisteredTerminalInitialises) {
  // Before any registration the terminal's ID is rejected and initialisation fails with a box.
  EXPECT_FALSE(core_->fisInitDatabase());
  EXPECT_TRUE(sawBox("O ID registrado para o Dorvane não é válido !"));
  ASSERT_TRUE(core_->lbRegistrarIDClick());
  EXPECT_TRUE(sawBox("ID para Dorvane registrado com sucesso!"));
  ASSERT_TRUE(core_->lbRegistrarIDClick());  // a second registration updates the row
  // Two registrations leave exactly one row in ZVCIICFI.
  EXPECT_EQ(admin_.exec("SELECT COUNT(*) FROM ZVCIICFI").value(0, 0), "1");

  ASSERT_TRUE(core_->fisInitDatabase());
  EXPECT_EQ(core_->settings().erp.emitterState, "SP");
  EXPECT_EQ(core_->settings().vdConfig.CLIENTE, "PADARIA MODELO LTDA");
  EXPECT_EQ(core_->settings().erp.PastaComunicacao, "C:\\ECF\\");
  EXPECT_TRUE(core_->settings().erp.nfceModuleActive);
  EXPECT_TRUE(core_->settings().erp.nfeModuleActive);
  // After a successful initialisation the in-memory reference is non-zero and equals the value
  // stored in CFIREFCII.
  EXPECT_NE(core_->registration().reference(), 0);
  EXPECT_EQ(admin_.exec("SELECT CFIREFCII FROM ZVCIICFI").value(0, 0),
            std::to_string(core_->registration().reference()));
  // The ID follows the installation folder: another folder is another terminal.
  MemoryUi otherUi;
  // Built without formCreate: computeId is compared using only the folder passed to the
  // constructor.
  DorvaneCore elsewhere(otherUi, dir_.string() + "/outra/");
  EXPECT_NE(elsewhere.registration().computeId(), core_->registration().computeId());
}

TEST_F(Lifecycle, ActivationLoadsCountersAndALaterInstanceWins) {
  ASSERT_TRUE(core_->lbRegistrarIDClick());
  // formShow runs before the activation toggle, matching the order a visible form would follow.
  core_->formShow();
  ASSERT_TRUE(core_->btAtivaDesativaClick());
  EXPECT_TRUE(core_->active());
  EXPECT_EQ(ui_.status, "Dorvane ativo ");
  // The client code is the SER configuration row, 4711.
  EXPECT_EQ(core_->settings().erp.clientCode, "4711");
  EXPECT_TRUE(core_->fisCheckInstance());

  // A second process initialises the same database later and takes over.
  MemoryUi otherUi;
  // Same folder as core_, so both instances share the same database and registration row.
  DorvaneCore other(otherUi, dir_.string() + "/");
  other.installation() = core_->installation();
  other.formCreate();
  other.database().readLocalIni(other.programFolder());
  // Fixes the time the second instance reads from its clock while it initialises.
  other.clock = [] { return shared::encodeDateTime({2026, 1, 1, 23, 59, 59, 999}); };
  ASSERT_TRUE(other.fisInitDatabase());
  // Once the other instance has initialised, core_'s own check fails, it deactivates itself and
  // shows the takeover box.
  EXPECT_FALSE(core_->fisCheckInstance());
  EXPECT_FALSE(core_->active());
  EXPECT_TRUE(sawBox("O Dorvane foi inicializado em uma nova instancia!\r\nA instancia atual não é mais válida."));
}

TEST_F(Lifecycle, EveryInitialisationFailureHasItsMessage) {
  ASSERT_TRUE(core_->lbRegistrarIDClick());
  ASSERT_TRUE(core_->fisInitDatabase());
  // One missing row and the exact box text that must follow from it.
  struct Case {
    const char* key;  // the configuration row removed
    const char* message;
  } cases[] = {
      {"NCG", "Não foi possivel ler o CNPJ da empresa !"},
      {"SER", "Não foi possivel ler o número de série da empresa !"},
      {"AIC", "Não foi possivel ler configuração de ativação de IBS/CBS !"},
      {"VER", "Não foi possível ler o número da versão do VD !"},
      {"RLS", "Não foi possível ler o número da release do VD !"},
      {"VEX", "Não foi possível ler o número do executável do VD !"},
      {"NOM", "Não foi possível ler o nome da empresa !"},
      {"PCS", "Não foi possível ler a pasta de comunicação !"},
      {"NCD", "Não foi possível ler o número do certificado digital !"},
      {"NSC", "Não foi possível ler a senha do certificado digital !"},
      {"NCT", "Não foi informado a Chave do Token !"},
      {"NAM", "Não foi informado ambiente do webservice da NFCe !"},
      {"NEA", "Não foi informado ambiente do webservice da NFe !"},
      {"EST", "Erro: Não foi definida a UF do emitente no Vendara!"},
  };
  for (const auto& c : cases) {
    const std::string row = std::string("CFI") + c.key + "CFG";
    // Copies the row into a temporary table before deleting it, so exactly one row is absent per
    // case; the temporary table lives only in admin_'s session, which is why it is dropped after
    // the restore.
    admin_.exec("CREATE TEMP TABLE kept AS SELECT * FROM ZVCFGCFI WHERE CFICMPCFG = " + shared::sqlQuote(row) +
                ";DELETE FROM ZVCFGCFI WHERE CFICMPCFG = " + shared::sqlQuote(row));
    // Cleared per case so sawBox matches only this case's message.
    ui_.boxes.clear();
    EXPECT_FALSE(core_->fisInitDatabase()) << c.key;
    // On failure, prints the last box actually shown, to see which message came instead.
    EXPECT_TRUE(sawBox(c.message)) << c.key << " -> " << (ui_.boxes.empty() ? "" : ui_.boxes.back().first);
    admin_.exec("INSERT INTO ZVCFGCFI SELECT * FROM kept;DROP TABLE kept");
  }
  // EST is the last case, and its missing UF leaves a termination request on the core.
  EXPECT_TRUE(core_->terminateRequested());  // a missing UF ends the process

  // The database function the numbering needs.
  admin_.exec("ALTER FUNCTION ccesequencia RENAME TO outra_funcao");
  ui_.boxes.clear();
  // Renaming the numbering function makes initialisation fail even though every configuration row
  // is present again.
  EXPECT_FALSE(core_->fisInitDatabase());
  EXPECT_TRUE(sawBox("Não foi possível localizar a função de banco de dados cceSequencia()."));
  admin_.exec("ALTER FUNCTION outra_funcao RENAME TO ccesequencia");

  // No ZVCFGCFI.INI, then a location without a database name.
  fs::remove(dir_ / "ZVCFGCFI.INI");
  ui_.boxes.clear();
  // Re-reads the INI only after deleting it, so the core's stored location reflects the missing
  // file.
  core_->database().readLocalIni(core_->programFolder());
  EXPECT_FALSE(core_->fisInitDatabase());
  EXPECT_TRUE(sawBox("Não foi possível encontrar o arquivo ZVCFGCFI.INI !"));
  // A location holding a server but no database name cannot be connected to.
  core_->database().location = "\\\\servidor";
  EXPECT_FALSE(core_->fisInitDatabase());
  EXPECT_TRUE(sawBox("Não é possível conectar no banco de dados !"));
  core_->database().location.clear();
  ui_.boxes.clear();
  // With the location emptied, formActivate reports the initialisation failure instead of
  // continuing.
  EXPECT_FALSE(core_->formActivate());
  EXPECT_TRUE(sawBox("Erro: Não foi possível inicializar o banco de dados!"));
}

TEST_F(Lifecycle, VersionsOfTheErp) {
  // Text-mode version and release, then Windows version, release and executable number, and
  // whether fisCheckErpVersion accepts them.
  struct Case {
    const char* txtVersion;
    const char* txtRelease;
    const char* winVersion;
    const char* winRelease;
    const char* winExe;
    bool accepted;
  } cases[] = {
      {"3.12", "182", "3.15", "0", "268", true},
      {"3.11", "999", "3.15", "0", "268", true},   // Windows version high enough
      {"3.12", "182", "3.14", "9", "999", true},   // text-mode version high enough
      {"3.12", "181", "3.14", "9", "999", false},  // both below
      {"3.12", "99", "3.14", "0", "99", false},    // releases padded: 3.12.099 is below
  };
  // The version fields are set directly on the settings, so no database reads are involved.
  for (const auto& c : cases) {
    core_->settings().vdConfig.CFIVERCTR_TXT = c.txtVersion;
    core_->settings().vdConfig.CFIRLSCTR_TXT = c.txtRelease;
    core_->settings().vdConfig.CFIVERCTR_WIN = c.winVersion;
    core_->settings().vdConfig.CFIRLSCTR_WIN = c.winRelease;
    core_->settings().vdConfig.CFIVEXCTR_WIN = c.winExe;
    EXPECT_EQ(core_->fisCheckErpVersion(), c.accepted) << c.txtVersion << "." << c.txtRelease;
  }
}

TEST_F(Lifecycle, MissingModuleSettingsStopTheInitialisation) {
  // Registration first, so each failure below comes from module settings rather than the terminal
  // ID.
  ASSERT_TRUE(core_->lbRegistrarIDClick());
  setKey("NIT", "", "");
  EXPECT_FALSE(core_->fisInitDatabase());
  EXPECT_TRUE(sawBox("Não foi informado o ID do Token !"));
  setKey("MEC", "1", "1");
  // Environment MEC 1 with NFE switched to N is rejected with a box naming environment 1.
  setKey("NFE", "N", "N");
  EXPECT_FALSE(core_->fisInitDatabase());
  ASSERT_FALSE(ui_.boxes.empty());
  EXPECT_NE(ui_.boxes.back().first.find("ambiente de configuração 1 está definido"),
            std::string::npos);
  setKey("MEC", "3", "3");
  setKey("NIT", "7", "7");
  // Only CFIVALCFG holds the folder here; the check below shows a forward slash appended to
  // D:\com.
  setKey("PCS", "D:\\com", "");
  ASSERT_TRUE(core_->fisInitDatabase());
  EXPECT_EQ(core_->settings().erp.PastaComunicacao, "D:\\com/");
}

TEST_F(Lifecycle, TechnicalNoteSettingsAndTheirPrecedence) {
  // Without Dorvane.ini: the defaults.
  ASSERT_TRUE(core_->fisReadNTConfig(core_->settings().oDorvaneConfig_NT_Local));
  ASSERT_TRUE(core_->fisReadGeneralConfig(false));
  EXPECT_EQ(core_->settings().oDorvaneConfig_Geral.SSLType, "TLSv1_2");
  EXPECT_EQ(core_->settings().oDorvaneConfig_Geral.TipoCertificado, "0");
  EXPECT_TRUE(core_->settings().CFG_AtivaTroco());
  EXPECT_EQ(core_->settings().CFG_VersaoQrCode(), "2.00");

  // The maker's table: a row of the state wins over the row for every state, and an
  // inactive row of the state hides the active row for every state.
  const auto& pg = testsupport::pgCluster();
  shared::pg::Connection remote(pg.conninfo("remote"));
  ASSERT_TRUE(remote.connect());
  // XX rows apply to every state: SP's active AtivaTroco row wins over XX, SP's inactive
  // DupAjustaData row hides the active XX one, XX supplies the QR code version, and RJ's row is
  // ignored for an SP emitter.
  remote.exec("DELETE FROM zvcfgnfe;"
              "INSERT INTO zvcfgnfe (cfiestcfg, cfivarcfg, cfivalcfg, cfiatvcfg) VALUES "
              "('SP','NFE_AtivaTroco','n','S'), ('XX','NFE_AtivaTroco','S','S'),"
              "('SP','NFE_DupAjustaData','S','N'), ('XX','NFE_DupAjustaData','S','S'),"
              "('XX','NFE_VersaoQrCode','3.00','S'), ('RJ','NFE_ICMSEfetivo','S','S')");
  core_->installation().remoteConfig = {pg.host, "remote", pg.user, "", pg.port};
  core_->settings().erp.emitterState = "SP";
  ASSERT_TRUE(core_->fisLoadOnlineConfig(core_->settings().oDorvaneConfig_NT_Web));
  // The SP row's value is lowercase n, and it still turns the switch off.
  EXPECT_FALSE(core_->settings().CFG_AtivaTroco());
  EXPECT_FALSE(core_->settings().CFG_DupAjustaData());  // inactive state row: the local value decides
  EXPECT_FALSE(core_->settings().oDorvaneConfig_NT_Web[TFISConfigNT::DupAjustaData].Carregada);
  EXPECT_EQ(core_->settings().CFG_VersaoQrCode(), "3.00");
  EXPECT_FALSE(core_->settings().CFG_ICMSEfetivo());  // another state's row does not count
  // Turning remote settings off brings back the local defaults on the next reads.
  core_->settings().remoteSettingsOn = false;
  EXPECT_TRUE(core_->settings().CFG_AtivaTroco());
  EXPECT_EQ(core_->settings().CFG_VersaoQrCode(), "2.00");

  // The switches survive Dorvane.ini, written as 1/0.
  core_->settings().oDorvaneConfig_NT_Local[TFISConfigNT::ModoSincronoNFe].Valor = "S";
  core_->settings().oDorvaneConfig_NT_Local[TFISConfigNT::VersaoQrCode].Valor = "3.00";
  // Writes the local technical-note values to Dorvane.ini and reads them back into a separate
  // object.
  ASSERT_TRUE(core_->settings().writeNT(core_->settings().oDorvaneConfig_NT_Local));
  TFISConfigNT back;
  ASSERT_TRUE(core_->fisReadNTConfig(back));
  EXPECT_EQ(back[TFISConfigNT::ModoSincronoNFe].Valor, "S");
  EXPECT_EQ(back[TFISConfigNT::VersaoQrCode].Valor, "3.00");
  EXPECT_TRUE(core_->settings().syncMode(kNFe));
  EXPECT_EQ(core_->settings().syncMode(kNFCe), core_->settings().CFG_ModoSincronoNFCe());
  std::string ini;
  ASSERT_TRUE(shared::readFileBytes(core_->settings().dorvaneIniPath(), ini));
  // Switches are stored as 1 or 0 with CRLF line ends, while reading them back yields S.
  EXPECT_NE(ini.find("ModoSincronoNFe=1\r\n"), std::string::npos);

  // IBS/CBS follows the ERP's switch, not the technical note.
  core_->settings().vdConfig.CFIAICCTR = "N";
  core_->settings().oDorvaneConfig_NT_Local[TFISConfigNT::AtivaIBSCBS].Valor = "S";
  EXPECT_FALSE(core_->settings().CFG_AtivaIBSCBS());

  // The environment number lives in the per-user settings store.
  EXPECT_EQ(ProcessorSettings::readEnvironment(), "1");
  ASSERT_TRUE(ProcessorSettings::writeEnvironment("3"));
  EXPECT_EQ(ProcessorSettings::readEnvironment(), "3");
  int number = 0;
  core_->settings().environmentNumber = "4";
  // Environment 4 fails validation with a box, leaving the caller's number as its result untouched
  // by this check.
  EXPECT_FALSE(core_->fisValidateEnvironment(number));
  EXPECT_TRUE(sawBox("Número de ambiente de configuração não é válido!"));
}

TEST_F(Lifecycle, SettingsPagesSaveWhereTheyBelong) {
  DorvaneCore::ConfigPage page = core_->configPage();
  page.environment = "2";
  page.primeiroPlano = true;
  page.iniciarAtivo = true;
  page.sslType = "TLSv1_3";
  page.pastaSchemas = "C:\\Schemas";
  ASSERT_TRUE(core_->btCfgConfirmarClick(page));
  // Confirming does not create the CFIEPPCFG row when it is absent.
  EXPECT_EQ(admin_.exec("SELECT CFIVA1CFG FROM ZVCFGCFI WHERE CFICMPCFG='CFIEPPCFG'").rows(), 0);
  setKey("EPP", "N", "N");
  ASSERT_TRUE(core_->btCfgConfirmarClick(page));
  // Once the row exists, the confirm updates its CFIVA1CFG to S.
  EXPECT_EQ(admin_.exec("SELECT CFIVA1CFG FROM ZVCFGCFI WHERE CFICMPCFG='CFIEPPCFG'").value(0, 0), "S");
  EXPECT_EQ(ProcessorSettings::readEnvironment(), "2");
  // Reads back the general settings from disk to check the page saved them rather than only
  // holding them in memory.
  ASSERT_TRUE(core_->fisReadGeneralConfig(false));
  EXPECT_TRUE(core_->settings().oDorvaneConfig_Geral.IniciarAtivo);
  EXPECT_EQ(core_->settings().oDorvaneConfig_Geral.SSLType, "TLSv1_3");
  EXPECT_EQ(core_->settings().oDorvaneConfig_Geral.PastaSchemas, "C:\\Schemas");

  // A non-numeric environment is rejected with the same box as an out-of-range one.
  page.environment = "x";
  ui_.boxes.clear();
  EXPECT_FALSE(core_->btCfgConfirmarClick(page));
  EXPECT_TRUE(sawBox("Número de ambiente de configuração não é válido!"));

  // The certificate's path keeps its backslashes, and a quote in the password is data.
  core_->settings().environmentNumber = "3";
  // With environment 3 selected, path and password land in CFIVA2CFG unchanged, backslashes and
  // quote included.
  ASSERT_TRUE(core_->btCerConfirmarClick("C:\\Certs\\loja.pfx", "se'nha"));
  EXPECT_EQ(admin_.exec("SELECT CFIVA2CFG FROM ZVCFGCFI WHERE CFICMPCFG='CFINCDCFG'").value(0, 0),
            "C:\\Certs\\loja.pfx");
  EXPECT_EQ(admin_.exec("SELECT CFIVA2CFG FROM ZVCFGCFI WHERE CFICMPCFG='CFINSCCFG'").value(0, 0),
            "se'nha");

  // NTs page: an online item in force is not overwritten by its (disabled) control.
  core_->fisReadNTConfig(core_->settings().oDorvaneConfig_NT_Local);
  // Marks the online AtivaTroco item as loaded with value N.
  core_->settings().oDorvaneConfig_NT_Web[TFISConfigNT::AtivaTroco] = TVarCFG{"N", true};
  const auto shown = core_->fisShowNTConfig();
  // The loaded online item shows its own value in a disabled control.
  EXPECT_FALSE(shown[TFISConfigNT::AtivaTroco].enabled);
  EXPECT_EQ(shown[TFISConfigNT::AtivaTroco].value, "N");
  EXPECT_FALSE(shown[TFISConfigNT::ModoSincronoNFCe].enabled);
  std::array<std::string, TFISConfigNT::kCount> controls;
  controls.fill("S");
  controls[TFISConfigNT::VersaoQrCode] = "3.00";
  controls[TFISConfigNT::AtivaTroco] = "N";
  // Every control holds S except AtivaTroco, which holds N.
  ASSERT_TRUE(core_->btNTConfirmarClick(controls));
  // The disabled control's N is not taken into the local value, which keeps its earlier S.
  EXPECT_EQ(core_->settings().oDorvaneConfig_NT_Local[TFISConfigNT::AtivaTroco].Valor, "S");  // the online item was in force
  EXPECT_EQ(core_->settings().oDorvaneConfig_NT_Local[TFISConfigNT::DupAjustaData].Valor, "S");
  EXPECT_EQ(core_->settings().CFG_VersaoQrCode(), "3.00");
}

TEST_F(Lifecycle, FiscalComponentsFollowTheSettings) {
  const auto& certs = fiscal::net::testing::testCertificates();
  ASSERT_TRUE(certs.ok) << certs.error;
  ASSERT_TRUE(core_->lbRegistrarIDClick());
  // A PFX that is not there: announced, and the failure is logged, not hidden.
  ASSERT_TRUE(core_->fisInitDatabase());
  bool announced = false, failed = false;
  for (const auto& l : ui_.lines) {
    // Looks for a blue line announcing the A1 certificate and a red line carrying an Erro: prefix
    // anywhere in the log.
    announced = announced || (l.text.find("Certificado A1") != std::string::npos && l.colour == LogColour::Blue);
    failed = failed || (l.text.find("Erro: ") != std::string::npos && l.colour == LogColour::Red);
  }
  EXPECT_TRUE(announced);
  EXPECT_TRUE(failed);
  EXPECT_FALSE(core_->fisdoc().certificate.loaded());

  // Points the certificate rows at a real test PFX and its password.
  setKey("NCD", certs.path("client.pfx"), "");
  setKey("NSC", certs.password, "");
  ASSERT_TRUE(core_->fisInitDatabase());
  EXPECT_TRUE(core_->fisdoc().certificate.loaded());
  EXPECT_EQ(core_->fisdoc().certificate.cnpj(), certs.cnpj);
  // The certificate password never appears in any log line.
  for (const auto& l : ui_.lines) EXPECT_EQ(l.text.find(certs.password), std::string::npos);

  // Model 65 with kNFCe: tpAmb 2 comes from NAM, uf from EST and idCSC from NIT.
  core_->fisPrepareNFe(65, kNFCe);
  const auto& ws = core_->fisdoc().WebServices.settings;
  EXPECT_EQ(ws.model, 65);
  EXPECT_EQ(ws.tpAmb, 2);
  EXPECT_EQ(ws.uf, "SP");
  EXPECT_EQ(ws.waitBeforeReceiptMs, 30000);
  EXPECT_EQ(core_->fisdoc().NotasFiscais.settings.idCSC, "000001");
  // Without a configured folder: the installation's Schemas when it holds the package,
  // else the package shipped beside the programs.
  EXPECT_NE(core_->fisdoc().schemaFolder.find(fiscal::nfe::kShippedSchemaPath), std::string::npos)
      << core_->fisdoc().schemaFolder;
  // The chosen folder must contain the schema package.
  EXPECT_TRUE(fiscal::nfe::holdsSchemaPackage(core_->fisdoc().schemaFolder));
  // Copying one schema file into dir_/Schemas is enough for the next preparation to choose that
  // folder.
  std::filesystem::create_directories(dir_ / "Schemas");
  std::filesystem::copy_file(std::filesystem::path(ORL_NFE_SCHEMAS) / "consStatServ_v4.00.xsd",
                             dir_ / "Schemas" / "consStatServ_v4.00.xsd");
  core_->fisPrepareNFe(65, kNFCe);
  EXPECT_EQ(core_->fisdoc().schemaFolder, dir_.string() + "/Schemas/");
  // Compares the first dir_ length plus 6 characters, 6 being the length of /NFCe/; for a
  // 16-character dir_ that is the first 22 characters.
  EXPECT_EQ(ws.saveFolder.substr(0, dir_.string().size() + 6), dir_.string() + "/NFCe/");

  // The GNRE timeouts depend on the state: AL gets 30000 ms with adjusted waiting, BA gets 5000 ms
  // and no wait.
  core_->fisPrepareGNRE("AL");
  EXPECT_EQ(core_->gnredoc().timeoutMs, 30000);
  EXPECT_EQ(core_->gnredoc().waitBeforeReceiptMs, 30000);
  EXPECT_TRUE(core_->gnredoc().adjustWait);
  core_->fisPrepareGNRE("BA");
  EXPECT_EQ(core_->gnredoc().timeoutMs, 5000);
  EXPECT_EQ(core_->gnredoc().waitBeforeReceiptMs, 0);
  // The GNRE schemas come from Schemas_GNRE under the installation folder.
  EXPECT_EQ(core_->gnredoc().schemaFolder, dir_.string() + "/Schemas_GNRE/");
}

}  // namespace
}  // namespace dorvane
