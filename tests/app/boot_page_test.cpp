// The programmer firmware page on the simulated programmer: download mode, a whole update
// with its progress and buttons, the update refused while disconnected, and the tester
// firmware the test settings ask for at the next connect.
#include <QtTest>

#include "app_test_support.h"
#include "link/programmer.h"
#include "pages/boot_page.h"
#include "pages/qc_pages.h"

using namespace torvex::app;
using namespace torvex::app::test;

namespace {

// Fills n bytes with (i * 7 + 3) cut to a byte, so neighbouring bytes differ and the pattern
// repeats every 256 bytes: byte 0 is 3, byte 37 is 262 - 256 = 6.
std::vector<std::uint8_t> FirmwareBytes(std::size_t n) {
  std::vector<std::uint8_t> bytes(n);
  for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + 3);
  return bytes;
}

// Counts every match, overlapping ones too, because the next search starts one past the last hit:
// "aa" is found twice in "aaa".
std::size_t Count(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

bool Has(const std::string& text, const std::string& what) { return text.find(what) != std::string::npos; }

}  // namespace

// Each slot builds its own Rig, so every test has a fresh scratch directory, settings file and
// simulated programmer.
class BootPageTest : public QObject {
  Q_OBJECT

 private slots:
  void updatesTheProgrammerFirmwareThroughThePage() {
    Rig rig;
    MainWindow& w = *rig.window;
    torvex::pages::BootPage& boot = *w.Boot();
    const std::string file = rig.dir.Write("fw.bin", FirmwareBytes(5000));
    w.Tabs()->setCurrentIndex(w.PageTabIndex()[kPageBoot]);
    QCOMPARE(w.CurrentPage(), static_cast<QWidget*>(&boot));
    w.OpenFileChosen(Q(file));
    // Start stays disabled until download mode has been entered, even with a file chosen.
    QVERIFY(!boot.startButton()->isEnabled());

    boot.enableButton()->click();
    QVERIFY(Has(rig.LogText(), "固件下载模式进入成功!"));
    QVERIFY(boot.startButton()->isEnabled());

    QSignalSpy progress(w.Progress(), &QProgressBar::valueChanged);
    boot.startButton()->click();
    QVERIFY(!boot.startButton()->isEnabled());
    // The job runs on the programmer's own thread: wait until it ends, join it, then let the
    // queued log lines reach the view before reading them.
    QVERIFY(Pump([&] { return !w.Programmer().JobRunning(); }));
    w.Programmer().JoinJob();
    Settle();

    const std::string log = rig.LogText();
    QVERIFY(Has(log, "Open File:" + file));
    QVERIFY(Has(log, "文件打开成功!"));
    // Three 2 KiB blocks and the finish, each acknowledged.
    QCOMPARE(Count(log, "FLASH编程成功!"), std::size_t{4});
    QVERIFY(Has(log, "下载完毕!"));
    QVERIFY(Has(log, "跳转至主程序"));
    QCOMPARE(w.Programmer().LastJobOutcome(), torvex::link::JobOutcome::Ok);
    std::vector<int> values;
    for (const QList<QVariant>& args : progress) values.push_back(args.at(0).toInt());
    QVERIFY(!values.empty());
    // 256-byte pieces of the 6 KiB padded: 4 % after the first, a third after the first block,
    // two thirds after the second.
    QCOMPARE(values.front(), 4);
    QCOMPARE(values.back(), 100);
    QVERIFY(std::is_sorted(values.begin(), values.end()));
    // 2048 of 6144 bytes is 33.3 %, shown as 33; 4096 of 6144 is 66.7 %, shown as 67, so the bar
    // rounds to the nearest whole percent (the first 256 bytes give 4.2 %, shown as 4).
    QVERIFY(std::find(values.begin(), values.end(), 33) != values.end());
    QVERIFY(std::find(values.begin(), values.end(), 67) != values.end());
    // After the update, the page is back to its opening state: enable is on and start is off until
    // download mode is entered again.
    QVERIFY(boot.enableButton()->isEnabled());
    QVERIFY(!boot.startButton()->isEnabled());
  }

  void nothingStartsWhileDisconnected() {
    // Empty settings file, and the programmer starts pulled out.
    Rig rig({}, true, false);
    MainWindow& w = *rig.window;
    torvex::pages::BootPage& boot = *w.Boot();
    const std::string file = rig.dir.Write("fw.bin", FirmwareBytes(100));
    w.Tabs()->setCurrentIndex(w.PageTabIndex()[kPageBoot]);
    w.OpenFileChosen(Q(file));

    boot.enableButton()->click();
    QVERIFY(Has(rig.LogText(), "请使能烧录器连接"));
    QVERIFY(!Has(rig.LogText(), "固件下载模式进入"));
    // Start is pressed anyway: the file still opens, but no job runs and the last outcome stays
    // None.
    boot.startButton()->click();
    Settle();
    const std::string log = rig.LogText();
    QVERIFY(Has(log, "文件打开成功!"));
    QVERIFY(Has(log, "请使能烧录器连接!"));
    QVERIFY(!w.Programmer().JobRunning());
    QCOMPARE(w.Programmer().LastJobOutcome(), torvex::link::JobOutcome::None);
    QVERIFY(boot.enableButton()->isEnabled());
    QVERIFY(!boot.startButton()->isEnabled());
  }

  // Choosing a tester model asks, enters download mode and leaves a request that the next
  // connect carries out once: only the first model has a firmware file.
  void testerFirmwareIsLoadedAtTheNextConnect_data() {
    // In the declined row the expected log text is empty, so only the absence checks near the end
    // apply to it.
    QTest::addColumn<int>("model");
    QTest::addColumn<bool>("answer");
    QTest::addColumn<bool>("fileThere");
    QTest::addColumn<QString>("logged");
    QTest::newRow("first model") << 0 << true << true << "跳转至主程序";
    QTest::newRow("first model, file missing") << 0 << true << false << "File Open Fail ";
    QTest::newRow("other model") << 3 << true << true << "所选测试器型号没有固件文件，未更新测试器固件!";
    QTest::newRow("declined") << 0 << false << true << "";
  }
  void testerFirmwareIsLoadedAtTheNextConnect() {
    QFETCH(int, model);
    QFETCH(bool, answer);
    QFETCH(bool, fileThere);
    QFETCH(QString, logged);
    Rig rig("[TORVEX]\nQC_IN=1\n");
    MainWindow& w = *rig.window;
    std::filesystem::create_directories(rig.dir.Path("FirmWare"));
    // Only the first model's file name is written, and only when the row wants it there.
    if (fileThere) rig.dir.Write("FirmWare/QC-K2E8.bin", FirmwareBytes(5000));
    rig.dialogs.answer = answer;
    QComboBox* combo = w.QcConfig()->modelCombo();
    QCOMPARE(combo->count(), 10);
    QCOMPARE(combo->itemText(0), QStringLiteral("DARA2R8"));
    combo->setCurrentIndex(model);
    // setCurrentIndex does not emit activated, which Qt sends only for a user's choice, so the
    // test emits it to run the page's handler.
    emit combo->activated(model);
    QCOMPARE(rig.dialogs.messages, std::vector<QString>{QStringLiteral("将会更新固件,是否继续")});
    // The request is left pending only when the question is answered yes.
    QCOMPARE(w.Programmer().testerFirmwarePending.load(), answer ? 1 : 0);
    QCOMPARE(Has(rig.LogText(), "固件下载模式进入成功!"), answer);

    w.Dispatch(torvex::link::msg::kConnectToggle);  // down
    Settle(100);
    // The reconnect carries out the pending request once and clears it, whatever the model or
    // file.
    w.Dispatch(torvex::link::msg::kConnectToggle);  // up again: the request is used
    QVERIFY(Pump([&] { return !w.Programmer().JobRunning(); }));
    w.Programmer().JoinJob();
    Settle();
    QCOMPARE(w.Programmer().testerFirmwarePending.load(), 0);
    const std::string log = rig.LogText();
    if (!logged.isEmpty()) QVERIFY2(Has(log, logged.toStdString()), log.c_str());
    // The file is opened only when the answer was yes, the first model was chosen and its file
    // exists.
    QCOMPARE(Has(log, "Open File:" + rig.dir.Path("FirmWare/QC-K2E8.bin")), answer && model == 0 && fileThere);
    if (!answer) QVERIFY(!Has(log, "File Open Fail") && !Has(log, "未更新测试器固件"));
  }

  void enablingByHandDropsATesterRequest() {
    Rig rig;
    MainWindow& w = *rig.window;
    // A request set by hand, as the tester model choice would leave it, is dropped when download
    // mode is entered from the button.
    w.Programmer().testerFirmwarePending = 1;
    w.Boot()->enableButton()->click();
    QCOMPARE(w.Programmer().testerFirmwarePending.load(), 0);
  }
};

// QTEST_MAIN creates a full application object, which the widgets of the window need.
QTEST_MAIN(BootPageTest)
#include "boot_page_test.moc"
