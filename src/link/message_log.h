// The message log: how lines are cut, stamped, kept on screen and appended to "tq.log".
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

#include "link/ui_port.h"

namespace torvex::link {

struct LocalTime {
  int hour = 0, minute = 0, second = 0, millisecond = 0;
};

class Clock {
 public:
  virtual ~Clock() = default;
  virtual LocalTime Now() const = 0;
};

// The local wall clock.
const Clock& SystemClock();

inline constexpr std::size_t kLogTextLimit = 2047;  // bytes of formatted text per line
inline constexpr int kLogLineLimit = 1025;           // screen lines before the view starts afresh

// At most kLogTextLimit bytes, never cutting a UTF-8 character in half.
std::string CutLogText(std::string_view text);
std::string ScreenStamp(const LocalTime& t);                    // "HH:MM:SS "
std::string FileLine(const LocalTime& t, std::string_view text);  // "HH:MM:SS.mmm text"

// The on-screen log's text: each line is added with "\r\n"; once the text holds
// kLogLineLimit lines or more (counting the empty one after the last "\r\n") it is dropped
// before the next line is added.
class LogView final {
 public:
  void Append(std::string_view line);
  void Replace(std::string_view text) { m_text = text; }
  const std::string& Text() const { return m_text; }
  int LineCount() const;

 private:
  std::string m_text;
};

// The three log operations. Lines go to the UI port as finished screen lines; the thread
// operations also append the file line to `filePath` (opened and closed per line; a file that
// cannot be opened loses the line silently, the screen line is still shown).
class Logger final {
 public:
  explicit Logger(UiPort& port, std::string filePath = "tq.log", const Clock& clock = SystemClock());

  void Message(std::string_view text);             // user-interface thread: stamped, no file
  void FromThread(std::string_view text);          // stamped, and to the file
  void FromThreadUnstamped(std::string_view text); // unstamped, and to the file
  void Replace(std::string_view text);             // whole log text (failure reports)

  [[gnu::format(printf, 2, 3)]] void MessageF(const char* format, ...);
  [[gnu::format(printf, 2, 3)]] void FromThreadF(const char* format, ...);

  UiPort& Port() { return m_port; }

 private:
  void AppendFile(const LocalTime& t, std::string_view text);

  UiPort& m_port;
  std::string m_filePath;
  const Clock& m_clock;
};

}  // namespace torvex::link
