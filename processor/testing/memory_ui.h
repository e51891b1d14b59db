// A display that only remembers: for tests and for runs with nobody watching. Boxes are
// recorded and answered with the preset reply.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "processor/ui/ui_port.h"

namespace dorvane {

// Records everything the core sends to the display in public fields that a test can read, and
// answers boxes from preset fields: confirm answers with confirmAnswer and askPassword with
// passwordAnswer. Status, progress and counters keep only their last value, and eventRounds counts
// processEvents calls.
class MemoryUi : public UiPort {
public:
  struct Line {
    std::string text;
    LogColour colour;
  };

  bool appendLogLine(const std::string& line, LogColour colour) override {
    // While failNextAppends is above zero, each append uses up one count, reports failure and
    // records nothing. A test can set it to 2, for example, to make the next two appends fail.
    if (failNextAppends > 0) {
      --failNextAppends;
      return false;
    }
    lines.push_back({line, colour});
    return true;
  }
  int logLineCount() const override { return static_cast<int>(lines.size()); }
  void clearLog() override { lines.clear(); }
  void showMessage(const std::string& text, BoxKind kind) override {
    boxes.emplace_back(text, kind);
  }
  bool confirm(const std::string& question) override {
    questions.push_back(question);
    return confirmAnswer;
  }
  std::optional<std::string> askPassword(const std::string&, const std::string&) override {
    // passwordAnswer starts empty, so by default the box reads as cancelled.
    return passwordAnswer;
  }
  void processEvents() override { ++eventRounds; }
  void setStatusText(const std::string& text) override { status = text; }
  void setProgress(int step) override { progress = step; }
  void showCounters(const Counters& c) override { counters = c; }

  std::vector<Line> lines;
  std::vector<std::pair<std::string, BoxKind>> boxes;
  std::vector<std::string> questions;
  bool confirmAnswer = true;
  std::optional<std::string> passwordAnswer;
  int failNextAppends = 0;
  int eventRounds = 0;
  std::string status;
  int progress = 0;
  Counters counters;
};

}  // namespace dorvane
