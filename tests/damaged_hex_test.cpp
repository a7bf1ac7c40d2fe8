// Damaged HEX records (a wrong or missing checksum, a character that is no hex digit): read
// into the same bytes as always, but reported one line each, listed for the front doors, and a
// programming job refuses them unless the user accepts the damage.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "chips/catalog.h"
#include "chips/decode.h"
#include "image/container.h"
#include "image/hex_reader.h"
#include "jobs/prepare.h"
#include "test_support.h"

namespace torvex {
namespace {

using image::DamagedRecord;
using image::ImageWorkspace;
using image::LogLines;
using image::ReadOptions;
using image::ReadResult;
using test::HexBuilder;
using test::TempDir;

std::string Line(int line, const std::string& problem) {
  return "Hex record in line " + std::to_string(line) + " is damaged: " + problem;
}

// Replaces the character at `at` of record `line` (1-based) of HEX text.
std::string Spoil(std::string text, int line, std::size_t at, char c) {
  std::size_t start = 0;
  for (int n = 1; n < line; ++n) start = text.find(':', start + 1);
  text[start + at] = c;
  return text;
}

class DamagedHexTest : public ::testing::Test {
 protected:
  ReadResult Read(const std::string& text, ReadOptions options = {}) {
    m_log.clear();
    m_ws = std::make_unique<ImageWorkspace>();
    return image::ReadHexText({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()}, *m_ws, options,
                              m_log);
  }
  ReadResult ReadContainer(const std::string& payload) {
    m_log.clear();
    m_ws = std::make_unique<ImageWorkspace>();
    const auto file = image::PackContainer({reinterpret_cast<const std::uint8_t*>(payload.data()), payload.size()});
    return image::ReadContainer(*file, *m_ws, {}, m_log);
  }

  std::unique_ptr<ImageWorkspace> m_ws;
  LogLines m_log;
};

// Record 2 of this text is ":0300100011223387".
const std::string kSound =
    HexBuilder().Data(0x0000, {0xA1, 0xA2}).Data(0x0010, {0x11, 0x22, 0x33}).Upper(0x0030).Data(0, {0x5A}).End();

TEST_F(DamagedHexTest, EachDamagedRecordIsReadAsBeforeAndReportedWithItsLine) {
  const struct {
    const char* name;
    std::string text;
    std::vector<std::string> lines;  // the damage lines, in order
    std::uint8_t at0x11;             // what the second data byte of record 2 reads as
  } cases[] = {
      {"sound file", kSound, {}, 0x22},
      {"wrong checksum", Spoil(kSound, 2, 15, '0'), {Line(2, "checksum 0x07, the record calls for 0x87")}, 0x22},
      // 'G' reads as 'G' - 0x37 = 0x10, so "G2" is 0x102, stored as 0x02, and the sum changes.
      {"non-hex character in the data", Spoil(kSound, 2, 11, 'G'),
       {Line(2, "character 'G' is no hex digit, checksum 0x87, the record calls for 0xA7")}, 0x02},
      {"non-hex character with a checksum that fits it", Spoil(Spoil(kSound, 2, 11, 'G'), 2, 15, 'A'),
       {Line(2, "character 'G' is no hex digit")}, 0x02},
      {"non-hex character in the checksum", Spoil(kSound, 2, 15, 'x'),
       {Line(2, "character 'x' is no hex digit, checksum 0x17, the record calls for 0x87")}, 0x22},
      {"a blank, named by its code", Spoil(kSound, 2, 12, ' '),
       {Line(2, "character 0x20 is no hex digit, checksum 0x87, the record calls for 0xA0")}, 0x09},
      {"extended address record", Spoil(kSound, 3, 14, 'B'), {Line(3, "checksum 0xCB, the record calls for 0xCA")},
       0x22},
      {"end record", Spoil(kSound, 5, 10, 'E'), {Line(5, "checksum 0xFE, the record calls for 0xFF")}, 0x22},
      {"two damaged records, two lines", Spoil(Spoil(kSound, 1, 13, '0'), 4, 12, 'q'),
       {Line(1, "checksum 0x0B, the record calls for 0xBB"),
        Line(4, "character 'q' is no hex digit, checksum 0xDA, the record calls for 0xA5")},
       0x22},
  };
  const ReadResult sound = Read(kSound);
  const ImageWorkspace soundWs = *m_ws;
  for (const auto& c : cases) {
    const ReadResult r = Read(c.text);
    ASSERT_TRUE(r.ok) << c.name;
    std::vector<std::string> listed;
    for (const DamagedRecord& d : r.damaged) {
      listed.push_back(d.text);
      EXPECT_TRUE(d.text.starts_with(Line(d.line, ""))) << c.name << ": " << d.text;
    }
    EXPECT_EQ(listed, c.lines) << c.name;
    EXPECT_EQ(m_log, c.lines) << c.name << ": one log line per damaged record";
    EXPECT_EQ(m_ws->image[0x11], c.at0x11) << c.name;
    // Everything else reads exactly as the sound file does.
    for (const std::size_t at : {0x00, 0x01, 0x10, 0x12, 0x13}) EXPECT_EQ(m_ws->image[at], soundWs.image[at]) << c.name;
    EXPECT_EQ(m_ws->configArea, soundWs.configArea) << c.name;
  }
  EXPECT_TRUE(sound.damaged.empty());
}

TEST_F(DamagedHexTest, OtherRecordShapes) {
  // Lower-case digits are sound.
  EXPECT_TRUE(Read(HexBuilder().Raw(":03001000aabbccbc\r\n").End()).damaged.empty());
  EXPECT_EQ(m_ws->image[0x11], 0xBB);

  // LF line ends count lines the same; a skipped type 05 record is checked like any other.
  const std::string lf = Spoil(HexBuilder("\n").Data(0, {1}).Record(5, 0x200, {0xEE}).Data(1, {2}).End(), 2, 9, 'Z');
  const ReadResult r = Read(lf, {true, image::SizeFigure::None});
  ASSERT_TRUE(r.ok);
  ASSERT_EQ(r.damaged.size(), 1u);
  EXPECT_EQ(r.damaged[0].line, 2);
  EXPECT_EQ(m_ws->image[1], 2);

  // Damage ahead of a record that makes the read fail is still reported.
  const ReadResult failed = Read(Spoil(HexBuilder().Data(0, {1}).Text(), 1, 10, '5'));
  EXPECT_FALSE(failed.ok);
  ASSERT_EQ(failed.damaged.size(), 1u);
  EXPECT_EQ(m_log, (LogLines{failed.damaged[0].text, "Error Hex file !!!!"}));
}

// Records whose bytes do not go where the file says: stored as they always were, each listed
// with what is wrong with it; the records around them are sound.
TEST_F(DamagedHexTest, RecordsThatAreNoDataOrHaveNoRegionAreDamaged) {
  const auto text = [](auto build) {
    HexBuilder hex;
    hex.Data(0x0100, {0x01});
    build(hex);
    return hex.Data(0x0101, {0x02}).End();
  };
  const struct {
    const char* name;
    std::string text;
    ReadOptions options;
    std::string line;  // the damage line of record 2, empty when it is sound
    std::size_t at;    // where the record's first byte landed in the program image
    std::uint8_t value;
  } cases[] = {
      {"type 02", text([](HexBuilder& h) { h.Record(2, 0, {0x10, 0x00}); }), {},
       Line(2, "type 02 (extended segment address) is no data record, its bytes were stored as program data at 0x0000"),
       0x0000, 0x10},
      {"type 03", text([](HexBuilder& h) { h.Record(3, 0x0010, {1, 2, 3, 4}); }), {},
       Line(2, "type 03 (start segment address) is no data record, its bytes were stored as program data at 0x0010"),
       0x0010, 1},
      {"type 05", text([](HexBuilder& h) { h.Record(5, 0x0020, {5, 6, 7, 8}); }), {},
       Line(2, "type 05 (start linear address) is no data record, its bytes were stored as program data at 0x0020"),
       0x0020, 5},
      {"type 05 skipped (S5V2)", text([](HexBuilder& h) { h.Record(5, 0x0020, {5, 6, 7, 8}); }),
       {true, image::SizeFigure::None}, "", 0x0020, 0xFF},
      {"type 06", text([](HexBuilder& h) { h.Record(6, 0x0030, {9}); }), {},
       Line(2, "type 06 is no record type, its bytes were stored as program data at 0x0030"), 0x0030, 9},
      {"no bytes, nothing misplaced", text([](HexBuilder& h) { h.Record(2, 0, {}); }), {}, "", 0x0000, 0xFF},
      {"upper address 0x0000", text([](HexBuilder& h) { h.Upper(0x0000).Data(0x0040, {3}); }), {}, "", 0x0040, 3},
      // Record 2 is the type 04 record, record 3 the data under it.
      {"upper address 0x0001", text([](HexBuilder& h) { h.Upper(0x0001).Data(0x0000, {0xEE}).Upper(0); }), {},
       Line(3, "upper address 0x0001 is no region of the chip, its bytes were stored at program address 0x0000"),
       0x0000, 0xEE},
      {"upper address 0x1030", text([](HexBuilder& h) { h.Upper(0x1030).Data(0x0050, {4}).Upper(0); }), {},
       Line(3, "upper address 0x1030 is no region of the chip, its bytes were stored at program address 0x0050"),
       0x0050, 4},
      {"type 02 in the EEPROM region", text([](HexBuilder& h) { h.Upper(0x00F0).Record(2, 0x0008, {7}).Upper(0); }),
       {}, Line(3, "type 02 (extended segment address) is no data record, its bytes were stored as EEPROM data at 0x0008"),
       0, 0xFF},
      {"type 03 in the configuration region", text([](HexBuilder& h) { h.Upper(0x0030).Record(3, 0, {7}).Upper(0); }),
       {}, Line(3, "type 03 (start segment address) is no data record, its bytes were stored as configuration data"),
       0, 0xFF},
  };
  for (const auto& c : cases) {
    const ReadResult r = Read(c.text, c.options);
    ASSERT_TRUE(r.ok) << c.name;
    const std::vector<std::string> want = c.line.empty() ? std::vector<std::string>{} : std::vector{c.line};
    std::vector<std::string> listed;
    for (const DamagedRecord& d : r.damaged) listed.push_back(d.text);
    EXPECT_EQ(listed, want) << c.name;
    EXPECT_EQ(m_log, want) << c.name;
    EXPECT_EQ(m_ws->image[c.at], c.value) << c.name;
    EXPECT_EQ(m_ws->image[0x0100], 0x01) << c.name;
    EXPECT_EQ(m_ws->image[0x0101], 0x02) << c.name;
  }
  // A wrong checksum on such a record gives one line that names both.
  const std::string both = Spoil(text([](HexBuilder& h) { h.Record(2, 0, {0x10, 0x00}); }), 2, 13, '0');
  ASSERT_EQ(Read(both).damaged.size(), 1u);
  EXPECT_EQ(m_log[0], Line(2, "checksum 0x0C, the record calls for 0xEC, type 02 (extended segment address) is no "
                              "data record, its bytes were stored as program data at 0x0000"));
}

TEST_F(DamagedHexTest, ContainersAreCheckedTheSameWay) {
  const ReadResult r = ReadContainer(Spoil(kSound, 2, 15, '0'));
  ASSERT_TRUE(r.ok);
  ASSERT_EQ(r.damaged.size(), 1u);
  EXPECT_EQ(r.damaged[0].text, Line(2, "checksum 0x07, the record calls for 0x87"));
  EXPECT_EQ(m_log, LogLines{r.damaged[0].text});
  EXPECT_EQ(m_ws->image[0x11], 0x22);

  // A payload may simply end, but not inside a record's checksum.
  const ReadResult cut = ReadContainer(HexBuilder().Data(0, {1}).Text() + ":0100010002");
  ASSERT_TRUE(cut.ok);
  ASSERT_EQ(cut.damaged.size(), 1u);
  EXPECT_EQ(cut.damaged[0].text, Line(2, "checksum missing"));
  EXPECT_EQ(m_ws->image[1], 2);
  EXPECT_TRUE(ReadContainer(HexBuilder("\n").Data(0, {1}).Text()).damaged.empty());
}

// The decode lists what the reader found; a job refuses the file unless the damage is accepted,
// and then sends the bytes it always did.
TEST(DamagedFirmwareJob, RefusedUnlessAccepted) {
  TempDir dir;
  const std::string text = HexBuilder().Data(0, {0x12, 0x34}).Data(0x4000, {0xA5, 0x00, 0x00, 0x07, 0x34, 0x12}).End();
  const std::string sound = dir.Write("sound.hex", text);
  const std::string damaged = dir.Write("damaged.hex", Spoil(text, 1, 13, '0'));
  chips::ChipFlags flags;
  flags.Select(*chips::FindByModel("K2B4"));
  auto ws = std::make_unique<ImageWorkspace>();
  auto jobImage = std::make_unique<jobs::JobImageBuffer>();
  const std::string line = Line(1, "checksum 0x08, the record calls for 0xB8");

  const chips::DecodeRun run = chips::OnDecodeConfig(flags, damaged, *ws);
  ASSERT_EQ(run.output.damaged.size(), 1u);
  EXPECT_EQ(run.output.damaged[0].text, line);
  EXPECT_EQ(run.output.log, (LogLines{"Open File:" + damaged + "\n", line}));
  ASSERT_EQ(jobs::DamagedRecords(flags, damaged).size(), 1u);
  EXPECT_TRUE(jobs::DamagedRecords(flags, sound).empty());
  EXPECT_TRUE(jobs::DamagedRecords(flags, dir.Path("missing.hex")).empty());

  jobs::JobInputs in;
  in.firmwarePath = damaged;
  std::vector<std::string> saved;
  const jobs::SettingWriter save = [&saved](std::string_view key, std::string_view) { saved.emplace_back(key); };
  const jobs::PreparedJob refused = jobs::PrepareJob(flags, in, false, *ws, *jobImage, save);
  EXPECT_FALSE(refused.ok);
  ASSERT_EQ(refused.damaged.size(), 1u);
  EXPECT_EQ(refused.log.back(), "固件文件有1条记录损坏(校验和错误、非十六进制字符、记录类型或地址无效)，烧录已取消!");
  EXPECT_EQ(refused.warning, refused.log.back());  // the window shows it as a message box
  EXPECT_TRUE(saved.empty()) << "a refused file saves no settings";

  in.acceptDamagedFile = true;
  const jobs::PreparedJob accepted = jobs::PrepareJob(flags, in, false, *ws, *jobImage, save);
  ASSERT_TRUE(accepted.ok);
  EXPECT_EQ(accepted.damaged.size(), 1u);
  EXPECT_FALSE(accepted.warning);
  in.firmwarePath = sound;
  EXPECT_EQ(jobs::PrepareJob(flags, in, false, *ws, *jobImage, save).image, accepted.image);
}

}  // namespace
}  // namespace torvex
