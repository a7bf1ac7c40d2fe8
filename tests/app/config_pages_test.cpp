// The erase configuration page (factory information and erase mode) and the charger IC page:
// what their controls do, and what of them reaches the programmer with a job.
#include <QtTest>

#include <algorithm>

#include "app_test_support.h"
#include "jobs/prepare.h"
#include "pages/config_list_page.h"
#include "pages/init_config_page.h"
#include "pages/isp_page.h"

using namespace torvex::app;
using namespace torvex::app::test;
using torvex::pages::ConfigListPage;
using torvex::pages::InitConfigPage;
using Call = PluggableDevice::Call;

namespace {

// Builds the sample firmware path from the TORVEX_SAMPLES environment variable, e.g. family "b"
// gives "<samples>/family-b.hex".
std::string Sample(const char* family) {
  return (QString::fromLocal8Bit(qgetenv("TORVEX_SAMPLES")) + "/family-" + family + ".hex").toStdString();
}

// Produces the settings text the Rig starts from. The device name gets a "CHIP" prefix. `extra` is
// appended after the FileOpenPath line, so keys with no section header land in [TORVEX] (as
// ConfigList does below), while text that opens with "[OpenFile]" starts a new section.
std::string Settings(const char* device, const char* family, const std::string& extra = {}) {
  return std::string("[TORVEX]\nDEVICE=CHIP") + device + "\nVOL=4.500\nUIDD=FFFFFFFF\nUIDS=FFFFFFFF\nFileOpenPath=" +
         Sample(family) + "\n" + extra;
}

// The cast is unchecked, so the widget registered under kPageInitConfig must really be an
// InitConfigPage; the same holds for the charger page below.
InitConfigPage& Erase(MainWindow& w) { return *static_cast<InitConfigPage*>(w.PageWidget(kPageInitConfig)); }
ConfigListPage& Charger(MainWindow& w) { return *static_cast<ConfigListPage*>(w.PageWidget(kPageConfigList)); }

// Keeps only the recorded device calls with the given command code, in the order they were
// recorded; the result is empty if none match.
std::vector<Call> Commands(const Rig& rig, torvex::link::CommandCode code) {
  std::vector<Call> out;
  for (const Call& c : rig.device->Calls()) {
    if (c.code == static_cast<std::uint32_t>(code)) out.push_back(c);
  }
  return out;
}

}  // namespace

class ConfigPagesTest : public QObject {
  Q_OBJECT

 private slots:
  // Only the click handlers make the three erase boxes exclusive. The dialog starts with the full
  // box checked and disabled, and the other two boxes and the sectors field hidden.
  void eraseBoxesAreARadioGroupOnlyThroughTheirClicks() {
    Rig rig(Settings("Q4T23", "b"));
    InitConfigPage& page = Erase(*rig.window);
    QCheckBox* full = page.eraseBox(1109);
    QCheckBox* sectors = page.eraseBox(1110);
    QCheckBox* none = page.eraseBox(1111);
    QVERIFY(full->isChecked() && !full->isEnabled());
    QVERIFY(sectors->isHidden() && none->isHidden() && page.sectorsEdit()->isHidden());
    full->setEnabled(true);  // disabled in the dialog; the handlers are what is tested here
    // Four digits: full, sectors and none checked, then whether the sectors field is enabled. For
    // example "0101" means sectors is ticked and its field is editable.
    const auto state = [&] {
      return QString("%1%2%3%4").arg(int(full->isChecked())).arg(int(sectors->isChecked())).arg(int(none->isChecked()))
          .arg(int(page.sectorsEdit()->isEnabled()));
    };
    sectors->click();
    QCOMPARE(state(), QStringLiteral("0101"));
    // The inputs snapshot already reflects the click, before any job has run.
    QCOMPARE(rig.window->PagesNow().inputs.eraseSectors, true);
    full->click();
    QCOMPARE(state(), QStringLiteral("1000"));
    sectors->click();
    sectors->click();  // clearing the checked box leaves none checked
    QCOMPARE(state(), QStringLiteral("0000"));
    none->click();
    QCOMPARE(state(), QStringLiteral("0010"));
    const auto& in = rig.window->PagesNow().inputs;
    QVERIFY(!in.eraseFull && !in.eraseSectors && in.eraseNone);
  }

  void factoryInformationRidesAlongOnlyWhenTicked_data() {
    QTest::addColumn<bool>("ticked");
    QTest::newRow("ticked") << true;
    QTest::newRow("not ticked") << false;
  }
  // The file combo and choose button stay disabled until the factory box is ticked. Only a ticked
  // box sends the chosen file, as a single user-data write.
  void factoryInformationRidesAlongOnlyWhenTicked() {
    QFETCH(bool, ticked);
    Rig rig(Settings("Q4T23", "b"));
    MainWindow& w = *rig.window;
    InitConfigPage& page = Erase(w);
    // 128 bytes of 0x5A, so a sent write must carry a length of 128.
    const std::string file = rig.dir.Write("factory.bin", std::string(128, '\x5A'));
    QVERIFY(!page.fileCombo()->isEnabled() && !page.chooseButton()->isEnabled());
    QCOMPARE(page.startEdit()->text(), QStringLiteral("1F00"));
    page.factoryBox()->click();
    QVERIFY(page.fileCombo()->isEnabled() && page.chooseButton()->isEnabled());
    rig.dialogs.nextFile = Q(file);
    page.chooseButton()->click();
    QCOMPARE(page.fileCombo()->currentText(), Q(file));
    // Each recent entry is stored with a trailing "?" separator, so the list of one reads back as
    // file + "?".
    QCOMPARE(torvex::jobs::SettingsFile(rig.settingsPath).ReadString("OpenFile", "FilePathInitConfig"), file + "?");
    if (!ticked) {
      page.factoryBox()->click();  // the file stays shown but is not sent
      QVERIFY(!page.fileCombo()->isEnabled());
    }

    // Runs one chip and waits for it; a single pass verdict shows the job succeeded in both rows.
    w.Isp()->programButton()->click();
    QVERIFY(WaitChipsEnded(w, 1));
    QCOMPARE(w.Programmer().State().passVerdicts.load(), 1);
    const auto writes = Commands(rig, torvex::link::CommandCode::UserDataWrite);
    if (ticked) {
      QCOMPARE(writes.size(), std::size_t{1});
      // The write address comes from the start field checked above ("1F00" → 0x1F00), and the
      // length from the file size.
      QCOMPARE(writes[0].a1, 0x1F00u);
      QCOMPARE(writes[0].a2, 128u);
      QVERIFY(rig.LogText().find("用户数据写入成功") != std::string::npos);
    } else {
      QVERIFY(writes.empty());
      // When the box is cleared, the log must not even name the file.
      QVERIFY(rig.LogText().find("factory.bin") == std::string::npos);
    }
  }

  void choosingARecentFileMovesItToTheFront() {
    // Three recent entries, each followed by "?". On load the page takes the first entry as its
    // path.
    Rig rig(Settings("Q4T23", "b", "[OpenFile]\nFileCountInitConfig=3\nFilePathInitConfig=/a.bin?/b.bin?/c.bin?\n"));
    InitConfigPage& page = Erase(*rig.window);
    QCOMPARE(page.fileCombo()->count(), 3);
    QCOMPARE(page.Path(), std::string("/a.bin"));
    // The combo only works once the box is ticked, so the box is clicked first.
    page.factoryBox()->click();
    // Activating index 2 moves "/c.bin" to the front and shifts the rest down: a, b, c becomes c,
    // a, b, both in the combo and in the saved list.
    emit page.fileCombo()->activated(2);
    QCOMPARE(page.Path(), std::string("/c.bin"));
    QCOMPARE(page.fileCombo()->itemText(0), QStringLiteral("/c.bin"));
    QCOMPARE(page.fileCombo()->itemText(2), QStringLiteral("/b.bin"));
    QCOMPARE(torvex::jobs::SettingsFile(rig.settingsPath).ReadString("OpenFile", "FilePathInitConfig"),
             std::string("/c.bin?/a.bin?/b.bin?"));
    QCOMPARE(rig.window->PagesNow().inputs.userDataPath, std::string("/c.bin"));
  }

  void chargerOptionsReachTheR7JobAndAreSaved() {
    Rig rig(Settings("R7G04", "c"));
    MainWindow& w = *rig.window;
    ConfigListPage& page = Charger(w);
    // Choosing the IC name also moves the check combo to the same index.
    page.icName()->setCurrentIndex(2);
    QCOMPARE(page.icNameCheck()->currentIndex(), 2);
    page.printSwitch()->click();
    page.ocp()->setCurrentIndex(3);
    page.cPortNmos()->click();
    page.dApple()->click();
    page.acApple()->click();
    page.qcClass()->setCurrentIndex(2);
    page.cableCompensation()->setCurrentIndex(3);
    w.Isp()->programButton()->click();
    QVERIFY(WaitChipsEnded(w, 1));
    QCOMPARE(w.Programmer().State().passVerdicts.load(), 1);
    // After the job, the settings hold all 14 option values as a comma list.
    QCOMPARE(rig.Ini("ConfigList"), std::string("2,2,0,3,0,0,1,0,1,1,2,0,3,0"));
    // The block transfer opens with the 64-byte job header at staging offset 0.
    const std::vector<Call> calls = rig.device->Calls();
    // Finds the first OTP send of 0x40 bytes to staging offset 0.
    const auto header = std::find_if(calls.begin(), calls.end(), [](const Call& c) {
      return c.code == PluggableDevice::kOtpSend && c.a1 == 0 && c.a2 == 0x40;
    });
    QVERIFY(header != calls.end());
    // Offsets 0x1C up to 0x28 give 12 option bytes. That is fewer than the 14 stored values, and
    // the order differs, so the header is not the stored list copied as it is.
    const std::vector<std::uint8_t> options(header->bytes.begin() + 0x1C, header->bytes.begin() + 0x28);
    QCOMPARE(options, (std::vector<std::uint8_t>{2, 2, 0, 3, 0, 0, 0, 1, 1, 1, 2, 3}));
    // A little-endian 16-bit value: `|` binds looser than `<<`, so 0x7604 needs byte 0x0E = 0x04
    // and byte 0x0F = 0x76.
    QCOMPARE(header->bytes[0x0E] | header->bytes[0x0F] << 8, 0x7604);
  }

  void aStoredListLocksThePageAndStillGoesIntoEveryJob() {
    // Both ConfigList and EncryList land in [TORVEX]. The stored list starts with 1, yet the combo
    // shows index 2 and the list saved after the job starts with 2.
    Rig rig(Settings("R7G04", "c", "ConfigList=1,2,0,3,0,0,1,0,1,1,2,0,3,0\nEncryList=1\n"));
    MainWindow& w = *rig.window;
    ConfigListPage& page = Charger(w);
    for (QWidget* c : std::initializer_list<QWidget*>{page.icName(), page.icNameCheck(), page.printSwitch(), page.ocp(),
                                                      page.cPortNmos(), page.dApple(), page.acApple(), page.qcClass(),
                                                      page.cableCompensation()}) {
      // Every listed control must be disabled; on failure the object name says which one.
      QVERIFY2(!c->isEnabled(), qPrintable(c->objectName()));
    }
    QCOMPARE(page.icName()->currentIndex(), 2);
    QVERIFY(!page.printSwitch()->isChecked());
    page.cPortNmos()->click();  // a locked box does not change
    QVERIFY(page.cPortNmos()->isChecked());
    // A chip selection shows the pages again: the lock stays.
    w.SelectChipByMenuId(torvex::chips::FindByModel("R7G08")->menuId);
    QVERIFY(!page.icName()->isEnabled());
    w.Isp()->programButton()->click();
    QVERIFY(WaitChipsEnded(w, 1));
    QCOMPARE(w.Programmer().State().passVerdicts.load(), 1);
    // The saved list matches the one from the unlocked test, so the locked values still go into
    // the job.
    QCOMPARE(rig.Ini("ConfigList"), std::string("2,2,0,3,0,0,1,0,1,1,2,0,3,0"));
  }
};

// The test class is declared in this .cpp, so moc output is included by name after QTEST_MAIN.
QTEST_MAIN(ConfigPagesTest)
#include "config_pages_test.moc"
