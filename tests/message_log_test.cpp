/*
 * Tests the logging layer: cutting text to kLogTextLimit at a UTF-8 character boundary, the screen
 * and file time stamps, LogView's CR-LF line counting and its reset, and how each Logger operation
 * reaches the window and the log file. FixedClock makes every stamp known in advance. The local
 * RecordingPort keeps both the raw lines sent and a LogView fed as the window's control would be,
 * so tests can compare what was sent with what would show. The small text helpers build inputs
 * whose cuts are visible byte by byte. The concurrency test uses the real clock and checks each
 * thread's order in both outputs. The last test sets TZ to a fixed zone to check SystemClock.
 */
#include "link/message_log.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <latch>
#include <mutex>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "test_support.h"

namespace torvex::link {
namespace {

// Now returns the same time on every call, so each stamp in a test is a constant.
class FixedClock final : public Clock {
 public:
  explicit FixedClock(LocalTime t) : m_time(t) {}
  LocalTime Now() const override { return m_time; }

 private:
  LocalTime m_time;
};

// Records what reaches the window and keeps a view the way the log control would.
class RecordingPort final : public UiPort {
 public:
  // The raw line is kept and the view is fed too, so a test can check what was sent and what the
  // control would hold.
  void AppendLog(std::string_view line) override {
    const std::lock_guard lock(m_mutex);
    m_lines.emplace_back(line);
    m_view.Append(line);
  }
  // Only the view changes. Lines() never shows replaced text.
  void ReplaceLog(std::string_view text) override {
    const std::lock_guard lock(m_mutex);
    m_view.Replace(text);
  }
  void SetProgress(int) override {}
  void EnableControl(Control, bool) override {}
  void SetCaption(Control, std::string_view) override {}
  std::intptr_t SendMessage(int, std::intptr_t, std::intptr_t) override { return 0; }
  void Beep(BeepKind) override {}

  std::vector<std::string> Lines() const {
    const std::lock_guard lock(m_mutex);
    return m_lines;
  }
  std::string ViewText() const {
    const std::lock_guard lock(m_mutex);
    return m_view.Text();
  }

 private:
  // Guards both m_lines and m_view, which Logger may write from several threads.
  mutable std::mutex m_mutex;
  std::vector<std::string> m_lines;
  LogView m_view;
};

// Returns nullopt when the file cannot be opened, so a missing file differs from an empty one.
// Binary mode keeps the bytes exactly as written.
std::optional<std::string> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Appends whole units until the size reaches minBytes. The result may pass minBytes by less than
// one unit. For example, Repeat("r\r\n", 3072) is exactly 1024 units.
std::string Repeat(std::string_view unit, std::size_t minBytes) {
  std::string out;
  while (out.size() < minBytes) out += unit;
  return out;
}

// Distinct bytes at every position, so a cut one byte off shows.
std::string Digits(std::size_t size) {
  std::string out;
  // The digits cycle, so Digits(12) is "012345678901".
  for (std::size_t i = 0; i < size; ++i) out += static_cast<char>('0' + i % 10);
  return out;
}

// Checks only each lead byte's length class and that the following bytes are continuation bytes of
// the form 10xxxxxx.
bool IsValidUtf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    std::size_t length = 0;
    if (lead < 0x80) length = 1;
    else if ((lead & 0xE0) == 0xC0) length = 2;
    else if ((lead & 0xF0) == 0xE0) length = 3;
    else if ((lead & 0xF8) == 0xF0) length = 4;
    else return false;
    // A sequence running past the end fails, which is how a cut in the middle of a character
    // shows.
    if (i + length > text.size()) return false;
    for (std::size_t k = 1; k < length; ++k) {
      if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return false;
    }
    i += length;
  }
  return true;
}

TEST(CutLogText, KeepsTextUpToTheLimitAndCutsAsciiExactlyThere) {
  const struct {
    std::size_t size, expected;
  } cases[] = {{0, 0}, {1, 1}, {2046, 2046}, {2047, 2047}, {2048, 2047}, {3000, 2047}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    const std::string text = Digits(c.size);
    EXPECT_EQ(CutLogText(text), text.substr(0, c.expected));
  }
}

TEST(CutLogText, CutsBackToTheLastWholeCharacter) {
  // Each character width with every ASCII lead-in, so the limit falls on every byte of a
  // character, including just after its last byte.
  const struct {
    std::string_view unit;
    std::size_t width;
  } cases[] = {{"é", 2}, {"烧录", 3}, {"😀", 4}};
  for (const auto& c : cases) {
    for (std::size_t prefix = 0; prefix < c.width; ++prefix) {
      SCOPED_TRACE(std::string(c.unit) + " after " + std::to_string(prefix) + " ASCII bytes");
      const std::string text = std::string(prefix, 'a') + Repeat(c.unit, 3000);
      // Whole characters that fit after the ASCII prefix. For example, the 4-byte unit with no
      // prefix gives 2047 / 4 = 511 characters, which is 2044 bytes. "é" after one byte gives 1 +
      // 1023 * 2 = 2047.
      const std::size_t expected = prefix + (kLogTextLimit - prefix) / c.width * c.width;
      const std::string cut = CutLogText(text);
      EXPECT_EQ(cut, text.substr(0, expected));
      EXPECT_TRUE(IsValidUtf8(cut));
    }
  }
}

TEST(CutLogText, BytesThatAreNotUtf8AreStillCutAtTheLimit) {
  // A run of continuation bytes has no character start to go back to; the cut must not eat it.
  const std::string text(3000, '\x80');
  // Backing up to a lead byte would find none, so the cut stays at the limit.
  EXPECT_EQ(CutLogText(text).size(), kLogTextLimit);
}

TEST(Stamps, ScreenStampAndFileLineCarryTheTimeOfDay) {
  // The screen stamp is "HH:MM:SS " and the file line is "HH:MM:SS.mmm " plus the text unchanged,
  // all zero-padded. An empty text still gets its stamp.
  const struct {
    LocalTime time;
    std::string_view text, screen, file;
  } cases[] = {
      {{0, 0, 0, 0}, "x", "00:00:00 ", "00:00:00.000 x"},
      {{9, 5, 7, 42}, "done\n", "09:05:07 ", "09:05:07.042 done\n"},
      {{23, 59, 59, 999}, "", "23:59:59 ", "23:59:59.999 "},
      {{12, 0, 30, 5}, "烧录 125ms\n", "12:00:30 ", "12:00:30.005 烧录 125ms\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    EXPECT_EQ(ScreenStamp(c.time), c.screen);
    EXPECT_EQ(FileLine(c.time, c.text), c.file);
  }
}

TEST(LogView, OnlyCrLfBreaksALine) {
  LogView view;
  EXPECT_EQ(view.Text(), "");
  // LineCount is the number of "\r\n" plus one, so an empty view counts one line.
  EXPECT_EQ(view.LineCount(), 1);

  view.Append("first");
  EXPECT_EQ(view.Text(), "first\r\n");
  EXPECT_EQ(view.LineCount(), 2);

  // A message's own "\n" stays and is followed by the added "\r\n": still one screen line.
  view.Append("second\n");
  view.Append("a\nb");
  // Three CR-LFs give four lines. The bare "\n" characters add none.
  EXPECT_EQ(view.Text(), "first\r\nsecond\n\r\na\nb\r\n");
  EXPECT_EQ(view.LineCount(), 4);
}

TEST(LogView, StartsAfreshWhenTheTextHolds1025Lines) {
  const struct {
    int before;
    bool dropped;
  } cases[] = {{1023, false}, {1024, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.before);
    LogView view;
    for (int i = 0; i < c.before; ++i) view.Append("line " + std::to_string(i));
    EXPECT_EQ(view.LineCount(), c.before + 1);
    view.Append("next");
    if (c.dropped) {
      EXPECT_EQ(view.Text(), "next\r\n");
      EXPECT_EQ(view.LineCount(), 2);
    } else {
      EXPECT_EQ(view.LineCount(), c.before + 2);
      EXPECT_TRUE(view.Text().starts_with("line 0\r\n"));
      EXPECT_TRUE(view.Text().ends_with("line 1022\r\nnext\r\n"));
    }
  }

  // After the first drop the count starts again from the line that was added.
  LogView view;
  // The first drop happens on append 1025 and leaves a count of 2. The remaining 1023 appends
  // bring it back to 1025, so the next Append clears again.
  for (int i = 0; i < 2048; ++i) view.Append("line " + std::to_string(i));
  EXPECT_EQ(view.LineCount(), 1025);
  EXPECT_TRUE(view.Text().starts_with("line 1024\r\n"));
  view.Append("next");
  EXPECT_EQ(view.Text(), "next\r\n");
}

TEST(LogView, CountsTheLinesOfReplacedText) {
  // Repeat("r\r\n", 3 * 1024) holds 1024 CR-LFs, which is 1025 lines, so the following Append
  // starts afresh. 1023 units keep it. The 2000 bare "\n" characters count as one line.
  const struct {
    std::string replaced, expected;
  } cases[] = {
      {Repeat("r\r\n", 3 * 1024), "a\r\n"},                         // 1025 lines: dropped
      {Repeat("r\r\n", 3 * 1023), Repeat("r\r\n", 3 * 1023) + "a\r\n"},  // 1024 lines: kept
      {std::string(2000, '\n'), std::string(2000, '\n') + "a\r\n"},  // bare "\n": one line
      {"banner\r\n", "banner\r\na\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.replaced.size());
    LogView view;
    view.Append("before");
    view.Replace(c.replaced);
    view.Append("a");
    EXPECT_EQ(view.Text(), c.expected);
  }
}

class LoggerTest : public ::testing::Test {
 protected:
  // kStamp and kFileStamp are kTime written in the two stamp forms.
  static constexpr LocalTime kTime{12, 34, 56, 789};
  static constexpr std::string_view kStamp = "12:34:56 ";
  static constexpr std::string_view kFileStamp = "12:34:56.789 ";

  test::TempDir m_dir;
  FixedClock m_clock{kTime};
};

TEST_F(LoggerTest, EachOperationWritesItsScreenAndFileLine) {
  const struct {
    const char* name;
    // Message and MessageF reach only the screen. The FromThread forms also write the file, and
    // the file line is stamped even for FromThreadUnstamped.
    std::function<void(Logger&, const std::string&)> log;
    bool stamped, toFile;
  } operations[] = {
      {"Message", [](Logger& l, const std::string& s) { l.Message(s); }, true, false},
      {"MessageF", [](Logger& l, const std::string& s) { l.MessageF("%s", s.c_str()); }, true, false},
      {"FromThread", [](Logger& l, const std::string& s) { l.FromThread(s); }, true, true},
      {"FromThreadF", [](Logger& l, const std::string& s) { l.FromThreadF("%s", s.c_str()); }, true, true},
      {"FromThreadUnstamped", [](Logger& l, const std::string& s) { l.FromThreadUnstamped(s); }, false, true},
  };
  const std::string ascii = Digits(3000);
  const std::string chinese = Repeat("烧录", 6000);
  const struct {
    const char* name;
    std::string text, shown;
  } texts[] = {
      {"ends in newline", "hello\n", "hello\n"},
      {"exactly at the limit", Digits(kLogTextLimit), Digits(kLogTextLimit)},
      {"3000 bytes", ascii, ascii.substr(0, kLogTextLimit)},
      {"3-byte characters", chinese, chinese.substr(0, 2046)},
  };
  for (const auto& op : operations) {
    for (const auto& t : texts) {
      SCOPED_TRACE(std::string(op.name) + ", " + t.name);
      const std::string path = m_dir.Path(std::string(op.name) + "-" + t.name + ".log");
      RecordingPort port;
      // A fresh port and file for each combination, so exactly one line is expected.
      Logger logger(port, path, m_clock);
      op.log(logger, t.text);

      const std::string screen = (op.stamped ? std::string(kStamp) : std::string()) + t.shown;
      EXPECT_EQ(port.Lines(), std::vector<std::string>{screen});
      EXPECT_EQ(port.ViewText(), screen + "\r\n");
      EXPECT_TRUE(IsValidUtf8(port.ViewText()));
      if (op.toFile) {
        // The file gets the millisecond stamp and the same cut text, with no CR-LF added.
        EXPECT_EQ(ReadFile(path), std::string(kFileStamp) + t.shown);
      } else {
        EXPECT_FALSE(std::filesystem::exists(path));
      }
    }
  }
}

TEST_F(LoggerTest, FormatsPrintfArguments) {
  const std::string path = m_dir.Path("tq.log");
  RecordingPort port;
  Logger logger(port, path, m_clock);
  logger.FromThreadF("%s %dms\n", "写入", 125);
  logger.MessageF("%05.1f%% %04X", 3.14159, 0x2AU);
  // The cut applies to the formatted output: 3000 bytes become 2047 spaces.
  logger.FromThreadF("%3000d", 7);  // a short format whose output passes the limit

  const std::string padded = std::string(kLogTextLimit, ' ');
  EXPECT_EQ(port.Lines(), (std::vector<std::string>{"12:34:56 写入 125ms\n", "12:34:56 003.1% 002A",
                                                    std::string(kStamp) + padded}));
  EXPECT_EQ(ReadFile(path), "12:34:56.789 写入 125ms\n12:34:56.789 " + padded);
}

TEST_F(LoggerTest, ReplaceSetsTheWholeTextWithoutStampOrFile) {
  const std::string path = m_dir.Path("tq.log");
  RecordingPort port;
  Logger logger(port, path, m_clock);
  logger.Message("earlier");
  // The view holds only the replacement; the earlier line is gone. Message never writes the file,
  // so the file should still not exist.
  logger.Replace("USB发送错误!\n");
  EXPECT_EQ(port.ViewText(), "USB发送错误!\n");
  EXPECT_FALSE(std::filesystem::exists(path));
}

TEST_F(LoggerTest, LaterRunsAppendToTheSameFile) {
  const std::string path = m_dir.Path("tq.log");
  RecordingPort port;
  {
    // The second Logger on the same path appends instead of truncating. Its unstamped line still
    // carries a file stamp.
    const FixedClock evening({23, 59, 58, 500});
    Logger first(port, path, evening);
    first.FromThread("first run\n");
  }
  {
    const FixedClock morning({0, 0, 1, 7});
    Logger second(port, path, morning);
    second.FromThreadUnstamped("second run\n");
    second.FromThread("again\n");
  }
  EXPECT_EQ(ReadFile(path), "23:59:58.500 first run\n00:00:01.007 second run\n00:00:01.007 again\n");
}

TEST_F(LoggerTest, AFileThatCannotBeOpenedStillShowsTheScreenLine) {
  // One path lies in a directory that does not exist, and the other is a directory itself. Neither
  // can be opened as a file, and Logger must not create the missing directory.
  const std::string missingDir = m_dir.Path("missing/tq.log");
  const std::string directory = m_dir.Path("");
  for (const std::string& path : {missingDir, directory}) {
    SCOPED_TRACE(path);
    RecordingPort port;
    Logger logger(port, path, m_clock);
    logger.FromThread("stamped\n");
    logger.FromThreadUnstamped("plain\n");
    EXPECT_EQ(port.Lines(), (std::vector<std::string>{"12:34:56 stamped\n", "plain\n"}));
  }
  EXPECT_FALSE(std::filesystem::exists(m_dir.Path("missing")));
}

// Several programmers each have a logger, and all of them append to the one tq.log.
TEST_F(LoggerTest, ConcurrentThreadsOfSeveralLoggersKeepTheirLinesWholeAndInOrder) {
  constexpr int kThreads = 4;
  constexpr int kLinesPerThread = 200;
  const std::string path = m_dir.Path("tq.log");
  // 300 bytes of padding makes each line long enough that writes interleaving inside a line would
  // break the regex match.
  const std::string padding(300, '.');
  RecordingPort port;
  Logger first(port, path);  // the real clock, as the workers use it
  Logger second(port, path);

  // The latch starts all threads together so their writes overlap.
  std::latch start(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      // Threads 0 and 1 share first, and 2 and 3 share second. Even threads use the printf form,
      // odd ones the string form.
      Logger& logger = t < kThreads / 2 ? first : second;
      start.arrive_and_wait();
      for (int n = 0; n < kLinesPerThread; ++n) {
        if (t % 2 == 0) {
          logger.FromThreadF("T%d %d %s\n", t, n, padding.c_str());
        } else {
          logger.FromThread("T" + std::to_string(t) + " " + std::to_string(n) + " " + padding + "\n");
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();

  const std::regex fileLine(R"(\d\d:\d\d:\d\d\.\d\d\d T(\d) (\d+) \.{300})");
  const std::regex screenLine(R"(\d\d:\d\d:\d\d T(\d) (\d+) \.{300}\n)");
  // Every line must match whole. Each thread's numbers must run 0, 1, 2… without gaps or repeats.
  // The final check requires 200 lines from every thread.
  const auto checkOrder = [&](const std::vector<std::string>& lines, const std::regex& pattern) {
    std::vector<int> next(kThreads, 0);
    for (const std::string& line : lines) {
      std::smatch m;
      ASSERT_TRUE(std::regex_match(line, m, pattern)) << line;
      const int thread = std::stoi(m[1]);
      ASSERT_LT(thread, kThreads);
      EXPECT_EQ(std::stoi(m[2]), next[thread]) << "thread " << thread;
      ++next[thread];
    }
    EXPECT_EQ(next, std::vector<int>(kThreads, kLinesPerThread));
  };

  const std::optional<std::string> file = ReadFile(path);
  ASSERT_TRUE(file.has_value());
  std::vector<std::string> fileLines;
  std::istringstream in(*file);
  // getline drops the "\n", so the file pattern has none, while screen lines keep it.
  for (std::string line; std::getline(in, line);) fileLines.push_back(line);
  checkOrder(fileLines, fileLine);
  checkOrder(port.Lines(), screenLine);
}

TEST(SystemClock, GivesTheLocalTimeOfDayWithMilliseconds) {
  // A fixed zone eight hours east of UTC, given inline so no zone database is needed; a clock
  // reading UTC would be off by eight hours.
  const char* saved = std::getenv("TZ");
  // Copied before setenv, since a later setenv may invalidate the pointer getenv returned.
  const std::optional<std::string> oldZone = saved ? std::optional<std::string>(saved) : std::nullopt;
  ::setenv("TZ", "XST-8", 1);
  ::tzset();

  // "XST-8" is POSIX notation for eight hours east of UTC. For example, t = 0 gives 28800, which
  // is 08:00:00.
  const auto secondOfDay = [](std::time_t t) { return static_cast<int>((t + 8 * 3600) % 86400); };
  // Bracketed with the clock the implementation reads: time() uses a coarse clock that can
  // lag it by a few milliseconds across a second boundary.
  const auto wall = [] { return std::chrono::system_clock::to_time_t(std::chrono::system_clock::now()); };
  const int before = secondOfDay(wall());
  const LocalTime now = SystemClock().Now();
  const int after = secondOfDay(wall());
  const int got = now.hour * 3600 + now.minute * 60 + now.second;
  // `after < before` only across midnight.
  EXPECT_TRUE(before <= after ? (got >= before && got <= after) : (got >= before || got <= after))
      << before << " " << got << " " << after;

  bool sawMilliseconds = false;
  // Up to 200 reads one millisecond apart. A clock that always reported zero milliseconds would
  // fail here.
  for (int i = 0; i < 200 && !sawMilliseconds; ++i) {
    const LocalTime t = SystemClock().Now();
    EXPECT_GE(t.millisecond, 0);
    EXPECT_LE(t.millisecond, 999);
    sawMilliseconds = t.millisecond != 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_TRUE(sawMilliseconds);

  // Restores the caller's zone, or removes TZ, so later tests see the original setting.
  if (oldZone) {
    ::setenv("TZ", oldZone->c_str(), 1);
  } else {
    ::unsetenv("TZ");
  }
  ::tzset();
}

}  // namespace
}  // namespace torvex::link
