/*
 * Decodes a firmware file's configuration for one numbered decoder instance and writes the result
 * back into a shared ImageWorkspace. DecodeConfig looks up the instance row, reads the file into
 * the workspace, and takes the configuration words either from the image at 0x4000 (14-bit
 * families) or from the configuration area (8-bit families). It copies those words into the
 * instance's ConfigBlock, adds the check word and places the block into the image according to the
 * row's placement. It then fills out.labels and out.visible from the family's label tables and OTP
 * counter, and sets out.result by the row's result rule.
 */
#include "image/config_decoder.h"

#include <array>
#include <stdexcept>
#include <vector>

#include "image/text.h"

namespace torvex::image {
namespace {

// kPlain is the default read; kFigureB keeps the first option false and asks the reader for the
// FamilyB size figure, which the SizeFigure rows below use as their result.
constexpr ReadOptions kPlain{};
constexpr ReadOptions kFigureB{false, SizeFigure::FamilyB};

// clang-format off
const DecoderInstance kInstances[] = {
  { 1, "K2A1", Family::F, Template::T14A, CheckRule::C14c, Placement::At0x4000, ResultRule::Fixed, 4096, kPlain, 3, false},
  { 2, "K2B4", Family::G, Template::T14B, CheckRule::C14c, Placement::At0x4000, ResultRule::Fixed, 4096, kPlain, 3, false},
  { 3, "K2D3", Family::D, Template::T8M1, CheckRule::C14a, Placement::At0x4000, ResultRule::Fixed, 4096, kPlain, 3, false},
  { 4, "M6A2", Family::A, Template::T8M1, CheckRule::C16a, Placement::AfterImage, ResultRule::OtpModeSize, 0, kPlain, 5, true},
  { 5, "M6B5", Family::A, Template::T8M2, CheckRule::C16a, Placement::AfterImage, ResultRule::Fixed, 8192, kPlain, 5, false},
  { 6, "M6C1", Family::A, Template::T8M3, CheckRule::C16a, Placement::AfterImage, ResultRule::Fixed, 8192, kPlain, 5, false},
  { 7, "M6D9", Family::A, Template::T8M4, CheckRule::C16a, Placement::AfterImage, ResultRule::Fixed, 8192, kPlain, 5, false},
  { 8, "K2C7", Family::H, Template::T14B, CheckRule::C14c, Placement::At0x4000, ResultRule::Fixed, 4096, kPlain, 3, false},
  { 9, "P8J06", Family::D, Template::T14C, CheckRule::C14b, Placement::At0x4000, ResultRule::Fixed, 4096, kPlain, 3, false},
  {10, "P8J03", Family::D, Template::T14C, CheckRule::C14b, Placement::At0x4000, ResultRule::Fixed, 4096, kPlain, 3, false},
  {11, "Q4T11", Family::A, Template::T8Q1, CheckRule::C16a, Placement::AfterImage, ResultRule::Fixed, 8192, kPlain, 5, false},
  {12, "Q4T23, Q4TZ9X, F2N47, Q4T69, Q4T69B, Q4T007, Q4T23B, Q4T23A, Q4T23C, Q4TZ91", Family::B, Template::T8Q2,
       CheckRule::C16a, Placement::AfterImage, ResultRule::SizeFigure, 0, kFigureB, 5, false},
  {13, "Q4T82, Q4T82C", Family::B, Template::T8Q5, CheckRule::C16a, Placement::Words0To31At4096,
       ResultRule::SizeFigure, 0, kFigureB, 4, false},
  {14, "Q4T35", Family::A, Template::T8Q3, CheckRule::C16a, Placement::AfterImage, ResultRule::Fixed, 8192, kPlain, 5, false},
  {15, "Q4T58", Family::A, Template::T8Q4, CheckRule::C16a, Placement::AfterImage, ResultRule::Fixed, 8192, kPlain, 5, false},
  {16, "R7G04, R7G08", Family::C, Template::T8R, CheckRule::C16b, Placement::AfterImageThenBlank,
       ResultRule::SizeFigure, 0, {false, SizeFigure::LastCount}, 5, false},
  {17, "K2E8, F2N31, L5Q80, K2F5, N3W14, N3W14E, N3W14V2, N3W14V20", Family::D, Template::T14C, CheckRule::C14b,
       Placement::At0x4000, ResultRule::Fixed, 4096, kPlain, 3, false},
  {18, "N3W27", Family::D, Template::T14C, CheckRule::C14b, Placement::At0x4000, ResultRule::Fixed, 2048, kPlain, 3, false},
  {19, "S5V2, S5V2_IN", Family::E, Template::None, CheckRule::C16a, Placement::None, ResultRule::SizeFigure, 0,
       {true, SizeFigure::FamilyE}, 0, false},
};
// clang-format on

// One fuse-page field: a bit field of a configuration word shown either through a printf
// format of its value or as one text per value (nullptr: the static keeps its text).
struct Label {
  // Key into out.labels and out.visible; several tables reuse the same ids with different fields.
  int staticId;
  // Index into ConfigWords::w, which Apply reads without a range check.
  int word;  // 0..4 = W0..W4
  // The field is (word >> shift) & mask.
  int shift;
  // Also bounds the index into texts, so it must not exceed 15; e.g. mask 7 with W0 = 0x35 gives
  // 5, "LVT: 101" in kLabelsABC.
  int mask;
  const char* format;                 // used when texts is null
  // Only the entries up to mask are reachable; trailing entries stay null.
  std::array<const char*, 16> texts;  // by field value
  // Zero leaves visibility untouched; the sign sets it on or off every time the label is applied.
  int show = 0;                       // +1 show the static after writing, -1 hide it
};

// A one-bit field: mask 1, no texts, so it always goes through the format.
constexpr Label Bit(int id, int word, int bit, const char* format, int show = 0) {
  return {id, word, bit, 1, format, {}, show};
}
// A multi-bit field looked up by value; a null text leaves whatever label was there.
constexpr Label Field(int id, int word, int shift, int mask, std::array<const char*, 16> texts, int show = 0) {
  return {id, word, shift, mask, nullptr, texts, show};
}

// Eight texts for values 0..7, so value 7 shows DIV1 and value 0 shows DIV128.
#define FINTOSC_DIV "FINTOSC: DIV128", "FINTOSC: DIV64", "FINTOSC: DIV32", "FINTOSC: DIV16", "FINTOSC: DIV8", \
                    "FINTOSC: DIV4", "FINTOSC: DIV2", "FINTOSC: DIV1"

// Families A, B and C (8-bit configuration words from the configuration records).
const Label kLabelsABC[] = {
    Bit(1039, 2, 4, "FCPUS:%1d"),
    Bit(1027, 1, 0, "STVEN:%1d"),
    Bit(1028, 0, 4, "LVTEN:%1d"),
    Bit(1031, 0, 3, "LVTV:%1d"),
    Bit(1023, 2, 3, "WDTEN:%1d"),
    Bit(1036, 1, 6, "CRYEN:%1d"),
    Bit(1040, 1, 3, "CRYPTEN:%1d", +1),
    Bit(1041, 1, 3, "IDIS:%1d", +1),
    Bit(1037, 1, 7, "CRYSEL:%1d"),
    Field(1032, 0, 0, 7, {"LVT: 000", "LVT: 001", "LVT: 010", "LVT: 011", "LVT: 100", "LVT: 101", "LVT: 110", "LVT: 111"}),
    Field(1035, 0, 5, 7, {FINTOSC_DIV}),
    Bit(1029, 1, 2, "RESETE:%1d"),
    Bit(1038, 1, 3, "RSEL:%1d"),
    Bit(1033, 2, 3, "WDTE:%1d"),
    Field(1034, 2, 0, 7, {"TWDT:1:1", "TWDT:1:2", "TWDT:1:4", "TWDT:1:8", "TWDT:1:16", "TWDT:1:32", "TWDT:1:64",
                          "TWDT:1:128"}),
    Field(1042, 2, 5, 7, {"PSUT:000", "PSUT:001", "PSUT:010", "PSUT:011", "PSUT:100", "PSUT:101", "PSUT:110",
                          "PSUT:111"}, +1),
    Field(1043, 3, 4, 3, {"OSCM:00", "OSCM:01", "OSCM:10", "OSCM:11"}, +1),
};

// The one text shared by every nibble value of kOtpModeAB that has no size of its own.
#define OTP_1K "OTP_MODE:1K"
// W3 bits 0..3: only 1, 3, 7 and 15 name larger sizes, matching OtpModeSize, e.g. W3 = 0x37 gives
// "OTP_MODE:8K" and 8192; every other value shows 1K.
const Label kOtpModeAB = Field(1025, 3, 0, 0xF, {OTP_1K, "OTP_MODE:2K", OTP_1K, "OTP_MODE:4K", OTP_1K, OTP_1K, OTP_1K,
                                                 "OTP_MODE:8K", OTP_1K, OTP_1K, OTP_1K, OTP_1K, OTP_1K, OTP_1K, OTP_1K,
                                                 "OTP_MODE:16K"});

// Family D (14-bit words taken from the image).
const Label kLabelsD[] = {
    Field(1039, 0, 7, 1, {"FCPUS:2T", "FCPUS:4T"}),
    Field(1035, 0, 4, 7, {"FINTOSC: NULL", "FINTOSC: NULL", "FINTOSC: NULL", "FINTOSC: DIV16", "FINTOSC: DIV8",
                          "FINTOSC: DIV4", "FINTOSC: DIV2", "FINTOSC: DIV1"}),
    Field(1032, 0, 0, 0xF, {"LVT: 2.0v", "LVT: 2.2v", "LVT: 2.4v", "LVT: 2.6v", "LVT: 2.8v", "LVT: 3.0v",
                            "LVT: 3.2v", "LVT: 3.4v", "LVT: 3.6v", "LVT: 3.8v", "LVT: 4.0v", "LVT: 4.2v",
                            "LVT: 4.3v", "LVT: 4.4v", "LVT: 4.5v", "LVT: 4.6v"}),
    Bit(1031, 1, 0, "CRYEN:%1d"),
    Bit(1028, 1, 1, "RDPIN:%1d"),
    Bit(1027, 1, 2, "SMT:%1d"),
    Bit(1038, 1, 3, "RSEL:%1d"),
    Field(1037, 1, 4, 1, {"OSCM:512KHZ", "OSCM:16MHZ"}),
    Bit(1030, 1, 5, "PRO:%1d"),
    Bit(1033, 1, 6, "OTP_DIS:%1d"),
    Field(1034, 2, 0, 7, {"TWDT:000", "TWDT:001", "TWDT:010", "TWDT:011", "TWDT:100", "TWDT:101", "TWDT:110",
                          "TWDT:111"}),
    Bit(1023, 2, 3, "WDTEN:%1d"),
    {1036, 2, 4, 3, "MCUSEL:%1d", {}, 0},
    Bit(1029, 0, 3, "RESETE:%1d"),
};

// Families F, G and H: the fields they share.
#define LVT_NULL "LVT: NULL"
#define FIN_NULL "FINTOSC: NULL"
// Applied before kLabelsF, kLabelsG or kLabelsH; their ids do not overlap these, so the family
// table only adds labels.
const Label kLabelsFGH[] = {
    Bit(1039, 0, 11, "PWRT:%1d"),
    Bit(1027, 0, 9, "SMTEN:%1d"),
    Bit(1028, 0, 8, "RDPIN:%1d"),
    Bit(1031, 0, 4, "LVTEN:%1d"),
    Bit(1023, 0, 2, "WDTEN:%1d"),
    Field(1037, 1, 7, 1, {"CRYSTAL:LOW", "CRYSTAL:HIGH"}),
    Field(1032, 1, 4, 7, {LVT_NULL, LVT_NULL, "LVT: 2.0V", "LVT: 2.2V", "LVT: 2.4V", "LVT: 2.6V", "LVT: 3.0V",
                          "LVT: 3.6V"}),
    Bit(1029, 1, 0, "RESETE:%1d"),
    Field(1030, 2, 5, 7, {"WDTPS:1:1", "WDTPS:1:2", "WDTPS:1:4", "WDTPS:1:8", "WDTPS:1:16", "WDTPS:1:32",
                          "WDTPS:1:64", "WDTPS:1:128"}),
    Bit(1038, 2, 4, "CRYPTEN:%1d"),
    Bit(1033, 2, 3, "SUTEN:%1d"),
    Field(1034, 2, 0, 7, {"SUT:1:1", "SUT:1:2", "SUT:1:4", "SUT:1:8", "SUT:1:16", "SUT:1:32", "SUT:1:64",
                          "SUT:1:128"}),
};

// Family F keeps CRYSTALEN at W0 bit 2, where G and H use bit 0.
const Label kLabelsF[] = {
    Bit(1036, 0, 2, "CRYSTALEN:%1d"),
    Field(1035, 1, 1, 7, {FIN_NULL, FIN_NULL, "FINTOSC: 0.5M", FIN_NULL, "FINTOSC: 1M", "FINTOSC: 2M", "FINTOSC: 4M",
                          "FINTOSC: 8M"}),
};

// Value 1 of the I/O mode has no name on these chips; it shows as NULL like other unnamed values.
const Label kLabelsG[] = {
    Field(1024, 0, 12, 3, {"IO_MODE: 8", "IO_MODE: NULL", "IO_MODE: 16", "IO_MODE: 18"}),
    Bit(1036, 0, 0, "CRYSTALEN:%1d"),
    Field(1025, 1, 8, 7, {"OTP_MODE:512", "OTP_MODE:1K", "OTP_MODE:512", "OTP_MODE:2K", "OTP_MODE:512",
                          "OTP_MODE:512", "OTP_MODE:512", "OTP_MODE:4K"}),
    Field(1035, 1, 1, 7, {FIN_NULL, FIN_NULL, "FINTOSC: 1.25M", FIN_NULL, "FINTOSC: 2.5M", "FINTOSC: 5M",
                          "FINTOSC: 10M", "FINTOSC: 20M"}),
};

// Same layout as kLabelsG; only the texts for I/O mode 3, the OTP sizes and the oscillator values
// differ.
const Label kLabelsH[] = {
    Field(1024, 0, 12, 3, {"IO_MODE: 8", "IO_MODE: NULL", "IO_MODE: 16", "IO_MODE: 20"}),
    Bit(1036, 0, 0, "CRYSTALEN:%1d"),
    Field(1025, 1, 8, 7, {OTP_1K, "OTP_MODE:2K", OTP_1K, "OTP_MODE:4K", OTP_1K, OTP_1K, OTP_1K, "OTP_MODE:8K"}),
    Field(1035, 1, 1, 7, {FIN_NULL, FIN_NULL, "FINTOSC: DIV16", FIN_NULL, "FINTOSC: DIV8", "FINTOSC: DIV4",
                          "FINTOSC: DIV2", "FINTOSC: DIV1"}),
};

// Writes one label per entry in table order, so a later entry with the same id wins; e.g.
// Bit(1040, 1, 3, "CRYPTEN:%1d", +1) with W1 = 0x08 yields "CRYPTEN:1" and makes the field
// visible.
void Apply(std::span<const Label> labels, const ConfigWords& words, DecodeOutput& out) {
  for (const Label& label : labels) {
    // The mask keeps value within the texts index range for any mask up to 0xF.
    const int value = (words.w[static_cast<std::size_t>(label.word)] >> label.shift) & label.mask;
    if (label.format != nullptr) {
      out.labels[label.staticId] = Format(label.format, value);
    } else if (const char* text = label.texts[static_cast<std::size_t>(value)]; text != nullptr) {
      out.labels[label.staticId] = text;
    }
    if (label.show != 0) out.visible[label.staticId] = label.show > 0;
  }
}

// OTP slices are used one after another; the counter is a thermometer code that loses one bit
// per slice used. `patterns` lists the counter values of 0, 1, 2, ... slices used.
void OtpCounter(int counter, std::span<const int> patterns, const char* error, DecodeOutput& out) {
  // The index of the matching pattern is the number of slices used; with kThree a counter of 3
  // matches index 1 and shows "OTP_KMOD:1".
  for (std::size_t used = 0; used < patterns.size(); ++used) {
    if (patterns[used] == counter) {
      out.labels[1026] = Format("OTP_KMOD:%d", static_cast<int>(used));
      return;
    }
  }
  // No listed pattern matched: only the log line is added and label 1026 keeps its earlier text.
  out.log.emplace_back(error);
}

// Each table holds every width of the counter from full to empty, each entry the previous one
// shifted right by one; kOne covers both values of a one-bit counter, so its caller never logs.
constexpr int kOne[] = {1, 0};
constexpr int kThree[] = {7, 3, 1, 0};
constexpr int kSeven[] = {0x7F, 0x3F, 0x1F, 0x0F, 0x07, 0x03, 0x01, 0x00};
constexpr int kFifteen[] = {0x7FFF, 0x3FFF, 0x1FFF, 0x0FFF, 0x07FF, 0x03FF, 0x01FF, 0x00FF,
                            0x007F, 0x003F, 0x001F, 0x000F, 0x0007, 0x0003, 0x0001, 0x0000};
// Families G and H use the slices in the bit order K5, K4, K3, K6, K2, K1, K0.
constexpr int kSevenGH[] = {0x7F, 0x5F, 0x4F, 0x47, 0x07, 0x03, 0x01, 0x00};

// W3's low nibble picks how wide the counter in W4 is; 0xF shows zero slices without reading W4,
// and nibble values other than 0, 1, 3, 7 and 15 leave label 1026 unset. E.g. nibble 1 with W4 =
// 0x1F matches kSeven index 2.
void OtpCounterAB(const ConfigWords& words, DecodeOutput& out) {
  const int w4 = words.w[4];
  switch (words.w[3] & 0xF) {
    case 0xF: out.labels[1026] = "OTP_KMOD:0"; break;
    case 7: OtpCounter(w4 & 1, kOne, "", out); break;
    case 3: OtpCounter(w4 & 7, kThree, "OTP KMODE Error!", out); break;
    case 1: OtpCounter(w4 & 0x7F, kSeven, "OTP KMODE Error", out); break;
    case 0: OtpCounter(w4 & 0x7FFF, kFifteen, "OTP KMODE Error", out); break;
    default: break;
  }
}

// k gathers seven counter bits: W2 bits 8..13 become bits 0..5 and W1 bit 13 becomes bit 6; W1
// bits 8..10 choose the width, e.g. 0 with k = 0x4F matches kSevenGH index 2.
void OtpCounterGH(const ConfigWords& words, DecodeOutput& out) {
  const int k = ((words.w[2] >> 8) & 0x3F) | (((words.w[1] >> 13) & 1) << 6);
  switch ((words.w[1] >> 8) & 7) {
    case 7: out.labels[1026] = "OTP_KMOD:0"; break;
    case 3: OtpCounter(k & 1, kOne, "", out); break;
    case 1: OtpCounter(k & 7, kThree, "OTP KMODE Error!", out); break;
    case 0: OtpCounter(k, kSevenGH, "OTP KMODE Error", out); break;
    default: break;
  }
}

// Little-endian: bytes 0x34, 0x12 at `at` give 0x1234; both bytes must lie inside the image.
std::uint16_t ImageWord(const SourceImage& image, std::size_t at) {
  return static_cast<std::uint16_t>(image[at] | image[at + 1] << 8);
}

// Writes each word low byte first, so `words` words cover 2 * words bytes from `at`; 64 words at
// 0x4000 end at 0x407F.
void Place(const ConfigBlock& block, std::size_t at, std::size_t words, SourceImage& image) {
  for (std::size_t i = 0; i < words; ++i) {
    image[at + 2 * i] = static_cast<std::uint8_t>(block[i]);
    image[at + 2 * i + 1] = static_cast<std::uint8_t>(block[i] >> 8);
  }
}

// A, B and C take their words from the configuration area; E never reaches the word extraction.
bool Is14Bit(Family f) { return f == Family::D || f == Family::F || f == Family::G || f == Family::H; }

// The same nibble values as kOtpModeAB: 0xF gives 16384 and 7 gives 8192, while any unlisted
// value, 0 included, gives 1024.
std::int32_t OtpModeSize(std::uint16_t w3) {
  switch (w3 & 0xF) {
    case 0xF: return 16384;
    case 7: return 8192;
    case 3: return 4096;
    case 1: return 2048;
    default: return 1024;
  }
}

}  // namespace

// Rows are numbered from 1 and must sit at index number - 1; anything outside 1..kDecoderInstances
// throws std::out_of_range.
const DecoderInstance& Instance(int number) {
  if (number < 1 || number > kDecoderInstances) throw std::out_of_range("no such decoder instance");
  return kInstances[number - 1];
}

// Loads the path into a FirmwareFile and decodes it through the overload below.
DecodeOutput DecodeConfig(int instance, const std::string& path, ImageWorkspace& ws) {
  return DecodeConfig(instance, LoadFirmwareFile(path), ws);
}

DecodeOutput DecodeConfig(int instance, const FirmwareFile& file, ImageWorkspace& ws) {
  const DecoderInstance& inst = Instance(instance);
  DecodeOutput out;
  // Only rows with presetConfigArea set do this: configuration bytes the read does not write stay
  // 0xFF, so their words read as 0xFFFF.
  if (inst.presetConfigArea) std::fill(ws.configArea.begin(), ws.configArea.begin() + 14, std::uint8_t{0xFF});

  // Damaged records are handed back even when the read fails.
  ReadResult read = ReadFirmware(file, ws, inst.read, out.log);
  out.damaged = std::move(read.damaged);
  if (!read.ok) return out;  // result 0; what the page shows stays as it was
  out.readOk = true;
  // Family E has no words, block, placement or labels; its result is only the reader's figure, 0
  // when there is none.
  if (inst.family == Family::E) {
    out.result = read.figure.value_or(0);
    return out;
  }

  ConfigWords& words = ws.configWords;
  if (Is14Bit(inst.family)) {
    // Only three words are read for the 14-bit families; their rows copy three words into the
    // block, so W3 and W4 are not used here.
    for (std::size_t i = 0; i < 3; ++i) words.w[i] = ImageWord(ws.image, 0x4000 + 2 * i);
    // 0x3FEF is the complement of 0xC010 in 16 bits: F forces those bits on and G and H force them
    // off, so the FGH label at W2 bit 4 reads 1 for F and 0 for G and H.
    if (inst.family == Family::F) words.w[2] |= 0xC010;
    if (inst.family == Family::G || inst.family == Family::H) words.w[2] &= 0x3FEF;
  } else {
    // Five little-endian words from the first ten bytes of the configuration area.
    for (std::size_t i = 0; i < 5; ++i) {
      words.w[i] = static_cast<std::uint16_t>(ws.configArea[2 * i] | ws.configArea[2 * i + 1] << 8);
    }
  }

  // Each instance has its own block in the workspace, so decoding one instance leaves the other
  // instances' blocks unchanged.
  ConfigBlock& block = ws.BlockOf(instance);
  // Family D keeps its words at 2..4 like the 8-bit families; F, G and H at 6..8.
  const bool wordsAt6 = inst.family == Family::F || inst.family == Family::G || inst.family == Family::H;
  const std::size_t first = wordsAt6 ? 6 : 2;
  // E.g. family A with five words fills block[2..6]; family F with three fills block[6..8], masked
  // to 14 bits, so F's forced W2 keeps 0x0010 but loses 0xC000.
  for (std::size_t i = 0; i < static_cast<std::size_t>(inst.wordsInBlock); ++i) {
    block[first + i] = Is14Bit(inst.family) ? static_cast<std::uint16_t>(words.w[i] & 0x3FFF) : words.w[i];
  }
  // The check word is computed after the words are in and before placement, so the copy written
  // into the image carries it.
  ConfigCheckWord(block, inst.rule);

  // AfterImageThenBlank sets the 128 bytes right after the 128-byte block to 0xFF;
  // Words0To31At4096 writes only the first 32 words, 64 bytes, at 0x1000.
  switch (inst.placement) {
    case Placement::At0x4000: Place(block, 0x4000, 64, ws.image); break;
    case Placement::AfterImage: Place(block, kImageSize, 64, ws.image); break;
    case Placement::Words0To31At4096: Place(block, 0x1000, 32, ws.image); break;
    case Placement::AfterImageThenBlank:
      Place(block, kImageSize, 64, ws.image);
      std::fill(ws.image.begin() + kImageSize + 128, ws.image.begin() + kImageSize + 256, std::uint8_t{0xFF});
      break;
    case Placement::None: break;
  }

  // Labels come from the extracted words, including the forced bits for F, G and H, not from the
  // masked block.
  switch (inst.family) {
    case Family::A:
    case Family::B:
      Apply(kLabelsABC, words, out);
      Apply({&kOtpModeAB, 1}, words, out);
      OtpCounterAB(words, out);
      // A, B and C hide label 1030 after their tables are applied.
      out.visible[1030] = false;
      break;
    case Family::C:
      Apply(kLabelsABC, words, out);
      out.visible[1030] = false;
      break;
    case Family::D: Apply(kLabelsD, words, out); break;
    case Family::F:
      Apply(kLabelsFGH, words, out);
      Apply(kLabelsF, words, out);
      break;
    case Family::G:
    case Family::H:
      Apply(kLabelsFGH, words, out);
      Apply(inst.family == Family::G ? std::span<const Label>(kLabelsG) : std::span<const Label>(kLabelsH), words,
            out);
      OtpCounterGH(words, out);
      break;
    case Family::E: break;
  }

  // Fixed rows use the table value, e.g. 2048 for N3W27; SizeFigure rows fall back to 0 when the
  // read gave no figure.
  switch (inst.resultRule) {
    case ResultRule::Fixed: out.result = inst.fixedResult; break;
    case ResultRule::OtpModeSize: out.result = OtpModeSize(words.w[3]); break;
    case ResultRule::SizeFigure: out.result = read.figure.value_or(0); break;
  }
  return out;
}

}  // namespace torvex::image
