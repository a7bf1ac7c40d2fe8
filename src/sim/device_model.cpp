// The simulated programmer: a staging buffer, the block and page assemblies, the firmware
// download area, the EEPROM, the stored stand-alone job and the virtual chips, answering every
// call with the status packets the host's receiver decodes. All state sits behind one mutex;
// packets leave through the PacketQueue thread in the order the calls produced them.
#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "image/crc.h"
#include "sim/chip_profiles.h"
#include "sim/chip_state.h"
#include "sim/device.h"
#include "sim/packet_queue.h"
#include "sim/scenario.h"

namespace torvex::sim {
namespace {

using link::CommandCode;
using link::Packet;

// This is 0x10000 plus 0x88 bytes. Send refuses any piece that would end past it.
constexpr std::size_t kStagingSize = 0x10088;  // one whole job image
// This is the largest piece Send accepts. It is also the upper bound for an announced user-data
// count.
constexpr std::uint32_t kMaxPiece = 256;
// OfflineBlock accepts only this 8 KiB length, at addresses that are multiples of it.
constexpr std::uint32_t kOfflineBlock = 0x2000;
// This 2 KiB size is both the length and the alignment for image pages and firmware blocks.
constexpr std::uint32_t kPage = 0x800;
// These 130 bytes are the trailer plus its check value. A block-path trailer may be at most 8192 +
// 130 = 8322 bytes.
constexpr std::uint32_t kTrailerBytes = 0x82;
constexpr std::uint32_t kFirmwareSpace = 0x10000;
constexpr std::uint32_t kJobSelectLast = 0xFF;  // MODE_JOB_SELECT is 0x1E + mode, sent as one byte
// MakeDevice refuses any speed outside 0..1000.
constexpr double kMaxSpeed = 1000.0;  // keeps every scaled pause within the clock's range

// Step times at speed 1, in milliseconds.
constexpr int kCommandMs = 10;
constexpr int kChipIdMs = 30;
constexpr int kInitMs = 50;
constexpr int kFastOscMs = 120;
constexpr int kSlowOscMs = 90;
constexpr int kVoltageMs = 40;
constexpr int kRefusalMs = 20;
constexpr int kBlankMs = 60;
constexpr int kVerifyMs = 120;
constexpr int kFlashBlockMs = 40;
constexpr int kPageMs = 30;
constexpr int kOtpBlockMs = 180;
constexpr int kStandAloneMs = 600;
constexpr int kEepromChunkMs = 5;
constexpr int kCountEraseMs = 200;
// For example, a trailer at 0x4000 (16384 program bytes) gives 150 + 256 = 406 ms at speed 1.
int ProgramMs(std::uint32_t bytes) { return 150 + static_cast<int>(bytes / 64); }
// For example, a full staging area of 65672 bytes gives 80 + 256 = 336 ms.
int StoreMs(std::uint32_t bytes) { return 80 + static_cast<int>(bytes / 256); }

// Statuses the model sends.
namespace st {
constexpr std::uint8_t kInit = 0x00;
constexpr std::uint8_t kChipIdError = 0x01;
constexpr std::uint8_t kBlankOk = 0x05;
constexpr std::uint8_t kProgramOk = 0x07;
constexpr std::uint8_t kVerifyOk = 0x09;
constexpr std::uint8_t kFlashEraseError = 0x0A;
constexpr std::uint8_t kFlashProgramError = 0x0B;
constexpr std::uint8_t kFlashVerifyError = 0x0C;
constexpr std::uint8_t kFlashOk = 0x0D;
constexpr std::uint8_t kFlashChecksumError = 0x0E;
constexpr std::uint8_t kKeyOk = 0x0F;
constexpr std::uint8_t kKeyFailed = 0x10;
constexpr std::uint8_t kVersion = 0x1B;
constexpr std::uint8_t kChipChecksumError = 0x24;
constexpr std::uint8_t kVerifiedBlock = 0x3F;
constexpr std::uint8_t kMtpModeFailed = 0x40;
constexpr std::uint8_t kPageCrcFailed = 0x43;
constexpr std::uint8_t kOtpModeFailed = 0x44;
constexpr std::uint8_t kOtpCrcFailed = 0x46;
constexpr std::uint8_t kCalibrated = 0x47;
constexpr std::uint8_t kHexChecksumError = 0x48;
constexpr std::uint8_t kHexChecksumOk = 0x49;
constexpr std::uint8_t kChipIdOk = 0x64;
constexpr std::uint8_t kVoltageFar = 0x8F;
constexpr std::uint8_t kVoltageStored = 0x90;
constexpr std::uint8_t kCountErasing = 0x92;
constexpr std::uint8_t kCountCleared = 0x93;
constexpr std::uint8_t kEepromChunk = 0xA7;
constexpr std::uint8_t kEepromDone = 0xA8;
constexpr std::uint8_t kUserData = 0xFA;
constexpr std::uint8_t kStatistics = 0xFB;
constexpr std::uint8_t kTestResult = 0xFC;
constexpr std::uint8_t kDetectResult = 0xFD;
constexpr std::uint8_t kHwVersion = 0xFF;
}  // namespace st

// Error statistics entries the model counts (the statistics page's order).
constexpr std::size_t kStatChipId = 0;
// These are indices into the 12 statistics entries. Chip identification failures, transfer or CRC
// mismatches, and OTP slice refusals are the only ones counted.
constexpr std::size_t kStatMainVerify = 7;
constexpr std::size_t kStatConfigProgram = 8;

// These four bytes are copied into bytes 12..15 of the version packet.
constexpr std::array<std::uint8_t, 4> kFirmwareVersion = {0xC0, 0xAD, 0x15, 0x20};
// What the tester firmware reports about itself in a chip test, and the chip supply it measures
// unless an EE voltage write stored another.
constexpr std::uint16_t kTesterVersion = 2015;
constexpr std::uint16_t kTesterYear = 2020;
constexpr std::uint16_t kTesterMonthDay = 1015;
constexpr std::uint16_t kOwnVccMilli = 5000;
// EeVoltage accepts 4700..5300 mV. Anything further from 5000 is answered with kVoltageFar.
constexpr int kVccTolerance = 300;

// One EEPROM read packet: the tag goes into bytes 4..5, followed by `count` EEPROM bytes starting
// at `offset`.
struct EepromChunk {
  std::uint16_t tag;
  std::size_t offset;
  std::size_t count;
};
// The chunks cover the 256-byte EEPROM end to end: five of 48 bytes (0..239), then 16 bytes
// (240..255).
constexpr EepromChunk kEepromChunks[] = {
    {0x0000, 0, 48}, {0x0020, 48, 48}, {0x0040, 96, 48}, {0x0060, 144, 48}, {0x0080, 192, 48}, {0x0100, 240, 16},
};

// Builds one call's answer: packets with the pause before each, scaled by the device speed.
class Steps final {
 public:
  explicit Steps(double speed) : m_speed(speed) {}
  Steps& Add(int ms, const Packet& packet) {
    // The pause is ms × 1000 × speed microseconds, rounded. For example, 120 ms at speed 0.5
    // becomes 60000 µs, and at speed 0 every pause is zero.
    m_items.push_back({std::chrono::microseconds(std::llround(ms * 1000.0 * m_speed)), packet, false});
    return *this;
  }
  Steps& Add(int ms, std::uint8_t status, std::uint8_t p0 = 0) { return Add(ms, StatusPacket(status, p0)); }
  // Moves the collected packets out, so each call's Steps hands over its answer exactly once.
  QueueItems Take() { return std::move(m_items); }

 private:
  double m_speed;
  QueueItems m_items;
};

// A run or store mode request with nothing staged sets the session. It decides whether a block
// transfer programs the chip or stores the job. None counts as online, because only BlocksOffline
// is tested.
enum class Session { None, BlocksOnline, BlocksOffline };

// The job the programming key replays. chipsMade counts successful key presses and drives each
// chip's UID and number.
struct StoredJob {
  std::vector<std::uint8_t> image;  // the whole staging-sized area, so fixed-offset words resolve
  IdentifiedJob job;                // layout is null for a page-committed image
  std::uint32_t chipsMade = 0;
};

class DeviceModel final : public Device {
 public:
  // Every buffer starts at 0xFF, so unwritten gaps read as erased. The queue's second callback is
  // how a scenario's unplug reaches m_unplugged.
  DeviceModel(const DeviceOptions& options, Scenario scenario, ChipStore chips)
      : m_options(options),
        m_scenario(std::move(scenario)),
        m_chips(std::move(chips)),
        m_staging(kStagingSize, 0xFF),
        m_assembled(kStagingSize, 0xFF),
        m_firmware(kFirmwareSpace, 0xFF) {
    m_eeprom.fill(0xFF);
    m_queue = std::make_unique<PacketQueue>([this](const Packet& p) { Deliver(p); },
                                            [this] { m_unplugged.store(true); });
  }

  // Stops the queue thread before the other members go, so it can no longer call Deliver or touch
  // the unplug flag on destroyed state.
  ~DeviceModel() override { m_queue.reset(); }

  // The sink has its own mutex, so the queue thread delivering a packet never waits on a call that
  // holds m_mutex.
  void SetSink(PacketSink sink) override {
    std::lock_guard<std::mutex> lock(m_sinkMutex);
    m_sink = std::move(sink);
  }

  void OnConnect() override {
    std::lock_guard<std::mutex> lock(m_mutex);
    // A connect produces no packets of its own. Only scenario rules for the Connect trigger can
    // add any.
    Emit({Trigger::Kind::Connect, 0}, {});
  }

  // These calls change no state. They fail only once a scenario has unplugged the device.
  int SetLed(int, int) override { return m_unplugged.load() ? -1 : 0; }
  int UartConfig(int) override { return m_unplugged.load() ? -1 : 0; }

  // Returns 0 for every command while plugged in. Success or failure of the command itself travels
  // in the answer packets.
  int ZolIap(CommandCode code, std::uint32_t a1, std::uint32_t a2, std::uint32_t a3) override {
    if (m_unplugged.load()) return -1;
    std::lock_guard<std::mutex> lock(m_mutex);
    Steps out(m_options.speed);
    Command(out, code, a1, a2, a3);
    Emit({Trigger::Kind::Command, static_cast<std::uint32_t>(code)}, out.Take());
    return 0;
  }

  int SetZol(std::uint32_t value) override {
    if (m_unplugged.load()) return -1;
    std::lock_guard<std::mutex> lock(m_mutex);
    Steps out(m_options.speed);
    const int result = Mode(out, value);
    Emit({Trigger::Kind::Mode, value}, out.Take());
    return result;
  }

  int OtpSend(std::uint32_t offset, std::uint32_t length, const std::uint8_t* bytes) override {
    if (m_unplugged.load()) return -1;
    std::lock_guard<std::mutex> lock(m_mutex);
    Steps out(m_options.speed);
    const int result = Send(out, offset, length, bytes);
    Emit({Trigger::Kind::Send, 0}, out.Take());
    return result;
  }

  void PressKey() override {
    if (m_unplugged.load()) return;
    std::lock_guard<std::mutex> lock(m_mutex);
    Steps out(m_options.speed);
    StandAlone(out);
    // Key presses go straight to the queue. Scenario rules never see or change them.
    m_queue->Post(out.Take());
  }

  bool Unplugged() const override { return m_unplugged.load(); }

 private:
  // The scenario may change, delay or drop the answer before it is queued, keyed on what triggered
  // it.
  void Emit(const Trigger& trigger, QueueItems answer) { m_queue->Post(m_scenario.Apply(trigger, std::move(answer))); }

  void Deliver(const Packet& packet) {
    std::lock_guard<std::mutex> lock(m_sinkMutex);
    if (m_sink) m_sink(packet);
  }

  std::span<const std::uint8_t> Staged(std::size_t count) const { return {m_staging.data(), count}; }

  // A linear congruential step. Bits 16 and up, taken modulo 7 and then minus 3, give -3..3. A
  // fixed seed makes every device produce the same sequence.
  int Jitter() {
    m_noise = m_noise * 1103515245U + 12345U;
    return static_cast<int>((m_noise >> 16) % 7U) - 3;
  }

  // ---- commands ----

  void Command(Steps& out, CommandCode code, std::uint32_t a1, std::uint32_t a2, std::uint32_t a3) {
    switch (code) {
      case CommandCode::ImageCommit1:
      // ImageCommit1 programs the chip and ImageCommit2 stores the job. a1 is the byte total and
      // a3 the CRC; a2 is not used.
      case CommandCode::ImageCommit2: CommitPages(out, code == CommandCode::ImageCommit1, a1, a3); break;
      case CommandCode::FwBlock: FirmwareBlock(out, a1, a2, a3); break;
      case CommandCode::FwFinish: FirmwareFinish(out, a2, a3); break;
      // Leaving firmware mode makes later firmware blocks and finishes fail with kFlashEraseError.
      case CommandCode::FwRun: m_firmwareMode = false; break;
      case CommandCode::LinkCheck: break;
      case CommandCode::FwMode:
        // Entering firmware mode erases the download area, so each firmware download starts from
        // 0xFF.
        m_firmwareMode = true;
        std::fill(m_firmware.begin(), m_firmware.end(), std::uint8_t{0xFF});
        m_firmwareEnd = 0;
        break;
      case CommandCode::OfflineStart: OfflineStart(out); break;
      case CommandCode::OfflineBlock: OfflineBlock(out, a1, a2, a3); break;
      case CommandCode::OfflineTrailer: OfflineTrailer(out, a1, a2, a3); break;
      case CommandCode::ImageBlock: ImagePage(out, a1, a2, a3); break;
      case CommandCode::HwVersion: {
        Packet version = StatusPacket(st::kVersion);
        std::copy(kFirmwareVersion.begin(), kFirmwareVersion.end(), version.begin() + 12);
        out.Add(kCommandMs, st::kHwVersion).Add(kCommandMs, version);
        break;
      }
      case CommandCode::AutoDetect: {
        Packet p = StatusPacket(st::kDetectResult);
        // The detection code is written big-endian at bytes 5..6. With an empty socket it stays
        // zero.
        if (!m_chips.Socket().empty()) PutBe16(p, 5, DetectionCode(m_chips.Socket()));
        out.Add(kChipIdMs, p);
        break;
      }
      // The test answers after 150 ms at speed 1.
      case CommandCode::ChipTest: out.Add(kChipIdMs + kVerifyMs, TestResultPacket()); break;
      case CommandCode::EepromWrite: {
        // The bytes follow with the next OtpSend(0, count); see docs/sim-scenarios.md.
        const std::uint32_t count = a2 & 0xFFFF;
        // A count outside 1..256 clears the pending state. The next piece then lands in the
        // staging area as image data.
        m_eepromPending = count >= 1 && count <= m_eeprom.size() ? count : 0;
        break;
      }
      case CommandCode::ReadStatistics: {
        Packet p = StatusPacket(st::kStatistics);
        // The 12 entries go out little-endian in bytes 3..26.
        for (std::size_t k = 0; k < m_statistics.size(); ++k) PutLe16(p, 3 + 2 * k, m_statistics[k]);
        out.Add(kCommandMs, p);
        break;
      }
      case CommandCode::UserDataWrite: {
        const std::uint32_t count = a2 & 0xFFFF;
        // An out-of-range count is answered at once with p0 = 0. A valid count waits for its
        // piece, which Send answers with p0 = 1 without keeping the bytes.
        if (count >= 1 && count <= kMaxPiece) {
          m_userDataPending = count;
        } else {
          m_userDataPending = 0;
          out.Add(kCommandMs, st::kUserData, 0);
        }
        break;
      }
      case CommandCode::EeVoltage: EeVoltage(out, a2); break;
      case CommandCode::EepromRead:
        for (const EepromChunk& c : kEepromChunks) {
          Packet p = StatusPacket(st::kEepromChunk);
          PutLe16(p, 4, c.tag);
          std::copy_n(m_eeprom.begin() + static_cast<std::ptrdiff_t>(c.offset), c.count, p.begin() + 6);
          out.Add(kEepromChunkMs, p);
        }
        out.Add(kEepromChunkMs, st::kEepromDone);
        break;
    }
  }

  int Mode(Steps& out, std::uint32_t value) {
    if (value == link::mode::kRunOnline || value == link::mode::kStoreOffline) {
      const bool online = value == link::mode::kRunOnline;
      // Any run or store request uses up the staged count, whichever branch follows.
      const std::size_t staged = std::exchange(m_staged, 0);
      // With nothing staged, no result is reported yet. Any earlier block job is dropped so
      // OfflineStart can identify a new one.
      if (staged == 0) {
        // Nothing staged yet: a large-image transfer announces itself before its blocks.
        m_session = online ? Session::BlocksOnline : Session::BlocksOffline;
        m_blockJob.reset();
      } else if (online) {
        RunStagedImage(out, staged);
      } else {
        StoreStagedImage(out, staged);
      }
      return 0;
    }
    // A chip reset is accepted and changes nothing.
    if (value == link::mode::kResetChip) return 0;
    // Selecting a job erases the assembly area and drops the staged count. The staged bytes
    // themselves stay in m_staging.
    if (value >= link::mode::kJobSelectBase && value <= kJobSelectLast) {
      std::fill(m_assembled.begin(), m_assembled.end(), std::uint8_t{0xFF});
      m_staged = 0;
      return 0;
    }
    // Every other mode value returns 1.
    return 1;
  }

  int Send(Steps& out, std::uint32_t offset, std::uint32_t length, const std::uint8_t* bytes) {
    // Written as length > size - offset so offset + length cannot overflow. For example, offset
    // 0x10000 takes up to 0x88 bytes, and 0x89 is refused.
    if (length > kMaxPiece || (length > 0 && bytes == nullptr) || offset > kStagingSize ||
        length > kStagingSize - offset) {
      return 1;
    }
    // EEPROM and user data announced by their command arrive as one piece at offset 0; they
    // never land in the image being staged next to them.
    if (offset == 0 && m_eepromPending != 0 && length == m_eepromPending) {
      std::copy_n(bytes, length, m_eeprom.begin());
      m_eepromPending = 0;
      return 0;
    }
    if (offset == 0 && m_userDataPending != 0 && length == m_userDataPending) {
      m_userDataPending = 0;
      out.Add(kCommandMs, st::kUserData, 1);
      return 0;
    }
    if (length > 0) std::copy_n(bytes, length, m_staging.begin() + offset);
    // The staged count is the highest end written, not a sum. Pieces at 0 and 256, each 256 bytes,
    // give 512, and resending offset 0 leaves it at 512.
    m_staged = std::max<std::size_t>(m_staged, offset + length);
    return 0;
  }

  // ---- programming runs ----

  void Calibrate(Steps& out, const RunProfile& profile, const JobHeader& header) {
    if (profile.fast != FastOsc::None) {
      // A Q4 block has no frequency index, so index 5 is used. Reports always follow the order
      // fast, slow, then voltage 0x28 and 0x29.
      out.Add(kFastOscMs, FastOscReport(profile.fast, header.freqIndex.value_or(5), Jitter()));
    }
    if (profile.slow != SlowOsc::None) out.Add(kSlowOscMs, SlowOscReport(profile.slow, Jitter()));
    if (profile.voltReports >= 1) out.Add(kVoltageMs, VoltageReport(0x28, profile.volts, Jitter()));
    if (profile.voltReports >= 2) out.Add(kVoltageMs, VoltageReport(0x29, profile.volts, Jitter()));
  }

  // Puts the image on the chip in the socket (a fresh one unless the options keep it) when the
  // model has OTP slices; a refusal leaves the chip as it was.
  std::optional<Packet> TakeSlice(const IdentifiedJob& job, std::span<const std::uint8_t> area) {
    const std::string model(job.model->model);
    const PositionScheme* scheme = PositionSchemeOf(model);
    // Models without OTP slices, and page-committed jobs (which have no layout), skip slice
    // tracking entirely.
    if (scheme == nullptr || job.layout == nullptr) return std::nullopt;
    ChipMemory& chip = m_chips.Chip(model);
    // Without keepChip every run starts from a blank chip, which WriteSlice never refuses.
    if (!m_options.keepChip) chip = ChipMemory{};
    const auto refusal = WriteSlice(*scheme, ReadSliceRequest(*scheme, job.layout->trailer, area), chip);
    // The store is saved after every attempt, so the chip reset above persists even for a refused
    // run.
    m_chips.Save();
    if (!refusal) return std::nullopt;
    ++m_statistics[kStatConfigProgram];
    Packet p = StatusPacket(refusal->status);
    // Byte 11 takes only the low byte of the position. The other form writes the full 16 bits
    // little-endian at bytes 8..9.
    if (scheme->positionInByte11) {
      p[11] = static_cast<std::uint8_t>(refusal->chipPosition);
    } else {
      PutLe16(p, 8, refusal->chipPosition);
    }
    return p;
  }

  void Programmed(const IdentifiedJob& job, std::uint16_t checksum) {
    // Sets the socket model, and with it what auto-detection and the chip test report. The
    // checksum becomes the value the chip test sends.
    m_chips.SetSocket(std::string(job.model->model));
    m_chips.Save();
    m_lastChecksum = checksum;
  }

  // Identifies the staged image's chip and checks its transfer checksum; on a failure the
  // refusal (at `checksumMs` with `checksumStatus` for a bad checksum) is already reported.
  std::optional<IdentifiedJob> CheckedJob(Steps& out, std::span<const std::uint8_t> image, std::uint32_t checksumMs,
                                          std::uint8_t checksumStatus) {
    // Identification comes before the checksum, so an unknown image counts only as a chip-ID
    // error, never as a checksum error.
    auto job = IdentifyImage(image);
    if (!job) {
      ++m_statistics[kStatChipId];
      out.Add(kChipIdMs, st::kChipIdError);
      return std::nullopt;
    }
    if (!TransferCheckOk(*job->layout, image)) {
      ++m_statistics[kStatMainVerify];
      out.Add(checksumMs, checksumStatus);
      return std::nullopt;
    }
    return job;
  }

  void RunStagedImage(Steps& out, std::size_t staged) {
    const auto image = Staged(staged);
    const auto job = CheckedJob(out, image, kChipIdMs, st::kChipChecksumError);
    if (!job) return;
    const RunProfile& profile = RunProfileOf(job->model->model);
    out.Add(kChipIdMs, st::kChipIdOk).Add(kInitMs, profile.initStatus);
    // Passes the whole staging buffer rather than the staged span, so the fixed-offset position
    // word can be read even past the staged count.
    if (const auto refusal = TakeSlice(*job, m_staging)) {
      out.Add(kRefusalMs, *refusal);
      return;
    }
    Calibrate(out, profile, job->header);
    // The programming delay grows with the layout's program bytes.
    out.Add(kBlankMs, st::kBlankOk).Add(ProgramMs(job->layout->trailer), st::kProgramOk).Add(kVerifyMs, st::kVerifyOk);
    Programmed(*job, DisplayChecksumOf(*job->layout, image));
  }

  void StoreStagedImage(Steps& out, std::size_t staged) {
    const auto image = Staged(staged);
    // A bad checksum and a successful store answer after the same delay, which depends on the
    // staged size.
    const auto job = CheckedJob(out, image, StoreMs(static_cast<std::uint32_t>(staged)), st::kFlashChecksumError);
    if (!job) return;
    // Copies the whole staging area, not just the staged bytes. chipsMade restarts at 0, so a
    // newly stored job numbers its chips from 1.
    m_stored = StoredJob{m_staging, *job, 0};
    out.Add(StoreMs(static_cast<std::uint32_t>(staged)), st::kFlashOk);
  }

  void StandAlone(Steps& out) {
    if (!m_stored) {
      out.Add(kStandAloneMs, KeyPacket(st::kKeyFailed, 0, 0));
      return;
    }
    const JobHeader& h = m_stored->job.header;
    const std::uint32_t num = m_stored->chipsMade + 1;
    // For example, with batch 1000, increment 2 and two chips made, num is 3 and uid is 1000 + 2 ×
    // 2 = 1004.
    const std::uint32_t uid = h.uidBatch + (num - 1) * h.uidIncrement;
    // On a refusal chipsMade does not advance. The next press retries with the same number and
    // UID.
    if (TakeSlice(m_stored->job, m_stored->image)) {
      out.Add(kStandAloneMs, KeyPacket(st::kKeyFailed, uid, num));
      return;
    }
    m_stored->chipsMade = num;
    m_chips.SetSocket(std::string(m_stored->job.model->model));
    m_chips.Save();
    out.Add(kStandAloneMs, KeyPacket(st::kKeyOk, uid, num));
  }

  static Packet KeyPacket(std::uint8_t status, std::uint32_t uid, std::uint32_t num) {
    Packet p = StatusPacket(status);
    // Both values go out little-endian. With no stored job they are zero.
    PutLe32(p, 16, uid);
    PutLe32(p, 20, num);
    return p;
  }

  // ---- large images in 8 KiB blocks ----

  void OfflineStart(Steps& out) {
    m_staged = 0;
    // The session set by the preceding mode request decides online or offline. None counts as
    // online.
    const bool online = m_session != Session::BlocksOffline;
    // The 64-byte header is read from the start of staging; a failed identification leaves
    // m_blockJob empty.
    m_blockJob = IdentifyBlockHeader(Staged(64));
    std::fill(m_assembled.begin(), m_assembled.end(), std::uint8_t{0xFF});
    m_blocksEnd = 0;
    if (!m_blockJob) {
      ++m_statistics[kStatChipId];
      out.Add(kChipIdMs, st::kChipIdError);
      return;
    }
    const RunProfile& profile = RunProfileOf(m_blockJob->model->model);
    if (!online) {
      // Offline, the chip is not touched: one report tells the sender it may continue.
      out.Add(kInitMs, profile.initReady ? st::kInit : st::kCalibrated);
      return;
    }
    // An online start is answered "ready" twice: once the chip is up, once it is calibrated.
    // Where the init report does not count as ready, a calibration-complete report stands in.
    out.Add(kChipIdMs, st::kChipIdOk).Add(kInitMs, profile.initStatus);
    if (!profile.initReady) out.Add(kCommandMs, st::kCalibrated);
    Calibrate(out, profile, m_blockJob->header);
    out.Add(kBlankMs, st::kBlankOk).Add(kCommandMs, st::kCalibrated);
  }

  void OfflineBlock(Steps& out, std::uint32_t address, std::uint32_t length, std::uint32_t crc) {
    m_staged = 0;
    if (!m_blockJob) {
      out.Add(kCommandMs, st::kMtpModeFailed);
      return;
    }
    // A block must be exactly 8 KiB, aligned, and start below the trailer offset. For example, a
    // trailer at 0x4000 allows addresses 0 and 0x2000 only. The CRC covers the first 8 KiB of
    // staging and is compared with a3's low 16 bits.
    if (length != kOfflineBlock || address % kOfflineBlock != 0 || address >= m_blockJob->layout->trailer ||
        image::CrcXmodem(Staged(kOfflineBlock)) != (crc & 0xFFFF)) {
      ++m_statistics[kStatMainVerify];
      out.Add(kCommandMs, st::kPageCrcFailed);
      return;
    }
    std::copy_n(m_staging.begin(), kOfflineBlock, m_assembled.begin() + address);
    m_blocksEnd = std::max(m_blocksEnd, address + kOfflineBlock);
    // Storing a block answers faster than programming one.
    out.Add(m_session == Session::BlocksOffline ? kFlashBlockMs : kOtpBlockMs, st::kVerifiedBlock);
  }

  void OfflineTrailer(Steps& out, std::uint32_t address, std::uint32_t length, std::uint32_t crc) {
    m_staged = 0;
    if (!m_blockJob) {
      out.Add(kCommandMs, st::kMtpModeFailed);
      return;
    }
    // The block job is taken out whatever follows, so after any trailer the next block or trailer
    // needs a new OfflineStart.
    const IdentifiedJob job = *std::exchange(m_blockJob, std::nullopt);
    // The variant without an address puts its last part right behind the committed blocks.
    const std::uint32_t at = address != 0 ? address : m_blocksEnd;
    // Written as at > size - length so at + length cannot overflow. Length may be at most 8192 +
    // 130 = 8322 bytes.
    if (length == 0 || length > kOfflineBlock + kTrailerBytes || at > kStagingSize - length ||
        image::CrcXmodem(Staged(length)) != (crc & 0xFFFF)) {
      ++m_statistics[kStatMainVerify];
      out.Add(kCommandMs, st::kPageCrcFailed);
      return;
    }
    std::copy_n(m_staging.begin(), length, m_assembled.begin() + at);
    // The transfer check runs over the layout's full length of the assembly area, including any
    // gaps still at 0xFF.
    const std::span<const std::uint8_t> image(m_assembled.data(), job.layout->length);
    const bool online = m_session != Session::BlocksOffline;
    if (!TransferCheckOk(*job.layout, image)) {
      ++m_statistics[kStatMainVerify];
      out.Add(kCommandMs, online ? st::kOtpCrcFailed : st::kFlashChecksumError);
      return;
    }
    if (!online) {
      // Storing keeps the assembled area, not the staging buffer that the single-transfer path
      // stores.
      m_stored = StoredJob{m_assembled, job, 0};
      out.Add(kFlashBlockMs, st::kVerifiedBlock);
      return;
    }
    if (const auto refusal = TakeSlice(job, m_assembled)) {
      // The refusal alone would leave the trailer's sender waiting; a stage failure releases it.
      out.Add(kRefusalMs, *refusal).Add(kCommandMs, st::kOtpModeFailed);
      return;
    }
    out.Add(kOtpBlockMs, st::kVerifiedBlock).Add(kVerifyMs, st::kVerifyOk);
    Programmed(job, DisplayChecksumOf(*job.layout, image));
  }

  // ---- 2 KiB pages (S5V2) ----

  void ImagePage(Steps& out, std::uint32_t address, std::uint32_t length, std::uint32_t crc) {
    m_staged = 0;
    // A page must be exactly 2 KiB, aligned, and start no later than 0xF800. Its CRC is the
    // swapped Modbus form, unlike the XMODEM CRC of 8 KiB blocks.
    if (length != kPage || address % kPage != 0 || address > kFirmwareSpace - kPage ||
        image::CrcModbusSwapped(Staged(kPage)) != (crc & 0xFFFF)) {
      ++m_statistics[kStatMainVerify];
      out.Add(kPageMs, st::kHexChecksumError);
      return;
    }
    // Pages share the assembly area with the 8 KiB block path. A job select or OfflineStart clears
    // it.
    std::copy_n(m_staging.begin(), kPage, m_assembled.begin() + address);
    out.Add(kPageMs, st::kHexChecksumOk);
  }

  void CommitPages(Steps& out, bool programNow, std::uint32_t total, std::uint32_t crc) {
    // The span is clamped so an oversized total never reaches past the buffer. The check below
    // refuses it anyway.
    const std::span<const std::uint8_t> image(m_assembled.data(), std::min<std::size_t>(total, kFirmwareSpace));
    if (total == 0 || total % kPage != 0 || total > kFirmwareSpace ||
        image::CrcModbusSwapped(image) != (crc & 0xFFFF)) {
      ++m_statistics[kStatMainVerify];
      out.Add(kPageMs, st::kHexChecksumError);
      return;
    }
    IdentifiedJob job;
    // Page commits are always treated as S5V2 with a default header and no layout, so TakeSlice
    // skips them.
    job.model = chips::FindByModel("S5V2");
    if (!programNow) {
      m_stored = StoredJob{m_assembled, job, 0};
      out.Add(StoreMs(total), st::kFlashOk);
      return;
    }
    const RunProfile& profile = RunProfileOf(job.model->model);
    out.Add(kChipIdMs, st::kChipIdOk).Add(kInitMs, profile.initStatus);
    Calibrate(out, profile, job.header);
    out.Add(kBlankMs, st::kBlankOk).Add(ProgramMs(total), st::kProgramOk).Add(kVerifyMs, st::kVerifyOk);
    // For page images the checksum the chip test reports is the CRC of the committed pages.
    Programmed(job, image::CrcModbusSwapped(image));
  }

  // ---- programmer firmware ----

  void FirmwareBlock(Steps& out, std::uint32_t address, std::uint32_t length, std::uint32_t crc) {
    m_staged = 0;
    if (!m_firmwareMode) {
      out.Add(kCommandMs, st::kFlashEraseError);
      return;
    }
    // A bad address or length and a bad CRC get different statuses, with different delays.
    if (length != kPage || address % kPage != 0 || address > kFirmwareSpace - kPage) {
      out.Add(kCommandMs, st::kFlashProgramError);
      return;
    }
    if (image::CrcModbusSwapped(Staged(kPage)) != (crc & 0xFFFF)) {
      out.Add(kFlashBlockMs, st::kFlashChecksumError);
      return;
    }
    std::copy_n(m_staging.begin(), kPage, m_firmware.begin() + address);
    m_firmwareEnd = std::max(m_firmwareEnd, address + kPage);
    out.Add(kFlashBlockMs, st::kFlashOk);
  }

  void FirmwareFinish(Steps& out, std::uint32_t length, std::uint32_t crc) {
    if (!m_firmwareMode) {
      out.Add(kCommandMs, st::kFlashEraseError);
      return;
    }
    // The length may not reach beyond the highest block written. Unwritten gaps below it stay 0xFF
    // and are included in the CRC.
    if (length > m_firmwareEnd) {
      out.Add(kCommandMs, st::kFlashVerifyError);
      return;
    }
    const bool ok = image::CrcModbusSwapped({m_firmware.data(), length}) == (crc & 0xFFFF);
    out.Add(kFlashBlockMs, ok ? st::kFlashOk : st::kFlashChecksumError);
  }

  // ---- single commands ----

  void EeVoltage(Steps& out, std::uint32_t millivolts) {
    // Only the low 16 bits are compared. For example, 5200 mV is stored and 5400 mV is refused.
    if (std::abs(static_cast<int>(millivolts & 0xFFFF) - kOwnVccMilli) > kVccTolerance) {
      out.Add(kCommandMs, st::kVoltageFar);
      return;
    }
    m_vccMilli = static_cast<std::uint16_t>(millivolts);
    // An accepted voltage is answered by three reports in a row: stored, erasing, then cleared
    // after 200 ms.
    out.Add(kCommandMs, st::kVoltageStored).Add(kCommandMs, st::kCountErasing).Add(kCountEraseMs, st::kCountCleared);
  }

  Packet TestResultPacket() const {
    Packet p = StatusPacket(st::kTestResult);
    if (m_chips.Socket().empty()) return p;  // all zero: no chip found
    const std::uint32_t code = TestCode(m_chips.Socket());
    // The test code goes out high half first, each half big-endian, in bytes 3..6. Checksum,
    // tester fields and supply follow in 2-byte steps up to byte 16.
    PutBe16(p, 3, static_cast<std::uint16_t>(code >> 16));
    PutBe16(p, 5, static_cast<std::uint16_t>(code));
    PutBe16(p, 7, m_lastChecksum);
    PutBe16(p, 9, kTesterVersion);
    PutBe16(p, 11, kTesterYear);
    PutBe16(p, 13, kTesterMonthDay);
    PutBe16(p, 15, m_vccMilli);
    return p;
  }

  const DeviceOptions m_options;
  std::mutex m_mutex;
  Scenario m_scenario;
  ChipStore m_chips;

  std::vector<std::uint8_t> m_staging;
  std::size_t m_staged = 0;  // bytes written since the last block, page or mode request took them
  std::vector<std::uint8_t> m_assembled;  // committed 8 KiB blocks or 2 KiB pages
  Session m_session = Session::None;
  // Set by OfflineStart; taken by the trailer, or reset when a mode request finds nothing staged.
  std::optional<IdentifiedJob> m_blockJob;
  // The highest end of an accepted 8 KiB block. A trailer sent with address 0 goes here.
  std::uint32_t m_blocksEnd = 0;
  std::optional<StoredJob> m_stored;

  bool m_firmwareMode = false;
  std::vector<std::uint8_t> m_firmware;
  std::uint32_t m_firmwareEnd = 0;

  std::array<std::uint8_t, 256> m_eeprom{};
  std::uint32_t m_eepromPending = 0;
  std::uint32_t m_userDataPending = 0;
  std::array<std::uint16_t, 12> m_statistics{};
  std::uint16_t m_vccMilli = kOwnVccMilli;
  std::uint16_t m_lastChecksum = 0;
  // A fixed seed, so every device gives the same jitter sequence.
  std::uint32_t m_noise = 0x2545F491U;

  std::mutex m_sinkMutex;
  PacketSink m_sink;
  std::atomic<bool> m_unplugged{false};
  std::unique_ptr<PacketQueue> m_queue;  // stopped first in the destructor
};

}  // namespace

std::unique_ptr<Device> MakeDevice(const DeviceOptions& options, std::string& error) {
  // Written as a negated range test so that NaN fails as well.
  if (!(options.speed >= 0.0 && options.speed <= kMaxSpeed)) {
    error = "speed must be a number from 0 to 1000";
    return nullptr;
  }
  // The scenario loads first. If it fails, the state file is never read and `error` describes the
  // scenario.
  auto scenario = Scenario::Load(options.scenarioFile, error);
  if (!scenario) return nullptr;
  ChipStore chips;
  if (!chips.Load(options.stateFile, error)) return nullptr;
  return std::make_unique<DeviceModel>(options, std::move(*scenario), std::move(chips));
}

}  // namespace torvex::sim
