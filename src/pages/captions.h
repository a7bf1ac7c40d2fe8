// Captions the pages make in more than one place: a label that keeps its source for a language
// switch, and combo-box entries, which have no widget of their own to remember theirs.
#pragma once

#include <initializer_list>

class QComboBox;
class QLabel;
class QWidget;

namespace torvex::pages {

// A label captioned with `source` (ui::SetCaption).
QLabel* CaptionLabel(const char* source, QWidget* parent);

// Appends entries captioned with their sources.
void AddItems(QComboBox* combo, std::initializer_list<const char*> sources);
// Gives every entry added by AddItems its caption in the current language again.
void RetranslateItems(QComboBox* combo);

}  // namespace torvex::pages
