/*
 * Drives the main window under gtest against a throwaway folder. Each test builds a TfrDorvane,
 * pushes work through its core and checks the widgets, timers and pages the window exposes. One
 * QApplication serves the whole suite, and message, confirm and password boxes are answered
 * through the window's hooks, so no test waits on a person. One test attaches a real queue
 * database instead and must pump the Qt event loop for the worker threads to make progress.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <QApplication>
#include <QPixmap>
#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QTextBlock>
#include <QTextEdit>
#include <chrono>
#include <filesystem>
#include <thread>

#include "processor/app/dorvane_window.h"
#include "processor/app/rich_log.h"
#include "processor/app/translation.h"
#include "processor/testing/queue_rig.h"

namespace fs = std::filesystem;

namespace dorvane {
namespace {

// Returns a log line's colour, read from the character format of the first fragment of that block;
// each log line is its own block, so the line number is the block number.
QColor colourOfLine(QTextEdit* edit, int line) {
  const QTextBlock block = edit->document()->findBlockByNumber(line);
  return block.begin().fragment().charFormat().foreground().color();
}

class Window : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    static int argc = 1;
    static char name[] = "test";
    static char* argv[] = {name, nullptr};
    // Qt allows one QApplication per process, so it is built once for the suite; argc and argv are
    // static because QApplication keeps referring to them after construction.
    static QApplication app(argc, argv);
  }
  void SetUp() override {
    // The folder name carries the process id so concurrent runs of this binary do not share files;
    // both environment variables below point into it, and TearDown deletes it all.
    dir_ = fs::temp_directory_path() / ("orl-win-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
    ::setenv("DORVANE_SEGURO", (dir_ / "none.ini").c_str(), 1);
    ::setenv("ORL_USER_SETTINGS", (dir_ / "registry.ini").c_str(), 1);
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

TEST_F(Window, LogViewShowsColouredLinesAndKeepsAThousand) {
  TfrDorvane window(dir_.string() + "/");
  window.core().fislog("Erro: algo falhou");
  window.core().fislog("ok");
  window.core().fislog("Dorvane Ativado.", LogColour::Blue);
  // Three fislog calls give exactly three blocks, with no empty leading one.
  ASSERT_EQ(window.logLineCount(), 3);
  // With no colour given, a line starting with "Erro" comes out red and an ordinary one green
  // (0,128,0); an explicit Blue stays blue.
  EXPECT_EQ(colourOfLine(window.memLOG, 0), QColor(Qt::red));
  EXPECT_EQ(colourOfLine(window.memLOG, 1), QColor(0, 128, 0));
  EXPECT_EQ(colourOfLine(window.memLOG, 2), QColor(Qt::blue));
  // Something precedes " - " in the stored text, so only the end of the line is compared.
  EXPECT_TRUE(window.memLOG->document()->findBlockByNumber(2).text().endsWith(" - Dorvane Ativado."));
  // Writing straight into the view bypasses the core and leaves 1003 blocks; the next fislog
  // starts the view over, so only its own line remains.
  for (int i = 0; i < 1000; ++i) logToRichEdit(window.memLOG, "x", LogColour::Black);
  window.core().fislog("última");
  EXPECT_EQ(window.logLineCount(), 1);
}

TEST_F(Window, ActiveStateDrivesButtonAndTimer) {
  TfrDorvane window(dir_.string() + "/");
  EXPECT_EQ(window.btAtivaDesativa->text(), "Ativar");
  // Activation starts the one-second tmOper timer and flips the caption; deactivation stops the
  // timer again.
  window.activeChanged(true);
  EXPECT_EQ(window.btAtivaDesativa->text(), "Desativar");
  EXPECT_TRUE(window.tmOper.isActive());
  EXPECT_EQ(window.tmOper.interval(), 1000);
  window.activeChanged(false);
  EXPECT_FALSE(window.tmOper.isActive());
  EXPECT_EQ(window.windowTitle(), "Dorvane 4.0.110");
}

TEST_F(Window, ItsTimerServesTheWorkerThreads) {
  // A "TS" row on a real ERP database is answered through the window's own event loop.
  testing::QueueRig rig;
  std::string error;
  ASSERT_TRUE(rig.prepare("window", error)) << error;
  {
    TfrDorvane window(rig.dir.string() + "/");
    ASSERT_TRUE(rig.attach(window.core(), error)) << error;
    // The row asks for a 'TS' answer; the test passes once the workers have rewritten it to 'CT'.
    rig.exec("INSERT INTO ZVNFECFI ( SR_RECNO, CFITIPNFE, CFIPRCNFE ) VALUES ( 1, 'NFE', 'TS' )");
    window.core().threads().startAll();
    EXPECT_TRUE(window.core().threads().FDorvaneTest && window.core().threads().FDorvaneBackup &&
                window.core().threads().FDorvaneErro);
    // Answered at the timer's first round (the bound only keeps a broken run short).
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // The workers' cycles run on this thread through mainQueueTimer, so the loop must pump events;
    // sleeping alone would never let the row change.
    while (rig.value("SELECT CFIPRCNFE FROM ZVNFECFI") != "CT" && std::chrono::steady_clock::now() < until) {
      QCoreApplication::processEvents();
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(rig.value("SELECT CFIPRCNFE FROM ZVNFECFI"), "CT");
    // Deactivation must return true and stop every worker thread before the window goes out of
    // scope.
    EXPECT_TRUE(window.core().fisDeactivate(false));
    EXPECT_FALSE(window.core().threads().running());
  }
  // The rig is closed only after the window, and with it the core, has been destroyed.
  rig.close();
}

TEST_F(Window, SettingsPagesBehindThePassword) {
  TfrDorvane window(dir_.string() + "/");
  std::vector<std::string> boxes;
  // Each box text is recorded instead of shown, so the latest one can be checked.
  window.boxHook = [&](const std::string& text, BoxKind) { boxes.push_back(text); };
  window.core().installation().adminPassword = "ABCDEFGHI";
  window.core().database().location = "\\\\servidor\\loja";
  // The first settings link asks for the password through passwordHook; a wrong one keeps page 0
  // and shows the error box.
  window.passwordHook = [] { return std::optional<std::string>("errada"); };
  window.links[0]->click();
  EXPECT_EQ(window.nbFIS->currentIndex(), 0);
  ASSERT_FALSE(boxes.empty());
  EXPECT_EQ(boxes.back(), "Senha inválida !");
  window.passwordHook = [] { return std::optional<std::string>("abcdefghi"); };  // any case
  window.links[0]->click();
  EXPECT_EQ(window.nbFIS->currentIndex(), 1);
  // An environment number of 7 is refused when confirming.
  window.edCfgAmbiente->setText("7");
  window.btCfgConfirmar->click();
  EXPECT_EQ(boxes.back(), "Número de ambiente de configuração não é válido!");
  EXPECT_EQ(window.nbFIS->currentIndex(), 1);  // nothing saved, still on the page
}

TEST_F(Window, TechnicalNotesPageShowsTheSettingInForce) {
  TfrDorvane window(dir_.string() + "/");
  DorvaneCore& core = window.core();
  core.fisReadNTConfig(core.settings().oDorvaneConfig_NT_Local);  // AtivaTroco on by default
  // With remote configuration in force, the page shows this web value of "N" and locks the box
  // rather than showing the local one.
  core.settings().oDorvaneConfig_NT_Web[TFISConfigNT::AtivaTroco] = TVarCFG{"N", true};
  window.showNTPage();
  QCheckBox* troco = window.ntChecks[TFISConfigNT::AtivaTroco];
  EXPECT_FALSE(troco->isChecked());
  EXPECT_FALSE(troco->isEnabled());
  // ModoSincronoNFCe is locked too while the remote setting applies.
  EXPECT_FALSE(window.ntChecks[TFISConfigNT::ModoSincronoNFCe]->isEnabled());
  window.ckCFGRemota->setChecked(false);  // the local value decides now
  EXPECT_TRUE(troco->isChecked());
  EXPECT_TRUE(troco->isEnabled());
  EXPECT_TRUE(core.settings().CFG_AtivaTroco());
  // Unticking and confirming stores the local value, so CFG_AtivaTroco turns false and the window
  // returns to the monitoring page.
  troco->setChecked(false);
  window.btNTConfirmar->click();
  EXPECT_FALSE(core.settings().CFG_AtivaTroco());
  EXPECT_EQ(window.nbFIS->currentIndex(), 0);
}

// ORL_SCREENSHOT=file.png saves the monitoring panel for a look by a person.
TEST_F(Window, MonitoringPanelRenders) {
  TfrDorvane window(dir_.string() + "/");
  window.core().fislog("Banco de dados conectado.", LogColour::Green);
  window.core().fislog("Erro: exemplo de erro", LogColour::Black);
  window.core().fislog("Dorvane Ativado.", LogColour::Blue);
  window.showCounters(Counters{12, 1, 3, 0, 4711});
  // Activated so the capture shows the active state; it is turned off again before the window is
  // destroyed.
  window.activeChanged(true);
  const QPixmap shot = window.grab();
  // The grabbed panel must keep its size of 788 by 537 pixels.
  EXPECT_EQ(shot.size(), QSize(788, 537));
  if (const char* path = std::getenv("ORL_SCREENSHOT")) shot.save(path);
  window.activeChanged(false);
}

TEST(Translation, PortugueseCaptions) {
  // ChangeValues installs the Portuguese table; captions without an entry, such as "Confirm" and
  // "Something", come back unchanged.
  TTraducao::ChangeValues();
  struct Case {
    const char* toolkit;
    const char* shown;
  } cases[] = {{"&Yes", "&Sim"}, {"&No", "&Não"}, {"Cancel", "Cancelar"}, {"Error", "Erro"},
               {"Warning", "Atenção"}, {"Confirm", "Confirm"}, {"N&o to All", "N&ao para Tudo"},
               {"Something", "Something"}};
  for (const auto& c : cases) EXPECT_EQ(TTraducao::text(c.toolkit), c.shown);
}

}  // namespace
}  // namespace dorvane
