// The window in both languages at its default size: every tab, caption and menu shows whole, and
// in English nothing Chinese is left on any page.
#include <QtTest>

#include <string>

#include "app_test_support.h"
#include "chips/catalog.h"
#include "lang/lang.h"

using namespace torvex::app;
using namespace torvex::app::test;

namespace {

// Any UTF-16 unit from U+2E80 to U+9FFF or in the halfwidth and fullwidth forms U+FF00 to U+FFEF
// counts as Chinese, so a fullwidth comma U+FF0C left in English text is caught while an ASCII '!'
// is not.
bool HasCjk(const QString& text) {
  for (const QChar c : text) {
    const char16_t u = c.unicode();
    if ((u >= 0x2E80 && u <= 0x9FFF) || (u >= 0xFF00 && u <= 0xFFEF)) return true;
  }
  return false;
}

// Names the widget by object name and class, followed by its text, so each reported problem can be
// traced to one widget.
QString Where(const QWidget* w, const QString& text) {
  return QStringLiteral("%1 (%2) \"%3\"").arg(w->objectName(), QString::fromLatin1(w->metaObject()->className()), text);
}

// What does not show whole, or (in English) is still Chinese, among the visible widgets under `root`.
QStringList Problems(QWidget* root, bool english) {
  QStringList problems;
  const auto text = [&](const QWidget* w, const QString& t) {
    if (english && HasCjk(t)) problems << QStringLiteral("Chinese left: ") + Where(w, t);
  };
  // Every descendant is checked, not only those on the current tab. Widgets hidden relative to
  // root, or laid out with no width, are skipped because their text cannot be cut short on screen.
  // Each remaining widget's tooltip is checked for Chinese before the type-specific tests.
  for (QWidget* w : root->findChildren<QWidget*>()) {
    if (!w->isVisibleTo(root) || w->width() <= 0) continue;
    text(w, w->toolTip());
    const QFontMetrics fm = w->fontMetrics();
    if (auto* l = qobject_cast<QLabel*>(w)) {
      text(l, l->text());
      // Only single-line, plain-text, non-empty labels are measured, since a wrapping label breaks
      // its text rather than cutting it. The trimmed text must fit the contents rectangle: for
      // example, 120 px of text in a 110 px-wide contents rectangle is reported as clipped.
      if (!l->wordWrap() && !l->text().isEmpty() && l->textFormat() != Qt::RichText &&
          fm.horizontalAdvance(l->text().trimmed()) > l->contentsRect().width()) {
        problems << QStringLiteral("clipped: ") + Where(l, l->text());
      }
    } else if (auto* b = qobject_cast<QAbstractButton*>(w)) {
      text(b, b->text());
      // A push button's own padding may go; its text and icon may not.
      const bool push = qobject_cast<QPushButton*>(b) != nullptr;
      // A push button needs its text width, plus the icon width and 4 px when it has an icon, plus
      // 4 px more; a 60 px text with a 16 px icon needs 84 px. Any other button must get its whole
      // minimum size hint.
      const int needed = push ? fm.horizontalAdvance(b->text()) + (b->icon().isNull() ? 0 : b->iconSize().width() + 4) + 4
                              : b->minimumSizeHint().width();
      if (!b->text().isEmpty() && b->width() < needed) {
        problems << QStringLiteral("clipped: ") + Where(b, b->text());
      }
    } else if (auto* g = qobject_cast<QGroupBox*>(w)) {
      text(g, g->title());
      if (fm.horizontalAdvance(g->title()) + 16 > g->width()) problems << QStringLiteral("clipped: ") + Where(g, g->title());
    } else if (auto* c = qobject_cast<QComboBox*>(w)) {
      for (int i = 0; i < c->count(); ++i) text(c, c->itemText(i));
    } else if (auto* e = qobject_cast<QLineEdit*>(w)) {
      text(e, e->placeholderText());
    } else if (auto* t = qobject_cast<QTableWidget*>(w)) {
      for (int i = 0; i < t->columnCount(); ++i) {
        if (const QTableWidgetItem* h = t->horizontalHeaderItem(i)) text(t, h->text());
      }
    } else if (auto* bar = qobject_cast<QTabBar*>(w)) {
      for (int i = 0; i < bar->count(); ++i) {
        text(bar, bar->tabText(i));
        const QRect r = bar->tabRect(i);
        // A tab is whole when its rectangle lies inside the bar and is at least 8 px wider than
        // its text.
        if (!bar->rect().contains(r) || r.width() < fm.horizontalAdvance(bar->tabText(i)) + 8) {
          problems << QStringLiteral("tab not whole: ") + Where(bar, bar->tabText(i));
        }
      }
      // Visible tool buttons inside the tab bar are reported as its scroll arrows.
      for (const QToolButton* arrow : bar->findChildren<QToolButton*>()) {
        if (arrow->isVisible()) problems << QStringLiteral("the tab bar scrolls: ") + Where(bar, QString());
      }
    }
  }
  return problems;
}

QStringList MenuProblems(QMenuBar* bar, bool english) {
  QStringList problems;
  for (QAction* a : bar->actions()) {
    if (!a->isVisible()) continue;
    const QRect r = bar->actionGeometry(a);
    // A top-level menu given no room, or reaching past the bar's right edge, is reported as
    // hidden; only the items one level down in each menu are checked for Chinese.
    if (r.isEmpty() || r.right() > bar->width()) problems << QStringLiteral("menu hidden: ") + a->text();
    const auto check = [&](QAction* item) {
      if (english && HasCjk(item->text())) problems << QStringLiteral("Chinese left in the menus: ") + item->text();
    };
    check(a);
    if (QMenu* m = a->menu()) {
      for (QAction* item : m->actions()) check(item);
    }
  }
  return problems;
}

}  // namespace

class LanguageLayoutTest final : public QObject {
  Q_OBJECT

 private slots:
  void everyPageShowsWhole_data() {
    QTest::addColumn<QString>("language");
    QTest::addColumn<QString>("chip");
    QTest::addColumn<bool>("testStation");
    for (const char* language : {"zh", "en"}) {
      for (const char* chip : {"CHIPK2B4", "CHIPS5V2"}) {
        QTest::addRow("%s %s", language, chip) << QString::fromLatin1(language) << QString::fromLatin1(chip) << false;
      }
      QTest::addRow("%s test station", language) << QString::fromLatin1(language) << QStringLiteral("CHIPK2E8") << true;
    }
  }
  void everyPageShowsWhole() {
    QFETCH(QString, language);
    QFETCH(QString, chip);
    QFETCH(bool, testStation);
    const bool english = language == QStringLiteral("en");
    Rig rig("[TORVEX]\nDEVICE=" + chip.toStdString() + "\n" + (testStation ? "QC_IN=1\n" : "") +
            (english ? "Language=en\n" : ""));
    MainWindow& w = *rig.window;
    w.show();  // at its default size
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    Settle(100);
    QStringList problems = MenuProblems(w.menuBar(), english);
    const int tabs = w.Tabs()->count();
    QCOMPARE(tabs, testStation ? 3 : 7);
    for (int tab = 0; tab < tabs; ++tab) {
      w.Tabs()->setCurrentIndex(tab);
      Settle(30);
      problems << Problems(&w, english);
    }
    if (english && HasCjk(w.LogView()->toPlainText())) {
      problems << QStringLiteral("Chinese left in the log: ") + w.LogView()->toPlainText();
    }
    // Widgets outside the pages, such as the menu bar, are scanned again on each tab, so their
    // problems would otherwise repeat.
    problems.removeDuplicates();
    QVERIFY2(problems.isEmpty(), qPrintable(problems.join(QLatin1Char('\n'))));
    // The language is set through the process-wide lang functions, so it is put back to Chinese
    // here.
    torvex::lang::SetLanguage(torvex::lang::Language::Chinese);
  }
};

QTEST_MAIN(LanguageLayoutTest)
#include "language_layout_test.moc"
