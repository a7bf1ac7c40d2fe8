/*
 * Checks the chip catalog and ChipFlags against a hand-written copy of the product's chip table.
 * Catalog() yields the rows in Device-menu order, and each Find* lookup must return a pointer into
 * those same rows, so the tests compare addresses rather than copies. ChipFlags holds one selected
 * slot, a decoder instance and an N3W14 variant. Select takes a catalog row and SetChipFlags takes
 * a stored caption. The tests seed a known variant first, so it is visible whether a selection
 * changes the variant or keeps it. The helpers Row and SetSlots read the catalog and the flags
 * directly, so they do not depend on the lookups under test.
 */
#include "chips/catalog.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace torvex::chips {
namespace {

// Rows in kChipTable: 37 with a Device entry, plus Q4TZ9X, which has none (menuId 0).
constexpr std::size_t kModelCount = 38;

// Looks a row up without going through the lookups under test.
const ChipModel& Row(std::string_view model) {
  // A plain linear scan that compares only the model field.
  for (const ChipModel& m : Catalog()) {
    if (m.model == model) return m;
  }
  ADD_FAILURE() << "no catalog row for " << model;
  // A miss marks the test failed but lets it continue. Returning the first row keeps the returned
  // reference valid, so a missing row shows up as wrong values instead of a crash.
  return Catalog().front();
}

std::vector<int> SetSlots(const ChipFlags& flags) {
  std::vector<int> slots;
  // Probes slot 0 and kSlots + 1 as well as 1..kSlots, so a flag set outside the valid range still
  // appears in the result instead of being missed.
  for (int slot = 0; slot <= ChipFlags::kSlots + 1; ++slot) {
    if (flags.IsSet(slot)) slots.push_back(slot);
  }
  return slots;
}

// The chip table as the product documents it, written out by hand in Device-menu order, so the
// catalog and the selection are checked against values that do not come from them.
struct ChipRow {
  std::string_view caption;
  std::string_view model;
  int slot;
  int decoder;
  int menuId;   // 0: no Device entry
  int variant;  // the N3W14 variant on slot 27; the loader variant of K2E8/F2N31 and the Q4T23 group
};
// In the variant column, N3W14V2 and N3W14V20 (slot 27) have 1 and 2, F2N47 and F2N31 have 1, and
// Q4TZ9X has 2. Every other row has 0.
constexpr ChipRow kChipTable[] = {
    {"CHIPK2D3", "K2D3", 3, 3, 32785, 0},           {"CHIPK2F5", "K2F5", 13, 17, 32806, 0},
    {"CHIPK2E8", "K2E8", 11, 17, 32794, 0},         {"CHIPP8J06", "P8J06", 9, 9, 32792, 0},
    {"CHIPP8J03", "P8J03", 10, 10, 32793, 0},       {"CHIPM6A2", "M6A2", 4, 4, 32781, 0},
    {"CHIPN3W27", "N3W27", 28, 18, 32815, 0},       {"CHIPN3W14", "N3W14", 27, 17, 32809, 0},
    {"CHIPN3W14E", "N3W14E", 27, 17, 32819, 0},     {"CHIPQ4T23B", "Q4T23B", 17, 12, 32805, 0},
    {"CHIPQ4T23A", "Q4T23A", 18, 12, 32808, 0},     {"CHIPQ4T23", "Q4T23", 15, 12, 32795, 0},
    {"CHIPQ4T23C", "Q4T23C", 19, 12, 32816, 0},     {"CHIPF2N47", "F2N47", 33, 12, 32813, 1},
    {"CHIPQ4T82", "Q4T82", 31, 13, 32811, 0},       {"CHIPQ4T69", "Q4T69", 29, 12, 32810, 0},
    {"CHIPQ4TZ91", "Q4TZ91", 20, 12, 32817, 0},     {"CHIPQ4T35", "Q4T35", 21, 14, 32803, 0},
    {"CHIPN3W14V2", "N3W14V2", 27, 17, 32820, 1},   {"CHIPN3W14V20", "N3W14V20", 27, 17, 32822, 2},
    {"CHIPK2A1", "K2A1", 2, 1, 32783, 0},           {"CHIPK2B4", "K2B4", 1, 2, 32784, 0},
    {"CHIPK2C7", "K2C7", 5, 8, 32788, 0},           {"CHIPL5Q80", "L5Q80", 12, 17, 32818, 0},
    {"CHIPM6B5", "M6B5", 7, 5, 32786, 0},           {"CHIPM6C1", "M6C1", 8, 6, 32790, 0},
    {"CHIPM6D9", "M6D9", 6, 7, 32789, 0},           {"CHIPQ4T11", "Q4T11", 14, 11, 32802, 0},
    {"CHIPQ4T58", "Q4T58", 22, 15, 32804, 0},       {"CHIPR7G04", "R7G04", 23, 16, 32796, 0},
    {"CHIPR7G08", "R7G08", 24, 16, 32807, 0},       {"CHIPQ4T007", "Q4T007", 30, 12, 32814, 0},
    {"CHIPF2N31", "F2N31", 32, 17, 32812, 1},       {"CHIPS5V2", "S5V2", 26, 19, 32797, 0},
    {"CHIPS5V2_IN", "S5V2_IN", 25, 19, 32800, 0},   {"CHIPQ4T69B", "Q4T69B", 29, 12, 32821, 0},
    {"CHIPQ4T82C", "Q4T82C", 31, 13, 32823, 0},     {"CHIPQ4TZ9X", "Q4TZ9X", 16, 12, 0, 2},
};

// Each model's row, and what selecting it does: by menu (Select) and by stored name
// (SetChipFlags). Both start from N3W14V20, so a variant left alone shows as 2.
TEST(ChipTable, EveryModelIsCatalogedAndSelectedAsTheTableSays) {
  const auto catalog = Catalog();
  // Asserting first stops the loop before it indexes past the end of kChipTable.
  ASSERT_EQ(catalog.size(), std::size(kChipTable));
  for (std::size_t i = 0; i < catalog.size(); ++i) {
    const ChipRow& row = kChipTable[i];
    SCOPED_TRACE(std::string(row.caption));
    const ChipModel& m = catalog[i];
    EXPECT_EQ(m.caption, row.caption);
    EXPECT_EQ(m.model, row.model);
    EXPECT_EQ(m.slot, row.slot);
    EXPECT_EQ(m.decoder, row.decoder);
    EXPECT_EQ(m.menuId, row.menuId);
    // Because the table is in menu order, a listed row's menu position is its index. The one
    // unlisted row must report -1.
    EXPECT_EQ(m.menuPosition, row.menuId == 0 ? -1 : static_cast<int>(i));
    EXPECT_EQ(m.variant, row.variant);
    // The menu-id lookup must hand back the catalog's own row, not an equal copy.
    if (row.menuId != 0) { EXPECT_EQ(FindByMenuId(row.menuId), &m); }

    // Only slot-27 models carry their variant into ChipFlags. Every other selection keeps the 2
    // left by N3W14V20. For example, F2N47 has variant 1 in its row but still reads 2 after
    // selection.
    const int variantAfter = row.slot == 27 ? row.variant : 2;
    ChipFlags selected;
    // Seeding with N3W14V20 starts the flags at variant 2 on slot 27. A later selection that keeps
    // the variant is then distinguishable from one that resets it to 0.
    selected.Select(*FindByModel("N3W14V20"));
    selected.Select(m);
    // Exactly one slot may be set, so the seed's slot 27 must be cleared rather than left beside
    // the new slot.
    EXPECT_EQ(SetSlots(selected), std::vector<int>{row.slot});
    EXPECT_EQ(selected.SetSlot(), row.slot);
    EXPECT_EQ(selected.DecoderInstance(), row.decoder);
    EXPECT_EQ(selected.Variant(), variantAfter);

    // The stored name selects the same, except for the model without a Device entry, whose
    // name selects nothing.
    ChipFlags named;
    named.SetChipFlags("CHIPN3W14V20");
    named.SetChipFlags(row.caption);
    // Q4TZ9X's caption is not accepted by SetChipFlags. The seed's slot is still cleared, leaving
    // no slot set and decoder 0, while the variant stays at 2.
    const bool listed = row.menuId != 0;
    EXPECT_EQ(SetSlots(named), listed ? std::vector<int>{row.slot} : std::vector<int>{});
    EXPECT_EQ(named.DecoderInstance(), listed ? row.decoder : 0);
    EXPECT_EQ(named.Variant(), variantAfter);
  }
}

// ---- Table integrity ----

TEST(CatalogTable, MenuPositionsAreContiguousInOrderWithUnlistedModelLast) {
  const auto catalog = Catalog();
  ASSERT_EQ(catalog.size(), kModelCount);
  // The i + 1 bound skips the last row, which is checked separately as the unlisted one.
  for (std::size_t i = 0; i + 1 < catalog.size(); ++i) {
    EXPECT_EQ(catalog[i].menuPosition, static_cast<int>(i)) << catalog[i].model;
  }
  EXPECT_EQ(catalog.back().model, "Q4TZ9X");
  EXPECT_EQ(catalog.back().menuPosition, -1);
  EXPECT_EQ(catalog.back().menuId, 0);
}

TEST(CatalogTable, MenuIdsCaptionsModelsAndAliasKeysAreUnique) {
  std::set<int> ids;
  std::set<std::string_view> captions, models, keys;
  for (const ChipModel& m : Catalog()) {
    // Only listed rows need a nonzero, unique menu id. The unlisted row's 0 takes no part in the
    // uniqueness check.
    if (m.menuPosition >= 0) {
      EXPECT_NE(m.menuId, 0) << m.model;
      EXPECT_TRUE(ids.insert(m.menuId).second) << "duplicate menu id " << m.menuId;
    }
    EXPECT_TRUE(captions.insert(m.caption).second) << m.caption;
    EXPECT_TRUE(models.insert(m.model).second) << m.model;
    // Rows without an alias key (S5V2_IN and Q4TZ9X) are skipped, so an empty key is never
    // reported as a duplicate.
    if (!m.aliasKey.empty()) { EXPECT_TRUE(keys.insert(m.aliasKey).second) << m.aliasKey; }
  }
}

TEST(CatalogTable, CaptionIsChipPlusModel) {
  for (const ChipModel& m : Catalog()) {
    EXPECT_EQ(m.caption, "CHIP" + std::string(m.model));
  }
}

TEST(CatalogTable, EverySlotIsUsedAndOnlyTheKnownSlotsAreShared) {
  std::map<int, int> users;
  for (const ChipModel& m : Catalog()) {
    EXPECT_GE(m.slot, 1) << m.model;
    EXPECT_LE(m.slot, ChipFlags::kSlots) << m.model;
    ++users[m.slot];
  }
  // Slot 27 is shared by N3W14, N3W14E, N3W14V2 and N3W14V20. Slot 29 is shared by Q4T69 and
  // Q4T69B, and slot 31 by Q4T82 and Q4T82C. Every other slot has exactly one model.
  const std::map<int, int> shared = {{27, 4}, {29, 2}, {31, 2}};
  for (int slot = 1; slot <= ChipFlags::kSlots; ++slot) {
    const auto it = shared.find(slot);
    // operator[] inserts 0 for a slot no row uses, so an unused slot fails this check instead of
    // being skipped.
    EXPECT_EQ(users[slot], it == shared.end() ? 1 : it->second) << "slot " << slot;
  }
}

TEST(CatalogTable, EveryDecoderInstanceIsUsed) {
  std::set<int> decoders;
  for (const ChipModel& m : Catalog()) decoders.insert(m.decoder);
  // Nineteen distinct values whose smallest is 1 and largest is 19 can only be 1..19, so no
  // decoder number is skipped.
  EXPECT_EQ(decoders.size(), 19u);
  EXPECT_EQ(*decoders.begin(), 1);
  EXPECT_EQ(*decoders.rbegin(), 19);
}

TEST(CatalogTable, VariantsTellApartModelsSharingALoader) {
  // Only these loaders serve several models told apart by the variant.
  const std::set<Loader> variantLoaders = {Loader::K2E8F2N31, Loader::Q4T23Group};
  std::map<Loader, std::set<int>> seen;
  for (const ChipModel& m : Catalog()) {
    // Variants must be unique within each shared loader; any other loader must have variant 0.
    if (m.loader == Loader::N3W14) continue;  // its variant rides on the shared slot instead
    if (variantLoaders.count(m.loader) != 0) {
      EXPECT_TRUE(seen[m.loader].insert(m.variant).second) << m.model;
    } else {
      EXPECT_EQ(m.variant, 0) << m.model;
    }
  }
  std::set<int> n3w14Variants;
  for (const ChipModel& m : Catalog()) {
    // Every slot-27 row must use the N3W14 loader. Their variants together are exactly {0, 1, 2},
    // since N3W14 and N3W14E both have 0.
    if (m.slot == 27) {
      EXPECT_EQ(m.loader, Loader::N3W14) << m.model;
      n3w14Variants.insert(m.variant);
    }
  }
  EXPECT_EQ(n3w14Variants, (std::set<int>{0, 1, 2}));
}

TEST(CatalogTable, CodesArePresentExceptForPageLoadersAndDifferOnlyForN3W14Revisions) {
  for (const ChipModel& m : Catalog()) {
    // A code exists exactly when the row does not use SendPagesThread.
    EXPECT_EQ(m.code.has_value(), m.thread != TransferThread::SendPagesThread) << m.model;
    if (!m.code) continue;
    const bool twoLayouts = m.model == "N3W14V2" || m.model == "N3W14V20";
    EXPECT_EQ(m.code->shortLayout != m.code->longLayout, twoLayouts) << m.model;
  }
  // The two later N3W14 revisions are the only rows whose short and long layouts differ. The long
  // layout of each is N3W14's short layout.
  EXPECT_EQ(Row("N3W14V2").code->longLayout, Row("N3W14").code->shortLayout);
  EXPECT_EQ(Row("N3W14V20").code->longLayout, Row("N3W14").code->shortLayout);
}

// ---- Lookups ----

TEST(CatalogLookup, EveryRowIsFoundByEachOfItsKeys) {
  for (const ChipModel& m : Catalog()) {
    EXPECT_EQ(FindByIniName(m.caption), &m) << m.caption;
    EXPECT_EQ(FindByModel(m.model), &m) << m.model;
    // FindByModel accepts the caption as well as the bare model name.
    EXPECT_EQ(FindByModel(m.caption), &m) << m.caption;
    if (m.menuId != 0) { EXPECT_EQ(FindByMenuId(m.menuId), &m) << m.menuId; }
    if (!m.aliasKey.empty()) { EXPECT_EQ(FindByAliasKey(m.aliasKey), &m) << m.aliasKey; }
  }
}

TEST(CatalogLookup, MissesAreNull) {
  EXPECT_EQ(FindByMenuId(0), nullptr);
  EXPECT_EQ(FindByMenuId(-1), nullptr);
  // 32781 and 32823 are the lowest and highest menu ids in the table, so these two probes sit just
  // outside that range.
  EXPECT_EQ(FindByMenuId(32780), nullptr);
  EXPECT_EQ(FindByMenuId(32824), nullptr);

  // Ini-name lookup is an exact, case-sensitive match. A lowercase name, a truncated name, a
  // trailing space, the bare prefix and a bare model name all miss.
  for (std::string_view name : {"", "chipk2b4", "CHIPk2B4", "K2B4", "CHIPK2B", "CHIPK2B4 ", "CHIP"}) {
    EXPECT_EQ(FindByIniName(name), nullptr) << '"' << name << '"';
  }
  // Model lookup is case-sensitive too, and an alias key is not a model name.
  for (std::string_view name : {"", "k2b4", "chipk2b4", "K2B", "CHIP", "ZEDI2R4"}) {
    EXPECT_EQ(FindByModel(name), nullptr) << '"' << name << '"';
  }
  // Key lookup misses the empty key, plausible keys that no row carries, and a caption.
  for (std::string_view key : {"", "zedi2r4", "ZOLQ4T58", "ZOLS5V2_IN", "ZOLQ4TZ9X", "CHIPK2B4"}) {
    EXPECT_EQ(FindByAliasKey(key), nullptr) << '"' << key << '"';
  }
}

TEST(CatalogLookup, AliasKeysThatDoNotFollowTheModelName) {
  // Each key must resolve to the named model. Some keys bear no resemblance to their model, while
  // F2N31 and F2N47 use the bare model name as their key.
  const struct {
    std::string_view key;
    std::string_view model;
  } cases[] = {
      {"ZOLQ4T46", "Q4T58"}, {"ZEDI2R4", "K2B4"}, {"RIRI5D80", "L5Q80"},
      {"F2N31", "F2N31"},    {"F2N47", "F2N47"},
  };
  for (const auto& c : cases) {
    const ChipModel* found = FindByAliasKey(c.key);
    ASSERT_NE(found, nullptr) << c.key;
    EXPECT_EQ(found->model, c.model) << c.key;
  }
  // These two rows have no alias key at all.
  EXPECT_TRUE(Row("S5V2_IN").aliasKey.empty());
  EXPECT_TRUE(Row("Q4TZ9X").aliasKey.empty());
}

TEST(CatalogLookup, AutoDetection) {
  // Detection codes form their own set, separate from model codes. 0x031E and 0x0320 bracket
  // 0x031F to show that only an exact match is detected, and four different codes all resolve to
  // K2E8.
  const struct {
    std::uint16_t code;
    std::string_view model;  // empty = not detected
  } cases[] = {
      {0x031F, "F2N31"}, {0x047F, "F2N47"}, {0x4A9E, "K2E8"}, {0x4AA1, "K2E8"},
      {0x4AC7, "K2E8"},  {0x4AF5, "K2E8"},
      // Model codes that are not detection codes.
      {0x4AE8, ""}, {0x4AB4, ""}, {0x4AD3, ""}, {0x9D4A, ""}, {0x7C23, ""},
      {0x0000, ""}, {0xFFFF, ""}, {0x031E, ""}, {0x0320, ""},
  };
  for (const auto& c : cases) {
    const ChipModel* found = FindByDetectedCode(c.code);
    if (c.model.empty()) {
      EXPECT_EQ(found, nullptr) << std::hex << c.code;
    } else {
      ASSERT_NE(found, nullptr) << std::hex << c.code;
      EXPECT_EQ(found->model, c.model) << std::hex << c.code;
      // A hit must be the catalog row itself, found here without the lookup under test.
      EXPECT_EQ(found, &Row(c.model));
    }
  }
}

TEST(CatalogNames, EveryUsedValueHasADistinctReadableName) {
  std::set<std::string_view> loaders, threads, groups;
  std::set<Loader> seenLoaders;
  std::set<TransferThread> seenThreads;
  std::set<Group> seenGroups;
  for (const ChipModel& m : Catalog()) {
    // Each distinct enum value is checked once. Several rows sharing one value therefore do not
    // count as a duplicate name, but two different values with the same name do.
    if (seenLoaders.insert(m.loader).second) {
      EXPECT_FALSE(LoaderName(m.loader).empty());
      EXPECT_TRUE(loaders.insert(LoaderName(m.loader)).second) << LoaderName(m.loader);
    }
    if (seenThreads.insert(m.thread).second) {
      EXPECT_FALSE(ThreadName(m.thread).empty());
      EXPECT_TRUE(threads.insert(ThreadName(m.thread)).second) << ThreadName(m.thread);
    }
    if (seenGroups.insert(m.group).second) {
      EXPECT_FALSE(GroupName(m.group).empty());
      EXPECT_TRUE(groups.insert(GroupName(m.group)).second) << GroupName(m.group);
    }
  }
  // Spot checks of the readable names for known rows, including a thread name that covers two
  // alternatives.
  EXPECT_EQ(LoaderName(Row("F2N47").loader), "Q4T23 group");
  EXPECT_EQ(LoaderName(Row("M6C1").loader), "M6 group");
  EXPECT_EQ(ThreadName(Row("M6A2").thread), "SendBlocksThread or SendImageThread");
  EXPECT_EQ(ThreadName(Row("S5V2_IN").thread), "SendPagesThread");
}

// ---- ChipFlags ----

TEST(ChipFlags, StartsOnK2B4) {
  const ChipFlags flags;
  // A default-constructed ChipFlags matches the K2B4 row: slot 1, decoder 2 and variant 0.
  EXPECT_EQ(SetSlots(flags), std::vector<int>{1});
  EXPECT_EQ(flags.Variant(), 0);
  EXPECT_EQ(flags.DecoderInstance(), 2);
}

TEST(ChipFlags, OutOfRangeSlotsAreNeverSet) {
  ChipFlags flags;
  // IsSet returns false for slots outside 1..kSlots instead of reading beyond its storage.
  for (int slot : {-1, 0, ChipFlags::kSlots + 1, 1000}) EXPECT_FALSE(flags.IsSet(slot)) << slot;
}

TEST(ChipFlags, SetChipFlagsSharedSlotsAndVariants) {
  constexpr int kKeep = -1;  // variant must be left as it was
  const struct {
    std::string_view name;
    int slot;  // 0 = nothing set
    int variant;
  } cases[] = {
      {"CHIPQ4T69", 29, kKeep},   {"CHIPQ4T69B", 29, kKeep},   {"CHIPQ4T82", 31, kKeep},
      {"CHIPQ4T82C", 31, kKeep},  {"CHIPN3W14", 27, 0},        {"CHIPN3W14E", 27, 0},
      {"CHIPN3W14V2", 27, 1},     {"CHIPN3W14V20", 27, 2},     {"CHIPQ4TZ9X", 0, kKeep},
      {"CHIPK2B4", 1, kKeep},     {"chipk2b4", 0, kKeep},      {"K2B4", 0, kKeep},
      {"", 0, kKeep},             {"CHIPN3W14V3", 0, kKeep},   {"CHIPF2N31", 32, kKeep},
  };
  // Start from each variant so both "set to" and "left alone" are visible.
  for (std::string_view start : {"CHIPN3W14", "CHIPN3W14V2", "CHIPN3W14V20"}) {
    // Each case runs from three different starting variants (0, 1 and 2), so a case with kKeep
    // proves the variant was left alone rather than coincidentally matching.
    for (const auto& c : cases) {
      ChipFlags flags;
      flags.SetChipFlags(start);
      const int before = flags.Variant();
      // Names that are unknown, lowercase, bare model names, or the caption of the unlisted Q4TZ9X
      // clear the slot and set nothing.
      flags.SetChipFlags(c.name);
      const auto expectedSlots = c.slot == 0 ? std::vector<int>{} : std::vector<int>{c.slot};
      EXPECT_EQ(SetSlots(flags), expectedSlots) << start << " then " << c.name;
      EXPECT_EQ(flags.SetSlot(), c.slot) << start << " then " << c.name;
      EXPECT_EQ(flags.Variant(), c.variant == kKeep ? before : c.variant)
          << start << " then " << c.name;
      // With no slot set, the decoder instance reads 0.
      if (c.slot == 0) { EXPECT_EQ(flags.DecoderInstance(), 0) << c.name; }
    }
  }
}

TEST(ChipFlags, SharedSlotNamesBehaveAlike) {
  const std::pair<std::string_view, std::string_view> pairs[] = {
      {"CHIPQ4T69", "CHIPQ4T69B"}, {"CHIPQ4T82", "CHIPQ4T82C"}, {"CHIPN3W14", "CHIPN3W14E"}};
  // Two names that share a slot must produce identical flags, with no trace of which name was
  // used.
  for (const auto& [a, b] : pairs) {
    ChipFlags fa, fb;
    fa.SetChipFlags(a);
    fb.SetChipFlags(b);
    EXPECT_EQ(SetSlots(fa), SetSlots(fb)) << a << " vs " << b;
    EXPECT_EQ(fa.Variant(), fb.Variant()) << a << " vs " << b;
    EXPECT_EQ(fa.DecoderInstance(), fb.DecoderInstance()) << a << " vs " << b;
  }
}

TEST(ChipFlags, SelectReachesTheUnlistedModelWithoutTouchingTheN3W14Variant) {
  ChipFlags flags;
  // Select can reach Q4TZ9X even though SetChipFlags cannot, and its loader variant of 2 is not
  // copied into the flags.
  flags.Select(Row("Q4TZ9X"));
  EXPECT_EQ(SetSlots(flags), std::vector<int>{16});
  EXPECT_EQ(flags.DecoderInstance(), 12);
  EXPECT_EQ(flags.Variant(), 0);  // its loader variant is not the N3W14 variant
}

}  // namespace
}  // namespace torvex::chips
