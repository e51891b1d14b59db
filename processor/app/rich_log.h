// The log view: a read-only rich-text control whose lines each carry one colour.
#pragma once

#include <string>

#include "processor/ui/ui_port.h"

class QTextEdit;

namespace dorvane {

// Adds the line in its colour and scrolls to the bottom; a failing step starts the sequence
// again, three times at most; false when the third attempt fails.
bool logToRichEdit(QTextEdit* richEdit, const std::string& line, LogColour colour);

}  // namespace dorvane
