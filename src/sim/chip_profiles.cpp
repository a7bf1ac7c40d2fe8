/*
 * Holds the per-model tables a chip simulator works from: job image layouts, the steps each
 * model's run reports, slice position schemes, and answer codes that differ from the loader's.
 * Each row names its models as a space-separated list, and every lookup takes the first row that
 * accepts a model, so row order decides ties. IdentifyImage matches an image by exact length and
 * reads its job header, and IdentifyBlockHeader matches a bare header. The report functions build
 * the status packets a simulated programmer sends, using the byte helpers at the end to write big-
 * or little-endian fields.
 */
#include "sim/chip_profiles.h"

namespace torvex::sim {
namespace {

using enum HeaderKind;
using enum TransferCheck;
using image::DisplayKind;

// Trailer offset and transfer length of every job image, as the loaders build them.
constexpr ImageLayout kLayouts[] = {
    {"K2A1 K2B4 K2D3", Common, 0x2000, 0x2082, Modbus, DisplayKind::Plain},
    {"K2C7", Common, 0x4000, 0x4082, Modbus, DisplayKind::Plain},
    {"K2E8 F2N31 L5Q80 K2F5 N3W14 N3W14E N3W14V2 N3W14V20", Common, 0x2000, 0x2082, Crc14, DisplayKind::Blanked14},
    {"N3W27", Common, 0x1000, 0x1082, Crc14, DisplayKind::Blanked14},
    {"P8J03 P8J06", Common, 0x2000, 0x2082, Modbus, DisplayKind::Plain},
    {"M6B5 M6C1 M6D9", Common, 0x4000, 0x4082, Modbus, DisplayKind::Plain},
    {"M6A2", Common, 0x8000, 0x8082, Modbus, DisplayKind::Plain},
    {"M6A2", Common, 0x4000, 0x4082, Modbus, DisplayKind::Plain},
    {"Q4T23 Q4T23A Q4T23B Q4T23C F2N47", Q4, 0x2000, 0x2082, Modbus, DisplayKind::Blanked8},
    {"Q4TZ91 Q4TZ9X Q4T69 Q4T69B Q4T007", Q4, 0x4000, 0x4082, Modbus, DisplayKind::Blanked8},
    // Q4T82 keeps its trailer behind the first 4 KiB but the transfer still carries 0x2082 bytes.
    {"Q4T82 Q4T82C", Q4, 0x1000, 0x2082, Modbus, DisplayKind::Blanked8},
    {"Q4T11 Q4T58", Common, 0x2000, 0x2082, Modbus, DisplayKind::Plain},
    {"Q4T35", Common, 0x8000, 0x8082, Modbus, DisplayKind::Plain},
    {"R7G04", Common, 0x4000, 0x4082, Modbus, DisplayKind::Plain},
    {"R7G08", Common, 0x6000, 0x6082, Modbus, DisplayKind::Plain},
};

using F = FastOsc;
using S = SlowOsc;
using V = VoltScheme;

// The steps each model's run reports, after the receiver's chip behaviour table.
constexpr RunProfile kRunProfiles[] = {
    {"K2A1", 0x16, false, F::None, S::None, V::N, 0},
    {"K2B4 K2C7", 0x16, false, F::T, S::None, V::N, 1},
    {"K2D3", 0x16, false, F::W, S::S1, V::N, 1},
    {"K2E8 K2F5 L5Q80 N3W14 N3W14E N3W14V2 N3W14V20 N3W27 F2N31", 0x16, false, F::W, S::S3, V::P, 2},
    {"P8J03", 0x23, false, F::W, S::None, V::N, 1},
    {"P8J06", 0x23, false, F::W, S::S2, V::N, 1},
    {"F2N47 Q4T23 Q4T23A Q4T23B Q4T23C Q4TZ91", 0x68, true, F::D, S::S6, V::D, 2},
    {"M6A2", 0x00, false, F::C, S::S4, V::N, 1},
    {"M6B5 M6C1 Q4T11 Q4T35 Q4T58 R7G04 R7G08", 0x00, true, F::C, S::S5, V::N, 1},
    {"M6D9", 0x00, true, F::None, S::None, V::N, 0},
    {"Q4T007 Q4T69 Q4T69B Q4T82 Q4T82C S5V2 S5V2_IN", 0x23, false, F::None, S::None, V::N, 0},
};
// What RunProfileOf returns for a model no row lists: an empty list and every scheme None or N.
constexpr RunProfile kDashes = {"", 0x00, false, F::None, S::None, V::N, 0};

// K2B4/K2C7: the slice counter is word 0x2010 bits 8..10 and the slice size the trailer word
// holding W1 (bits 8..10). M6A2: counter W4 (trailer word 6, also word 0x800C of the 32 KiB
// image), slice size W3 bits 0..3 (trailer word 5).
constexpr PositionScheme kPositionSchemes[] = {
    {"K2B4 K2C7", 0x2010, 8, 0x7, 0x0E, 8, 0x7, true, 0x3A,
     {{{7, 0, 0x1E}, {3, 1, 0x1F}}}, 2, {0, 3, 0x20}},
    {"M6A2", 0x800C, 0, 0x7FFF, 0x0A, 0, 0xF, false, 0x3A,
     {{{0xF, 0, 0x3A}, {7, 1, 0x3A}, {3, 3, 0x1E}, {1, 7, 0x1F}}}, 4, {0, 15, 0x20}},
};

// For models not listed here, DetectionCode falls back to the catalogue's short-layout code and
// TestCode to the detection code.
struct ChipAnswerCodes {
  std::string_view model;
  std::uint16_t detection;
  std::uint32_t test;
};

// Chips whose silicon answers with another code than the one their loader sends.
constexpr ChipAnswerCodes kAnswerCodes[] = {
    {"K2E8", 0x4A9E, 0x4A9E},     {"F2N31", 0x031F, 0x031F},     {"F2N47", 0x047F, 0x047F},
    {"Q4T23", 0x7C23, 0x3E7C4B5B}, {"Q4T23A", 0x9D3A, 0x3E7C4B5A}, {"Q4T23B", 0x9D3B, 0x3E7C4B5C},
};

struct SlowTarget {
  SlowOsc scheme;
  std::uint16_t count;  // the count that reads as the scheme's reference frequency
  // When set, SlowOscReport keeps only the low 14 bits of the jittered count.
  bool fourteenBit;
};

// Searched by scheme; a scheme with no row, such as None, leaves the report's count bytes at zero.
constexpr SlowTarget kSlowTargets[] = {
    {S::S1, 1000, true}, {S::S2, 2000, true}, {S::S3, 16000, false},
    {S::S4, 125, true},  {S::S5, 31, true},   {S::S6, 20000, false},
};

struct VoltTarget {
  std::uint8_t status;
  VoltScheme scheme;
  std::uint16_t millivolts;
};

// Matched on status and scheme together; a pair with no row leaves bytes 4..5 of the report at
// zero.
constexpr VoltTarget kVoltTargets[] = {
    {0x28, V::N, 1300}, {0x28, V::P, 1000}, {0x28, V::D, 1000},
    {0x29, V::N, 2150}, {0x29, V::P, 3000}, {0x29, V::D, 2150},
};

// Byte offsets of each field within the 64-byte job header.
struct HeaderOffsets {
  int freqIndex;  // -1: none
  int chipCode;
  int uidBatch;
  int uidIncrement;
  int voltage;
};

constexpr HeaderOffsets kCommonHeader = {0x0A, 0x0E, 0x10, 0x14, 0x18};
// Q4 headers carry no frequency index, so ReadHeader leaves freqIndex at JobHeader's default.
constexpr HeaderOffsets kQ4Header = {-1, 0x02, 0x04, 0x08, 0x0C};

const HeaderOffsets& OffsetsOf(HeaderKind kind) { return kind == Q4 ? kQ4Header : kCommonHeader; }

// Reads at fixed offsets, so the span must hold at least 0x1A bytes for a Common header and 0x0E
// for a Q4 one.
JobHeader ReadHeader(HeaderKind kind, std::span<const std::uint8_t> header) {
  const HeaderOffsets& at = OffsetsOf(kind);
  JobHeader h;
  h.chipCode = GetLe16(header, static_cast<std::size_t>(at.chipCode));
  if (at.freqIndex >= 0) h.freqIndex = GetLe16(header, static_cast<std::size_t>(at.freqIndex));
  h.uidBatch = GetLe32(header, static_cast<std::size_t>(at.uidBatch));
  h.uidIncrement = GetLe32(header, static_cast<std::size_t>(at.uidIncrement));
  h.voltageMilli = GetLe16(header, static_cast<std::size_t>(at.voltage));
  return h;
}

// Splits on single blanks, looks each name up in the chip catalogue, skips names it cannot find,
// and returns the first model accept takes, or null.
template <typename Fn>
const chips::ChipModel* FindListed(std::string_view models, Fn&& accept) {
  while (!models.empty()) {
    const std::size_t blank = models.find(' ');
    const std::string_view name = models.substr(0, blank);
    models = blank == std::string_view::npos ? std::string_view{} : models.substr(blank + 1);
    const chips::ChipModel* model = chips::FindByModel(name);
    if (model != nullptr && accept(*model)) return model;
  }
  return nullptr;
}

bool CarriesCode(const chips::ChipModel& model, std::uint16_t code) {
  // A model without a code never matches; either layout's code does.
  return model.code && (model.code->shortLayout == code || model.code->longLayout == code);
}

// Scales by jitter/2000 with integer division truncating toward zero: 8000 with jitter 3 gives
// 8000 + 24000/2000 = 8012, with -1 gives 7996, and 31 with 3 stays 31.
int Jittered(int target, int jitter) { return target + target * jitter / 2000; }

// Keeps the low 8 bits, so a negative value wraps: -1 gives 0xFF.
std::uint8_t Byte(int v) { return static_cast<std::uint8_t>(v & 0xFF); }

}  // namespace

// Views over the static tables, valid for the whole program.
std::span<const ImageLayout> ImageLayouts() { return kLayouts; }
std::span<const RunProfile> RunProfiles() { return kRunProfiles; }
std::span<const PositionScheme> PositionSchemes() { return kPositionSchemes; }

// Compares whole names, so "N3W14" is not found in a list holding only "N3W14E"; an empty list
// finds nothing.
bool ListsModel(std::string_view models, std::string_view model) {
  while (!models.empty()) {
    const std::size_t blank = models.find(' ');
    if (models.substr(0, blank) == model) return true;
    if (blank == std::string_view::npos) break;
    models.remove_prefix(blank + 1);
  }
  return false;
}

// Never null: the first row listing the model, otherwise kDashes.
const RunProfile& RunProfileOf(std::string_view model) {
  for (const RunProfile& p : kRunProfiles) {
    if (ListsModel(p.models, model)) return p;
  }
  return kDashes;
}

const PositionScheme* PositionSchemeOf(std::string_view model) {
  for (const PositionScheme& s : kPositionSchemes) {
    if (ListsModel(s.models, model)) return &s;
  }
  return nullptr;
}

// An image matches a layout only at exactly its transfer length, which is how the two M6A2 rows
// are told apart. The header is the 64 bytes from trailer + 64; a K2C7 image of 0x4082 bytes has
// it at 0x4040..0x407F, inside the image for every row.
std::optional<IdentifiedJob> IdentifyImage(std::span<const std::uint8_t> image) {
  for (const ImageLayout& layout : kLayouts) {
    if (image.size() != layout.length) continue;
    const auto header = image.subspan(layout.trailer + 64, 64);
    const JobHeader h = ReadHeader(layout.header, header);
    const chips::ChipModel* model =
        FindListed(layout.models, [&](const chips::ChipModel& m) { return CarriesCode(m, h.chipCode); });
    // The result points into the static tables and the chip catalogue.
    if (model != nullptr) return IdentifiedJob{model, &layout, h};
  }
  return std::nullopt;
}

// With no image length to go by, only Common layouts whose trailer is a multiple of 0x2000 are
// tried, and only models that send in blocks; N3W27 and the Q4 layouts are never considered. If a
// code fits several rows, the earliest wins.
std::optional<IdentifiedJob> IdentifyBlockHeader(std::span<const std::uint8_t> header) {
  for (const ImageLayout& layout : kLayouts) {
    if (layout.header != Common || layout.trailer % 0x2000 != 0) continue;
    const JobHeader h = ReadHeader(layout.header, header);
    const chips::ChipModel* model = FindListed(layout.models, [&](const chips::ChipModel& m) {
      const bool inBlocks = m.thread == chips::TransferThread::SendBlocksThread ||
                            m.thread == chips::TransferThread::BlocksOrImage;
      return inBlocks && CarriesCode(m, h.chipCode);
    });
    if (model != nullptr) return IdentifiedJob{model, &layout, h};
  }
  return std::nullopt;
}

// The check covers the first trailer + 0x80 bytes and is read little-endian just after them, which
// is why transfer lengths are trailer + 0x82. For K2A1, bytes 0..0x207F are checked against bytes
// 0x2080..0x2081; for Q4T82 the check sits at 0x1080, leaving the image's later bytes outside it.
bool TransferCheckOk(const ImageLayout& layout, std::span<const std::uint8_t> image) {
  const auto span = image.first(layout.trailer + 0x80);
  const std::uint16_t expected = layout.check == Crc14 ? image::ImageCrc14(span) : image::CrcModbusSwapped(span);
  return GetLe16(image, layout.trailer + 0x80) == expected;
}

std::uint16_t DisplayChecksumOf(const ImageLayout& layout, std::span<const std::uint8_t> image) {
  // Covers the same bytes as the transfer check, styled by the layout's display kind.
  return image::DisplayChecksum(image.first(layout.trailer + 0x80), layout.display);
}

std::uint16_t DetectionCode(std::string_view model) {
  for (const ChipAnswerCodes& c : kAnswerCodes) {
    if (c.model == model) return c.detection;
  }
  const chips::ChipModel* m = chips::FindByModel(model);
  return m != nullptr && m->code ? m->code->shortLayout : 0;
}

std::uint32_t TestCode(std::string_view model) {
  for (const ChipAnswerCodes& c : kAnswerCodes) {
    if (c.model == model) return c.test;
  }
  return DetectionCode(model);
}

link::Packet FastOscReport(FastOsc scheme, int freqIndex, int jitter) {
  link::Packet p = StatusPacket(0x13, Byte(0x80 + jitter * 3));
  // A negative or too-large index falls back to entry 5; schemes W and D ignore the index.
  const int index = freqIndex >= 0 && freqIndex < static_cast<int>(kFrequencyCounts.size()) ? freqIndex : 5;
  switch (scheme) {
    case F::W: {
      // A 10-bit trim: its two low bits share byte 4 with the 14-bit count.
      const int trim = 0x200 + jitter * 5;
      const int count = Jittered(8000, jitter);
      p[3] = Byte(trim >> 2);
      p[4] = Byte(((trim & 3) << 6) | ((count >> 8) & 0x3F));
      p[5] = Byte(count);
      break;
    }
    case F::D:
      PutBe16(p, 4, static_cast<std::uint16_t>(Jittered(8000, jitter)));
      break;
    default:
      PutBe16(p, 4, static_cast<std::uint16_t>(Jittered(kFrequencyCounts[static_cast<std::size_t>(index)], jitter)));
      break;
  }
  return p;
}

link::Packet SlowOscReport(SlowOsc scheme, int jitter) {
  link::Packet p = StatusPacket(0x3D, Byte(0x40 + jitter));
  for (const SlowTarget& t : kSlowTargets) {
    if (t.scheme != scheme) continue;
    // With S6 and jitter 10, 20000 becomes 20100 and is written whole; with S5 and jitter 3, 31
    // stays 31 and is masked to 14 bits.
    const int count = Jittered(t.count, jitter);
    PutBe16(p, 4, static_cast<std::uint16_t>(t.fourteenBit ? count & 0x3FFF : count));
  }
  return p;
}

link::Packet VoltageReport(std::uint8_t status, VoltScheme scheme, int jitter) {
  link::Packet p = StatusPacket(status, Byte(0x18 + jitter));
  for (const VoltTarget& t : kVoltTargets) {
    // The jitter is added unscaled: status 0x29, scheme P and jitter 5 write 3005 big-endian at
    // bytes 4..5.
    if (t.status == status && t.scheme == scheme) PutBe16(p, 4, static_cast<std::uint16_t>(t.millivolts + jitter));
  }
  return p;
}

link::Packet StatusPacket(std::uint8_t status, std::uint8_t p0) {
  // Zero-filled, so every byte not set here or by the caller, byte 1 included, stays zero.
  link::Packet p{};
  p[0] = link::kPacketHeader;
  p[2] = status;
  p[3] = p0;
  return p;
}

// High byte first: 0x1F40 puts 0x1F at `at` and 0x40 at at + 1; at + 1 must lie within the packet.
void PutBe16(link::Packet& p, std::size_t at, std::uint16_t v) {
  p[at] = static_cast<std::uint8_t>(v >> 8);
  p[at + 1] = static_cast<std::uint8_t>(v);
}

// Low byte first: 0x1F40 puts 0x40 at `at` and 0x1F at at + 1.
void PutLe16(link::Packet& p, std::size_t at, std::uint16_t v) {
  p[at] = static_cast<std::uint8_t>(v);
  p[at + 1] = static_cast<std::uint8_t>(v >> 8);
}

void PutLe32(link::Packet& p, std::size_t at, std::uint32_t v) {
  for (std::size_t i = 0; i < 4; ++i) p[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// Low byte first, as the job header stores its fields; at + 1 must be inside bytes.
std::uint16_t GetLe16(std::span<const std::uint8_t> bytes, std::size_t at) {
  return static_cast<std::uint16_t>(bytes[at] | (bytes[at + 1] << 8));
}

std::uint32_t GetLe32(std::span<const std::uint8_t> bytes, std::size_t at) {
  // Each byte is widened to 32 bits before shifting, so a byte at or above 0x80 in the top
  // position cannot overflow a signed int.
  return static_cast<std::uint32_t>(bytes[at]) | (static_cast<std::uint32_t>(bytes[at + 1]) << 8) |
         (static_cast<std::uint32_t>(bytes[at + 2]) << 16) | (static_cast<std::uint32_t>(bytes[at + 3]) << 24);
}

}  // namespace torvex::sim
