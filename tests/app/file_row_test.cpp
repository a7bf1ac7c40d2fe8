// The firmware file row: the open-file dialog, the two recent-file lists and the tab they
// belong to.
#include <QtTest>

#include "app_test_support.h"
#include "pages/fuse_page.h"

using namespace torvex::app;
using namespace torvex::app::test;

namespace {

// Re-reads the settings file on each call, so the result is what has actually been written, not
// what the window holds in memory.
std::vector<std::string> Stored(const Rig& rig, torvex::jobs::PathList list) {
  return torvex::jobs::SettingsFile(rig.settingsPath).LoadPathList(list).entries;
}

// Queues the path for the stub file dialog, then clicks the open button found by its object name.
void Open(Rig& rig, const QString& path) {
  rig.dialogs.nextFile = path;
  rig.window->findChild<QPushButton*>("main1030")->click();
}

}  // namespace

class FileRowTest : public QObject {
  Q_OBJECT

 private slots:
  // Eleven opens keep ten entries, newest first, so f1 falls off and f2 is last. Reopening f5
  // moves it to the front with no second copy and the count stays at ten.
  void anEleventhFileDropsTheOldestAndARepeatMovesToTheFront() {
    Rig rig("[TORVEX]\nDEVICE=CHIPK2B4\n");
    for (int i = 1; i <= 11; ++i) Open(rig, QStringLiteral("/fw/f%1.hex").arg(i));
    std::vector<std::string> h = Stored(rig, torvex::jobs::PathList::Hex);
    QCOMPARE(h.size(), std::size_t{10});
    QCOMPARE(Q(h.front()), QStringLiteral("/fw/f11.hex"));
    QCOMPARE(Q(h.back()), QStringLiteral("/fw/f2.hex"));
    Open(rig, QStringLiteral("/fw/f5.hex"));
    h = Stored(rig, torvex::jobs::PathList::Hex);
    QCOMPARE(h.size(), std::size_t{10});
    QCOMPARE(Q(h[0]), QStringLiteral("/fw/f5.hex"));
    QCOMPARE(Q(h[1]), QStringLiteral("/fw/f11.hex"));
    QCOMPARE(std::count(h.begin(), h.end(), "/fw/f5.hex"), 1);
    QCOMPARE(Q(rig.Ini("FileOpenPath")), QStringLiteral("/fw/f5.hex"));
    QCOMPARE(rig.window->FileCombo()->count(), 10);
    QCOMPARE(rig.window->FileCombo()->currentText(), QStringLiteral("/fw/f5.hex"));
  }

  void theFileKindMustSuitTheTab_data() {
    QTest::addColumn<QString>("pageIndex");
    QTest::addColumn<int>("tab");
    QTest::addColumn<QString>("path");
    // The Chinese strings are the exact warning texts the window shows when a file is refused.
    QTest::addColumn<QString>("message");  // empty: accepted
    QTest::newRow("hex on the programming tab") << "" << 0 << "/fw/a.hex" << "";
    QTest::newRow("bin on the programming tab") << "" << 0 << "/fw/a.bin" << "请选择.hex文件";
    QTest::newRow("bin on the update tab") << "" << 3 << "/fw/u.bin" << "";
    // On the update tab an upper-case ".BIN" draws a message, so the extension check does not
    // treat it as a bin file.
    QTest::newRow("upper-case BIN counts as hex") << "" << 3 << "D:/fw/APP.BIN" << "请选择.bin文件";
    // With PageIndex "3,0," a bin file is accepted on tab 0.
    QTest::newRow("update page as tab 0") << "3,0," << 0 << "/fw/u.bin" << "";
  }
  void theFileKindMustSuitTheTab() {
    QFETCH(QString, pageIndex);
    QFETCH(int, tab);
    QFETCH(QString, path);
    QFETCH(QString, message);
    Rig rig("[TORVEX]\nDEVICE=CHIPK2B4\nPageIndex=" + pageIndex.toStdString() + "\n");
    rig.window->Tabs()->setCurrentIndex(tab);
    Open(rig, path);
    if (message.isEmpty()) {
      QVERIFY(rig.dialogs.messages.empty());
      QCOMPARE(Q(rig.window->FirmwarePath()), path);
      // Lower-case suffix only, matching the rows above. It picks both the settings key and the
      // recent list to check.
      const bool bin = path.endsWith(QStringLiteral("bin"));
      QCOMPARE(Q(rig.Ini(bin ? "FileOpenPath_bin" : "FileOpenPath")), path);
      QCOMPARE(Stored(rig, bin ? torvex::jobs::PathList::Bin : torvex::jobs::PathList::Hex).size(), std::size_t{1});
    } else {
      QCOMPARE(rig.dialogs.messages, std::vector<QString>{message});
      // A refused file lands in neither list.
      QVERIFY(Stored(rig, torvex::jobs::PathList::Hex).empty());
      QVERIFY(Stored(rig, torvex::jobs::PathList::Bin).empty());
    }
  }

  void choosingFromTheListMovesTheEntryToTheFront() {
    Rig rig("[TORVEX]\nDEVICE=CHIPK2B4\nFileOpenPath=/fw/a.hex\n"
            "[OpenFile]\nFileCountHex=3\nFilePathHex=/fw/a.hex?/fw/b.hex?/fw/c.hex?\n");
    QComboBox* combo = rig.window->FileCombo();
    QCOMPARE(combo->count(), 3);
    // setCurrentIndex does not emit activated, which only user interaction raises, so the signal
    // is emitted by hand to run the window's handler.
    combo->setCurrentIndex(2);
    emit combo->activated(2);
    QCOMPARE(Q(rig.window->FirmwarePath()), QStringLiteral("/fw/c.hex"));
    QCOMPARE(Stored(rig, torvex::jobs::PathList::Hex), (std::vector<std::string>{"/fw/c.hex", "/fw/a.hex", "/fw/b.hex"}));
    QCOMPARE(Q(rig.Ini("FileOpenPath")), QStringLiteral("/fw/c.hex"));
    QCOMPARE(combo->currentText(), QStringLiteral("/fw/c.hex"));
  }

  void theFuseTabDecodesTheFileOnEveryVisit() {
    const QString sample = QString::fromLocal8Bit(qgetenv("TORVEX_SAMPLES")) + "/family-a.hex";
    Rig rig("[TORVEX]\nDEVICE=CHIPM6A2\nFileOpenPath=" + sample.toStdString() + "\n");
    auto* fuse = static_cast<torvex::pages::FusePage*>(rig.window->PageWidget(kPageFuse));
    QCOMPARE(fuse->Text(1037), QStringLiteral("CRYSTAL: High Speed"));  // the page's own caption
    rig.window->Tabs()->setCurrentIndex(rig.window->PageTabIndex()[kPageFuse]);
    QCOMPARE(rig.window->CurrentPage(), fuse);
    // Visiting the tab replaces the page's own caption with decoded text.
    QVERIFY(fuse->Text(1037) != QStringLiteral("CRYSTAL: High Speed"));
    QVERIFY(fuse->IsShown(1040));  // family A shows the FUSE fields and hides 1030
    QVERIFY(!fuse->IsShown(1030));
    // With no history at all the visit still decodes (and says the file is missing).
    Rig empty("[TORVEX]\nDEVICE=CHIPK2B4\nFileOpenPath=/nowhere/x.hex\n");
    empty.window->Tabs()->setCurrentIndex(1);
    QVERIFY(empty.LogText().find("/nowhere/x.hex") != std::string::npos);
  }
};

QTEST_MAIN(FileRowTest)
#include "file_row_test.moc"
