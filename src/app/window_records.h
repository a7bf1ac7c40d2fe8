// The window's production records: one record per chip the window programs, downloads offline
// or tests, written to the store the settings name (TORVEX/RecordsPath; empty: the default
// store). The programmer's receiver thread feeds it the chip's steps and calibrations; the
// window begins and ends the chip on the GUI thread.
#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "link/events.h"
#include "records/recorder.h"

namespace torvex::app {

class WindowRecords final : public link::EventSink {
 public:
  // Opens the store at `where` (empty: the default one); false with `error` when it cannot be
  // written. A store that failed is opened again by the next Begin.
  bool Open(const std::string& where, std::string& error);
  bool On() const { return m_recorder.On(); }
  std::string Where() const { return m_recorder.Where(); }
  // How many attempts of an earlier window or run Open found in flight and marked interrupted.
  int Interrupted() const { return m_recorder.Interrupted(); }

  // Writes the chip as in flight; `base` carries what is known before it starts. False with
  // `error` when the store cannot take it: the chip must then not be worked on.
  bool Begin(records::Attempt base, std::string& error);
  bool InFlight() const { return m_recorder.InFlight(); }
  // The first failing step of the chip in flight, as the programmer reported it.
  std::optional<int> FailingStatus() const;
  // Ends the chip in flight with `verdict`; the steps and calibrations gathered since Begin
  // go in, then `fill` may add to them. `written` runs after a successful write.
  bool End(const std::string& verdict, const std::function<void(records::Attempt&)>& fill, std::string& error);

  // What the programmer said about itself (its version answer), for the next record.
  std::string ProgrammerFirmware() const;

  std::function<void()> written;

  // link::EventSink, from the receiver thread.
  void OnStep(const link::StepEvent& step) override;
  void OnCalibration(const link::CalibrationEvent& calibration) override;

 private:
  std::string m_where;
  records::Recorder m_recorder;
  std::int64_t m_started = 0;  // steady clock, ms

  mutable std::mutex m_mutex;  // what the receiver thread gathers
  bool m_gathering = false;
  std::optional<link::StepEvent> m_failing;
  std::vector<records::Calibration> m_calibrations;
  std::optional<std::uint32_t> m_reportedUid;
  std::optional<std::uint32_t> m_reportedCount;
  std::string m_firmware;
};

}  // namespace torvex::app
