// The pages in both languages: with the English translators in, every text a page shows (captions,
// tooltips, combo entries, headers, texts with arguments, hints and questions) is English, on the
// very widgets built in Chinese; taken out again, every text is the Chinese it was.
#include <QtTest>
#include <QtWidgets>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <vector>

#include "app/main_window.h"
#include "jobs/pages.h"
#include "lang/lang.h"
#include "link/chip_test.h"
#include "pages/boot_page.h"
#include "pages/config_list_page.h"
#include "pages/fuse_page.h"
#include "pages/init_config_page.h"
#include "pages/isp_page.h"
#include "pages/offline_pages.h"
#include "pages/qc_pages.h"
#include "pages/settings_page.h"
#include "pages/ui_text.h"

using torvex::lang::Language;
using namespace torvex::pages;

namespace {

// Answers what the pages ask while being built and switched; nothing here runs a job.
class QuietHost final : public PageHost {
 public:
  // Answers 0 to every request without doing anything.
  long long Send(int, std::intptr_t, std::intptr_t) override { return 0; }
  // Settings, Log and Programmer abort the process. Building, showing and retranslating the pages
  // must never reach them, so any call shows up as a crash rather than a quiet pass.
  torvex::jobs::SettingsFile& Settings() override { std::abort(); }
  torvex::link::Logger& Log() override { std::abort(); }
  torvex::link::Programmer& Programmer() override { std::abort(); }
  // Hands out the host's own PagesState, the same object AllPages passes to every page's Show.
  torvex::jobs::PagesState& Pages() override { return pages; }
  // Records the question's text and answers false, so no asked-for action goes ahead. The caption
  // and the two flags are ignored.
  bool Message(const QString& text, const QString&, Ask, bool) override {
    questions.push_back(text);
    return false;
  }
  QString OpenFile(const QString&, const QString&) override { return {}; }

  torvex::jobs::PagesState pages;
  std::vector<QString> questions;
};

// Every page under one root, shown from the state the window starts with.
struct AllPages {
  // Every page is created with root as its parent, so root owns them and deletes them with itself.
  // The offline pages get a request callback that always returns true.
  explicit AllPages(QuietHost& host) {
    const auto request = [](int) { return true; };
    auto* isp = new IspPage([](int) { return 0LL; }, &root);
    auto* test = new QcTestPage(host, &root);
    // QcConfigPage takes the already built test page, so it is created after it. It is kept in a
    // field for the hint and question test.
    qcConfig = new QcConfigPage(host, *test, &root);
    pages = {isp,
             new FusePage(&root),
             new OfflinePage(request, &root),
             new OfflinePageS5v2(request, &root),
             new OfflinePageS5v2Out(request, &root),
             new BootPage(host, &root),
             new SettingsPage(host, &root),
             new InitConfigPage(host, &root),
             new ConfigListPage(&root),
             test,
             qcConfig,
             new QcCommPage(host, &root)};
    // Each page is shown from the host's initial PagesState, so every widget holds its starting
    // texts before the first snapshot.
    for (PageBase* page : pages) page->Show(host.pages);
  }

  // The widget tree under root is retranslated first, then each page redoes its own texts. Page
  // texts built with arguments are therefore set last.
  void Retranslate() {
    torvex::ui::Retranslate(&root);
    for (PageBase* page : pages) page->Retranslate();
  }

  QWidget root;
  std::vector<PageBase*> pages;
  QcConfigPage* qcConfig = nullptr;
};

// Pairs a widget description with one of its texts. The defaulted == compares both, so a widget
// that changes place or name counts as a difference.
struct Shown {
  QString where;
  QString text;
  bool operator==(const Shown&) const = default;
};

// Empty texts are skipped, so a widget appears only for what it actually shows. `where` reads like
// "isp1041/QGroupBox title".
void Add(std::vector<Shown>& out, const QWidget* w, const char* what, const QString& text) {
  if (!text.isEmpty()) out.push_back({w->objectName() + "/" + w->metaObject()->className() + " " + what, text});
}

// Every text the pages show, in widget order.
std::vector<Shown> Texts(const QWidget& root) {
  std::vector<Shown> out;
  // findChildren searches recursively. Besides the tooltip and window title of every widget, it
  // collects label and button texts, group titles, a line edit's text and placeholder, every combo
  // entry, and every horizontal header of an item view's model.
  for (const QWidget* w : root.findChildren<QWidget*>()) {
    Add(out, w, "tooltip", w->toolTip());
    Add(out, w, "title", w->windowTitle());
    if (auto* l = qobject_cast<const QLabel*>(w)) Add(out, w, "text", l->text());
    if (auto* b = qobject_cast<const QAbstractButton*>(w)) Add(out, w, "text", b->text());
    if (auto* g = qobject_cast<const QGroupBox*>(w)) Add(out, w, "title", g->title());
    if (auto* e = qobject_cast<const QLineEdit*>(w)) {
      Add(out, w, "text", e->text());
      Add(out, w, "placeholder", e->placeholderText());
    }
    if (auto* c = qobject_cast<const QComboBox*>(w)) {
      for (int i = 0; i < c->count(); ++i) Add(out, w, "item", c->itemText(i));
    }
    // Headers are read only when a model is set. columnCount is called without a parent index, so
    // only top-level columns count.
    if (auto* v = qobject_cast<const QAbstractItemView*>(w); v != nullptr && v->model() != nullptr) {
      for (int i = 0; i < v->model()->columnCount(); ++i) {
        Add(out, w, "header", v->model()->headerData(i, Qt::Horizontal).toString());
      }
    }
  }
  return out;
}

// CJK characters, punctuation and full-width forms.
bool HasCjk(const QString& text) {
  // Tests each UTF-16 unit against 0x2E80–0x9FFF and 0xFF00–0xFFEF. Plain ASCII such as "K2B4"
  // falls outside both ranges.
  return std::any_of(text.begin(), text.end(), [](QChar c) {
    return (c.unicode() >= 0x2E80 && c.unicode() <= 0x9FFF) || (c.unicode() >= 0xFF00 && c.unicode() <= 0xFFEF);
  });
}

// Scoped switch to English: the constructor installs the translators and sets the language. The
// destructor sets Chinese and removes every translator before the member vector's unique_ptrs
// delete them.
class English {
 public:
  English() : m_translators(torvex::app::InstallEnglishTranslators()) {
    // loaded is false when no translator could be installed, which the first test checks before
    // comparing anything.
    loaded = !m_translators.empty();
    torvex::lang::SetLanguage(Language::English);
  }
  ~English() {
    torvex::lang::SetLanguage(Language::Chinese);
    for (auto& t : m_translators) QCoreApplication::removeTranslator(t.get());
  }
  bool loaded = true;

 private:
  std::vector<std::unique_ptr<QTranslator>> m_translators;
};

}  // namespace

class PagesLanguageTest : public QObject {
  Q_OBJECT

 private slots:
  void everyTextFollowsTheLanguageBothWays() {
    QuietHost host;
    AllPages all(host);
    const std::vector<Shown> chinese = Texts(all.root);
    // The Chinese snapshot must contain CJK text; otherwise the no-CJK check in English would
    // prove nothing.
    QVERIFY(std::any_of(chinese.begin(), chinese.end(), [](const Shown& s) { return HasCjk(s.text); }));
    {
      English english;
      QVERIFY(english.loaded);
      all.Retranslate();
      const std::vector<Shown> shown = Texts(all.root);
      // Translation must neither add nor drop a non-empty text, so the counts match.
      QCOMPARE(shown.size(), chinese.size());
      for (const Shown& s : shown) {
        QVERIFY2(!HasCjk(s.text), qPrintable(s.where + ": " + s.text));
      }
      // A caption made with an argument keeps the argument.
      const auto* calibration = all.root.findChild<QGroupBox*>(QStringLiteral("isp1041"));
      // Group isp1041's title is built with the chip name as an argument; it must still contain
      // K2B4 after translation.
      QVERIFY(calibration->title().contains(QStringLiteral("K2B4")) && !HasCjk(calibration->title()));
    }
    // The English object is gone by here, so this retranslation goes back to Chinese. The result
    // must equal the first snapshot entry by entry, in the same order.
    all.Retranslate();
    const std::vector<Shown> again = Texts(all.root);
    QCOMPARE(again.size(), chinese.size());
    for (std::size_t i = 0; i < again.size(); ++i) {
      QVERIFY2(again[i] == chinese[i], qPrintable(chinese[i].where + ": " + chinese[i].text + " / " + again[i].text));
    }
  }

  // What a page says at once, not as a caption: the hint by a refused key, the question before
  // the tester firmware changes.
  void hintsAndQuestionsComeInTheLanguageOfTheirMoment() {
    QuietHost host;
    AllPages all(host);
    // English runs first, then Chinese, on the same pages, so the switch back is exercised too.
    for (const bool inEnglish : {true, false}) {
      // A null pointer stands for Chinese. The variable lives in the loop body, so the English
      // scope ends with its round.
      std::unique_ptr<English> english = inEnglish ? std::make_unique<English>() : nullptr;
      all.Retranslate();
      // Typing "g" into the checksum box is expected to be refused with a tooltip hint, which
      // QToolTip::text then reads.
      QTest::keyClicks(all.qcConfig->checksumEdit(), QStringLiteral("g"));
      const QString hint = QToolTip::text();
      QVERIFY(!hint.isEmpty());
      QCOMPARE(HasCjk(hint), !inEnglish);
      // Hiding the tooltip makes the next round read a fresh hint rather than this one.
      QToolTip::hideText();
      // Emitting activated(1) stands in for the user picking entry 1, which asks a question.
      // Questions pile up across rounds, so there is 1 after English and 2 after Chinese, and
      // back() is the current round's.
      emit all.qcConfig->modelCombo()->activated(1);
      QCOMPARE(host.questions.size(), std::size_t{inEnglish ? 1u : 2u});
      QCOMPARE(HasCjk(host.questions.back()), !inEnglish);
    }
  }
};

QTEST_MAIN(PagesLanguageTest)
#include "pages_language_test.moc"
