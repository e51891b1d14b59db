/*
 * Stamps each log line with the given time and sends it to the view through the UiPort and to the
 * day file of its document kind. While a hold is active, lines are queued instead. Release replays
 * them through write or drops them. The view is cleared once it grows past kMaxViewLines, or when
 * an append fails. dayFolder and filePath build paths by joining the program folder, the kind word
 * and the date.
 */
#include "processor/log/activity_log.h"

#include "processor/model/queue_table.h"
#include "shared/files.h"
#include "shared/text.h"

namespace dorvane {
namespace {

constexpr int kMaxViewLines = 1000;

// NF-e voiding and any kind that names none (7, say) fall through to "NFe".
const char* kindWord(int kind) {
  if (kind == kGNRE) return "GNRE";
  if (kind == kNFCe || kind == kNFCeVoiding) return "NFCe";
  return "NFe";
}

}  // namespace

std::string ActivityLog::dayFolder(int kind, shared::DateTime date) const {
  // With programFolder_ "/p/", kNFCe and 11 Dec 2025, this gives "/p/NFCe/25-12-11/".
  return programFolder_ + kindWord(kind) + "/" + shared::formatDateTime("yy-mm-dd", date) + "/";
}

std::string ActivityLog::filePath(int kind, shared::DateTime date) const {
  return dayFolder(kind, date) + "LOGs/" + kindWord(kind) + "-" +
         shared::formatDateTime("yymmdd", date) + ".LOG";
}

void ActivityLog::write(const LogLine& l, shared::DateTime now, int kind) {
  // Blank lines are dropped before the hold check, so they are neither kept nor written.
  if (shared::trim(l.message).empty()) return;
  if (held_) {
    held_->push_back(l);
    return;
  }
  const std::string line = shared::formatDateTime("dd.mm.yy - hh:nn:ss", now) + " - " + l.message;
  if (l.visible) {
    LogColour shown = l.colour;
    // The prefix test is case-sensitive, so "erro:" keeps the asked colour. The "OK" test is on
    // the whole message, so "ok" turns green and "Ok." does not.
    if (l.message.compare(0, 5, "Erro:") == 0) shown = LogColour::Red;
    else if (shared::upperCase(l.message) == "OK") shown = LogColour::Green;
    // The test is strictly above 1000, so 1001 lines in view clear on the next line.
    if (ui_.logLineCount() > kMaxViewLines) ui_.clearLog();
    if (!ui_.appendLogLine(line, shown)) {
      ui_.clearLog();
      ui_.appendLogLine(line, shown);
    }
  }
  // A log file that cannot be written must not stop the work.
  file_.append(filePath(kind, now), line);
  if (l.visible) {
    ui_.processEvents();
    // The box kind follows the asked colour, not the shown one.
    if (l.showBox)
      ui_.showMessage(l.message, l.colour == LogColour::Red ? BoxKind::Error : BoxKind::Information);
  }
}

void ActivityLog::hold() {
  if (!held_) held_.emplace();
}

void ActivityLog::release(bool writeKept, shared::DateTime now, int kind) {
  if (!held_) return;
  // The lines are taken out and held_ is reset before the replay; otherwise write would queue them
  // again. Each replayed line gets the release's `now` and `kind`.
  std::vector<LogLine> lines = std::move(*held_);
  held_.reset();
  if (!writeKept) return;
  for (const LogLine& l : lines) write(l, now, kind);
}

// ---- the core's log surface

}  // namespace dorvane
