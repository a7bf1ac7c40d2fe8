/*
 * Resolves a typed chip name to a catalog model: upper-cases it, drops a leading "CHIP" and
 * compares it with each upper-cased model code. When nothing matches, it ranks every model by edit
 * distance and names the three closest in the error.
 */
#include "cli/chip_names.h"

#include <algorithm>
#include <cctype>
#include <vector>

namespace torvex::cli {
namespace {

std::string Upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

// Edits (insert, delete, replace) between two names.
std::size_t Distance(std::string_view a, std::string_view b) {
  std::vector<std::size_t> row(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t above = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

}  // namespace

const chips::ChipModel* FindChip(std::string_view name, std::string& error) {
  std::string wanted = Upper(name);
  // With "CHIP" stripped, "chipk2b4" and "k2b4" both reach "K2B4".
  if (wanted.starts_with("CHIP")) wanted.erase(0, 4);
  const auto catalog = chips::Catalog();
  for (const chips::ChipModel& m : catalog) {
    if (Upper(m.model) == wanted) return &m;
  }
  // The three nearest models, so a typo is one look away from its fix.
  std::vector<std::pair<std::size_t, std::string_view>> near;
  for (const chips::ChipModel& m : catalog) near.emplace_back(Distance(wanted, Upper(m.model)), m.model);
  // stable_sort keeps catalog order among equal distances, so a tie lists the earlier Device-menu
  // model first.
  std::stable_sort(near.begin(), near.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  // The error quotes the name as typed, not the upper-cased form.
  error = "unknown chip model '" + std::string(name) + "'; nearest: ";
  for (std::size_t i = 0; i < 3 && i < near.size(); ++i) error += (i ? ", " : "") + std::string(near[i].second);
  error += " (torvex-cli chips lists all)";
  return nullptr;
}

}  // namespace torvex::cli
