// What the processor's core needs from whoever shows it: the window, the terminal of the
// headless program, or a test. The core never touches widgets.
#pragma once

#include <optional>
#include <string>

namespace dorvane {

enum class LogColour { Black, Red, Green, Blue };
enum class BoxKind { Information, Warning, Error };

struct Counters {
  int nfceIssued = 0, nfceCancelled = 0, nfeIssued = 0, nfeCancelled = 0;
  long long lastDocument = 0;
};

class UiPort {
public:
  virtual ~UiPort() = default;

  // The log view: lines in one colour each. appendLogLine answers false when the line
  // could not be added.
  virtual bool appendLogLine(const std::string& line, LogColour colour) = 0;
  virtual int logLineCount() const = 0;
  virtual void clearLog() = 0;

  // Boxes wait for the operator.
  virtual void showMessage(const std::string& text, BoxKind kind) = 0;
  virtual bool confirm(const std::string& question) = 0;
  // A masked input box; nullopt when cancelled.
  virtual std::optional<std::string> askPassword(const std::string& title,
                                                 const std::string& prompt) = 0;

  // Lets the display repaint and other queued work run during long operations.
  virtual void processEvents() = 0;
  virtual void setStatusText(const std::string& text) = 0;
  virtual void setProgress(int step) = 0;
  virtual void showCounters(const Counters& counters) = 0;
  // The processor became active or inactive: button caption, settings links.
  virtual void activeChanged(bool active) { (void)active; }
};

}  // namespace dorvane
