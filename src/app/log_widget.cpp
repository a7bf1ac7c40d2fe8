#include "app/log_widget.h"

#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>

#include "link/message_log.h"

namespace torvex::app {
namespace {

constexpr std::string_view kLineEnd = "\r\n";

// A piece between line ends: lone CR and LF characters start no line, so they are not shown.
QString ShownPiece(std::string_view piece) {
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

// Line ends become the view's line breaks; everything goes in with one insertion, which is
// far cheaper for the text layout than a block at a time.
QString LogWidget::Shown(std::string_view text) {
  QString out;
  out.reserve(static_cast<qsizetype>(text.size()));
  for (;;) {
    const std::size_t end = text.find(kLineEnd);
    out += ShownPiece(text.substr(0, end));
    if (end == std::string_view::npos) break;
    out += QLatin1Char('\n');
    text.remove_prefix(end + kLineEnd.size());
  }
  return out;
}

void LogWidget::Insert(const QString& text) {
  QTextCursor cursor(document());
  cursor.movePosition(QTextCursor::End);
  cursor.insertText(text);
}

void LogWidget::Insert(std::string_view text) { Insert(Shown(text)); }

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

namespace {

int LineEnds(std::string_view text) {
  int n = 0;
  for (std::size_t pos = text.find(kLineEnd); pos != std::string_view::npos; pos = text.find(kLineEnd, pos + 2)) ++n;
  return n;
}

}  // namespace

void LogWidget::Apply(const std::vector<Entry>& entries) {
  // Find the last entry that starts the text afresh (a replacement, or a line the line rule
  // puts on an emptied view); nothing before it would stay.
  int lines = LineCount();
  std::size_t from = 0;
  bool fresh = false;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const Entry& e = entries[i];
    if (e.replace) {
      lines = 1 + LineEnds(e.text);
      from = i;
      fresh = true;
      continue;
    }
    if (lines >= link::kLogLineLimit) {
      lines = 1;
      from = i;
      fresh = true;
    }
    lines += LineEnds(e.text) + 1;
  }
  if (fresh) clear();
  QString text;
  for (std::size_t i = from; i < entries.size(); ++i) {
    text += Shown(entries[i].text);
    if (!entries[i].replace) text += QLatin1Char('\n');
  }
  Insert(text);
  ScrollToEnd();
}

void LogWidget::ScrollToEnd() {
  QScrollBar* bar = verticalScrollBar();
  bar->setValue(bar->maximum());
}

}  // namespace torvex::app
