#include <gtest/gtest.h>
#include <unistd.h>

#include <QApplication>
#include <QPushButton>
#include <QTextBlock>
#include <QTextEdit>
#include <filesystem>

#include "processor/app/dorvane_window.h"
#include "processor/app/rich_log.h"
#include "processor/app/translation.h"

namespace fs = std::filesystem;

namespace dorvane {
namespace {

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
    static QApplication app(argc, argv);
  }
  void SetUp() override {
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
  ASSERT_EQ(window.logLineCount(), 3);
  EXPECT_EQ(colourOfLine(window.memLOG, 0), QColor(Qt::red));
  EXPECT_EQ(colourOfLine(window.memLOG, 1), QColor(0, 128, 0));
  EXPECT_EQ(colourOfLine(window.memLOG, 2), QColor(Qt::blue));
  EXPECT_TRUE(window.memLOG->document()->findBlockByNumber(2).text().endsWith(" - Dorvane Ativado."));
  for (int i = 0; i < 1000; ++i) logToRichEdit(window.memLOG, "x", LogColour::Black);
  window.core().fislog("última");
  EXPECT_EQ(window.logLineCount(), 1);
}

TEST_F(Window, ActiveStateDrivesButtonAndTimer) {
  TfrDorvane window(dir_.string() + "/");
  EXPECT_EQ(window.btAtivaDesativa->text(), "Ativar");
  window.activeChanged(true);
  EXPECT_EQ(window.btAtivaDesativa->text(), "Desativar");
  EXPECT_TRUE(window.tmOper.isActive());
  EXPECT_EQ(window.tmOper.interval(), 1000);
  window.activeChanged(false);
  EXPECT_FALSE(window.tmOper.isActive());
  EXPECT_EQ(window.windowTitle(), "Dorvane 4.0.110");
}

TEST_F(Window, WorkerThreadsFollowTheActivation) {
  TfrDorvane window(dir_.string() + "/");
  window.core().startWorkers();
  EXPECT_TRUE(window.threads.running());
  EXPECT_TRUE(window.threads.FDorvaneTest && window.threads.FDorvaneBackup && window.threads.FDorvaneErro);
  window.core().stopWorkers();
  EXPECT_FALSE(window.threads.running());
}

TEST(Translation, PortugueseCaptions) {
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
