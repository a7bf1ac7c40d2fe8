#include "app/log_widget.h"

#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>

#include "link/message_log.h"

namespace torvex::app {
namespace {

constexpr std::string_view kLineEnd = "\r\n";

// A piece between line ends: lone CR and LF characters start no line, so they are not shown.
QString Shown(std::string_view piece) {
  QString s = QString::fromUtf8(piece.data(), static_cast<qsizetype>(piece.size()));
  s.remove(QLatin1Char('\r'));
  s.remove(QLatin1Char('\n'));
  return s;
}

}  // namespace

LogWidget::LogWidget(QWidget* parent) : QPlainTextEdit(parent) {
  setReadOnly(true);
  setLineWrapMode(QPlainTextEdit::WidgetWidth);
  setUndoRedoEnabled(false);
  setObjectName(QStringLiteral("log1036"));
}

int LogWidget::LineCount() const { return document()->blockCount(); }

void LogWidget::Insert(std::string_view text) {
  QTextCursor cursor(document());
  cursor.movePosition(QTextCursor::End);
  cursor.beginEditBlock();
  for (;;) {
    const std::size_t end = text.find(kLineEnd);
    cursor.insertText(Shown(text.substr(0, end)));
    if (end == std::string_view::npos) break;
    cursor.insertBlock();
    text.remove_prefix(end + kLineEnd.size());
  }
  cursor.endEditBlock();
}

void LogWidget::AppendLine(std::string_view line) {
  if (LineCount() >= link::kLogLineLimit) clear();
  Insert(line);
  Insert(kLineEnd);
  ScrollToEnd();
}

void LogWidget::ReplaceText(std::string_view text) {
  clear();
  Insert(text);
  ScrollToEnd();
}

void LogWidget::ScrollToEnd() {
  QScrollBar* bar = verticalScrollBar();
  bar->setValue(bar->maximum());
}

}  // namespace torvex::app
