/*
 * Holds one selection row per Device-menu model as a constant table, plus the pin lists for the
 * CKOE combo, and answers lookups on them. SelectionFor finds a row by model code with a linear
 * search and falls back to the Q4T23 row. The caption helpers turn catalog codes into the spelling
 * the captions show. FindStoredPin matches a stored pin name against the 18-pin list by
 * case-insensitive prefix.
 */
#include "chips/selection.h"

#include <algorithm>
#include <cctype>
#include <iterator>

#include "image/text.h"

namespace torvex::chips {
namespace {

using enum EepromControls;
constexpr PinList kPinsSame = PinList::Unchanged;
constexpr PinList kPins18 = PinList::Pins18Stored;
constexpr PinList kPins24List = PinList::Pins24;
constexpr PinList kPins8List = PinList::Pins8;

// The "none" values of the optional columns: a row using them leaves the frequency index, its
// enabled state and the UID controls as they were (Q4T35 is the only such row).
constexpr std::optional<int> kKeep = std::nullopt;
constexpr std::optional<bool> kSame = std::nullopt;
// One flag per fuse-page control, in the order 1049, 1024, 1025, 1026; kFuseSizeOnly hides only
// 1024.
constexpr std::array<bool, 4> kFuseHidden{false, false, false, false};
constexpr std::array<bool, 4> kFuseShown{true, true, true, true};
constexpr std::array<bool, 4> kFuseSizeOnly{true, false, true, true};  // "shss"

// Device-menu order. model, re-layout, label key, 1045 index, 1045 enabled, UID shown, fuse,
// EEPROM controls, combo 1093.
constexpr SelectionRow kRows[] = {
    {"K2D3", true, "ZOLK2D3", 5, false, false, kFuseHidden, Off, kPinsSame},
    {"K2F5", true, "RUZE2R5", 6, false, true, kFuseHidden, Off, kPinsSame},
    {"K2E8", true, "DARA2R8", 6, false, true, kFuseHidden, Off, kPinsSame},
    {"P8J06", true, "ZOLP8J06", 6, false, false, kFuseHidden, Off, kPinsSame},
    {"P8J03", true, "ZOLP8J03", 6, false, false, kFuseHidden, Off, kPinsSame},
    {"M6A2", true, "ZOLM6A2", 6, false, false, kFuseSizeOnly, Off, kPinsSame},
    {"N3W27", true, "ZOLN3W27", 6, false, true, kFuseHidden, Off, kPinsSame},
    {"N3W14", true, "ZOLN3W14", 6, false, true, kFuseHidden, Follow, kPinsSame},
    {"N3W14E", true, "ZOLN3W14E", 6, false, true, kFuseHidden, Follow, kPinsSame},
    {"Q4T23B", true, "ZOLQ4T23B", 6, false, true, kFuseHidden, Follow, kPins18},
    {"Q4T23A", true, "ZOLQ4T23A", 6, false, true, kFuseHidden, Follow, kPins18},
    {"Q4T23", true, "ZOLQ4T23", 6, false, true, kFuseHidden, Follow, kPins18},
    {"Q4T23C", true, "ZOLQ4T23C", 6, false, true, kFuseHidden, Follow, kPins18},
    {"F2N47", true, "F2N47", 6, false, true, kFuseHidden, Follow, kPins18},
    {"Q4T82", true, "ZOLQ4T82", 6, false, true, kFuseHidden, Follow, kPins18},
    {"Q4T69", true, "ZOLQ4T69", 6, false, true, kFuseHidden, Follow, kPins18},
    {"Q4TZ91", true, "ZOLQ4TZ91", 6, false, true, kFuseHidden, Follow, kPins18},
    {"Q4T35", true, "ZOLQ4T35", kKeep, kSame, kSame, kFuseHidden, Off, kPins24List},
    {"N3W14V2", true, "ZOLN3W14V2", 6, false, true, kFuseHidden, Follow, kPinsSame},
    {"N3W14V20", true, "ZOLN3W14V20", 6, false, true, kFuseHidden, Follow, kPinsSame},
    {"K2A1", true, "ZOLK2A1", 0, false, false, kFuseHidden, Off, kPinsSame},
    {"K2B4", true, "ZEDI2R4", 6, true, true, kFuseShown, Off, kPinsSame},
    {"K2C7", true, "ZOLK2C7", 6, true, true, kFuseShown, Off, kPinsSame},
    {"L5Q80", true, "RIRI5D80", 6, false, true, kFuseHidden, Off, kPinsSame},
    {"M6B5", true, "ZOLM6B5", 6, false, false, kFuseHidden, Off, kPinsSame},
    {"M6C1", true, "ZOLM6C1", 6, false, false, kFuseHidden, Off, kPinsSame},
    {"M6D9", true, "ZOLM6D9", 6, false, false, kFuseSizeOnly, Off, kPinsSame},
    {"Q4T11", false, "", 6, false, false, kFuseHidden, OffAndForce, kPins8List},
    {"Q4T58", false, "", 6, false, false, kFuseHidden, Off, kPins24List},
    {"R7G04", true, "ZOLR7G04", 6, false, false, kFuseHidden, Off, kPinsSame},
    {"R7G08", true, "ZOLR7G08", 6, false, false, kFuseHidden, Off, kPinsSame},
    {"Q4T007", false, "", 6, false, true, kFuseHidden, Follow, kPins18},
    {"F2N31", true, "F2N31", 6, false, true, kFuseHidden, Off, kPinsSame},
    {"S5V2", true, "ZOLS5V2", 5, true, true, kFuseHidden, Off, kPinsSame},
    {"S5V2_IN", true, "", 5, true, true, kFuseHidden, Unchanged, kPinsSame},
    {"Q4T69B", false, "", 6, false, true, kFuseHidden, Follow, kPins18},
    {"Q4T82C", true, "ZOLQ4T82C", 6, false, true, kFuseHidden, Follow, kPins18},
};

constexpr std::string_view kPinNames18[] = {"PA0", "PA1", "PA2", "PA3", "PA4", "PA5", "PB0", "PB1", "PB2",
                                        "PB3", "PB4", "PB5", "PC0", "PC1", "PC2", "PC3", "PC4", "PC5"};
// The 24-pin list fills the combo for the Q4T35 and Q4T58 rows, the 8-pin list for Q4T11; no
// stored pin is looked up in either.
constexpr std::string_view kPinNames24[] = {"PA0", "PA1", "PA2", "PA3", "PA4", "PA5", "PA6", "PA7",
                                        "PB0", "PB1", "PB2", "PB3", "PB4", "PB5", "PB6", "PB7",
                                        "PC0", "PC1", "PC2", "PC3", "PC4", "PC5", "PC6", "PC7"};
constexpr std::string_view kPinNames8[] = {"PB0", "PB1", "PB2", "PB3", "PB4", "PB5", "PB6", "PB7"};

// Exact, case-sensitive match on the model code; returns the first matching row, or nullptr when
// none matches.
const SelectionRow* RowOf(std::string_view model) {
  const auto it = std::find_if(std::begin(kRows), std::end(kRows),
                               [model](const SelectionRow& r) { return r.model == model; });
  return it == std::end(kRows) ? nullptr : &*it;
}

// Upper-cases through unsigned char so bytes above 127 never reach toupper as negative values; a
// prefix longer than the text never matches, and an empty prefix always does.
bool StartsWithIgnoringCase(std::string_view text, std::string_view prefix) {
  if (prefix.size() > text.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (std::toupper(static_cast<unsigned char>(text[i])) != std::toupper(static_cast<unsigned char>(prefix[i]))) {
      return false;
    }
  }
  return true;
}

}  // namespace

const SelectionRow& SelectionFor(const ChipModel& model) {
  if (const SelectionRow* row = RowOf(model.model)) return *row;
  // Any code missing from the table gets the Q4T23 row, which the table holds, so this dereference
  // never sees nullptr.
  return *RowOf("Q4T23");  // Q4TZ9X: no menu entry, so no row of its own
}

std::span<const SelectionRow> SelectionRows() { return kRows; }

// Only these three models differ from their code; every other model is shown exactly as the
// catalog spells it.
std::string_view LabelModel(const ChipModel& model) {
  if (model.model == "P8J03") return "P8j03";
  if (model.model == "P8J06") return "P8j06";
  if (model.model == "S5V2_IN") return "S5V2";
  return model.model;
}

std::string CalibrationGroupCaption(const ChipModel& model) {
  // F2N47 is captioned as Q4T23; every other model goes through LabelModel, so P8J03 shows as
  // "CHIP:P8j03 ...".
  const std::string_view shown = model.model == "F2N47" ? std::string_view("Q4T23") : LabelModel(model);
  return CalibrationGroupCaption(shown);
}

// Always the Chinese form: the window takes the name back out of it and shows the caption in
// the language of the moment, following a switch.
std::string CalibrationGroupCaption(std::string_view shown) {
  // The std::string copy gives Format a null-terminated %s argument, which a string_view need not
  // have.
  return image::Format("CHIP:%s 校准信息", std::string(shown).c_str());  // not translated: the window translates it
}

// Unchanged gives an empty span, so a caller filling combo 1093 from it adds nothing; the other
// spans view static arrays.
std::span<const std::string_view> PinEntries(PinList list) {
  switch (list) {
    case PinList::Pins18Stored: return kPinNames18;
    case PinList::Pins24: return kPinNames24;
    case PinList::Pins8: return kPinNames8;
    case PinList::Unchanged: break;
  }
  return {};
}

// Starting at k = 1 and taking k % 18 visits entries 1..17 and then 0. So a stored "pc" selects
// "PC0" at 12, and "PA" selects "PA1" at 1 rather than "PA0".
std::optional<int> FindStoredPin(std::string_view stored) {
  // An empty value would be a prefix of every entry, so it is refused first.
  if (stored.empty()) return std::nullopt;
  const int n = static_cast<int>(std::size(kPinNames18));
  for (int k = 1; k <= n; ++k) {
    const int i = k % n;
    if (StartsWithIgnoringCase(kPinNames18[i], stored)) return i;
  }
  return std::nullopt;
}

}  // namespace torvex::chips
