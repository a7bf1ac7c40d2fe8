// The offline tab: downloading an image for the programmer's key from the three offline pages,
// the chips the key then programs, and the page buttons while a job is under way.
#include <QtTest>

#include <algorithm>

#include "app_test_support.h"
#include "pages/isp_page.h"
#include "pages/offline_pages.h"

using namespace torvex::app;
using namespace torvex::app::test;
using Call = PluggableDevice::Call;
using torvex::link::CommandCode;

namespace {

// Builds the path of a sample hex file under the directory named by the TORVEX_SAMPLES environment
// variable. For family "g" and a directory /s, the path is /s/family-g.hex. If the variable is
// unset, the path begins with "/family-".
std::string Sample(const char* family) {
  return (QString::fromLocal8Bit(qgetenv("TORVEX_SAMPLES")) + "/family-" + family + ".hex").toStdString();
}

// The device name gets a CHIP prefix, so "K2B4" gives DEVICE=CHIPK2B4. The key starts at uid
// 00000100 with step 00000002, which the key-press log lines later show. `extra` is appended
// verbatim after the file path line, so it must carry its own line breaks.
std::string Settings(const std::string& device, const char* family, const std::string& extra = {}) {
  return "[TORVEX]\nIN=1\nDEVICE=CHIP" + device + "\nVOL=4.500\nUIDD=00000100\nUIDS=00000002\nFileOpenPath=" +
         Sample(family) + "\n" + extra;
}

// Buttons are found by object name "stpg" plus the id, so 1034 looks for stpg1034. findChild
// returns the first match under the window.
QPushButton* Button(MainWindow& w, int id) { return w.findChild<QPushButton*>(QStringLiteral("stpg%1").arg(id)); }

// PageTabIndex maps a page constant to its tab. Choosing that tab makes CurrentPage the offline
// page whose object name the tests check.
void ShowOfflineTab(MainWindow& w) { w.Tabs()->setCurrentIndex(w.PageTabIndex()[kPageOffline]); }

// Keeps the first argument of every kSetZol call, in call order, so a test can see which mode each
// job asked the programmer for. All other calls are dropped.
std::vector<std::uint32_t> ModeRequests(const std::vector<Call>& calls) {
  std::vector<std::uint32_t> out;
  for (const Call& c : calls) {
    if (c.code == PluggableDevice::kSetZol) out.push_back(c.a1);
  }
  return out;
}

// True if any recorded call's code equals the command code cast to an unsigned 32-bit value.
bool Sent(const std::vector<Call>& calls, CommandCode code) {
  return std::any_of(calls.begin(), calls.end(), [code](const Call& c) { return c.code == static_cast<std::uint32_t>(code); });
}

// Searches the whole log so far, so a line logged earlier in the test still counts.
bool Logged(const Rig& rig, const char* text) { return rig.LogText().find(text) != std::string::npos; }

}  // namespace

class OfflineTest : public QObject {
  Q_OBJECT

 private slots:
  void theKeyProgramsChipsNumberedFromTheDownloadedImage() {
    Rig rig(Settings("K2B4", "g"));
    MainWindow& w = *rig.window;
    ShowOfflineTab(w);
    QCOMPARE(w.CurrentPage()->objectName(), QStringLiteral("CmySTPG"));
    QVERIFY(Logged(rig, "2.请点击脱机烧录按钮，等待脱机烧录成功;"));
    QPushButton* download = Button(w, 1034);
    QCOMPARE(download->text(), QStringLiteral("脱机烧录"));
    download->click();
    QVERIFY(WaitChipsEnded(w, 1));
    QVERIFY(Logged(rig, "下载完毕"));
    // Stored for the key, not programmed into the socket's chip.
    QCOMPARE(ModeRequests(rig.device->Calls()), std::vector<std::uint32_t>{torvex::link::mode::kStoreOffline});
    // The download is expected to leave the pass counter at 0, and the button enabled once it is
    // done.
    QCOMPARE(w.Programmer().State().passVerdicts.load(), 0);
    QVERIFY(download->isEnabled());
    // The download is a record of its own kind.
    const std::optional<torvex::records::Attempt> record = FinishedRecord();
    QVERIFY(record.has_value());
    QCOMPARE(Q(record->kind), QStringLiteral("offline"));
    QCOMPARE(Q(record->verdict), QStringLiteral("ok"));
    QCOMPARE(Q(record->chip), QStringLiteral("K2B4"));

    // Each press is expected to program the next chip. The uid advances from UIDD by UIDS, giving
    // 00000100 and then 00000102, while num counts 1 and 2.
    rig.device->PressKey();
    QVERIFY(Pump([&] { return Logged(rig, "脱机烧录按键下载成功,uid=00000100,num=00000001!"); }, 3000));
    rig.device->PressKey();
    QVERIFY(Pump([&] { return Logged(rig, "脱机烧录按键下载成功,uid=00000102,num=00000002!"); }, 3000));
  }

  // On the S5V2_IN page the ids do not run in target order: 1030→1, 1054→2, 1056→3, 1053→4,
  // 1055→5, 1057→6. The S5V2 page has only 1058→3 and 1059→6.
  void s5v2ButtonsSendTheirTargets_data() {
    QTest::addColumn<QString>("device");
    QTest::addColumn<int>("button");
    QTest::addColumn<int>("target");
    const struct {
      const char* device;
      int button;
      int target;
    } rows[] = {{"S5V2_IN", 1030, 1}, {"S5V2_IN", 1054, 2}, {"S5V2_IN", 1056, 3}, {"S5V2_IN", 1053, 4},
                {"S5V2_IN", 1055, 5}, {"S5V2_IN", 1057, 6}, {"S5V2", 1058, 3},    {"S5V2", 1059, 6}};
    for (const auto& r : rows) {
      QTest::addRow("%s %d", r.device, r.button) << QString::fromLatin1(r.device) << r.button << r.target;
    }
  }
  void s5v2ButtonsSendTheirTargets() {
    QFETCH(QString, device);
    QFETCH(int, button);
    QFETCH(int, target);
    Rig rig(Settings(device.toStdString(), "e"));
    MainWindow& w = *rig.window;
    ShowOfflineTab(w);
    // S5V2 is expected to show the page named CmySTPGS5V2_OUT, and S5V2_IN the one named
    // CmySTPG_S5V2.
    QCOMPARE(w.CurrentPage()->objectName(), device == "S5V2" ? QStringLiteral("CmySTPGS5V2_OUT") : QStringLiteral("CmySTPG_S5V2"));
    const int ids[] = {1030, 1053, 1054, 1055, 1056, 1057};
    Button(w, button)->click();
    if (device == "S5V2_IN") {
      // One part at a time: the six stay disabled until the programmer answers.
      for (const int id : ids) QVERIFY(!Button(w, id)->isEnabled());
    }
    // Targets 1 to 3 commit with ImageCommit1 and targets 4 to 6 with ImageCommit2. For example,
    // button 1053 has target 4, so ImageCommit2 must be sent and ImageCommit1 must not be.
    const CommandCode commit = target <= 3 ? CommandCode::ImageCommit1 : CommandCode::ImageCommit2;
    QVERIFY(WaitChipsEnded(w, 1));
    QVERIFY(Sent(rig.device->Calls(), commit));
    // Re-enabling follows the programmer's answer, so it is polled rather than checked at once.
    QVERIFY(Pump([&] { return std::all_of(std::begin(ids), std::end(ids), [&](int id) { return Button(w, id)->isEnabled(); }); }));
    const std::vector<Call> calls = rig.device->Calls();
    const std::vector<std::uint32_t> modes = ModeRequests(calls);
    QVERIFY(!modes.empty());
    // The first mode request is kJobSelectBase plus the target, so target 4 expects kJobSelectBase
    // + 4.
    QCOMPARE(modes.front(), torvex::link::mode::kJobSelectBase + static_cast<std::uint32_t>(target));
    QVERIFY(!Sent(calls, target <= 3 ? CommandCode::ImageCommit2 : CommandCode::ImageCommit1));
  }

  // A voltage of 3.0 in the calibration box is expected to make the job refused with one message
  // box. No kSetZol request is sent, and all six buttons stay enabled.
  void aRefusedS5v2JobLeavesTheButtonsUsable() {
    Rig rig(Settings("S5V2_IN", "e"));
    MainWindow& w = *rig.window;
    w.Isp()->voltageEdit()->setText(QStringLiteral("3.0"));
    ShowOfflineTab(w);
    Button(w, 1053)->click();
    QVERIFY(WaitChipsEnded(w, 1));
    QCOMPARE(rig.dialogs.messages, std::vector<QString>{"请在校准信息栏上输入烧录器实测4.5V电压实测值！"});
    // Nothing was sent, so no answer would ever bring them back.
    for (const int id : {1030, 1053, 1054, 1055, 1056, 1057}) QVERIFY(Button(w, id)->isEnabled());
    QVERIFY(ModeRequests(rig.device->Calls()).empty());
  }
};

QTEST_MAIN(OfflineTest)
#include "offline_test.moc"
