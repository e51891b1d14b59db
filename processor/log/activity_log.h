// The activity log: one stamped line per step, in the view (through the UiPort) and in the
// day's file of the kind of document being processed, with the day folders it lives in.
// While held, lines are kept instead of shown and written.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "processor/log/log_writer.h"
#include "processor/ui/ui_port.h"
#include "shared/datetime.h"
#include "shared/files.h"

namespace dorvane {

class ActivityLog {
public:
  ActivityLog(UiPort& ui, std::string programFolder)
      : ui_(ui), programFolder_(std::move(programFolder)) {}

  // Writes the line stamped `now` into the view and the day file of `kind`.
  void write(const LogLine& line, shared::DateTime now, int kind);
  void hold();
  // Ends a hold: the kept lines are written (stamped `now`, into the file of `kind`) or
  // forgotten.
  void release(bool writeKept, shared::DateTime now, int kind);

  // Program folder + kind word + "/" + YY-MM-DD + "/".
  std::string dayFolder(int kind, shared::DateTime date) const;
  std::string filePath(int kind, shared::DateTime date) const;

private:
  UiPort& ui_;
  std::string programFolder_;
  shared::LineAppender file_;                   // the day's file, kept open
  std::optional<std::vector<LogLine>> held_;    // set while the log is held
};

}  // namespace dorvane
