// The window's language: the Language menu switches every caption at once and keeps the choice
// in TORVEX.ini for the next start; a switch while a chip is in flight is safe and the lines
// after it come in the new language; all seven tabs show at the default size in either language.
#include <QtTest>

#include <QActionGroup>
#include <QChart>

#include "app/stats_charts.h"
#include "app/stats_dialog.h"
#include "app_test_support.h"
#include "lang/lang.h"
#include "pages/isp_page.h"

using namespace torvex;
using namespace torvex::app;
using namespace torvex::app::test;
using lang::Language;

namespace {

std::string Sample(const char* family) { return qgetenv("TORVEX_SAMPLES").toStdString() + "/family-" + family + ".hex"; }

QAction* LanguageAction(MainWindow& w, const char* name) {
  return w.findChild<QAction*>(QStringLiteral("language") + QString::fromLatin1(name));
}

void AddActions(const QList<QAction*>& actions, QStringList& out) {
  for (QAction* a : actions) {
    out << a->text() << a->toolTip();
    if (a->menu() != nullptr) AddActions(a->menu()->actions(), out);
  }
}

// Every caption the user can see or point at, in a fixed order.
QStringList Captions(MainWindow& w) {
  QStringList out{w.windowTitle()};
  for (QWidget* widget : w.findChildren<QWidget*>()) {
    out << widget->windowTitle() << widget->toolTip();
    if (auto* l = qobject_cast<QLabel*>(widget)) out << l->text();
    if (auto* b = qobject_cast<QAbstractButton*>(widget)) out << b->text();
    if (auto* g = qobject_cast<QGroupBox*>(widget)) out << g->title();
    if (auto* e = qobject_cast<QLineEdit*>(widget)) out << e->placeholderText();
    if (auto* t = qobject_cast<QTabBar*>(widget)) {
      for (int i = 0; i < t->count(); ++i) out << t->tabText(i);
    }
  }
  AddActions(w.menuBar()->actions(), out);
  return out;
}

QStringList TabTexts(MainWindow& w) {
  QStringList out;
  for (int i = 0; i < w.Tabs()->count(); ++i) out << w.Tabs()->tabText(i);
  return out;
}

const QStringList kChineseTabs{"烧录", "配置字", "脱机烧录", "固件更新", "通用设置", "出厂配置", "配置字列表"};
const QStringList kEnglishTabs{"Program", "Fuses", "Offline download", "Firmware", "Settings", "Factory", "IC options"};

}  // namespace

class LanguageTest : public QObject {
  Q_OBJECT

 private slots:
  // The choice in TORVEX.ini decides the language of the first texts; anything but "en" is
  // Chinese, whatever the process spoke before.
  void theStoredChoiceIsRestoredAtStartUp_data() {
    QTest::addColumn<QString>("line");
    QTest::addColumn<bool>("english");
    QTest::newRow("absent") << QString() << false;
    QTest::newRow("zh") << QStringLiteral("Language=zh\n") << false;
    QTest::newRow("en") << QStringLiteral("Language=en\n") << true;
    QTest::newRow("EN") << QStringLiteral("Language=EN\n") << true;
    QTest::newRow("unknown") << QStringLiteral("Language=fr\n") << false;
  }
  void theStoredChoiceIsRestoredAtStartUp() {
    QFETCH(QString, line);
    QFETCH(bool, english);
    lang::SetLanguage(english ? Language::Chinese : Language::English);  // the other one
    Rig rig("[TORVEX]\n" + line.toStdString());
    MainWindow& w = *rig.window;
    QCOMPARE(lang::CurrentLanguage(), english ? Language::English : Language::Chinese);
    QCOMPARE(LanguageAction(w, "English")->isChecked(), english);
    QCOMPARE(LanguageAction(w, "Chinese")->isChecked(), !english);
    QCOMPARE(TabTexts(w), english ? kEnglishTabs : kChineseTabs);
    const char* banner = english ? "1.Connect the programmer to the PC with a USB cable" : "1.确认电脑与烧录器通过USB线连接";
    QVERIFY2(rig.LogText().find(banner) != std::string::npos, rig.LogText().c_str());
  }

  // The menu: its own words in both languages, one check mark on the language in use; a choice
  // re-captions the window and its statistics at once, is stored, and the next start keeps it;
  // back in Chinese every caption is what it was.
  void theLanguageMenuSwitchesAtOnce() {
    Rig rig("[TORVEX]\n");
    MainWindow& w = *rig.window;
    StatsDialog* stats = w.Statistics();
    stats->Refresh();
    QAction* chinese = LanguageAction(w, "Chinese");
    QAction* english = LanguageAction(w, "English");
    QVERIFY(chinese != nullptr && english != nullptr);
    QVERIFY(chinese->isCheckable() && english->isCheckable());
    QVERIFY(chinese->actionGroup() != nullptr && chinese->actionGroup() == english->actionGroup());
    QVERIFY(chinese->actionGroup()->isExclusive());
    QVERIFY(chinese->isChecked() && !english->isChecked());
    const QStringList original = Captions(w);
    const std::string banner = rig.LogText();

    english->trigger();
    QVERIFY(english->isChecked() && !chinese->isChecked());
    QCOMPARE(lang::CurrentLanguage(), Language::English);
    QCOMPARE(rig.Ini("Language"), std::string("en"));
    QCOMPARE(TabTexts(w), kEnglishTabs);
    QCOMPARE(w.findChild<QGroupBox*>(QStringLiteral("main1014"))->title(), QStringLiteral("Firmware file"));
    const QList<QAction*> bar = w.menuBar()->actions();
    QCOMPARE(bar[0]->text(), QStringLiteral("System"));
    QAction* languageMenu = w.findChild<QMenu*>(QStringLiteral("languageMenu"))->menuAction();
    QCOMPARE(languageMenu->text(), QStringLiteral("Language"));
    QCOMPARE(chinese->text(), QStringLiteral("Chinese"));
    QCOMPARE(english->text(), QStringLiteral("English"));
    QCOMPARE(stats->windowTitle(), QStringLiteral("Production statistics"));
    QCOMPARE(stats->refreshButton()->text(), QStringLiteral("Refresh"));
    QCOMPARE(stats->charts()->yieldChart()->title(), QStringLiteral("Yield (%)"));
    QVERIFY(stats->statusLabel()->text().startsWith(QStringLiteral("Records: ")));
    // What the log holds stays as it was written.
    QCOMPARE(rig.LogText(), banner);

    // The next start speaks English from its first line.
    {
      std::ifstream in(rig.settingsPath);
      const std::string stored((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      Rig next(stored);
      QVERIFY(LanguageAction(*next.window, "English")->isChecked());
      QCOMPARE(TabTexts(*next.window), kEnglishTabs);
      QVERIFY(next.LogText().find("TORVEX V0.015-10.28 Start\n\t1.Connect the programmer") != std::string::npos);
    }

    chinese->trigger();
    QVERIFY(chinese->isChecked() && !english->isChecked());
    QCOMPARE(lang::CurrentLanguage(), Language::Chinese);
    QCOMPARE(rig.Ini("Language"), std::string("zh"));
    QCOMPARE(Captions(w), original);
    QCOMPARE(stats->charts()->yieldChart()->title(), QStringLiteral("良率 (%)"));
  }

  // A switch while the station's thread runs a chip: the chip ends as it would have, and what is
  // logged after the switch, by the station and by the window, is in English.
  void aSwitchWhileAChipIsInFlight() {
    torvex::test::TempDir dir;
    sim::DeviceOptions options;
    options.scenarioFile = dir.Write("late.json", std::string(R"({"rules": [{"on": "SET_ZOL:1", "delay_ms": 700}]})"));
    Rig rig("[TORVEX]\nDEVICE=CHIPK2B4\nVOL=4.500\nFileOpenPath=" + Sample("g") + "\n", true, true, options);
    MainWindow& w = *rig.window;
    w.Isp()->programButton()->click();
    QVERIFY(Pump([&] { return rig.LogText().find("下载完毕") != std::string::npos; }));
    QVERIFY(w.Station().Busy());
    const std::size_t before = rig.LogText().size();
    w.SetLanguage(Language::English);
    w.Dispatch(torvex::link::msg::kUser + 104);  // a second press, refused with a line
    QVERIFY(WaitChipsEnded(w, 1));
    QCOMPARE(w.Isp()->faceButton()->toolTip(), QStringLiteral("OK"));
    const std::vector<records::Attempt> stored = StoredRecords();
    QCOMPARE(stored.size(), std::size_t{1});
    QCOMPARE(QString::fromStdString(stored[0].verdict), QStringLiteral("ok"));

    const std::string after = rig.LogText().substr(before);
    // Each line in the catalog's English (up to its first conversion), none in Chinese.
    for (const char* source : {"上一个烧录任务尚未结束!\n", "芯片编程成功! %dms\n"}) {
      std::string english = lang::Translate(source, Language::English);
      english = english.substr(0, english.find_first_of("%\n"));
      const std::string chinese(source, std::string_view(source).find_first_of("%\n"));
      QVERIFY2(english != chinese, source);
      QVERIFY2(after.find(english) != std::string::npos, after.c_str());
      QVERIFY2(after.find(chinese) == std::string::npos, after.c_str());
    }
    QCOMPARE(TabTexts(w), kEnglishTabs);
    w.SetLanguage(Language::Chinese);
  }

  // Seven tabs side by side at the window's default size and at the smallest it can be made,
  // none cut short or behind arrows; the default fits a 1280x800 screen.
  void allTabsShow_data() {
    QTest::addColumn<QString>("code");
    QTest::addColumn<bool>("smallest");
    for (const char* code : {"zh", "en"}) {
      QTest::newRow(qPrintable(QStringLiteral("%1 default").arg(code))) << QString::fromLatin1(code) << false;
      QTest::newRow(qPrintable(QStringLiteral("%1 smallest").arg(code))) << QString::fromLatin1(code) << true;
    }
  }
  void allTabsShow() {
    QFETCH(QString, code);
    QFETCH(bool, smallest);
    Rig rig("[TORVEX]\nLanguage=" + code.toStdString() + "\n");
    MainWindow& w = *rig.window;
    // Laid out as shown, never painted: the geometry is all that is asked here.
    w.setAttribute(Qt::WA_DontShowOnScreen);
    w.show();
    QCOMPARE(w.size(), QSize(1100, 640));
    QVERIFY(w.minimumSizeHint().boundedTo(w.size()) == w.minimumSizeHint());
    if (smallest) {
      w.resize(w.minimumSizeHint());
      QVERIFY(Pump([&] { return w.size() == w.minimumSizeHint(); }));
    }
    QTabBar* tabs = w.Tabs();
    QCOMPARE(tabs->count(), 7);
    // The bar lies wholly inside the page column, as wide as all tabs at their full size.
    QVERIFY(tabs->parentWidget()->rect().contains(tabs->geometry()));
    QVERIFY2(tabs->width() >= tabs->sizeHint().width(),
             qPrintable(QStringLiteral("%1 < %2").arg(tabs->width()).arg(tabs->sizeHint().width())));
    for (int i = 0; i < tabs->count(); ++i) {
      const QRect r = tabs->tabRect(i);
      QVERIFY2(tabs->rect().contains(r), qPrintable(tabs->tabText(i)));
      QVERIFY2(r.width() > tabs->fontMetrics().horizontalAdvance(tabs->tabText(i)), qPrintable(tabs->tabText(i)));
    }
  }
};

QTEST_MAIN(LanguageTest)
#include "language_test.moc"
