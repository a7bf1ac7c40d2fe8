/*
 * Drives one programmer link: connecting and disconnecting through the Zodad library, a receiver
 * thread per connection that decodes status packets into effects, and a firmware-update thread
 * that sends an image block by block. Each connection gets a Generation; the receiver checks its
 * live flag under m_gateMutex before each receive and again between a packet's effects, so ending
 * a link stops its receiver without waiting on it, and m_reading lets a new connect wait until no
 * receive is still in the library. Senders and the receiver meet in LinkState: a sender arms the
 * handshake cell before a commit, the receiver's Reply effects answer it, and WaitForAnswer polls
 * the answer count. Events reach the sink through SinkGate, which lets the sink be swapped while
 * the receiver runs.
 */
#include "link/programmer.h"

#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <strings.h>
#include <vector>

#include "image/crc.h"
#include "link/chip_test.h"
#include "image/text.h"
#include "lang/lang.h"

namespace torvex::link {
namespace {

using image::Format;
using namespace std::chrono_literals;

constexpr char kSeparator[] = "\r\n============================\r\n============================";
// Captions go to the front door in Chinese; it shows them in its own language.
constexpr char kCaptionDown[] = "烧录器连接";
constexpr char kCaptionUp[] = "烧录器断开";
// Firmware block size: each block goes out in 0x800 / 0x100 = 8 pieces of kPiece bytes, then is
// committed with its own CRC.
constexpr std::size_t kFwBlock = 0x800;
// How long a receive may take to return once its device is closed (the library says at once).
constexpr auto kReceiveEnds = 5s;
constexpr std::size_t kPiece = 0x100;

// The receiver's buttons are the firmware page's: results re-enable the update controls.
constexpr ThreadUiContext kReceiverContext{Control::BootEnable, Control::BootStart};

// Device paths are compared on their first 25 characters, the programmer's HID prefix.
bool HasProgrammerPrefix(std::string_view name) {
  // Names shorter than the prefix are refused before any comparison; this comparison is
  // case-sensitive, unlike the one against the open path.
  return name.size() >= kDevicePathPrefix.size() && name.substr(0, kDevicePathPrefix.size()) == kDevicePathPrefix;
}

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  // The size check comes first, so strncasecmp compares exactly the views' bytes and never relies
  // on a terminating null.
  return a.size() == b.size() && ::strncasecmp(a.data(), b.data(), a.size()) == 0;
}

// Fills a fixed result array from an effect's values: missing values stay zero and extra ones are
// dropped, so four values give a DetectResult ending in two zeros.
template <typename Block>
Block Values(const Effect& e) {
  Block block{};
  std::copy_n(e.values.begin(), std::min(block.size(), e.values.size()), block.begin());
  return block;
}

}  // namespace

// Steady-clock milliseconds cut to 32 bits; the count wraps after about 49.7 days, and unsigned
// differences taken of it stay right across the wrap.
std::uint32_t TickMs() {
  return static_cast<std::uint32_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
          .count());
}

// Returns the reply once `count` answers have come since `armed` (the count Arm returned), or
// nullopt when the link is down or the timeout has passed.
std::optional<std::uint8_t> WaitForAnswer(const LinkState& state, std::uint32_t armed, std::uint32_t count,
                                          std::chrono::milliseconds timeout, std::chrono::milliseconds poll) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // Checked before the disconnect and the deadline, so an answer already counted wins; the
    // unsigned subtraction holds across a wrap, e.g. armed 0xFFFFFFFF and answers 0 give 1.
    if (state.Answers() - armed >= count) return state.Reply();
    if (state.connected.load() == 0 || std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    // A zero or negative poll interval becomes 1 ms, so the loop never spins hot.
    std::this_thread::sleep_for(poll > 0ms ? poll : 1ms);
  }
}

// Carries out one decoded effect: state changes go to LinkState, lines to the logger, controls,
// beeps and messages to the UI port, and events to the sink when one is given.
void ApplyEffect(const Effect& e, LinkState& state, Logger& log, const ThreadUiContext& ctx, EventSink* sink) {
  UiPort& port = log.Port();
  switch (e.kind) {
    case EffectKind::Log: log.FromThread(e.text); break;
    case EffectKind::PlainLog: log.FromThreadUnstamped(e.text); break;
    case EffectKind::Reply: state.Answer(static_cast<std::uint8_t>(e.value)); break;
    case EffectKind::Beep: port.Beep(BeepKind::Error); break;
    case EffectKind::OkBeep: port.Beep(BeepKind::Ok); break;
    case EffectKind::Enable:
      // The context names the two controls that come back; the receiver's are the firmware page's
      // BootEnable and BootStart.
      port.EnableControl(ctx.connectButton, true);
      port.EnableControl(ctx.programButton, true);
      break;
    // The verdict counts once its step has been told (below), so whoever sees the count
    // already has the step that failed the chip.
    case EffectKind::Fail: port.SendMessage(msg::kFail); break;
    case EffectKind::Pass: port.SendMessage(msg::kPass); break;
    case EffectKind::Progress: port.SetProgress(e.value); break;
    case EffectKind::SetProgressSteps: state.progressSteps = e.value != 0; break;
    case EffectKind::SetHwVersionSeen: state.hwVersionSeen = true; break;
    case EffectKind::SetOkCount: state.okCount = e.value; break;
    case EffectKind::SetNgCount: state.ngCount = e.value; break;
    case EffectKind::EepromChunk:
      // The effect's value is the byte offset into the EEPROM copy; StoreEepromChunk clips
      // whatever runs past its 256 bytes.
      state.StoreEepromChunk(static_cast<std::size_t>(e.value), e.bytes.data(), e.bytes.size());
      break;
    case EffectKind::StoreStatistics:
      // Each result is stored before its message goes out, so a window reading the state on that
      // message already gets the new values.
      state.SetStatistics(Values<ErrorStatistics>(e));
      port.SendMessage(msg::kErrorStatistics);
      break;
    case EffectKind::StoreTestResult:
      state.SetTest(Values<TestResult>(e));
      port.SendMessage(msg::kTestResult);
      break;
    case EffectKind::StoreDetectResult:
      state.SetDetect(Values<DetectResult>(e));
      port.SendMessage(msg::kDetectResult);
      break;
    case EffectKind::Calibration:
      // std::get expects the effect to carry a CalibrationEvent; any other alternative throws
      // std::bad_variant_access.
      if (sink != nullptr) sink->OnCalibration(std::get<CalibrationEvent>(e.event));
      break;
    case EffectKind::Step: {
      const StepEvent& step = std::get<StepEvent>(e.event);
      if (sink != nullptr) sink->OnStep(step);
      if (step.failure) ++state.failVerdicts;
      if (step.pass) ++state.passVerdicts;
      break;
    }
  }
}

void ApplyEffects(const Effects& effects, LinkState& state, Logger& log, const ThreadUiContext& ctx,
                  EventSink* sink) {
  // Effects are applied in the order given; nothing here checks a generation, unlike the
  // receiver's own loop.
  for (const Effect& e : effects) ApplyEffect(e, state, log, ctx, sink);
}

Programmer::Programmer(Zodad& zodad, Logger& log, Pacing pacing)
    : m_zodad(zodad), m_log(log), m_port(log.Port()), m_pacing(pacing) {}

void Programmer::SetEventSink(EventSink* sink) { m_sinkGate.Set(sink); }

// Set must not be called from inside a sink callback on the receiver thread: that call's own count
// in m_inside would keep the wait below from ending.
void Programmer::SinkGate::Set(EventSink* sink) {
  m_sink.store(sink);
  // The one replaced may be going away: no receiver is inside it once this returns.
  while (m_inside.load() != 0) std::this_thread::yield();
}

void Programmer::SinkGate::OnStep(const StepEvent& step) {
  // The call is counted in before the pointer is loaded, so Set, which stores first and then waits
  // for zero, never returns while a call into the old sink is still running.
  m_inside.fetch_add(1);
  if (EventSink* s = m_sink.load()) s->OnStep(step);
  m_inside.fetch_sub(1);
}

void Programmer::SinkGate::OnCalibration(const CalibrationEvent& c) {
  m_inside.fetch_add(1);
  if (EventSink* s = m_sink.load()) s->OnCalibration(c);
  m_inside.fetch_sub(1);
}

// The generation ends first so the receiver stops after its current packet; the device is closed
// only if still connected (the exchange makes it once) to wake a pending receive; then the update
// thread and every receiver are joined.
Programmer::~Programmer() {
  EndGeneration();
  if (m_state.connected.exchange(0) != 0) m_zodad.CloseDevice(m_state.deviceHandle);
  if (m_job.joinable()) m_job.join();
  for (Receiver& r : m_receivers) r.thread.join();
}

void Programmer::EndGeneration() {
  // Nothing to do when no link was made or it already ended; each receiver keeps its own
  // shared_ptr, so its flags outlive the reset below.
  if (!m_generation) return;
  {
    std::lock_guard<std::mutex> lock(m_gateMutex);  // a receiver looks at it under the same lock
    m_generation->live = false;
  }
  m_generation.reset();
}

bool Programmer::ReceiversOutOfTheLibrary() {
  std::unique_lock<std::mutex> lock(m_gateMutex);
  // Waits up to kReceiveEnds for m_reading to reach zero, woken by each receiver as it leaves
  // OtpRecv; false means one is still inside.
  return m_gateFree.wait_for(lock, kReceiveEnds, [this] { return m_reading == 0; });
}

void Programmer::SetChipModel(std::string model) {
  std::lock_guard<std::mutex> lock(m_chipMutex);
  m_chipModel = std::move(model);
}

std::string Programmer::ChipModel() const {
  std::lock_guard<std::mutex> lock(m_chipMutex);
  return m_chipModel;
}

// Asked only when a connect finds testerFirmwarePending set; an unset provider counts as an empty
// path.
void Programmer::SetTesterFirmwareProvider(std::function<std::string()> provider) {
  m_testerFirmware = std::move(provider);
}

// Prepares the library before any count or open; the handle starts as -1, the value the connect
// code treats as no open device.
void Programmer::StartUp() {
  m_zodad.SetDeviceID(kDeviceFilter);
  m_zodad.GetDllVersion();
  m_state.deviceHandle = -1;
}

int Programmer::RefreshDeviceCount() {
  const unsigned count = m_zodad.GetDeviceCount();
  // The library packs two values: the low byte is the device count and the bits above it the index
  // to open, so 0x0102 gives two devices and index 1.
  m_state.deviceCount = static_cast<int>(count & 0xFF);
  m_state.deviceIndex = static_cast<int>(count >> 8);
  m_log.MessageF(lang::Tr("共找到%d个设备!"), m_state.deviceCount.load());
  return m_state.deviceCount;
}

void Programmer::Disconnect() {
  // The generation ends before the device closes, so a receiver woken from its receive by the
  // close finds the link ended and stops; it is not waited for here.
  EndGeneration();
  m_zodad.CloseDevice(m_state.deviceHandle);
  m_port.SetCaption(Control::IspConnect, kCaptionDown);
  m_port.EnableControl(Control::IspLinkIcon, false);
  m_port.EnableControl(Control::IspProgram, false);
  m_state.connected = 0;
  m_state.receiverRunning = 0;
  m_log.FromThread(lang::Tr("设备关闭成功!\n"));
}

void Programmer::ConnectToggle() {
  m_log.Message(kSeparator);
  m_state.progressSteps = true;
  if (m_state.connected != 0) {
    // The same control connects and disconnects: with a link up, this call only takes it down.
    Disconnect();
    return;
  }

  RefreshDeviceCount();
  if (m_state.connected != 0) return;
  // A receiver of an earlier link may still be inside a receive from its closed device; no new
  // device is opened until it is out, after which it finds its link ended and reads no more.
  if (!ReceiversOutOfTheLibrary()) {
    m_log.Message(lang::Tr("上一个连接尚未关闭，请稍后再连接!\n"));
    return;
  }
  if (m_zodad.IsConnected() == 0) {
    m_state.deviceHandle = -1;
    if (m_state.deviceCount == 0) {
      m_log.Message(lang::Tr("请插入USB设备!\n"));
      return;
    }
    m_state.deviceHandle = m_zodad.OpenDevice(m_state.deviceIndex);
    if (m_state.deviceHandle == -1) {
      if (m_zodad.LastError() == kErrorSharingViolation) {
        m_log.FromThread(lang::Tr("打开设备失败：设备已经被打开!\n"));
        m_zodad.CloseDevice(-1);
      } else {
        m_log.FromThread(lang::Tr("打开设备失败!\n"));
      }
      m_log.Message(lang::Tr("请插入USB设备!\n"));
      return;
    }
    m_log.FromThread(lang::Tr("打开设备成功!\n"));
  }
  if (m_state.connected != 0) return;

  m_zodad.SetLed(1, 0);
  if (m_zodad.UartConfig(9) != 0) {
    m_log.FromThread(lang::Tr("设备打开错误!\n"));
    return;
  }
  m_log.FromThread(lang::Tr("设备打开正常!\n"));
  // A fresh generation is made before connected is set and before the receiver starts, so that
  // receiver only ever sees this link's flag.
  m_generation = std::make_shared<Generation>();
  m_state.connected = 1;
  m_port.SetCaption(Control::IspConnect, kCaptionUp);
  m_port.EnableControl(Control::IspLinkIcon, true);
  m_port.EnableControl(Control::IspProgram, true);

  if (m_zodad.ZolIap(CommandCode::LinkCheck, 0, 0, 0) != 0) {
    m_log.FromThread(lang::Tr("USB通讯错误!\n"));
    return;
  }
  // Receivers of earlier links that have returned are joined; one still held up in a window
  // message is left for a later connect (or the destructor), never waited for here.
  std::erase_if(m_receivers, [](Receiver& r) {
    if (!r.generation->ended) return false;
    r.thread.join();
    return true;
  });
  m_state.receiverRunning = 1;
  // The first answers report their time from here, not from whenever the clock began.
  m_state.stepStartTick = TickMs();
  // The thread holds its own copy of the generation; m_receivers keeps another, so a later connect
  // can see `ended` and join it.
  m_receivers.push_back({std::thread(&Programmer::ReceiverMain, this, m_generation, kReceiverContext), m_generation});
  m_log.FromThread(lang::Tr("USB设备已打开!\n"));

  // Taken once: exchange clears the request whether or not an update follows, and only the value 1
  // starts one.
  if (testerFirmwarePending.exchange(0) == 1) {
    std::this_thread::sleep_for(500ms);
    const std::string path = m_testerFirmware ? m_testerFirmware() : std::string();
    // The request is used up either way; the operator learns why nothing was loaded.
    if (path.empty()) {
      m_log.Message(lang::Tr("所选测试器型号没有固件文件，未更新测试器固件!\n"));
    } else {
      // FwUpdate starts the update thread and returns; the version request and auto-detect below
      // go out while that thread runs.
      FwUpdate(path);
    }
  }

  // Cleared before the version request; the receiver hands this flag to the decoder, and a
  // SetHwVersionSeen effect sets it again.
  m_state.hwVersionSeen = false;
  if (m_zodad.ZolIap(CommandCode::HwVersion, 0, 0, 0) != 0) {
    m_log.FromThread(lang::Tr("询问硬件版本失败!\n"));
    return;
  }
  std::this_thread::sleep_for(20ms);
  if (m_zodad.ZolIap(CommandCode::AutoDetect, 0, 0, 0) != 0) m_log.FromThread(lang::Tr("自动检测失败!\n"));
}

// Loops until its generation ends: each round receives one packet, decodes it when it carries the
// status header, applies its effects, then tells the window and moves the step clock on.
void Programmer::ReceiverMain(std::shared_ptr<Generation> generation, ThreadUiContext ctx) {
  Packet packet{};
  for (;;) {
    {
      // The live check and the count of threads inside the library share one lock with
      // EndGeneration, so once a link has ended none of its receivers starts another receive, and
      // ReceiversOutOfTheLibrary waits only for those already inside.
      std::lock_guard<std::mutex> lock(m_gateMutex);
      if (!generation->live) break;
      ++m_reading;
    }
    const int received = m_zodad.OtpRecv(packet);
    {
      std::lock_guard<std::mutex> lock(m_gateMutex);
      --m_reading;
    }
    // Notified after the lock is released, so a woken waiter can take it at once.
    m_gateFree.notify_all();
    if (received != 0) {
      // Nothing came (or the device is closing): look at the generation again without spinning hot.
      std::this_thread::sleep_for(1ms);
      continue;
    }
    const std::uint32_t tick = TickMs();
    m_state.packetTick = tick;
    ++m_state.packets;
    // Packets with another first byte are counted and still end a step below, but are not decoded.
    if (packet[0] == kPacketHeader) {
      // The chip model and EEPROM copy are taken once per packet, so every effect of this packet
      // is decoded against the same values.
      const std::string chip = ChipModel();
      const EepromBytes eeprom = m_state.Eeprom();
      DecoderInput in;
      in.packet = &packet;
      in.chipModel = chip;
      // Unsigned difference: stepStartTick 1000 and tick 1250 give 250 ms, and a wrapped tick
      // still gives the right small value.
      in.elapsedMs = tick - m_state.stepStartTick.load();
      in.attemptCount = m_state.attemptCount;
      in.okCount = m_state.okCount;
      in.ngCount = m_state.ngCount;
      in.hwVersionSeen = m_state.hwVersionSeen;
      in.progressSteps = m_state.progressSteps;
      in.freqIndex = m_state.freqIndex;
      in.jobWord2010 = m_state.jobWord2010;
      in.jobWord800C = m_state.jobWord800C;
      in.eeprom = &eeprom;
      // A window message may hold this thread while the link goes and another comes up; what
      // is left of the packet then belongs to no link.
      for (const Effect& e : DecodeStatus(in)) {
        if (!generation->live) break;
        ApplyEffect(e, m_state, m_log, ctx, &m_sinkGate);
      }
    }
    // An ended link sends no kJobDone and leaves the step clock and the handled count alone.
    if (!generation->live) break;
    m_port.SendMessage(msg::kJobDone);
    // The next packet's elapsed time counts from this packet's arrival.
    m_state.stepStartTick = tick;
    // Raised last, so a caller that sees it equal to `packets` knows every effect and event of
    // those packets has been carried out.
    ++m_state.packetsHandled;
  }
  // Set when the loop leaves, so a later connect joins this thread instead of waiting on it.
  generation->ended = true;
}

void Programmer::OnDeviceArrival(std::string_view name) {
  if (name.empty()) return;
  m_zodad.GetDevicePathNameNew();
  if (!HasProgrammerPrefix(name)) {
    m_log.Message("compare faild");
    return;
  }
  m_log.Message(lang::Tr("USB设备被插入!"));
  RefreshDeviceCount();
  // An arrival connects only when no link is up; with one up, ConnectToggle takes it down instead.
  ConnectToggle();
}

void Programmer::OnDeviceRemoval(std::string_view name) {
  if (name.empty()) return;
  const std::string openPath = m_zodad.GetDevicePathNameNew();
  // Captions change for any programmer-prefixed removal; the link is torn down only when the
  // removed name matches the open path, ignoring case.
  if (!HasProgrammerPrefix(name)) {
    m_log.Message("compare faild");
  } else {
    m_log.Message(lang::Tr("USB设备被拔出!"));
    m_port.SetCaption(Control::IspConnect, kCaptionDown);
    m_port.EnableControl(Control::IspLinkIcon, false);
  }
  if (openPath.empty() || !EqualsIgnoringCase(name, openPath)) return;

  EndGeneration();
  // Closed only when a handle was opened; the generation ended just before, so the woken receiver
  // stops.
  if (m_state.deviceHandle != -1) m_zodad.CloseDevice(m_state.deviceHandle);
  m_log.Message(lang::Tr("设备被拔出!"));
  RefreshDeviceCount();
  m_state.connected = 0;
  m_port.EnableControl(Control::IspProgram, false);
  // The closed device wakes the receiver's pending read. Only that is waited for: the receiver
  // may be held up in a window message, which this thread would have to answer.
  ReceiversOutOfTheLibrary();
  // Reached whether or not the wait above ran out.
  m_state.receiverRunning = 0;
  m_log.Message(lang::Tr("USB设备已关闭!"));
  m_port.SetCaption(Control::IspConnect, kCaptionDown);
  m_port.EnableControl(Control::IspLinkIcon, false);
}

void Programmer::ResetChip() {
  m_log.Message(m_zodad.SetZol(mode::kResetChip) != 0 ? lang::Tr("复位芯片失败!") : lang::Tr("复位芯片成功!"));
}

void Programmer::AutoDetect() {
  if (m_zodad.ZolIap(CommandCode::AutoDetect, 0, 0, 0) != 0) m_log.Message(lang::Tr("自动检测失败!\n"));
}

void Programmer::EeVoltage(int sequence, int millivolts) {
  // The sequence and millivolts go to the programmer as the command's first two arguments.
  if (m_zodad.ZolIap(CommandCode::EeVoltage, static_cast<std::uint32_t>(sequence), static_cast<std::uint32_t>(millivolts),
                     0) != 0) {
    m_log.Message(lang::Tr("清除烧录计数失败!\n"));
  }
}

void Programmer::EepromRead() {
  if (m_zodad.ZolIap(CommandCode::EepromRead, 0, 0, 0) != 0) m_log.Message(lang::Tr("读取EEPROM数据失败!\n"));
}

// Only the request goes out here; the statistics come back later through the receiver's
// StoreStatistics effect and its window message.
int Programmer::ReadStatistics() {
  const int r = m_zodad.ZolIap(CommandCode::ReadStatistics, 0, 0, 0);
  if (r != 0) m_log.Message(std::string(lang::Tr(kNoTesterText)) + "\n");
  return r;
}

// The result arrives later as a StoreTestResult effect; Tests() counts those, so a caller can wait
// for a new one.
int Programmer::ChipTest() {
  const int r = m_zodad.ZolIap(CommandCode::ChipTest, 0, 0, 0);
  if (r != 0) m_log.Message(std::string(lang::Tr(kNoTesterText)) + "\n");
  return r;
}

void Programmer::FwMode() {
  m_log.Message(kSeparator);
  if (m_state.connected == 0) {
    m_log.Message(lang::Tr("请使能烧录器连接"));
    return;
  }
  m_log.Message(m_zodad.ZolIap(CommandCode::FwMode, 0, 0, 0) != 0 ? lang::Tr("固件下载模式进入失败!\n") : lang::Tr("固件下载模式进入成功!\n"));
}

// Checks and reads the file, then starts FirmwareMain on its own thread; true means the update
// began, not that it finished (JoinJob waits, m_jobOutcome holds the result).
bool Programmer::FwUpdate(const std::string& path) {
  m_log.Message(kSeparator);
  struct stat st {};
  std::FILE* file = nullptr;
  // A failed stat skips fopen, and a directory is refused before it is opened.
  if (::stat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode) || (file = std::fopen(path.c_str(), "rb")) == nullptr) {
    m_log.Message(Format("File Open Fail %s", path.c_str()));
    return false;
  }
  m_log.Message(Format("Open File:%s\n", path.c_str()));
  // The programmer's firmware area is 64 KiB; anything larger cannot be its firmware.
  std::vector<std::uint8_t> image(kFirmwareMaxBytes, 0xFF);
  const std::size_t length = std::fread(image.data(), 1, image.size(), file);
  // The buffer holds the largest allowed image, so a byte still readable after filling it means
  // the file is larger.
  const bool tooLarge = std::fgetc(file) != EOF || length > kFirmwareFileLimits.maxBytes;
  std::fclose(file);
  if (tooLarge) {
    m_log.Message(Format(lang::Tr("固件文件超过64KB，不能下载: %s\n"), path.c_str()));
    return false;
  }
  // Checked on the bytes read, whoever asked: the window's button as much as torvex-cli.
  if (length == 0 && !kFirmwareFileLimits.emptyAllowed) {
    m_log.Message(Format(lang::Tr("固件文件为空，不能下载: %s\n"), path.c_str()));
    return false;
  }
  // The file CRC covers only the bytes read, not the 0xFF fill; it goes out with the finish
  // command.
  const std::uint16_t crc = image::CrcModbusSwapped({image.data(), length});
  m_log.Message(lang::Tr("文件打开成功!"));
  // The connection is checked after the file, so file errors are reported even without a link.
  if (m_state.connected == 0) {
    m_log.Message(lang::Tr("请使能烧录器连接!"));
    return false;
  }
  // One update at a time: a second one would interleave its blocks with the first's.
  if (m_jobRunning.load()) {
    m_log.Message(lang::Tr("上一个固件更新尚未结束!\n"));
    return false;
  }
  // The previous update has ended, but its thread may not be joined yet; assigning over a joinable
  // std::thread would call std::terminate.
  if (m_job.joinable()) m_job.join();
  m_port.EnableControl(Control::BootEnable, false);
  m_port.EnableControl(Control::BootStart, false);
  m_port.SetProgress(0);
  m_jobRunning = true;
  m_jobOutcome = JobOutcome::None;
  // The image moves into the thread, which owns it from here.
  m_job = std::thread(&Programmer::FirmwareMain, this, std::move(image), length, crc);
  return true;
}

void Programmer::JoinJob() {
  if (m_job.joinable()) m_job.join();
}

void Programmer::FirmwareMain(std::vector<std::uint8_t> image, std::size_t length, std::uint16_t fileCrc) {
  // Every exit goes through here, with LinkError by default; m_jobRunning clears last, so a new
  // update cannot start before the outcome is stored, and BootStart stays disabled.
  auto finish = [this](JobOutcome outcome = JobOutcome::LinkError) {
    m_port.EnableControl(Control::BootEnable, true);
    m_port.EnableControl(Control::BootStart, false);
    m_jobOutcome = outcome;
    m_jobRunning = false;
  };
  std::optional<std::uint8_t> lastAnswer;
  // Waits for the programmer's verdict on a block or the finish; false ends the update.
  auto awaitAnswer = [this, &lastAnswer](std::uint32_t armed) {
    const std::optional<std::uint8_t> answer =
        WaitForAnswer(m_state, armed, 1, m_pacing.firmwareBlockTimeout, m_pacing.pollInterval);
    lastAnswer = answer;
    if (!answer) {
      m_log.FromThread(m_state.connected != 0
                           ? Format(lang::Tr("烧录器无应答，已等待%d ms，固件更新中止!\n"), static_cast<int>(m_pacing.firmwareBlockTimeout.count()))
                           : std::string(lang::Tr("烧录器连接已断开，固件更新中止!\n")));
      return false;
    }
    // Any answer other than kBlockFailed lets the update go on.
    return *answer != reply::kBlockFailed;
  };

  // Rounded up to whole blocks: length 0x1234 gives total 0x1800, three blocks, and progress is
  // measured against that.
  const std::size_t total = (length + kFwBlock - 1) / kFwBlock * kFwBlock;
  std::size_t remaining = length;
  std::size_t address = 0;
  std::size_t sent = 0;
  m_state.stepStartTick = TickMs();
  // The handshake cell starts from kBlockStored; each commit below arms it again and waits on the
  // count that Arm returns.
  m_state.Arm(reply::kBlockStored);

  while (remaining != 0) {
    // The last block is still sent whole; past the file's bytes it carries the 0xFF fill the
    // buffer started with.
    remaining = remaining <= kFwBlock ? 0 : remaining - kFwBlock;
    const std::uint8_t* block = image.data() + address;
    const std::uint16_t crc = image::CrcModbusSwapped({block, kFwBlock});
    for (std::size_t offset = 0; offset < kFwBlock; offset += kPiece) {
      if (m_zodad.OtpSend(static_cast<std::uint32_t>(offset), kPiece, block + offset) != 0) {
        m_log.Replace(lang::Tr("发送错误!\n"));
        return finish();
      }
      sent += kPiece;
      // With total 0x1800, the first piece gives 256 / 6144 * 100 = 4.17, shown as 4.
      m_port.SetProgress(static_cast<int>(std::lround(static_cast<double>(sent) / static_cast<double>(total) * 100.0)));
      std::this_thread::sleep_for(m_pacing.pieceDelay);
    }
    // Armed before the commit goes out: a quick programmer may answer before the call returns.
    const std::uint32_t armed = m_state.Arm(reply::kFwWaiting);
    if (m_zodad.ZolIap(CommandCode::FwBlock, static_cast<std::uint32_t>(address), kFwBlock, crc) != 0) {
      m_log.Replace(lang::Tr("USB发送错误!\n"));
      return finish();
    }
    address += kFwBlock;
    // An answer that came (kBlockFailed) means the programmer refused the block; no answer means a
    // timeout or a lost link.
    if (!awaitAnswer(armed)) return finish(lastAnswer ? JobOutcome::Refused : JobOutcome::LinkError);
  }

  const std::uint32_t armedFinish = m_state.Arm(reply::kFwWaiting);
  // The finish carries the file's real length and the CRC of its bytes only.
  if (m_zodad.ZolIap(CommandCode::FwFinish, 0, static_cast<std::uint32_t>(length), fileCrc) != 0) {
    m_log.Replace(lang::Tr("USB发送错误!\n"));
    return finish();
  }
  if (!awaitAnswer(armedFinish)) return finish(lastAnswer ? JobOutcome::Refused : JobOutcome::LinkError);

  m_port.SetProgress(100);
  // The receiver also resets stepStartTick after each packet, so this time runs from the later of
  // the update's start and the last packet handled.
  const std::uint32_t now = TickMs();
  m_log.FromThread(Format(lang::Tr("下载完毕! %dms\n"), static_cast<int>(now - m_state.stepStartTick.load())));
  m_state.stepStartTick = now;
  // A sent run command is enough for the outcome Ok; no answer is awaited for it.
  if (m_zodad.ZolIap(CommandCode::FwRun, 0, 0, 0) == 0) {
    m_log.FromThread(lang::Tr("跳转至主程序\n"));
    return finish(JobOutcome::Ok);
  }
  m_log.Replace(lang::Tr("USB发送错误!\n"));
  finish();
}

}  // namespace torvex::link
