/*
 * Drives the simulated programmer Device through its public calls and checks the status packets it
 * reports. The SimDevice fixture creates each device with MakeDevice and points its sink at a
 * Collector, and tests read the packets back in arrival order, taking byte 2 as the status.
 * BuildImage makes sealed job images (patterned program bytes, a parameter block at trailer + 64,
 * a check value after it). Tests stage those images with OtpSend, then start them with SetZol or
 * with the OfflineStart, OfflineBlock and OfflineTrailer sequence. Blocks adds that 8 KiB block
 * sequence, Scenarios writes fault-rule files, and the last test compares the sim's chip tables
 * with the catalog.
 */
#include "sim/device.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <span>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "chips/catalog.h"
#include "image/crc.h"
#include "sim/chip_profiles.h"
#include "test_support.h"

namespace torvex::sim {
namespace {

using namespace std::chrono_literals;
using link::CommandCode;
using link::Packet;
using Bytes = std::vector<std::uint8_t>;
using Statuses = std::vector<int>;

// ---- what the host sees ----

// The device's packets in arrival order; Next() waits for the ones not there yet.
class Collector final {
 public:
  // Called through the device's sink, which may run on threads other than the test's. The notify
  // comes after the lock is released, so a woken Next does not block again at once on the mutex.
  void Push(const Packet& p) {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_packets.push_back(p);
    }
    m_arrived.notify_all();
  }

  // Waits until count packets beyond the read cursor exist, returns them and moves the cursor past
  // them. Packets are never removed, so each is returned only once. On the ten-second timeout it
  // records a failure, returns only what came and still moves the cursor. Example: with m_read 3,
  // five stored and count 4, it times out, returns packets 3 and 4 and leaves m_read at 5.
  std::vector<Packet> Next(std::size_t count) {
    std::unique_lock<std::mutex> lock(m_mutex);
    const bool got = m_arrived.wait_for(lock, 10s, [&] { return m_packets.size() >= m_read + count; });
    // The subtraction cannot wrap, because m_read is only ever set to an end that is at most the
    // vector's size.
    EXPECT_TRUE(got) << "waited for " << count << " packets, " << m_packets.size() - m_read << " came";
    const std::size_t end = got ? m_read + count : m_packets.size();
    std::vector<Packet> out(m_packets.begin() + static_cast<std::ptrdiff_t>(m_read),
                            m_packets.begin() + static_cast<std::ptrdiff_t>(end));
    m_read = end;
    return out;
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_arrived;
  std::vector<Packet> m_packets;
  // Index of the first packet not yet handed out by Next.
  std::size_t m_read = 0;
};

// Byte 0 is checked against the link header, so a misframed packet shows up as a failure rather
// than as a wrong status.
Statuses StatusesOf(const std::vector<Packet>& packets) {
  Statuses out;
  for (const Packet& p : packets) {
    EXPECT_EQ(p[0], link::kPacketHeader);
    out.push_back(p[2]);
  }
  return out;
}

// Big-endian: bytes 0x4A, 0xB4 starting at at give 0x4AB4.
int Be16(const Packet& p, std::size_t at) { return p[at] * 256 + p[at + 1]; }
// Little-endian. The top byte is widened to uint32 before its 24-bit shift, so a byte of 0x80 or
// more lands in bit 31 without a signed int shift.
std::uint32_t Le32(const Packet& p, std::size_t at) {
  return static_cast<std::uint32_t>(p[at] | (p[at + 1] << 8) | (p[at + 2] << 16)) |
         (static_cast<std::uint32_t>(p[at + 3]) << 24);
}

// ---- job images as the loaders build them ----

void PutLe(Bytes& b, std::size_t at, std::uint32_t v, int bytes) {
  // Writes the low bytes of v, least significant first; for v 0x11223300 and four bytes that is 00
  // 33 22 11. There is no bounds check, so at plus bytes must lie inside b.
  for (int i = 0; i < bytes; ++i) b[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
}

// Describes one synthetic image. Most jobs here use length = trailer + 0x82: 64 bytes of 0xFF, the
// 64-byte parameter block and a two-byte check value follow the program.
struct Job {
  std::string_view model;
  std::uint32_t trailer;  // program bytes before the trailer
  std::uint32_t length;   // bytes the transfer carries
  bool q4 = false;        // Q4 parameter block instead of the common one
  bool crc14 = false;     // 14-bit transfer check
  std::uint16_t freqIndex = 5;
};

// First value and step written into every parameter block. The key tests expect chip n to carry
// kUidBatch + (n - 1) × kUidIncrement, e.g. 0x11223320 for the third chip.
constexpr std::uint32_t kUidBatch = 0x11223300;
constexpr std::uint32_t kUidIncrement = 0x10;

// The check covers bytes 0 to trailer + 0x7F (program, 0xFF gap and parameter block) and is stored
// little-endian in the two bytes after them. For a 0x2000 trailer it reads 0..0x207F and writes
// 0x2080..0x2081, the last two bytes of a 0x2082 image. crc14 picks the 14-bit image check,
// otherwise the swapped MODBUS one is used.
void Seal(const Job& job, Bytes& image) {
  const std::span<const std::uint8_t> span(image.data(), job.trailer + 0x80);
  PutLe(image, job.trailer + 0x80, job.crc14 ? image::ImageCrc14(span) : image::CrcModbusSwapped(span), 2);
}

// Applies tweak before sealing, so any tweak is covered by the check value. To get an image whose
// check no longer matches, change it after BuildImage returns.
Bytes BuildImage(const Job& job, const std::function<void(Bytes&)>& tweak = {}) {
  Bytes image(job.length, 0xFF);
  // i * 7 + 3 is truncated to a byte: i = 1 gives 10, and i = 37 gives 262, stored as 6.
  for (std::uint32_t i = 0; i < job.trailer; ++i) image[i] = static_cast<std::uint8_t>(i * 7 + 3);
  const std::size_t h = job.trailer + 64;
  // Zeroes trailer + 0x40 to trailer + 0x7F; the 64 bytes from the trailer up to there stay 0xFF.
  std::fill(image.begin() + static_cast<std::ptrdiff_t>(h), image.begin() + static_cast<std::ptrdiff_t>(h + 64), 0);
  // Dereferences both the catalog lookup and its code without a check, so job.model must be a
  // catalog model that has a code.
  const std::uint16_t code = chips::FindByModel(job.model)->code->shortLayout;
  // The Q4 block puts the chip code at +0x02, the UID values after it and 4498 at +0x0C. The
  // common block holds the same fields 0x0C bytes later, with the frequency index before them at
  // +0x0A.
  if (job.q4) {
    PutLe(image, h + 0x02, code, 2);
    PutLe(image, h + 0x04, kUidBatch, 4);
    PutLe(image, h + 0x08, kUidIncrement, 4);
    PutLe(image, h + 0x0C, 4498, 2);
  } else {
    PutLe(image, h + 0x0A, job.freqIndex, 2);
    PutLe(image, h + 0x0E, code, 2);
    PutLe(image, h + 0x10, kUidBatch, 4);
    PutLe(image, h + 0x14, kUidIncrement, 4);
    PutLe(image, h + 0x18, 4498, 2);
  }
  // An empty std::function skips this step, leaving the image exactly as built.
  if (tweak) tweak(image);
  Seal(job, image);
  return image;
}

// Shapes shared by several tests: a 0x2000-byte program for K2B4 and a 0x8000-byte one for M6A2,
// each followed by the 0x82-byte trailer area.
const Job kK2B4{"K2B4", 0x2000, 0x2082};
const Job kM6A2{"M6A2", 0x8000, 0x8082};

// K2B4/K2C7 slice setting (W1 bits 8..10, trailer word 7) and counter (word 0x2010 bits 8..10).
std::function<void(Bytes&)> K2Slice(int mode, int position) {
  // Sets the high bytes of the little-endian words at 0x200E and 0x2010, so mode and position land
  // in bits 8 and up; values up to 7 fit bits 8..10. The addresses are fixed, so this only matches
  // jobs whose trailer is 0x2000. It runs as BuildImage's tweak, before sealing.
  return [=](Bytes& image) {
    image[0x200F] = static_cast<std::uint8_t>(mode);
    image[0x2011] = static_cast<std::uint8_t>(position);
  };
}

// keepChip carries the simulated chip from one run to the next, so slices it used stay used. A
// non-empty stateFile also keeps that across devices.
DeviceOptions KeptChip(std::string stateFile = {}) {
  DeviceOptions o;
  o.keepChip = true;
  o.stateFile = std::move(stateFile);
  return o;
}

// Speed and an optional scenario file. MakeDevice refuses speeds of -1 and 2000, and the scenario
// tests use speed 0.
DeviceOptions AtSpeed(double speed, std::string scenarioFile = {}) {
  DeviceOptions o;
  o.speed = speed;
  o.scenarioFile = std::move(scenarioFile);
  return o;
}

DeviceOptions WithState(std::string stateFile) {
  DeviceOptions o;
  o.stateFile = std::move(stateFile);
  return o;
}

class SimDevice : public ::testing::Test {
 protected:
  // On failure the error text goes into the test log and null comes back. The sink is set before
  // any other call, so the Collector sees every packet. The lambda captures this; every device
  // made here is destroyed inside the test body, before the fixture.
  std::unique_ptr<Device> Make(const DeviceOptions& options = {}) {
    std::string error;
    auto device = MakeDevice(options, error);
    EXPECT_NE(device, nullptr) << error;
    if (device) device->SetSink([this](const Packet& p) { m_packets.Push(p); });
    return device;
  }

  Statuses Next(std::size_t count) { return StatusesOf(m_packets.Next(count)); }
  std::vector<Packet> NextPackets(std::size_t count) { return m_packets.Next(count); }

  // The device answers in order, so once the hardware-version pair arrives nothing older is
  // still on its way.
  void ExpectNothingMore(Device& device) {
    // Works because the Collector's cursor only moves forward. Any packet left unread would be
    // returned ahead of the version pair, and the statuses would not match.
    ASSERT_EQ(device.ZolIap(CommandCode::HwVersion, 0, 0, 0), 0);
    EXPECT_EQ(Next(2), (Statuses{0xFF, 0x1B}));
  }

  // Sends [from, to) in pieces of at most 256 bytes, each at its absolute offset; to is clamped to
  // the size, so the default means the end. Example: 0x2082 bytes go as 32 full pieces and one of
  // 0x82 at 0x2000. A failing ASSERT returns from this helper only, not from the calling test.
  static void SendPieces(Device& device, const Bytes& bytes, std::size_t from = 0, std::size_t to = SIZE_MAX) {
    to = std::min(to, bytes.size());
    for (std::size_t at = from; at < to; at += 256) {
      const auto n = static_cast<std::uint32_t>(std::min<std::size_t>(256, to - at));
      ASSERT_EQ(device.OtpSend(static_cast<std::uint32_t>(at), n, bytes.data() + at), 0);
    }
  }

  // Stages the whole image, then the mode request starts the run or store on what was staged.
  static void SendImage(Device& device, const Bytes& image, std::uint32_t mode) {
    SendPieces(device, image);
    ASSERT_EQ(device.SetZol(mode), 0);
  }

  Collector m_packets;
};

// The three statuses that each successful run in these tests ends with, after its own steps.
Statuses RunEnd() { return {0x05, 0x07, 0x09}; }

Statuses Concat(Statuses a, const Statuses& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// ---- reports the receiver turns into frequencies and voltages ----

enum class Osc { T, W, C, D };
// Choose which formula FastOscReading and SlowOscReading apply to a chip's calibration reports.
enum class Slow { None, S3, S5, S6 };

// The host's formulas: measured value and reference, so the deviation can be checked.
// targetCount: the frequency table's count for the job's index, in units of 3200 Hz.
std::pair<double, double> FastOscReading(Osc scheme, const Packet& p, int targetCount) {
  // c16 reads bytes 4 and 5 big-endian; c14 drops the top two bits of byte 4. T and C compare
  // count × 3200 with the table count × 3200; e.g. 6250 gives 20,000,000 Hz. W hits 16e6 at c14
  // 8000, and D hits it at c16 8000.
  const int c16 = Be16(p, 4);
  const int c14 = (p[4] & 0x3F) * 256 + p[5];
  const double target = targetCount * 3200.0;
  switch (scheme) {
    case Osc::T:
    case Osc::C: return {c16 * 3200.0, target};
    case Osc::W: return {16e6 * 8000.0 / c14, 16e6};
    case Osc::D: return {1.28e11 / c16, 16e6};
  }
  // Only reached for a value outside the enumerators; {0, 1} yields a 100 % deviation, which fails
  // the check.
  return {0, 1};
}

// S3 hits 1024 at c16 16000, and S6 hits 1.024 at c16 20000. S5 hits 128 only at c14 31.25, so the
// nearest count, 31, reads 129.03, about 0.8 % off and inside the 1 % tolerance used below.
// Slow::None gives 100 %, so it fits only chips that send no 0x3D report.
std::pair<double, double> SlowOscReading(Slow scheme, const Packet& p) {
  const int c16 = Be16(p, 4);
  const int c14 = (p[4] & 0x3F) * 256 + p[5];
  switch (scheme) {
    case Slow::S3: return {16384000.0 / c16, 1024};
    case Slow::S5: return {4000.0 / c14, 128};
    case Slow::S6: return {2.048e10 / c16 / 1e6, 1.024};
    case Slow::None: break;
  }
  return {0, 1};
}

// Absolute deviation in percent; {129.03, 128} gives about 0.80.
double Deviation(std::pair<double, double> r) { return std::abs(r.first / r.second - 1.0) * 100.0; }

// One chip's expected online run. steps lists the statuses up to the last calibration report, and
// RunEnd's three follow them.
struct RunCase {
  Job job;
  Statuses steps;  // through the calibration reports
  Osc osc;
  Slow slow;
  std::vector<double> volts;  // references of the 0x28 / 0x29 reports
  int targetCount = 0;        // schemes T and C: the table's count for the job's frequency index
};

// Each case gets a fresh device, sends its sealed image online and reads steps plus three
// statuses. It then checks each calibration and voltage report with the formula for its scheme.
TEST_F(SimDevice, OnlineRunReportsEachStepWithCountsThatFitTheChip) {
  const RunCase cases[] = {
      {{"K2B4", 0x2000, 0x2082, false, false, 6}, {0x64, 0x16, 0x13, 0x28}, Osc::T, Slow::None, {1.3}, 6250},
      {{"K2E8", 0x2000, 0x2082, false, true}, {0x64, 0x16, 0x13, 0x3D, 0x28, 0x29}, Osc::W, Slow::S3, {1.0, 3.0}},
      {{"N3W27", 0x1000, 0x1082, false, true}, {0x64, 0x16, 0x13, 0x3D, 0x28, 0x29}, Osc::W, Slow::S3, {1.0, 3.0}},
      {{"Q4T23", 0x2000, 0x2082, true}, {0x64, 0x68, 0x13, 0x3D, 0x28, 0x29}, Osc::D, Slow::S6, {1.0, 2.15}},
      {{"M6B5", 0x4000, 0x4082, false, false, 2}, {0x64, 0x00, 0x13, 0x3D, 0x28}, Osc::C, Slow::S5, {1.3}, 3456},
      {{"Q4T82", 0x1000, 0x2082, true}, {0x64, 0x23}, Osc::T, Slow::None, {}},
  };
  for (const RunCase& c : cases) {
    SCOPED_TRACE(std::string(c.job.model));
    auto device = Make();
    SendImage(*device, BuildImage(c.job), link::mode::kRunOnline);
    const auto packets = NextPackets(c.steps.size() + 3);
    EXPECT_EQ(StatusesOf(packets), Concat(c.steps, RunEnd()));
    // volt walks c.volts in the order the 0x28 and 0x29 reports arrive; at() throws if more
    // voltage reports come than the case lists.
    std::size_t volt = 0;
    for (const Packet& p : packets) {
      if (p[2] == 0x13) {
        // targetCount enters only schemes T and C, so its default of 0 goes unused by the others.
        EXPECT_LT(Deviation(FastOscReading(c.osc, p, c.targetCount)), 0.5);
      } else if (p[2] == 0x3D) {
        EXPECT_LT(Deviation(SlowOscReading(c.slow, p)), 1.0);
      } else if (p[2] == 0x28 || p[2] == 0x29) {
        // Bytes 4 and 5 are read in thousandths, e.g. 1300 against a 1.3 reference, and must be
        // within 0.01 of it.
        EXPECT_NEAR(Be16(p, 4) / 1000.0, c.volts.at(volt++), 0.01);
      }
    }
    ExpectNothingMore(*device);
  }
}

TEST_F(SimDevice, OnlineRunRefusesWhatItCannotProgram) {
  struct Case {
    const char* what;
    std::function<Bytes()> image;
    int status;
  };
  // Each case must stop the run with exactly one status and send nothing after it.
  const Case cases[] = {
      {"program byte changed after sealing", [] {
         Bytes b = BuildImage(kK2B4);
         // Flipped after BuildImage, so the stored check no longer matches the program.
         b[0x100] ^= 1;
         return b;
       }, 0x24},
      {"check value of the wrong kind (MODBUS for a 14-bit chip)", [] {
         // Built without crc14, so this K2E8 image is sealed with the MODBUS check, while the run
         // cases seal K2E8 with the 14-bit one.
         Job k2e8{"K2E8", 0x2000, 0x2082};
         Bytes b = BuildImage(k2e8, [](Bytes& i) { i[0x2060] = 0; });
         return b;
       }, 0x24},
      {"unknown chip code", [] { return BuildImage(kK2B4, [](Bytes& b) { PutLe(b, 0x204E, 0x1234, 2); }); }, 0x01},
      {"last piece missing", [] {
         Bytes b = BuildImage(kK2B4);
         // Cuts the image at the trailer, so the last 0x82 bytes are never staged.
         b.resize(0x2000);
         return b;
       }, 0x01},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto device = Make();
    SendImage(*device, c.image(), link::mode::kRunOnline);
    EXPECT_EQ(Next(1), Statuses{c.status});
    ExpectNothingMore(*device);
  }
}

// ---- OTP slices ----

TEST_F(SimDevice, K2B4RefusesASliceItHasUsedAndReportsItsPosition) {
  // One kept-chip device serves every step. Traced through the table: 7 programs, and 7 again is
  // refused with the chip at 7. Then 3 programs, and 7 and 3 are both refused with the chip at 3.
  // Setting 3 is refused with another status. 0 programs, and 0 again is refused at 0.
  struct Step {
    int mode, position;
    int refusal;  // 0: programmed
    int chipPosition;
  };
  // Setting 1 has four slices, counter 7, 3, 1, 0; setting 3 two, counter bit 0.
  const Step steps[] = {
      {1, 7, 0, 0},    {1, 7, 0x20, 7}, {1, 3, 0, 0}, {1, 7, 0x20, 3},
      {1, 3, 0x20, 3}, {3, 1, 0x3A, 3}, {1, 0, 0, 0}, {1, 0, 0x20, 0},
  };
  auto device = Make(KeptChip());
  for (const Step& s : steps) {
    SCOPED_TRACE("setting " + std::to_string(s.mode) + " counter " + std::to_string(s.position));
    SendImage(*device, BuildImage(kK2B4, K2Slice(s.mode, s.position)), link::mode::kRunOnline);
    // A programmed slice gives the full K2B4 run. A refusal ends after the third status, whose
    // byte 11 carries the chip's counter.
    if (s.refusal == 0) {
      EXPECT_EQ(Next(7), (Statuses{0x64, 0x16, 0x13, 0x28, 0x05, 0x07, 0x09}));
    } else {
      const auto packets = NextPackets(3);
      EXPECT_EQ(StatusesOf(packets), (Statuses{0x64, 0x16, s.refusal}));
      EXPECT_EQ(packets[2][11], s.chipPosition);
    }
  }
}

// Without keepChip each run starts on an unused chip, so the same slice programs twice.
TEST_F(SimDevice, EveryRunFindsAFreshChipUnlessTheChipIsKept) {
  auto device = Make();
  const Bytes image = BuildImage(kK2B4, K2Slice(7, 7));
  for (int run = 0; run < 2; ++run) {
    SendImage(*device, image, link::mode::kRunOnline);
    EXPECT_EQ(Next(7).back(), 0x09);
  }
}

TEST_F(SimDevice, StateFileKeepsUsedSlicesAcrossDevices) {
  test::TempDir dir;
  const DeviceOptions options = KeptChip(dir.Path("chips.json"));
  const Bytes image = BuildImage(kK2B4, K2Slice(7, 7));
  {
    // The inner scopes destroy the first device before the second is made, so the second starts
    // from the state file the first left.
    auto device = Make(options);
    SendImage(*device, image, link::mode::kRunOnline);
    EXPECT_EQ(Next(7).back(), 0x09);
  }
  {
    auto device = Make(options);
    SendImage(*device, image, link::mode::kRunOnline);
    EXPECT_EQ(Next(3), (Statuses{0x64, 0x16, 0x1E}));
    // The chip programmed last sits in the socket, so detection finds it.
    ASSERT_EQ(device->ZolIap(CommandCode::AutoDetect, 0, 0, 0), 0);
    // Detection's code is read big-endian from byte 5.
    EXPECT_EQ(Be16(NextPackets(1)[0], 5), 0x4AB4);
  }
  std::ifstream in(options.stateFile);
  std::stringstream text;
  text << in.rdbuf();
  // The saved state is text that names the model.
  EXPECT_NE(text.str().find("\"K2B4\""), std::string::npos) << text.str();
}

TEST_F(SimDevice, BrokenStateFileFailsCreation) {
  test::TempDir dir;
  // Each content is one the state reader rejects: cut-off JSON, an incomplete chip entry, a bare
  // socket value and a top-level list. Each must fail with an error naming the state file.
  for (const char* content : {"{", R"({"chips": {"K2B4": {"mode": 1}}})", R"({"socket": 3})", "[]"}) {
    SCOPED_TRACE(content);
    std::string error;
    EXPECT_EQ(MakeDevice(WithState(dir.Write("state.json", std::string(content))), error), nullptr);
    EXPECT_NE(error.find("state file"), std::string::npos) << error;
  }
}

// ---- large images in 8 KiB blocks ----

struct BlockChip {
  Job job;
  bool initReady;  // the receiver takes this chip's init report as "chip ready"
};

// Every trailer is a multiple of 0x2000, so the block loops below send 4, 4, 2 and 3 whole blocks,
// and then the trailer at the exact end.
const BlockChip kBlockChips[] = {
    {kM6A2, false},
    {{"Q4T35", 0x8000, 0x8082}, true},
    {{"R7G04", 0x4000, 0x4082}, true},
    {{"R7G08", 0x6000, 0x6082}, true},
};

// How many answers a start sequence gives the waiting sender, by the receiver's rules.
int ReadyAnswers(const Statuses& statuses, bool initReady) {
  int ready = 0;
  // 0x47 always counts; 0x00 and 0x68 count too when initReady. Example: {0x64, 0x68, 0x47} gives
  // 2 with initReady and 1 without.
  for (const int s : statuses) ready += s == 0x47 || (initReady && (s == 0x00 || s == 0x68)) ? 1 : 0;
  return ready;
}

class Blocks : public SimDevice {
 protected:
  // Mode request, header, start; returns the start answers up to the last ready one.
  Statuses Start(Device& device, const Bytes& image, bool online, std::size_t answers) {
    // The header is the 0x40 bytes at size - 0x42. For a length of trailer + 0x82 that is the
    // parameter block at trailer + 0x40, staged at offset 0. Exactly answers statuses are read;
    // waiting for more ready answers is up to the caller.
    EXPECT_EQ(device.SetZol(online ? link::mode::kRunOnline : link::mode::kStoreOffline), 0);
    EXPECT_EQ(device.OtpSend(0, 0x40, image.data() + image.size() - 0x42), 0);
    EXPECT_EQ(device.ZolIap(CommandCode::OfflineStart, 0, 0, 0), 0);
    return Next(answers);
  }

  int Block(Device& device, const Bytes& image, std::uint32_t base) {
    // Needs base + 0x2000 within the image. The block is staged from offset 0, committed at base
    // with its XMODEM check, and its single status is returned.
    const Bytes block(image.begin() + base, image.begin() + base + 0x2000);
    SendPieces(device, block);
    EXPECT_EQ(device.ZolIap(CommandCode::OfflineBlock, base, 0x2000, image::CrcXmodem(block)), 0);
    return Next(1).at(0);
  }

  void Trailer(Device& device, const Bytes& image, std::uint32_t trailer, std::uint16_t crcFlip = 0) {
    // Everything from the trailer to the end, 0x82 bytes for these jobs, matching the length
    // committed. A nonzero crcFlip makes the sent check wrong.
    const Bytes tail(image.begin() + trailer, image.end());
    SendPieces(device, tail);
    EXPECT_EQ(device.ZolIap(CommandCode::OfflineTrailer, trailer, 0x82, image::CrcXmodem(tail) ^ crcFlip), 0);
  }
};

// Per chip, the test reads three start answers, then one at a time until two count as ready. It
// stops at twelve, so a missing answer costs a bounded number of waits. The last answer must be
// 0x47 and the first 0x64. Each block then answers 0x3F, and the trailer gives 0x3F followed by
// the run's end.
TEST_F(Blocks, OnlineStartAnswersReadyTwiceThenEachBlockAndTheTrailer) {
  for (const BlockChip& chip : kBlockChips) {
    SCOPED_TRACE(std::string(chip.job.model));
    auto device = Make();
    const Bytes image = BuildImage(chip.job);
    // The sender waits for two ready answers; the second must be the last start answer.
    Statuses start = Start(*device, image, true, 3);
    while (ReadyAnswers(start, chip.initReady) < 2 && start.size() < 12) start.push_back(Next(1).at(0));
    EXPECT_EQ(ReadyAnswers(start, chip.initReady), 2) << ::testing::PrintToString(start);
    EXPECT_EQ(start.back(), 0x47);
    EXPECT_EQ(start.front(), 0x64);
    for (std::uint32_t base = 0; base < chip.job.trailer; base += 0x2000) EXPECT_EQ(Block(*device, image, base), 0x3F);
    Trailer(*device, image, chip.job.trailer);
    EXPECT_EQ(Next(2), (Statuses{0x3F, 0x09}));
    ExpectNothingMore(*device);
  }
}

// Offline, the start gives one ready answer and the trailer gives only 0x3F, with no run. The
// key's packet then carries the UID start at bytes 16..19 and chip number 1 at 20..23.
TEST_F(Blocks, OfflineDownloadIsStoredForTheKey) {
  for (const BlockChip& chip : kBlockChips) {
    SCOPED_TRACE(std::string(chip.job.model));
    auto device = Make();
    const Bytes image = BuildImage(chip.job);
    const Statuses start = Start(*device, image, false, 1);
    EXPECT_EQ(ReadyAnswers(start, chip.initReady), 1);
    for (std::uint32_t base = 0; base < chip.job.trailer; base += 0x2000) EXPECT_EQ(Block(*device, image, base), 0x3F);
    Trailer(*device, image, chip.job.trailer);
    EXPECT_EQ(Next(1), Statuses{0x3F});
    device->PressKey();
    const auto key = NextPackets(1);
    EXPECT_EQ(key[0][2], 0x0F);
    EXPECT_EQ(Le32(key[0], 16), kUidBatch);
    EXPECT_EQ(Le32(key[0], 20), 1U);
  }
}

TEST_F(Blocks, DamagedTransfersAreRefusedWithTheStageThatFailed) {
  auto device = Make();
  const Bytes image = BuildImage(kM6A2);
  Start(*device, image, false, 1);

  const Bytes block(image.begin(), image.begin() + 0x2000);
  SendPieces(*device, block);
  // The right block with its check flipped. Below, the right check for bytes 0x1000..0x2FFF is
  // sent at an address off the 8 KiB grid.
  ASSERT_EQ(device->ZolIap(CommandCode::OfflineBlock, 0, 0x2000, image::CrcXmodem(block) ^ 1U), 0);
  EXPECT_EQ(Next(1), Statuses{0x43});
  EXPECT_EQ(Block(*device, image, 0x1000), 0x43) << "a block address off the 8 KiB grid";
  for (std::uint32_t base = 0; base < 0x8000; base += 0x2000) EXPECT_EQ(Block(*device, image, base), 0x3F);
  // A trailer with a wrong check, after all four blocks were accepted.
  Trailer(*device, image, 0x8000, 1);
  EXPECT_EQ(Next(1), Statuses{0x43});

  // Every piece intact but the whole image's check value wrong: online and offline differ.
  Bytes bad = image;
  // 0x8080 is the low byte of the stored image check itself. The block and trailer checks are
  // computed from bad, so every piece passes and only the whole-image check fails.
  bad[0x8080] ^= 1;
  for (const bool online : {true, false}) {
    SCOPED_TRACE(online ? "online" : "offline");
    auto d = Make();
    // Online reads eight start answers, which is where the M6A2 start gives its two ready answers;
    // offline reads one.
    Start(*d, bad, online, online ? 8 : 1);
    for (std::uint32_t base = 0; base < 0x8000; base += 0x2000) EXPECT_EQ(Block(*d, bad, base), 0x3F);
    Trailer(*d, bad, 0x8000);
    EXPECT_EQ(Next(1), Statuses{online ? 0x46 : 0x0E});
  }
}

TEST_F(Blocks, CommitsAddressedOutsideTheDeviceAreRefused) {
  // FwMode is entered after an offline start; without it a firmware block answers 0x0A before any
  // address is looked at. The zeros are staged once and reused by every case.
  auto device = Make();
  Start(*device, BuildImage(kM6A2), false, 1);
  ASSERT_EQ(device->ZolIap(CommandCode::FwMode, 0, 0, 0), 0);
  const Bytes zeros(0x2000, 0);
  SendPieces(*device, zeros);
  const std::uint16_t xmodem = image::CrcXmodem(zeros);
  const std::uint16_t modbus = image::CrcModbusSwapped(std::span(zeros).first(0x800));
  struct Case {
    CommandCode code;
    std::uint32_t address, length;
    std::uint16_t crc;
    int status;
  };
  // Three addresses wrap past 2^32 once their length is added: 0xFFFFE000 + 0x2000 and 0xFFFFF800
  // + 0x800 both give 0 in 32 bits. Each command refuses with its own status.
  const Case cases[] = {
      {CommandCode::OfflineBlock, 0xFFFFE000U, 0x2000, xmodem, 0x43},
      {CommandCode::OfflineBlock, 0x8000, 0x2000, xmodem, 0x43},  // where the trailer goes
      {CommandCode::ImageBlock, 0xFFFFF800U, 0x800, modbus, 0x48},
      {CommandCode::FwBlock, 0xFFFFF800U, 0x800, modbus, 0x0B},
      {CommandCode::FwBlock, 0x10000, 0x800, modbus, 0x0B},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(static_cast<int>(c.code)) + " at " + std::to_string(c.address));
    ASSERT_EQ(device->ZolIap(c.code, c.address, c.length, c.crc), 0);
    EXPECT_EQ(Next(1), Statuses{c.status});
  }
}

TEST_F(Blocks, StartWithAnUnknownChipIsAnIdError) {
  auto device = Make();
  // 0x804E is the code field for a 0x8000 trailer. 0x4AB4 is the value detection reported for K2B4
  // above, and the start answers it with 0x01.
  const Bytes image = BuildImage(kM6A2, [](Bytes& b) { PutLe(b, 0x804E, 0x4AB4, 2); });
  EXPECT_EQ(Start(*device, image, true, 1), Statuses{0x01});
  // The failed start leaves no transfer open, so a block is refused with 0x40.
  EXPECT_EQ(Block(*device, image, 0), 0x40) << "a block outside a started transfer";
}

TEST_F(Blocks, M6A2RefusesAUsedSliceAndReleasesTheTrailerSender) {
  // Setting 3 (four slices), counter W4 = 7 at 0x800C.
  const Bytes image = BuildImage(kM6A2, [](Bytes& b) {
    // Trailer words 5 and 6, at 0x800A and 0x800C, are set to 0xFFF3 and 0xFFF7.
    PutLe(b, 0x800A, 0xFFF3, 2);
    PutLe(b, 0x800C, 0xFFF7, 2);
  });
  auto device = Make(KeptChip());
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    // M6A2 does not count init answers as ready, so only the 0x47 answers count here.
    EXPECT_EQ(ReadyAnswers(Start(*device, image, true, 8), false), 2);
    for (std::uint32_t base = 0; base < 0x8000; base += 0x2000) EXPECT_EQ(Block(*device, image, base), 0x3F);
    Trailer(*device, image, 0x8000);
    if (run == 0) {
      EXPECT_EQ(Next(2), (Statuses{0x3F, 0x09}));
    } else {
      const auto packets = NextPackets(2);
      // The second run on the kept chip is refused only after the trailer. Bytes 8 and 9 of the
      // first packet read little-endian as 0x7FF7: the written 0xFFF7 with bit 15 clear.
      EXPECT_EQ(StatusesOf(packets), (Statuses{0x1E, 0x44}));
      EXPECT_EQ(packets[0][8] | (packets[0][9] << 8), 0x7FF7);
    }
  }
}

// ---- stand-alone programming ----

TEST_F(SimDevice, StoredImageProgramsNumberedChipsOnTheKey) {
  // A key press with nothing stored answers 0x10.
  auto device = Make();
  device->PressKey();
  EXPECT_EQ(Next(1), Statuses{0x10}) << "nothing stored yet";

  Bytes bad = BuildImage(kK2B4);
  // Changed after sealing, so the store is refused with 0x0E.
  bad[5] ^= 1;
  SendImage(*device, bad, link::mode::kStoreOffline);
  EXPECT_EQ(Next(1), Statuses{0x0E});

  SendImage(*device, BuildImage(kK2B4), link::mode::kStoreOffline);
  EXPECT_EQ(Next(1), Statuses{0x0D});
  // Each press programs the next chip, with number num and UID start kUidBatch + (num - 1) ×
  // kUidIncrement, e.g. 0x11223320 for chip 3.
  for (std::uint32_t num = 1; num <= 3; ++num) {
    device->PressKey();
    const Packet p = NextPackets(1).at(0);
    EXPECT_EQ(p[2], 0x0F);
    EXPECT_EQ(Le32(p, 16), kUidBatch + (num - 1) * kUidIncrement);
    EXPECT_EQ(Le32(p, 20), num);
  }
}

TEST_F(SimDevice, KeyFailsOnAKeptChipWhoseSliceIsUsed) {
  auto device = Make(KeptChip());
  // The first press uses the slice on the kept chip; the second finds it used and answers 0x10.
  SendImage(*device, BuildImage(kK2B4, K2Slice(7, 7)), link::mode::kStoreOffline);
  EXPECT_EQ(Next(1), Statuses{0x0D});
  device->PressKey();
  device->PressKey();
  const auto packets = NextPackets(2);
  EXPECT_EQ(StatusesOf(packets), (Statuses{0x0F, 0x10}));
  EXPECT_EQ(Le32(packets[1], 20), 2U) << "the failed chip keeps the number it would have had";
}

// ---- 2 KiB pages ----

TEST_F(SimDevice, PagesAreCheckedOneByOneAndCommittedWhole) {
  // Three 0x800 pages; the bytes from 0x1234 on stay 0xFF.
  Bytes image(0x1800, 0xFF);
  // i ^ (i >> 8) is truncated to a byte: i = 0x123 gives 0x23 ^ 0x01 = 0x22.
  for (std::size_t i = 0; i < 0x1234; ++i) image[i] = static_cast<std::uint8_t>(i ^ (i >> 8));
  const auto page = [&](std::uint32_t base) { return Bytes(image.begin() + base, image.begin() + base + 0x800); };
  // Selects job mode kJobSelectBase + mode, then sends each page with its own swapped MODBUS
  // check; each page answers 0x49 by itself. ASSERT failures here return only from the lambda.
  const auto sendPages = [&](Device& device, std::uint32_t mode) {
    ASSERT_EQ(device.SetZol(link::mode::kJobSelectBase + mode), 0);
    for (std::uint32_t base = 0; base < image.size(); base += 0x800) {
      SendPieces(device, page(base));
      ASSERT_EQ(device.ZolIap(CommandCode::ImageBlock, base, 0x800, image::CrcModbusSwapped(page(base))), 0);
    }
  };
  // The commit check covers all 0x1800 bytes, not any single page.
  const std::uint16_t all = image::CrcModbusSwapped(image);

  auto device = Make();
  sendPages(*device, 1);
  EXPECT_EQ(Next(3), (Statuses{0x49, 0x49, 0x49}));
  // A commit with the total length, mode 1 and the whole check runs the job.
  ASSERT_EQ(device->ZolIap(CommandCode::ImageCommit1, 0x1800, 1, all), 0);
  EXPECT_EQ(Next(5), (Statuses{0x64, 0x23, 0x05, 0x07, 0x09}));

  sendPages(*device, 6);
  EXPECT_EQ(Next(3), (Statuses{0x49, 0x49, 0x49}));
  // The commit's check is tested apart from the pages: a wrong one is refused with 0x48, the right
  // one stores the job, and the key then programs from it.
  ASSERT_EQ(device->ZolIap(CommandCode::ImageCommit2, 0x1800, 6, all ^ 1U), 0);
  EXPECT_EQ(Next(1), Statuses{0x48});
  ASSERT_EQ(device->ZolIap(CommandCode::ImageCommit2, 0x1800, 6, all), 0);
  EXPECT_EQ(Next(1), Statuses{0x0D});
  device->PressKey();
  EXPECT_EQ(Next(1), Statuses{0x0F});

  // A single page with a bad check is refused on its own, with the same 0x48.
  SendPieces(*device, page(0));
  ASSERT_EQ(device->ZolIap(CommandCode::ImageBlock, 0, 0x800, image::CrcModbusSwapped(page(0)) ^ 1U), 0);
  EXPECT_EQ(Next(1), Statuses{0x48});
}

// ---- programmer firmware ----

TEST_F(SimDevice, FirmwareBlocksAndFinishAreChecked) {
  // 5000 bytes need three 0x800 blocks, so the file is padded with 0xFF to 0x1800.
  Bytes file(5000);
  for (std::size_t i = 0; i < file.size(); ++i) file[i] = static_cast<std::uint8_t>(i * 13);
  Bytes padded = file;
  padded.resize(0x1800, 0xFF);
  const auto block = [&](std::uint32_t base) { return Bytes(padded.begin() + base, padded.begin() + base + 0x800); };
  const auto sendBlock = [&](Device& device, std::uint32_t base, std::uint16_t flip = 0) {
    SendPieces(device, block(base));
    ASSERT_EQ(device.ZolIap(CommandCode::FwBlock, base, 0x800, image::CrcModbusSwapped(block(base)) ^ flip), 0);
  };
  // The finish check covers only the unpadded 5000 bytes.
  const std::uint16_t fileCrc = image::CrcModbusSwapped(file);

  auto device = Make();
  sendBlock(*device, 0);
  EXPECT_EQ(Next(1), Statuses{0x0A}) << "not in download mode";

  ASSERT_EQ(device->ZolIap(CommandCode::FwMode, 0, 0, 0), 0);
  for (std::uint32_t base = 0; base < 0x1800; base += 0x800) sendBlock(*device, base);
  EXPECT_EQ(Next(3), (Statuses{0x0D, 0x0D, 0x0D}));
  // A block can be sent again: the bad one is refused and the good resend accepted.
  sendBlock(*device, 0x800, 1);
  EXPECT_EQ(Next(1), Statuses{0x0E});
  sendBlock(*device, 0x800);
  EXPECT_EQ(Next(1), Statuses{0x0D});

  struct Finish {
    std::uint32_t length;
    std::uint16_t crc;
    int status;
  };
  // A finish whose length goes past the 0x1800 bytes received is refused with its own status, even
  // with the right check.
  for (const Finish f : {Finish{5000, fileCrc, 0x0D}, Finish{5000, static_cast<std::uint16_t>(fileCrc ^ 1), 0x0E},
                         Finish{0x2000, fileCrc, 0x0C}}) {
    ASSERT_EQ(device->ZolIap(CommandCode::FwFinish, 0, f.length, f.crc), 0);
    EXPECT_EQ(Next(1), Statuses{f.status}) << f.length;
  }
  // FwRun sends no answer, which ExpectNothingMore confirms.
  ASSERT_EQ(device->ZolIap(CommandCode::FwRun, 0, 0, 0), 0);
  ExpectNothingMore(*device);
}

// ---- EEPROM and single commands ----

TEST_F(SimDevice, EepromBytesArriveBesideAnImageWithoutDisturbingIt) {
  Bytes eeprom(128);
  // 0x80 + i gives 0x80..0xFF across the 128 bytes.
  for (std::size_t i = 0; i < eeprom.size(); ++i) eeprom[i] = static_cast<std::uint8_t>(0x80 + i);
  const Bytes image = BuildImage(kK2B4);

  auto device = Make();
  // The EEPROM bytes are staged at offset 0 between the two halves of the image, yet the run still
  // ends with 0x09. They therefore do not replace the image's first bytes.
  SendPieces(*device, image, 0, 0x1000);
  ASSERT_EQ(device->ZolIap(CommandCode::EepromWrite, 0, 128, 0), 0);
  ASSERT_EQ(device->OtpSend(0, 128, eeprom.data()), 0);
  SendPieces(*device, image, 0x1000);
  ASSERT_EQ(device->SetZol(link::mode::kRunOnline), 0);
  EXPECT_EQ(Next(7).back(), 0x09);

  ASSERT_EQ(device->ZolIap(CommandCode::EepromRead, 0, 0, 0), 0);
  // Six data packets and an end packet. The first five carry 48 bytes from byte 6 and the sixth
  // carries 16, so 5 × 48 + 16 = 256 bytes. Bytes 4 and 5 hold a little-endian tag.
  const auto packets = NextPackets(7);
  Bytes read;
  const int tags[] = {0x0000, 0x0020, 0x0040, 0x0060, 0x0080, 0x0100};
  for (std::size_t k = 0; k < 6; ++k) {
    EXPECT_EQ(packets[k][2], 0xA7);
    EXPECT_EQ(packets[k][4] | (packets[k][5] << 8), tags[k]);
    read.insert(read.end(), packets[k].begin() + 6, packets[k].begin() + (k < 5 ? 54 : 22));
  }
  EXPECT_EQ(packets[6][2], 0xA8);
  ASSERT_EQ(read.size(), 256U);
  EXPECT_TRUE(std::equal(eeprom.begin(), eeprom.end(), read.begin()));
  // The 128 bytes never written read back as 0xFF.
  EXPECT_TRUE(std::all_of(read.begin() + 128, read.end(), [](std::uint8_t b) { return b == 0xFF; }));
}

TEST_F(SimDevice, SingleCommandsAnswerAsTheReceiverExpects) {
  auto device = Make();
  // Neither sends a packet; otherwise the version read below would see it first.
  EXPECT_EQ(device->SetLed(1, 0), 0);
  EXPECT_EQ(device->UartConfig(9), 0);

  ASSERT_EQ(device->ZolIap(CommandCode::HwVersion, 0, 0, 0), 0);
  const auto version = NextPackets(2);
  EXPECT_EQ(StatusesOf(version), (Statuses{0xFF, 0x1B}));
  // Bytes 12..15 of the second version packet must hold these fixed values.
  EXPECT_EQ(Bytes(version[1].begin() + 12, version[1].begin() + 16), (Bytes{0xC0, 0xAD, 0x15, 0x20}));

  struct Case {
    CommandCode code;
    std::uint32_t a1, a2;
    Statuses answer;
  };
  // LinkCheck sends nothing, so Next(0) returns at once. The two EeVoltage values differ in how
  // many answers come back. A user-data write of length 0 is answered straight away.
  const Case cases[] = {
      {CommandCode::LinkCheck, 0, 0, {}},
      {CommandCode::EeVoltage, 1, 4900, {0x90, 0x92, 0x93}},
      {CommandCode::EeVoltage, 1, 3300, {0x8F}},
      {CommandCode::ReadStatistics, 0, 0, {0xFB}},
      {CommandCode::UserDataWrite, 0x1F00, 0, {0xFA}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.code));
    ASSERT_EQ(device->ZolIap(c.code, c.a1, c.a2, 0), 0);
    EXPECT_EQ(Next(c.answer.size()), c.answer);
  }
  ExpectNothingMore(*device);

  const Bytes data(16, 0x5A);
  // With length 16, the answer is read only after the 16 bytes are sent, and its byte 3 is 1.
  ASSERT_EQ(device->ZolIap(CommandCode::UserDataWrite, 0x1F00, 16, 0), 0);
  ASSERT_EQ(device->OtpSend(0, 16, data.data()), 0);
  const Packet user = NextPackets(1).at(0);
  EXPECT_EQ(user[2], 0xFA);
  EXPECT_EQ(user[3], 1);
}

TEST_F(SimDevice, DetectionAndChipTestDescribeTheChipLastProgrammed) {
  auto device = Make();
  // A fresh device has no chip, so both replies read zero in bytes 3 to 17.
  for (const CommandCode code : {CommandCode::AutoDetect, CommandCode::ChipTest}) {
    ASSERT_EQ(device->ZolIap(code, 0, 0, 0), 0);
    const Packet p = NextPackets(1).at(0);
    EXPECT_TRUE(std::all_of(p.begin() + 3, p.begin() + 18, [](std::uint8_t b) { return b == 0; }))
        << "an empty socket reads as no chip";
  }

  const Job k2e8{"K2E8", 0x2000, 0x2082, false, true};
  // K2E8 sealed with the 14-bit check gives six steps plus the run's end, nine statuses in all.
  SendImage(*device, BuildImage(k2e8), link::mode::kRunOnline);
  EXPECT_EQ(Next(9).back(), 0x09);
  ASSERT_EQ(device->ZolIap(CommandCode::AutoDetect, 0, 0, 0), 0);
  ASSERT_EQ(device->ZolIap(CommandCode::ChipTest, 0, 0, 0), 0);
  const auto packets = NextPackets(2);
  // Detection's code at byte 5 must map back to K2E8 through the catalog. The chip-test packet
  // holds a 32-bit value in bytes 3..6 and 5000 at bytes 15..16.
  const chips::ChipModel* detected = chips::FindByDetectedCode(static_cast<std::uint16_t>(Be16(packets[0], 5)));
  ASSERT_NE(detected, nullptr);
  EXPECT_EQ(detected->model, "K2E8");
  EXPECT_EQ(Be16(packets[1], 3) * 65536 + Be16(packets[1], 5), 0x4A9E);
  EXPECT_EQ(Be16(packets[1], 15), 5000) << "chip supply";
}

TEST_F(SimDevice, StatisticsCountTheFailuresSeen) {
  auto device = Make();
  // The same chip-code change as in the refusal cases gives one ID failure, counted little-endian
  // in bytes 3 and 4.
  SendImage(*device, BuildImage(kK2B4, [](Bytes& b) { PutLe(b, 0x204E, 0x1234, 2); }), link::mode::kRunOnline);
  EXPECT_EQ(Next(1), Statuses{0x01});
  ASSERT_EQ(device->ZolIap(CommandCode::ReadStatistics, 0, 0, 0), 0);
  const Packet p = NextPackets(1).at(0);
  EXPECT_EQ(p[3] | (p[4] << 8), 1) << "chip ID errors";
}

// ---- staging buffer bounds ----

TEST_F(SimDevice, OutOfRangeSendsAreRefused) {
  auto device = Make();
  const Bytes bytes(300, 0xAB);
  // The staging end the cases test against. A piece ending exactly at kSize and an empty one at
  // kSize are accepted. Refused are 257 bytes, one byte past the end, an offset past the end,
  // 0xFFFFFFF0 + 32 (which wraps to 0x10) and null data.
  constexpr std::uint32_t kSize = 0x10088;
  struct Case {
    std::uint32_t offset, length;
    const std::uint8_t* data;
    bool accepted;
  };
  const Case cases[] = {
      {kSize - 256, 256, bytes.data(), true}, {kSize, 0, bytes.data(), true},
      {0, 257, bytes.data(), false},         {kSize - 10, 11, bytes.data(), false},
      {kSize + 1, 0, bytes.data(), false},   {0xFFFFFFF0U, 32, bytes.data(), false},
      {0, 4, nullptr, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.offset) + "+" + std::to_string(c.length));
    EXPECT_EQ(device->OtpSend(c.offset, c.length, c.data) == 0, c.accepted);
  }
}

// ---- fault injection ----

class Scenarios : public SimDevice {
 protected:
  // Wraps the rules list in {"rules": ...}, writes it to the fixture's temp directory and makes a
  // device at the given speed. Each call overwrites the same file.
  std::unique_ptr<Device> WithRules(const std::string& rules, double speed = 0) {
    return Make(AtSpeed(speed, m_dir.Write("scenario.json", R"({"rules": )" + rules + "}")));
  }
  test::TempDir m_dir;
};

TEST_F(Scenarios, NthOccurrenceReplacesTheAnswer) {
  // nth 2 with replace: only the second HwVersion answer becomes a single packet with status 0x42.
  auto device = WithRules(R"([{"on": "IAP:0x10", "nth": 2, "packets": ["13 00 42"], "replace": true}])");
  for (const Statuses& expected : {Statuses{0xFF, 0x1B}, Statuses{0x42}, Statuses{0xFF, 0x1B}}) {
    ASSERT_EQ(device->ZolIap(CommandCode::HwVersion, 0, 0, 0), 0);
    EXPECT_EQ(Next(expected.size()), expected);
  }
}

TEST_F(Scenarios, PacketsWithoutReplaceFollowTheAnswerZeroPadded) {
  // IAP:16 names the same command as IAP:0x10, and spaces between hex digits are ignored. Without
  // replace, the extra packets follow the normal answer, padded with zeros.
  auto device = WithRules(R"([{"on": "IAP:16", "packets": ["1300 77 01", "13007702"]}])");
  ASSERT_EQ(device->ZolIap(CommandCode::HwVersion, 0, 0, 0), 0);
  const auto packets = NextPackets(4);
  EXPECT_EQ(StatusesOf(packets), (Statuses{0xFF, 0x1B, 0x77, 0x77}));
  EXPECT_EQ(packets[2][3], 1);
  EXPECT_EQ(packets[3][3], 2);
  EXPECT_TRUE(std::all_of(packets[2].begin() + 4, packets[2].end(), [](std::uint8_t b) { return b == 0; }));
}

TEST_F(Scenarios, DropSuppressesTheAnswerButNotTheWork) {
  // Dropping on the first ImageBlock silences that answer only, so just one 0x49 arrives for the
  // two pages.
  auto device = WithRules(R"([{"on": "IAP:0x0E", "drop": true, "nth": 1}])");
  const Bytes page(0x800, 0x33);
  for (int i = 0; i < 2; ++i) {
    SendPieces(*device, page);
    ASSERT_EQ(device->ZolIap(CommandCode::ImageBlock, 0, 0x800, image::CrcModbusSwapped(page)), 0);
  }
  EXPECT_EQ(Next(1), Statuses{0x49}) << "only the second page is answered";
  ExpectNothingMore(*device);
}

TEST_F(Scenarios, TriggersOnModeSendAndConnect) {
  // connect fires on OnConnect, SEND on the third of four OtpSend calls only, and SET_ZOL:0x0D on
  // the kResetChip mode request.
  auto device = WithRules(R"([
    {"on": "connect", "packets": ["13 00 11"]},
    {"on": "SEND", "nth": 3, "packets": ["13 00 12"]},
    {"on": "SET_ZOL:0x0D", "packets": ["13 00 13"]}
  ])");
  device->OnConnect();
  EXPECT_EQ(Next(1), Statuses{0x11});
  const Bytes piece(16, 0);
  for (int i = 0; i < 4; ++i) ASSERT_EQ(device->OtpSend(0, 16, piece.data()), 0);
  EXPECT_EQ(Next(1), Statuses{0x12});
  ASSERT_EQ(device->SetZol(link::mode::kResetChip), 0);
  EXPECT_EQ(Next(1), Statuses{0x13});
  ExpectNothingMore(*device);
}

TEST_F(Scenarios, DelayHoldsBackEverythingAfterIt) {
  // The 150 ms delay on the version answer also holds back the statistics answer asked for after
  // it, and the order is kept.
  auto device = WithRules(R"([{"on": "IAP:0x10", "nth": 1, "delay_ms": 150}])");
  const auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(device->ZolIap(CommandCode::HwVersion, 0, 0, 0), 0);
  ASSERT_EQ(device->ZolIap(CommandCode::ReadStatistics, 0, 0, 0), 0);
  EXPECT_EQ(Next(3), (Statuses{0xFF, 0x1B, 0xFB}));
  EXPECT_GE(std::chrono::steady_clock::now() - start, 150ms);
}

TEST_F(Scenarios, DisconnectUnplugsAfterItsPackets) {
  // The rule replaces the run's answers with 0x15 and then unplugs. The poll below allows up to
  // 200 × 10 ms. Once unplugged, calls return nonzero.
  auto device = WithRules(R"([{"on": "SET_ZOL:1", "packets": ["13 00 15"], "replace": true, "disconnect": true}])");
  SendImage(*device, BuildImage(kK2B4), link::mode::kRunOnline);
  EXPECT_EQ(Next(1), Statuses{0x15});
  for (int i = 0; i < 200 && !device->Unplugged(); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(device->Unplugged());
  EXPECT_NE(device->ZolIap(CommandCode::HwVersion, 0, 0, 0), 0);
  EXPECT_NE(device->OtpSend(0, 0, nullptr), 0);
}

TEST_F(Scenarios, BadFilesFailCreationWithTheReason) {
  struct Case {
    std::string content;
    std::string reason;
  };
  // Each bad file must fail with its reason and the file's path in the error. Rules are numbered
  // from 1, and 130 hex digits make 65 bytes.
  const Case cases[] = {
      {"not json", "not valid JSON"},
      {R"({"rules": {}})", "\"rules\" must be a list"},
      {R"({"rule": []})", "unknown field \"rule\""},
      {R"({"rules": [{"nth": 1}]})", "rule 1: field \"on\" is missing"},
      {R"({"rules": [{"on": "SEND"}, {"on": "IAP:zz"}]})", "rule 2: field \"on\""},
      {R"({"rules": [{"on": "PRESS"}]})", "field \"on\""},
      {R"({"rules": [{"on": "SEND", "nth": 0}]})", "\"nth\""},
      {R"({"rules": [{"on": "SEND", "packets": ["13 0"]}]})", "odd number of hex digits"},
      {R"({"rules": [{"on": "SEND", "packets": ["13 zz"]}]})", "not a hex digit"},
      {R"({"rules": [{"on": "SEND", "packets": [")" + std::string(130, '1') + R"("]}]})", "more than 64 bytes"},
      {R"({"rules": [{"on": "SEND", "packets": [19]}]})", "not a string"},
      {R"({"rules": [{"on": "SEND", "drop": true, "packets": ["13"]}]})", "\"drop\""},
      {R"({"rules": [{"on": "SEND", "delay_ms": -1}]})", "\"delay_ms\""},
      {R"({"rules": [{"on": "SEND", "replace": 1}]})", "\"replace\" must be true or false"},
      {R"({"rules": [{"on": "SEND", "colour": "red"}]})", "unknown field \"colour\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.content);
    std::string error;
    const std::string path = m_dir.Write("bad.json", c.content);
    EXPECT_EQ(MakeDevice(AtSpeed(0, path), error), nullptr);
    EXPECT_NE(error.find(c.reason), std::string::npos) << error;
    EXPECT_NE(error.find(path), std::string::npos) << error;
  }
  std::string error;
  EXPECT_EQ(MakeDevice(AtSpeed(0, m_dir.Path("missing.json")), error), nullptr);
  EXPECT_NE(error.find("cannot be read"), std::string::npos) << error;
  // Speeds are checked too: -1 and 2000 are refused even with no scenario file.
  EXPECT_EQ(MakeDevice(AtSpeed(-1), error), nullptr);
  EXPECT_EQ(MakeDevice(AtSpeed(2000), error), nullptr);
}

// ---- timing and threads ----

TEST_F(SimDevice, DelayedRunKeepsItsOrderAndLaterAnswersWait) {
  // The delays listed below add to 698 ms at speed 1; at 0.05 that is about 35 ms, above the 30 ms
  // bound. The version answer asked for after the run still comes after all seven run statuses.
  auto device = Make(AtSpeed(0.05));
  const auto start = std::chrono::steady_clock::now();
  SendImage(*device, BuildImage(kK2B4), link::mode::kRunOnline);
  ASSERT_EQ(device->ZolIap(CommandCode::HwVersion, 0, 0, 0), 0);
  EXPECT_EQ(Next(9), (Statuses{0x64, 0x16, 0x13, 0x28, 0x05, 0x07, 0x09, 0xFF, 0x1B}));
  // 30 + 50 + 120 + 40 + 60 + 278 + 120 ms at speed 1.
  EXPECT_GE(std::chrono::steady_clock::now() - start, 30ms);
}

TEST_F(SimDevice, DestructionDoesNotWaitForPendingPackets) {
  // At speed 10 the run's delays add to about seven seconds; reset must return within one second
  // instead of waiting for them.
  auto device = Make(AtSpeed(10));
  SendImage(*device, BuildImage(kK2B4), link::mode::kRunOnline);
  const auto start = std::chrono::steady_clock::now();
  device.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
}

TEST_F(SimDevice, CallsFromSeveralThreadsAllGetAnswers) {
  // Three runs, twenty statistics requests and twenty sink swaps race. Every swap installs a sink
  // feeding the same Collector, so all 3 × 7 + 20 = 41 packets arrive. Only counts are checked,
  // since the order across threads is not fixed.
  auto device = Make();
  const Bytes image = BuildImage(kK2B4);
  std::thread sender([&] {
    for (int run = 0; run < 3; ++run) SendImage(*device, image, link::mode::kRunOnline);
  });
  std::thread asker([&] {
    for (int i = 0; i < 20; ++i) EXPECT_EQ(device->ZolIap(CommandCode::ReadStatistics, 0, 0, 0), 0);
  });
  std::thread sinkSwapper([&] {
    for (int i = 0; i < 20; ++i) device->SetSink([this](const Packet& p) { m_packets.Push(p); });
  });
  sender.join();
  asker.join();
  sinkSwapper.join();
  const Statuses all = Next(3 * 7 + 20);
  EXPECT_EQ(std::count(all.begin(), all.end(), 0x09), 3);
  EXPECT_EQ(std::count(all.begin(), all.end(), 0xFB), 20);
}

// ---- the chip tables against the catalog ----

TEST(SimChipTables, EveryCatalogImageIsIdentifiedAsAChipThatBehavesTheSame) {
  // For every selectable catalog model, each layout that lists it must identify a blank image
  // carrying either of the model's codes. The result must be a model with the same run profile,
  // compared by address. Each such model must appear in at least one layout.
  for (const chips::ChipModel& model : chips::Catalog()) {
    if (!model.code || model.menuPosition < 0) continue;  // Q4TZ9X can't be selected, so never sent
    SCOPED_TRACE(std::string(model.model));
    int layouts = 0;
    for (const ImageLayout& layout : ImageLayouts()) {
      if (!ListsModel(layout.models, model.model)) continue;
      ++layouts;
      for (const std::uint16_t code : {model.code->shortLayout, model.code->longLayout}) {
        Bytes image(layout.length, 0xFF);
        // The code goes at trailer + 64, plus 0x02 for the Q4 header or 0x0E otherwise, the same
        // places BuildImage uses.
        PutLe(image, layout.trailer + 64 + (layout.header == HeaderKind::Q4 ? 0x02 : 0x0E), code, 2);
        const auto job = IdentifyImage(image);
        ASSERT_TRUE(job.has_value()) << std::hex << code;
        EXPECT_EQ(&RunProfileOf(job->model->model), &RunProfileOf(model.model)) << job->model->model;
      }
    }
    EXPECT_GE(layouts, 1);
  }
}

}  // namespace
}  // namespace torvex::sim
