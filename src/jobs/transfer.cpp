#include "jobs/transfer.h"

#include <algorithm>
#include <array>
#include <optional>
#include <string_view>
#include <thread>

#include "image/crc.h"
#include "lang/lang.h"
#include "link/programmer.h"

namespace torvex::jobs {
namespace {

using link::CommandCode;
namespace reply = link::reply;

constexpr std::uint32_t kPiece = 0x100;
constexpr std::uint32_t kBlock = 0x2000;       // offline block, committed with CrcXmodem
constexpr std::uint32_t kPage = 0x800;         // page, committed with CrcModbusSwapped
constexpr std::uint32_t kHeaderBytes = 0x40;   // the job header at the start of the trailer
constexpr std::uint32_t kHeaderFromEnd = 0x42;
constexpr std::uint32_t kTrailerBytes = 0x82;  // trailer and checksum behind the program bytes
// The largest possible job: the bar of the whole-image transfer counts against it, not the length.
constexpr std::uint32_t kImageDivisor = 65666;
constexpr std::uint8_t kSmallDataWaiting = 1;  // armed, never awaited: the receiver logs the answer

constexpr char kSendError[] = "发送错误!\n";
constexpr char kUsbError[] = "USB发送错误!\n";
constexpr char kOtpError[] = "OTP发送错误!\n";
constexpr char kNoAnswer[] = "烧录器无应答，已等待%d ms，烧录中止!\n";
constexpr char kNoVerdict[] = "烧录器无应答，已等待%d ms，未收到烧录结果!\n";
constexpr char kNoStoreAnswer[] = "烧录器无应答，已等待%d ms，未收到脱机下载确认!\n";
constexpr char kLinkDown[] = "烧录器连接已断开，烧录中止!\n";
constexpr char kIncompleteJob[] = "烧录数据不完整，烧录中止!\n";
constexpr char kEepromDone[] = "EEprom数据发送完毕!\n";

// These chips' programmers report their own progress; the receiver moves the bar for them.
bool ReceiverMovesBar(std::string_view chip) {
  constexpr std::string_view kChips[] = {"K2E8",   "L5Q80",   "K2F5",     "N3W14", "N3W14E",
                                         "N3W14V2", "N3W14V20", "N3W27", "F2N31"};
  return std::find(std::begin(kChips), std::end(kChips), chip) != std::end(kChips);
}

// The quotient is rounded to single precision before it is scaled, as the bar always was.
int Percent(std::uint32_t sent, std::uint32_t divisor) {
  const float p = static_cast<float>(sent) / static_cast<float>(divisor);
  return static_cast<int>(static_cast<double>(p) * 100.0);
}

std::uint32_t ModeRequest(int mode) { return mode != 0 ? link::mode::kStoreOffline : link::mode::kRunOnline; }

std::uint32_t PaddedToPages(std::uint32_t n) { return (n + kPage - 1) / kPage * kPage; }

// What the three image threads share: their links, their pacing and the ways they end.
class Sender {
 public:
  Sender(const TransferContext& c, link::Zodad& z, link::LinkState& st, link::Logger& lg, const TransferPacing& pc)
      : ctx(c), zodad(z), state(st), log(lg), port(lg.Port()), pacing(pc) {}

  // From here on every end leaves the program button disabled (the page thread after its mode request).
  void KeepProgramDisabled() { m_programAfter = false; }

  TransferOutcome Fail(const char* text) {
    log.Replace(lang::Tr(text));
    ReleaseButtons();
    return TransferOutcome::Failed;
  }
  TransferOutcome Stop() {
    ReleaseButtons();
    return TransferOutcome::Stopped;
  }
  TransferOutcome GiveUp(std::chrono::milliseconds timeout) {
    if (state.connected.load() != 0) {
      log.FromThreadF(lang::Tr(kNoAnswer), static_cast<int>(timeout.count()));
    } else {
      log.FromThread(lang::Tr(kLinkDown));
    }
    ReleaseButtons();
    return TransferOutcome::TimedOut;
  }
  void ReleaseButtons() {
    port.EnableControl(ctx.connectButton, true);
    port.EnableControl(ctx.programButton, m_programAfter);
  }
  void Pause(std::chrono::milliseconds delay) const {
    if (delay.count() > 0) std::this_thread::sleep_for(delay);
  }
  // The time since the step began, which then begins anew.
  int NextStep() {
    const std::uint32_t now = link::TickMs();
    state.packetTick = now;
    const auto elapsed = static_cast<int>(now - state.stepStartTick.load());
    state.stepStartTick = now;
    return elapsed;
  }

  const TransferContext& ctx;
  link::Zodad& zodad;
  link::LinkState& state;
  link::Logger& log;
  link::UiPort& port;
  const TransferPacing& pacing;

 private:
  bool m_programAfter = true;
};

TransferOutcome SendImage(const PreparedJob& job, Sender& s) {
  const bool showProgress = !ReceiverMovesBar(job.chipModel);
  std::uint32_t remaining = job.length;
  std::uint32_t offset = 0;
  s.state.stepStartTick = link::TickMs();
  while (remaining > 0) {
    const std::uint32_t chunk = std::min(remaining, kPiece);
    remaining -= chunk;
    if (s.zodad.OtpSend(offset, chunk, job.image.data() + offset) != 0) return s.Fail(kSendError);
    offset += chunk;
    if (showProgress) s.port.SetProgress(Percent(offset, kImageDivisor));
    s.Pause(s.pacing.pieceDelay);
  }
  s.state.MarkLastRequest();
  if (s.zodad.SetZol(ModeRequest(s.ctx.mode)) != 0) return s.Fail(kOtpError);
  if (showProgress) s.port.SetProgress(100);
  s.log.FromThreadF(lang::Tr("下载完毕! %dms\n"), s.NextStep());
  // The window shows its result face for this and enables the buttons again.
  s.port.SendMessage(link::msg::kFail);
  return TransferOutcome::Sent;
}

TransferOutcome SendBlocks(const PreparedJob& job, Sender& s) {
  const std::uint8_t* image = job.image.data();
  const std::uint32_t length = job.length;
  const std::uint32_t programBytes = length - kTrailerBytes;

  if (s.zodad.SetZol(ModeRequest(s.ctx.mode)) != 0) return s.Fail(kOtpError);
  std::uint32_t sent = 0;
  s.state.stepStartTick = link::TickMs();
  if (s.zodad.OtpSend(0, kHeaderBytes, image + length - kHeaderFromEnd) != 0) return s.Fail(kSendError);

  const std::uint32_t armedStart = s.state.Arm(reply::kOfflineStartWaiting);
  if (s.zodad.ZolIap(CommandCode::OfflineStart, 0, 0, 0) != 0) return s.Fail(kUsbError);
  // A chip programmed at once answers twice (initialised, then calibrated); both are counted
  // from the one arming, so the second cannot slip by while the first is looked at. A refusal
  // as the first answer ends the wait at once rather than waiting for a second that won't come.
  const std::uint32_t startAnswers = s.ctx.mode == 0 ? 2 : 1;
  for (std::uint32_t needed = 1; needed <= startAnswers; ++needed) {
    const auto started = link::WaitForAnswer(s.state, armedStart, needed, s.pacing.startTimeout, s.pacing.fastPoll);
    if (!started) return s.GiveUp(s.pacing.startTimeout);
    if (*started != reply::kChipReady) return s.Stop();
  }

  std::uint32_t remaining = programBytes;
  std::uint32_t blockBase = 0;
  std::uint32_t inBlock = 0;
  std::uint32_t blockFill = 0;
  while (remaining > 0) {
    const std::uint32_t chunk = std::min(remaining, kPiece);
    remaining -= chunk;
    blockFill += chunk;
    if (s.zodad.OtpSend(inBlock, chunk, image + blockBase + inBlock) != 0) return s.Fail(kSendError);
    s.Pause(s.pacing.blockPieceDelay);
    inBlock += chunk;
    sent += chunk;
    s.port.SetProgress(Percent(sent, length));
    if (blockFill != kBlock) continue;

    blockFill = 0;
    const std::uint16_t crc = image::CrcXmodem({image + blockBase, kBlock});
    const std::uint32_t armed = s.state.Arm(reply::kOfflineBlockWaiting);
    if (s.zodad.ZolIap(CommandCode::OfflineBlock, blockBase, kBlock, crc) != 0) return s.Fail(kUsbError);
    const auto answer = link::WaitForAnswer(s.state, armed, 1, s.pacing.blockTimeout, s.pacing.fastPoll);
    if (!answer) return s.GiveUp(s.pacing.blockTimeout);
    if (*answer != reply::kVerified) return s.Stop();
    blockBase += kBlock;
    inBlock = 0;
  }

  const std::uint8_t* trailer = image + programBytes;
  if (s.zodad.OtpSend(0, kTrailerBytes, trailer) != 0) return s.Fail(kSendError);
  const std::uint16_t crc = image::CrcXmodem({trailer, kTrailerBytes});
  const std::uint32_t armed = s.state.Arm(reply::kTrailerWaiting);
  s.state.MarkLastRequest();
  if (s.zodad.ZolIap(CommandCode::OfflineTrailer, blockBase, kTrailerBytes, crc) != 0) return s.Fail(kUsbError);
  const auto answer = link::WaitForAnswer(s.state, armed, 1, s.pacing.blockTimeout, s.pacing.fastPoll);
  if (!answer) return s.GiveUp(s.pacing.blockTimeout);
  if (*answer != reply::kVerified) return s.Stop();

  s.port.SetProgress(100);
  const int elapsed = s.NextStep();
  s.log.Replace(lang::Tr("下载完毕!\n"));
  s.log.FromThreadF(lang::Tr("芯片编程成功! %dms\n"), elapsed);
  s.log.FromThread(lang::Tr("下载完毕!\n"));
  s.ReleaseButtons();
  return TransferOutcome::Sent;
}

TransferOutcome SendPages(const PreparedJob& job, Sender& s) {
  if (s.zodad.SetZol(static_cast<std::uint8_t>(link::mode::kJobSelectBase + static_cast<std::uint32_t>(s.ctx.mode))) !=
      0) {
    return s.Fail(kOtpError);
  }
  s.KeepProgramDisabled();

  const std::uint32_t n = job.length;
  const std::uint32_t padded = PaddedToPages(n);
  // Our own padded copy: the job's bytes behind N (its checksum) are not sent, erased bytes are.
  std::vector<std::uint8_t> image(job.image.begin(), job.image.begin() + n);
  image.resize(padded, 0xFF);
  std::uint32_t sent = 0;
  s.state.stepStartTick = link::TickMs();
  s.state.Arm(reply::kChecksumAccepted);

  for (std::uint32_t blockBase = 0; blockBase < padded; blockBase += kPage) {
    const std::uint8_t* page = image.data() + blockBase;
    const std::uint16_t crc = image::CrcModbusSwapped({page, kPage});
    for (std::uint32_t inPage = 0; inPage < kPage; inPage += kPiece) {
      if (s.zodad.OtpSend(inPage, kPiece, page + inPage) != 0) return s.Fail(kSendError);
      sent += kPiece;
      s.port.SetProgress(Percent(sent, padded));
      s.Pause(s.pacing.pieceDelay);
    }
    const std::uint32_t armed = s.state.Arm(reply::kImageBlockWaiting);
    // Not checked: a page command that did not go out is never answered, and the wait ends it.
    (void)s.zodad.ZolIap(CommandCode::ImageBlock, blockBase, kPage, crc);
    const auto answer = link::WaitForAnswer(s.state, armed, 1, s.pacing.pageTimeout, s.pacing.slowPoll);
    if (!answer) return s.GiveUp(s.pacing.pageTimeout);
    if (*answer == reply::kChecksumRejected) return s.Stop();
  }

  const std::uint16_t crcAll = image::CrcModbusSwapped(image);
  const int mode = s.ctx.mode;
  if (mode > 0) {
    const CommandCode commit = mode > 3 ? CommandCode::ImageCommit2 : CommandCode::ImageCommit1;
    s.state.MarkLastRequest();
    if (s.zodad.ZolIap(commit, padded, static_cast<std::uint32_t>(mode) & 0xFFFF, crcAll) != 0) return s.Fail(kUsbError);
  }

  s.port.SetProgress(100);
  s.log.FromThreadF(lang::Tr("下载完毕! %dms\n"), s.NextStep());
  s.port.EnableControl(s.ctx.connectButton, true);
  s.port.EnableControl(s.ctx.programButton, true);
  s.port.SendMessage(link::msg::kJobDone);
  return TransferOutcome::Sent;
}

// The threads read `length` bytes of the image (the block thread also its trailer behind them).
bool Complete(const PreparedJob& job) {
  if (job.image.size() < job.length) return false;
  return job.thread != Thread::SendBlocks || job.length >= kTrailerBytes;
}

// The one command and one transfer of the EEPROM and user-data threads; `done` replaces the log on success.
TransferOutcome SendSmall(CommandCode code, std::uint32_t arg1, const std::uint8_t* bytes, std::uint32_t count,
                          const char* done, link::Zodad& zodad, link::LinkState& state, link::Logger& log) {
  if (zodad.ZolIap(code, arg1, count & 0xFFFF, 0) != 0) {
    log.Replace(lang::Tr(kUsbError));
    return TransferOutcome::Failed;
  }
  state.stepStartTick = link::TickMs();
  state.Arm(kSmallDataWaiting);
  if (zodad.OtpSend(0, count, bytes) != 0) {
    log.Replace(lang::Tr(kSendError));
    return TransferOutcome::Failed;
  }
  if (done != nullptr) log.Replace(lang::Tr(done));
  return TransferOutcome::Sent;
}

}  // namespace

TransferOutcome RunTransfer(const PreparedJob& job, const TransferContext& ctx, link::Zodad& zodad,
                            link::LinkState& state, link::Logger& log, const TransferPacing& pacing) {
  Sender sender(ctx, zodad, state, log, pacing);
  if (!Complete(job)) return sender.Fail(kIncompleteJob);
  switch (job.thread) {
    case Thread::SendImage: return SendImage(job, sender);
    case Thread::SendBlocks: return SendBlocks(job, sender);
    case Thread::SendPages: return SendPages(job, sender);
  }
  return TransferOutcome::Failed;
}

Awaited AwaitedAfter(const PreparedJob& job, int mode) {
  switch (job.thread) {
    case Thread::SendImage: return mode != 0 ? Awaited::Stored : Awaited::Run;
    case Thread::SendBlocks: return mode != 0 ? Awaited::Handshakes : Awaited::Run;
    case Thread::SendPages: return mode <= 0 ? Awaited::NotProgrammed : mode > 3 ? Awaited::Stored : Awaited::Run;
  }
  return Awaited::NotProgrammed;
}

std::chrono::milliseconds VerdictTimeout(const PreparedJob& job, int mode, const VerdictBudget& budget) {
  using std::chrono::milliseconds;
  const std::uint32_t bytes = job.thread == Thread::SendPages ? PaddedToPages(job.length) : job.length;
  const auto writing = std::chrono::ceil<milliseconds>(budget.per64Bytes * ((bytes + 63) / 64));
  milliseconds steps{0};
  if (AwaitedAfter(job, mode) == Awaited::Run && job.thread != Thread::SendBlocks) {
    // A whole run follows the request. After a block transfer the chip was set up and written
    // under the handshakes; what is left is the final check over the written bytes.
    steps = budget.setUp + budget.perTrim * link::TrimSteps(job.chipModel);
  }
  return steps + writing + budget.margin;
}

VerdictWatch::VerdictWatch(const PreparedJob& job, const TransferContext& ctx, link::LinkState& state,
                           link::Logger& log, std::chrono::milliseconds timeout)
    : m_ctx(ctx),
      m_state(state),
      m_log(log),
      m_awaited(AwaitedAfter(job, ctx.mode)),
      m_timeout(timeout),
      m_mark(state.LastRequest()) {}

std::optional<Verdict> VerdictWatch::Check() {
  if (m_verdict) return m_verdict;
  if (m_awaited == Awaited::Handshakes) return m_verdict = Verdict::Pass;
  if (m_awaited == Awaited::NotProgrammed) return m_verdict = Verdict::NotProgrammed;
  if (m_state.failVerdicts.load() != m_mark.failVerdicts) return m_verdict = Verdict::Fail;
  if (m_awaited == Awaited::Run && m_state.passVerdicts.load() != m_mark.passVerdicts) return m_verdict = Verdict::Pass;
  if (m_awaited == Awaited::Stored && m_state.Answers() != m_mark.answers) {
    return m_verdict = m_state.Reply() == reply::kBlockStored ? Verdict::Pass : Verdict::Fail;
  }
  if (m_state.connected.load() == 0) return GiveUp(Verdict::LinkDown);
  if (std::chrono::steady_clock::now() - m_mark.at >= m_timeout) return GiveUp(Verdict::NoAnswer);
  return std::nullopt;
}

Verdict VerdictWatch::Wait(std::chrono::milliseconds poll) {
  for (;;) {
    if (const std::optional<Verdict> v = Check()) return *v;
    std::this_thread::sleep_for(poll);
  }
}

Verdict VerdictWatch::GiveUp(Verdict why) {
  if (why == Verdict::LinkDown) {
    m_log.FromThread(lang::Tr(kLinkDown));
  } else {
    m_log.FromThreadF(lang::Tr(m_awaited == Awaited::Stored ? kNoStoreAnswer : kNoVerdict),
                      static_cast<int>(m_timeout.count()));
  }
  link::UiPort& port = m_log.Port();
  port.EnableControl(m_ctx.connectButton, true);
  port.EnableControl(m_ctx.programButton, true);
  port.SendMessage(link::msg::kFail);
  m_verdict = why;
  return why;
}

TransferOutcome SendEeprom(const std::vector<std::uint8_t>& data, link::Zodad& zodad, link::LinkState& state,
                           link::Logger& log) {
  // Refused before anything is sent.
  if (data.size() > kSmallDataLimit) {
    log.Replace(lang::Tr(kEepromTooLarge));
    return TransferOutcome::Failed;
  }
  return SendSmall(CommandCode::EepromWrite, 0, data.data(), static_cast<std::uint32_t>(data.size()), kEepromDone,
                   zodad, state, log);
}

TransferOutcome SendUserData(const std::vector<std::uint8_t>& data, std::uint16_t startAddress, link::Zodad& zodad,
                             link::LinkState& state, link::Logger& log) {
  if (data.size() > kSmallDataLimit) {
    log.Replace(lang::Tr(kUserDataTooLarge));
    return TransferOutcome::Failed;
  }
  // Sent from a copy of our own, whatever becomes of the caller's buffer meanwhile.
  std::array<std::uint8_t, kSmallDataLimit> own{};
  std::copy(data.begin(), data.end(), own.begin());
  return SendSmall(CommandCode::UserDataWrite, startAddress, own.data(), static_cast<std::uint32_t>(data.size()),
                   nullptr, zodad, state, log);
}

}  // namespace torvex::jobs
