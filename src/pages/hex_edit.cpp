#include "pages/hex_edit.h"

#include <QKeyEvent>
#include <QLineEdit>
#include <QToolTip>

#include <optional>

#include "jobs/settings.h"

namespace torvex::pages {
namespace {

constexpr int kUidDigits = 8;
constexpr int kChecksumDigits = 4;
constexpr int kVersionMax = 65535;
constexpr char16_t kBackspace = 8;

// The character a key press types, as the field would insert it. Keys that type nothing
// (movement, deletion) and shortcuts (paste among them) are none of the filters' business.
std::optional<QChar> TypedChar(const QKeyEvent& key) {
  if (key.key() == Qt::Key_Backspace) return QChar(kBackspace);
  if (key.modifiers() & (Qt::ControlModifier | Qt::MetaModifier)) return std::nullopt;
  const QString text = key.text();
  if (text.size() != 1 || !text.at(0).isPrint()) return std::nullopt;
  return text.at(0);
}

bool IsDigit(QChar c) { return c >= u'0' && c <= u'9'; }

bool IsHexDigit(QChar c) {
  return IsDigit(c) || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
}

bool ChecksumKey(QLineEdit* edit, QChar c) {
  if (!IsHexDigit(c)) {
    ShowFieldHint(edit, ui::Translate(kHintHexDigit));
    return true;
  }
  if (!edit->hasSelectedText() && edit->text().size() >= kChecksumDigits) {
    ShowFieldHint(edit, ui::Translate(kHintChecksumLength));
    return true;
  }
  edit->insert(c.toUpper());  // replaces a selection
  return true;
}

bool VersionKey(QLineEdit* edit, QChar c) {
  if (!IsDigit(c)) {
    ShowFieldHint(edit, ui::Translate(kHintDecimalDigit));
    return true;
  }
  QString candidate = edit->text();
  if (!edit->hasSelectedText()) {
    candidate.insert(edit->cursorPosition(), c);
  } else if (edit->selectedText().size() == 1) {
    candidate[edit->selectionStart()] = c;
  } else {
    return false;  // a longer selection is replaced unchecked
  }
  // Pasted text may hold anything; its value is read the way a stored number is.
  if (jobs::ParseProfileInt(candidate.toStdString()) > kVersionMax) {
    ShowFieldHint(edit, ui::Translate(kHintVersionRange));
    return true;
  }
  return false;
}

// Whether the typed character `c` (never backspace, which always passes) is kept from the field.
bool UidKey(QLineEdit* edit, QChar c) {
  // A full field takes nothing more, not even in place of a selection.
  if (edit->text().size() >= kUidDigits) return true;
  return !IsHexDigit(c);
}

bool TestKey(QLineEdit* edit, QChar c) {
  // Keys go to the focused field, so the field that gets the key is the one whose rule applies.
  switch (FieldId(edit)) {
    case kChecksumFieldId: return ChecksumKey(edit, c);
    case kVersionFieldId: return VersionKey(edit, c);
    default: return false;
  }
}

class KeyFilter final : public QObject {
 public:
  using Rule = bool (*)(QLineEdit*, QChar);

  static void Install(QLineEdit* edit, Rule rule) {
    edit->installEventFilter(new KeyFilter(edit, rule));
    // Text from an input method would not come as key presses.
    edit->setAttribute(Qt::WA_InputMethodEnabled, false);
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() != QEvent::KeyPress) return false;
    auto* edit = qobject_cast<QLineEdit*>(watched);
    if (edit == nullptr) return false;
    const std::optional<QChar> c = TypedChar(*static_cast<QKeyEvent*>(event));
    return c && *c != QChar(kBackspace) && m_rule(edit, *c);
  }

 private:
  KeyFilter(QObject* parent, Rule rule) : QObject(parent), m_rule(rule) {}
  Rule m_rule;
};

}  // namespace

void InstallUidKeyFilter(QLineEdit* edit) { KeyFilter::Install(edit, &UidKey); }
void InstallTestKeyFilter(QLineEdit* edit) { KeyFilter::Install(edit, &TestKey); }

int FieldId(const QObject* field) {
  const QString name = field->objectName();
  qsizetype start = name.size();
  while (start > 0 && name.at(start - 1).isDigit()) --start;
  bool ok = false;
  const int id = name.mid(start).toInt(&ok);
  return ok ? id : -1;
}

void ShowFieldHint(QLineEdit* edit, const QString& message) {
  const QString text = QStringLiteral("<b>%1</b><br>%2").arg(ui::Translate(kHintTitle), message.toHtmlEscaped());
  QToolTip::showText(edit->mapToGlobal(QPoint(edit->width() / 2, edit->height())), text, edit);
}

}  // namespace torvex::pages
