/*
 * Builds the page state a window holds after start-up and applies chip selections to it.
 * PagesAfterStartUp reads the custom chip lists and settings-page switches, then either writes
 * first-run defaults and stops, or restores the file row, recent-file histories, UID, FREQ, DEVICE
 * and VOL in that order. The DEVICE step runs SelectChip, which marks the model in the chip flags
 * and applies its selection row: labels and log line, frequency, UID and fuse visibility, EEPROM
 * controls and the pin list. SelectChip and ApplyPins write back to the settings only when a
 * settings file is given.
 */
#include "jobs/pages.h"

#include <algorithm>
#include <cstdlib>
#include <utility>

#include "chips/selection.h"
#include "image/text.h"
#include "jobs/program_job.h"
#include "lang/lang.h"

namespace torvex::jobs {
namespace {

constexpr std::string_view kAuto = "AUTO";
constexpr std::string_view kFirstRunUid = "FFFFFFFF";
constexpr std::string_view kFirstRunFreq = "5";
constexpr std::string_view kFirstRunDevice = "CHIPK2B4";
constexpr std::string_view kFirstRunVoltage = "4.500";
constexpr std::string_view kUnselectable = "CHIPQ4TZ9X";  // restores to no selection at all
constexpr std::string_view kFallbackModel = "K2C7";       // any other unknown DEVICE
constexpr int kFrequencyEntries = 9;
constexpr int kFirmwareTest = 0;     // combo 1060 "测试固件"
constexpr int kFirmwareProgram = 2;  // combo 1060 "烧录固件"

// The custom display name for a selection row's label key, when the custom chip lists name it.
const std::string* CustomName(const PagesState& pages, std::string_view key) {
  if (key.empty()) return nullptr;
  // The first equal ORIGINALCHIP entry wins, and its position picks the CORRESPONDCHIP entry at
  // the same index.
  const auto it = std::find(pages.originalChips.begin(), pages.originalChips.end(), key);
  if (it == pages.originalChips.end()) return nullptr;
  const auto i = static_cast<std::size_t>(it - pages.originalChips.begin());
  // A shorter list of display names has no counterpart for this entry.
  return i < pages.correspondChips.size() ? &pages.correspondChips[i] : nullptr;
}

std::string ChipLine(const std::string& shown) {
  return image::Format(lang::Tr("烧录芯片为 CHIP:%s"), shown.c_str());
}

void ApplyLabels(PagesState& pages, const chips::ChipModel& model, const chips::SelectionRow& row,
                 std::vector<std::string>& log) {
  // A custom name replaces the model's label in the group caption, the log line and the device
  // label, and that label gets no trailing space.
  if (const std::string* name = CustomName(pages, row.labelKey)) {
    pages.calibrationGroup = chips::CalibrationGroupCaption(*name);
    log.push_back(ChipLine(*name));
    pages.deviceLabel = "Device:" + *name;
    return;
  }
  const std::string label(chips::LabelModel(model));
  pages.calibrationGroup = chips::CalibrationGroupCaption(model);
  log.push_back(ChipLine(label));
  // Every model label except Q4T58's ends in a space.
  pages.deviceLabel = "Device:" + label + (model.model == "Q4T58" ? "" : " ");
}

void ApplyEepromControls(PagesState& pages, chips::EepromControls controls) {
  switch (controls) {
    // Unchanged leaves every EEPROM control as the previous selection or start-up left it.
    case chips::EepromControls::Unchanged: return;
    case chips::EepromControls::Follow:
      pages.eepromBoxEnabled = true;
      // The file combo is enabled only while the EEPROM job box is already checked.
      pages.eepromFileEnabled = pages.inputs.eepromJob;
      return;
    case chips::EepromControls::OffAndForce:
      // OffAndForce also clears and disables forced calibration, then runs Off's steps.
      pages.inputs.forceCalibration = false;
      pages.forceCalibrationEnabled = false;
      [[fallthrough]];
    case chips::EepromControls::Off:
      pages.eepromFileEnabled = false;
      pages.inputs.eepromJob = false;
      pages.eepromBoxEnabled = false;
      return;
  }
}

void ApplyPins(PagesState& pages, chips::PinList list, SettingsFile* settings) {
  if (list == chips::PinList::Unchanged) return;
  const auto entries = chips::PinEntries(list);
  // Any pin list replaces the combo items and selects the first; only the stored 18-pin list
  // consults PWM_OUTPUT.
  pages.ckoeItems.assign(entries.begin(), entries.end());
  pages.ckoeIndex = 0;
  if (list == chips::PinList::Pins18Stored) {
    const std::string stored = settings != nullptr ? settings->ReadString(kSectionTorvex, "PWM_OUTPUT") : "";
    // The search ignores letter case, so "pb3" finds "PB3".
    if (const std::optional<int> found = chips::FindStoredPin(stored)) {
      pages.ckoeIndex = *found;
    } else {
      // When the stored text finds no pin, the default index is used and the default pin is
      // written back to the settings.
      pages.ckoeIndex = chips::kDefaultPinIndex;
      if (settings != nullptr) settings->WriteString(kSectionTorvex, "PWM_OUTPUT", chips::kDefaultPin);
    }
  }
  // The job input takes the text of whichever item ckoeIndex selects.
  pages.inputs.ckoe = pages.ckoeItems[static_cast<std::size_t>(pages.ckoeIndex)];
}

std::vector<std::string> LoadHistory(SettingsFile& settings, PathList list) {
  return settings.LoadPathList(list).entries;
}

}  // namespace

void EnterRecent(std::vector<std::string>& history, std::string path) {
  const auto it = std::find(history.begin(), history.end(), path);
  // An equal entry is removed so it reappears only at the front; otherwise a list already at
  // kRecentFiles or more is cut to kRecentFiles - 1 before the insert. Example: 10 entries and a
  // new path: cut to 9, then 10 with the new path first.
  if (it != history.end()) {
    history.erase(it);
  } else if (history.size() >= kRecentFiles) {
    history.resize(kRecentFiles - 1);
  }
  history.insert(history.begin(), std::move(path));
}

int FrequencyIndexFromSetting(std::string_view text) {
  const std::string s(text);
  // strtol stops at the first non-hex character: "5" gives 5, "A" gives 10 and selects nothing,
  // and an empty or non-hex text gives 0, the first entry.
  const long v = std::strtol(s.c_str(), nullptr, 16);
  return v >= 0 && v < kFrequencyEntries ? static_cast<int>(v) : -1;
}

std::vector<std::string> SplitChipList(std::string_view text, int count) {
  // Past the text's last comma every pass adds an empty entry, which names no chip, and the
  // rest of the text comes last. So a count beyond what any settings value can hold (a hand
  // edit such as 2147483647) is cut to one that still puts that rest after every real entry, at
  // the same place in both lists of a pair.
  const std::size_t most = std::max(text.size(), kValueChars) + 2;
  if (count > 0 && static_cast<std::size_t>(count) > most) count = static_cast<int>(most);
  std::vector<std::string> out;
  // Example: "A,B" with count 3: the first pass takes "A", the second finds no comma and adds "",
  // then "B" comes last, giving "A", "", "B".
  for (int i = 0; i + 1 < count; ++i) {
    const std::size_t comma = text.find(',');
    if (comma == std::string_view::npos) {
      out.emplace_back();
      continue;
    }
    out.emplace_back(text.substr(0, comma));
    text.remove_prefix(comma + 1);
  }
  out.emplace_back(text);
  return out;
}

void SelectChip(PagesState& pages, const chips::ChipModel& model, SettingsFile* settings,
                std::vector<std::string>& log) {
  const chips::SelectionRow& row = chips::SelectionFor(model);
  pages.flags.Select(model);
  pages.selected = &model;
  ApplyLabels(pages, model, row, log);
  // Fields the row leaves empty keep what an earlier selection or the restore set; fuseShown is
  // always replaced.
  if (row.freqIndex) pages.inputs.freqIndex = *row.freqIndex;
  if (row.freqEnabled) pages.freqEnabled = *row.freqEnabled;
  if (row.uidShown) pages.uidShown = *row.uidShown;
  pages.fuseShown = row.fuseShown;
  ApplyEepromControls(pages, row.eeprom);
  ApplyPins(pages, row.pins, settings);
  if (settings != nullptr) settings->WriteString(kSectionTorvex, "DEVICE", model.caption);
}

void SetAutoVoltage(PagesState& pages, bool on) {
  // Setting the current state again is ignored, so a second "on" cannot overwrite the kept text
  // with "AUTO".
  if (on == pages.inputs.autoVoltage) return;
  pages.inputs.autoVoltage = on;
  pages.voltageEnabled = !on;
  if (on) {
    pages.savedVoltageText = pages.inputs.voltage;
    pages.inputs.voltage = std::string(kAuto);
  } else {
    pages.inputs.voltage = pages.savedVoltageText;
  }
}

PagesState PagesAfterStartUp(SettingsFile* settings, std::string_view defaultFirmwarePath,
                             std::vector<std::string>& log) {
  PagesState pages;
  pages.inputs.firmwarePath = std::string(defaultFirmwarePath);
  // Without a settings file only the firmware path differs from the defaults.
  if (settings == nullptr) return pages;
  SettingsFile& s = *settings;

  if (s.ReadInt(kSectionGeneral, "UNIQUECODE") == 1) {
    pages.customChipMode = true;
    const int count = s.ReadInt(kSectionGeneral, "CUSTOMCHIPS");
    // Both lists are split with the same count, so their entries pair up by index.
    pages.originalChips = SplitChipList(s.ReadString(kSectionGeneral, "ORIGINALCHIP"), count);
    pages.correspondChips = SplitChipList(s.ReadString(kSectionGeneral, "CORRESPONDCHIP"), count);
  }

  const bool firmwareIn = s.ReadInt(kSectionTorvex, "Firmware_IN") != 0;
  // Firmware_IN enables the firmware combo and starts it on the test entry; otherwise the combo
  // stays disabled on the program entry.
  pages.firmwareSelectEnabled = firmwareIn;
  pages.inputs.firmwareSelect = firmwareIn ? kFirmwareTest : kFirmwareProgram;
  pages.inputs.recalibrateClock = s.ReadInt(kSectionTorvex, "FastClock") == 1;
  pages.inputs.charger = ParseConfigList(s.ReadString(kSectionTorvex, "ConfigList"), pages.inputs.charger);
  pages.chargerLocked = s.ReadInt(kSectionTorvex, "EncryList") == 1;

  if (!s.Exists()) {
    // First run: the file is created with these defaults; the construction default chip (K2B4)
    // stands without its handler running.
    s.WriteString(kSectionTorvex, "FileOpenPath", defaultFirmwarePath);
    s.WriteString(kSectionTorvex, "UIDD", kFirstRunUid);
    s.WriteString(kSectionTorvex, "UIDS", kFirstRunUid);
    s.WriteString(kSectionTorvex, "FREQ", kFirstRunFreq);
    s.WriteString(kSectionTorvex, "DEVICE", kFirstRunDevice);
    s.WriteString(kSectionTorvex, "VOL", kFirstRunVoltage);
    // Nothing is read back after these writes: the pages keep the K2B4 flags with no selected
    // model and log no line.
    return pages;
  }

  // The file row takes whatever FileOpenPath holds, replacing the default path.
  pages.inputs.firmwarePath = s.ReadString(kSectionTorvex, "FileOpenPath");
  pages.hexHistory = LoadHistory(s, PathList::Hex);
  pages.binHistory = LoadHistory(s, PathList::Bin);
  pages.eepromHistory = LoadHistory(s, PathList::Eeprom);
  pages.initConfigHistory = LoadHistory(s, PathList::InitConfig);
  // The most recent EEPROM and factory-information files preselect their rows.
  if (!pages.eepromHistory.empty()) pages.inputs.eepromPath = pages.eepromHistory.front();
  if (!pages.initConfigHistory.empty()) pages.inputs.userDataPath = pages.initConfigHistory.front();

  pages.inputs.uidBatch = s.ReadString(kSectionTorvex, "UIDD");
  pages.inputs.uidIncrement = s.ReadString(kSectionTorvex, "UIDS");
  // FREQ is read before DEVICE, so a selection row with its own frequency index overrides it.
  pages.inputs.freqIndex = FrequencyIndexFromSetting(s.ReadString(kSectionTorvex, "FREQ"));

  const std::string device = s.ReadString(kSectionTorvex, "DEVICE");
  const chips::ChipModel* model = chips::FindByIniName(device);
  // A name not found or without a menu position selects the fallback model; only kUnselectable
  // leaves no selection and no log line.
  if (model == nullptr || model->menuPosition < 0) {
    model = device == kUnselectable ? nullptr : chips::FindByModel(kFallbackModel);
  }
  if (model != nullptr) SelectChip(pages, *model, settings, log);

  // VOL comes after the selection; SelectChip never changes the voltage text.
  pages.inputs.voltage = s.ReadString(kSectionTorvex, "VOL");
  return pages;
}

}  // namespace torvex::jobs
