// What a production run tells its caller: JSON events on stdout as things happen (--json), a
// verdict per chip, and the summary at the end. docs/events.md describes the events.
#pragma once

#include <chrono>
#include <cstdint>
#include <utility>
#include <cmath>
#include <functional>
#include <cstdio>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/json.h"
#include "records/store.h"
#include "station/station.h"

namespace torvex::cli {

inline constexpr int kEventsVersion = 1;

struct Tally {
  int attempts = 0;
  int ok = 0;
  int ng = 0;
  int refused = 0;
  std::map<std::string, int> byStep;  // "0x08 chip verify error" -> count
};

// Renders a station's events for a person (lines) and a script (JSON events); counts the run.
class RunReport final : public station::Listener {
 public:
  // `lines` takes the verdict and summary lines (stdout, or stderr when stdout carries events).
  RunReport(bool json, std::string command, std::FILE* lines)
      : m_json(json), m_command(std::move(command)), m_lines(lines) {}

  bool Json() const { return m_json; }

  // One of several programmers run at once: its lines start with "[index] " and its events
  // carry "device": index.
  void SetDevice(int index) {
    m_prefix = "[" + std::to_string(index) + "] ";
    m_deviceField = "\"device\": " + std::to_string(index) + ", ";
  }

  // The total over several programmers' reports, as the last line and event of the run.
  static void TotalSummary(bool json, std::FILE* lines, const std::vector<Tally>& tallies, bool interrupted,
                           int exitCode) {
    RunReport total(json, "program", lines);
    total.m_connected = true;
    for (const Tally& t : tallies) {
      total.m_tally.attempts += t.attempts;
      total.m_tally.ok += t.ok;
      total.m_tally.ng += t.ng;
      total.m_tally.refused += t.refused;
      for (const auto& [step, n] : t.byStep) total.m_tally.byStep[step] += n;
    }
    total.m_summaryWord = "summary of " + std::to_string(tallies.size()) + " programmers: ";
    total.Summary(interrupted, exitCode);
  }

  // The programmer's answers to the connect itself come before this; they are held back so the
  // run's first event is always "connected".
  void Connected(const std::string& path, const std::string& serial, bool simulated, const std::string& firmware,
                 bool hardwareAnswered) {
    std::lock_guard<std::mutex> lock(m_mutex);
    EmitLocked("connected", "\"programmer\": {\"path\": " + JsonString(path) + ", \"serial\": " + JsonString(serial) +
                          ", \"simulated\": " + Bool(simulated) + "}, \"firmware\": " +
                          (firmware.empty() ? std::string("null") : JsonString(firmware)) +
                          ", \"hardware_answered\": " + Bool(hardwareAnswered));
    m_connected = true;
    for (const std::string& line : m_held) Write(line);
    m_held.clear();
  }

  void JobPrepared(std::string_view chip, const std::string& firmware, const std::string& sha256,
                   unsigned shownChecksum, unsigned length, std::string_view thread, std::string_view mode,
                   int count) {
    char checksum[16];
    std::snprintf(checksum, sizeof checksum, "0x%04x", shownChecksum);
    Emit("job", "\"chip\": " + JsonString(chip) + ", \"firmware\": " + JsonString(firmware) +
                    ", \"sha256\": " + JsonString(sha256) + ", \"checksum\": " + JsonString(checksum) +
                    ", \"length\": " + std::to_string(length) + ", \"thread\": " + JsonString(thread) +
                    ", \"mode\": " + JsonString(mode) + ", \"count\": " + std::to_string(count));
  }

  // Takes a terminal's progress bar off its line before a line of the report.
  void SetClearProgress(std::function<void()> clear) { m_clearProgress = std::move(clear); }

  void OnChipStarted(int chip) override {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_chip = chip;
      m_percent = -1;
    }
    Emit("chip", "\"chip\": " + std::to_string(chip));
  }

  void Progress(int percent) {
    int chip = 0;
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      if (percent == m_percent) return;
      m_percent = percent;
      chip = m_chip;
    }
    Emit("progress", "\"chip\": " + std::to_string(chip) + ", \"percent\": " + std::to_string(percent));
  }

  void OnStep(int chip, const link::StepEvent& step) override {
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%02X", static_cast<unsigned>(step.status));
    Emit("step", "\"chip\": " + std::to_string(chip) + ", \"status\": " + std::to_string(step.status) +
                     ", \"status_hex\": " + JsonString(hex) + ", \"text\": " + JsonString(step.text) +
                     ", \"gloss\": " + JsonString(step.gloss) + ", \"failure\": " + Bool(step.failure));
  }

  void OnCalibration(int chip, const link::CalibrationEvent& c) override {
    Emit("calibration", "\"chip\": " + std::to_string(chip) + ", \"kind\": " + JsonString(c.kind) + ", \"ok\": " +
                            Bool(c.ok) + ", \"trim_code\": " + std::to_string(c.trimCode) + ", \"measured\": " +
                            Number(c.measured) + ", \"reference\": " + Number(c.reference) + ", \"deviation\": " +
                            Number(c.deviation) + ", \"unit\": " + JsonString(c.unit));
  }

  // --accept-damaged was checked before the run: a file that turned damaged meanwhile is not
  // programmed.
  bool AcceptDamaged(const std::vector<image::DamagedRecord>& damaged) override {
    for (const image::DamagedRecord& d : damaged) std::fprintf(stderr, "torvex-cli: warning: %s\n", d.text.c_str());
    std::fprintf(stderr, "torvex-cli: the firmware file now has %zu damaged record(s); not programming it\n",
                 damaged.size());
    return false;
  }

  // The line a person reads and the verdict event; the station calls it once the chip's record
  // is durable. After the summary (Ctrl-C twice ends the run from another thread) the chip is
  // neither counted nor reported.
  void OnVerdict(const station::ChipOutcome& o) override {
    if (m_clearProgress) m_clearProgress();
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_finished) return;
    ++m_tally.attempts;
    switch (o.verdict) {
      case station::Verdict::Ok: ++m_tally.ok; break;
      case station::Verdict::Refused: ++m_tally.refused; break;
      default: ++m_tally.ng; break;
    }
    if (o.verdict != station::Verdict::Ok) ++m_tally.byStep[o.reason];
    const std::string word(station::VerdictWord(o.verdict));
    if (m_json) {
      std::string step = "null";
      if (o.failing && o.failing->status >= 0) {
        step = "{\"status\": " + std::to_string(o.failing->status) + ", \"text\": " + JsonString(o.failing->text) +
               ", \"gloss\": " + JsonString(o.failing->gloss) + "}";
      }
      EmitLocked("verdict", "\"chip\": " + std::to_string(o.chip) + ", \"verdict\": " + JsonString(word) +
                                ", \"failing_step\": " + step + ", \"reason\": " +
                                (o.reason.empty() ? std::string("null") : JsonString(o.reason)) +
                                ", \"sha256\": " + JsonString(o.firmwareSha256) +
                                ", \"duration_ms\": " + std::to_string(o.duration.count()));
    }
    WriteLine("chip " + std::to_string(o.chip) + ": " + (o.verdict == station::Verdict::Ok ? "OK" : word) +
              (o.reason.empty() ? "" : " (" + o.reason + ")") + ", " + std::to_string(o.duration.count()) + " ms");
  }

  Tally Totals() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_tally;
  }

  // The summary line (unless `printLine` is false) and, with --json, the summary event: the run's
  // last words. Only the first call says them; later ones (the run ending while Ctrl-C ends it
  // at once) say nothing, and ExitCode stays the one the summary gave.
  void Summary(bool interrupted, int exitCode, bool printLine = true) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_finished) return;
    // A run that never connected still ends with its summary, after what the link said.
    if (!m_connected) {
      m_connected = true;
      for (const std::string& line : m_held) Write(line);
      m_held.clear();
    }
    const Tally& t = m_tally;
    std::string text = m_summaryWord + std::to_string(t.attempts) + " attempted, " + std::to_string(t.ok) + " OK, " +
                       std::to_string(t.ng) + " NG, " + std::to_string(t.refused) + " refused";
    std::string steps = "{";
    for (const auto& [step, n] : t.byStep) {
      text += (steps.size() == 1 ? "; by step: " : ", ") + step + " x" + std::to_string(n);
      steps += (steps.size() == 1 ? "" : ", ") + JsonString(step) + ": " + std::to_string(n);
    }
    steps += "}";
    if (interrupted) text += " (stopped with Ctrl-C)";
    if (m_json) {
      EmitLocked("summary", "\"attempts\": " + std::to_string(t.attempts) + ", \"ok\": " + std::to_string(t.ok) +
                                ", \"ng\": " + std::to_string(t.ng) + ", \"refused\": " + std::to_string(t.refused) +
                                ", \"by_step\": " + steps + ", \"interrupted\": " + Bool(interrupted) +
                                ", \"exit_code\": " + std::to_string(exitCode));
    }
    if (printLine) WriteLine(text);
    m_finished = true;
    m_exitCode = exitCode;
  }

  // The exit status the summary reported.
  int ExitCode() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_exitCode;
  }

 private:
  static std::string Bool(bool b) { return b ? "true" : "false"; }
  static std::string Number(double v) {
    if (!std::isfinite(v)) return "null";
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.6g", v);
    return buf;
  }
  void Emit(std::string_view event, const std::string& fields) {
    std::lock_guard<std::mutex> lock(m_mutex);
    EmitLocked(event, fields);
  }
  void EmitLocked(std::string_view event, const std::string& fields) {
    if (!m_json || m_finished) return;
    std::string line = "{\"event\": " + JsonString(event) + ", \"version\": " + std::to_string(kEventsVersion) +
                       ", \"command\": " + JsonString(m_command) + ", " + m_deviceField + fields + "}\n";
    if (m_connected || event == "connected") {
      Write(line);
    } else {
      m_held.push_back(std::move(line));
    }
  }
  static void Write(const std::string& line) {
    std::fputs(line.c_str(), stdout);
    std::fflush(stdout);
  }
  void WriteLine(const std::string& text) const {
    if (m_lines == nullptr) return;
    std::fprintf(m_lines, "%s%s\n", m_prefix.c_str(), text.c_str());
    std::fflush(m_lines);
  }

  const bool m_json;
  const std::string m_command;
  std::FILE* const m_lines;
  mutable std::mutex m_mutex;
  int m_chip = 0;
  int m_percent = -1;
  Tally m_tally;
  std::function<void()> m_clearProgress;
  bool m_connected = false;
  std::string m_prefix;       // "[1] " when several programmers run at once
  std::string m_deviceField;  // "\"device\": 1, " likewise
  std::string m_summaryWord = "summary: ";
  bool m_finished = false;  // the summary was given
  int m_exitCode = 0;
  std::vector<std::string> m_held;
};

}  // namespace torvex::cli
