// The window's texts in the language chosen. Captions are written in the code in Chinese; a
// widget given its caption here remembers that source, so a language switch re-captions every
// widget in place (Retranslate) without the pages laying themselves out again.
//
// All window texts share the one translation context "torvex" (so the source alone finds the
// text). lupdate is run with `-tr-function-alias tr+=N` (scripts/update-translations), so both
// Text::tr("…") (translated now) and Text::N("…") (marked, translated when shown) are collected.
#pragma once

#include <QCoreApplication>
#include <QString>

#include <string>

class QAction;
class QTabBar;
class QWidget;

namespace torvex::ui {

class Text {
  Q_DECLARE_TR_FUNCTIONS(torvex)

 public:
  // Marks a source text for the catalog and gives it back unchanged.
  static constexpr const char* N(const char* source) { return source; }
};

// `source` in the current language: the window's own catalog first, then the core's (the
// captions the core hands the window, such as the connect button's), else the source itself.
QString Translate(const char* source);
QString Translate(const std::string& source);

// Set the text and remember the source. SetCaption takes a QLabel, QAbstractButton, QGroupBox or
// QLineEdit (its text) or any other widget (its window title).
void SetCaption(QWidget* widget, const char* source);
void SetCaption(QWidget* widget, const std::string& source);
void SetToolTip(QWidget* widget, const char* source);
void SetPlaceholder(QWidget* lineEdit, const char* source);
void SetCaption(QAction* action, const char* source);  // a menu too: its menuAction()
// `widget` given its caption where it is made, e.g. Captioned(new QCheckBox(parent), Text::N("…")).
template <typename W>
W* Captioned(W* widget, const char* source) {
  SetCaption(widget, source);
  return widget;
}
void SetTabCaption(QTabBar* bar, int index, const char* source);

// Gives `widget` and everything under it (its menus' actions too) their remembered captions in
// the current language. Texts set without a source are left as they are.
void Retranslate(QWidget* widget);

}  // namespace torvex::ui
