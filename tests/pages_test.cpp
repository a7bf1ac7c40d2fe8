// The pages' state after start-up and chip selection: what the window shows, hides and enables,
// and what it logs and stores. The job bytes these states give are checked through the CLI
// (cli_job_test.py).
#include "jobs/pages.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <climits>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "chips/catalog.h"
#include "test_support.h"

namespace torvex::jobs {
namespace {

// Looks up a catalog entry by model name for the cases below, and reports the name when the
// catalog has no such entry.
const chips::ChipModel& Model(std::string_view name) {
  const chips::ChipModel* m = chips::FindByModel(name);
  EXPECT_NE(m, nullptr) << name;
  return *m;
}

// Each test gets its own temporary directory for TORVEX.ini and a log vector that the page
// functions append their lines to.
class PagesTest : public ::testing::Test {
 protected:
  // Writes the given text as TORVEX.ini in the temporary directory and opens it, so a case starts
  // from exactly the keys it lists.
  SettingsFile Ini(const std::string& text) {
    return SettingsFile(dir.Write("TORVEX.ini", text));
  }
  test::TempDir dir;
  std::vector<std::string> log;
};

// With no settings file, start-up leaves the construction defaults and logs nothing. K2B4's slot
// flag is already set even though nothing is selected, the firmware select shows 2 but is
// disabled, and the CKOE combo stays empty.
TEST_F(PagesTest, WithoutSettingsTheFirstRunStandsAndNoHandlerRuns) {
  const PagesState pages = PagesAfterStartUp(nullptr, "/opt/torvex/diduz.hex", log);
  EXPECT_TRUE(log.empty());
  EXPECT_EQ(pages.selected, nullptr);
  EXPECT_TRUE(pages.flags.IsSet(Model("K2B4").slot)) << "construction default";
  EXPECT_EQ(pages.deviceLabel, "  ");
  EXPECT_EQ(pages.calibrationGroup, "CHIP:K2B4 校准信息");
  EXPECT_EQ(pages.inputs.firmwarePath, "/opt/torvex/diduz.hex");
  EXPECT_EQ(pages.inputs.freqIndex, 6);
  EXPECT_EQ(pages.inputs.voltage, "4.500");
  EXPECT_EQ(pages.inputs.uidBatch, "FFFFFFFF");
  EXPECT_EQ(pages.inputs.firmwareSelect, 2);
  EXPECT_FALSE(pages.firmwareSelectEnabled);
  EXPECT_TRUE(pages.inputs.calibrateSlowOsc && pages.inputs.calibrateEeprom && !pages.inputs.calibrateOp);
  EXPECT_TRUE(pages.ckoeItems.empty());
}

// The settings path does not exist yet, so start-up writes the first-run keys into it. FREQ is
// stored as "5" while the page keeps index 6.
TEST_F(PagesTest, AMissingSettingsFileIsCreatedWithTheFirstRunKeys) {
  SettingsFile s(dir.Path("TORVEX.ini"));
  const PagesState pages = PagesAfterStartUp(&s, "/opt/torvex/diduz.hex", log);
  EXPECT_TRUE(log.empty());
  EXPECT_EQ(pages.deviceLabel, "  ");
  const std::pair<const char*, const char*> kKeys[] = {
      {"FileOpenPath", "/opt/torvex/diduz.hex"}, {"UIDD", "FFFFFFFF"}, {"UIDS", "FFFFFFFF"},
      {"FREQ", "5"}, {"DEVICE", "CHIPK2B4"}, {"VOL", "4.500"}};
  // The key is streamed so a failure names which stored value differs.
  for (const auto& [key, value] : kKeys) EXPECT_EQ(s.ReadString("TORVEX", key), value) << key;
  EXPECT_EQ(pages.inputs.freqIndex, 6) << "the first run does not read FREQ back";
}

// FREQ=3 is read before DEVICE, so the freq column shows what the selection does to it. K2D3 sets
// 5, Q4T35 keeps 3, and the K2C7 fallback sets 6. CHIPQ4TZ9X selects nothing, while unmatched
// names (K2B9, lower case, empty) fall back to K2C7. Each log line is written exactly as it
// appears, including the lower-case j in P8j03 and S5V2 for S5V2_IN.
TEST_F(PagesTest, RestoreSelectsTheStoredChipAfterFreq) {
  struct Case {
    const char* device;
    const char* expectModel;  // nullptr: nothing selected
    int freq;                 // after FREQ=3 and the selection
    const char* logLine;
  };
  const Case kCases[] = {
      {"CHIPK2D3", "K2D3", 5, "烧录芯片为 CHIP:K2D3"},
      {"CHIPQ4T35", "Q4T35", 3, "烧录芯片为 CHIP:Q4T35"},
      {"CHIPQ4TZ9X", nullptr, 3, nullptr},
      {"CHIPK2B9", "K2C7", 6, "烧录芯片为 CHIP:K2C7"},
      {"chipk2d3", "K2C7", 6, "烧录芯片为 CHIP:K2C7"},  // exact compare
      {"", "K2C7", 6, "烧录芯片为 CHIP:K2C7"},
      {"CHIPP8J03", "P8J03", 6, "烧录芯片为 CHIP:P8j03"},
      {"CHIPS5V2_IN", "S5V2_IN", 5, "烧录芯片为 CHIP:S5V2"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.device);
    // The log belongs to the fixture and is shared by every iteration, so it is cleared per case.
    // Ini rewrites the same file each time.
    log.clear();
    // UIDS is left out on purpose, to show that an absent key gives an empty edit.
    SettingsFile s = Ini(std::string("[TORVEX]\nFREQ=3\nDEVICE=") + c.device + "\nVOL=4.6\nUIDD=12\n");
    const PagesState pages = PagesAfterStartUp(&s, "", log);
    EXPECT_EQ(pages.inputs.freqIndex, c.freq);
    EXPECT_EQ(pages.inputs.voltage, "4.6");
    EXPECT_EQ(pages.inputs.uidBatch, "12");
    EXPECT_EQ(pages.inputs.uidIncrement, "") << "absent key: empty edit";
    if (c.expectModel == nullptr) {
      EXPECT_EQ(pages.selected, nullptr);
      EXPECT_TRUE(log.empty());
      // With nothing selected, DEVICE keeps the text that was read, even when it names no known
      // chip.
      EXPECT_EQ(s.ReadString("TORVEX", "DEVICE"), c.device) << "nothing rewritten";
    } else {
      ASSERT_NE(pages.selected, nullptr);
      EXPECT_EQ(pages.selected->model, c.expectModel);
      EXPECT_EQ(log, std::vector<std::string>{c.logLine});
      // A selection rewrites DEVICE as "CHIP" plus the chosen model, so the fallback cases store
      // CHIPK2C7.
      EXPECT_EQ(s.ReadString("TORVEX", "DEVICE"), "CHIP" + std::string(c.expectModel));
    }
  }
}

// Each case selects one model from a fresh start-up state and checks the visible, enabled and
// listed controls it leaves. F2N47 shows the Q4T23 group title, and Q4T58 is the only label
// without a trailing blank.
TEST_F(PagesTest, SelectionShowsHidesAndEnablesByChip) {
  struct Case {
    const char* model;
    const char* group;
    const char* label;
    bool freqEnabled, uidShown;
    std::array<bool, 4> fuse;
    bool eepromBox;
    std::vector<std::string> firstPins;  // first entries of combo 1093, empty: untouched
    const char* ckoe;                     // the pin chosen; no PWM_OUTPUT stored
  };
  const Case kCases[] = {
      {"K2B4", "CHIP:K2B4 校准信息", "Device:K2B4 ", true, true, {true, true, true, true}, false, {}, ""},
      {"K2A1", "CHIP:K2A1 校准信息", "Device:K2A1 ", false, false, {false, false, false, false}, false, {}, ""},
      {"M6A2", "CHIP:M6A2 校准信息", "Device:M6A2 ", false, false, {true, false, true, true}, false, {}, ""},
      {"F2N47", "CHIP:Q4T23 校准信息", "Device:F2N47 ", false, true, {false, false, false, false}, true,
       {"PA0", "PA1"}, "PC4"},
      {"Q4T58", "CHIP:Q4T58 校准信息", "Device:Q4T58", false, false, {false, false, false, false}, false,
       {"PA0", "PA1", "PA2", "PA3", "PA4", "PA5", "PA6", "PA7", "PB0"}, "PA0"},
      {"Q4T11", "CHIP:Q4T11 校准信息", "Device:Q4T11 ", false, false, {false, false, false, false}, false,
       {"PB0", "PB1"}, "PB0"},
      {"N3W14E", "CHIP:N3W14E 校准信息", "Device:N3W14E ", false, true, {false, false, false, false}, true, {}, ""},
      {"S5V2", "CHIP:S5V2 校准信息", "Device:S5V2 ", true, true, {false, false, false, false}, false, {}, ""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.model);
    // A fresh page per case keeps one selection from leaking into the next. forceCalibration is
    // ticked before selecting so the test can see which chip clears it.
    PagesState pages = PagesAfterStartUp(nullptr, "", log);
    pages.inputs.forceCalibration = true;
    SelectChip(pages, Model(c.model), nullptr, log);
    EXPECT_EQ(pages.calibrationGroup, c.group);
    EXPECT_EQ(pages.deviceLabel, c.label);
    EXPECT_EQ(pages.freqEnabled, c.freqEnabled);
    EXPECT_EQ(pages.uidShown, c.uidShown);
    EXPECT_EQ(pages.fuseShown, c.fuse);
    EXPECT_EQ(pages.eepromBoxEnabled, c.eepromBox);
    EXPECT_FALSE(pages.eepromFileEnabled) << "box not ticked";
    // Only Q4T11 both clears and disables the force-calibration box.
    const bool q4t11 = std::string_view(c.model) == "Q4T11";
    EXPECT_EQ(pages.inputs.forceCalibration, !q4t11);
    EXPECT_EQ(pages.forceCalibrationEnabled, !q4t11);
    // firstPins is a prefix of the combo list. The size assertion keeps std::equal from reading
    // past the end of ckoeItems.
    ASSERT_GE(pages.ckoeItems.size(), c.firstPins.size());
    EXPECT_TRUE(std::equal(c.firstPins.begin(), c.firstPins.end(), pages.ckoeItems.begin()));
    // The chosen pin is checked only for chips that fill the combo, and ckoeIndex must point at
    // that same entry.
    if (!c.firstPins.empty()) {
      EXPECT_EQ(pages.inputs.ckoe, c.ckoe);
      ASSERT_GE(pages.ckoeIndex, 0);
      EXPECT_EQ(pages.ckoeItems.at(static_cast<std::size_t>(pages.ckoeIndex)), c.ckoe) << "the combo shows it";
    }
  }
}

TEST_F(PagesTest, UnchangedColumnsKeepWhatThePreviousSelectionLeft) {
  PagesState pages = PagesAfterStartUp(nullptr, "", log);
  // Q4T35 keeps the frequency, its enabling and the UID controls of the chip before it.
  SelectChip(pages, Model("K2A1"), nullptr, log);
  SelectChip(pages, Model("Q4T35"), nullptr, log);
  // K2A1 left index 0 with the control disabled and the UID controls hidden, and Q4T35 keeps all
  // three.
  EXPECT_EQ(pages.inputs.freqIndex, 0);
  EXPECT_FALSE(pages.freqEnabled);
  EXPECT_FALSE(pages.uidShown);
  SelectChip(pages, Model("K2B4"), nullptr, log);
  SelectChip(pages, Model("Q4T35"), nullptr, log);
  // After K2B4, Q4T35 shows index 6 with the control enabled again.
  EXPECT_EQ(pages.inputs.freqIndex, 6);
  EXPECT_TRUE(pages.freqEnabled);
  // The EEPROM box follows for Q4T23 and stays as it was for S5V2_IN; a ticked box enables the file.
  SelectChip(pages, Model("Q4T23"), nullptr, log);
  // The box is ticked by hand between selections, as a user would do.
  pages.inputs.eepromJob = true;
  SelectChip(pages, Model("S5V2_IN"), nullptr, log);
  EXPECT_TRUE(pages.inputs.eepromJob);
  EXPECT_TRUE(pages.eepromBoxEnabled);
  // The box ticked while Q4T23 was selected is still ticked, so N3W14 enables the file edit.
  SelectChip(pages, Model("N3W14"), nullptr, log);
  EXPECT_TRUE(pages.eepromFileEnabled);
  EXPECT_EQ(pages.inputs.ckoe, "PC4") << "N3W14 leaves the pin Q4T23 chose";
  // K2B4 both clears and disables the EEPROM box.
  SelectChip(pages, Model("K2B4"), nullptr, log);
  EXPECT_FALSE(pages.inputs.eepromJob);
  EXPECT_FALSE(pages.eepromBoxEnabled);
}

// In custom-chip mode, listed chips are shown under their display names instead of their model
// names.
TEST_F(PagesTest, CustomChipNamesRelabelListedKeys) {
  // CUSTOMCHIPS=3 splits both lists into three entries. The stored K2B4 then takes the first
  // display name, ABC123.
  SettingsFile s = Ini(
      "[GENERALFUNCTION]\nUNIQUECODE=1\nCUSTOMCHIPS=3\nORIGINALCHIP=ZEDI2R4,ZOLK2A1,ZOLQ4T23\n"
      "CORRESPONDCHIP=ABC123,XYZ\n[TORVEX]\nDEVICE=CHIPK2B4\n");
  PagesState pages = PagesAfterStartUp(&s, "", log);
  EXPECT_TRUE(pages.customChipMode);
  EXPECT_EQ(pages.calibrationGroup, "CHIP:ABC123 校准信息");
  EXPECT_EQ(pages.deviceLabel, "Device:ABC123") << "no trailing blank for custom names";
  // Two display names for three keys: the missing comma leaves the second one empty, and the
  // third takes the rest.
  SelectChip(pages, Model("Q4T23"), nullptr, log);
  EXPECT_EQ(pages.deviceLabel, "Device:XYZ");
  SelectChip(pages, Model("K2D3"), nullptr, log);  // not listed: the model's own labels
  EXPECT_EQ(pages.deviceLabel, "Device:K2D3 ");
  // One log line per selection, counting the restore done by start-up, each with the name that was
  // displayed.
  EXPECT_EQ(log, (std::vector<std::string>{"烧录芯片为 CHIP:ABC123", "烧录芯片为 CHIP:XYZ", "烧录芯片为 CHIP:K2D3"}));
}

// A comma-separated list is split into exactly count entries. "A,B" with count 0 stays one whole
// entry, and an empty text with count 1 gives one empty entry.
TEST_F(PagesTest, SplitChipListTakesCountEntries) {
  const struct {
    const char* text;
    int count;
    std::vector<std::string> want;
  } kCases[] = {
      {"A,B,C", 3, {"A", "B", "C"}},
      {"A,B,C", 2, {"A", "B,C"}},
      {"A", 3, {"", "", "A"}},  // no comma: empty entries, the rest kept
      {"A,B", 0, {"A,B"}},
      {"", 1, {""}},
  };
  for (const auto& c : kCases) EXPECT_EQ(SplitChipList(c.text, c.count), c.want) << c.text << " " << c.count;

  // A hand-edited count far beyond the entries: only empty entries in between, the rest last,
  // and both lists of a pair put it at the same place.
  for (const int count : {262, 100000, INT_MAX}) {
    const std::vector<std::string> originals = SplitChipList("ZOLK2A1,ZOLQ4T23", count);
    const std::vector<std::string> names = SplitChipList("ABC", count);
    ASSERT_EQ(originals.size(), kValueChars + 2) << count;
    ASSERT_EQ(names.size(), originals.size()) << count;
    EXPECT_EQ(originals.front(), "ZOLK2A1");
    EXPECT_EQ(originals.back(), "ZOLQ4T23");
    EXPECT_EQ(names.back(), "ABC");
    EXPECT_TRUE(std::all_of(originals.begin() + 1, originals.end() - 1, [](const std::string& e) { return e.empty(); }));
  }
  // 261 is below the cut-off, so it gives 261 entries.
  EXPECT_EQ(SplitChipList("A,B", 261).size(), 261U) << "counts up to the bound are kept";
}

// Ticking AUTO saves the typed text, shows "AUTO" and disables the edit. Unticking brings the
// saved text back.
TEST_F(PagesTest, AutoKeepsTheTypedVoltageAside) {
  PagesState pages = PagesAfterStartUp(nullptr, "", log);
  pages.inputs.voltage = "4.52";
  SetAutoVoltage(pages, true);
  EXPECT_EQ(pages.inputs.voltage, "AUTO");
  EXPECT_TRUE(pages.inputs.autoVoltage);
  EXPECT_FALSE(pages.voltageEnabled);
  // If a second tick saved the text again, it would save "AUTO" and lose 4.52. The restore below
  // checks that it does not.
  SetAutoVoltage(pages, true);  // a second tick is no change
  SetAutoVoltage(pages, false);
  EXPECT_EQ(pages.inputs.voltage, "4.52");
  EXPECT_TRUE(pages.voltageEnabled);
}

// The setting is read as base 16, and only 0 through 8 give an index. "9" and "a" (10) are out of
// range and give -1, "-1" gives -1, and an empty text gives 0.
TEST_F(PagesTest, FrequencySettingIsBase16WithinTheNineEntries) {
  const std::pair<const char*, int> kCases[] = {{"5", 5}, {"8", 8}, {"9", -1}, {"a", -1}, {"", 0},
                                                {"-1", -1}};
  for (const auto& [text, index] : kCases) EXPECT_EQ(FrequencyIndexFromSetting(text), index) << text;
}

}  // namespace
}  // namespace torvex::jobs
