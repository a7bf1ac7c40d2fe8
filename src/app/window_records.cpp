/*
 * Gathers one production record per chip. Begin starts the record through records::Recorder. While
 * gathering is on, OnStep and OnCalibration collect the receiver thread's events under m_mutex.
 * End copies what was gathered into the attempt and writes it. A store failure in Begin or End
 * resets the recorder, so the next Begin opens it again from m_where.
 */
#include "app/window_records.h"

#include <chrono>
#include <cmath>

#include "link/device_probe.h"

namespace torvex::app {
namespace {

// Uses the steady clock, so a chip's duration does not shift when the wall clock is changed.
std::int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Non-finite measurements (NaN or infinity) are stored as absent.
std::optional<double> Value(double v) { return std::isfinite(v) ? std::optional<double>(v) : std::nullopt; }

}  // namespace

bool WindowRecords::Open(const std::string& where, std::string& error) {
  m_where = where;
  return m_recorder.Open(where, false, error);
}

bool WindowRecords::Begin(records::Attempt base, std::string& error) {
  // A recorder left closed by an earlier failure is opened again here from the stored location.
  if (!m_recorder.On() && !m_recorder.Open(m_where, false, error)) return false;
  {
    // Cleared under the lock before the chip starts, so nothing gathered for the previous chip
    // carries into this one.
    std::lock_guard<std::mutex> lock(m_mutex);
    m_gathering = true;
    m_failing.reset();
    m_calibrations.clear();
    m_reportedUid.reset();
    m_reportedCount.reset();
  }
  base.station = records::StationName();
  // ProgrammerFirmware takes m_mutex itself, so this call must stay outside the locked block
  // above, because std::mutex is not recursive.
  base.programmerFirmware = ProgrammerFirmware();
  m_recorder.Base() = std::move(base);
  m_started = NowMs();
  if (m_recorder.ChipStarted(error)) return true;
  // Opened again at the next chip: the store may be back by then.
  m_recorder = records::Recorder();
  return false;
}

std::optional<int> WindowRecords::FailingStatus() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (!m_failing) return std::nullopt;
  return m_failing->status;
}

bool WindowRecords::End(const std::string& verdict, const std::function<void(records::Attempt&)>& fill,
                        std::string& error) {
  // With no chip in flight there is nothing to write, and that counts as success.
  if (!m_recorder.InFlight()) return true;
  const bool ok = m_recorder.ChipEnded(
      [&](records::Attempt& a) {
        {
          // Gathering stops inside the lock, so events that arrive later stay out of the written
          // attempt.
          std::lock_guard<std::mutex> lock(m_mutex);
          m_gathering = false;
          if (m_failing) {
            a.failingStatus = m_failing->status;
            a.failingText = m_failing->text;
            a.failingGloss = std::string(m_failing->gloss);
          }
          a.calibrations = m_calibrations;
          a.reportedUid = m_reportedUid;
          a.reportedCount = m_reportedCount;
        }
        // These are set after the gathered data and before `fill`, so `fill` sees all of it and
        // may override any of it. The lock is already released, so `fill` may call FailingStatus.
        a.verdict = verdict;
        a.durationMs = NowMs() - m_started;
        if (fill) fill(a);
      },
      error);
  if (!ok) {
    m_recorder = records::Recorder();
    return false;
  }
  if (written) written();
  return true;
}

std::string WindowRecords::ProgrammerFirmware() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_firmware;
}

void WindowRecords::OnStep(const link::StepEvent& step) {
  std::lock_guard<std::mutex> lock(m_mutex);
  // The firmware answer is kept even between chips, so the next Begin can stamp it on its record.
  if (step.firmwareVersion) m_firmware = link::FirmwareText(*step.firmwareVersion);
  if (!m_gathering) return;
  if (step.reportedUid) m_reportedUid = step.reportedUid;
  if (step.reportedCount) m_reportedCount = step.reportedCount;
  // Only the first failing step of the chip is kept.
  if (step.failure && !m_failing) m_failing = step;
}

void WindowRecords::OnCalibration(const link::CalibrationEvent& c) {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (!m_gathering) return;
  m_calibrations.push_back(
      {c.kind, c.ok, c.trimCode, Value(c.measured), Value(c.reference), Value(c.deviation), c.unit});
}

}  // namespace torvex::app
