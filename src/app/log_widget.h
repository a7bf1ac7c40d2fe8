// The on-screen log (control 1036): a read-only text view that keeps the log's line rule.
// Lines end in "\r\n"; a lone "\n" or "\r" inside a message starts no line, as in the log's
// text model. Once the view holds kLogLineLimit lines (counting the empty one after the last
// line end) it starts afresh before the next line. Appending costs the line, not the log.
#pragma once

#include <QPlainTextEdit>

#include <string>
#include <string_view>
#include <vector>

namespace torvex::app {

class LogWidget final : public QPlainTextEdit {
  Q_OBJECT

 public:
  explicit LogWidget(QWidget* parent = nullptr);

  // One finished screen line; the view adds its line end.
  void AppendLine(std::string_view line);
  // The whole text, as given (the start banner and the senders' failure reports).
  void ReplaceText(std::string_view text);
  // Lines as the log counts them: line ends + 1.
  int LineCount() const;

  // Lines and whole-text replacements in the order they were made, applied at once: only
  // what stays on screen is inserted, so a burst from a worker costs one screenful.
  struct Entry {
    bool replace = false;
    std::string text;
  };
  void Apply(const std::vector<Entry>& entries);

 private:
  static QString Shown(std::string_view text);
  void Insert(const QString& text);
  void Insert(std::string_view text);
  void ScrollToEnd();
};

}  // namespace torvex::app
