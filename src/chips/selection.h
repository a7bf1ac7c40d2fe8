// What choosing a chip does to the pages: labels, the default oscillator frequency, which
// programming and fuse fields show, the EEPROM controls and the CKOE pin list. One row per
// Device menu entry, as data; the pages and the headless tools apply the same rows.
#pragma once

#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "chips/catalog.h"

namespace torvex::chips {

// Settings-page EEPROM controls (check box 1065, file combo 1094 and its button).
enum class EepromControls {
  Unchanged,
  Follow,      // 1065 enabled; the file controls follow its check state
  Off,         // 1065 cleared and disabled, the file controls disabled
  OffAndForce, // Off, and the force-calibration box 1068 cleared and disabled too
};

// What the CKOE combo 1093 is filled with.
enum class PinList {
  Unchanged,
  Pins18Stored,  // the 18-pin list, selecting the stored PWM_OUTPUT pin (or "PC4")
  Pins24,
  Pins8,
};

struct SelectionRow {
  std::string_view model;
  bool relayoutOffline;             // re-lay the offline tab when it is the current one
  std::string_view labelKey;        // key a custom chip name is looked up by; empty = none
  std::optional<int> freqIndex;     // combo 1045 selection; none = unchanged
  std::optional<bool> freqEnabled;  // none = unchanged
  std::optional<bool> uidShown;     // controls 1043, 1044, 1046, 1047, 1048; none = unchanged
  std::array<bool, 4> fuseShown;    // fuse page 1049, 1024, 1025, 1026
  EepromControls eeprom;
  PinList pins;
};

// The row of a model. Q4TZ9X, which no menu entry selects, takes the row of its loader group
// (Q4T23) so the headless tools can still act for it.
const SelectionRow& SelectionFor(const ChipModel& model);
std::span<const SelectionRow> SelectionRows();

// The model code as the captions show it ("P8j03", "S5V2" for S5V2_IN).
std::string_view LabelModel(const ChipModel& model);
// Group 1041 without a custom name, e.g. "CHIP:K2B4 校准信息" (F2N47 shows Q4T23's).
std::string CalibrationGroupCaption(const ChipModel& model);
// Group 1041 for the chip shown as `shown` (a model code or a custom name), as a Chinese source.
std::string CalibrationGroupCaption(std::string_view shown);

std::span<const std::string_view> PinEntries(PinList list);
inline constexpr int kDefaultPinIndex = 16;  // "PC4" in the 18-pin list
inline constexpr std::string_view kDefaultPin = "PC4";

// The 18-pin entry a stored PWM_OUTPUT value selects: the first entry that begins with the
// upper-cased value, searching from entry 1 and wrapping to entry 0. An empty value selects
// nothing, so the caller falls back to "PC4" and stores it.
std::optional<int> FindStoredPin(std::string_view stored);

}  // namespace torvex::chips
