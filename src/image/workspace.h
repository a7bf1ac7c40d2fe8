// The image areas a firmware read fills and the decoders work on. One object owns them all, so
// several jobs (or tests) can each have their own; within one workspace the areas carry over
// between reads exactly as the programmer tooling expects (configuration and EEPROM bytes of
// the previous file stay when the next file has no such records).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "image/crc.h"

namespace torvex::image {

inline constexpr std::size_t kImageSize = 0x10000;        // 64 KiB, indexed by 16-bit HEX address
inline constexpr std::size_t kStagingSize = 0x100;        // configuration block staging behind it
inline constexpr std::size_t kConfigAreaSize = 20;
inline constexpr std::size_t kIdAreaSize = 8;
inline constexpr std::size_t kEepromAreaSize = 512;
inline constexpr int kDecoderInstances = 19;

using SourceImage = std::array<std::uint8_t, kImageSize + kStagingSize>;

struct ConfigWords {
  std::array<std::uint16_t, 5> w{};  // W0..W4
};

struct ImageWorkspace {
  SourceImage image{};  // program image + staging area
  std::array<std::uint8_t, kConfigAreaSize> configArea{};
  std::array<std::uint8_t, kIdAreaSize> idArea{};
  std::array<std::uint8_t, kEepromAreaSize> eepromArea{};
  ConfigWords configWords{};
  // One block per decoder instance (index 1..19); instances 17 and 18 share block 17.
  std::array<ConfigBlock, kDecoderInstances + 1> configBlocks{};
  std::int32_t decodeResult = 0;

  ImageWorkspace();

  ConfigBlock& BlockOf(int instance);
  const ConfigBlock& BlockOf(int instance) const;
};

}  // namespace torvex::image
