/*
 * Computes the 16-bit checks used over images and configuration blocks. CRC-16/XMODEM uses
 * polynomial 0x1021, MSB first, starting at 0. CRC-16/MODBUS uses reflected polynomial 0xA001,
 * starting at 0xFFFF, and is returned byte-swapped. Both run slicing-by-8 over compile-time tables
 * and finish with a byte-at-a-time tail. ModbusWindowed is the shared path for the variants that
 * leave one range out or replace another with a parity-based erased fill; CrcModbusSkip,
 * ImageCrc14 and DisplayChecksum differ only in the windows they pass. ConfigCheckWord instead
 * writes a sum-based check word into a configuration block and returns it.
 */
#include "image/crc.h"

#include <algorithm>
#include <stdexcept>

namespace torvex::image {
namespace {

// Slice 0 of each set is the classic byte table; slices 1..7 give the CRC of a byte followed by
// that many zero bytes, so eight input bytes fold in with eight independent look-ups.
constexpr std::size_t kSlices = 8;
using SliceTables = std::array<std::array<std::uint16_t, 256>, kSlices>;

// Slice 0 is the bitwise MSB-first CRC of one byte. Each further slice pushes one zero byte
// through the previous slice's value: it shifts out the top byte and folds it back through slice
// 0.
constexpr SliceTables MakeMsbTables() {
  SliceTables t{};
  for (unsigned b = 0; b < 256; ++b) {
    unsigned crc = b << 8;
    for (int bit = 0; bit < 8; ++bit) {
      crc = (crc & 0x8000U) != 0 ? (crc << 1) ^ 0x1021U : crc << 1;
    }
    t[0][b] = static_cast<std::uint16_t>(crc);
  }
  for (std::size_t k = 1; k < kSlices; ++k) {
    for (unsigned b = 0; b < 256; ++b) {
      const unsigned prev = t[k - 1][b];
      t[k][b] = static_cast<std::uint16_t>((prev << 8) ^ t[0][prev >> 8]);
    }
  }
  return t;
}

// Works like the MSB-first version, but bits leave at the low end, so the zero byte is appended by
// shifting right and folding the low byte.
constexpr SliceTables MakeLsbTables() {
  SliceTables t{};
  for (unsigned b = 0; b < 256; ++b) {
    unsigned crc = b;
    for (int bit = 0; bit < 8; ++bit) {
      crc = (crc & 1U) != 0 ? (crc >> 1) ^ 0xA001U : crc >> 1;
    }
    t[0][b] = static_cast<std::uint16_t>(crc);
  }
  for (std::size_t k = 1; k < kSlices; ++k) {
    for (unsigned b = 0; b < 256; ++b) {
      const unsigned prev = t[k - 1][b];
      t[k][b] = static_cast<std::uint16_t>((prev >> 8) ^ t[0][prev & 0xFFU]);
    }
  }
  return t;
}

constexpr SliceTables kMsb = MakeMsbTables();
constexpr SliceTables kLsb = MakeLsbTables();

// These asserts check known entries, so a change to either generator fails at compile time.
static_assert(kMsb[0][1] == 0x1021 && kMsb[0][0x80] == 0x9188);
static_assert(kLsb[0][1] == 0xC0C1 && kLsb[0][0x80] == 0xA001);

std::uint16_t XmodemUpdate(std::uint16_t crc, const std::uint8_t* p, std::size_t len) {
  unsigned c = crc;
  for (; len >= kSlices; p += kSlices, len -= kSlices) {
    // The CRC's high byte combines with the first input byte and its low byte with the second.
    // Those two use the deepest slices because the most zero bytes follow them within the group of
    // eight.
    c = kMsb[7][(c >> 8) ^ p[0]] ^ kMsb[6][(c & 0xFFU) ^ p[1]] ^ kMsb[5][p[2]] ^
        kMsb[4][p[3]] ^ kMsb[3][p[4]] ^ kMsb[2][p[5]] ^ kMsb[1][p[6]] ^ kMsb[0][p[7]];
  }
  for (; len > 0; ++p, --len) {
    // c is unsigned and grows on the left shift, so the mask keeps it at 16 bits.
    c = ((c << 8) ^ kMsb[0][((c >> 8) ^ *p) & 0xFFU]) & 0xFFFFU;
  }
  return static_cast<std::uint16_t>(c);
}

std::uint16_t ModbusUpdate(std::uint16_t crc, const std::uint8_t* p, std::size_t len) {
  unsigned c = crc;
  for (; len >= kSlices; p += kSlices, len -= kSlices) {
    // In reflected order, the low CRC byte pairs with the first input byte.
    c = kLsb[7][(c & 0xFFU) ^ p[0]] ^ kLsb[6][(c >> 8) ^ p[1]] ^ kLsb[5][p[2]] ^
        kLsb[4][p[3]] ^ kLsb[3][p[4]] ^ kLsb[2][p[5]] ^ kLsb[1][p[6]] ^ kLsb[0][p[7]];
  }
  for (; len > 0; ++p, --len) {
    c = (c >> 8) ^ kLsb[0][(c ^ *p) & 0xFFU];
  }
  return static_cast<std::uint16_t>(c);
}

constexpr std::uint16_t kModbusInit = 0xFFFF;

std::uint16_t Swap(std::uint16_t crc) {
  return static_cast<std::uint16_t>(((crc & 0xFFU) << 8) | (crc >> 8));
}

// Half-open range of span positions, already clipped to the span.
struct Window {
  std::size_t begin = 0;
  std::size_t end = 0;
  bool Contains(std::size_t pos) const { return begin <= pos && pos < end; }
};

// A start at or past the end gives the empty window {size, size}. Otherwise the length is cut at
// the end: begin 100, length 32 and size 120 give 100..120.
Window Clip(std::size_t begin, std::size_t length, std::size_t size) {
  if (begin >= size) return {size, size};
  return {begin, begin + std::min(length, size - begin)};
}

// MODBUS CRC of the span with `skip` left out and `erased` fed as even/odd by span position
// parity. Where the two overlap, leaving out wins. Untouched stretches go through the fast loop.
std::uint16_t ModbusWindowed(std::span<const std::uint8_t> data, Window skip, Window erased,
                             std::uint8_t even, std::uint8_t odd) {
  const std::size_t size = data.size();
  unsigned crc = kModbusInit;
  std::size_t pos = 0;
  while (pos < size) {
    if (skip.Contains(pos)) {
      // Jumps over the whole skip window. If the skip window lies inside the erased window, the
      // rest of the erased window is still fed after it.
      pos = skip.end;
    } else if (erased.Contains(pos)) {
      const std::size_t stop = skip.begin > pos ? std::min(erased.end, skip.begin) : erased.end;
      for (; pos < stop; ++pos) {
        // The fill depends on the absolute span position, not on the offset within the window.
        const unsigned b = (pos & 1U) != 0 ? odd : even;
        crc = (crc >> 8) ^ kLsb[0][(crc ^ b) & 0xFFU];
      }
    } else {
      std::size_t stop = size;
      if (skip.begin > pos && skip.begin < skip.end) stop = std::min(stop, skip.begin);
      if (erased.begin > pos && erased.begin < erased.end) stop = std::min(stop, erased.begin);
      crc = ModbusUpdate(static_cast<std::uint16_t>(crc), data.data() + pos, stop - pos);
      pos = stop;
    }
  }
  return Swap(static_cast<std::uint16_t>(crc));
}

// The image trailer is the last 128 bytes, and the 11 skipped bytes start at trailer offset 80.
// The 14-bit image's erased window is 32 bytes from offset 8,288, fed as 0xFF at even and 0x3F at
// odd positions.
constexpr std::size_t kSkipLength = 11;
constexpr std::size_t kTrailerSize = 128;
constexpr std::size_t kTrailerSkip = 80;
constexpr std::size_t kImage14Begin = 8288;
constexpr std::size_t kWindow14Length = 32;
constexpr std::uint8_t kErased14Even = 0xFF;
constexpr std::uint8_t kErased14Odd = 0x3F;

}  // namespace

std::uint16_t CrcXmodem(std::span<const std::uint8_t> data) {
  return XmodemUpdate(0, data.data(), data.size());
}

std::uint16_t CrcModbusSwapped(std::span<const std::uint8_t> data) {
  return Swap(ModbusUpdate(kModbusInit, data.data(), data.size()));
}

std::uint16_t CrcModbusSkip(std::span<const std::uint8_t> data, std::size_t skip) {
  const std::size_t size = data.size();
  // There is no erased window, so only the clipped 11 bytes at skip are left out. A skip at or
  // past the end gives the plain swapped MODBUS CRC.
  return ModbusWindowed(data, Clip(skip, kSkipLength, size), Window{size, size}, 0, 0);
}

std::uint16_t ImageCrc14(std::span<const std::uint8_t> data) {
  const std::size_t size = data.size();
  return ModbusWindowed(data, Window{size, size}, Clip(kImage14Begin, kWindow14Length, size),
                        kErased14Even, kErased14Odd);
}

std::uint16_t DisplayChecksum(std::span<const std::uint8_t> data, DisplayKind kind) {
  const std::size_t size = data.size();
  // A span shorter than a trailer is taken as a cut-off trailer with no image in front.
  const std::size_t n = size >= kTrailerSize ? size - kTrailerSize : 0;
  // For a 65,664-byte span, n is 65,536, so bytes 65,616..65,626 are left out.
  const Window skip = Clip(n + kTrailerSkip, kSkipLength, size);
  switch (kind) {
    case DisplayKind::Plain:
      return ModbusWindowed(data, skip, Window{size, size}, 0, 0);
    case DisplayKind::Blanked8:
      // Blanked8 feeds 0xFF in place of trailer bytes 64..115, and Blanked14 feeds the 0xFF/0x3F
      // pattern in place of bytes 96..127. The skipped bytes 80..90 inside the Blanked8 range are
      // left out rather than filled.
      return ModbusWindowed(data, skip, Clip(n + 64, 52, size), 0xFF, 0xFF);
    case DisplayKind::Blanked14:
      return ModbusWindowed(data, skip, Clip(n + 96, kWindow14Length, size), kErased14Even,
                            kErased14Odd);
  }
  throw std::invalid_argument("DisplayChecksum: unknown display kind");
}

// Computes the rule's check word, writes it into its slot in block and returns it. C16a makes
// words 2..31 sum to 0xFFFF. C16b writes word 15 from words 2..13, so word 14 is outside the sum.
std::uint16_t ConfigCheckWord(ConfigBlock& block, CheckRule rule) {
  // Sums wrap at 16 bits like the device's own arithmetic.
  const auto sum = [&block](std::size_t first, std::size_t last) {
    std::uint16_t s = 0;
    for (std::size_t i = first; i <= last; ++i) s = static_cast<std::uint16_t>(s + block[i]);
    return s;
  };
  const auto store = [&block](std::size_t slot, unsigned value) {
    block[slot] = static_cast<std::uint16_t>(value);
    return block[slot];
  };
  constexpr unsigned kWord1Seed = 0x01A0;
  switch (rule) {
    case CheckRule::C16a:
      return store(31, 0xFFFFU - sum(2, 30));
    case CheckRule::C16b:
      return store(15, 0xFFFFU - sum(2, 13));
    case CheckRule::C14a: {
      // For example, if word 0 and words 2..6 are all 0, then s = 0x01A0 and word 1 = 0x3FFE -
      // 0x01A0 = 0x3E5E.
      const auto s = static_cast<std::uint16_t>(block[0] + kWord1Seed + sum(2, 6));
      return store(1, 0x3FFEU - (s & 0x3FFFU));
    }
    case CheckRule::C14b:
      // Word 1 lies inside 0..15, so it must hold the seed before the sum is taken; the result
      // then replaces it.
      block[1] = kWord1Seed;
      return store(1, 0x3FFEU - (sum(0, 15) & 0x3FFFU));
    // Only 14 bits count here, and the target is 0x3FFF rather than the 0x3FFE of the word-1
    // rules.
    case CheckRule::C14c:
      return store(15, 0x3FFFU - (sum(4, 14) & 0x3FFFU));
  }
  throw std::invalid_argument("ConfigCheckWord: unknown check rule");
}

}  // namespace torvex::image
