// Checksums the tool puts on images, blocks and configuration blocks. All results are 16-bit;
// no function here changes the bytes it reads except ConfigCheckWord, which stores its word.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace torvex::image {

using ConfigBlock = std::array<std::uint16_t, 64>;

// CRC-16/XMODEM (poly 0x1021, init 0, MSB first).
std::uint16_t CrcXmodem(std::span<const std::uint8_t> data);

// CRC-16/MODBUS (reflected 0xA001, init 0xFFFF) returned with its two bytes exchanged.
std::uint16_t CrcModbusSwapped(std::span<const std::uint8_t> data);

// As CrcModbusSwapped, leaving span positions skip .. skip+10 out of the CRC altogether.
std::uint16_t CrcModbusSkip(std::span<const std::uint8_t> data, std::size_t skip);

// As CrcModbusSwapped, with span positions 8288..8319 fed as erased 14-bit words
// (0xFF at even, 0x3F at odd positions) whatever the buffer holds there.
std::uint16_t ImageCrc14(std::span<const std::uint8_t> data);

enum class DisplayKind { Plain, Blanked8, Blanked14 };

// The checksum shown as "CKSUM: 0x%04x". data is the image-plus-trailer span (n + 128 bytes,
// n = data.size() - 128); trailer bytes 80..90 are left out, and the kind's trailer window is
// counted as erased: Blanked8 bytes 64..115 as 0xFF, Blanked14 bytes 96..127 as 0x3FFF words.
std::uint16_t DisplayChecksum(std::span<const std::uint8_t> data, DisplayKind kind);

enum class CheckRule { C16a, C16b, C14a, C14b, C14c };

// Computes the check word of the block by the rule, stores it in its place (word 31, 15 or 1)
// and returns it. C14b also sets word 1 to 0x01A0 before summing.
std::uint16_t ConfigCheckWord(ConfigBlock& block, CheckRule rule);

}  // namespace torvex::image
