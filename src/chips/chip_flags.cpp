#include <algorithm>
#include <iterator>

#include "chips/catalog.h"

namespace torvex::chips {
namespace {

constexpr int kDefaultSlot = 1;  // K2B4
constexpr int kN3W14Slot = 27;   // the one slot whose models differ by the stored variant

struct DecoderStep {
  int slot;
  int instance;
};

// The configuration decode tests the slots in this order; a later match overrides an earlier.
constexpr DecoderStep kDecoderOrder[] = {
    {2, 1},   {1, 2},   {3, 3},   {4, 4},   {7, 5},   {8, 6},   {6, 7},   {5, 8},
    {9, 9},   {10, 10}, {14, 11}, {15, 12}, {16, 12}, {33, 12}, {29, 12}, {30, 12},
    {31, 13}, {17, 12}, {18, 12}, {19, 12}, {20, 12}, {21, 14}, {22, 15}, {23, 16},
    {24, 16}, {11, 17}, {32, 17}, {12, 17}, {13, 17}, {27, 17}, {28, 18}, {25, 19},
    {26, 19},
};

}  // namespace

ChipFlags::ChipFlags() { m_slots[kDefaultSlot] = 1; }

void ChipFlags::SetChipFlags(std::string_view iniName) {
  std::fill(std::begin(m_slots), std::end(m_slots), 0);
  for (const ChipModel& model : Catalog()) {
    // A model without a menu entry has no stored name to select it by.
    if (model.menuPosition < 0 || model.caption != iniName) continue;
    m_slots[model.slot] = 1;
    if (model.slot == kN3W14Slot) m_variant = model.variant;
  }
}

void ChipFlags::Select(const ChipModel& model) {
  std::fill(std::begin(m_slots), std::end(m_slots), 0);
  if (model.slot >= 1 && model.slot <= kSlots) m_slots[model.slot] = 1;
  if (model.slot == kN3W14Slot) m_variant = model.variant;
}

bool ChipFlags::IsSet(int slot) const {
  return slot >= 1 && slot <= kSlots && m_slots[slot] != 0;
}

int ChipFlags::SetSlot() const {
  for (int slot = 1; slot <= kSlots; ++slot) {
    if (m_slots[slot] != 0) return slot;
  }
  return 0;
}

int ChipFlags::DecoderInstance() const {
  int instance = 0;
  for (const DecoderStep& step : kDecoderOrder) {
    if (IsSet(step.slot)) instance = step.instance;
  }
  return instance;
}

}  // namespace torvex::chips
