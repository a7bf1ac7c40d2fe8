// A programming job driven through the window on the simulated programmer: the button, the
// log, progress, faces and counters; a refused job; pulling the programmer out mid-job.
#include <QtTest>

#include <fstream>
#include <iterator>

#include "app_test_support.h"
#include "pages/isp_page.h"

using namespace torvex::app;
using namespace torvex::app::test;

namespace {

// Path of a sample hex file under TORVEX_SAMPLES; family "g" gives <dir>/family-g.hex.
std::string Sample(const char* family) {
  return (QString::fromLocal8Bit(qgetenv("TORVEX_SAMPLES")) + "/family-" + family + ".hex").toStdString();
}

// K2B4 settings with FFFFFFFF as both uid start and step, and no IN key. The window therefore
// opens without the offline layout.
std::string K2B4Settings() {
  return "[TORVEX]\nDEVICE=CHIPK2B4\nVOL=4.500\nUIDD=FFFFFFFF\nUIDS=FFFFFFFF\nFileOpenPath=" + Sample("g") + "\n";
}

}  // namespace

class ProgrammingTest : public QObject {
  Q_OBJECT

 private slots:
  void pressingProgramProgramsTheChip() {
    Rig rig(K2B4Settings());
    MainWindow& w = *rig.window;
    auto& state = w.Programmer().State();
    QVERIFY(w.Isp()->programButton()->isEnabled());
    w.Isp()->programButton()->click();
    // From the press until the verdict: no second press, no face.
    QVERIFY(!w.Isp()->programButton()->isEnabled());
    QVERIFY(!w.Isp()->faceButton()->isEnabled());
    QVERIFY(WaitChipsEnded(w, 1));
    QCOMPARE(state.attemptCount.load(), 1);
    QCOMPARE(state.passVerdicts.load(), 1);
    const std::string log = rig.LogText();
    QVERIFY(log.find("芯片校验成功!") != std::string::npos);
    // The log's counter line must show the same 1 attempt, 1 OK and 0 NG as State().
    QVERIFY(log.find("总次数:1,OK:1,NG:0") != std::string::npos);
    QVERIFY(w.ChecksumLabel()->text().startsWith(QStringLiteral("CKSUM: 0x")));
    QCOMPARE(w.Isp()->faceButton()->toolTip(), QStringLiteral("OK"));
    QCOMPARE(w.Progress()->value(), 100);
    QVERIFY(w.Isp()->programButton()->isEnabled());
    QVERIFY(w.Isp()->connectButton()->isEnabled());
    // After the job the INI is expected to hold FREQ=6.
    QCOMPARE(Q(rig.Ini("FREQ")), QStringLiteral("6"));
  }

  void aRefusedJobAsksAndStillCountsTheAttempt() {
    Rig rig(K2B4Settings());
    MainWindow& w = *rig.window;
    w.Isp()->voltageEdit()->setText(QStringLiteral("3.0"));
    w.Isp()->programButton()->click();
    QVERIFY(WaitChipsEnded(w, 1));
    QCOMPARE(rig.dialogs.messages, std::vector<QString>{"请在校准信息栏上输入烧录器实测4.5V电压实测值！"});
    QCOMPARE(rig.dialogs.captions, std::vector<QString>{"警告!"});
    // A refused job still raises attemptCount to 1, although nothing is downloaded.
    QCOMPARE(w.Programmer().State().attemptCount.load(), 1);
    QVERIFY(rig.LogText().find("下载完毕") == std::string::npos);
    QVERIFY(w.Isp()->programButton()->isEnabled());
  }

  // Typing 4.50000 is reformatted to three decimals (4.500). Ticking auto replaces the text with
  // AUTO and disables the box, and PagesNow mirrors AUTO. Unticking brings back 4.498, the last
  // typed value, not a default.
  void autoBoxKeepsTheTypedVoltage() {
    Rig rig(K2B4Settings());
    torvex::pages::IspPage& isp = *rig.window->Isp();
    isp.voltageEdit()->setText(QStringLiteral("4.50000"));
    QCOMPARE(isp.voltageEdit()->text(), QStringLiteral("4.500"));
    isp.voltageEdit()->setText(QStringLiteral("4.498"));
    isp.autoBox()->click();
    QCOMPARE(isp.voltageEdit()->text(), QStringLiteral("AUTO"));
    QVERIFY(!isp.voltageEdit()->isEnabled());
    QCOMPARE(Q(rig.window->PagesNow().inputs.voltage), QStringLiteral("AUTO"));
    isp.autoBox()->click();
    QCOMPARE(isp.voltageEdit()->text(), QStringLiteral("4.498"));
    QVERIFY(isp.voltageEdit()->isEnabled());
  }

  void pullingTheProgrammerOutMidJobNeverHangsAndPluggingInReconnects() {
    torvex::sim::DeviceOptions slow;
    slow.speed = 1.0;  // the programmer's own step times, so the job is still running when pulled
    Rig rig(K2B4Settings(), true, true, slow);
    MainWindow& w = *rig.window;
    w.Isp()->programButton()->click();
    QVERIFY(Pump([&] { return rig.LogText().find("下载完毕") != std::string::npos; }));
    // The device is marked pulled before the window is told of the removal, so the running job
    // meets a device that no longer answers.
    rig.device->pulled = true;
    w.DeviceRemoved(kSimPath);
    QVERIFY(Pump([&] { return rig.LogText().find("设备被拔出!") != std::string::npos; }, 5000));
    QCOMPARE(w.Isp()->connectButton()->text(), QStringLiteral("烧录器连接"));
    QVERIFY(!w.Isp()->programButton()->isEnabled());
    // Lets events run for 200 before plugging back in; the window must still respond in that time.
    Settle(200);  // the window keeps answering
    rig.device->pulled = false;
    w.DeviceArrived(kSimPath);
    // Reconnecting switches the connect button to its other caption and gives the program button
    // back.
    QVERIFY(Pump([&] { return w.Isp()->connectButton()->text() == QStringLiteral("烧录器断开"); }, 5000));
    QVERIFY(w.Isp()->programButton()->isEnabled());
  }

  void aDamagedFileIsProgrammedOnlyWhenTheUserSaysSo_data() {
    QTest::addColumn<bool>("yes");
    QTest::newRow("no") << false;
    QTest::newRow("yes") << true;
  }
  void aDamagedFileIsProgrammedOnlyWhenTheUserSaysSo() {
    QFETCH(bool, yes);
    Rig rig(K2B4Settings());
    // The sample with one record's checksum spoilt.
    std::ifstream in(Sample("g"));
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::size_t eol = text.find('\n', text.find('\n') + 1);  // end of line 2
    const std::size_t at = text[eol - 1] == '\r' ? eol - 2 : eol - 1;
    // The last hex digit of the record's checksum always changes: '0' becomes '1', and anything
    // else becomes '0'.
    text[at] = text[at] == '0' ? '1' : '0';
    const std::string damaged = rig.dir.Write("damaged.hex", text);
    rig.window->OpenFileChosen(Q(damaged));
    // The answer is set before the click because the question about the damaged file comes during
    // the job.
    rig.dialogs.answer = yes;
    auto& state = rig.window->Programmer().State();
    rig.window->Isp()->programButton()->click();
    QVERIFY(WaitChipsEnded(*rig.window, 1));
    QCOMPARE(rig.dialogs.messages.size(), std::size_t{1});
    QVERIFY(rig.dialogs.messages[0].contains(QStringLiteral("line 2")));
    if (yes) {
      QCOMPARE(state.passVerdicts.load(), 1);
    } else {
      QCOMPARE(state.passVerdicts.load(), 0);
      QVERIFY(rig.LogText().find("Hex record in line 2 is damaged") != std::string::npos);
      QVERIFY(rig.LogText().find("烧录已取消!") != std::string::npos);
      QVERIFY(rig.LogText().find("下载完毕") == std::string::npos);
    }
  }

  void noVerdictInTimeEndsTheJobAndGivesTheButtonsBack() {
    // Unpaced, the wait for the verdict is the 2 s margin.
    torvex::test::TempDir dir;
    // One rule matches SET_ZOL:1 with drop set. The job is then expected to end only when the wait
    // for the verdict runs out.
    const std::string scenario = dir.Write("drop.json", std::string(R"({"rules": [{"on": "SET_ZOL:1", "drop": true}]})"));
    // The lambda is invoked at once, so the options are built in place with the scenario file
    // path.
    Rig dropping(K2B4Settings(), true, true, [&] {
      torvex::sim::DeviceOptions o;
      o.scenarioFile = scenario;
      return o;
    }());
    MainWindow& w = *dropping.window;
    w.Isp()->programButton()->click();
    QVERIFY(WaitChipsEnded(w, 1));
    QVERIFY(dropping.LogText().find("未收到烧录结果!") != std::string::npos);
    QVERIFY(w.Isp()->programButton()->isEnabled());
    QVERIFY(w.Isp()->connectButton()->isEnabled());
    // A missed verdict is expected to show NG and leave okCount at 0.
    QCOMPARE(w.Isp()->faceButton()->toolTip(), QStringLiteral("NG"));
    QCOMPARE(w.Programmer().State().okCount.load(), 0);
  }
};

QTEST_MAIN(ProgrammingTest)
#include "programming_test.moc"
