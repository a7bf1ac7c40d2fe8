/*
 * Checks the CRC helpers against bit-at-a-time reference code and against buffers edited by hand.
 * CrcXmodem and CrcModbusSwapped are compared with the references directly. CrcModbusSkip,
 * ImageCrc14 and DisplayChecksum are each shown to equal the swapped Modbus CRC of a copy with
 * some bytes removed or overwritten with erased values. Flipping single bytes then shows which
 * positions count toward the result and which do not. ConfigCheckWord is checked on hand-built
 * configuration blocks.
 */
#include "image/crc.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <random>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

namespace torvex::image {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes FromText(std::string_view text) { return Bytes(text.begin(), text.end()); }

Bytes RandomBytes(std::size_t size, std::uint32_t seed) {
  std::mt19937 gen(seed);
  std::uniform_int_distribution<int> dist(0, 255);
  Bytes out(size);
  for (auto& b : out) b = static_cast<std::uint8_t>(dist(gen));
  return out;
}

// Bit-at-a-time references: a different algorithm from the table code, so they catch table and
// multi-byte folding faults rather than repeating them.
std::uint16_t ReferenceXmodem(const Bytes& data) {
  unsigned crc = 0;
  for (const std::uint8_t b : data) {
    crc ^= static_cast<unsigned>(b) << 8;
    // XMODEM: register starts at 0, processes bits most significant first, and uses polynomial
    // 0x1021, masked to 16 bits after every shift.
    for (int i = 0; i < 8; ++i) crc = ((crc & 0x8000U) != 0 ? (crc << 1) ^ 0x1021U : crc << 1) & 0xFFFFU;
  }
  return static_cast<std::uint16_t>(crc);
}

std::uint16_t ReferenceModbusSwapped(const Bytes& data) {
  // Modbus: register starts at 0xFFFF and is processed least significant bit first with 0xA001.
  // The result has its two bytes swapped.
  unsigned crc = 0xFFFF;
  for (const std::uint8_t b : data) {
    crc ^= b;
    for (int i = 0; i < 8; ++i) crc = (crc & 1U) != 0 ? (crc >> 1) ^ 0xA001U : crc >> 1;
  }
  return static_cast<std::uint16_t>(((crc & 0xFFU) << 8) | (crc >> 8));
}

// Overwrites span positions [begin, end) that exist with FF 3F by span position parity.
void Erase14(Bytes& data, std::size_t begin, std::size_t end) {
  // Parity follows the span index, not the trailer offset, so an odd trailer start shifts which
  // byte becomes 0xFF and which 0x3F.
  for (std::size_t i = begin; i < end && i < data.size(); ++i) data[i] = (i % 2 == 0) ? 0xFF : 0x3F;
}

void EraseFF(Bytes& data, std::size_t begin, std::size_t end) {
  for (std::size_t i = begin; i < end && i < data.size(); ++i) data[i] = 0xFF;
}

void Remove(Bytes& data, std::size_t begin, std::size_t count) {
  // A start past the end removes nothing, and std::min clamps the count so begin + count never
  // runs past the buffer.
  if (begin >= data.size()) return;
  const std::size_t end = begin + std::min(count, data.size() - begin);
  data.erase(data.begin() + static_cast<std::ptrdiff_t>(begin),
             data.begin() + static_cast<std::ptrdiff_t>(end));
}

TEST(Crc, CheckValues) {
  struct Case {
    std::string_view text;
    std::uint16_t xmodem;
    std::uint16_t modbus_swapped;
  };
  const Case cases[] = {
      {"123456789", 0x31C3, 0x374B},
      {"abc", 0x9DD6, 0x4957},
      {"", 0x0000, 0xFFFF},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const Bytes data = FromText(c.text);
    EXPECT_EQ(CrcXmodem(data), c.xmodem);
    EXPECT_EQ(CrcModbusSwapped(data), c.modbus_swapped);
  }
}

TEST(Crc, EmptySpanGivesInitialValue) {
  const std::span<const std::uint8_t> empty;
  // Each trailer-based checksum also returns 0xFFFF for an empty span.
  EXPECT_EQ(CrcModbusSkip(empty, 0), 0xFFFF);
  EXPECT_EQ(ImageCrc14(empty), 0xFFFF);
  for (const auto kind : {DisplayKind::Plain, DisplayKind::Blanked8, DisplayKind::Blanked14}) {
    EXPECT_EQ(DisplayChecksum(empty, kind), 0xFFFF);
  }
}

// Lengths around the eight-byte stride and unaligned starts exercise both the folded loop
// and the byte-at-a-time tail.
TEST(Crc, MatchesBitwiseReferenceAtEveryLengthAndOffset) {
  // 80 random bytes cover lengths on both sides of several eight-byte strides. Starting at offsets
  // 0..7 moves the data's start address relative to an eight-byte boundary.
  const Bytes pool = RandomBytes(80, 1);
  for (std::size_t offset = 0; offset < 8; ++offset) {
    for (std::size_t len = 0; len + offset <= pool.size(); ++len) {
      SCOPED_TRACE(testing::Message() << "offset " << offset << " length " << len);
      const Bytes data(pool.begin() + static_cast<std::ptrdiff_t>(offset),
                       pool.begin() + static_cast<std::ptrdiff_t>(offset + len));
      // The view points into the pool itself, at the unaligned address, while the reference works
      // on an aligned copy.
      const std::span<const std::uint8_t> view(pool.data() + offset, len);
      ASSERT_EQ(CrcXmodem(view), ReferenceXmodem(data));
      ASSERT_EQ(CrcModbusSwapped(view), ReferenceModbusSwapped(data));
    }
  }
}

TEST(CrcModbusSkip, EqualsCrcOfBufferWithElevenBytesRemoved) {
  struct Case {
    std::size_t size;
    std::size_t skip;
  };
  constexpr std::size_t kNoWhere = std::numeric_limits<std::size_t>::max();
  const Case cases[] = {
      {100, 0},          // window at the start
      {100, 37},         // in the middle, unaligned
      {100, 89},         // ends exactly at the last byte
      {100, 95},         // runs off the end: only the bytes that exist are left out
      {100, 100},        // starts past the end: nothing left out
      {100, kNoWhere},   // no overflow computing the window end
      {5, 0},            // whole span left out
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "size " << c.size << " skip " << c.skip);
    const Bytes data = RandomBytes(c.size, 2);
    Bytes removed = data;
    // Removal is clamped like the window, so the expected buffer matches in every case.
    Remove(removed, c.skip, 11);
    EXPECT_EQ(CrcModbusSkip(data, c.skip), ReferenceModbusSwapped(removed));
  }
}

TEST(ImageCrc14, FeedsWindowAsErasedWords) {
  // 4224 lies wholly before the window, 8300 ends inside it, 8320 ends with it, 9000 goes on.
  for (const std::size_t size : {std::size_t{4224}, std::size_t{8300}, std::size_t{8320},
                                 std::size_t{9000}}) {
    // The window is bytes 8288..8319, fed as erased 14-bit words (FF 3F pairs).
    SCOPED_TRACE(testing::Message() << "size " << size);
    Bytes data = RandomBytes(size, 3);
    Bytes expected = data;
    Erase14(expected, 8288, 8320);
    const std::uint16_t crc = ImageCrc14(data);
    EXPECT_EQ(crc, ReferenceModbusSwapped(expected));
    // With no window inside the data, the result is the plain swapped Modbus CRC.
    if (size == 4224) {
      EXPECT_EQ(crc, CrcModbusSwapped(data));
    }

    // Changing a byte inside the window leaves the result unchanged, because its value is replaced
    // before hashing.
    for (std::size_t pos : {std::size_t{8288}, std::size_t{8299}, std::size_t{8319}}) {
      if (pos >= size) continue;
      data[pos] ^= 0x5A;
      EXPECT_EQ(ImageCrc14(data), crc) << "window byte " << pos;
      data[pos] ^= 0x5A;
    }
    // Bytes just before and just after the window, and the first byte, still count.
    for (std::size_t pos : {std::size_t{0}, std::size_t{8287}, std::size_t{8320}}) {
      if (pos >= size) continue;
      data[pos] ^= 0x5A;
      EXPECT_NE(ImageCrc14(data), crc) << "outside byte " << pos;
      data[pos] ^= 0x5A;
    }
  }
}

class DisplayChecksumTest : public testing::Test {
 protected:
  struct KindCase {
    DisplayKind kind;
    std::size_t erased_begin;  // trailer-relative, half-open; equal bounds for none
    std::size_t erased_end;
    bool words14;
  };
  // Plain only cuts trailer bytes 80..90. Blanked8 also fills bytes 64..115 with 0xFF. Blanked14
  // fills bytes 96..127 with FF 3F pairs.
  static constexpr KindCase kKinds[] = {
      {DisplayKind::Plain, 0, 0, false},
      {DisplayKind::Blanked8, 64, 116, false},
      {DisplayKind::Blanked14, 96, 128, true},
  };

  // What the checksum must equal: the window erased as stated, then trailer bytes 80..90 cut out.
  static std::uint16_t Expected(Bytes data, std::size_t n, const KindCase& k) {
    // The window is erased before the 11-byte cut, because the cut shifts later positions. In
    // Blanked8 the cut lies wholly inside the erased window.
    if (k.words14) {
      Erase14(data, n + k.erased_begin, n + k.erased_end);
    } else {
      EraseFF(data, n + k.erased_begin, n + k.erased_end);
    }
    Remove(data, n + 80, 11);
    return ReferenceModbusSwapped(data);
  }
};

TEST_F(DisplayChecksumTest, LeavesOutAndErasesTrailerWindows) {
  // 0x1001 puts the trailer at an odd offset, where erased-word parity follows the span.
  for (const std::size_t n : {std::size_t{0x1000}, std::size_t{0x2000}, std::size_t{0x1001}}) {
    for (const auto& k : kKinds) {
      SCOPED_TRACE(testing::Message() << "n " << n << " kind " << static_cast<int>(k.kind));
      // The trailer is the last 128 bytes, so it begins at n.
      Bytes data = RandomBytes(n + 128, 4);
      const std::uint16_t sum = DisplayChecksum(data, k.kind);
      EXPECT_EQ(sum, Expected(data, n, k));

      std::vector<std::size_t> ignored = {n + 80, n + 85, n + 90};
      std::vector<std::size_t> counted = {0, n - 1, n, n + 79, n + 91, n + 127};
      if (k.erased_begin != k.erased_end) {
        ignored.push_back(n + k.erased_begin);
        ignored.push_back(n + k.erased_end - 1);
        // Inside an erased window, a counted byte becomes ignored. The byte before the window is
        // counted, and so is the byte after it when it exists: n + 116 for Blanked8, while
        // Blanked14's window runs to the end of the data.
        counted.push_back(n + k.erased_begin - 1);
        std::erase_if(counted, [&](std::size_t p) {
          return p >= n + k.erased_begin && p < n + k.erased_end;
        });
        if (n + k.erased_end < data.size()) counted.push_back(n + k.erased_end);
      }
      for (const std::size_t pos : ignored) {
        data[pos] ^= 0xA5;
        EXPECT_EQ(DisplayChecksum(data, k.kind), sum) << "ignored byte " << pos;
        data[pos] ^= 0xA5;
      }
      for (const std::size_t pos : counted) {
        data[pos] ^= 0xA5;
        EXPECT_NE(DisplayChecksum(data, k.kind), sum) << "counted byte " << pos;
        data[pos] ^= 0xA5;
      }
    }
  }
}

TEST_F(DisplayChecksumTest, ShortSpanIsACutOffTrailer) {
  // A span shorter than 128 bytes is treated as a trailer starting at 0. Size 50 ends before the
  // cut, 85 ends inside it, and 100 reaches past it.
  for (const std::size_t size : {std::size_t{50}, std::size_t{85}, std::size_t{100}}) {
    for (const auto& k : kKinds) {
      SCOPED_TRACE(testing::Message() << "size " << size << " kind " << static_cast<int>(k.kind));
      const Bytes data = RandomBytes(size, 5);
      EXPECT_EQ(DisplayChecksum(data, k.kind), Expected(data, 0, k));
    }
  }
}

TEST(ConfigCheckWord, StoresRuleResultInItsSlot) {
  struct Case {
    const char* name;
    CheckRule rule;
    std::size_t first, last;  // summed range, cleared before `words` are applied
    std::vector<std::pair<std::size_t, std::uint16_t>> words;
    std::size_t slot;
    std::uint16_t expected;
  };
  // Every word not set by a case holds 0x0111, so summing one word too many shows.
  const Case cases[] = {
      {"C16a worked example", CheckRule::C16a, 2, 30, {{2, 0x1000}, {30, 0x0234}}, 31, 0xEDCB},
      {"C16a sum wraps at 16 bits", CheckRule::C16a, 2, 30, {{2, 0xF000}, {17, 0x2000}}, 31,
       0xEFFF},
      {"C16b skips word 14", CheckRule::C16b, 2, 13, {{2, 0x0400}, {13, 0x0800}}, 15, 0xF3FF},
      {"C14a counts 0x01A0 for word 1", CheckRule::C14a, 0, 6,
       {{0, 0x0010}, {1, 0x0111}, {2, 0x0500}}, 1, 0x394E},
      {"C14a masks the sum", CheckRule::C14a, 0, 6, {{0, 0x4E61}, {1, 0x0111}}, 1, 0x2FFD},
      {"C14a masked 0x3FFF truncates", CheckRule::C14a, 0, 6, {{0, 0x3E5F}, {1, 0x0111}}, 1,
       0xFFFF},
      {"C14b worked example", CheckRule::C14b, 0, 15, {{0, 0x4E61}, {1, 0x7777}}, 1, 0x2FFD},
      {"C14b masked 0x3FFF truncates", CheckRule::C14b, 0, 15, {{0, 0x3E5F}, {1, 0x7777}}, 1,
       0xFFFF},
      {"C14b sums through word 15", CheckRule::C14b, 0, 15, {{1, 0x7777}, {15, 0x0010}}, 1,
       0x3E4E},
      {"C14c", CheckRule::C14c, 4, 14, {{4, 0x5000}, {14, 0x0800}}, 15, 0x27FF},
  };
  // Worked C16a example: 0x1000 + 0x0234 = 0x1234, and 0xFFFF − 0x1234 = 0xEDCB. In the wrap case,
  // 0xF000 + 0x2000 wraps to 0x1000, giving 0xEFFF. For C14a, word 1 counts as 0x01A0 whatever it
  // holds: 0x0010 + 0x01A0 + 0x0500 = 0x06B0, and 0x3FFE − 0x06B0 = 0x394E.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ConfigBlock block;
    block.fill(0x0111);
    // Only the summed range is zeroed. A word the rule wrongly includes, such as word 14 for C16b,
    // adds 0x0111 and changes the result.
    for (std::size_t i = c.first; i <= c.last; ++i) block[i] = 0;
    for (const auto& [index, value] : c.words) block[index] = value;
    ConfigBlock expected = block;
    expected[c.slot] = c.expected;

    EXPECT_EQ(ConfigCheckWord(block, c.rule), c.expected);
    // The result is also stored in its slot, and no other word of the block changes.
    EXPECT_EQ(block, expected);
  }
}

}  // namespace
}  // namespace torvex::image
