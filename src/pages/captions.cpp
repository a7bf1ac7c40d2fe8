#include "pages/captions.h"

#include <QComboBox>
#include <QLabel>

#include "pages/ui_text.h"

namespace torvex::pages {
namespace {

// The item role holding an entry's source (UTF-8 bytes); past the roles the pages use for data.
constexpr int kSourceRole = Qt::UserRole + 0x100;

}  // namespace

QLabel* CaptionLabel(const char* source, QWidget* parent) { return ui::Captioned(new QLabel(parent), source); }

void AddItems(QComboBox* combo, std::initializer_list<const char*> sources) {
  for (const char* source : sources) {
    combo->addItem(ui::Translate(source));
    combo->setItemData(combo->count() - 1, QByteArray(source), kSourceRole);
  }
}

void RetranslateItems(QComboBox* combo) {
  for (int i = 0; i < combo->count(); ++i) {
    const QVariant source = combo->itemData(i, kSourceRole);
    if (source.isValid()) combo->setItemText(i, ui::Translate(source.toByteArray().toStdString()));
  }
}

}  // namespace torvex::pages
