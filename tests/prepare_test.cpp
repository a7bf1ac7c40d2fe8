/*
 * Checks PrepareJob, which reads a hex firmware file together with the page inputs and builds the
 * job image. The image holds the program bytes, a 128-byte trailer of the staged config block with
 * a layout-specific header written 64 bytes into it, and a 16-bit checksum right behind the
 * trailer. PrepareJob also saves the typed settings through a writer callback and returns the log
 * and checksums. The fixture gives every run a fresh workspace and a job buffer filled with
 * kEarlier, so any byte still equal to it was not written by the job. A table covering every
 * catalog member gives the expected sizes, layouts, header codes, checksum kinds and send thread.
 * SampleHex builds firmware suited to each member's decoder family.
 */
#include "jobs/prepare.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "chips/catalog.h"
#include "image/config_decoder.h"
#include "image/crc.h"
#include "test_support.h"

namespace torvex::jobs {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Writes = std::vector<std::pair<std::string, std::string>>;

// A byte still holding this value after a job shows that the job did not write it.
constexpr std::uint8_t kEarlier = 0xA5;  // what earlier jobs left in the job image
// Expected word for word both in job.warning and as the last log line when a voltage is refused.
constexpr char kVoltageWarning[] = "请在校准信息栏上输入烧录器实测4.5V电压实测值！";

// The sample firmware: the first bytes and the last 16 bytes below every size a member uses,
// all with high bits set so the 14-bit masking shows.
const Bytes kHead = {0x12, 0xF4, 0x56, 0xC7, 0xFF, 0xBF};
// kHead with each odd byte ANDed with 0x3F (0xF4 becomes 0x34, 0xC7 becomes 0x07, 0xBF becomes
// 0x3F). These are the high bytes of the little-endian words cut to 14 bits.
const Bytes kHead14 = {0x12, 0x34, 0x56, 0x07, 0xFF, 0x3F};
// One 16-byte record ends at each of these addresses. Every program size in the table ends on real
// data rather than erased bytes.
constexpr int kRecordEnds[] = {0x1000, 0x2000, 0x4000, 0x6000, 0x8000};
constexpr std::uint32_t kSampleExtent = 0x8000;  // program extent of the 8-bit sample

// Bytes 0xC0 through 0xCF, so the last word before each record end reads 0xCFCE little-endian, or
// 0x0FCE after 14-bit masking.
Bytes Tail16() {
  Bytes b(16);
  for (std::size_t i = 0; i < b.size(); ++i) b[i] = static_cast<std::uint8_t>(0xC0 + i);
  return b;
}

// Families D, F, G and H get six bytes at 0x4000. E gets nothing more. Every other family gets
// config words, and w3 lets a test vary the fourth word.
std::string SampleHex(image::Family family, std::uint16_t w3 = 0x000F) {
  test::HexBuilder hex;
  hex.Data(0, kHead);
  for (const int end : kRecordEnds) hex.Data(end - 16, Tail16());
  switch (family) {
    case image::Family::D:
    case image::Family::F:
    case image::Family::G:
    case image::Family::H: hex.Data(0x4000, {0xA5, 0xC0, 0x5A, 0xFF, 0x34, 0x12}); break;
    case image::Family::E: break;
    default: hex.ConfigWords({0x0012, 0x0034, 0x0056, w3, 0x7FFF}); break;
  }
  return hex.End();
}

// The sample's family comes from the model's decoder instance, so every member is fed firmware in
// the shape its decoder reads.
image::Family FamilyOf(const chips::ChipModel& model) { return image::Instance(model.decoder).family; }

// Little-endian helpers matching the byte order of the job image fields.
void Put16(Bytes& b, std::size_t at, unsigned v) {
  b[at] = static_cast<std::uint8_t>(v);
  b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}
void Put32(Bytes& b, std::size_t at, std::uint32_t v) {
  Put16(b, at, v & 0xFFFF);
  Put16(b, at + 2, v >> 16);
}
unsigned Get16(std::span<const std::uint8_t> b, std::size_t at) { return b[at] | b[at + 1] << 8U; }
std::uint32_t Get32(std::span<const std::uint8_t> b, std::size_t at) { return Get16(b, at) | Get16(b, at + 2) << 16U; }

// The page values every job below starts from, and what they become in the headers.
JobInputs BaseInputs(const std::string& path) {
  // The values are chosen so each field is easy to spot in the headers. "1234abcd" becomes
  // 0x1234ABCD, "4.5" becomes 4498, and with both eraseFull and eraseSectors set the Q4 erase byte
  // is 1.
  JobInputs in;
  in.firmwarePath = path;
  in.uidBatch = "1234abcd";
  in.uidIncrement = "0000002F";
  in.voltage = "4.5";
  in.freqIndex = 3;
  in.recalibrateClock = true;
  in.calibrateSlowOsc = true;
  in.calibrateEeprom = false;
  in.calibrateOp = true;
  in.firmwareSelect = 1;
  in.eepromVoltage = "3300";
  in.clockIndex = 2;
  in.ckoe = "PB5";
  in.forceCalibration = true;
  in.eraseFull = true;
  in.eraseSectors = true;
  // In the charger header, the -1 here appears as 0xFF at 0x1D.
  in.charger = {3, -1, true, 2, true, false, true, 4, 1};
  return in;
}

enum class Layout { None, Short, ShortRecalibrate, LongBasic, LongClock, LongFull, Q4, Charger };

// Header sizes: Short 32, Charger 44, Q4 52, and every long layout 68 bytes.
std::size_t SizeOf(Layout l) {
  switch (l) {
    case Layout::None: return 0;
    case Layout::Short:
    case Layout::ShortRecalibrate: return 32;
    case Layout::Q4: return 52;
    case Layout::Charger: return 44;
    default: return 68;
  }
}
// 68 is the only size over 64. Because the header starts 64 bytes into the 128-byte trailer, only
// long headers run past the trailer's end.
bool IsLong(Layout l) { return SizeOf(l) == 68; }

// The header the base inputs give, byte for byte, from the layouts' field tables.
Bytes ExpectedHeader(Layout layout, unsigned code) {
  // Builds the expected header bytes at offsets relative to the header start. Fields the base
  // inputs leave at zero stay zero.
  Bytes h(SizeOf(layout), 0);
  // Q4 uses its own offsets. The 16-bit extent at 0x30 is the sample's highest record end, 0x8000.
  if (layout == Layout::Q4) {
    Put16(h, 0x02, code);
    Put32(h, 0x04, 0x1234ABCD);
    Put32(h, 0x08, 0x2F);
    Put16(h, 0x0C, 4498);
    Put16(h, 0x2A, 2);
    h[0x2C] = 'P';
    h[0x2D] = 'B';
    h[0x2E] = '5';
    h[0x2F] = 1;
    Put16(h, 0x30, kSampleExtent);
    h[0x32] = 1;  // full and sectors checked: the later radio wins
    return h;
  }
  // Every layout except Q4 shares the freq index at 0x0A, the code at 0x0E, the UID batch at 0x10,
  // the increment at 0x14 and the voltage at 0x18. LongBasic adds nothing more.
  Put16(h, 0x0A, 3);
  Put16(h, 0x0E, code);
  Put32(h, 0x10, 0x1234ABCD);
  Put32(h, 0x14, 0x2F);
  Put16(h, 0x18, 4498);
  switch (layout) {
    // The 1 at 0x1A comes from recalibrateClock.
    case Layout::ShortRecalibrate: Put16(h, 0x1A, 1); break;
    case Layout::LongClock: Put16(h, 0x3E, 2); break;
    case Layout::LongFull: {
      // Slow oscillator and OP are bits 0 and 2, so 1 + 4 = 5. EEPROM is off and adds nothing.
      Put16(h, 0x20, 5);  // slow oscillator and OP
      Put16(h, 0x22, 2);  // firmware select index 1
      // The file's base name padded with '*' to 22 bytes.
      const std::string name = "fw.hex****************";
      std::copy(name.begin(), name.end(), h.begin() + 0x26);
      Put16(h, 0x3C, 3300);
      Put16(h, 0x3E, 2);
      break;
    }
    case Layout::Charger:
      for (const auto& [at, value] : {std::pair{0x1C, 3}, {0x1D, 0xFF}, {0x1E, 1}, {0x1F, 2}, {0x23, 1}, {0x25, 1},
                                     {0x26, 4}, {0x27, 1}}) {
        h[static_cast<std::size_t>(at)] = static_cast<std::uint8_t>(value);
      }
      break;
    default: break;
  }
  return h;
}

class PrepareJobTest : public ::testing::Test {
 protected:
  // Calling Reset in the constructor means the first run of every test also starts from a buffer
  // filled with kEarlier.
  PrepareJobTest() { Reset(); }

  // Tests that run more than one job call Reset between runs. Leaving it out, as the earlier-job
  // test does, keeps the previous job's bytes.
  void Reset() {
    ws = std::make_unique<image::ImageWorkspace>();
    jobImage = std::make_unique<JobImageBuffer>();
    jobImage->bytes.fill(kEarlier);
    writes.clear();
  }

  PreparedJob Run(const chips::ChipFlags& flags, const JobInputs& in, bool hw) {
    return PrepareJob(flags, in, hw, *ws, *jobImage, writer);
  }
  // Builds flags holding only the named model. The model must be in the catalog because the lookup
  // result is dereferenced.
  PreparedJob Run(std::string_view model, const JobInputs& in, bool hw = false) {
    chips::ChipFlags flags;
    flags.Select(*chips::FindByModel(model));
    return Run(flags, in, hw);
  }
  // A job on the sample firmware of the model's family, with the base inputs changed by `edit`.
  template <typename Edit>
  PreparedJob RunSample(std::string_view model, bool hw, Edit edit) {
    // The sample is rewritten as fw.hex on every call.
    JobInputs in = BaseInputs(dir.Write("fw.hex", SampleHex(FamilyOf(*chips::FindByModel(model)))));
    edit(in);
    return Run(model, in, hw);
  }

  // The header lies 64 bytes into a trailer that starts at programBytes. This holds for the
  // members the tests call it on, where trailerAt equals N.
  std::span<const std::uint8_t> Header(const PreparedJob& job, std::size_t size) const {
    return std::span<const std::uint8_t>(jobImage->bytes).subspan(job.programBytes + 64, size);
  }
  bool Untouched(std::size_t from, std::size_t count) const {
    return std::all_of(jobImage->bytes.begin() + static_cast<std::ptrdiff_t>(from),
                       jobImage->bytes.begin() + static_cast<std::ptrdiff_t>(from + count),
                       [](std::uint8_t b) { return b == kEarlier; });
  }

  test::TempDir dir;
  std::unique_ptr<image::ImageWorkspace> ws;
  std::unique_ptr<JobImageBuffer> jobImage;
  Writes writes;
  // Records every saved setting in order, so tests can check both the keys and the texts as typed.
  SettingWriter writer = [this](std::string_view key, std::string_view value) {
    writes.emplace_back(std::string(key), std::string(value));
  };
};

// Sum picks the transfer checksum algorithm. Shown picks which display checksum the job reports.
enum class Sum { Modbus, Image14 };
enum class Shown { Plain, Blanked8, Blanked14, Transfer };

// One catalog member's expectations. n is the number of program bytes, trailerAt is where the
// 128-byte trailer starts, staging is where the workspace holds the config block, and length is
// the number of bytes sent. length is n + 0x82 when there is a trailer and n when there is none.
struct Member {
  const char* model;
  const char* chipModel;  // the model the job is for (shared slots: N3W14 variant / first model)
  std::uint32_t n;
  std::uint32_t trailerAt;
  bool words14;
  std::uint32_t staging;
  Layout layout, layoutHw;  // without / with HwVersionSeen
  unsigned code, codeHw;
  Sum sum;
  Shown shown;
  Thread thread;
  std::uint32_t length;
};

using enum Layout;
using enum Sum;
using enum Shown;
// Short names that keep the thread column of the table narrow.
constexpr Thread Img = Thread::SendImage;
constexpr Thread Blk = Thread::SendBlocks;
constexpr Thread Pgs = Thread::SendPages;

// clang-format off
const Member kMembers[] = {
  // model     job model   N       trailer 14-bit staging  layout            with hw    code    code hw sum      shown      thread length
  {"K2D3",     "K2D3",     0x2000, 0x2000, true,  0x4000,  Short,            LongBasic, 0x4AD3, 0x4AD3, Modbus,  Plain,     Img, 0x2082},
  {"K2A1",     "K2A1",     0x2000, 0x2000, true,  0x4000,  Short,            LongBasic, 0x4AA1, 0x4AA1, Modbus,  Plain,     Img, 0x2082},
  {"K2B4",     "K2B4",     0x2000, 0x2000, true,  0x4000,  Short,            LongBasic, 0x4AB4, 0x4AB4, Modbus,  Plain,     Img, 0x2082},
  {"K2C7",     "K2C7",     0x4000, 0x4000, true,  0x4000,  Short,            LongBasic, 0x4AC7, 0x4AC7, Modbus,  Plain,     Img, 0x4082},
  {"K2F5",     "K2F5",     0x2000, 0x2000, true,  0x4000,  Short,            LongFull,  0x4AF5, 0x4AF5, Image14, Blanked14, Img, 0x2082},
  {"K2E8",     "K2E8",     0x2000, 0x2000, true,  0x4000,  ShortRecalibrate, LongFull,  0x4AE8, 0x4AE8, Image14, Blanked14, Img, 0x2082},
  {"F2N31",    "F2N31",    0x2000, 0x2000, true,  0x4000,  ShortRecalibrate, LongFull,  0x031F, 0x031F, Image14, Blanked14, Img, 0x2082},
  {"L5Q80",    "L5Q80",    0x2000, 0x2000, true,  0x4000,  ShortRecalibrate, LongFull,  0x5C80, 0x5C80, Image14, Blanked14, Img, 0x2082},
  {"N3W14",    "N3W14",    0x2000, 0x2000, true,  0x4000,  ShortRecalibrate, LongFull,  0x3B14, 0x3B14, Image14, Blanked14, Img, 0x2082},
  {"N3W14E",   "N3W14",    0x2000, 0x2000, true,  0x4000,  ShortRecalibrate, LongFull,  0x3B14, 0x3B14, Image14, Blanked14, Img, 0x2082},
  {"N3W14V2",  "N3W14V2",  0x2000, 0x2000, true,  0x4000,  ShortRecalibrate, LongFull,  0x3B2C, 0x3B14, Image14, Blanked14, Img, 0x2082},
  {"N3W14V20", "N3W14V20", 0x2000, 0x2000, true,  0x4000,  ShortRecalibrate, LongFull,  0xB3C2, 0x3B14, Image14, Blanked14, Img, 0x2082},
  {"N3W27",    "N3W27",    0x1000, 0x1000, true,  0x4000,  ShortRecalibrate, LongFull,  0x3B27, 0x3B27, Image14, Blanked14, Img, 0x1082},
  {"P8J06",    "P8J06",    0x2000, 0x2000, true,  0x4000,  Short,            Short,     0x8E06, 0x8E06, Modbus,  Plain,     Img, 0x2082},
  {"P8J03",    "P8J03",    0x2000, 0x2000, true,  0x4000,  Short,            Short,     0x8E03, 0x8E03, Modbus,  Plain,     Img, 0x2082},
  {"M6A2",     "M6A2",     0x8000, 0x8000, false, 0x10000, Short,            Short,     0x6DA2, 0x6DA2, Modbus,  Plain,     Blk, 0x8082},
  {"M6B5",     "M6B5",     0x4000, 0x4000, false, 0x10000, Short,            Short,     0x6DB5, 0x6DB5, Modbus,  Plain,     Img, 0x4082},
  {"M6C1",     "M6C1",     0x4000, 0x4000, false, 0x10000, Short,            Short,     0x6DC1, 0x6DC1, Modbus,  Plain,     Img, 0x4082},
  {"M6D9",     "M6D9",     0x4000, 0x4000, false, 0x10000, Short,            Short,     0x6DD9, 0x6DD9, Modbus,  Plain,     Img, 0x4082},
  {"Q4T23",    "Q4T23",    0x2000, 0x2000, false, 0x10000, Q4,               Q4,        0x7C23, 0x7C23, Modbus,  Blanked8,  Img, 0x2082},
  {"F2N47",    "F2N47",    0x2000, 0x2000, false, 0x10000, Q4,               Q4,        0x9D4A, 0x9D4A, Modbus,  Blanked8,  Img, 0x2082},
  {"Q4TZ9X",   "Q4TZ9X",   0x4000, 0x4000, false, 0x10000, Q4,               Q4,        0x7C23, 0x7C23, Modbus,  Blanked8,  Img, 0x4082},
  {"Q4T23A",   "Q4T23A",   0x2000, 0x2000, false, 0x10000, Q4,               Q4,        0x9D3A, 0x9D3A, Modbus,  Blanked8,  Img, 0x2082},
  {"Q4T23B",   "Q4T23B",   0x2000, 0x2000, false, 0x10000, Q4,               Q4,        0x9D3B, 0x9D3B, Modbus,  Blanked8,  Img, 0x2082},
  {"Q4T23C",   "Q4T23C",   0x2000, 0x2000, false, 0x10000, Q4,               Q4,        0x7C23, 0x7C23, Modbus,  Blanked8,  Img, 0x2082},
  {"Q4TZ91",   "Q4TZ91",   0x4000, 0x4000, false, 0x10000, Q4,               Q4,        0x7C23, 0x7C23, Modbus,  Blanked8,  Img, 0x4082},
  {"Q4T69",    "Q4T69",    0x4000, 0x4000, false, 0x10000, Q4,               Q4,        0x7C69, 0x7C69, Modbus,  Blanked8,  Img, 0x4082},
  {"Q4T69B",   "Q4T69",    0x4000, 0x4000, false, 0x10000, Q4,               Q4,        0x7C69, 0x7C69, Modbus,  Blanked8,  Img, 0x4082},
  {"Q4T007",   "Q4T007",   0x4000, 0x4000, false, 0x10000, Q4,               Q4,        0x7C69, 0x7C69, Modbus,  Blanked8,  Img, 0x4082},
  {"Q4T82",    "Q4T82",    0x2000, 0x1000, false, 0x1000,  Q4,               Q4,        0x7C82, 0x7C82, Modbus,  Blanked8,  Img, 0x2082},
  {"Q4T82C",   "Q4T82",    0x2000, 0x1000, false, 0x1000,  Q4,               Q4,        0x7C82, 0x7C82, Modbus,  Blanked8,  Img, 0x2082},
  {"Q4T11",    "Q4T11",    0x2000, 0x2000, false, 0x10000, LongClock,        LongClock, 0x7C23, 0x7C23, Modbus,  Plain,     Img, 0x2082},
  {"Q4T58",    "Q4T58",    0x2000, 0x2000, false, 0x10000, LongClock,        LongClock, 0x7C23, 0x7C23, Modbus,  Plain,     Img, 0x2082},
  {"Q4T35",    "Q4T35",    0x8000, 0x8000, false, 0x10000, LongClock,        LongClock, 0x7C35, 0x7C35, Modbus,  Plain,     Blk, 0x8082},
  {"R7G04",    "R7G04",    0x4000, 0x4000, false, 0x10000, Charger,          Charger,   0x7604, 0x7604, Modbus,  Plain,     Blk, 0x4082},
  {"R7G08",    "R7G08",    0x6000, 0x6000, false, 0x10000, Charger,          Charger,   0x7608, 0x7608, Modbus,  Plain,     Blk, 0x6082},
  {"S5V2",     "S5V2",     0x8000, 0x8000, false, 0,       None,             None,      0,      0,      Modbus,  Transfer,  Pgs, 0x8000},
  {"S5V2_IN",  "S5V2_IN",  0x8000, 0x8000, false, 0,       None,             None,      0,      0,      Modbus,  Transfer,  Pgs, 0x8000},
};
// clang-format on

std::uint8_t Masked(std::uint8_t b, std::size_t at, bool words14) {
  // In the 14-bit families, the odd (high) byte of each word keeps only its low 6 bits.
  return words14 && at % 2 == 1 ? static_cast<std::uint8_t>(b & 0x3F) : b;
}

TEST_F(PrepareJobTest, EveryMemberBuildsItsImage) {
  // The table must have as many rows as the catalog, so a new catalog model forces a new row.
  ASSERT_EQ(std::size(kMembers), chips::Catalog().size());
  for (const Member& m : kMembers) {
    for (const bool hw : {false, true}) {
      SCOPED_TRACE(std::string(m.model) + (hw ? " with HwVersionSeen" : ""));
      Reset();
      const chips::ChipModel* model = chips::FindByModel(m.model);
      ASSERT_NE(model, nullptr);
      const std::string path = dir.Write("fw.hex", SampleHex(FamilyOf(*model)));
      chips::ChipFlags flags;
      flags.Select(*model);
      const PreparedJob job = Run(flags, BaseInputs(path), hw);

      ASSERT_TRUE(job.ok);
      EXPECT_EQ(job.chipModel, m.chipModel);
      EXPECT_EQ(job.log, std::vector<std::string>{"Open File:" + path + "\n"});
      EXPECT_FALSE(job.warning);
      // Settings are saved in this order, as typed, and FREQ is saved only after the voltage is
      // accepted.
      EXPECT_EQ(writes, (Writes{{"UIDD", "1234abcd"}, {"UIDS", "0000002F"}, {"VOL", "4.5"}, {"FREQ", "3"}}));
      EXPECT_EQ(job.freqIndex, 3);
      EXPECT_EQ(job.programBytes, m.n);
      EXPECT_EQ(job.length, m.length);
      EXPECT_EQ(job.thread, m.thread);
      ASSERT_EQ(job.image.size(), m.length);
      // The returned image must equal the start of the shared job buffer.
      EXPECT_TRUE(std::equal(job.image.begin(), job.image.end(), jobImage->bytes.begin()));
      const std::span<const std::uint8_t> bytes(jobImage->bytes);

      // Program bytes: the head, an erased word and the last word, masked in the 14-bit families.
      const Bytes& head = m.words14 ? kHead14 : kHead;
      EXPECT_TRUE(std::equal(head.begin(), head.end(), job.image.begin()));
      // No sample record covers 0x100, so the word there is erased: 0xFFFF, or 0x3FFF in a 14-bit
      // family.
      EXPECT_EQ(Get16(job.image, 0x100), m.words14 ? 0x3FFFU : 0xFFFFU);
      EXPECT_EQ(Get16(job.image, m.n - 2), m.words14 ? 0x0FCEU : 0xCFCEU);

      const Layout layout = hw ? m.layoutHw : m.layout;
      // The checksum covers the program bytes through the trailer end and is stored right after.
      // For K2B4 that is 0x2000 + 128 = 0x2080, with the checksum in 0x2080–0x2081 and length
      // 0x2082.
      const std::uint32_t span = layout == None ? m.n : m.trailerAt + 128;
      const std::span<const std::uint8_t> summed = bytes.first(span);
      const std::uint16_t transfer = m.sum == Image14 ? image::ImageCrc14(summed) : image::CrcModbusSwapped(summed);
      EXPECT_EQ(job.transferChecksum, transfer);
      EXPECT_EQ(Get16(bytes, span), transfer);
      const auto display = [summed](image::DisplayKind kind) { return image::DisplayChecksum(summed, kind); };
      switch (m.shown) {
        case Plain: EXPECT_EQ(job.shownChecksum, display(image::DisplayKind::Plain)); break;
        case Blanked8: EXPECT_EQ(job.shownChecksum, display(image::DisplayKind::Blanked8)); break;
        case Blanked14: EXPECT_EQ(job.shownChecksum, display(image::DisplayKind::Blanked14)); break;
        case Transfer: EXPECT_EQ(job.shownChecksum, transfer); break;
      }
      // Job words outside the sent length read as 0xFFFF. K2B4 sends 0x2082 bytes, so its word at
      // 0x800C is 0xFFFF.
      const auto word = [&job](std::size_t at) { return at + 2 <= job.length ? Get16(job.image, at) : 0xFFFFU; };
      EXPECT_EQ(job.jobWord2010, word(0x2010));
      EXPECT_EQ(job.jobWord800C, word(0x800C));

      if (layout == None) {
        EXPECT_TRUE(Untouched(span + 2, 0x100)) << "no trailer, no header";
        continue;
      }
      // The trailer: the staged ConfigBlock where the header does not lie over it.
      const std::size_t headerSize = SizeOf(layout);
      const image::ConfigBlock& block = ws->BlockOf(flags.DecoderInstance());
      // The header's bytes are skipped. The first 64 staged bytes must be the config block words
      // little-endian (word k/2, byte k%2), and every trailer byte is the staged byte masked for
      // its family.
      for (std::size_t k = 0; k < 128; ++k) {
        if (k >= 64 && k < 64 + headerSize) continue;
        const std::size_t at = m.trailerAt + k;
        const std::uint8_t staged = ws->image[m.staging + k];
        if (k < 64) {
          ASSERT_EQ(staged, static_cast<std::uint8_t>(block[k / 2] >> (8 * (k % 2)))) << "staged block byte " << k;
        }
        ASSERT_EQ(bytes[at], Masked(staged, at, m.words14)) << "trailer byte " << k;
      }
      const Bytes expected = ExpectedHeader(layout, hw ? m.codeHw : m.code);
      // Only the first 64 header bytes lie inside the trailer. For long headers, bytes 64–65 fall
      // where the checksum is stored.
      const std::size_t shown = std::min<std::size_t>(headerSize, 64);
      EXPECT_EQ(Bytes(bytes.begin() + m.trailerAt + 64, bytes.begin() + m.trailerAt + 64 + shown),
                Bytes(expected.begin(), expected.begin() + shown));
      // The job writes through trailerAt + 130. Long layouts also write header bytes 66–67 at
      // trailerAt + 130 and 131.
      std::size_t written = m.trailerAt + 130;
      if (IsLong(layout)) {
        EXPECT_EQ(Get16(bytes, m.trailerAt + 130), 0U) << "header bytes 66..67 land behind the checksum";
        written += 2;
      }
      // The check starts at N when the trailer lies inside the program bytes, as it does for
      // Q4T82.
      EXPECT_TRUE(Untouched(std::max<std::size_t>(written, m.n), 0x82)) << "bytes behind the job keep earlier contents";
    }
  }
}

// Fixed values for the sample firmware, to catch a change that moves both the image and the
// checksums the same way.
TEST_F(PrepareJobTest, ChecksumsOfTheSampleFirmware) {
  // Goldens for one member of each checksum kind and both layouts: the 14-bit short layout, the
  // 14-bit long layout, Q4, charger, and the S5V2 pages.
  struct Golden {
    const char* model;
    bool hw;
    std::uint16_t transfer;
    std::uint16_t shown;
  };
  const Golden kGolden[] = {
      {"K2B4", false, 0x2201, 0x1205}, {"L5Q80", true, 0x9175, 0xE9D8}, {"Q4T23", false, 0xD516, 0x7F06},
      {"R7G08", false, 0x0574, 0x1E3E}, {"S5V2", false, 0x08D4, 0x08D4},
  };
  for (const Golden& g : kGolden) {
    SCOPED_TRACE(g.model);
    Reset();
    const PreparedJob job = RunSample(g.model, g.hw, [](JobInputs&) {});
    ASSERT_TRUE(job.ok);
    EXPECT_EQ(job.transferChecksum, g.transfer) << std::hex << job.transferChecksum;
    EXPECT_EQ(job.shownChecksum, g.shown) << std::hex << job.shownChecksum;
  }
}

TEST_F(PrepareJobTest, VoltageIsMillivoltsMinusTwoCheckedUnlessAutoOnTheLongLayout) {
  struct Case {
    const char* text;
    unsigned milli;  // 16 bits
    bool accepted;
  };
  // milli is the text times 1000, minus 2, kept as 16 bits, and 3000 through 5500 is accepted.
  // "3.001" gives 2999 and is refused. "AUTO" and "" give 0 - 2 = 0xFFFE. "-1" gives -1002, which
  // is 0xFC16. "70" gives 69998, and 69998 - 65536 = 4462, which is accepted.
  const Case kCases[] = {
      {"4.5", 4498, true},     {"3.001", 2999, false},  {"3.002", 3000, true},  {"5.502", 5500, true},
      {"5.503", 5501, false},  {" +4.5V", 4498, true},  {"AUTO", 0xFFFE, false}, {"", 0xFFFE, false},
      {"-1", 0xFC16, false},   {"70", 4462, true},  // 69998 kept as 16 bits
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    // The short layout checks.
    Reset();
    // K2E8 without HwVersionSeen uses the short layout, where the AUTO box does not skip the range
    // check.
    PreparedJob job = RunSample("K2E8", false, [&](JobInputs& in) {
      in.voltage = c.text;
      in.autoVoltage = true;
    });
    ASSERT_EQ(job.ok, c.accepted);
    if (c.accepted) {
      EXPECT_EQ(Get16(Header(job, 32), 0x18), c.milli);
    } else {
      EXPECT_EQ(job.warning, kVoltageWarning);
      EXPECT_EQ(job.log.back(), kVoltageWarning);
      EXPECT_EQ(job.length, 0U);
      EXPECT_TRUE(job.image.empty());
      // A refused voltage still saves UIDD, UIDS and VOL as typed, but not FREQ.
      EXPECT_EQ(writes, (Writes{{"UIDD", "1234abcd"}, {"UIDS", "0000002F"}, {"VOL", c.text}})) << "FREQ is not saved";
      // 0x2080 is K2E8's checksum slot, since N is 0x2000.
      EXPECT_TRUE(Untouched(0x2080, 2)) << "no checksum";
      // 0x204E is the code field, 0x2000 + 64 + 0x0E. It still holds the staged trailer byte at
      // 0x4000 + 0x4E, masked, so no header was written over it.
      EXPECT_EQ(Get16(jobImage->bytes, 0x204E), Get16(ws->image, 0x404E) & 0x3FFF) << "no header";
    }
    // The long layout with the AUTO box takes any value.
    Reset();
    // With HwVersionSeen, K2E8 uses LongFull, which stores the computed value without checking it.
    job = RunSample("K2E8", true, [&](JobInputs& in) {
      in.voltage = c.text;
      in.autoVoltage = true;
    });
    ASSERT_TRUE(job.ok);
    EXPECT_EQ(Get16(Header(job, 64), 0x18), c.milli);
    // With the box ticked, the long header holds 1 at 0x24.
    EXPECT_EQ(Get16(Header(job, 64), 0x24), 1U);
  }
}

TEST_F(PrepareJobTest, AutoSkipsTheCheckOnlyForTheLongLoadersOfThe14BitFamilies) {
  // These are exactly the 14-bit members whose layout with HwVersionSeen is LongFull.
  const std::vector<std::string> kTakesAuto = {"K2E8",  "F2N31",   "L5Q80",    "K2F5", "N3W14",
                                               "N3W14E", "N3W14V2", "N3W14V20", "N3W27"};
  for (const chips::ChipModel& model : chips::Catalog()) {
    for (const bool hw : {false, true}) {
      for (const bool box : {false, true}) {
        SCOPED_TRACE(std::string(model.model) + (hw ? " long" : " short") + (box ? " AUTO" : ""));
        Reset();
        const PreparedJob job = RunSample(model.model, hw, [&](JobInputs& in) {
          in.voltage = "AUTO";
          in.autoVoltage = box;
        });
        const bool takesAuto = std::find(kTakesAuto.begin(), kTakesAuto.end(), model.model) != kTakesAuto.end();
        // "AUTO" passes only when all three conditions hold. Every other combination is refused
        // with a warning.
        EXPECT_EQ(job.ok, hw && box && takesAuto);
        EXPECT_EQ(job.warning.has_value(), !job.ok);
      }
    }
  }
}

TEST_F(PrepareJobTest, UidTextsAreBase16SavedAsTyped) {
  // Parsing is base 16. A leading blank and 0x are accepted, parsing stops at the first non-hex
  // character ("12g4" gives 0x12), no digits give 0, and too many digits or "-1" give 0xFFFFFFFF.
  const std::pair<const char*, std::uint32_t> kCases[] = {
      {"FFFFFFFF", 0xFFFFFFFF}, {"123456789", 0xFFFFFFFF}, {"FFFFFFFFFFFFFFFFFFFF", 0xFFFFFFFF},
      {"xyz", 0},               {"", 0},                   {"12g4", 0x12},
      {" 0x1F", 0x1F},          {"-1", 0xFFFFFFFF},
  };
  for (const auto& [text, value] : kCases) {
    SCOPED_TRACE(text);
    Reset();
    const PreparedJob job = RunSample("K2B4", false, [&](JobInputs& in) { in.uidBatch = in.uidIncrement = text; });
    ASSERT_TRUE(job.ok);
    EXPECT_EQ(Get32(Header(job, 32), 0x10), value);
    EXPECT_EQ(Get32(Header(job, 32), 0x14), value);
    EXPECT_EQ(writes.at(0), (std::pair<std::string, std::string>("UIDD", text)));
    EXPECT_EQ(writes.at(1), (std::pair<std::string, std::string>("UIDS", text)));
  }
}

// The field at 0x26 of the long header takes the base name after the last '/' or '\', one low byte
// per UTF-16 unit. It is cut to 22 bytes or padded with '*'. The 22-character name fills the field
// exactly.
TEST_F(PrepareJobTest, FileNameIsCutOrPaddedToTwentyTwoLowBytes) {
  const std::pair<std::string, std::string> kCases[] = {
      {"abcd.hex", "abcd.hex**************"},
      {"abcdefghijklmnopqrstuvwxyz.hex", "abcdefghijklmnopqrstuv"},
      {"abcdefghijklmnopqr.hex", "abcdefghijklmnopqr.hex"},
      {"固件程序.hex", "\xFA\xF6\x0B\x8F.hex**************"},  // U+56FA U+4EF6 U+7A0B U+5E8F
      {"old\\dir\\b.hex", "b.hex*****************"},           // a Windows path kept in the name
      {"\xF0\x9F\x98\x80.hex", std::string("\x3D\x00.hex****************", 22)},  // U+1F600: two UTF-16 units
  };
  for (const auto& [name, field] : kCases) {
    SCOPED_TRACE(name);
    Reset();
    // K2E8 with HwVersionSeen uses the LongFull layout, the one that carries the name field.
    JobInputs in = BaseInputs(dir.Write(name, SampleHex(image::Family::D)));
    const PreparedJob job = Run("K2E8", in, true);
    ASSERT_TRUE(job.ok);
    const std::span<const std::uint8_t> h = Header(job, 64);
    EXPECT_EQ(std::string(h.begin() + 0x26, h.begin() + 0x26 + 22), std::string(field.data(), 22));
  }
}

TEST_F(PrepareJobTest, PageOptionEncodings) {
  struct Case {
    bool full, sectors, none;
    std::uint8_t erase;
    int firmwareSelect;
    unsigned select;
    const char* ckoe;
    Bytes ckoeBytes;
    int freqIndex;
  };
  // When more than one erase option is set, the later of full, sectors and none wins: full with
  // none gives 2, sectors alone gives 1, none set gives 0. The CKOE field is 3 bytes, zero-padded,
  // holding the low bytes of the UTF-16 units. The firmware select indexes 0, 2 and -1 become 1, 0
  // and 0.
  const Case kCases[] = {
      {false, false, false, 0, 0, 1, "PC4", {'P', 'C', '4'}, 6},
      {true, false, true, 2, 2, 0, "P", {'P', 0, 0}, -1},
      {false, true, false, 1, -1, 0, "时钟A", {0xF6, 0x9F, 'A'}, 0},  // U+65F6 U+949F
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.ckoe);
    Reset();
    const auto edit = [&](JobInputs& in) {
      in.eraseFull = c.full;
      in.eraseSectors = c.sectors;
      in.eraseNone = c.none;
      in.firmwareSelect = c.firmwareSelect;
      in.ckoe = c.ckoe;
      in.freqIndex = c.freqIndex;
    };
    PreparedJob job = RunSample("Q4T23", false, edit);
    ASSERT_TRUE(job.ok);
    EXPECT_EQ(Header(job, 52)[0x32], c.erase);
    EXPECT_EQ(Bytes(Header(job, 52).begin() + 0x2C, Header(job, 52).begin() + 0x2F), c.ckoeBytes);
    EXPECT_EQ(job.freqIndex, c.freqIndex) << "kept for the calibration reports without a header field";

    Reset();
    job = RunSample("L5Q80", true, edit);
    ASSERT_TRUE(job.ok);
    EXPECT_EQ(Get16(Header(job, 64), 0x22), c.select);
    // An index of -1 is stored as 0xFFFF, and FREQ is saved as "-1".
    EXPECT_EQ(Get16(Header(job, 64), 0x0A), static_cast<unsigned>(c.freqIndex) & 0xFFFF);
    EXPECT_EQ(writes.back(), (std::pair<std::string, std::string>("FREQ", std::to_string(c.freqIndex))));
  }
}

TEST_F(PrepareJobTest, M6A2SendsTwiceTheBytesByBlocksForAFullOtpImage) {
  const struct {
    std::uint16_t w3;
    std::int32_t decodeResult;
    std::uint32_t length;
    Thread thread;
  } kCases[] = {
      {0x000F, 0x4000, 0x8082, Thread::SendBlocks},
      {0x0007, 0x2000, 0x4082, Thread::SendImage},
      {0x0003, 0x1000, 0x4082, Thread::SendImage},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.w3);
    Reset();
    const PreparedJob job = Run("M6A2", BaseInputs(dir.Write("m6a2.hex", SampleHex(image::Family::A, c.w3))));
    ASSERT_TRUE(job.ok);
    EXPECT_EQ(job.decodeResult, c.decodeResult);
    EXPECT_EQ(job.length, c.length);
    EXPECT_EQ(job.programBytes, c.length - 0x82);
    EXPECT_EQ(job.thread, c.thread);
    EXPECT_EQ(Get16(job.image, 0x0E + job.programBytes + 64), 0x6DA2U);
  }
}

TEST_F(PrepareJobTest, S5V2SendsAnEvenNumberOfBytesWithTheChecksumBehindThem) {
  test::HexBuilder hex;
  // 0x35 bytes at 0x1200 end at 0x1235, the decode result. The sent length is rounded down to the
  // even 0x1234, and the checksum sits behind it without counting toward the length.
  Bytes data(0x35);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 7);
  const PreparedJob job = Run("S5V2", BaseInputs(dir.Write("s.hex", hex.Data(0x1200, data).End())));
  ASSERT_TRUE(job.ok);
  EXPECT_EQ(job.decodeResult, 0x1235);
  EXPECT_EQ(job.programBytes, 0x1234U);
  EXPECT_EQ(job.length, 0x1234U);
  EXPECT_EQ(job.thread, Thread::SendPages);
  // The last sent byte, 0x1233, is data byte 0x33. Rounding to an even length leaves out byte
  // 0x34.
  EXPECT_EQ(job.image[0x1233], data[0x33]);
  const std::uint16_t sum = image::CrcModbusSwapped(std::span<const std::uint8_t>(jobImage->bytes).first(0x1234));
  EXPECT_EQ(job.transferChecksum, sum);
  EXPECT_EQ(job.shownChecksum, sum);
  EXPECT_EQ(Get16(jobImage->bytes, 0x1234), sum);
  EXPECT_TRUE(Untouched(0x1236, 0x100));
  EXPECT_EQ(writes.back().first, "FREQ");
}

TEST_F(PrepareJobTest, Q4T82KeepsItsConfigBlockInsideTheProgramBytes) {
  test::HexBuilder hex;
  // The mid record spans 0x1070–0x108F and overlaps the trailer at 0x1000–0x1081. The checks below
  // show which of its bytes survive.
  hex.Data(0, kHead);
  Bytes mid(0x20);
  for (std::size_t i = 0; i < mid.size(); ++i) mid[i] = static_cast<std::uint8_t>(0x40 + i);
  hex.Data(0x1070, mid).Data(0x1FF0, Tail16()).ConfigWords({0x0012, 0x0034, 0x0056, 0x000F, 0x7FFF});
  const PreparedJob job = Run("Q4T82", BaseInputs(dir.Write("q.hex", hex.End())));
  ASSERT_TRUE(job.ok);
  ASSERT_EQ(job.length, 0x2082U);
  const image::ConfigBlock& block = ws->BlockOf(13);
  for (std::size_t w = 0; w < 32; ++w) ASSERT_EQ(Get16(job.image, 0x1000 + 2 * w), block[w]) << w;
  // The Q4 header starts at 0x1000 + 64. Its code sits at 0x02 and its extent at 0x30, which is
  // 0x1070.
  EXPECT_EQ(Get16(job.image, 0x1042), 0x7C82U) << "header at 0x1040";
  EXPECT_EQ(Get16(job.image, 0x1070), 0x2000U) << "program extent";
  // The 52-byte header ends at 0x1074, so the firmware bytes from there to the checksum stay as
  // they were.
  EXPECT_EQ(Bytes(job.image.begin() + 0x1074, job.image.begin() + 0x1080), Bytes(mid.begin() + 4, mid.begin() + 16));
  const std::uint16_t sum = image::CrcModbusSwapped(std::span<const std::uint8_t>(job.image).first(0x1080));
  EXPECT_EQ(job.transferChecksum, sum);
  EXPECT_EQ(Get16(job.image, 0x1080), sum) << "stored behind the trailer at 0x1000";
  EXPECT_EQ(Bytes(job.image.begin() + 0x1082, job.image.begin() + 0x1090), Bytes(mid.begin() + 18, mid.end()));
  EXPECT_EQ(job.image[0x1FFF], 0xCF);
  EXPECT_TRUE(Untouched(0x2000, 0x82)) << "sent, though no step of this job wrote them";
  const std::span<const std::uint8_t> summed = std::span<const std::uint8_t>(job.image).first(0x1080);
  EXPECT_EQ(job.shownChecksum, image::DisplayChecksum(summed, image::DisplayKind::Blanked8));
}

TEST_F(PrepareJobTest, BytesALoaderDoesNotWriteKeepTheEarlierJobs) {
  // Q4T35 fills 0x8082 bytes, then K2B4 writes only 0x2082 bytes. Everything from 0x2082 up must
  // still match the first job.
  const PreparedJob big = RunSample("Q4T35", false, [](JobInputs&) {});
  ASSERT_TRUE(big.ok);
  writes.clear();
  const PreparedJob small = RunSample("K2B4", false, [](JobInputs&) {});
  ASSERT_TRUE(small.ok);
  EXPECT_TRUE(std::equal(big.image.begin() + 0x2082, big.image.end(), jobImage->bytes.begin() + 0x2082));
}

// A job whose file fails to load must leave no trace: no settings saved, the buffer untouched and
// an empty image.
TEST_F(PrepareJobTest, RefusedBeforeAnythingHappens) {
  const struct {
    const char* name;
    std::string firmware;  // empty: no file at all
    std::string firstLog;
  } kCases[] = {
      {"missing", "", "File Open Fail "},
      {"not hex", "garbage\r\n", "Error Hex file !!!!"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    Reset();
    // A good file first, so a stale image would be there to send.
    ASSERT_TRUE(RunSample("K2B4", false, [](JobInputs&) {}).ok);
    jobImage->bytes.fill(kEarlier);
    writes.clear();
    const std::string path = c.firmware.empty() ? dir.Path("missing.hex") : dir.Write("bad.hex", c.firmware);
    const PreparedJob job = Run("K2B4", BaseInputs(path));
    EXPECT_FALSE(job.ok);
    EXPECT_TRUE(std::any_of(job.log.begin(), job.log.end(),
                            [&](const std::string& line) { return line.starts_with(c.firstLog); }));
    // A missing file gives one reader line, a bad file gives two, and either adds one line of the
    // job's own.
    EXPECT_EQ(job.log.size(), c.firmware.empty() ? 2U : 3U) << "the reader's lines and one of the job";
    EXPECT_TRUE(writes.empty());
    EXPECT_TRUE(Untouched(0, kJobImageSize));
    EXPECT_TRUE(job.image.empty());
  }
}

// The chips that take their length from the file send the same job whatever order the file's
// records come in: the length covers the highest program byte, not the last record's.
TEST_F(PrepareJobTest, RecordOrderDoesNotChangeTheJob) {
  // Lines keep their newline so join rebuilds the file exactly.
  const auto readLines = [](const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line + "\n");
    return lines;
  };
  const auto join = [](const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& l : lines) text += l;
    return text;
  };
  // In an Intel HEX line, characters 7–8 are the record type, and "00" marks a data record.
  const auto isData = [](const std::string& l) { return l.size() > 9 && l.compare(7, 2, "00") == 0; };
  const struct {
    const char* model;
    char family;
    std::uint32_t length;
  } kCases[] = {{"S5V2", 'e', 416}, {"Q4T23", 'b', 0}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.model);
    const std::vector<std::string> lines = readLines(test::Sample(c.family));
    // The program records are the first run of data records: its first moved behind its last,
    // and the whole run reversed.
    const auto from = static_cast<std::size_t>(std::find_if(lines.begin(), lines.end(), isData) - lines.begin());
    const auto to = static_cast<std::size_t>(std::find_if_not(lines.begin() + from, lines.end(), isData) - lines.begin());
    ASSERT_GT(to, from + 1);
    std::vector<std::string> moved = lines;
    std::rotate(moved.begin() + from, moved.begin() + from + 1, moved.begin() + to);
    std::vector<std::string> reversed = lines;
    std::reverse(reversed.begin() + from, reversed.begin() + to);

    Reset();
    const PreparedJob sorted = Run(c.model, BaseInputs(dir.Write("sorted.hex", join(lines))));
    ASSERT_TRUE(sorted.ok);
    if (c.length != 0) {
      EXPECT_EQ(sorted.length, c.length);
    }
    for (const auto& other : {moved, reversed}) {
      ASSERT_NE(other, lines);
      Reset();
      const PreparedJob job = Run(c.model, BaseInputs(dir.Write("reordered.hex", join(other))));
      ASSERT_TRUE(job.ok);
      EXPECT_TRUE(job.damaged.empty());
      EXPECT_EQ(job.length, sorted.length);
      EXPECT_EQ(job.programBytes, sorted.programBytes);
      EXPECT_EQ(job.transferChecksum, sorted.transferChecksum);
      EXPECT_EQ(job.image, sorted.image);
    }
  }
}

// An unknown name leaves no slot set, and the job is refused with a single log line before it
// reads anything or saves any setting.
TEST_F(PrepareJobTest, NoChipSelectedIsRefused) {
  chips::ChipFlags flags;
  flags.SetChipFlags("no such chip");
  ASSERT_EQ(flags.SetSlot(), 0);
  const PreparedJob job = Run(flags, BaseInputs(dir.Write("fw.hex", SampleHex(image::Family::G))), false);
  EXPECT_FALSE(job.ok);
  EXPECT_EQ(job.log.size(), 1U);
  EXPECT_TRUE(writes.empty());
  EXPECT_TRUE(Untouched(0, kJobImageSize));
}

}  // namespace
}  // namespace torvex::jobs
