// The configuration block templates. Words 0 and 1 are our identification pair for the
// template (docs/config-blocks.md); words 2..63 are fixed by the chips.
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "image/config_decoder.h"

namespace torvex::image {
namespace {

// A twelve-word tail that several templates append after their own head words and before the
// closing run of FFFF.
constexpr const char* kMemoryTail = "FF00 FF13 FF00 FF20 FF00 FF13 FF00 FF20 FF00 FF30 FF00 FF40";
// A 32-word tail that ends the T8-Q5 and T8-R templates; their heads supply the other 30 of the 62
// words.
constexpr const char* kChargerTail =
    "AABB CCDD EEFF 0320 0405 0607 0809 0A0B 0C0D 0E0F 1011 1213 1415 1617 1819 1A1B "
    "0131 0203 0405 0607 0809 0A0B 0C0D 0E0F 1011 1213 1415 1617 1819 1A1B 1C1D 1E1F";

struct TemplateText {
  Template id;
  const char* name;
  std::uint16_t word0, word1;
  std::string words;  // words 2..63; "XXXX*n" repeats a word n times
};

// Searches the table, which is built on the first call. Template::None has no entry, so asking for
// it throws logic_error instead of returning a default.
const TemplateText& Text(Template t) {
  // The heads have 12 listed words plus 18 repeats, which make 30. The 12-word kMemoryTail brings
  // that to 42, and the closing FFFF*20 makes the 62 words 2..63 that Parse requires.
  static const std::string m1Head = "FFFC FFFF FF7F FFFF FFFF FFF7 FFF7 FF67 FF12 FF34 FF77 FFF1 FFFF*18 ";
  static const std::string m2Head = "FFFC FFFF FF7F FFFF FFFF FFE0 FFF7 FF67 FF12 FF34 FF77 FFF1 FFFF*18 ";
  static const std::string m1 = m1Head + kMemoryTail + " FFFF*20";
  static const std::string m2 = m2Head + kMemoryTail + " FFFF*20";
  // T8-M2, T8-M3, T8-M4 and T8-Q2 share the m2 string and differ only in their identification
  // pair.
  static const TemplateText kTexts[] = {
      {Template::T8M1, "T8-M1", 0x5401, 0x0001, m1},
      {Template::T8M2, "T8-M2", 0x5402, 0x0001, m2},
      {Template::T8M3, "T8-M3", 0x5403, 0x0001, m2},
      {Template::T8M4, "T8-M4", 0x5404, 0x0001, m2},
      {Template::T8Q1, "T8-Q1", 0x5405, 0x0001,
       std::string("FFFF FFFF FFF0 EFFF FDFF FEFF FFFF FFEF FFF7 FFFB FFFF FFFF FF1F FFFF FFF7 FFF8 FFFF*14 ") +
           kMemoryTail + " FFFF*20"},
      {Template::T8Q2, "T8-Q2", 0x5406, 0x0001, m2},
      {Template::T8Q3, "T8-Q3", 0x5407, 0x0001,
       std::string("FFFF FFFF FFF0 EFFF FF7F FFDF FFEF FFF7 FFFB FFFF FFFF 7FFF BFFF DFFF EFFF F7FF FBFF "
                   "FDFF FEFF FF1F FFFF FFF7 FFF8 7FFF BFFF DFFF EFFF F7FF FDFF FEFF FFFF ") +
           kMemoryTail + " FFFF*19"},
      {Template::T8Q4, "T8-Q4", 0x5408, 0x0001,
       std::string("FFFF FFFF FFF0 EFFF FDFF FEFF FFDF FFEF FFF7 FFFB FFFF FFFF FF1F FFFF FFF7 FFF8 FFFF "
                   "FFEF FFF7 FFFD FFFE FFFF*9 ") +
           kMemoryTail + " FFFF*20"},
      {Template::T8Q5, "T8-Q5", 0x5409, 0x0001,
       std::string("FF60 0020 FFBE FF81 FFFF FF00 0000 4000 0000 0000 0012 0000 0000 FFFF 0005 0004 0004 "
                   "0097 FFFF*12 ") +
           kChargerTail},
      {Template::T8R, "T8-R", 0x540A, 0x0001,
       std::string("FFFC 00EB FF7F FFFF FF00 FF00 0000 4000 0000 0000 0026 0002 008F FFFF 0005 0004 0004 "
                   "0097 FFFF*12 ") +
           kChargerTail},
      {Template::T14A, "T14-A", 0x140B, 0x0001, "1B38 1839 3FFF*11 1111 3FFF*48"},
      {Template::T14B, "T14-B", 0x140C, 0x0001, "1B43 1832 3FFF*11 1111 3FFF*48"},
      {Template::T14C, "T14-C", 0x140D, 0x0001,
       std::string("3F08 1832 3FFF 3FC0 3F8C 3FAF 3FF0 3F20 3FFF*7 FFFF*15 ") + kMemoryTail + " FFFF*20"},
  };
  for (const TemplateText& text : kTexts) {
    if (text.id == t) return text;
  }
  throw std::logic_error("no such configuration block template");
}

// Expands the compact text into a full block. Words 0 and 1 come from the pair, then each hex
// word, with an optional decimal "*n" repeat count, fills the next slots in order. Any count other
// than exactly 62 words throws, so a mistyped template fails when first used instead of yielding a
// shifted block.
ConfigBlock Parse(const TemplateText& text) {
  ConfigBlock block{};
  block[0] = text.word0;
  block[1] = text.word1;
  std::size_t at = 2;
  const char* p = text.words.c_str();
  while (*p != '\0') {
    char* end = nullptr;
    const auto word = static_cast<std::uint16_t>(std::strtoul(p, &end, 16));
    long repeat = 1;
    // After this, end points past the repeat digits, so the space skipping below finds the
    // separator in either case.
    if (*end == '*') repeat = std::strtol(end + 1, &end, 10);
    for (long i = 0; i < repeat; ++i) {
      if (at >= block.size()) throw std::logic_error("configuration block template too long");
      block[at++] = word;
    }
    while (*end == ' ') ++end;
    p = end;
  }
  if (at != block.size()) throw std::logic_error("configuration block template too short");
  return block;
}

}  // namespace

// Parses every template together on the first call, so a malformed entry throws whichever template
// is asked for first. The extra slot for Template::None is never filled and stays
// value-initialized.
const ConfigBlock& TemplateWords(Template t) {
  static const auto kBlocks = [] {
    std::array<ConfigBlock, static_cast<std::size_t>(Template::None) + 1> blocks{};
    for (std::size_t i = 0; i < static_cast<std::size_t>(Template::None); ++i) {
      blocks[i] = Parse(Text(static_cast<Template>(i)));
    }
    return blocks;
  }();
  return kBlocks[static_cast<std::size_t>(t)];
}

// None is answered here because Text throws for it.
std::string_view TemplateName(Template t) { return t == Template::None ? "none" : Text(t).name; }

}  // namespace torvex::image
