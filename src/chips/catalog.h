// The fixed table of chip models: menu entry, stored name, selection slot, decoder, loader,
// transfer thread and the identification code each model's loader sends.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace torvex::chips {

enum class Loader {
  BuiltIn,        // K2A1, K2B4, K2C7, K2D3
  K2F5,
  K2E8F2N31,      // variant 0 K2E8, 1 F2N31
  P8,             // P8J03, P8J06
  M6A2,
  N3W27,
  N3W14,          // all four N3W14 models
  Q4T23B,
  Q4T23A,
  Q4T23Group,     // variant 0 Q4T23, 1 F2N47, 2 Q4TZ9X
  Q4T23C,
  Q4T82,
  Q4T69Q4T007,
  Q4TZ91,
  Q4T35,
  L5Q80,
  M6Group,        // M6B5, M6C1, M6D9
  Q4T11Q4T58,
  R7,             // R7G04, R7G08
  S5V2,           // S5V2, S5V2_IN
};

enum class TransferThread {
  SendImageThread,
  SendBlocksThread,
  SendPagesThread,
  BlocksOrImage,  // M6A2: SendBlocksThread for a 0x8000-byte image, SendImageThread otherwise
};

enum class Group { K2BuiltIn, Bit14, P8, M6, Q4, R7Charger, S5V2 };

struct ChipCode {
  std::uint16_t shortLayout;  // the code sent with the short parameter block (or the only code)
  std::uint16_t longLayout;   // the code sent with the long block; equal to shortLayout for most
};

struct ChipModel {
  int menuPosition;                 // 0 = top of the Device menu; -1 = no menu entry
  int menuId;                       // Device menu command id; 0 = none
  std::string_view caption;         // menu text and the stored DEVICE name ("CHIP" + model)
  std::string_view model;           // model code, e.g. "K2B4"
  std::string_view aliasKey;        // relabelling key; empty = none
  int slot;                         // selection slot 1..33
  int variant;                      // N3W14 variant 0..2 for slot 27; loader variant elsewhere; 0 otherwise
  int decoder;                      // decoder instance 1..19
  Loader loader;
  TransferThread thread;
  std::optional<ChipCode> code;     // none for the S5V2 models
  Group group;
};

// All 38 models in Device-menu order, Q4TZ9X (no menu entry) last.
std::span<const ChipModel> Catalog();

const ChipModel* FindByMenuId(int menuId);
const ChipModel* FindByIniName(std::string_view caption);      // exact, case-sensitive
const ChipModel* FindByAliasKey(std::string_view key);          // exact, case-sensitive
const ChipModel* FindByModel(std::string_view modelOrCaption);  // "K2B4" or "CHIPK2B4"
// Auto-detection: the Device entry a detected chip code selects; nullptr for unknown codes.
const ChipModel* FindByDetectedCode(std::uint16_t code);

std::string_view LoaderName(Loader loader);           // e.g. "Q4T23 group"
std::string_view ThreadName(TransferThread thread);   // e.g. "SendImageThread"
std::string_view GroupName(Group group);

// Selection slots 1..33 plus the N3W14 variant (slot 34). Exactly one slot is set after a
// selection; K2B4 (slot 1) is set at construction.
class ChipFlags final {
 public:
  static constexpr int kSlots = 33;

  ChipFlags();

  // Sets the slots from a stored chip name: slot 27 for the four N3W14 names (and the variant:
  // 1 for V2, 2 for V20, 0 otherwise), slot 29 for Q4T69/Q4T69B, slot 31 for Q4T82/Q4T82C.
  // Slot 16 (Q4TZ9X) is never set this way; an unknown name clears every slot.
  void SetChipFlags(std::string_view iniName);

  // Sets exactly the model's own slot (and the N3W14 variant for slot 27). Unlike SetChipFlags
  // this reaches Q4TZ9X too; the headless tools use it to act for any catalog model.
  void Select(const ChipModel& model);

  bool IsSet(int slot) const;
  int Variant() const { return m_variant; }
  // The one set slot, or 0 when none is set.
  int SetSlot() const;

  // The decoder instance the configuration decode runs for the set slots, testing them in the
  // decoder's fixed order; 0 when no slot is set.
  int DecoderInstance() const;

 private:
  int m_slots[kSlots + 1] = {};  // index 0 unused
  int m_variant = 0;
};

}  // namespace torvex::chips
