/*
 * Gives widgets, actions and tab bars their texts in the current language. Each untranslated
 * source is kept in a dynamic property on the object, so Retranslate can walk a widget and all its
 * descendants later and apply every stored source again. Objects whose text was set without a
 * source keep that text.
 */
#include "pages/ui_text.h"

#include <QAbstractButton>
#include <QAction>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QTabBar>
#include <QVariant>
#include <QWidget>

#include <string>

#include "lang/lang.h"

namespace torvex::ui {
namespace {

// Dynamic properties holding a widget's sources (UTF-8 bytes of the Chinese text).
constexpr const char* kCaptionSource = "torvexCaption";
constexpr const char* kToolTipSource = "torvexToolTip";
constexpr const char* kPlaceholderSource = "torvexPlaceholder";
constexpr const char* kTabSources = "torvexTabs";  // QStringList, one per tab ("" = none)

// The sources are stored as UTF-8 byte arrays and turned back into a std::string before lookup.
QString FromSource(const QVariant& v) { return Translate(v.toByteArray().toStdString()); }

// Labels, buttons and line edits get their text and group boxes their title; any other widget gets
// its window title.
void ApplyCaption(QWidget* w, const QString& text) {
  if (auto* l = qobject_cast<QLabel*>(w)) {
    l->setText(text);
  } else if (auto* b = qobject_cast<QAbstractButton*>(w)) {
    b->setText(text);
  } else if (auto* g = qobject_cast<QGroupBox*>(w)) {
    g->setTitle(text);
  } else if (auto* e = qobject_cast<QLineEdit*>(w)) {
    e->setText(text);
  } else {
    w->setWindowTitle(text);
  }
}

void RetranslateActions(const QList<QAction*>& actions) {
  for (QAction* a : actions) {
    const QVariant source = a->property(kCaptionSource);
    if (source.isValid()) a->setText(FromSource(source));
    // The recursion reaches actions of submenus at any depth.
    if (QMenu* m = a->menu()) RetranslateActions(m->actions());
  }
}

void RetranslateOne(QWidget* w) {
  if (const QVariant s = w->property(kCaptionSource); s.isValid()) ApplyCaption(w, FromSource(s));
  if (const QVariant s = w->property(kToolTipSource); s.isValid()) w->setToolTip(FromSource(s));
  if (const QVariant s = w->property(kPlaceholderSource); s.isValid()) {
    if (auto* e = qobject_cast<QLineEdit*>(w)) e->setPlaceholderText(FromSource(s));
  }
  if (auto* bar = qobject_cast<QTabBar*>(w)) {
    const QStringList sources = bar->property(kTabSources).toStringList();
    // The loop stops at the shorter of the tab count and the source list, and empty entries are
    // tabs with no source.
    for (int i = 0; i < bar->count() && i < sources.size(); ++i) {
      if (!sources[i].isEmpty()) bar->setTabText(i, Translate(sources[i].toStdString()));
    }
  }
  RetranslateActions(w->actions());
}

}  // namespace

// lang::Tr is asked first and counts as a hit only when it returns a different pointer than it was
// given. Otherwise Qt's catalog in the torvex context answers, which falls back to the source
// itself.
QString Translate(const char* source) {
  const char* core = lang::Tr(source);
  if (core != source) return QString::fromUtf8(core);
  return Text::tr(source);
}

QString Translate(const std::string& source) { return Translate(source.c_str()); }

void SetCaption(QWidget* widget, const char* source) {
  widget->setProperty(kCaptionSource, QByteArray(source));
  ApplyCaption(widget, Translate(source));
}

void SetCaption(QWidget* widget, const std::string& source) { SetCaption(widget, source.c_str()); }

void SetToolTip(QWidget* widget, const char* source) {
  widget->setProperty(kToolTipSource, QByteArray(source));
  widget->setToolTip(Translate(source));
}

void SetPlaceholder(QWidget* lineEdit, const char* source) {
  lineEdit->setProperty(kPlaceholderSource, QByteArray(source));
  if (auto* e = qobject_cast<QLineEdit*>(lineEdit)) e->setPlaceholderText(Translate(source));
}

void SetCaption(QAction* action, const char* source) {
  action->setProperty(kCaptionSource, QByteArray(source));
  action->setText(Translate(source));
}

void SetTabCaption(QTabBar* bar, int index, const char* source) {
  // The list is padded with empty entries up to index, so index 2 on an empty list gives "", "",
  // source.
  QStringList sources = bar->property(kTabSources).toStringList();
  while (sources.size() <= index) sources.append(QString());
  sources[index] = QString::fromUtf8(source);
  bar->setProperty(kTabSources, sources);
  bar->setTabText(index, Translate(source));
}

void Retranslate(QWidget* widget) {
  RetranslateOne(widget);
  // findChildren searches recursively, so every descendant is re-captioned, not only direct
  // children.
  for (QWidget* child : widget->findChildren<QWidget*>()) RetranslateOne(child);
}

}  // namespace torvex::ui
