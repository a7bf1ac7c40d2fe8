// The on-screen log's line rule and line ends.
#include <QtTest>

#include <string>
#include <vector>

#include "app/log_widget.h"
#include "link/message_log.h"

using torvex::app::LogWidget;

class LogWidgetTest : public QObject {
  Q_OBJECT

 private slots:
  void theLineLimitEmptiesTheViewBeforeTheNextLine() {
    LogWidget log;
    // This appends one line fewer than kLogLineLimit, which brings the count to the limit because
    // the empty line after the last line is counted too. The next append therefore clears the view
    // first, leaving only "next" and its empty line, a count of 2.
    for (int i = 1; i < torvex::link::kLogLineLimit; ++i) log.AppendLine("line " + std::to_string(i));
    QCOMPARE(log.LineCount(), torvex::link::kLogLineLimit);  // 1024 lines and the empty one after them
    QVERIFY(log.toPlainText().startsWith(QStringLiteral("line 1\n")));
    log.AppendLine("next");
    QCOMPARE(log.toPlainText(), QStringLiteral("next\n"));
    QCOMPARE(log.LineCount(), 2);
  }

  void loneLineFeedsStartNoLine() {
    LogWidget log;
    log.AppendLine("12:00:00 芯片校验成功!\n");
    // The trailing line feed of the first line adds no empty line, and the CR LF in the second
    // line becomes a single line break, so the tab-indented b stands on its own line.
    log.AppendLine("12:00:01 a\r\n\tb");
    QCOMPARE(log.toPlainText(), QStringLiteral("12:00:00 芯片校验成功!\n12:00:01 a\n\tb\n"));
  }

  void aReplacedTextWithoutLineEndIsContinued() {
    LogWidget log;
    log.AppendLine("first");
    log.ReplaceText("发送错误!\n");
    // After ReplaceText the view shows the replaced text without its line feed, so this line is
    // joined straight onto it instead of starting a new line.
    log.AppendLine("12:00:00 x");
    QCOMPARE(log.toPlainText(), QStringLiteral("发送错误!12:00:00 x\n"));
    QCOMPARE(log.LineCount(), 2);
  }

  void aBatchShowsWhatLineByLineWouldShow_data() {
    QTest::addColumn<int>("before");     // lines already shown
    QTest::addColumn<int>("count");      // lines in the batch
    QTest::addColumn<int>("replaceAt");  // a replacement inside the batch, -1: none
    QTest::newRow("small") << 3 << 10 << -1;
    QTest::newRow("crosses the limit") << 1000 << 100 << -1;
    QTest::newRow("several limits") << 0 << 3000 << -1;
    QTest::newRow("replacement then lines") << 500 << 40 << 20;
    QTest::newRow("replacement after the limit") << 1020 << 60 << 50;
  }
  void aBatchShowsWhatLineByLineWouldShow() {
    QFETCH(int, before);
    QFETCH(int, count);
    QFETCH(int, replaceAt);
    LogWidget one;
    LogWidget batch;
    for (int i = 0; i < before; ++i) {
      one.AppendLine("old " + std::to_string(i));
      batch.AppendLine("old " + std::to_string(i));
    }
    std::vector<LogWidget::Entry> entries;
    for (int i = 0; i < count; ++i) {
      if (i == replaceAt) {
        one.ReplaceText("USB发送错误!\n");
        entries.push_back({true, "USB发送错误!\n"});
      }
      // Every seventh line (0, 7, 14 and so on) carries a CR LF and a tabbed continuation, so the
      // batch must convert line ends as AppendLine does.
      const std::string line = "new " + std::to_string(i) + (i % 7 == 0 ? "\r\n\tmore" : "");
      one.AppendLine(line);
      entries.push_back({false, line});
    }
    batch.Apply(entries);
    // Text and line count must both match, which covers clearing at the limit inside a batch and a
    // replacement that comes after a clear.
    QCOMPARE(batch.toPlainText(), one.toPlainText());
    QCOMPARE(batch.LineCount(), one.LineCount());
  }
};

QTEST_MAIN(LogWidgetTest)
#include "log_widget_test.moc"
