/*
 * Holds the fixed chip catalog as a constexpr table. It answers lookups by menu id, caption, alias
 * key, model, or a code read back from a chip, and names the loader, transfer-thread and group
 * enums for display. Each lookup scans the table linearly and returns a pointer into it or null;
 * when several rows match, the first one wins. A read-back code goes first through its own small
 * table to a model name, then through the model lookup.
 */
#include "chips/catalog.h"

#include <algorithm>
#include <array>
#include <iterator>

namespace torvex::chips {
namespace {

// Code uses one value for both header layouts, while Codes takes separate values for the short and
// long layouts. Rows without a code hold std::nullopt.
constexpr std::optional<ChipCode> Code(std::uint16_t code) { return ChipCode{code, code}; }
constexpr std::optional<ChipCode> Codes(std::uint16_t shortLayout, std::uint16_t longLayout) {
  return ChipCode{shortLayout, longLayout};
}

using enum Loader;
using enum TransferThread;
using G = Group;

// Device-menu order; the menu position is the row index, Q4TZ9X has no menu entry.
// pos, id, caption, model, alias key, slot, variant, decoder, loader, thread, code, group
constexpr ChipModel kCatalog[] = {
    {0, 32785, "CHIPK2D3", "K2D3", "ZOLK2D3", 3, 0, 3, BuiltIn, SendImageThread, Code(0x4AD3), G::K2BuiltIn},
    {1, 32806, "CHIPK2F5", "K2F5", "RUZE2R5", 13, 0, 17, K2F5, SendImageThread, Code(0x4AF5), G::Bit14},
    {2, 32794, "CHIPK2E8", "K2E8", "DARA2R8", 11, 0, 17, K2E8F2N31, SendImageThread, Code(0x4AE8), G::Bit14},
    {3, 32792, "CHIPP8J06", "P8J06", "ZOLP8J06", 9, 0, 9, P8, SendImageThread, Code(0x8E06), G::P8},
    {4, 32793, "CHIPP8J03", "P8J03", "ZOLP8J03", 10, 0, 10, P8, SendImageThread, Code(0x8E03), G::P8},
    {5, 32781, "CHIPM6A2", "M6A2", "ZOLM6A2", 4, 0, 4, M6A2, BlocksOrImage, Code(0x6DA2), G::M6},
    {6, 32815, "CHIPN3W27", "N3W27", "ZOLN3W27", 28, 0, 18, N3W27, SendImageThread, Code(0x3B27), G::Bit14},
    {7, 32809, "CHIPN3W14", "N3W14", "ZOLN3W14", 27, 0, 17, N3W14, SendImageThread, Code(0x3B14), G::Bit14},
    {8, 32819, "CHIPN3W14E", "N3W14E", "ZOLN3W14E", 27, 0, 17, N3W14, SendImageThread, Code(0x3B14), G::Bit14},
    {9, 32805, "CHIPQ4T23B", "Q4T23B", "ZOLQ4T23B", 17, 0, 12, Q4T23B, SendImageThread, Code(0x9D3B), G::Q4},
    {10, 32808, "CHIPQ4T23A", "Q4T23A", "ZOLQ4T23A", 18, 0, 12, Q4T23A, SendImageThread, Code(0x9D3A), G::Q4},
    {11, 32795, "CHIPQ4T23", "Q4T23", "ZOLQ4T23", 15, 0, 12, Q4T23Group, SendImageThread, Code(0x7C23), G::Q4},
    {12, 32816, "CHIPQ4T23C", "Q4T23C", "ZOLQ4T23C", 19, 0, 12, Q4T23C, SendImageThread, Code(0x7C23), G::Q4},
    {13, 32813, "CHIPF2N47", "F2N47", "F2N47", 33, 1, 12, Q4T23Group, SendImageThread, Code(0x9D4A), G::Q4},
    {14, 32811, "CHIPQ4T82", "Q4T82", "ZOLQ4T82", 31, 0, 13, Q4T82, SendImageThread, Code(0x7C82), G::Q4},
    {15, 32810, "CHIPQ4T69", "Q4T69", "ZOLQ4T69", 29, 0, 12, Q4T69Q4T007, SendImageThread, Code(0x7C69), G::Q4},
    {16, 32817, "CHIPQ4TZ91", "Q4TZ91", "ZOLQ4TZ91", 20, 0, 12, Q4TZ91, SendImageThread, Code(0x7C23), G::Q4},
    {17, 32803, "CHIPQ4T35", "Q4T35", "ZOLQ4T35", 21, 0, 14, Q4T35, SendBlocksThread, Code(0x7C35), G::Q4},
    {18, 32820, "CHIPN3W14V2", "N3W14V2", "ZOLN3W14V2", 27, 1, 17, N3W14, SendImageThread, Codes(0x3B2C, 0x3B14), G::Bit14},
    {19, 32822, "CHIPN3W14V20", "N3W14V20", "ZOLN3W14V20", 27, 2, 17, N3W14, SendImageThread, Codes(0xB3C2, 0x3B14), G::Bit14},
    {20, 32783, "CHIPK2A1", "K2A1", "ZOLK2A1", 2, 0, 1, BuiltIn, SendImageThread, Code(0x4AA1), G::K2BuiltIn},
    {21, 32784, "CHIPK2B4", "K2B4", "ZEDI2R4", 1, 0, 2, BuiltIn, SendImageThread, Code(0x4AB4), G::K2BuiltIn},
    {22, 32788, "CHIPK2C7", "K2C7", "ZOLK2C7", 5, 0, 8, BuiltIn, SendImageThread, Code(0x4AC7), G::K2BuiltIn},
    {23, 32818, "CHIPL5Q80", "L5Q80", "RIRI5D80", 12, 0, 17, L5Q80, SendImageThread, Code(0x5C80), G::Bit14},
    {24, 32786, "CHIPM6B5", "M6B5", "ZOLM6B5", 7, 0, 5, M6Group, SendImageThread, Code(0x6DB5), G::M6},
    {25, 32790, "CHIPM6C1", "M6C1", "ZOLM6C1", 8, 0, 6, M6Group, SendImageThread, Code(0x6DC1), G::M6},
    {26, 32789, "CHIPM6D9", "M6D9", "ZOLM6D9", 6, 0, 7, M6Group, SendImageThread, Code(0x6DD9), G::M6},
    {27, 32802, "CHIPQ4T11", "Q4T11", "ZOLQ4T11", 14, 0, 11, Q4T11Q4T58, SendImageThread, Code(0x7C23), G::Q4},
    {28, 32804, "CHIPQ4T58", "Q4T58", "ZOLQ4T46", 22, 0, 15, Q4T11Q4T58, SendImageThread, Code(0x7C23), G::Q4},
    {29, 32796, "CHIPR7G04", "R7G04", "ZOLR7G04", 23, 0, 16, R7, SendBlocksThread, Code(0x7604), G::R7Charger},
    {30, 32807, "CHIPR7G08", "R7G08", "ZOLR7G08", 24, 0, 16, R7, SendBlocksThread, Code(0x7608), G::R7Charger},
    {31, 32814, "CHIPQ4T007", "Q4T007", "ZOLQ4T007", 30, 0, 12, Q4T69Q4T007, SendImageThread, Code(0x7C69), G::Q4},
    {32, 32812, "CHIPF2N31", "F2N31", "F2N31", 32, 1, 17, K2E8F2N31, SendImageThread, Code(0x031F), G::Bit14},
    {33, 32797, "CHIPS5V2", "S5V2", "ZOLS5V2", 26, 0, 19, S5V2, SendPagesThread, std::nullopt, G::S5V2},
    {34, 32800, "CHIPS5V2_IN", "S5V2_IN", "", 25, 0, 19, S5V2, SendPagesThread, std::nullopt, G::S5V2},
    {35, 32821, "CHIPQ4T69B", "Q4T69B", "ZOLQ4T69B", 29, 0, 12, Q4T69Q4T007, SendImageThread, Code(0x7C69), G::Q4},
    {36, 32823, "CHIPQ4T82C", "Q4T82C", "ZOLQ4T82C", 31, 0, 13, Q4T82, SendImageThread, Code(0x7C82), G::Q4},
    {-1, 0, "CHIPQ4TZ9X", "Q4TZ9X", "", 16, 2, 12, Q4T23Group, SendImageThread, Code(0x7C23), G::Q4},
};

// A read-back code and the model name it selects; the name is resolved through FindByModel.
struct Detection {
  std::uint16_t code;
  std::string_view model;
};

// Codes read back from a chip and the entry each selects; several K2 codes select K2E8 on
// purpose, so this is not the inverse of the code column.
constexpr Detection kDetections[] = {
    {0x031F, "F2N31"}, {0x047F, "F2N47"}, {0x4A9E, "K2E8"},
    {0x4AA1, "K2E8"},  {0x4AC7, "K2E8"},  {0x4AF5, "K2E8"},
};

// Scans in table order, so where rows share a key the earlier row is returned. The pointer refers
// to the static table and stays valid for the whole program.
template <typename Pred>
const ChipModel* FindIf(Pred pred) {
  const auto it = std::find_if(std::begin(kCatalog), std::end(kCatalog), pred);
  return it == std::end(kCatalog) ? nullptr : &*it;
}

}  // namespace

// The whole table in menu order, including the final row that has no menu entry.
std::span<const ChipModel> Catalog() { return kCatalog; }

// Ids that appear in no row give null.
const ChipModel* FindByMenuId(int menuId) {
  if (menuId == 0) return nullptr;  // 0 marks "no menu entry", never a real id
  return FindIf([menuId](const ChipModel& m) { return m.menuId == menuId; });
}

// Matches the caption column exactly, so a bare model name does not match here.
const ChipModel* FindByIniName(std::string_view caption) {
  return FindIf([caption](const ChipModel& m) { return m.caption == caption; });
}

// Two rows have an empty alias key, so without this check an empty key would return the first of
// them.
const ChipModel* FindByAliasKey(std::string_view key) {
  if (key.empty()) return nullptr;  // empty means "no key" in the table
  return FindIf([key](const ChipModel& m) { return m.aliasKey == key; });
}

// Matches either the model or the caption column, so both "K2E8" and "CHIPK2E8" give the row at
// position 2.
const ChipModel* FindByModel(std::string_view modelOrCaption) {
  return FindIf([modelOrCaption](const ChipModel& m) {
    return m.model == modelOrCaption || m.caption == modelOrCaption;
  });
}

// Only codes listed in kDetections are recognised, and any other code gives null even when a
// catalog row carries it. 0x4AF5 gives the K2E8 row, not the K2F5 row whose code column holds it.
const ChipModel* FindByDetectedCode(std::uint16_t code) {
  for (const Detection& d : kDetections) {
    if (d.code == code) return FindByModel(d.model);
  }
  return nullptr;
}

// Each Loader enumerator has its own case. The trailing return covers values outside the
// enumeration, such as an integer cast to Loader.
std::string_view LoaderName(Loader loader) {
  switch (loader) {
    case BuiltIn: return "built-in";
    case K2F5: return "K2F5";
    case K2E8F2N31: return "K2E8/F2N31";
    case P8: return "P8J03/P8J06";
    case M6A2: return "M6A2";
    case N3W27: return "N3W27";
    case N3W14: return "N3W14";
    case Q4T23B: return "Q4T23B";
    case Q4T23A: return "Q4T23A";
    case Q4T23Group: return "Q4T23 group";
    case Q4T23C: return "Q4T23C";
    case Q4T82: return "Q4T82";
    case Q4T69Q4T007: return "Q4T69/Q4T007";
    case Q4TZ91: return "Q4TZ91";
    case Q4T35: return "Q4T35";
    case L5Q80: return "L5Q80";
    case M6Group: return "M6 group";
    case Q4T11Q4T58: return "Q4T11/Q4T58";
    case R7: return "R7G04/R7G08";
    case S5V2: return "S5V2";
  }
  return "unknown loader";
}

// As with LoaderName, the fallback is reached only by values outside the enumeration.
std::string_view ThreadName(TransferThread thread) {
  switch (thread) {
    case SendImageThread: return "SendImageThread";
    case SendBlocksThread: return "SendBlocksThread";
    case SendPagesThread: return "SendPagesThread";
    case BlocksOrImage: return "SendBlocksThread or SendImageThread";
  }
  return "unknown thread";
}

// Same pattern as the other name lookups: one case per enumerator, plus a fallback for values
// outside Group.
std::string_view GroupName(Group group) {
  switch (group) {
    case G::K2BuiltIn: return "K2 built-in";
    case G::Bit14: return "14-bit group with two header layouts";
    case G::P8: return "P8";
    case G::M6: return "M6";
    case G::Q4: return "Q4";
    case G::R7Charger: return "R7 charger";
    case G::S5V2: return "S5V2";
  }
  return "unknown group";
}

}  // namespace torvex::chips
