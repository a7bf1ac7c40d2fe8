// A combo box showing a recent-file list, most recent first.
#pragma once

#include <string>
#include <vector>

class QComboBox;

namespace torvex::pages {

// Refills `combo` with the entries, selects the first and makes the drop-down list as wide as
// its longest entry needs. An empty list leaves the combo empty.
void FillRecentCombo(QComboBox* combo, const std::vector<std::string>& history);

}  // namespace torvex::pages
