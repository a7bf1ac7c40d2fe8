// The pages as the window holds them after start-up and after each chip selection: the job
// inputs the loaders read, plus what the selection shows, hides and enables. The desktop pages
// start from this state and the headless tools prepare their jobs from it, so a job from the
// command line is byte for byte the job the window would send.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "chips/catalog.h"
#include "chips/selection.h"
#include "jobs/job.h"
#include "jobs/settings.h"

namespace torvex::jobs {

struct PagesState {
  chips::ChipFlags flags;                        // K2B4 until a selection
  const chips::ChipModel* selected = nullptr;    // the last selection's model; none at first
  JobInputs inputs;

  // Custom chip naming (GENERALFUNCTION/UNIQUECODE = 1).
  bool customChipMode = false;
  std::vector<std::string> originalChips;        // ORIGINALCHIP, split
  std::vector<std::string> correspondChips;      // CORRESPONDCHIP, split

  // Programming page and main window.
  std::string calibrationGroup = chips::CalibrationGroupCaption("K2B4");  // group 1041
  std::string deviceLabel = "  ";                       // main window label 1040
  bool freqEnabled = true;                              // combo 1045
  bool uidShown = true;                                 // 1043, 1044, 1046, 1047, 1048
  bool voltageEnabled = true;                           // edit 1032 (disabled while AUTO)
  std::string savedVoltageText;                         // 1032's text kept while AUTO is on

  // Fuse page: group 1049 and statics 1024, 1025, 1026.
  std::array<bool, 4> fuseShown{true, true, true, true};

  // Settings page.
  bool eepromBoxEnabled = true;        // 1065 "EEPROM烧录"
  bool eepromFileEnabled = false;      // combo 1094 and its button 1030 follow 1065
  bool forceCalibrationEnabled = true; // 1068
  bool firmwareSelectEnabled = false;  // combo 1060 (Firmware_IN)
  std::vector<std::string> ckoeItems;  // combo 1093, empty until a chip fills it
  int ckoeIndex = -1;

  // Charger configuration page: EncryList = 1 locks its controls.
  bool chargerLocked = false;

  // Recent files (section "OpenFile"), most recent first.
  std::vector<std::string> hexHistory;
  std::vector<std::string> binHistory;
  std::vector<std::string> eepromHistory;
  std::vector<std::string> initConfigHistory;
};

// The pages after the window's start-up.
// - settings == nullptr: no settings file at all; the state of a first run, nothing written.
// - a settings file that does not exist: the first run, which creates it with FileOpenPath =
//   defaultFirmwarePath, UIDD, UIDS, FREQ, DEVICE and VOL; no chip handler runs.
// - otherwise the restore: file row and histories, UID, FREQ (before the chip selection, which
//   may set its own index), DEVICE through SelectChip, VOL; ConfigList, EncryList,
//   Firmware_IN and FastClock.
// Lines the window logs on the way (the chip selection's) are appended to `log`.
PagesState PagesAfterStartUp(SettingsFile* settings, std::string_view defaultFirmwarePath,
                             std::vector<std::string>& log);

// A Device menu choice: sets the chip flags and applies the model's selection row; writes
// DEVICE (and PWM_OUTPUT when the stored pin matches none) when `settings` is given.
void SelectChip(PagesState& pages, const chips::ChipModel& model, SettingsFile* settings,
                std::vector<std::string>& log);

// The programming page's AUTO box 1065: on, the voltage text is kept aside and becomes "AUTO"
// with the edit disabled; off, the kept text comes back.
void SetAutoVoltage(PagesState& pages, bool on);

// A file just chosen goes to the front of its recent-file list (most recent first): an equal
// entry (exact comparison) moves up, otherwise the list grows to at most kRecentFiles entries
// and the oldest falls off.
inline constexpr std::size_t kRecentFiles = 10;
void EnterRecent(std::vector<std::string>& history, std::string path);

// FREQ as start-up reads it: base 16; a value the nine-entry combo does not have selects
// nothing (-1).
int FrequencyIndexFromSetting(std::string_view text);

// ORIGINALCHIP / CORRESPONDCHIP: `count` - 1 times the text before the next "," (an absent
// comma gives an empty entry and keeps the rest), then the remaining text; a count below 2
// gives one entry holding the whole text. A count beyond max(text size, kValueChars) + 2 adds
// only empty entries and is cut to that, so a huge count costs nothing.
std::vector<std::string> SplitChipList(std::string_view text, int count);

}  // namespace torvex::jobs
