#include "link/message_log.h"

#include <time.h>

#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <utility>

namespace torvex::link {
namespace {

constexpr std::string_view kLineEnd = "\r\n";

class LocalSystemClock final : public Clock {
 public:
  LocalTime Now() const override {
    using namespace std::chrono;
    const auto now = system_clock::now();
    const auto seconds = floor<std::chrono::seconds>(now);
    const std::time_t tt = system_clock::to_time_t(seconds);
    std::tm tm{};
    if (::localtime_r(&tt, &tm) == nullptr) return {};
    return {tm.tm_hour, tm.tm_min, tm.tm_sec,
            static_cast<int>(duration_cast<milliseconds>(now - seconds).count())};
  }
};

bool IsContinuation(unsigned char c) { return (c & 0xC0U) == 0x80U; }

// Bytes of the character a lead byte starts; 1 for ASCII and for bytes no character starts with.
std::size_t SequenceLength(unsigned char lead) {
  if ((lead & 0xE0U) == 0xC0U) return 2;
  if ((lead & 0xF0U) == 0xE0U) return 3;
  if ((lead & 0xF8U) == 0xF0U) return 4;
  return 1;
}

std::string Format(const char* format, std::va_list args) {
  std::va_list sizing;
  va_copy(sizing, args);
  const int size = std::vsnprintf(nullptr, 0, format, sizing);
  va_end(sizing);
  // An encoding error leaves nothing worth showing.
  if (size <= 0) return {};
  std::string text(static_cast<std::size_t>(size), '\0');
  std::vsnprintf(text.data(), text.size() + 1, format, args);
  return CutLogText(text);
}

}  // namespace

const Clock& SystemClock() {
  static const LocalSystemClock clock;
  return clock;
}

std::string CutLogText(std::string_view text) {
  if (text.size() <= kLogTextLimit) return std::string(text);
  const auto at = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  std::size_t cut = kLogTextLimit;
  if (IsContinuation(at(cut))) {
    // Look back at most three bytes for the start of the character the limit falls into; a
    // longer run of continuation bytes is not UTF-8, and is cut at the limit like other bytes.
    std::size_t start = cut;
    while (start > 0 && cut - start < 3 && IsContinuation(at(start))) --start;
    if (!IsContinuation(at(start)) && start + SequenceLength(at(start)) > cut) cut = start;
  }
  return std::string(text.substr(0, cut));
}

std::string ScreenStamp(const LocalTime& t) {
  char buf[48];
  std::snprintf(buf, sizeof buf, "%02d:%02d:%02d ", t.hour, t.minute, t.second);
  return buf;
}

std::string FileLine(const LocalTime& t, std::string_view text) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%02d:%02d:%02d.%03d ", t.hour, t.minute, t.second, t.millisecond);
  std::string line = buf;
  line += text;
  return line;
}

// Lines are counted the way the multi-line edit control does: only "\r\n" breaks a line (a
// bare "\n" inside a message does not), and the text after the last "\r\n" is one more line,
// so an empty view has one line.
int LogView::LineCount() const {
  int lines = 1;
  for (std::size_t pos = m_text.find(kLineEnd); pos != std::string::npos;
       pos = m_text.find(kLineEnd, pos + kLineEnd.size())) {
    ++lines;
  }
  return lines;
}

void LogView::Append(std::string_view line) {
  if (LineCount() >= kLogLineLimit) m_text.clear();
  m_text += line;
  m_text += kLineEnd;
}

Logger::Logger(UiPort& port, std::string filePath, const Clock& clock)
    : m_port(port), m_filePath(std::move(filePath)), m_clock(clock) {}

void Logger::Message(std::string_view text) {
  const LocalTime t = m_clock.Now();
  m_port.AppendLog(ScreenStamp(t) + CutLogText(text));
}

void Logger::FromThread(std::string_view text) {
  const LocalTime t = m_clock.Now();
  const std::string cut = CutLogText(text);
  AppendFile(t, cut);
  m_port.AppendLog(ScreenStamp(t) + cut);
}

void Logger::FromThreadUnstamped(std::string_view text) {
  const LocalTime t = m_clock.Now();
  const std::string cut = CutLogText(text);
  AppendFile(t, cut);
  m_port.AppendLog(cut);
}

void Logger::Replace(std::string_view text) { m_port.ReplaceLog(text); }

void Logger::MessageF(const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  const std::string text = Format(format, args);
  va_end(args);
  Message(text);
}

void Logger::FromThreadF(const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  const std::string text = Format(format, args);
  va_end(args);
  FromThread(text);
}

void Logger::AppendFile(const LocalTime& t, std::string_view text) {
  const std::string line = FileLine(t, text);
  // One lock for the whole process: loggers of several programmers append to the same file,
  // and a line is never cut by another's. It is held only around the file itself, never while
  // the UI port is called, so a worker waiting here never waits on the user-interface thread.
  static std::mutex fileMutex;
  const std::lock_guard lock(fileMutex);
  std::FILE* file = std::fopen(m_filePath.c_str(), "a");
  if (file == nullptr) return;  // the line is lost; the screen line still follows
  std::fwrite(line.data(), 1, line.size(), file);
  std::fclose(file);
}

}  // namespace torvex::link
