/*
 * Refills a combo box from a path list and widens its drop-down to fit the longest path.
 */
#include "pages/recent_combo.h"

#include <QAbstractItemView>
#include <QComboBox>

#include <algorithm>

namespace torvex::pages {

void FillRecentCombo(QComboBox* combo, const std::vector<std::string>& history) {
  combo->clear();
  if (history.empty()) return;
  qsizetype longest = 0;
  for (const std::string& path : history) {
    const QString entry = QString::fromStdString(path);
    combo->addItem(entry);
    longest = std::max(longest, entry.size());
  }
  // The width is estimated as average character width times the longest length plus a 24-pixel
  // margin, so 7 px and 40 characters give 304.
  combo->view()->setMinimumWidth(combo->fontMetrics().averageCharWidth() * static_cast<int>(longest) + 24);
  combo->setCurrentIndex(0);
}

}  // namespace torvex::pages
