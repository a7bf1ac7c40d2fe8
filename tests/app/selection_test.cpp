// Chip selection through the window: what each selection shows and enables, the pin choice,
// the offline page's re-layout, check marks and the auto-detection result.
#include <QtTest>

#include "app_test_support.h"
#include "chips/catalog.h"
#include "pages/isp_page.h"

using namespace torvex::app;
using namespace torvex::app::test;

namespace {

// Looks the model up in the chip catalog and returns its menu id.
int MenuId(const char* model) { return torvex::chips::FindByModel(model)->menuId; }

// Refreshes the check marks first, then collects the texts of the checked actions in menu order.
std::vector<QString> Checked(MainWindow& w) {
  w.UpdateDeviceChecks();
  std::vector<QString> out;
  for (QAction* a : w.DeviceMenu()->actions()) {
    if (a->isChecked()) out.push_back(a->text());
  }
  return out;
}

}  // namespace

class SelectionTest : public QObject {
  Q_OBJECT

 private slots:
  void q4t35KeepsWhatTheChipBeforeItLeft() {
    Rig rig("[TORVEX]\nDEVICE=CHIPK2B4\nVOL=4.500\n");
    MainWindow& w = *rig.window;
    QComboBox* freq = w.Isp()->frequencyCombo();
    // Coming from K2A1, Q4T35 is expected to show frequency 0 disabled and to hide the uid batch
    // box.
    w.SelectChipByMenuId(MenuId("K2A1"));
    w.SelectChipByMenuId(MenuId("Q4T35"));
    QCOMPARE(freq->currentIndex(), 0);
    QVERIFY(!freq->isEnabled());
    QVERIFY(w.Isp()->uidBatchEdit()->isHidden());
    w.SelectChipByMenuId(MenuId("K2B4"));
    freq->setCurrentIndex(2);  // the user's own choice survives Q4T35
    // Coming from K2B4 with frequency 2, Q4T35 keeps index 2 enabled and shows the uid batch box.
    // What Q4T35 shows depends on the chip before it.
    w.SelectChipByMenuId(MenuId("Q4T35"));
    QCOMPARE(freq->currentIndex(), 2);
    QVERIFY(freq->isEnabled());
    QVERIFY(!w.Isp()->uidBatchEdit()->isHidden());
    // The device label ends in a space.
    QCOMPARE(w.DeviceLabel()->text(), QStringLiteral("Device:Q4T35 "));
    QCOMPARE(Q(rig.Ini("DEVICE")), QStringLiteral("CHIPQ4T35"));
  }

  void storedPinIsMatchedOrReplacedByPc4_data() {
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QString>("pin");
    QTest::addColumn<QString>("storedAfter");
    // A stored "pb3" matches pin PB3 regardless of case and is kept as typed. "PX9" matches no
    // pin, so PC4 is both shown and stored.
    QTest::newRow("pb3") << "pb3" << "PB3" << "pb3";
    QTest::newRow("PX9") << "PX9" << "PC4" << "PC4";
  }
  void storedPinIsMatchedOrReplacedByPc4() {
    QFETCH(QString, stored);
    QFETCH(QString, pin);
    QFETCH(QString, storedAfter);
    Rig rig("[TORVEX]\nDEVICE=CHIPK2B4\nPWM_OUTPUT=" + stored.toStdString() + "\n");
    rig.window->SelectChipByMenuId(MenuId("Q4T23"));
    QCOMPARE(Q(rig.window->PagesNow().inputs.ckoe), pin);
    QCOMPARE(Q(rig.Ini("PWM_OUTPUT")), storedAfter);
  }

  void offlinePageFollowsTheS5v2Chips() {
    Rig rig("[TORVEX]\nIN=1\nDEVICE=CHIPS5V2\n");
    MainWindow& w = *rig.window;
    w.Tabs()->setCurrentIndex(w.PageTabIndex()[kPageOffline]);
    // IN=1 with CHIPS5V2 is expected to give the S5V2_OUT page and its first guidance line in the
    // log.
    QCOMPARE(w.CurrentPage()->objectName(), QStringLiteral("CmySTPGS5V2_OUT"));
    QVERIFY(rig.LogText().find("1.通过对话框打开需要脱机烧录") != std::string::npos);
    w.SelectChipByMenuId(MenuId("S5V2_IN"));
    QCOMPARE(w.CurrentPage()->objectName(), QStringLiteral("CmySTPG_S5V2"));
    // Q4T11 does not re-lay the tab out: the page stays until the tab is chosen again.
    w.SelectChipByMenuId(MenuId("Q4T11"));
    QCOMPARE(w.CurrentPage()->objectName(), QStringLiteral("CmySTPG_S5V2"));
    // Leaving the offline tab and coming back is what re-lays it out for Q4T11.
    w.Tabs()->setCurrentIndex(0);
    w.Tabs()->setCurrentIndex(w.PageTabIndex()[kPageOffline]);
    QCOMPARE(w.CurrentPage()->objectName(), QStringLiteral("CmySTPG"));
  }

  void checkMarksOfSharedSlotsFollowTheStoredChip() {
    Rig rig("[TORVEX]\nDEVICE=CHIPK2B4\n");
    MainWindow& w = *rig.window;
    // Each selection is expected to leave exactly one checked action, named after the stored chip.
    QCOMPARE(Checked(w), std::vector<QString>{"CHIPK2B4"});
    w.SelectChipByMenuId(MenuId("N3W14E"));
    QCOMPARE(Checked(w), std::vector<QString>{"CHIPN3W14E"});
    w.SelectChipByMenuId(MenuId("Q4T69B"));
    QCOMPARE(Checked(w), std::vector<QString>{"CHIPQ4T69B"});
  }

  void customNamesAreLoggedAsText() {
    // CORRESPONDCHIP holds "%d". It must appear literally in the log and in the calibration title
    // as CHIP:50%d, not be filled in as a format argument.
    Rig rig("[GENERALFUNCTION]\nUNIQUECODE=1\nCUSTOMCHIPS=1\nORIGINALCHIP=ZEDI2R4\nCORRESPONDCHIP=50%d\n"
            "[TORVEX]\nDEVICE=CHIPK2C7\n");
    rig.window->SelectChipByMenuId(MenuId("K2B4"));
    QVERIFY(rig.LogText().find("烧录芯片为 CHIP:50%d") != std::string::npos);
    QCOMPARE(rig.window->Isp()->findChild<QGroupBox*>("isp1041")->title(), QStringLiteral("CHIP:50%d 校准信息"));
  }

  void detectionResultSelectsTheDetectedChip_data() {
    QTest::addColumn<QList<int>>("bytes");
    QTest::addColumn<QString>("label");
    QTest::addColumn<bool>("noChipLine");
    // Bytes 2 and 3 carry the id, so 0x4A, 0xA1 selects K2E8. A set byte 0 leaves K2B4, and all
    // zeros leaves K2B4 and logs the no-chip line.
    QTest::newRow("0x4AA1 is K2E8") << QList<int>{0, 0, 0x4A, 0xA1, 0, 0} << "Device:K2E8 " << false;
    QTest::newRow("byte 0 set: nothing") << QList<int>{1, 0, 0x4A, 0xA1, 0, 0} << "Device:K2B4 " << false;
    QTest::newRow("no chip") << QList<int>{0, 0, 0, 0, 0, 0} << "Device:K2B4 " << true;
  }
  void detectionResultSelectsTheDetectedChip() {
    QFETCH(QList<int>, bytes);
    QFETCH(QString, label);
    QFETCH(bool, noChipLine);
    Rig rig("[TORVEX]\nDEVICE=CHIPK2B4\n", true, false);
    // A character offset into the log; the later search starts there, so only text logged by this
    // detection counts.
    const std::size_t linesBefore = rig.LogText().size();
    torvex::link::DetectResult d{};
    for (int i = 0; i < 6; ++i) d[static_cast<std::size_t>(i)] = bytes[i];
    // The result is stored before the message is dispatched, so the window finds it when handling
    // kDetectResult.
    rig.window->Programmer().State().SetDetect(d);
    rig.window->Dispatch(torvex::link::msg::kDetectResult);
    QCOMPARE(rig.window->DeviceLabel()->text(), label);
    QCOMPARE(rig.LogText().find("未检测到芯片", linesBefore) != std::string::npos, noChipLine);
  }
};

QTEST_MAIN(SelectionTest)
#include "selection_test.moc"
