// What each chip model looks like from inside the programmer: where its job image keeps the
// parameter block and check value, which steps a programming run reports and with which counts,
// and how its OTP slices are chosen. Chip codes come from the catalog; everything here is tables.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "chips/catalog.h"
#include "image/crc.h"
#include "link/packet.h"

namespace torvex::sim {

// Short, long and charger parameter blocks keep the common fields at the same offsets; the Q4
// block moves them and has no frequency index.
enum class HeaderKind { Common, Q4 };
enum class TransferCheck { Modbus, Crc14 };

struct ImageLayout {
  std::string_view models;  // model codes separated by blanks
  HeaderKind header;
  std::uint32_t trailer;  // offset of the 128-byte trailer (the program bytes before it)
  std::uint32_t length;   // bytes one transfer carries
  TransferCheck check;
  image::DisplayKind display;
};

enum class FastOsc { None, T, W, C, D };
enum class SlowOsc { None, S1, S2, S3, S4, S5, S6 };
enum class VoltScheme { N, P, D };

struct RunProfile {
  std::string_view models;
  std::uint8_t initStatus;  // which of the "initialised" reports this model's run sends
  bool initReady;           // the host takes that report as "chip ready" (a sender may wait for it)
  FastOsc fast;
  SlowOsc slow;
  VoltScheme volts;
  int voltReports;  // 0, 1 (status 0x28) or 2 (0x28 and 0x29)
};

// The slice-size setting of an OTP chip: how many counter bits pick the slice, and the status
// that refuses a slice already used in that setting.
struct SliceMode {
  std::uint16_t mode;
  int counterBits;
  std::uint8_t refusal;
};

struct PositionScheme {
  std::string_view models;
  std::uint32_t positionWord;  // JobImage byte offset of the position word
  int positionShift;
  std::uint16_t positionMask;
  std::uint32_t modeWord;  // byte offset of the slice-size word within the trailer
  int modeShift;
  std::uint16_t modeMask;
  bool positionInByte11;  // refusals carry the chip position in byte 11, else in bytes 8-9
  std::uint8_t layoutRefusal;  // the chip was first written with another slice size
  std::array<SliceMode, 4> modes;
  int modeCount;
  SliceMode otherModes;  // any setting not listed
};

// The parameter-block fields the programmer acts on.
struct JobHeader {
  std::uint16_t chipCode = 0;
  std::optional<std::uint16_t> freqIndex;  // none in the Q4 block
  std::uint32_t uidBatch = 0;
  std::uint32_t uidIncrement = 0;
  std::uint16_t voltageMilli = 0;
};

struct IdentifiedJob {
  const chips::ChipModel* model = nullptr;
  const ImageLayout* layout = nullptr;
  JobHeader header;
};

std::span<const ImageLayout> ImageLayouts();
std::span<const RunProfile> RunProfiles();
std::span<const PositionScheme> PositionSchemes();

bool ListsModel(std::string_view models, std::string_view model);

const RunProfile& RunProfileOf(std::string_view model);  // a row of dashes for unlisted models
const PositionScheme* PositionSchemeOf(std::string_view model);

// The image whose transfer carried `image.size()` bytes: the first layout of that length whose
// parameter block holds a catalog code of one of its models.
std::optional<IdentifiedJob> IdentifyImage(std::span<const std::uint8_t> image);
// The 64-byte parameter block a large-image transfer sends ahead of its blocks; only models
// sent in 8 KiB blocks are considered.
std::optional<IdentifiedJob> IdentifyBlockHeader(std::span<const std::uint8_t> header);

// Whether the check value behind the trailer fits the bytes before it (`image` holds at least
// trailer + 130 bytes).
bool TransferCheckOk(const ImageLayout& layout, std::span<const std::uint8_t> image);
std::uint16_t DisplayChecksumOf(const ImageLayout& layout, std::span<const std::uint8_t> image);

// Codes a chip of the model answers with: to auto-detection (16 bits) and to the chip test
// (32 bits). Zero for models without a catalog code.
std::uint16_t DetectionCode(std::string_view model);
std::uint32_t TestCode(std::string_view model);

// Report values of a run; `jitter` in -3..3 moves counts by up to 0.15 % and trims by a few steps.
inline constexpr std::array<std::uint16_t, 9> kFrequencyCounts = {2500, 3125, 3456, 3750, 4237,
                                                                   5000, 6250, 6912, 7500};
link::Packet FastOscReport(FastOsc scheme, int freqIndex, int jitter);
link::Packet SlowOscReport(SlowOsc scheme, int jitter);
link::Packet VoltageReport(std::uint8_t status, VoltScheme scheme, int jitter);

// Packet helpers: every packet starts with the header byte and carries its status in byte 2.
link::Packet StatusPacket(std::uint8_t status, std::uint8_t p0 = 0);
void PutBe16(link::Packet& p, std::size_t at, std::uint16_t v);
void PutLe16(link::Packet& p, std::size_t at, std::uint16_t v);
void PutLe32(link::Packet& p, std::size_t at, std::uint32_t v);
std::uint16_t GetLe16(std::span<const std::uint8_t> bytes, std::size_t at);
std::uint32_t GetLe32(std::span<const std::uint8_t> bytes, std::size_t at);

}  // namespace torvex::sim
