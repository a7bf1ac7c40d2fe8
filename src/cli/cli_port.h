// The CLI's window: log lines go to stdout as the window shows them, and the worker's
// messages are remembered so the command can tell how the job ended.
#pragma once

#include <cstdio>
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
    std::printf("%s\n", text.c_str());
    std::fflush(stdout);
    m_lines.push_back(std::move(text));
  }
  void ReplaceLog(std::string_view text) override { AppendLog(text); }
  void SetProgress(int) override {}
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
  template <typename T>
  T Locked(const T& v) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return v;
  }

  mutable std::mutex m_mutex;
  std::vector<std::string> m_lines;
  int m_fails = 0;
  int m_passes = 0;
  int m_packets = 0;
  bool m_detected = false;
  bool m_testResult = false;
  bool m_statistics = false;
};

}  // namespace torvex::cli
