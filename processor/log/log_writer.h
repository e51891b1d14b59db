// What a part of the processor writes its log lines through. The core hands each part one
// that stamps the line with the core's clock and the kind of the row being worked.
#pragma once

#include <functional>
#include <string>
#include <utility>

#include "processor/ui/ui_port.h"

namespace dorvane {

struct LogLine {
  std::string message;
  LogColour colour = LogColour::Black;
  bool showBox = false;  // also in a message box
  bool visible = true;   // in the view (the day file always gets it)
};

class LogWriter {
public:
  using Sink = std::function<void(const LogLine&)>;
  LogWriter() = default;
  explicit LogWriter(Sink sink) : sink_(std::move(sink)) {}

  void operator()(const std::string& message, LogColour colour = LogColour::Black,
                  bool showBox = false, bool visible = true) const {
    if (sink_) sink_(LogLine{message, colour, showBox, visible});
  }

private:
  Sink sink_;
};

}  // namespace dorvane
