// The number fields' key filters: what typing does, the hints, and pasted text getting past
// them (and the job coping with it).
#include <QtTest>

#include "app_test_support.h"
#include "pages/hex_edit.h"
#include "pages/isp_page.h"

using namespace torvex::app;
using namespace torvex::app::test;
using torvex::pages::InstallTestKeyFilter;
using torvex::pages::InstallUidKeyFilter;

namespace {

// Checksum and Version install the same test filter; only the object name set below tells them
// apart.
enum class Filter { Uid, Checksum, Version };

// A field of the given kind holding `text`, with `selection` (start, length) or the caret at
// `caret` when the length is 0.
std::unique_ptr<QLineEdit> Field(Filter kind, const QString& text, int caret, int selectionLength) {
  // A negative caret means the end of the text; a positive selection length selects from `caret`
  // instead.
  auto edit = std::make_unique<QLineEdit>(text);
  switch (kind) {
    case Filter::Uid: InstallUidKeyFilter(edit.get()); break;
    case Filter::Checksum:
      // The filter reads the field id from the digits at the end of the object name (see
      // fieldIdIsTheNameEnding).
      edit->setObjectName(QStringLiteral("qcset1079"));
      InstallTestKeyFilter(edit.get());
      break;
    case Filter::Version:
      edit->setObjectName(QStringLiteral("qcset1076"));
      InstallTestKeyFilter(edit.get());
      break;
  }
  if (selectionLength > 0) {
    edit->setSelection(caret, selectionLength);
  } else {
    edit->setCursorPosition(caret < 0 ? static_cast<int>(text.size()) : caret);
  }
  return edit;
}

void Type(QLineEdit* edit, const QString& keys) {
  for (const QChar c : keys) {
    // Character 8 stands for backspace and is sent as a key press. Every other character is
    // clicked one at a time, so the filter sees each one separately.
    if (c == QChar(8)) {
      QTest::keyClick(edit, Qt::Key_Backspace);
    } else {
      QTest::keyClicks(edit, QString(c));
    }
  }
}

}  // namespace

class HexEditTest : public QObject {
  Q_OBJECT

 private slots:
  // Runs before each test function, so a hint left from the previous row cannot satisfy the
  // tooltip checks.
  void init() { QToolTip::hideText(); }

  void typedCharacters_data() {
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("caret");  // -1: at the end
    QTest::addColumn<int>("selected");
    QTest::addColumn<QString>("keys");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<QString>("hint");
    const int uid = static_cast<int>(Filter::Uid);
    const int sum = static_cast<int>(Filter::Checksum);
    const int ver = static_cast<int>(Filter::Version);
    const QString bs(QChar(8));
    QTest::newRow("uid eighth digit") << uid << "1234567" << -1 << 0 << "8" << "12345678" << "";
    QTest::newRow("uid full refuses a ninth") << uid << "12345678" << -1 << 0 << "9a" << "12345678" << "";
    QTest::newRow("uid full takes backspace") << uid << "12345678" << -1 << 0 << bs << "1234567" << "";
    // A full UID field refuses a digit even when all eight are selected, though typing would
    // replace them.
    QTest::newRow("uid full refuses over a selection") << uid << "12345678" << 0 << 8 << "1" << "12345678" << "";
    // 'g', ' ', 'x' and 'G' are dropped without a hint, leaving only "1".
    QTest::newRow("uid drops g, x and blanks") << uid << "" << -1 << 0 << "g x1G" << "1" << "";
    QTest::newRow("uid keeps the letters' case") << uid << "" << -1 << 0 << "aBcF09" << "aBcF09" << "";
    QTest::newRow("checksum upper-cases") << sum << "" << -1 << 0 << "a1f" << "A1F" << "";
    // Four hex digits at most; a fifth is refused with the length hint.
    QTest::newRow("checksum fifth digit") << sum << "ABCD" << -1 << 0 << "1" << "ABCD" << torvex::pages::kHintChecksumLength;
    // Selecting "BC" in "ABCD" and typing 'e' gives "AED", upper-cased.
    QTest::newRow("checksum replaces a selection") << sum << "ABCD" << 1 << 2 << "e" << "AED" << "";
    QTest::newRow("checksum not hex") << sum << "12" << -1 << 0 << "g" << "12" << torvex::pages::kHintHexDigit;
    QTest::newRow("checksum backspace") << sum << "ABCD" << -1 << 0 << bs << "ABC" << "";
    QTest::newRow("version 65535") << ver << "6553" << -1 << 0 << "5" << "65535" << "";
    QTest::newRow("version 65536") << ver << "6553" << -1 << 0 << "6" << "6553" << torvex::pages::kHintVersionRange;
    // Typing 7 at the caret before "6553" would give 76553, above 65535, so it is refused.
    QTest::newRow("version inserted at the caret") << ver << "6553" << 0 << 0 << "7" << "6553" << torvex::pages::kHintVersionRange;
    QTest::newRow("version not a digit") << ver << "12" << -1 << 0 << "a" << "12" << torvex::pages::kHintDecimalDigit;
    // Replacing the selected '6' gives 75535 with '7' (refused) but 15535 with '1' (accepted).
    QTest::newRow("version one selected") << ver << "65535" << 0 << 1 << "7" << "65535" << torvex::pages::kHintVersionRange;
    QTest::newRow("version one selected fits") << ver << "65535" << 0 << 1 << "1" << "15535" << "";
    // When all five digits are selected the range is not checked, and the text becomes "9".
    QTest::newRow("version longer selection unchecked") << ver << "65535" << 0 << 5 << "9" << "9" << "";
    // 19999999999 is still out of range, so the pasted number stays as it is and shows the hint.
    QTest::newRow("version of a long pasted number") << ver << "99999999999" << 0 << 1 << "1" << "99999999999"
                                                     << torvex::pages::kHintVersionRange;
  }
  void typedCharacters() {
    QFETCH(int, kind);
    QFETCH(QString, text);
    QFETCH(int, caret);
    QFETCH(int, selected);
    QFETCH(QString, keys);
    QFETCH(QString, expected);
    QFETCH(QString, hint);
    auto edit = Field(static_cast<Filter>(kind), text, caret, selected);
    Type(edit.get(), keys);
    QCOMPARE(edit->text(), expected);
    if (hint.isEmpty()) {
      QVERIFY(QToolTip::text().isEmpty());
    } else {
      QVERIFY2(QToolTip::text().contains(hint), qPrintable(QToolTip::text()));
      // Every hint tooltip also carries the common title.
      QVERIFY(QToolTip::text().contains(QString::fromUtf8(torvex::pages::kHintTitle)));
    }
  }

  void pastedTextBypassesTheFilters_data() {
    QTest::addColumn<int>("kind");
    QTest::newRow("uid") << static_cast<int>(Filter::Uid);
    QTest::newRow("checksum") << static_cast<int>(Filter::Checksum);
    QTest::newRow("version") << static_cast<int>(Filter::Version);
  }
  void pastedTextBypassesTheFilters() {
    QFETCH(int, kind);
    auto edit = Field(static_cast<Filter>(kind), QStringLiteral("12345678"), -1, 0);
    // Both the Ctrl+V shortcut and paste() append "xyz" unfiltered, even to an eight-digit UID.
    QApplication::clipboard()->setText(QStringLiteral("xyz"));
    QTest::keyClick(edit.get(), Qt::Key_V, Qt::ControlModifier);  // the shortcut is not a typed character
    QCOMPARE(edit->text(), QStringLiteral("12345678xyz"));
    edit->paste();
    QCOMPARE(edit->text(), QStringLiteral("12345678xyzxyz"));
  }

  void fieldIdIsTheNameEnding() {
    QObject o;
    for (const auto& [name, id] : std::vector<std::pair<QString, int>>{
             {"qcset1079", 1079}, {"1076", 1076}, {"isp", -1}, {"", -1}}) {
      o.setObjectName(name);
      // Names ending in digits give that number, e.g. "qcset1079" → 1079. A name with no trailing
      // digits gives -1.
      QCOMPARE(torvex::pages::FieldId(&o), id);
    }
  }

  void uidFieldsOfTheProgrammingPage() {
    const std::string sample = (QString::fromLocal8Bit(qgetenv("TORVEX_SAMPLES")) + "/family-g.hex").toStdString();
    Rig rig("[TORVEX]\nDEVICE=CHIPK2B4\nVOL=4.500\nUIDD=FFFFFFFF\nUIDS=FFFFFFFF\nFileOpenPath=" + sample + "\n");
    MainWindow& w = *rig.window;
    QLineEdit* batch = w.Isp()->uidBatchEdit();
    QLineEdit* increment = w.Isp()->uidIncrementEdit();
    batch->clear();
    // 'g' is dropped, and '9' is refused once eight digits are in, leaving "12345678".
    QTest::keyClicks(batch, QStringLiteral("12g3456789"));
    QCOMPARE(batch->text(), QStringLiteral("12345678"));
    // Pasted text is taken as it is; the job reads the number it can and still programs.
    increment->clear();
    increment->insert(QStringLiteral("1x2z"));  // what a paste does
    QCOMPARE(increment->text(), QStringLiteral("1x2z"));
    w.Isp()->programButton()->click();
    QVERIFY(WaitChipsEnded(w, 1));
    QCOMPARE(w.Programmer().State().passVerdicts.load(), 1);
    // Both fields are saved to the settings as typed, including the raw "1x2z", while the job
    // itself still passes.
    QCOMPARE(Q(rig.Ini("UIDD")), QStringLiteral("12345678"));
    QCOMPARE(Q(rig.Ini("UIDS")), QStringLiteral("1x2z"));
  }
};

QTEST_MAIN(HexEditTest)
#include "hex_edit_test.moc"
