/*
 * Drives DecodeConfig over hex files written into a temporary directory and checks both what it
 * reports and what it leaves in an ImageWorkspace. The reports are labels keyed by numeric id,
 * visibility flags, log lines and a size result; the workspace holds the configuration words and
 * the 64-word configuration block, which is check-summed and copied into the image. Each fixture
 * keeps one workspace across every decode in a test, so later decodes see earlier state. Several
 * tests rely on that to show bytes being reused or left untouched. The instance number selects the
 * chip family, which decides how words are masked, labelled and placed.
 */
#include <gtest/gtest.h>

#include <memory>

#include "image/config_decoder.h"
#include "test_support.h"

namespace torvex::image {
namespace {

using test::HexBuilder;
using test::TempDir;

// Instance numbers by family representative.
constexpr int kA = 5, kAm6a2 = 4, kB = 12, kB82 = 13, kC = 16, kD = 17, kD3 = 3, kF = 1, kG = 2, kH = 8, kE = 19;

class DecoderTest : public ::testing::Test {
 protected:
  // An 8-bit chip's file: a little program, then the configuration words.
  DecodeOutput Decode8(int instance, std::vector<std::uint16_t> words) {
    // Program bytes at address 0 come first, followed by the five configuration words that
    // ConfigWords adds.
    return DecodeText(instance, HexBuilder().Data(0, {1, 2, 3, 4}).ConfigWords(std::move(words)).End());
  }
  // A 14-bit chip's file: W0..W2 are image words 0x2000..0x2002.
  DecodeOutput Decode14(int instance, std::uint16_t w0, std::uint16_t w1, std::uint16_t w2) {
    // Byte address 0x4000 is image word 0x2000, and each word is written low byte first.
    return DecodeText(instance,
                      HexBuilder().Data(0, {0x12, 0x34}).Data(0x4000, {Lo(w0), Hi(w0), Lo(w1), Hi(w1), Lo(w2), Hi(w2)})
                          .End());
  }
  DecodeOutput DecodeText(int instance, const std::string& text) {
    // Every call writes the same file name, replacing the previous file's text.
    return DecodeConfig(instance, m_dir.Write("fw.hex", text), *m_ws);
  }
  static std::uint8_t Lo(std::uint16_t w) { return static_cast<std::uint8_t>(w); }
  static std::uint8_t Hi(std::uint16_t w) { return static_cast<std::uint8_t>(w >> 8); }
  std::uint16_t ImageWord(std::size_t at) const {
    // Reads a little-endian word from the raw image bytes, matching the order Decode14 writes.
    return static_cast<std::uint16_t>(m_ws->image[at] | m_ws->image[at + 1] << 8);
  }

  TempDir m_dir;
  // A single workspace serves every decode in a test, which lets tests check state carried from
  // one file to the next.
  std::unique_ptr<ImageWorkspace> m_ws = std::make_unique<ImageWorkspace>();
};

std::string Label(const DecodeOutput& out, int id) {
  auto it = out.labels.find(id);
  // The "<unchanged>" sentinel is what a case expects for an id the decoder did not relabel.
  return it == out.labels.end() ? "<unchanged>" : it->second;
}

TEST_F(DecoderTest, OtpPageCounterOfFamiliesAAndB) {
  // W3 picks the OTP mode (id 1025) and W4 feeds the page counter (id 1026). Only some modes get a
  // counter: for example, W3 0x0005 on family A reports 1K with no counter and no log line.
  const struct {
    int instance;
    std::uint16_t w3, w4;
    const char* mode;
    const char* counter;
    const char* logLine;  // nullptr: nothing logged
  } cases[] = {
      {kA, 0x0007, 0xFFFE, "OTP_MODE:8K", "OTP_KMOD:1", nullptr},
      {kA, 0x0001, 0x0005, "OTP_MODE:2K", "<unchanged>", "OTP KMODE Error"},
      {kA, 0x0000, 0xFFFF, "OTP_MODE:1K", "OTP_KMOD:0", nullptr},  // bit 15 is not compared
      {kA, 0x0000, 0x0000, "OTP_MODE:1K", "OTP_KMOD:15", nullptr},
      {kB, 0x0003, 0x0001, "OTP_MODE:4K", "OTP_KMOD:2", nullptr},
      {kB, 0x0003, 0x0005, "OTP_MODE:4K", "<unchanged>", "OTP KMODE Error!"},
      {kB, 0x001F, 0x0000, "OTP_MODE:16K", "OTP_KMOD:0", nullptr},
      {kB, 0x0001, 0x007F, "OTP_MODE:2K", "OTP_KMOD:0", nullptr},
      {kB82, 0x0001, 0x0003, "OTP_MODE:2K", "OTP_KMOD:5", nullptr},
      {kA, 0x0005, 0x0000, "OTP_MODE:1K", "<unchanged>", nullptr},  // no counter for other modes
  };
  for (const auto& c : cases) {
    const DecodeOutput out = Decode8(c.instance, {0, 0, 0, c.w3, c.w4});
    SCOPED_TRACE(testing::Message() << "instance " << c.instance << " W3 " << c.w3 << " W4 " << c.w4);
    EXPECT_EQ(Label(out, 1025), c.mode);
    EXPECT_EQ(Label(out, 1026), c.counter);
    // Skips the first log line and keeps only the lines that the counter check adds.
    const std::vector<std::string> counterLines(out.log.begin() + 1, out.log.end());  // after "Open File"
    EXPECT_EQ(counterLines, c.logLine ? std::vector<std::string>{c.logLine} : std::vector<std::string>{});
  }
}

TEST_F(DecoderTest, OtpPageCounterOfFamiliesGAndH) {
  // K bits 0..5 are W2 bits 8..13, K bit 6 is W1 bit 13; the mode is W1 bits 8..10.
  const struct {
    // Worked example, second row: W2 0x1F00 gives K bits 0..5 = 0x1F and W1 0x2000 sets K bit 6,
    // so K = 0x5F. W1 bits 8..10 are 0, which gives mode 512.
    int instance;
    std::uint16_t w1, w2;
    const char* mode;
    const char* counter;
  } cases[] = {
      {kG, 0x0700, 0x0000, "OTP_MODE:4K", "OTP_KMOD:0"},
      {kG, 0x2000, 0x1F00, "OTP_MODE:512", "OTP_KMOD:1"},  // K = 0x5F
      {kH, 0x0000, 0x0700, "OTP_MODE:1K", "OTP_KMOD:4"},   // K = 0x07
      {kH, 0x2000, 0x0700, "OTP_MODE:1K", "OTP_KMOD:3"},   // K = 0x47
      {kH, 0x0100, 0x0300, "OTP_MODE:2K", "OTP_KMOD:1"},   // mode 1: K bits 0..2 = 3
      {kG, 0x0300, 0x0000, "OTP_MODE:2K", "OTP_KMOD:1"},
      {kH, 0x0200, 0x0000, "OTP_MODE:1K", "<unchanged>"},
  };
  for (const auto& c : cases) {
    const DecodeOutput out = Decode14(c.instance, 0, c.w1, c.w2);
    SCOPED_TRACE(testing::Message() << "instance " << c.instance << " W1 " << c.w1 << " W2 " << c.w2);
    EXPECT_EQ(Label(out, 1025), c.mode);
    EXPECT_EQ(Label(out, 1026), c.counter);
  }
}

TEST_F(DecoderTest, FamilyLabels) {
  const struct {
    const char* name;
    int instance;
    std::uint16_t w0, w1, w2;
    std::vector<std::pair<int, std::string>> expected;
  } cases[] = {
      {"D: FCPUS digit, FINTOSC and LVT", kD, 0x0080, 0, 0,
       {{1039, "FCPUS:4T"}, {1035, "FINTOSC: NULL"}, {1032, "LVT: 2.0v"}, {1036, "MCUSEL:0"}}},
      {"D: W1 and W2 fields", kD3, 0x3F7E, 0x007F, 0x003D,
       {{1039, "FCPUS:2T"}, {1035, "FINTOSC: DIV1"}, {1032, "LVT: 4.5v"}, {1029, "RESETE:1"}, {1031, "CRYEN:1"},
        {1037, "OSCM:16MHZ"}, {1030, "PRO:1"}, {1033, "OTP_DIS:1"}, {1034, "TWDT:101"}, {1023, "WDTEN:1"},
        {1036, "MCUSEL:3"}}},
      {"F: FINTOSC and CRYSTALEN from W0 bit 2", kF, 0x0004, 0x0008, 0, {{1035, "FINTOSC: 1M"}, {1036, "CRYSTALEN:1"}}},
      {"G: I/O mode and FINTOSC", kG, 0x3001, 0x00F4, 0x00E5,
       {{1024, "IO_MODE: 18"}, {1036, "CRYSTALEN:1"}, {1035, "FINTOSC: 1.25M"}, {1037, "CRYSTAL:HIGH"},
        {1032, "LVT: 3.6V"}, {1030, "WDTPS:1:128"}, {1034, "SUT:1:32"}}},
      {"H: I/O mode 1 has no name", kH, 0x1000, 0x0008, 0, {{1024, "IO_MODE: NULL"}, {1035, "FINTOSC: DIV8"}}},
      {"H: I/O mode 3", kH, 0x3000, 0x0010, 0, {{1024, "IO_MODE: 20"}, {1032, "LVT: NULL"}}},
  };
  for (const auto& c : cases) {
    const DecodeOutput out = Decode14(c.instance, c.w0, c.w1, c.w2);
    // Only the listed ids are checked; any other label the decoder sets is ignored.
    for (const auto& [id, text] : c.expected) EXPECT_EQ(Label(out, id), text) << c.name << ", static " << id;
  }
}

TEST_F(DecoderTest, CryptenIsForcedOnFamilyFAndOffOnGAndH) {
  for (const std::uint16_t w2 : {std::uint16_t{0x0000}, std::uint16_t{0xFFFF}}) {
    // W2 has no effect here: the label is fixed per family, whether W2 is all zeros or all ones.
    EXPECT_EQ(Label(Decode14(kF, 0, 0, w2), 1038), "CRYPTEN:1");
    EXPECT_EQ(Label(Decode14(kG, 0, 0, w2), 1038), "CRYPTEN:0");
    EXPECT_EQ(Label(Decode14(kH, 0, 0, w2), 1038), "CRYPTEN:0");
  }
}

TEST_F(DecoderTest, EightBitFamiliesShowTheFuseStaticsAndHide1030) {
  const DecodeOutput out = Decode8(kC, {0x00B5, 0x0048, 0x00A9, 0x0020, 0});
  // Family C hides id 1030 and shows 1040..1043. The 14-bit family D reports no visibility changes
  // at all.
  EXPECT_EQ(out.visible, (std::map<int, bool>{{1030, false}, {1040, true}, {1041, true}, {1042, true}, {1043, true}}));
  EXPECT_EQ(Label(out, 1032), "LVT: 101");
  EXPECT_EQ(Label(out, 1035), "FINTOSC: DIV4");
  EXPECT_EQ(Label(out, 1040), "CRYPTEN:1");
  EXPECT_EQ(Label(out, 1041), "IDIS:1");
  EXPECT_EQ(Label(out, 1034), "TWDT:1:2");
  EXPECT_EQ(Label(out, 1042), "PSUT:101");
  EXPECT_EQ(Label(out, 1043), "OSCM:10");
  // Family C sets no OTP labels.
  EXPECT_EQ(Label(out, 1025), "<unchanged>");  // family C has no OTP fields
  EXPECT_TRUE(Decode14(kD, 0, 0, 0).visible.empty());
}

TEST_F(DecoderTest, BlocksAreSealedAndPlaced) {
  // 8-bit, behind the image, C16a.
  Decode8(kA, {0x1111, 0x2222, 0x3333, 0x4444, 0x5555});
  ConfigBlock a = m_ws->BlockOf(kA);
  EXPECT_EQ(a[2], 0x1111);
  EXPECT_EQ(a[6], 0x5555);
  std::uint16_t sum = 0;
  // C16a: word 31 is 0xFFFF minus the 16-bit wrapping sum of words 2..30.
  for (int i = 2; i <= 30; ++i) sum = static_cast<std::uint16_t>(sum + a[static_cast<std::size_t>(i)]);
  EXPECT_EQ(a[31], static_cast<std::uint16_t>(0xFFFF - sum));
  // For this 8-bit family the block sits right after the image, so word i is at kImageSize + 2 *
  // i.
  for (std::size_t i = 0; i < 64; ++i) ASSERT_EQ(ImageWord(kImageSize + 2 * i), a[i]) << "word " << i;

  // 14-bit family D: masked words 2..4, placed over image 0x4000.
  Decode14(kD, 0xFFFF, 0x1234, 0x8001);
  const ConfigBlock& d = m_ws->BlockOf(kD);
  // The block keeps words 2..4 masked to 14 bits: 0xFFFF becomes 0x3FFF and 0x8001 becomes 0x0001.
  EXPECT_EQ(d[2], 0x3FFF);
  EXPECT_EQ(d[4], 0x0001);
  EXPECT_EQ(m_ws->configWords.w[0], 0xFFFF);  // the words themselves are not masked
  for (std::size_t i = 0; i < 64; ++i) ASSERT_EQ(ImageWord(0x4000 + 2 * i), d[i]) << "word " << i;

  // Families F, G, H: words 6..8.
  Decode14(kF, 0x0001, 0x0002, 0x0000);
  EXPECT_EQ(m_ws->BlockOf(kF)[6], 0x0001);
  // Family F forces W2 to 0xC010. The stored word keeps the full value, while the block copy is
  // masked to 0x0010.
  EXPECT_EQ(m_ws->BlockOf(kF)[8], 0x0010);  // 0xC010 forced, masked to 14 bits
  EXPECT_EQ(m_ws->configWords.w[2], 0xC010);

  // Family C: the block, then 64 erased words.
  Decode8(kC, {1, 2, 3, 4, 5});
  EXPECT_EQ(ImageWord(kImageSize + 2 * 2), 1);
  // For family C, the 64 block words are followed by 64 words of 0xFFFF.
  for (std::size_t i = 64; i < 128; ++i) ASSERT_EQ(ImageWord(kImageSize + 2 * i), 0xFFFF) << "word " << i;
}

TEST_F(DecoderTest, FourWordVariantPlacesHalfABlockInsideTheImage) {
  std::vector<std::uint8_t> program(64, 0xA5);
  // The program fills bytes 0x1000..0x107F so that the overwritten part and the untouched part can
  // both be seen.
  DecodeText(kB82, HexBuilder().Data(0x1000, program).Data(0x1040, program).ConfigWords({1, 2, 3, 4, 5}).End());
  const ConfigBlock& block = m_ws->BlockOf(kB82);
  EXPECT_EQ(block[5], 4);
  EXPECT_EQ(block[6], 0xFFFF);  // W4 is not written: the template's word stays
  // The first 32 block words overwrite program bytes 0x1000..0x103F.
  for (std::size_t i = 0; i < 32; ++i) ASSERT_EQ(ImageWord(0x1000 + 2 * i), block[i]);
  EXPECT_EQ(m_ws->image[0x1040], 0xA5);  // program bytes behind the 32 words stay
}

TEST_F(DecoderTest, Results) {
  const std::vector<std::uint8_t> two(2, 0);
  const struct {
    const char* name;
    int instance;
    std::string text;
    std::int32_t result;
  } cases[] = {
      {"M6A2 16K", kAm6a2, HexBuilder().ConfigWords({0, 0, 0, 0x000F, 0}).End(), 16384},
      {"M6A2 8K", kAm6a2, HexBuilder().ConfigWords({0, 0, 0, 0x0007, 0}).End(), 8192},
      {"M6A2 other", kAm6a2, HexBuilder().ConfigWords({0, 0, 0, 0x0002, 0}).End(), 1024},
      {"family A", kA, HexBuilder().End(), 8192},
      {"family B size figure", kB, HexBuilder().Data(0x0100, two).Data(0x0300, two).ConfigWords({0}).End(), 0x302},
      {"family C: the end record's count", kC, HexBuilder().Data(0, two).End(), 0},
      {"family D 4K words", kD, HexBuilder().End(), 4096},
      {"family D 2K words", 18, HexBuilder().End(), 2048},
      {"family E", kE, HexBuilder().Data(0x0FFE, two).Record(5, 0x2000, two).End(), 0x1000},
  };
  // For M6A2 the size comes from W3, and values other than 0x000F and 0x0007 give 1024. Family B's
  // figure is the end of its highest data, 0x0300 + 2 = 0x302. Family E's is 0x0FFE + 2 = 0x1000,
  // so the type-5 record at 0x2000 does not raise it. Instance 18 shares its block with 17 but
  // gives a different size.
  for (const auto& c : cases) {
    const DecodeOutput out = DecodeText(c.instance, c.text);
    EXPECT_TRUE(out.readOk) << c.name;
    EXPECT_EQ(out.result, c.result) << c.name;
  }
}

TEST_F(DecoderTest, M6A2StartsFromErasedConfigurationBytes) {
  Decode8(kA, {0x1234, 0x1234, 0x1234, 0x1234, 0x1234});
  // Pokes byte 14 after a decode, to show that the next M6A2 decode leaves it alone.
  m_ws->configArea[14] = 0x77;
  // With the first 14 bytes erased to 0xFF, W3 reads 0xFFFF and selects the 16K size.
  EXPECT_EQ(DecodeText(kAm6a2, HexBuilder().End()).result, 16384);  // W3 reads 0xFFFF
  EXPECT_EQ(m_ws->configWords.w[4], 0xFFFF);
  EXPECT_EQ(m_ws->configArea[14], 0x77);  // only the first 14 bytes are erased
}

TEST_F(DecoderTest, FileWithoutConfigurationReusesThePreviousFilesBytes) {
  Decode8(kB, {0x00FF, 0, 0, 0x0007, 0x0000});
  // This file has data but no configuration words, so the decode reuses the previous file's W0, W3
  // and W4.
  const DecodeOutput out = DecodeText(kA, HexBuilder().Data(0, {1}).End());
  EXPECT_EQ(m_ws->configWords.w[0], 0x00FF);
  EXPECT_EQ(Label(out, 1026), "OTP_KMOD:1");
}

TEST_F(DecoderTest, FailedReadKeepsEverythingAndReturnsZero) {
  Decode8(kA, {0x1111, 0x2222, 0x3333, 0x4444, 0x5555});
  const ConfigBlock before = m_ws->BlockOf(kA);
  const ConfigWords words = m_ws->configWords;
  // The path is never written, so the read fails. The block, the words and the labels must all
  // stay as the previous decode left them.
  const DecodeOutput out = DecodeConfig(kA, m_dir.Path("nothing-here.hex"), *m_ws);
  EXPECT_FALSE(out.readOk);
  EXPECT_EQ(out.result, 0);
  EXPECT_TRUE(out.labels.empty());
  EXPECT_EQ(m_ws->BlockOf(kA), before);
  EXPECT_EQ(m_ws->configWords.w, words.w);
}

TEST(ConfigTemplates, SharedBlocksAndTemplateVariants) {
  auto ws = std::make_unique<ImageWorkspace>();
  // Instances 17 and 18 share one block object. Instances 9 and 17 have separate blocks built from
  // the same template.
  EXPECT_EQ(&ws->BlockOf(17), &ws->BlockOf(18));
  EXPECT_NE(&ws->BlockOf(9), &ws->BlockOf(17));
  EXPECT_EQ(ws->BlockOf(9), ws->BlockOf(17));  // same template, separate blocks

  // T8-M2..M4 and T8-Q2 differ from T8-M1 in word 7 and their identification pair only.
  const ConfigBlock& m1 = TemplateWords(Template::T8M1);
  for (const Template t : {Template::T8M2, Template::T8M3, Template::T8M4, Template::T8Q2}) {
    const ConfigBlock& other = TemplateWords(t);
    EXPECT_EQ(other[7], 0xFFE0) << TemplateName(t);
    for (std::size_t i = 2; i < 64; ++i) {
      if (i != 7) {
        EXPECT_EQ(other[i], m1[i]) << TemplateName(t) << " word " << i;
      }
    }
  }
  // The charger template shares its second half with T8-Q5.
  for (std::size_t i = 32; i < 64; ++i) EXPECT_EQ(TemplateWords(Template::T8R)[i], TemplateWords(Template::T8Q5)[i]);
  EXPECT_EQ(TemplateWords(Template::T14C)[9], 0x3F20);
  EXPECT_EQ(TemplateWords(Template::T8Q3)[32], 0xFFFF);
  EXPECT_EQ(TemplateWords(Template::T8Q3)[33], 0xFF00);
}

}  // namespace
}  // namespace torvex::image
