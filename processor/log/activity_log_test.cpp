/*
 * Drives the activity log through DorvaneCore's fislog, with a MemoryUi that records view lines
 * and message boxes. Each test gets its own temporary folder and a clock fixed at 11 Dec 2025
 * 14:05:09, so stamps and day paths can be compared exactly. The tests cover the colour rules, the
 * per-kind day files, trimming of the view and recovery from a failed append, boxes only for
 * visible lines, and the status texts.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "processor/core/dorvane_core.h"
#include "processor/testing/memory_ui.h"
#include "shared/files.h"

namespace fs = std::filesystem;

namespace dorvane {
namespace {

// This time gives the stamp "11.12.25 - 14:05:09", the folder "25-12-11" and the file suffix
// "251211".
shared::DateTime fixedClock() { return shared::encodeDateTime({2025, 12, 11, 14, 5, 9}); }

class ActivityLog : public ::testing::Test {
protected:
  void SetUp() override {
    // The process id in the name keeps concurrent test runs apart, and remove_all clears any
    // leftovers from an earlier run.
    dir_ = fs::temp_directory_path() / ("orl-log-" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    ::setenv("DORVANE_SEGURO", (dir_ / "none.ini").c_str(), 1);
    // The trailing slash matters, because day paths are plain concatenations onto the program
    // folder.
    core_ = std::make_unique<DorvaneCore>(ui_, dir_.string() + "/");
    core_->clock = fixedClock;
  }
  void TearDown() override {
    // The core goes first, so whatever it holds open in the folder is released before the folder
    // is removed.
    core_.reset();
    fs::remove_all(dir_);
  }
  // Reads raw bytes, so the compared contents include the CRLF line ending.
  std::string file(const std::string& relative) {
    std::string bytes;
    shared::readFileBytes((dir_ / relative).string(), bytes);
    return bytes;
  }
  fs::path dir_;
  MemoryUi ui_;
  std::unique_ptr<DorvaneCore> core_;
};

TEST_F(ActivityLog, ColoursFollowTheMessage) {
  struct Case {
    const char* message;
    LogColour asked;
    LogColour shown;
  } cases[] = {
      {"Erro: falhou", LogColour::Black, LogColour::Red},
      {"ok", LogColour::Black, LogColour::Green},
      {"Ok.", LogColour::Blue, LogColour::Blue},
      {"Dorvane Ativado.", LogColour::Blue, LogColour::Blue},
      {"erro: minúsculo", LogColour::Black, LogColour::Black},
  };
  for (const auto& c : cases) {
    // The lines are cleared for each case, so every case checks exactly one view line.
    ui_.lines.clear();
    core_->fislog(c.message, c.asked);
    ASSERT_EQ(ui_.lines.size(), 1u);
    EXPECT_EQ(ui_.lines[0].colour, c.shown) << c.message;
    EXPECT_EQ(ui_.lines[0].text, std::string("11.12.25 - 14:05:09 - ") + c.message);
  }
}

TEST_F(ActivityLog, WritesTheDayFileOfTheCurrentKind) {
  core_->fislog("primeira");
  core_->setLogKind(kNFCe);
  core_->fislog("cupom", LogColour::Black, false, false);  // file only
  core_->setLogKind(kGNRE);
  core_->fislog("guia");
  core_->fislog("   ");  // blanks: nothing at all
  EXPECT_EQ(file("NFe/25-12-11/LOGs/NFe-251211.LOG"), "11.12.25 - 14:05:09 - primeira\r\n");
  EXPECT_EQ(file("NFCe/25-12-11/LOGs/NFCe-251211.LOG"), "11.12.25 - 14:05:09 - cupom\r\n");
  EXPECT_EQ(file("GNRE/25-12-11/LOGs/GNRE-251211.LOG"), "11.12.25 - 14:05:09 - guia\r\n");
  // Only "primeira" and "guia" reach the view: "cupom" was written to the file only, and the blank
  // line produced nothing.
  EXPECT_EQ(ui_.lines.size(), 2u);
  EXPECT_EQ(core_->fisDayFolder(kNFCeVoiding, fixedClock()), dir_.string() + "/NFCe/25-12-11/");
  // Kind 7 names no kind, so it falls back to the NFe folder, while NFC-e voiding shares the NFCe
  // one.
  EXPECT_EQ(core_->fisDayFolder(7, fixedClock()), dir_.string() + "/NFe/25-12-11/");
}

TEST_F(ActivityLog, ViewKeepsAThousandLinesAndRecoversFromAFailedAppend) {
  // 1001 lines is above the limit, so the next line clears the view first and is left alone in it.
  for (int i = 0; i < 1001; ++i) ui_.lines.push_back({"x", LogColour::Black});
  core_->fislog("depois");
  ASSERT_EQ(ui_.lines.size(), 1u);
  EXPECT_NE(ui_.lines[0].text.find("depois"), std::string::npos);
  // One failed append makes write clear the view and append again, which leaves a single line.
  ui_.failNextAppends = 1;
  core_->fislog("de novo");
  ASSERT_EQ(ui_.lines.size(), 1u);  // cleared and added once more
  EXPECT_NE(ui_.lines[0].text.find("de novo"), std::string::npos);
}

TEST_F(ActivityLog, BoxesOnlyWhenVisible) {
  // Both lines are red and ask for a box; only the visible one opens it.
  core_->fislog("Atenção", LogColour::Red, true, true);
  core_->fislog("escondida", LogColour::Red, true, false);
  ASSERT_EQ(ui_.boxes.size(), 1u);
  EXPECT_EQ(ui_.boxes[0].first, "Atenção");
}

// The second argument picks NFCe over NFe, and status 17 has no text.
TEST(StatusChange, TextsOfTheComponentStatuses) {
  EXPECT_EQ(webServiceStatusText(2, true), "Enviando dados da NFCe");
  EXPECT_EQ(webServiceStatusText(3, false), "Recebendo dados da NFe");
  EXPECT_EQ(webServiceStatusText(12, false), "Consultanto NFe dest");
  EXPECT_EQ(webServiceStatusText(16, true), "Enviando consulta para o webservice");
  EXPECT_EQ(webServiceStatusText(17, true), "");
}

}  // namespace
}  // namespace dorvane
