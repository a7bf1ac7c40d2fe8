// The window's start-up from settings files: first run, test-station mode, tab order, custom
// chip names, the stored chip and the recent-file lists.
#include <QComboBox>
#include <QLabel>
#include <QProgressBar>
#include <QGroupBox>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QTabBar>
#include <QtTest>

#include "app_test_support.h"
#include "pages/isp_page.h"

using namespace torvex::app;
using namespace torvex::app::test;

class StartUpTest : public QObject {
  Q_OBJECT

 private slots:
  void firstRunCreatesTheFileAndRunsNoChipHandler() {
    Rig rig({}, false);
    for (const char* key : {"FileOpenPath", "UIDD", "UIDS", "FREQ", "DEVICE", "VOL"}) {
      QVERIFY2(!rig.Ini(key).empty(), key);
    }
    QCOMPARE(Q(rig.Ini("DEVICE")), QStringLiteral("CHIPK2B4"));
    QCOMPARE(Q(rig.Ini("FREQ")), QStringLiteral("5"));
    QCOMPARE(rig.window->DeviceLabel()->text(), QStringLiteral("  "));
    const std::string log = rig.LogText();
    QVERIFY(log.find("TORVEX V0.015-10.28 Start") != std::string::npos);
    QVERIFY(log.find("烧录芯片为") == std::string::npos);
    QCOMPARE(rig.window->windowTitle(), QStringLiteral("TORVEX(R0716-1.32)"));
    QCOMPARE(rig.window->Tabs()->count(), 7);
    QCOMPARE(rig.window->CurrentPage(), rig.window->PageWidget(kPageIsp));
  }

  void aProgrammerPresentAtStartUpIsConnected() {
    Rig present("[TORVEX]\nDEVICE=CHIPK2B4\n");
    QCOMPARE(present.window->Isp()->connectButton()->text(), QStringLiteral("烧录器断开"));
    Rig absent("[TORVEX]\nDEVICE=CHIPK2B4\n", true, false);
    QCOMPARE(absent.window->Isp()->connectButton()->text(), QStringLiteral("烧录器连接"));
    QVERIFY(absent.LogText().find("共找到0个设备!") != std::string::npos);
  }

  void testStationModeShowsOnlyTheThreeTestTabs() {
    Rig rig("[TORVEX]\nQC_IN=1\n");
    QCOMPARE(rig.window->Tabs()->count(), 3);
    QCOMPARE(rig.window->Tabs()->tabText(0), QStringLiteral("QC首测"));
    QCOMPARE(rig.window->Tabs()->tabText(2), QStringLiteral("QCLog"));
    QVERIFY(rig.window->menuBar()->isHidden());
    QVERIFY(rig.window->FileCombo()->parentWidget()->isHidden());
    QVERIFY(rig.window->Progress()->isHidden());
    QCOMPARE(rig.window->CurrentPage()->objectName(), QStringLiteral("QCTest"));
  }

  void pageIndexOrdersTheTabs_data() {
    QTest::addColumn<QString>("pageIndex");
    QTest::addColumn<QStringList>("tabs");
    QTest::addColumn<QString>("firstPage");
    QTest::newRow("4,0,") << "4,0," << QStringList{"通用设置", "烧录"} << "CMySeting";
    QTest::newRow("0,1 without a final comma") << "0,1" << QStringList{"烧录"} << "CMyISP";
    QTest::newRow("3,0,") << "3,0," << QStringList{"固件更新", "烧录"} << "CMyBoot";
    QTest::newRow("out of range skipped") << "9,1," << QStringList{"配置字"} << "CMyFuse";
  }
  void pageIndexOrdersTheTabs() {
    QFETCH(QString, pageIndex);
    QFETCH(QStringList, tabs);
    QFETCH(QString, firstPage);
    Rig rig("[TORVEX]\nPageIndex=" + pageIndex.toStdString() + "\n");
    QStringList shown;
    for (int i = 0; i < rig.window->Tabs()->count(); ++i) shown << rig.window->Tabs()->tabText(i);
    QCOMPARE(shown, tabs);
    QCOMPARE(rig.window->CurrentPage()->objectName(), firstPage);
  }

  void customChipsKeepOnlyTheListedEntriesUnderTheirNames() {
    Rig rig("[GENERALFUNCTION]\nUNIQUECODE=1\nCUSTOMCHIPS=2\nORIGINALCHIP=ZEDI2R4,F2N31\nCORRESPONDCHIP=ABC,DEF\n"
            "[TORVEX]\nDEVICE=CHIPK2B4\n");
    const QList<QAction*> entries = rig.window->DeviceMenu()->actions();
    QCOMPARE(entries.size(), 2);
    QCOMPARE(entries[0]->text(), QStringLiteral("ABC"));
    QCOMPARE(entries[0]->data().toInt(), 32784);
    QCOMPARE(entries[1]->text(), QStringLiteral("DEF"));
    QCOMPARE(entries[1]->data().toInt(), 32812);
    QCOMPARE(rig.window->DeviceLabel()->text(), QStringLiteral("Device:ABC"));
  }

  void s5v2InEntryNeedsTheInKey() {
    Rig without("[TORVEX]\nDEVICE=CHIPK2B4\n");
    Rig with("[TORVEX]\nIN=1\nDEVICE=CHIPK2B4\n");
    QCOMPARE(without.window->DeviceMenu()->actions().size(), 36);
    QCOMPARE(with.window->DeviceMenu()->actions().size(), 37);
  }

  void storedChipIsRestored_data() {
    QTest::addColumn<QString>("device");
    QTest::addColumn<QString>("label");
    QTest::addColumn<QString>("storedAfter");
    QTest::newRow("unknown name selects K2C7") << "XYZ" << "Device:K2C7 " << "CHIPK2C7";
    QTest::newRow("CHIPQ4TZ9X selects nothing") << "CHIPQ4TZ9X" << "  " << "CHIPQ4TZ9X";
    QTest::newRow("P8J03") << "CHIPP8J03" << "Device:P8j03 " << "CHIPP8J03";
  }
  void storedChipIsRestored() {
    QFETCH(QString, device);
    QFETCH(QString, label);
    QFETCH(QString, storedAfter);
    Rig rig("[TORVEX]\nDEVICE=" + device.toStdString() + "\nVOL=4.500\n");
    QCOMPARE(rig.window->DeviceLabel()->text(), label);
    QCOMPARE(Q(rig.Ini("DEVICE")), storedAfter);
  }

  void fieldsAreRestoredAfterTheConnect() {
    Rig rig("[TORVEX]\nUIDD=1234\nUIDS=2F\nFREQ=3\nDEVICE=CHIPQ4T35\nVOL=4.62\nFileOpenPath=/fw/a.hex\n"
            "[OpenFile]\nFileCountHex=2\nFilePathHex=/fw/a.hex?/fw/b.hex?\n");
    QCOMPARE(rig.window->Isp()->uidBatchEdit()->text(), QStringLiteral("1234"));
    QCOMPARE(rig.window->Isp()->uidIncrementEdit()->text(), QStringLiteral("2F"));
    QCOMPARE(rig.window->Isp()->frequencyCombo()->currentIndex(), 3);
    QCOMPARE(rig.window->Isp()->voltageEdit()->text(), QStringLiteral("4.62"));
    QCOMPARE(rig.window->FileCombo()->count(), 2);
    QCOMPARE(rig.window->FileCombo()->currentText(), QStringLiteral("/fw/a.hex"));
    QCOMPARE(Q(rig.window->FirmwarePath()), QStringLiteral("/fw/a.hex"));
    // The chip's line comes after the connect's lines.
    const std::string log = rig.LogText();
    QVERIFY(log.find("烧录芯片为 CHIP:Q4T35") > log.find("共找到1个设备!"));
  }

  void aBrokenHistoryIsDroppedAndCleared() {
    Rig rig("[TORVEX]\nDEVICE=CHIPK2B4\n[OpenFile]\nFileCountHex=3\nFilePathHex=/a.hex?/b.hex?\n");
    QCOMPARE(rig.window->FileCombo()->count(), 0);
    QCOMPARE(Q(torvex::jobs::SettingsFile(rig.settingsPath).ReadString("OpenFile", "FileCountHex", "x")), QString());
    QCOMPARE(Q(torvex::jobs::SettingsFile(rig.settingsPath).ReadString("OpenFile", "FilePathHex", "x")), QString());
  }
};

QTEST_MAIN(StartUpTest)
#include "startup_test.moc"
