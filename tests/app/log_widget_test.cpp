// The on-screen log's line rule and line ends.
#include <QtTest>

#include "app/log_widget.h"
#include "link/message_log.h"

using torvex::app::LogWidget;

class LogWidgetTest : public QObject {
  Q_OBJECT

 private slots:
  void theLineLimitEmptiesTheViewBeforeTheNextLine() {
    LogWidget log;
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
    log.AppendLine("12:00:01 a\r\n\tb");
    QCOMPARE(log.toPlainText(), QStringLiteral("12:00:00 芯片校验成功!\n12:00:01 a\n\tb\n"));
  }

  void aReplacedTextWithoutLineEndIsContinued() {
    LogWidget log;
    log.AppendLine("first");
    log.ReplaceText("发送错误!\n");
    log.AppendLine("12:00:00 x");
    QCOMPARE(log.toPlainText(), QStringLiteral("发送错误!12:00:00 x\n"));
    QCOMPARE(log.LineCount(), 2);
  }
};

QTEST_MAIN(LogWidgetTest)
#include "log_widget_test.moc"
