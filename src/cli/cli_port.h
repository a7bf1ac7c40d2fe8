// The CLI's window: log lines go to stdout as the window shows them (to stderr when stdout
// carries JSON; nowhere with -q), and the worker's messages are remembered so the command can
// tell how the job ended.
#pragma once

#include <algorithm>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "cli/commands.h"
#include "link/ui_port.h"

namespace torvex::cli {

class CliPort final : public link::UiPort {
 public:
  void AppendLog(std::string_view line) override {
    std::string text = Trimmed(line);
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_logTo != nullptr) {
      if (m_logTo == stderr) ClearProgressLocked();
      if (m_prefix.empty()) {
        std::fprintf(m_logTo, "%s\n", text.c_str());
      } else {
        // Every line of a text carries the programmer's index.
        std::string prefixed = m_prefix;
        for (const char c : text) prefixed += c == '\n' ? "\n" + m_prefix : std::string(1, c);
        std::fprintf(m_logTo, "%s\n", prefixed.c_str());
      }
      std::fflush(m_logTo);
    }
    m_lines.push_back(std::move(text));
  }
  void ReplaceLog(std::string_view text) override { AppendLog(text); }
  void SetProgress(int position) override {
    std::function<void(int)> listener;
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_progress = position;
      if (m_progressBar) DrawProgressLocked();
      listener = m_progressListener;
    }
    if (listener) listener(position);
  }
  void EnableControl(link::Control, bool) override {}
  // The window shows the prepared job's checksum beside the file name; here it is a line.
  void SetCaption(link::Control control, std::string_view caption) override {
    if (control == link::Control::MainChecksum) AppendLog(caption);
  }
  std::intptr_t SendMessage(int message, std::intptr_t, std::intptr_t) override {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      if (message == link::msg::kFail) ++m_fails;
      if (message == link::msg::kPass) ++m_passes;
      if (message == link::msg::kDetectResult) m_detected = true;
      if (message == link::msg::kTestResult) m_testResult = true;
      if (message == link::msg::kErrorStatistics) m_statistics = true;
      if (message == link::msg::kJobDone) ++m_packets;
    }
    return 0;
  }
  void Beep(link::BeepKind) override {}

  // "[1] " before each log line, when several programmers share the terminal. Set before the
  // link starts.
  void SetLinePrefix(std::string prefix) { m_prefix = std::move(prefix); }
  // Where the log goes: stdout, stderr, or nowhere (nullptr). Set before the link starts.
  void SetLogStream(std::FILE* to) { m_logTo = to; }
  // Told every progress position (the JSON events). Set before the link starts.
  void SetProgressListener(std::function<void(int)> listener) { m_progressListener = std::move(listener); }
  // A progress bar on stderr (a terminal's), cleared before each log line that goes there.
  void ShowProgressBar(bool on) { m_progressBar = on; }
  // Takes the bar off the terminal line, for output of one's own.
  void ClearProgress() {
    std::lock_guard<std::mutex> lock(m_mutex);
    ClearProgressLocked();
  }
  // The run has said its last line: the bar goes, and neither the log nor the bar writes again
  // (the link's threads may still report while the process ends).
  void StopOutput() {
    std::lock_guard<std::mutex> lock(m_mutex);
    ClearProgressLocked();
    m_logTo = nullptr;
    m_progressBar = false;
  }

  int Fails() const { return Locked(m_fails); }
  int Packets() const { return Locked(m_packets); }
  // Whether a line containing `text` has been shown.
  bool SawLine(std::string_view text) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    for (const std::string& l : m_lines) {
      if (l.find(text) != std::string::npos) return true;
    }
    return false;
  }
  int Passes() const { return Locked(m_passes); }
  bool Detected() const { return Locked(m_detected); }
  bool GotTestResult() const { return Locked(m_testResult); }
  bool GotStatistics() const { return Locked(m_statistics); }

 private:
  void DrawProgressLocked() {
    constexpr int kWidth = 40;
    const int p = std::clamp(m_progress, 0, 100);
    std::string bar(static_cast<std::size_t>(kWidth * p / 100), '#');
    bar.resize(kWidth, '.');
    std::fprintf(stderr, "\r[%s] %3d%%", bar.c_str(), p);
    std::fflush(stderr);
    m_barShown = true;
  }
  void ClearProgressLocked() {
    if (!m_barShown) return;
    std::fprintf(stderr, "\r%*s\r", 48, "");
    m_barShown = false;
  }

  template <typename T>
  T Locked(const T& v) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return v;
  }

  mutable std::mutex m_mutex;
  std::FILE* m_logTo = stdout;
  std::string m_prefix;
  bool m_progressBar = false;
  std::function<void(int)> m_progressListener;
  bool m_barShown = false;
  int m_progress = 0;
  std::vector<std::string> m_lines;
  int m_fails = 0;
  int m_passes = 0;
  int m_packets = 0;
  bool m_detected = false;
  bool m_testResult = false;
  bool m_statistics = false;
};

}  // namespace torvex::cli
