// The settings page in the window: EEPROM data riding along with a programming job, the
// options it stores, the EEPROM file list, the digit filter, its two programmer commands and
// what a chip selection does to it.
#include <QtTest>

#include "app_test_support.h"
#include "chips/catalog.h"
#include "pages/isp_page.h"
#include "pages/settings_page.h"

using namespace torvex::app;
using namespace torvex::app::test;
using namespace torvex::pages;

namespace {

std::string Sample(const char* family) {
  return (QString::fromLocal8Bit(qgetenv("TORVEX_SAMPLES")) + "/family-" + family + ".hex").toStdString();
}

int MenuId(const char* model) { return torvex::chips::FindByModel(model)->menuId; }

SettingsPage& Page(MainWindow& w) { return *qobject_cast<SettingsPage*>(w.PageWidget(kPageSettings)); }

template <typename T>
T* Ctl(MainWindow& w, int id) {
  T* c = Page(w).Control<T>(id);
  if (c == nullptr) qFatal("no control %d", id);
  return c;
}

// What the user's choice in a drop-down list does.
void Choose(QComboBox* combo, int index) {
  combo->setCurrentIndex(index);
  emit combo->activated(index);
}

QStringList Items(QComboBox* combo) {
  QStringList out;
  for (int i = 0; i < combo->count(); ++i) out << combo->itemText(i);
  return out;
}

std::string Joined(const std::vector<std::string>& paths) {
  std::string joined;
  for (const std::string& p : paths) joined += p + "?";
  return joined;
}

std::string EepromHistoryKeys(const std::vector<std::string>& paths) {
  return "[OpenFile]\nFileCountEEprom=" + std::to_string(paths.size()) + "\nFilePathEEprom=" + Joined(paths) + "\n";
}

std::string StoredEepromPaths(const Rig& rig) {
  return torvex::jobs::SettingsFile(rig.settingsPath).ReadString("OpenFile", "FilePathEEprom");
}

}  // namespace

class SettingsPageTest : public QObject {
  Q_OBJECT

 private slots:
  void eepromDataGoFirstAndReadBack_data() {
    QTest::addColumn<QString>("device");
    QTest::addColumn<QString>("family");
    QTest::newRow("Q4T23") << "CHIPQ4T23" << "b";
    QTest::newRow("N3W14") << "CHIPN3W14" << "d";
  }
  void eepromDataGoFirstAndReadBack() {
    QFETCH(QString, device);
    QFETCH(QString, family);
    Rig rig("[TORVEX]\nDEVICE=" + device.toStdString() + "\nVOL=4.500\nFileOpenPath=" +
            Sample(family.toLatin1().constData()) + "\n");
    MainWindow& w = *rig.window;
    std::string bytes;
    for (int i = 0; i < 32; ++i) bytes += static_cast<char>(0xA0 + i);
    const std::string file = rig.dir.Write("data.bin", bytes);

    auto* box = Ctl<QCheckBox>(w, kSetEepromJob);
    QVERIFY(box->isEnabled());
    QVERIFY(!Ctl<QPushButton>(w, kSetEepromBrowse)->isEnabled());
    box->click();
    QVERIFY(Ctl<QComboBox>(w, kSetEepromFile)->isEnabled());
    rig.dialogs.nextFile = Q(file);
    Ctl<QPushButton>(w, kSetEepromBrowse)->click();
    QCOMPARE(Ctl<QComboBox>(w, kSetEepromFile)->currentText(), Q(file));
    QCOMPARE(StoredEepromPaths(rig), file + "?");

    w.Isp()->programButton()->click();
    QVERIFY(WaitChipsEnded(w, 1));
    QCOMPARE(w.Programmer().State().passVerdicts.load(), 1);
    // The EEPROM thread's report replaces the log before the image goes out.
    const std::string log = rig.LogText();
    const std::size_t eeprom = log.find("EEprom数据发送完毕!");
    QVERIFY2(eeprom != std::string::npos, log.c_str());
    QVERIFY(log.find("下载完毕") > eeprom);
    QVERIFY(log.find("芯片校验成功!") > eeprom);

    // The chip's EEPROM now holds the file: the read prints it.
    Ctl<QPushButton>(w, kSetEepromRead)->click();
    QVERIFY(Pump([&] { return rig.LogText().find("读取EEPROM数据结束") != std::string::npos; }));
    const std::string dump = rig.LogText();
    QVERIFY(dump.find("读取EEPROM数据开始,总共256个,每行16个") != std::string::npos);
    QVERIFY(dump.find("A0,A1,A2,A3,A4,A5,A6,A7,A8,A9,AA,AB,AC,AD,AE,AF") != std::string::npos);
    QVERIFY(dump.find("B0,B1,B2,B3,B4,B5,B6,B7,B8,B9,BA,BB,BC,BD,BE,BF") != std::string::npos);
  }

  void anEepromFileOver256BytesRefusesTheJob() {
    Rig rig("[TORVEX]\nDEVICE=CHIPQ4T23\nVOL=4.500\nFileOpenPath=" + Sample("b") + "\n");
    MainWindow& w = *rig.window;
    rig.dialogs.nextFile = Q(rig.dir.Write("big.bin", std::string(257, '\x55')));
    Ctl<QCheckBox>(w, kSetEepromJob)->click();
    Ctl<QPushButton>(w, kSetEepromBrowse)->click();
    w.Isp()->programButton()->click();
    QVERIFY(WaitChipsEnded(w, 1));
    const std::string log = rig.LogText();
    QVERIFY(log.find("EEPROM文件超过256字节，不能下载!") != std::string::npos);
    QVERIFY(log.find("烧录已取消!") != std::string::npos);
    QVERIFY(log.find("下载完毕") == std::string::npos);
    QCOMPARE(w.Programmer().State().passVerdicts.load(), 0);
    QVERIFY(w.Isp()->programButton()->isEnabled());
  }

  void startValues_data() {
    QTest::addColumn<QString>("keys");
    QTest::addColumn<int>("firmwareKind");
    QTest::addColumn<bool>("kindEnabled");
    QTest::addColumn<bool>("recalibrate");
    QTest::newRow("plain") << "" << 2 << false << false;
    QTest::newRow("Firmware_IN, FastClock, Align") << "Firmware_IN=1\nFastClock=1\nAlign=1\n" << 0 << true << true;
  }
  void startValues() {
    QFETCH(QString, keys);
    QFETCH(int, firmwareKind);
    QFETCH(bool, kindEnabled);
    QFETCH(bool, recalibrate);
    Rig rig("[TORVEX]\nDEVICE=CHIPK2B4\n" + keys.toStdString());
    MainWindow& w = *rig.window;
    auto* kind = Ctl<QComboBox>(w, kSetFirmwareKind);
    QCOMPARE(Items(kind), (QStringList{"测试固件", "检空片固件", "烧录固件"}));
    QCOMPARE(kind->currentIndex(), firmwareKind);
    QCOMPARE(kind->isEnabled(), kindEnabled);
    QCOMPARE(Items(Ctl<QComboBox>(w, kSetClock)), (QStringList{"005 KHZ", "015 KHZ", "050 KHZ", "100 KHZ"}));
    QCOMPARE(Ctl<QComboBox>(w, kSetClock)->currentIndex(), 0);
    QVERIFY(Ctl<QCheckBox>(w, kSetSlowOsc)->isChecked());
    QVERIFY(Ctl<QCheckBox>(w, kSetCalEeprom)->isChecked());
    QVERIFY(!Ctl<QCheckBox>(w, kSetOp)->isChecked());
    QVERIFY(!Ctl<QCheckBox>(w, kSetEepromJob)->isChecked());
    QVERIFY(!Ctl<QCheckBox>(w, kSetForceCalibration)->isChecked());  // Align is never applied
    QVERIFY(Ctl<QCheckBox>(w, kSetForceCalibration)->isHidden());
    QCOMPARE(Ctl<QCheckBox>(w, kSetRecalibrateClock)->isChecked(), recalibrate);
    QCOMPARE(Ctl<QLineEdit>(w, kSetEepromVoltage)->text(), QStringLiteral("0"));
    QCOMPARE(Ctl<QLineEdit>(w, kSetSequence)->text(), QStringLiteral("0"));
    QCOMPARE(w.PagesNow().inputs.firmwareSelect, firmwareKind);
  }

  void optionsAreStoredWhenChanged() {
    Rig rig("[TORVEX]\nDEVICE=CHIPQ4T23\nPWM_OUTPUT=PB2\n");
    MainWindow& w = *rig.window;
    auto* ckoe = Ctl<QComboBox>(w, kSetCkoe);
    QCOMPARE(ckoe->currentText(), QStringLiteral("PB2"));
    Choose(ckoe, 3);
    QCOMPARE(Q(rig.Ini("PWM_OUTPUT")), QStringLiteral("PA3"));
    QCOMPARE(Q(w.PagesNow().inputs.ckoe), QStringLiteral("PA3"));

    auto* fast = Ctl<QCheckBox>(w, kSetRecalibrateClock);
    fast->click();
    QCOMPARE(Q(rig.Ini("FastClock")), QStringLiteral("1"));
    QVERIFY(w.PagesNow().inputs.recalibrateClock);
    auto* force = Ctl<QCheckBox>(w, kSetForceCalibration);
    force->click();
    QCOMPARE(Q(rig.Ini("Align")), QStringLiteral("1"));
    QVERIFY(w.PagesNow().inputs.forceCalibration);
    force->click();
    QCOMPARE(Q(rig.Ini("Align")), QStringLiteral("0"));

    // The next start picks the pin and FastClock up again.
    rig.window.reset();
    MainWindow::Options o;
    o.settingsPath = rig.settingsPath;
    o.library = torvex::link::MakeZodad(torvex::sim::MakeInProcessLister(rig.device));
    o.dialogs = &rig.dialogs;
    o.watchDevices = false;
    o.logFile = rig.dir.Path("tq.log");
    MainWindow again(std::move(o));
    QCOMPARE(Ctl<QComboBox>(again, kSetCkoe)->currentText(), QStringLiteral("PA3"));
    QVERIFY(Ctl<QCheckBox>(again, kSetRecalibrateClock)->isChecked());
  }

  void eepromFileList() {
    std::vector<std::string> paths;
    for (int i = 0; i < 10; ++i) paths.push_back("/data/p" + std::to_string(i) + ".bin");
    Rig rig("[TORVEX]\nDEVICE=CHIPQ4T23\n" + EepromHistoryKeys(paths));
    MainWindow& w = *rig.window;
    auto* combo = Ctl<QComboBox>(w, kSetEepromFile);
    QCOMPARE(combo->count(), 10);
    QCOMPARE(combo->currentText(), Q(paths[0]));
    QCOMPARE(Q(w.PagesNow().inputs.eepromPath), Q(paths[0]));

    const auto expectList = [&](const std::vector<std::string>& expected) {
      QCOMPARE(Q(StoredEepromPaths(rig)), Q(Joined(expected)));
      QCOMPARE(Q(torvex::jobs::SettingsFile(rig.settingsPath).ReadString("OpenFile", "FileCountEEprom")),
               QString::number(expected.size()));
      QCOMPARE(combo->count(), static_cast<int>(expected.size()));
      QCOMPARE(combo->itemText(0), Q(expected[0]));
      QCOMPARE(Q(w.PagesNow().inputs.eepromPath), Q(expected[0]));
    };

    // Entry 3 moves to the front; 0..2 become 1..3 and the list keeps ten.
    Ctl<QCheckBox>(w, kSetEepromJob)->click();
    rig.dialogs.nextFile = Q(paths[3]);
    Ctl<QPushButton>(w, kSetEepromBrowse)->click();
    std::vector<std::string> now{paths[3], paths[0], paths[1], paths[2], paths[4], paths[5], paths[6], paths[7], paths[8], paths[9]};
    expectList(now);

    // A path differing only in case is a new entry; the oldest falls off.
    rig.dialogs.nextFile = QStringLiteral("/data/P0.bin");
    Ctl<QPushButton>(w, kSetEepromBrowse)->click();
    now.insert(now.begin(), "/data/P0.bin");
    now.pop_back();
    expectList(now);

    // Choosing entry 2 in the list makes it current and first.
    Choose(combo, 2);
    std::swap(now[1], now[2]);
    std::swap(now[0], now[1]);
    expectList(now);

    // Cancelling the dialog changes nothing.
    rig.dialogs.nextFile.clear();
    Ctl<QPushButton>(w, kSetEepromBrowse)->click();
    expectList(now);
  }

  void digitFilter() {
    Rig rig("[TORVEX]\nDEVICE=CHIPK2B4\n");
    MainWindow& w = *rig.window;
    auto* voltage = Ctl<QLineEdit>(w, kSetEepromVoltage);
    voltage->clear();
    QTest::keyClicks(voltage, QStringLiteral("12a"));
    QCOMPARE(voltage->text(), QStringLiteral("12"));
    QCOMPARE(voltage->cursorPosition(), 2);  // where the letter was
    QTest::keyClicks(voltage, QStringLiteral("3"));
    QCOMPARE(voltage->text(), QStringLiteral("123"));
    voltage->setCursorPosition(1);
    QTest::keyClicks(voltage, QStringLiteral("x"));
    QCOMPARE(voltage->text(), QStringLiteral("123"));
    QCOMPARE(voltage->cursorPosition(), 1);

    auto* sequence = Ctl<QLineEdit>(w, kSetSequence);
    sequence->clear();
    sequence->insert(QStringLiteral("123456789"));  // what a paste does
    QCOMPARE(sequence->text(), QStringLiteral("123456"));
    sequence->clear();
    sequence->insert(QStringLiteral("4 5-6"));
    QCOMPARE(sequence->text(), QStringLiteral("456"));
    QCOMPARE(Q(w.PagesNow().inputs.eepromVoltage), QStringLiteral("123"));
  }

  void eepromVoltageCommandCarriesSequenceAndMillivolts_data() {
    QTest::addColumn<QString>("millivolts");
    QTest::addColumn<QString>("answer");
    QTest::newRow("near the chip's own") << "5100" << "测量芯片VCC电压存储成功";
    QTest::newRow("too far off") << "4000" << "电压差异过大";
  }
  void eepromVoltageCommandCarriesSequenceAndMillivolts() {
    QFETCH(QString, millivolts);
    QFETCH(QString, answer);
    Rig rig("[TORVEX]\nDEVICE=CHIPQ4T23\n");
    MainWindow& w = *rig.window;
    Ctl<QLineEdit>(w, kSetSequence)->setText(QStringLiteral("7"));
    Ctl<QLineEdit>(w, kSetEepromVoltage)->setText(millivolts);
    Ctl<QPushButton>(w, kSetEepromSupply)->click();
    QVERIFY(Pump([&] { return rig.LogText().find(answer.toStdString()) != std::string::npos; }));
  }

  void commandsWithoutAProgrammerSayTheyFailed() {
    Rig rig("[TORVEX]\nDEVICE=CHIPQ4T23\n", true, false);
    MainWindow& w = *rig.window;
    Ctl<QPushButton>(w, kSetEepromSupply)->click();
    Ctl<QPushButton>(w, kSetEepromRead)->click();
    const std::string log = rig.LogText();
    QVERIFY(log.find("清除烧录计数失败!") != std::string::npos);
    QVERIFY(log.find("读取EEPROM数据失败!") != std::string::npos);
  }

  void chipSelectionSetsTheEepromControlsAndPins() {
    Rig rig("[TORVEX]\nDEVICE=CHIPQ4T23\nPWM_OUTPUT=PB2\n");
    MainWindow& w = *rig.window;
    auto* box = Ctl<QCheckBox>(w, kSetEepromJob);
    auto* file = Ctl<QComboBox>(w, kSetEepromFile);
    auto* browse = Ctl<QPushButton>(w, kSetEepromBrowse);
    auto* force = Ctl<QCheckBox>(w, kSetForceCalibration);
    auto* ckoe = Ctl<QComboBox>(w, kSetCkoe);
    QCOMPARE(ckoe->count(), 18);
    box->click();

    // Follow: the ticked box stays and the file controls with it.
    w.SelectChipByMenuId(MenuId("N3W14"));
    QVERIFY(box->isEnabled() && box->isChecked());
    QVERIFY(file->isEnabled() && browse->isEnabled());
    QCOMPARE(ckoe->currentText(), QStringLiteral("PB2"));  // unchanged by N3W14

    // Off: cleared and disabled, and the job no longer carries EEPROM data.
    w.SelectChipByMenuId(MenuId("K2B4"));
    QVERIFY(!box->isEnabled() && !box->isChecked());
    QVERIFY(!file->isEnabled() && !browse->isEnabled());
    QVERIFY(!w.PagesNow().inputs.eepromJob);

    w.SelectChipByMenuId(MenuId("Q4T23"));
    QVERIFY(box->isEnabled() && !box->isChecked());
    QVERIFY(!file->isEnabled());

    // Q4T11 also clears 1068 and gives the eight B pins.
    force->click();
    QVERIFY(force->isChecked());
    w.SelectChipByMenuId(MenuId("Q4T11"));
    QVERIFY(!force->isChecked() && !force->isEnabled());
    QCOMPARE(Items(ckoe), (QStringList{"PB0", "PB1", "PB2", "PB3", "PB4", "PB5", "PB6", "PB7"}));
    QCOMPARE(ckoe->currentIndex(), 0);

    w.SelectChipByMenuId(MenuId("Q4T35"));
    QCOMPARE(ckoe->count(), 24);
    QCOMPARE(ckoe->currentText(), QStringLiteral("PA0"));
    Choose(ckoe, 23);
    QCOMPARE(Q(rig.Ini("PWM_OUTPUT")), QStringLiteral("PC7"));
    // Back to an 18-pin chip: the stored pin is looked up there.
    w.SelectChipByMenuId(MenuId("Q4T23"));
    QCOMPARE(ckoe->currentText(), QStringLiteral("PC4"));
    QCOMPARE(Q(rig.Ini("PWM_OUTPUT")), QStringLiteral("PC4"));
  }
};

QTEST_MAIN(SettingsPageTest)
#include "settings_page_test.moc"
