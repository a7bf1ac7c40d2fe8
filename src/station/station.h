// What happens to one chip on one programmer, once, for the window and the command line alike:
// read the firmware (and the data riding along) once, write the chip's record as in flight,
// prepare and send the job, wait for the programmer's word on this job, decide, make the record
// durable, and only then tell the listener. Front doors render the events; none decides a
// verdict or writes a record of its own.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "chips/catalog.h"
#include "image/hex_reader.h"
#include "jobs/job.h"
#include "jobs/program_job.h"
#include "jobs/transfer.h"
#include "link/chip_test.h"
#include "link/events.h"
#include "link/programmer.h"
#include "records/recorder.h"

namespace torvex::station {

// How one chip ended. Only Ok is a good chip.
enum class Verdict : std::uint8_t {
  Ok,             // the programmer confirmed this job
  Failed,         // the programmer failed the chip
  Refused,        // the programmer turned the chip down: its OTP position was used already
  JobRefused,     // the job was refused before anything was sent (its input, or the link)
  NotProgrammed,  // the job went out but programs nothing (S5V2 pages without a target)
  NoAnswer,       // no word from the programmer within the job's time-out
  LinkLost,       // the link to the programmer failed
};

// The word records and events use: ok, failed, refused, not_programmed, no_answer, link_lost
// (a refused job is "failed", with the reason "job refused").
std::string_view VerdictWord(Verdict v);

struct FailingStep {
  int status = -1;
  std::string text;   // the status's log lines, joined by "\n"
  std::string gloss;  // the status in English
};

struct ChipOutcome {
  int chip = 0;  // the chip's number on this station, from 1
  Verdict verdict = Verdict::NoAnswer;
  std::optional<FailingStep> failing;  // the first step that failed the chip, when one did
  std::string refusal;                 // JobRefused: the job's last log line, which says why
  std::string reason;                  // what a summary counts a chip that is not OK under
  std::chrono::milliseconds duration{0};
  std::vector<records::Calibration> calibrations;
  std::optional<std::uint32_t> reportedUid;
  std::optional<std::uint32_t> reportedCount;
  std::string firmwareSha256;  // of the bytes this chip's job was prepared from
  std::uint16_t shownChecksum = 0;
  bool recorded = true;        // false: the store failed to take the outcome (recordError)
  bool leftAlone = false;      // the record could not be begun, so the chip was not worked on
  std::string recordError;
};

// A chip test of the test station: the tester's reading and the checks against the expected
// values, recorded before it is shown.
struct ChipTestOutcome {
  bool delivered = true;  // false: the request did not reach the tester (the log says so)
  bool answered = true;   // false: no result within the time-out
  link::ChipTestReading reading;
  link::ChipTestExpectation expect;
  std::string failure;    // the first check that failed (or "no chip"); empty when it passed
  bool recorded = true;
  std::string recordError;
};

// What a front door hears. Steps and calibrations come from the programmer's receiver thread,
// the rest from the thread that runs the chip; a listener takes care of its own threads.
class Listener {
 public:
  virtual ~Listener() = default;
  // The chip's record is written as in flight (or records are off); its job follows.
  virtual void OnChipStarted(int chip) { (void)chip; }
  // The chip's record could not be begun: the chip was left alone.
  virtual void OnRecordFailed(int chip, const std::string& error) { (void)chip, (void)error; }
  // The job is prepared and its transfer starts (not for a job that was refused).
  virtual void OnJobStarted(int chip, const jobs::PreparedJob& job) { (void)chip, (void)job; }
  // chip 0: no chip was in flight (the connect's answers, or an answer that came too late).
  virtual void OnStep(int chip, const link::StepEvent& step) { (void)chip, (void)step; }
  virtual void OnCalibration(int chip, const link::CalibrationEvent& c) { (void)chip, (void)c; }
  // The chip's verdict, after its record is durable (outcome.recorded says whether it is).
  virtual void OnVerdict(const ChipOutcome& outcome) { (void)outcome; }
  // A chip test's result, after its record is durable.
  virtual void OnChipTest(const ChipTestOutcome& outcome) { (void)outcome; }
  // The firmware has damaged records the inputs did not accept: program it as read?
  virtual bool AcceptDamaged(const std::vector<image::DamagedRecord>& damaged) {
    (void)damaged;
    return false;
  }
};

struct ChipRequest {
  chips::ChipFlags flags;
  jobs::JobInputs inputs;  // inputs.firmwarePath names the file, read once for this chip
  bool offline = false;    // an offline download (the offline pages, --offline / --target)
  int target = 0;          // S5V2 offline target 1..6; 0 sends pages without a commit
};

struct Options {
  jobs::TransferPacing pacing;
  jobs::SettingWriter writeSetting;  // UIDD, UIDS, VOL, FREQ, ConfigList; empty: nothing saved
  // Overrides the verdict time-out derived from the job (torvex-cli program --wait).
  std::optional<std::chrono::milliseconds> verdictTimeout;
  // Polled while waiting: true when the programmer went away (the caller handles the removal).
  std::function<bool()> linkGone;
};

class Station final : public link::EventSink {
 public:
  // Becomes the programmer's event sink; make it before connecting.
  Station(link::Programmer& programmer, records::Recorder recorder, Options options);
  ~Station() override;  // stops a chip in flight (its record stays in flight) and joins
  Station(const Station&) = delete;
  Station& operator=(const Station&) = delete;

  void SetListener(Listener* listener) { m_listener.store(listener); }
  // Hears everything the listener hears, after it, but is never asked anything (tests, tools).
  void SetObserver(Listener* observer) { m_observer.store(observer); }
  // The fields every chip's record shares (programmer, station, kind is set per chip).
  records::Attempt& RecordBase() { return m_recordBase; }
  records::Recorder& Records() { return m_recorder; }
  // A store that failed is opened again at `where` before the next chip (the window).
  void ReopenRecordsAt(std::string where) { m_reopenWhere = std::move(where); }

  // Runs one chip on the calling thread; nullopt when none was started (one is in flight, or
  // the programmer is still answering an earlier job: the log says which).
  std::optional<ChipOutcome> RunChip(const ChipRequest& request);
  // The same on the station's own thread (the window's press); false when not started.
  bool Start(ChipRequest request);
  // A chip test on the station's own thread: the request, the tester's result, its record.
  bool StartChipTest(link::ChipTestExpectation expect);
  // From the press until the verdict (or its time-out) is published.
  bool Busy() const { return m_busy.load(); }
  // Ends the waits of a chip in flight without a verdict (the window closing): its record stays
  // in flight, and the next start marks it interrupted.
  void Stop();
  void Join();

  // The programmer's firmware version from its version answer ("adc02015"); empty before it.
  std::string FirmwareVersion() const;
  jobs::JobRunner& Runner() { return m_runner; }

  // link::EventSink, from the receiver thread.
  void OnStep(const link::StepEvent& step) override;
  void OnCalibration(const link::CalibrationEvent& c) override;

 private:
  std::optional<ChipOutcome> Run(const ChipRequest& request);
  bool Drained();
  // The programmer's word on the job that went out; nullopt when stopped meanwhile.
  std::optional<Verdict> Await(const jobs::PreparedJob& job, std::chrono::milliseconds& timeout);
  bool Waiting(const std::function<bool()>& done, std::chrono::milliseconds limit);
  bool BeginRecord(records::Attempt base, std::string& error);
  void RunChipTest(const link::ChipTestExpectation& expect);
  void Finish(ChipOutcome& outcome, const std::chrono::steady_clock::time_point& started);

  link::Programmer& m_programmer;
  Options m_options;
  jobs::JobRunner m_runner;
  records::Recorder m_recorder;
  records::Attempt m_recordBase;
  std::optional<std::string> m_reopenWhere;
  // Tells the listener, then the observer.
  template <typename Call>
  void Tell(Call call) {
    if (Listener* l = m_listener.load()) call(*l);
    if (Listener* o = m_observer.load()) call(*o);
  }

  std::atomic<Listener*> m_listener{nullptr};
  std::atomic<Listener*> m_observer{nullptr};
  std::atomic<bool> m_busy{false};
  std::atomic<bool> m_stop{false};
  int m_chips = 0;
  // After a job the programmer did not answer, its late words must not land in the next one.
  bool m_drainNeeded = false;
  std::chrono::milliseconds m_drainQuiet{0};

  mutable std::mutex m_mutex;  // what the receiver thread gathers for the chip in flight
  int m_chip = 0;              // 0: none in flight
  std::optional<FailingStep> m_failing;
  std::optional<FailingStep> m_lastStep;
  std::vector<records::Calibration> m_calibrations;
  std::optional<std::uint32_t> m_reportedUid;
  std::optional<std::uint32_t> m_reportedCount;
  std::string m_firmware;

  std::thread m_worker;
};

}  // namespace torvex::station
