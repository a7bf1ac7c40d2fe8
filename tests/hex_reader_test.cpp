#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "image/container.h"
#include "image/hex_reader.h"
#include "test_support.h"

namespace torvex::image {
namespace {

using test::HexBuilder;
using test::TempDir;

class ReaderTest : public ::testing::Test {
 protected:
  ReadResult ReadFile(const std::string& name, const std::string& text, ReadOptions options = {}) {
    return ReadFirmwareFile(m_dir.Write(name, text), *m_ws, options, m_log);
  }
  ReadResult ReadText(const std::string& text, ReadOptions options = {}) {
    return ReadHexText({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()}, *m_ws, options, m_log);
  }
  std::string Container(const std::string& name, const std::string& payload) {
    auto packed = PackContainer({reinterpret_cast<const std::uint8_t*>(payload.data()), payload.size()});
    return m_dir.Write(name, *packed);
  }

  TempDir m_dir;
  std::unique_ptr<ImageWorkspace> m_ws = std::make_unique<ImageWorkspace>();
  LogLines m_log;
};

TEST(ReaderForm, ContainerOnlyWhenPathEndsInLowerCaseBin) {
  const struct {
    const char* path;
    bool container;
  } cases[] = {{"fw.hex", false}, {"fw.HEX", false}, {"fw.BIN", false}, {"fw.bin", true},
               {"firmwarebin", true}, {"bin", true}, {"in", false}, {"fw.bin.hex", false}};
  for (const auto& c : cases) EXPECT_EQ(IsContainerPath(c.path), c.container) << c.path;
}

TEST_F(ReaderTest, AcceptsBothLineEndsAndAnyDigitCase) {
  for (const char* eol : {"\r\n", "\n"}) {
    m_log.clear();
    const std::string text = HexBuilder(eol).Data(0x0100, {0xAB, 0xCD, 0xEF}).End();
    ASSERT_TRUE(ReadFile("fw.hex", text).ok) << "line end " << (eol[0] == '\r' ? "CRLF" : "LF");
    EXPECT_EQ(m_ws->image[0x0100], 0xAB);
    EXPECT_EQ(m_ws->image[0x0102], 0xEF);
    EXPECT_EQ(m_ws->image[0x00FF], 0xFF);  // not covered by any record
  }
  // Lower-case digits and a wrong record checksum still give the same bytes.
  ASSERT_TRUE(ReadText(":03010000abcdef00\r\n:00000001FF\r\n").ok);
  EXPECT_EQ(m_ws->image[0x0101], 0xCD);
}

TEST_F(ReaderTest, LogsTheOpenedFileAndIgnoresWhatFollowsTheEndRecord) {
  const std::string path = m_dir.Write("fw.hex", HexBuilder().Data(0, {1}).End() + "garbage\r\n:0100000002FD\r\n");
  ASSERT_TRUE(ReadFirmwareFile(path, *m_ws, {}, m_log).ok);
  EXPECT_EQ(m_ws->image[0], 1);
  ASSERT_EQ(m_log.size(), 1u);
  EXPECT_EQ(m_log[0], "Open File:" + path + "\n");
}

TEST_F(ReaderTest, MalformedTextFails) {
  const struct {
    const char* name;
    std::string text;
  } cases[] = {
      {"no end record", HexBuilder().Data(0, {1, 2}).Text()},
      {"does not start with a colon", " " + HexBuilder().End()},
      {"line end other than CR LF or LF", HexBuilder("\r\r\r").Data(0, {1}).End()},
      {"record cut short", ":1000000001"},
  };
  for (const auto& c : cases) {
    m_log.clear();
    EXPECT_FALSE(ReadFile("fw.hex", c.text).ok) << c.name;
    ASSERT_FALSE(m_log.empty()) << c.name;
    EXPECT_EQ(m_log.back(), "Error Hex file !!!!") << c.name;
  }
}

TEST_F(ReaderTest, RecordsLandInTheRegionTheExtendedAddressSelects) {
  const std::string text = HexBuilder()
                               .Upper(0x0030).Data(0x1234, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14})
                               .Data(0x0000, {0xA1, 0xA2})  // a second record overwrites from byte 0
                               .Upper(0x0020).Data(0, {0x11, 0x22})
                               .Upper(0x00F0).Data(0x01FE, {0x55, 0x66})
                               .Upper(0x0001).Data(0x0010, {0x77})  // other upper addresses: program
                               .Upper(0x1030).Data(0x0020, {0x88})  // only an upper byte of 0 selects a region
                               .End();
  ASSERT_TRUE(ReadFile("fw.hex", text).ok);
  EXPECT_EQ(m_ws->configArea[0], 0xA1);
  EXPECT_EQ(m_ws->configArea[1], 0xA2);
  EXPECT_EQ(m_ws->configArea[2], 3);
  EXPECT_EQ(m_ws->configArea[13], 14);
  EXPECT_EQ(m_ws->idArea[1], 0x22);
  EXPECT_EQ(m_ws->eepromArea[0x1FF], 0x66);
  EXPECT_EQ(m_ws->image[0x0010], 0x77);
  EXPECT_EQ(m_ws->image[0x0020], 0x88);
}

TEST_F(ReaderTest, ConfigurationAndEepromCarryOverButProgramIsErased) {
  ASSERT_TRUE(ReadFile("a.hex", HexBuilder().Data(0, {9}).Upper(0x0030).Data(0, {0x42}).Upper(0x00F0).Data(4, {7}).End()).ok);
  ASSERT_TRUE(ReadFile("b.hex", HexBuilder().Data(1, {8}).End()).ok);
  EXPECT_EQ(m_ws->image[0], 0xFF);
  EXPECT_EQ(m_ws->image[1], 8);
  EXPECT_EQ(m_ws->configArea[0], 0x42);
  EXPECT_EQ(m_ws->eepromArea[4], 7);
}

// Limits the record syntax itself does not guard: each is refused with one line, nothing is
// stored out of bounds (the sanitizer builds check the latter), and the read fails.
TEST_F(ReaderTest, RefusesRecordsBeyondTheAreas) {
  const std::vector<std::uint8_t> sixteen(16, 0x5A);
  const struct {
    const char* name;
    std::string text;
    const char* line;
  } cases[] = {
      {"program past 0xFFFF", HexBuilder().Data(0xFFF8, sixteen).End(),
       "Hex record at 0xFFF8 with 16 bytes runs past address 0xFFFF"},
      {"configuration over 20 bytes", HexBuilder().Upper(0x0030).Data(0, std::vector<std::uint8_t>(21, 1)).End(),
       "Configuration record of 21 bytes, at most 20 allowed"},
      {"ID over 8 bytes", HexBuilder().Upper(0x0020).Data(0, std::vector<std::uint8_t>(9, 1)).End(),
       "ID record of 9 bytes, at most 8 allowed"},
      {"EEPROM from 512 on", HexBuilder().Upper(0x00F0).Data(0x01FF, {1, 2}).End(),
       "EEPROM record at 0x01FF with 2 bytes lies beyond address 0x1FF"},
      {"extended address with 3 bytes", HexBuilder().Record(4, 0, {0, 0x30, 0}).End(),
       "Extended address record with 3 data bytes, 2 expected"},
  };
  for (const auto& c : cases) {
    m_log.clear();
    EXPECT_FALSE(ReadText(c.text).ok) << c.name;
    ASSERT_EQ(m_log.size(), 1u) << c.name;
    EXPECT_EQ(m_log[0], c.line) << c.name;
  }
  // The largest records that fit are fine.
  EXPECT_TRUE(ReadText(HexBuilder().Data(0xFFF0, sixteen).Upper(0x0030).Data(0, std::vector<std::uint8_t>(20, 1))
                           .Upper(0x0020).Data(0, std::vector<std::uint8_t>(8, 1)).Upper(0x00F0).Data(0x01F0, sixteen)
                           .End()).ok);
}

TEST_F(ReaderTest, UnreadableFilesSayWhy) {
  const std::string missing = m_dir.Path("missing.hex");
  const struct {
    const char* name;
    std::string path;
    std::string line;
  } cases[] = {
      {"missing text file", missing, "File Open Fail " + missing},
      {"missing container", m_dir.Path("missing.bin"), "File Open Fail " + m_dir.Path("missing.bin")},
      {"directory", m_dir.Path("."), "File Open Fail " + m_dir.Path(".") + " (it is a directory)"},
      {"empty text file", m_dir.Write("empty.hex", ""), "Error Hex file !!!! (" + m_dir.Path("empty.hex") + " is empty)"},
      {"empty container", m_dir.Write("empty.bin", ""), "Error Hex file !!!! (" + m_dir.Path("empty.bin") + " is empty)"},
  };
  for (const auto& c : cases) {
    m_log.clear();
    EXPECT_FALSE(ReadFirmwareFile(c.path, *m_ws, {}, m_log).ok) << c.name;
    ASSERT_EQ(m_log.size(), 1u) << c.name;
    EXPECT_EQ(m_log[0], c.line) << c.name;
  }
}

TEST_F(ReaderTest, SkipsType05RecordsWhenAsked) {
  const std::string text = HexBuilder().Data(0, {1}).Record(5, 0x0200, {0xEE, 0xEE}).End();
  ASSERT_TRUE(ReadText(text).ok);
  EXPECT_EQ(m_ws->image[0x0200], 0xEE);  // stored like data by default
  ASSERT_TRUE(ReadText(text, {true, SizeFigure::None}).ok);
  EXPECT_EQ(m_ws->image[0x0200], 0xFF);
  ASSERT_TRUE(ReadText(HexBuilder("\n").Record(5, 0, {1, 2, 3}).Data(4, {9}).End(), {true, SizeFigure::None}).ok);
  EXPECT_EQ(m_ws->image[4], 9);  // the skip honours LF-only line ends too
}

TEST_F(ReaderTest, SizeFigures) {
  const ReadOptions b{false, SizeFigure::FamilyB};
  const ReadOptions e{true, SizeFigure::FamilyE};
  const ReadOptions last{false, SizeFigure::LastCount};
  const struct {
    const char* name;
    std::string text;
    ReadOptions options;
    std::optional<std::int32_t> figure;
  } cases[] = {
      // The highest program byte, in whatever order the records come.
      {"B: ascending", HexBuilder().Data(0x10, {1, 2, 3}).Data(0x100, {1, 2}).End(), b, 0x102},
      {"B: the highest record first", HexBuilder().Data(0x100, {1, 2}).Data(0x10, {1, 2, 3}).End(), b, 0x102},
      {"B: a leading upper address of 0 does not end it",
       HexBuilder().Upper(0).Data(0, {1, 2, 3, 4}).Upper(0x0030).Data(0, {1}).End(), b, 4},
      {"B: configuration records do not count", HexBuilder().Data(0, {1}).ConfigWords({1, 2}).End(), b, 1},
      {"B: program after the configuration counts",
       HexBuilder().Data(0, {1}).ConfigWords({1, 2}).Data(0x200, {1}).End(), b, 0x201},
      {"B: no program record", HexBuilder().ConfigWords({1}).End(), b, std::nullopt},
      {"B: type 00 only", HexBuilder().Data(0, {1}).Record(3, 0x40, {1, 2, 3, 4}).End(), b, 1},
      {"E: ascending", HexBuilder().Data(0, {1, 2}).Data(0x190, {1, 2, 3}).End(), e, 0x193},
      {"E: the first record moved to the end", HexBuilder().Data(0x190, {1, 2, 3}).Data(0, {1, 2}).End(), e, 0x193},
      {"E: EEPROM and configuration records do not count",
       HexBuilder().Data(0, {1, 2}).Upper(0x00F0).Data(0x10, {1, 2, 3}).Upper(0x0030).Data(0x40, {1}).End(), e, 2},
      {"E: type 05 skipped", HexBuilder().Data(0, {1, 2}).Record(5, 0x900, {1}).End(), e, 2},
      {"E: no program record", HexBuilder().Upper(0x00F0).Data(0x10, {1, 2}).End(), e, std::nullopt},
      {"E: wraps at 64 KiB", HexBuilder().Data(0xFFFE, {1, 2}).End(), e, 0},
      {"count of the last record read: the end record's", HexBuilder().Data(0, {1, 2, 3}).End(), last, 0},
  };
  for (const auto& c : cases) {
    const ReadResult r = ReadText(c.text, c.options);
    ASSERT_TRUE(r.ok) << c.name;
    EXPECT_EQ(r.figure, c.figure) << c.name;
  }
}

TEST_F(ReaderTest, ContainerRoundTrip) {
  const std::string hex = HexBuilder().Data(0x0020, {0xDE, 0xAD}).Upper(0x0030).Data(0, {0x34, 0x12}).End();
  ASSERT_TRUE(ReadFirmwareFile(Container("fw.bin", hex), *m_ws, {false, SizeFigure::FamilyB}, m_log).ok);
  EXPECT_EQ(m_ws->image[0x0021], 0xAD);
  EXPECT_EQ(m_ws->configArea[1], 0x12);
  EXPECT_TRUE(m_log.empty());  // containers don't name themselves in the log
  // The family B figure of a container is its payload length.
  EXPECT_EQ(ReadFirmwareFile(Container("fw.bin", hex), *m_ws, {false, SizeFigure::FamilyB}, m_log).figure,
            static_cast<std::int32_t>(hex.size()));
}

TEST_F(ReaderTest, ContainerPayloadMayEndWithoutEndRecord) {
  const std::string body = HexBuilder("\n").Data(0, {1, 2}).Data(2, {3}).Text();
  ASSERT_TRUE(ReadFirmwareFile(Container("fw.bin", body), *m_ws, {}, m_log).ok);
  EXPECT_EQ(m_ws->image[2], 3);
  // A payload ending without the last line end is fine as well.
  ASSERT_TRUE(ReadFirmwareFile(Container("fw.bin", body.substr(0, body.size() - 1)), *m_ws, {}, m_log).ok);
}

TEST_F(ReaderTest, ContainerFailures) {
  m_ws->image[5] = 0x12;
  m_ws->eepromArea[3] = 0x34;

  // Text that does not start a record where one is due fails silently.
  EXPECT_FALSE(ReadFirmwareFile(Container("a.bin", "x" + HexBuilder().End()), *m_ws, {}, m_log).ok);
  EXPECT_TRUE(m_log.empty());

  // An empty payload erases the EEPROM area and fails.
  EXPECT_FALSE(ReadFirmwareFile(Container("b.bin", ""), *m_ws, {}, m_log).ok);
  EXPECT_EQ(m_ws->eepromArea[3], 0);
  EXPECT_TRUE(m_log.empty());

  // A record cut off by the payload's end is refused rather than read from beyond it.
  EXPECT_FALSE(ReadFirmwareFile(Container("c.bin", ":0400000001"), *m_ws, {}, m_log).ok);
  ASSERT_EQ(m_log.size(), 1u);
  m_log.clear();

  // A file that is not a container of ours leaves the image as it was.
  m_ws->image[5] = 0x12;
  EXPECT_FALSE(ReadFirmwareFile(m_dir.Write("d.bin", std::string(64, 'z')), *m_ws, {}, m_log).ok);
  EXPECT_EQ(m_ws->image[5], 0x12);
}

TEST_F(ReaderTest, ContainerHeaderLimits) {
  // Plaintext headers with hostile fields, encrypted with our key.
  auto header = [](std::int32_t offset, std::int32_t size, std::size_t total) {
    std::vector<std::uint8_t> plain(total, ':');
    for (int i = 0; i < 4; ++i) {
      plain[16 + i] = static_cast<std::uint8_t>(static_cast<std::uint32_t>(offset) >> (8 * i));
      plain[24 + i] = static_cast<std::uint8_t>(static_cast<std::uint32_t>(size) >> (8 * i));
    }
    return EncryptContainer(plain);
  };
  const struct {
    const char* name;
    std::vector<std::uint8_t> file;
    const char* lineStart;  // nullptr: fails without a line
  } cases[] = {
      {"negative size", header(33, -5, 64), "Container payload size -5 is negative"},
      {"size past the file", header(33, 40, 64), "Container payload (40 bytes from offset 32)"},
      {"size far past the buffers", header(1, 0x7FFFFFFF, 64), "Container payload (2147483647 bytes"},
      {"offset 0", header(0, 4, 64), nullptr},
      {"offset past the work buffer", header(65537, 4, 64), nullptr},
      {"file too large", std::vector<std::uint8_t>(kContainerMaxFile + 1, 0), "Container too large"},
  };
  for (const auto& c : cases) {
    m_log.clear();
    EXPECT_FALSE(ReadFirmwareFile(m_dir.Write("h.bin", c.file), *m_ws, {}, m_log).ok) << c.name;
    if (c.lineStart == nullptr) {
      EXPECT_TRUE(m_log.empty()) << c.name;
    } else {
      ASSERT_EQ(m_log.size(), 1u) << c.name;
      EXPECT_TRUE(m_log[0].starts_with(c.lineStart)) << c.name << ": " << m_log[0];
    }
  }
}

// Ciphertext made outside this code base, one block at a time with
//   openssl enc -aes-128-ecb -nopad -K <key>
// under "TORVEXcontainer" followed by 00 for block 0, and followed by byte 15 of the previous
// ciphertext block for every later block.
std::vector<std::uint8_t> Unhex(std::string_view hex) {
  std::vector<std::uint8_t> bytes;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes.push_back(static_cast<std::uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  }
  return bytes;
}

std::vector<std::uint8_t> CipherPlain() {  // 00 07 0E 15 ...: byte i is i * 7
  std::vector<std::uint8_t> plain(48);
  for (std::size_t i = 0; i < plain.size(); ++i) plain[i] = static_cast<std::uint8_t>(i * 7);
  return plain;
}

const std::vector<std::uint8_t> kCipher = Unhex(
    "c3fb404ffdf9ee541640340b3e887c39"   // key byte 15: 00
    "49dae2ba9add3164c22e84a6e27a62a4"   // 39
    "7e221b1c7f47fae16486a53911f4ab72");  // a4
// An all-zero block decrypted under the keys that follow the second and the third block.
const std::vector<std::uint8_t> kZeroBlockAfter32 = Unhex("770a7e0f5ceca075a0d2393b12242779");  // key byte a4
const std::vector<std::uint8_t> kZeroBlockAfter48 = Unhex("1290b8a87c4cdfc082d43ba0b7a01128");  // key byte 72

TEST(ContainerCipher, MatchesCiphertextMadeByOpenssl) {
  const std::vector<std::uint8_t> plain = CipherPlain();
  EXPECT_EQ(EncryptContainer(plain), kCipher);

  // The decrypter takes one block more than the whole blocks of the length; past the file the
  // ciphertext counts as zeros, and a zero byte then overwrites the first byte behind the data.
  const struct {
    std::size_t length;
    const std::vector<std::uint8_t>& lastBlock;
  } cases[] = {{48, kZeroBlockAfter48}, {32, kZeroBlockAfter32}};
  for (const auto& c : cases) {
    std::vector<std::uint8_t> expected(plain.begin(), plain.begin() + static_cast<std::ptrdiff_t>(c.length));
    expected.push_back(0);
    expected.insert(expected.end(), c.lastBlock.begin() + 1, c.lastBlock.end());
    std::vector<std::uint8_t> out(expected.size(), 0xAA);
    DecryptContainer({kCipher.data(), c.length}, out, c.length);
    EXPECT_EQ(out, expected) << c.length << " bytes decrypt as " << expected.size() / 16 << " blocks";
  }
}

TEST(ContainerCipher, EachBlockKeyDependsOnThePreviousCiphertextByte15) {
  const std::vector<std::uint8_t> plain = CipherPlain();
  auto decrypt = [](const std::vector<std::uint8_t>& c) {
    std::vector<std::uint8_t> out(c.size() + 16, 0xAA);
    DecryptContainer(c, out, c.size());
    return out;
  };
  // Byte 14 of block 0 only changes block 0; byte 15 changes block 1's key, and nothing else.
  std::vector<std::uint8_t> c14 = kCipher, c15 = kCipher;
  c14[14] ^= 1;
  c15[15] ^= 1;
  const auto p14 = decrypt(c14), p15 = decrypt(c15);
  EXPECT_FALSE(std::equal(plain.begin(), plain.begin() + 16, p14.begin()));
  EXPECT_TRUE(std::equal(plain.begin() + 16, plain.end(), p14.begin() + 16));
  EXPECT_FALSE(std::equal(plain.begin() + 16, plain.begin() + 32, p15.begin() + 16));
  EXPECT_TRUE(std::equal(plain.begin() + 32, plain.end(), p15.begin() + 32));
}

}  // namespace
}  // namespace torvex::image
