// The test-station pages on the simulated programmer, told the tester's answers through a
// scenario: PASS and each check's FAIL, the refused starts, the 2-second reset of the result
// and the error statistics.
#include <QtTest>

#include "app_test_support.h"
#include "link/chip_test.h"
#include "pages/qc_pages.h"

using namespace torvex::app;
using namespace torvex::app::test;
using torvex::link::TestCheck;
using torvex::pages::Verdict;

namespace {

// QC_IN=1 makes the window start on the QC test page, as the first test checks.
constexpr char kQcSettings[] = "[TORVEX]\nQC_IN=1\n";

// Q4T23, checksum 0x00AB, version 2015, 2020-10-15, and the supply in mV.
std::string TestAnswer(int vdd, bool chip = true) {
  // 80 chars is more than the 53 that the 18 bytes take as "XX " groups.
  char hex[80];
  // Without a chip, the four chip bytes are zeros. The supply goes in big-endian: 5000 = 0x1388
  // gives "13 88", and 2999 gives "0B B7".
  std::snprintf(hex, sizeof hex, "13 00 FC %s 00 AB 07 DF 07 E4 03 F7 %02X %02X 00", chip ? "3E 7C 4B 5B" : "00 00 00 00",
                vdd >> 8 & 0xFF, vdd & 0xFF);
  return hex;
}

// The simulator answers the command `code` with `packet` instead of its own answer.
torvex::sim::DeviceOptions Answering(const torvex::test::TempDir& dir, int code, const std::string& packet) {
  // The rule matches "IAP:" plus the decimal code, so 0x12 becomes "IAP:18" and 0x14 becomes
  // "IAP:20". replace makes the packet stand in for the simulator's own answer.
  torvex::sim::DeviceOptions o;
  char rules[256];
  std::snprintf(rules, sizeof rules, R"({"rules": [{"on": "IAP:%d", "packets": ["%s"], "replace": true}]})", code,
                packet.c_str());
  // Every call writes scenario.json in the given directory, so each Rig needs its own TempDir.
  o.scenarioFile = dir.Write("scenario.json", std::string(rules));
  return o;
}

// Defaults expect checksum 00ab with version, date and voltage checks off.
struct Expectations {
  QString checksum = QStringLiteral("00ab");
  QString version;  // empty: the box stays clear
  QDate date;       // invalid: the box stays clear
  bool voltage = false;
};

// The checksum is cleared and typed key by key, so the edit's own input rules apply, as with
// uppercasing. Each optional box is clicked before its value is entered, because its edit stays
// disabled until then.
void Enter(torvex::pages::QcConfigPage& config, const Expectations& e) {
  config.checksumEdit()->clear();
  QTest::keyClicks(config.checksumEdit(), e.checksum);
  if (!e.version.isEmpty()) {
    config.checkBox(TestCheck::Version)->click();
    QTest::keyClicks(config.versionEdit(), e.version);
  }
  if (e.date.isValid()) {
    config.checkBox(TestCheck::Date)->click();
    config.dateEdit()->setDate(e.date);
  }
  if (e.voltage) config.checkBox(TestCheck::Voltage)->click();
}

}  // namespace

class QcTest : public QObject {
  Q_OBJECT

 private slots:
  void pagesStartNeutralWithTheOptionalFieldsOff() {
    Rig rig(kQcSettings);
    MainWindow& w = *rig.window;
    QCOMPARE(w.CurrentPage(), static_cast<QWidget*>(w.QcTest()));
    QCOMPARE(w.QcTest()->resultLabel()->text(), QStringLiteral("****"));
    // The neutral result is "****" at 45 points.
    QCOMPARE(w.QcTest()->resultLabel()->font().pointSize(), 45);
    for (const TestCheck c : {TestCheck::Version, TestCheck::Date, TestCheck::Voltage}) {
      QVERIFY(!w.QcTest()->valueEdit(c)->isEnabled());
    }
    QVERIFY(!w.QcConfig()->versionEdit()->isEnabled());
    QVERIFY(!w.QcConfig()->dateEdit()->isEnabled());
    w.QcConfig()->checkBox(TestCheck::Version)->click();
    QVERIFY(w.QcConfig()->versionEdit()->isEnabled());
    QVERIFY(w.QcTest()->valueEdit(TestCheck::Version)->isEnabled());
    w.QcConfig()->checkBox(TestCheck::Version)->click();
    QVERIFY(!w.QcTest()->valueEdit(TestCheck::Version)->isEnabled());
    // Before any read, each count edit shows only its caption. The twelfth, index 11, is named
    // qccomm1105.
    QCOMPARE(w.QcComm()->countEdit(4)->text(), QStringLiteral("低速1M时钟错误:"));
    QCOMPARE(w.QcComm()->countEdit(11)->objectName(), QStringLiteral("qccomm1105"));
  }

  void aTestAnswerIsCheckedAgainstTheExpectedValues_data() {
    QTest::addColumn<int>("vdd");
    QTest::addColumn<bool>("chip");
    QTest::addColumn<QString>("checksum");
    QTest::addColumn<QString>("version");
    QTest::addColumn<QDate>("date");
    QTest::addColumn<bool>("voltage");
    QTest::addColumn<QStringList>("boxes");
    const QDate madeOn(2020, 10, 15);
    const QStringList none;
    // The rows set the VDD limits: 2999 and 5501 fail, 3000 and 5500 pass. The checksum compare
    // ignores case and leading zeros, so "ab", "AB" and "00ab" all match 0x00AB.
    QTest::newRow("all pass") << 5000 << true << "00ab" << "2015" << madeOn << true << none;
    QTest::newRow("checksum") << 5000 << true << "AC" << "2015" << madeOn << true << QStringList{"校验码错误!"};
    QTest::newRow("version") << 5000 << true << "AB" << "2016" << madeOn << true << QStringList{"固件版本号错误!"};
    QTest::newRow("date") << 5000 << true << "AB" << "2015" << QDate(2020, 10, 16) << true << QStringList{"日期错误!"};
    QTest::newRow("vdd 2999") << 2999 << true << "AB" << "" << QDate() << true << QStringList{"芯片VDD电压错误!"};
    QTest::newRow("vdd 5501") << 5501 << true << "AB" << "" << QDate() << true << QStringList{"芯片VDD电压错误!"};
    QTest::newRow("vdd 3000") << 3000 << true << "AB" << "" << QDate() << true << none;
    QTest::newRow("vdd 5500") << 5500 << true << "AB" << "" << QDate() << true << none;
    // With the voltage box off, even 1 mV passes and only the checksum is judged.
    QTest::newRow("only the checksum decides") << 1 << true << "ab" << "" << QDate() << false << none;
    // With every check failing, the messages come one per check, in the order checksum, version,
    // date, VDD.
    QTest::newRow("every failure in turn") << 6000 << true << "1" << "1" << QDate(2021, 1, 1) << true
                                           << QStringList{"校验码错误!", "固件版本号错误!", "日期错误!", "芯片VDD电压错误!"};
    // With an empty socket only the no-chip message appears; no other check is reported.
    QTest::newRow("empty socket") << 5000 << false << "AB" << "2015" << madeOn << true
                                  << QStringList{"未检测到芯片，请确保连线无误!"};
  }
  void aTestAnswerIsCheckedAgainstTheExpectedValues() {
    QFETCH(int, vdd);
    QFETCH(bool, chip);
    QFETCH(QString, checksum);
    QFETCH(QString, version);
    QFETCH(QDate, date);
    QFETCH(bool, voltage);
    QFETCH(QStringList, boxes);
    torvex::test::TempDir scenario;
    Rig rig(kQcSettings, true, true, Answering(scenario, 0x12, TestAnswer(vdd, chip)));
    MainWindow& w = *rig.window;
    Enter(*w.QcConfig(), {checksum, version, date, voltage});
    // The checksum edit is expected to show the typed text in upper case.
    QCOMPARE(w.QcConfig()->checksumEdit()->text(), checksum.toUpper());
    torvex::pages::QcTestPage& page = *w.QcTest();
    // "old" is planted so the test can see it overwritten with AB, or cleared when there is no
    // chip.
    page.valueEdit(TestCheck::Checksum)->setText(QStringLiteral("old"));

    page.testButton()->click();
    // The reset timer starting marks the moment the verdict is shown; it is set to 2000.
    QVERIFY(Pump([&] { return w.ResultResetTimer()->isActive(); }));
    QCOMPARE(w.ResultResetTimer()->interval(), 2000);

    QCOMPARE(QStringList(rig.dialogs.messages.begin(), rig.dialogs.messages.end()), boxes);
    const std::string log = rig.LogText();
    // Each message box must also appear in the log as a whole line ending in '\n'.
    for (const QString& box : boxes) QVERIFY2(log.find((box + "\n").toStdString()) != std::string::npos, log.c_str());
    QCOMPARE(page.CurrentVerdict(), boxes.isEmpty() ? Verdict::Pass : Verdict::Fail);
    QCOMPARE(page.resultLabel()->text(), boxes.isEmpty() ? QStringLiteral("PASS") : QStringLiteral("FAIL"));
    QCOMPARE(page.resultLabel()->palette().color(QPalette::WindowText),
             boxes.isEmpty() ? QColor(60, 179, 113) : QColor(220, 20, 60));
    // The test is recorded with its verdict, the tested chip and the first check that failed.
    const std::optional<torvex::records::Attempt> record = FinishedRecord();
    QVERIFY(record.has_value());
    QCOMPARE(Q(record->kind), QStringLiteral("chip_test"));
    QCOMPARE(Q(record->verdict), boxes.isEmpty() ? QStringLiteral("ok") : QStringLiteral("failed"));
    QCOMPARE(Q(record->chip), chip ? QStringLiteral("Q4T23") : QString());
    // failingText is the first message, or empty on a pass.
    QCOMPARE(Q(record->failingText), boxes.isEmpty() ? QString() : boxes[0]);
    // Without a chip, the chip and checksum readings stay empty, and the remaining fields are not
    // checked.
    if (!chip) {
      QVERIFY(page.chipEdit()->text().isEmpty());
      QVERIFY(page.valueEdit(TestCheck::Checksum)->text().isEmpty());
      return;
    }
    QCOMPARE(page.chipEdit()->text(), QStringLiteral("Q4T23"));
    QCOMPARE(page.valueEdit(TestCheck::Checksum)->text(), QStringLiteral("AB"));
    QCOMPARE(page.valueEdit(TestCheck::Version)->text(), version.isEmpty() ? QString() : QStringLiteral("2015"));
    QCOMPARE(page.valueEdit(TestCheck::Date)->text(), date.isValid() ? QStringLiteral("2020-10-15") : QString());
    // The voltage reading is vdd in decimal, e.g. 5000, shown only when the voltage box is ticked.
    QCOMPARE(page.valueEdit(TestCheck::Voltage)->text(), voltage ? QString::number(vdd) : QString());
  }

  void theResultGoesBackToNeutralWhenTimerOneFires() {
    torvex::test::TempDir scenario;
    Rig rig(kQcSettings, true, true, Answering(scenario, 0x12, TestAnswer(5000)));
    MainWindow& w = *rig.window;
    Enter(*w.QcConfig(), {});
    w.QcTest()->testButton()->click();
    QVERIFY(Pump([&] { return w.ResultResetTimer()->isActive(); }));
    QCOMPARE(w.QcTest()->CurrentVerdict(), Verdict::Pass);
    w.ResultResetTimer()->setInterval(1);  // the 2 s are not waited for
    QVERIFY(Pump([&] { return w.QcTest()->CurrentVerdict() == Verdict::Neutral; }));
    QCOMPARE(w.QcTest()->resultLabel()->text(), QStringLiteral("****"));
    QCOMPARE(w.QcTest()->resultLabel()->palette().color(QPalette::WindowText), QColor(Qt::black));
    QVERIFY(!w.ResultResetTimer()->isActive());
    QCOMPARE(w.QcTest()->chipEdit()->text(), QStringLiteral("Q4T23"));  // the readings stay
  }

  void aTestIsRefusedWithoutItsExpectedValuesOrTester_data() {
    QTest::addColumn<bool>("plugged");
    QTest::addColumn<QString>("checksum");
    QTest::addColumn<bool>("versionBox");
    QTest::addColumn<QString>("box");
    // Ticking the version box while leaving it empty refuses the test. The third row builds the
    // Rig unplugged.
    QTest::newRow("no checksum") << true << "" << false << "请在设置页面输入校验码!";
    QTest::newRow("no version") << true << "AB" << true << "请在设置页面输入固件版本号!";
    QTest::newRow("no tester") << false << "AB" << false << "测试器未连接到PC，请检查USB连线!";
  }
  void aTestIsRefusedWithoutItsExpectedValuesOrTester() {
    QFETCH(bool, plugged);
    QFETCH(QString, checksum);
    QFETCH(bool, versionBox);
    QFETCH(QString, box);
    Rig rig(kQcSettings, true, plugged);
    MainWindow& w = *rig.window;
    QTest::keyClicks(w.QcConfig()->checksumEdit(), checksum);
    if (versionBox) w.QcConfig()->checkBox(TestCheck::Version)->click();
    w.QcTest()->testButton()->click();
    QVERIFY(Pump([&] { return !rig.dialogs.messages.empty(); }));
    QCOMPARE(rig.dialogs.messages, std::vector<QString>{box});
    QString line = box;
    // Every message here ends in '!', so the log must hold at least the text without that last
    // character.
    line.chop(1);
    QVERIFY(rig.LogText().find(line.toStdString()) != std::string::npos);
    // A refused test starts no reset timer and keeps the neutral verdict.
    QVERIFY(!w.ResultResetTimer()->isActive());
    QCOMPARE(w.QcTest()->CurrentVerdict(), Verdict::Neutral);
  }

  void theStatisticsPageShowsTheTwelveCounts() {
    torvex::test::TempDir scenario;
    std::string packet = "13 00 FB";
    // Eleven counts go in as little-endian pairs: k + 1, then 00, giving 1 to 11.
    for (int k = 0; k < 11; ++k) packet += " " + QString::asprintf("%02X 00", k + 1).toStdString();
    packet += " 2C 01";  // 300, little-endian
    Rig rig(kQcSettings, true, true, Answering(scenario, 0x14, packet));
    MainWindow& w = *rig.window;
    w.QcComm()->readButton()->click();
    // The read is done once the twelfth edit shows more than its bare caption.
    QVERIFY(Pump([&] { return w.QcComm()->countEdit(11)->text() != QStringLiteral("配置区校验2错误:"); }));
    const std::vector<QString> want = {"ID错误:1个",       "SRAM错误:2个",       "BGR错误:3个",
                                       "16M时钟错误:4个",  "低速1M时钟错误:5个", "OP错误:6个",
                                       "主区编程错误:7个", "主区校验错误:8个",   "配置区编程错误:9个",
                                       "配置区校验错误:10个", "配置区编程2错误:11个", "配置区校验2错误:300个"};
    for (std::size_t i = 0; i < want.size(); ++i) QCOMPARE(w.QcComm()->countEdit(i)->text(), want[i]);
  }

  void statisticsWithoutATesterAsksForTheCable() {
    Rig rig(kQcSettings, true, false);
    rig.window->QcComm()->readButton()->click();
    // No Pump here: the cable message must already be there when the click returns.
    QCOMPARE(rig.dialogs.messages, std::vector<QString>{"测试器未连接到PC，请检查USB连线!"});
  }
};

QTEST_MAIN(QcTest)
#include "qc_test.moc"
