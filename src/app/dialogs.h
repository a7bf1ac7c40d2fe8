// Message boxes and the file-open dialog, behind an interface so tests answer them without a
// screen.
#pragma once

#include <QString>
#include <QStringList>

class QWidget;

namespace torvex::app {

enum class BoxIcon { Information, Warning, Question, Critical };
enum class BoxButtons { Ok, YesNo };

class Dialogs {
 public:
  virtual ~Dialogs() = default;
  // Shows a modal box; true for OK/Yes.
  virtual bool Message(QWidget* parent, const QString& text, const QString& caption, BoxIcon icon,
                       BoxButtons buttons) = 0;
  // The chosen file, or an empty string on cancel.
  virtual QString OpenFile(QWidget* parent, const QString& initialPath, const QString& filter) = 0;
  virtual void About(QWidget* parent) = 0;
};

class QtDialogs final : public Dialogs {
 public:
  bool Message(QWidget* parent, const QString& text, const QString& caption, BoxIcon icon,
               BoxButtons buttons) override;
  QString OpenFile(QWidget* parent, const QString& initialPath, const QString& filter) override;
  void About(QWidget* parent) override;
};

}  // namespace torvex::app
