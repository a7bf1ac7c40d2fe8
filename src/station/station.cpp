#include "station/station.h"

#include <cmath>
#include <filesystem>

#include "image/text.h"
#include "jobs/prepare.h"
#include "lang/lang.h"
#include "link/device_probe.h"

namespace torvex::station {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr char kDraining[] = "上一芯片未收到烧录器的结果: 等待烧录器停止应答(静默%d ms)后再开始本芯片...\n";
constexpr char kDrained[] = "烧录器已静默，开始本芯片\n";
constexpr char kStillAnswering[] = "烧录器仍在应答上一芯片，本芯片未开始，请检查烧录器后重试!\n";
constexpr char kStray[] = "收到不属于任何芯片的烧录结果(状态0x%02X)，不计入任何芯片\n";
constexpr char kNotProgrammed[] = "数据已发送，但未选择烧录目标，芯片未烧录!\n";
// A tester answers a test within seconds; this only ends a wait nobody will end.
constexpr auto kChipTestLimit = std::chrono::seconds(60);
// The transfer thread's longest run: its own waits end long before this unless it hangs.
constexpr auto kTransferLimit = std::chrono::minutes(10);

std::optional<double> Value(double v) { return std::isfinite(v) ? std::optional<double>(v) : std::nullopt; }

std::string StepKey(const FailingStep& step) {
  return image::Format("0x%02X %s", static_cast<unsigned>(step.status), step.gloss.c_str());
}

}  // namespace

std::string_view VerdictWord(Verdict v) {
  switch (v) {
    case Verdict::Ok: return "ok";
    case Verdict::Failed: return "failed";
    case Verdict::Refused: return "refused";
    case Verdict::JobRefused: return "failed";
    case Verdict::NotProgrammed: return "not_programmed";
    case Verdict::NoAnswer: return "no_answer";
    case Verdict::LinkLost: return "link_lost";
  }
  return "failed";
}

Station::Station(link::Programmer& programmer, records::Recorder recorder, Options options)
    : m_programmer(programmer),
      m_options(std::move(options)),
      m_runner(programmer, m_options.pacing, m_options.writeSetting),
      m_recorder(std::move(recorder)) {
  m_recordBase.station = records::StationName();
  m_programmer.SetEventSink(this);
}

Station::~Station() {
  Stop();
  Join();
  m_runner.Join();
  m_programmer.SetEventSink(nullptr);
}

void Station::Stop() { m_stop = true; }

void Station::Join() {
  if (m_worker.joinable()) m_worker.join();
}

std::string Station::FirmwareVersion() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_firmware;
}

std::optional<ChipOutcome> Station::RunChip(const ChipRequest& request) {
  if (m_busy.exchange(true)) {
    m_programmer.Log().Message(lang::Tr(jobs::kJobBusy));
    return std::nullopt;
  }
  return Run(request);
}

bool Station::Start(ChipRequest request) {
  if (m_busy.exchange(true)) {
    m_programmer.Log().Message(lang::Tr(jobs::kJobBusy));
    return false;
  }
  // The previous chip's thread has published its verdict and is ending.
  Join();
  m_worker = std::thread([this, request = std::move(request)] {
    std::optional<ChipOutcome> outcome = Run(request);
    (void)outcome;
  });
  return true;
}

bool Station::StartChipTest(link::ChipTestExpectation expect) {
  if (m_busy.exchange(true)) {
    m_programmer.Log().Message(lang::Tr(jobs::kJobBusy));
    return false;
  }
  Join();
  m_worker = std::thread([this, expect] { RunChipTest(expect); });
  return true;
}

void Station::RunChipTest(const link::ChipTestExpectation& expect) {
  link::LinkState& state = m_programmer.State();
  ChipTestOutcome outcome;
  outcome.expect = expect;
  records::Attempt base = m_recordBase;
  base.kind = "chip_test";
  std::string error;
  if (!BeginRecord(std::move(base), error)) {
    m_busy = false;
    Tell([&](Listener& l) { l.OnRecordFailed(0, error); });
    return;
  }
  const auto started = Clock::now();
  const std::uint32_t before = state.Tests();
  std::string verdict = "failed";
  // A failure is recorded in the words the operator was shown.
  if (m_programmer.ChipTest() != 0) {
    outcome.delivered = false;
    outcome.failure = lang::Tr(link::kNoTesterText);
    verdict = "link_lost";
  } else {
    if (!Waiting([&] { return state.Tests() != before || state.connected.load() == 0; }, kChipTestLimit)) {
      m_busy = false;
      return;  // stopped: the record stays in flight
    }
    if (state.Tests() == before) {
      outcome.answered = false;
      verdict = state.connected.load() == 0 ? "link_lost" : "no_answer";
    } else {
      outcome.reading = link::ReadChipTest(state.Test());
      if (outcome.reading.chipCode == 0) {
        outcome.failure = lang::Tr(link::kNoChipText);
      } else {
        for (const link::TestCheck check : link::kTestChecks) {
          if (link::CheckEnabled(check, expect) && !link::CheckPasses(check, outcome.reading, expect)) {
            outcome.failure = link::CheckFailureText(check);
            break;
          }
        }
      }
      verdict = outcome.failure.empty() ? "ok" : "failed";
    }
  }
  outcome.recorded = m_recorder.ChipEnded(
      [&](records::Attempt& a) {
        a.verdict = verdict;
        a.chip = outcome.reading.chipName;
        a.failingText = outcome.failure;
        a.durationMs = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started).count();
      },
      error);
  if (!outcome.recorded) {
    outcome.recordError = error;
    if (m_reopenWhere) m_recorder = records::Recorder();
  }
  m_busy = false;
  Tell([&](Listener& l) { l.OnChipTest(outcome); });
}

bool Station::Waiting(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  while (!done()) {
    if (m_stop.load()) return false;
    if (m_options.linkGone && m_options.linkGone()) return true;  // the watch or the runner sees it
    if (Clock::now() >= deadline) return true;
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

// After a job the programmer did not answer in time, its answer may still come: the next chip
// starts only once the programmer has been quiet for as long as that job was given.
bool Station::Drained() {
  if (!m_drainNeeded) return true;
  link::Logger& log = m_programmer.Log();
  const link::LinkState& state = m_programmer.State();
  log.FromThreadF(lang::Tr(kDraining), static_cast<int>(m_drainQuiet.count()));
  std::uint32_t seen = state.packets.load();
  auto quietSince = Clock::now();
  const auto deadline = quietSince + 3 * m_drainQuiet;
  bool quiet = false;
  Waiting(
      [&] {
        const auto now = Clock::now();
        if (state.packets.load() != seen) {
          seen = state.packets.load();
          quietSince = now;
        }
        quiet = now - quietSince >= m_drainQuiet;
        return quiet || now >= deadline || state.connected.load() == 0;
      },
      4 * m_drainQuiet);
  if (!quiet && state.connected.load() != 0) {
    log.FromThread(lang::Tr(kStillAnswering));
    return false;
  }
  // A link that went down took the old job's answers with it.
  m_drainNeeded = false;
  if (quiet) log.FromThread(lang::Tr(kDrained));
  return true;
}

bool Station::BeginRecord(records::Attempt base, std::string& error) {
  if (!m_recorder.On() && m_reopenWhere && !m_recorder.Open(*m_reopenWhere, false, error)) {
    m_recorder = records::Recorder();
    return false;
  }
  if (base.programmerFirmware.empty()) base.programmerFirmware = FirmwareVersion();
  base.hardwareAnswered = m_programmer.State().hwVersionSeen.load();
  m_recorder.Base() = std::move(base);
  if (m_recorder.ChipStarted(error)) return true;
  // A window tries the store again at the next chip: it may be back by then.
  if (m_reopenWhere) m_recorder = records::Recorder();
  return false;
}

// Every way out of here ends Busy(): before the verdict is published, so a press that the
// published verdict invites is taken.
std::optional<ChipOutcome> Station::Run(const ChipRequest& request) {
  link::Logger& log = m_programmer.Log();
  Listener* listener = m_listener.load();
  const auto notStarted = [this] {
    m_busy = false;
    return std::nullopt;
  };
  if (!Drained()) return notStarted();
  // One attempt per chip, counted before its job starts so a quick verdict already sees it.
  ++m_programmer.State().attemptCount;

  // Saved on every request, whatever becomes of it.
  if (m_options.writeSetting) m_options.writeSetting("ConfigList", jobs::ConfigListText(request.inputs.charger));

  // The one read of the firmware for this chip: what is decoded, sent and recorded.
  const image::FirmwareFile firmware = image::LoadFirmwareFile(request.inputs.firmwarePath);
  jobs::JobInputs in = request.inputs;
  if (!in.acceptDamagedFile) {
    const std::vector<image::DamagedRecord> damaged = jobs::DamagedRecords(request.flags, firmware);
    if (!damaged.empty()) {
      if (listener == nullptr || !listener->AcceptDamaged(damaged)) return notStarted();
      in.acceptDamagedFile = true;
    }
  }

  const auto started = Clock::now();
  ChipOutcome outcome;
  outcome.chip = ++m_chips;
  outcome.firmwareSha256 = firmware.sha256;
  records::Attempt base = m_recordBase;
  base.kind = request.offline ? "offline" : "program";
  base.chip = m_programmer.ChipModel();
  std::error_code ec;
  base.firmwarePath = std::filesystem::absolute(firmware.path, ec).string();
  base.firmwareSha256 = firmware.sha256;
  base.uidBatch = jobs::UidValue(request.inputs.uidBatch);
  base.uidIncrement = jobs::UidValue(request.inputs.uidIncrement);
  std::string error;
  if (!BeginRecord(std::move(base), error)) {
    outcome.verdict = Verdict::JobRefused;
    outcome.recorded = false;
    outcome.recordError = error;
    outcome.leftAlone = true;
    outcome.reason = "record store";
    m_busy = false;
    Tell([&](Listener& l) { l.OnRecordFailed(outcome.chip, error); });
    return outcome;
  }
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_chip = outcome.chip;
    m_failing.reset();
    m_lastStep.reset();
    m_calibrations.clear();
    m_reportedUid.reset();
    m_reportedCount.reset();
  }
  Tell([&](Listener& l) { l.OnChipStarted(outcome.chip); });

  std::string refusal;
  const std::optional<jobs::RidingData> riding =
      jobs::ReadRidingData(request.flags, in, log, m_programmer.State().connected != 0, refusal);
  std::optional<jobs::PreparedJob> job;
  if (riding) {
    const int mode = request.offline ? jobs::OfflineMode(request.flags, request.target) : 0;
    job = m_runner.ProgramJob(request.flags, in, firmware, *riding, mode);
    if (!job->ok) refusal = job->log.empty() ? std::string("job refused") : job->log.back();
  }
  if (!riding || !job->ok) {
    outcome.verdict = Verdict::JobRefused;
    outcome.refusal = refusal;
    while (!outcome.refusal.empty() && (outcome.refusal.back() == '\n' || outcome.refusal.back() == '\r')) {
      outcome.refusal.pop_back();
    }
  } else {
    outcome.shownChecksum = job->shownChecksum;
    Tell([&](Listener& l) { l.OnJobStarted(outcome.chip, *job); });
    std::chrono::milliseconds timeout{0};
    const std::optional<Verdict> verdict = Await(*job, timeout);
    if (!verdict) return notStarted();  // stopped: the record stays in flight
    outcome.verdict = *verdict;
    if (outcome.verdict == Verdict::NoAnswer) {
      m_drainNeeded = true;
      m_drainQuiet = timeout;
    }
  }
  Finish(outcome, started);
  Tell([&](Listener& l) { l.OnVerdict(outcome); });
  return outcome;
}

std::optional<Verdict> Station::Await(const jobs::PreparedJob& job, std::chrono::milliseconds& timeout) {
  link::LinkState& state = m_programmer.State();
  // A link that goes meanwhile ends the transfer too: its end is waited for, so the job ends the
  // way every job does (the watch below says why).
  const auto deadline = Clock::now() + kTransferLimit;
  while (m_runner.Running() && Clock::now() < deadline) {
    if (!Waiting([&] { return !m_runner.Running(); }, std::chrono::duration_cast<std::chrono::milliseconds>(
                                                             deadline - Clock::now()))) {
      return std::nullopt;
    }
    if (m_runner.Running()) std::this_thread::sleep_for(2ms);  // the link went; the thread is ending
  }
  if (m_runner.Running()) return Verdict::LinkLost;  // hung: counted as a failed link
  m_runner.Join();
  timeout = m_options.verdictTimeout.value_or(jobs::VerdictTimeout(job, job.mode, m_options.pacing.verdict));
  switch (m_runner.LastOutcome()) {
    case jobs::TransferOutcome::Sent: break;
    case jobs::TransferOutcome::Stopped: return Verdict::Failed;
    case jobs::TransferOutcome::TimedOut:
      // The programmer may still answer the handshake it kept us waiting for.
      m_drainNeeded = true;
      m_drainQuiet = timeout;
      return Verdict::LinkLost;
    case jobs::TransferOutcome::Failed: return Verdict::LinkLost;
  }
  jobs::TransferContext ctx;
  ctx.mode = job.mode;
  jobs::VerdictWatch watch(job, ctx, state, m_programmer.Log(), timeout);
  std::optional<jobs::Verdict> v;
  // The watch ends by itself at its time-out, or when the link goes down.
  if (!Waiting([&] { return (v = watch.Check()).has_value(); }, timeout + std::chrono::minutes(1))) return std::nullopt;
  if (!v) v = watch.Check();
  switch (v.value_or(jobs::Verdict::NoAnswer)) {
    case jobs::Verdict::Pass: return Verdict::Ok;
    case jobs::Verdict::Fail: return Verdict::Failed;
    case jobs::Verdict::NoAnswer: return Verdict::NoAnswer;
    case jobs::Verdict::LinkDown: return Verdict::LinkLost;
    case jobs::Verdict::NotProgrammed:
      m_programmer.Log().FromThread(lang::Tr(kNotProgrammed));
      return Verdict::NotProgrammed;
  }
  return Verdict::NoAnswer;
}

void Station::Finish(ChipOutcome& outcome, const Clock::time_point& started) {
  {
    // Nothing the receiver reports from here on belongs to this chip.
    std::lock_guard<std::mutex> lock(m_mutex);
    m_chip = 0;
    outcome.failing = m_failing;
    // A refused store or handshake names no failing status of its own; the last step says why.
    if (!outcome.failing && outcome.verdict == Verdict::Failed) outcome.failing = m_lastStep;
    outcome.calibrations = m_calibrations;
    outcome.reportedUid = m_reportedUid;
    outcome.reportedCount = m_reportedCount;
  }
  if (outcome.verdict == Verdict::Failed && outcome.failing && records::RefusalStatus(outcome.failing->status)) {
    outcome.verdict = Verdict::Refused;
  }
  switch (outcome.verdict) {
    case Verdict::Ok: break;
    case Verdict::Failed:
    case Verdict::Refused: outcome.reason = outcome.failing ? StepKey(*outcome.failing) : "unknown"; break;
    case Verdict::JobRefused: outcome.reason = "job refused"; break;
    case Verdict::NotProgrammed: outcome.reason = "not programmed"; break;
    case Verdict::NoAnswer: outcome.reason = "no verdict"; break;
    case Verdict::LinkLost: outcome.reason = "link lost"; break;
  }
  outcome.duration = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started);
  // Durable before anyone is told: a kill after this leaves a record that says what was shown.
  std::string error;
  outcome.recorded = m_recorder.ChipEnded(
      [&](records::Attempt& a) {
        a.verdict = std::string(VerdictWord(outcome.verdict));
        if (outcome.failing && outcome.failing->status >= 0) {
          a.failingStatus = outcome.failing->status;
          a.failingText = outcome.failing->text;
          a.failingGloss = outcome.failing->gloss;
        }
        if (outcome.verdict == Verdict::JobRefused) {
          a.failingText = outcome.refusal;
          a.failingGloss = "job refused";
        }
        if (outcome.verdict != Verdict::JobRefused) a.shownChecksum = image::Format("0x%04x", outcome.shownChecksum);
        a.durationMs = outcome.duration.count();
        a.calibrations = outcome.calibrations;
        a.reportedUid = outcome.reportedUid;
        a.reportedCount = outcome.reportedCount;
      },
      error);
  if (!outcome.recorded) {
    outcome.recordError = error;
    if (m_reopenWhere) m_recorder = records::Recorder();
  }
  if (outcome.verdict == Verdict::Ok) m_programmer.Log().Port().SetProgress(100);
  m_busy = false;
}

void Station::OnStep(const link::StepEvent& step) {
  int chip = 0;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (step.firmwareVersion) m_firmware = link::FirmwareText(*step.firmwareVersion);
    chip = m_chip;
    if (chip != 0) {
      if (step.reportedUid) m_reportedUid = step.reportedUid;
      if (step.reportedCount) m_reportedCount = step.reportedCount;
      FailingStep s{step.status, step.text, std::string(step.gloss)};
      if (step.failure && !m_failing) m_failing = s;
      m_lastStep = std::move(s);
    }
  }
  // The programmer's own stand-alone runs (its key) report a UID: those are no job of ours.
  if (chip == 0 && (step.pass || step.failure) && !step.reportedUid) {
    m_programmer.Log().FromThreadF(lang::Tr(kStray), step.status);
  }
  Tell([&](Listener& l) { l.OnStep(chip, step); });
}

void Station::OnCalibration(const link::CalibrationEvent& c) {
  int chip = 0;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    chip = m_chip;
    if (chip != 0) {
      m_calibrations.push_back(
          {c.kind, c.ok, c.trimCode, Value(c.measured), Value(c.reference), Value(c.deviation), c.unit});
    }
  }
  Tell([&](Listener& l) { l.OnCalibration(chip, c); });
}

}  // namespace torvex::station
