/*
 * Appends one coloured line to a QTextEdit as its own text block and scrolls to the end, returning
 * false when there is no edit or every attempt threw.
 */
#include "processor/app/rich_log.h"

#include <QScrollBar>
#include <QTextCursor>
#include <QTextEdit>

namespace dorvane {
namespace {

// Maps log colours to Qt colours; any value other than Red, Green or Blue is drawn black.
QColor qtColour(LogColour c) {
  switch (c) {
    case LogColour::Red: return QColor(Qt::red);
    case LogColour::Green: return QColor(0, 128, 0);
    case LogColour::Blue: return QColor(Qt::blue);
    default: return QColor(Qt::black);
  }
}

}  // namespace

bool logToRichEdit(QTextEdit* richEdit, const std::string& line, LogColour colour) {
  // Up to three tries; an exception in any step is swallowed and the whole append is repeated.
  for (int attempt = 1; attempt <= 3; ++attempt) {
    try {
      if (!richEdit) return false;
      QTextCursor cursor(richEdit->document());
      cursor.movePosition(QTextCursor::End);
      QTextCharFormat format;
      format.setForeground(qtColour(colour));
      // No block break before the first line, so the view holds exactly one block per line.
      if (!richEdit->document()->isEmpty()) cursor.insertBlock();
      cursor.insertText(QString::fromStdString(line), format);
      if (QScrollBar* bar = richEdit->verticalScrollBar()) bar->setValue(bar->maximum());
      richEdit->viewport()->update();
      return true;
    } catch (...) {
    }
  }
  return false;
}

}  // namespace dorvane
