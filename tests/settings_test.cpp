/*
 * Tests for the settings layer: `ParseProfileInt` and `CutToChars` helpers, then `SettingsFile`,
 * which reads sections and keys from an INI-style file and rewrites it on each write. Each fixture
 * test writes TORVEX.ini into its own temporary directory, builds a `SettingsFile` on that path
 * and checks reads, the exact bytes on disk, and how many lines the failure callback received.
 * Several tests fork: some to drop root to user 65534 or set a file size limit that must not reach
 * the test runner, others to run writers in parallel. Forked checks come back as bits of the
 * child's exit code. The last tests check that writers in several processes or threads take turns,
 * so no key or value is lost or torn.
 */
#include "jobs/settings.h"

#include <gtest/gtest.h>
#include <iconv.h>
#include <grp.h>
#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "test_support.h"

namespace torvex::jobs {
namespace {

// `text` converted from UTF-8 to `to` by iconv; fails the test when a character has no mapping.
std::string Encode(std::string_view text, const char* to) {
  // iconv converts from UTF-8 to the named target; a failed open is caught only as a test failure,
  // and the code goes on.
  const iconv_t cd = ::iconv_open(to, "UTF-8");
  EXPECT_NE(cd, reinterpret_cast<iconv_t>(-1)) << to;
  // Four output bytes per input byte, plus slack, covers the targets used here: GBK and UTF-16LE
  // never need more.
  std::string out(text.size() * 4 + 16, '\0');
  char* in = const_cast<char*>(text.data());
  std::size_t inLeft = text.size();
  char* o = out.data();
  std::size_t outLeft = out.size();
  EXPECT_NE(::iconv(cd, &in, &inLeft, &o, &outLeft), static_cast<std::size_t>(-1)) << to;
  ::iconv_close(cd);
  // `outLeft` is the unused tail of the buffer, so trimming it leaves exactly the converted bytes.
  out.resize(out.size() - outLeft);
  return out;
}

std::string ReadWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // Binary mode and stream iterators keep every byte, CR and NUL included, so byte-for-byte checks
  // see the file as stored.
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string Repeat(std::string_view unit, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += unit;
  return out;
}

// Collects failure reports.
struct Reports {
  // The callback may fire from several threads at once, as in the concurrency test, so `lines` is
  // only touched under this mutex.
  std::mutex mutex;
  std::vector<std::string> lines;

  // The lambda captures `this`, so the `Reports` object must outlive every `SettingsFile` it is
  // handed to.
  SettingsFile::FailureReport Callback() {
    return [this](std::string_view line) {
      const std::lock_guard lock(mutex);
      lines.emplace_back(line);
    };
  }
  std::size_t Count() {
    const std::lock_guard lock(mutex);
    return lines.size();
  }
};

// Runs `body` in a forked child and gives its exit code, in which the child sets one bit per
// check that failed; -1 when the child did not exit normally.
template <typename Body>
int InChild(Body body) {
  const pid_t child = ::fork();
  if (child < 0) return -1;
  // `_exit` ends the child without running exit handlers or gtest teardown copied from the parent;
  // `body()` is truncated to 8 bits, so flags go up to 0x80.
  if (child == 0) ::_exit(body());
  int status = 0;
  // A failed wait or a death by signal gives -1, which callers reject with `ASSERT_GE(failed, 0)`
  // before reading any bits.
  if (::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

TEST(SettingsPaths, ExecutableDirectoryHoldsThisTest) {
  const std::filesystem::path dir = ExecutableDirectory();
  ASSERT_FALSE(dir.empty());
  // The test binary is named settings_test, so finding it proves the directory is the running
  // executable's own.
  EXPECT_TRUE(std::filesystem::exists(dir / "settings_test"));
  EXPECT_EQ(DefaultSettingsPath(), dir / "TORVEX.ini");
}

// The cases pin the integer rules: optional leading blanks, one sign immediately followed by
// digits, decimal digits up to the first other character, and clamping to the int range; "- 5" and
// "+-5" give 0 because no digit follows the sign.
TEST(ParseProfileInt, ConvertsLikeTheStoredIntegersAreRead) {
  const struct {
    std::string_view text;
    int value;
  } cases[] = {
      {"", 0},
      {"0", 0},
      {"5", 5},
      {"1234567", 1234567},
      {"  12", 12},
      {"\t 7", 7},
      {"+7", 7},
      {"-42", -42},
      {"12abc", 12},
      {"4.500", 4},
      {"0x10", 0},
      {"10", 10},  // decimal, unlike FREQ's own base-16 parse
      {"abc", 0},
      {"-", 0},
      {"- 5", 0},
      {"+-5", 0},
      {"1 2", 1},
      {"007", 7},
      {"2147483647", INT_MAX},
      {"2147483648", INT_MAX},
      {"-2147483648", INT_MIN},
      {"-2147483649", INT_MIN},
      {"99999999999999999999999", INT_MAX},
  };
  // The text is quoted in the message so cases with leading blanks or empty text stay readable.
  for (const auto& c : cases) EXPECT_EQ(ParseProfileInt(c.text), c.value) << '"' << c.text << '"';
}

// `CutToChars` keeps at most `chars` UTF-8 characters and never splits one; "a烧b录" cut to 3 keeps
// 1+3+1 = 5 bytes.
TEST(CutToChars, CountsCharactersNotBytes) {
  const struct {
    std::string_view text;
    std::size_t chars;
    std::string_view cut;
  } cases[] = {
      {"abc", 5, "abc"},
      {"abc", 3, "abc"},
      {"abc", 2, "ab"},
      {"烧录文件", 2, "烧录"},
      {"a烧b录", 3, "a烧b"},
      {"😀x", 1, "😀"},  // four bytes, one character
      {"烧", 0, ""},
      {"", 3, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(CutToChars(c.text, c.chars), c.cut) << c.text << " / " << c.chars;
}

// Each test gets a fresh `TempDir`; `WriteFile` replaces TORVEX.ini, and `Contents` reads its
// current bytes.
class SettingsFileTest : public ::testing::Test {
 protected:
  std::string WriteFile(const std::string& content) { return m_dir.Write("TORVEX.ini", content); }
  std::string FilePath() const { return m_dir.Path("TORVEX.ini"); }
  std::string Contents() const { return ReadWhole(FilePath()); }

  test::TempDir m_dir;
  Reports m_reports;
};

// The file checks that lines before any section are ignored, the first copy of a duplicated key or
// section wins, section names are trimmed, and an unmatched quote stays part of the value.
TEST_F(SettingsFileTest, NamesAreCaseInsensitiveAndValuesAreTrimmedAndUnquoted) {
  WriteFile(
      "orphan=before any section\n"
      "[TORVEX]\n"
      "DEVICE=CHIPK2B4\n"
      "  VOL  =  4.500  \n"
      "Quoted=\" padded \"\n"
      "Single='x'\n"
      "Half=\"open\n"
      "; comment line\n"
      "no equals sign\n"
      "DEVICE=second copy is never read\n"
      "Empty=\n"
      "[ OpenFile ]\n"
      "FileOpenPath=wrong section\n"
      "[torvex]\n"
      "Later=duplicate sections are never read\n");
  // Section and key are matched regardless of case, as the mixed-case lookups below show.
  const SettingsFile file(FilePath());
  const struct {
    std::string_view section, key, value;
  } cases[] = {
      {"TORVEX", "DEVICE", "CHIPK2B4"},
      {"torvex", "device", "CHIPK2B4"},
      {"ToRvEx", "Device", "CHIPK2B4"},
      {"TORVEX", "vol", "4.500"},
      {"TORVEX", "QUOTED", " padded "},
      {"TORVEX", "Single", "x"},
      {"TORVEX", "Half", "\"open"},
      {"TORVEX", "Empty", ""},
      {"OPENFILE", "fileopenpath", "wrong section"},
      {"TORVEX", "FileOpenPath", "<none>"},
      {"TORVEX", "Later", "<none>"},
      {"TORVEX", "orphan", "<none>"},
      {"TORVEX", "no equals sign", "<none>"},
      {"GENERALFUNCTION", "UNIQUECODE", "<none>"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(file.ReadString(c.section, c.key, "<none>"), c.value) << c.section << '/' << c.key;
  }
  // With no fallback given, a missing key reads as the empty string.
  EXPECT_EQ(file.ReadString("TORVEX", "FileOpenPath"), "");
}

// Reading a file that is not there must neither fail nor create it; both reads and the final
// `Exists` check cover that.
TEST_F(SettingsFileTest, MissingFileReadsAsFallbackAndIsNotCreatedByReading) {
  const SettingsFile file(FilePath());
  EXPECT_FALSE(file.Exists());
  EXPECT_EQ(file.ReadString("TORVEX", "DEVICE"), "");
  EXPECT_EQ(file.ReadString("TORVEX", "DEVICE", "CHIPK2C7"), "CHIPK2C7");
  EXPECT_EQ(file.ReadInt("TORVEX", "QC_IN"), 0);
  EXPECT_EQ(file.ReadInt("TORVEX", "QC_IN", 9), 9);
  EXPECT_FALSE(file.Exists());
}

// A key that is present but empty or non-numeric parses to 0 rather than the fallback; only a
// missing key or section gives 7.
TEST_F(SettingsFileTest, IntegersUseTheFallbackOnlyWhenTheKeyIsMissing) {
  WriteFile("[TORVEX]\nQC_IN=1\nFREQ=10\nVOL=4.500\nGarbage=abc\nEmpty=\nNeg= -3x\n");
  const SettingsFile file(FilePath());
  EXPECT_EQ(file.ReadInt("TORVEX", "QC_IN", 7), 1);
  // FREQ=10 reads as ten here: `ReadInt` parses decimal whatever a caller later does with the
  // text.
  EXPECT_EQ(file.ReadInt("TORVEX", "FREQ", 7), 10);
  EXPECT_EQ(file.ReadInt("TORVEX", "VOL", 7), 4);
  EXPECT_EQ(file.ReadInt("TORVEX", "Garbage", 7), 0);
  EXPECT_EQ(file.ReadInt("TORVEX", "Empty", 7), 0);
  EXPECT_EQ(file.ReadInt("TORVEX", "Neg", 7), -3);
  EXPECT_EQ(file.ReadInt("TORVEX", "Missing", 7), 7);
  EXPECT_EQ(file.ReadInt("NoSuchSection", "QC_IN", 7), 7);
}

// Values are cut to 259 characters: 300 ASCII or 300 three-byte characters both come back as 259
// of them.
TEST_F(SettingsFileTest, ValuesAreCutByCharactersAtTheReadLimit) {
  const std::string ascii = Repeat("a", 300);
  const std::string chinese = Repeat("烧", 300);
  // 258 ASCII letters plus one 录 make exactly 259 characters, so the second 录 is the first one
  // cut.
  const std::string mixed = Repeat("a", 258) + "录录";  // limit falls just after the first 录
  WriteFile("[TORVEX]\nA=" + ascii + "\nC=" + chinese + "\nM=" + mixed + "\nExact=" + Repeat("录", 259) + "\n");
  const SettingsFile file(FilePath());
  EXPECT_EQ(file.ReadString("TORVEX", "A"), Repeat("a", 259));
  EXPECT_EQ(file.ReadString("TORVEX", "C"), Repeat("烧", 259));
  EXPECT_EQ(file.ReadString("TORVEX", "M"), Repeat("a", 258) + "录");
  EXPECT_EQ(file.ReadString("TORVEX", "Exact"), Repeat("录", 259));
  // The fallback is cut to the same limit as a stored value.
  EXPECT_EQ(file.ReadString("TORVEX", "Missing", chinese), Repeat("烧", 259));
  // Integers see the cut text, as the fixed buffer did.
  WriteFile("[TORVEX]\nN=" + Repeat("0", 258) + "12\n");
  // 258 zeros and "12" are 260 characters; the cut leaves 258 zeros and "1", which parses to 1.
  EXPECT_EQ(file.ReadInt("TORVEX", "N"), 1);
}

// The same content in every encoding a settings file may arrive in.
TEST_F(SettingsFileTest, ReadsFilesOfTheWindowsToolInEveryEncoding) {
  // CRLF line ends, backslash paths and Chinese text together exercise line splitting and the
  // decoding step in each encoding.
  const std::string text =
      "[TORVEX]\r\n"
      "FileOpenPath=D:\\烧录\\固件 V1.hex\r\n"
      "VOL=4.500\r\n"
      "[GENERALFUNCTION]\r\n"
      "CORRESPONDCHIP=芯片一,芯片二\r\n"
      "[OpenFile]\r\n"
      "FileCountHex=2\r\n"
      "FilePathHex=D:\\烧录\\a.hex?E:\\工程\\b.hex?\r\n";
  const struct {
    const char* name;
    std::string bytes;
  } encodings[] = {
      {"UTF-8", text},
      {"UTF-8 with BOM", "\xEF\xBB\xBF" + text},
      {"GBK", Encode(text, "CP936")},
      {"UTF-16LE with BOM", "\xFF\xFE" + Encode(text, "UTF-16LE")},
  };
  for (const auto& e : encodings) {
    SCOPED_TRACE(e.name);
    WriteFile(e.bytes);
    SettingsFile file(FilePath());
    EXPECT_EQ(file.ReadString("TORVEX", "FileOpenPath"), "D:\\烧录\\固件 V1.hex");
    EXPECT_EQ(file.ReadString("TORVEX", "VOL"), "4.500");
    EXPECT_EQ(file.ReadString("GENERALFUNCTION", "CORRESPONDCHIP"), "芯片一,芯片二");
    // Hex path list entries end with '?', and FileCountHex=2 says how many to take.
    const PathListRead hex = file.LoadPathList(PathList::Hex);
    EXPECT_FALSE(hex.discarded);
    EXPECT_EQ(hex.entries, (std::vector<std::string>{"D:\\烧录\\a.hex", "E:\\工程\\b.hex"}));
  }
}

TEST_F(SettingsFileTest, GbkFileIsWrittenBackAsUtf8KeepingItsTextAndLineEnds) {
  // Guards the test: if CP936 gave the same bytes as UTF-8, the rewrite below would prove nothing.
  ASSERT_NE(Encode("烧录", "CP936"), "烧录");  // really different bytes
  const std::string original =
      "[TORVEX]\r\n"
      "FileOpenPath=D:\\烧录\\固件.hex\r\n"
      "DEVICE=CHIPK2B4\r\n";
  WriteFile(Encode(original, "CP936"));
  SettingsFile file(FilePath(), m_reports.Callback());
  // After one write the whole file is stored as UTF-8, the untouched Chinese path included, and
  // each CRLF line end stays as it was.
  ASSERT_TRUE(file.WriteString("TORVEX", "DEVICE", "CHIPK2C7"));
  EXPECT_EQ(Contents(),
            "[TORVEX]\r\n"
            "FileOpenPath=D:\\烧录\\固件.hex\r\n"
            "DEVICE=CHIPK2C7\r\n");
  EXPECT_EQ(file.ReadString("TORVEX", "FileOpenPath"), "D:\\烧录\\固件.hex");
  EXPECT_EQ(m_reports.Count(), 0U);
}

// Undecodable bytes must only spoil their own value, not make the reader drop the lines after
// them.
TEST_F(SettingsFileTest, BytesThatAreNeitherUtf8NorGbkDoNotHideTheRest) {
  // 0x81 0x20 is a GBK lead byte with an impossible trail byte.
  WriteFile("[TORVEX]\nBad=x\x81 y\nVOL=4.500\n");
  const SettingsFile file(FilePath());
  EXPECT_EQ(file.ReadString("TORVEX", "VOL"), "4.500");
  // The undecodable lead byte is replaced by the bytes shown, while the space and letters after it
  // are kept.
  EXPECT_EQ(file.ReadString("TORVEX", "Bad"), "x\xEF\xBF\xBD y");
}

TEST_F(SettingsFileTest, CreatesFileSectionAndKeyAndRoundTripsValues) {
  SettingsFile file(FilePath(), m_reports.Callback());
  // Writing to a missing file creates it with the section header and key, using plain '\n' line
  // ends.
  ASSERT_TRUE(file.WriteString("TORVEX", "UIDD", "FFFFFFFF"));
  EXPECT_TRUE(file.Exists());
  EXPECT_EQ(Contents(), "[TORVEX]\nUIDD=FFFFFFFF\n");

  // These values include leading and trailing blanks and surrounding quotes, which the reader
  // would strip, so they only read back unchanged if the writer stores them in a form that
  // protects them.
  const std::string values[] = {
      "/home/用户/烧录文件/固件 (新).hex",
      "C:\\工程\\diduz.hex",
      "",
      " leading blank",
      "trailing blank\t",
      "\"quoted\"",
      "'single'",
      "\"",
      "a=b;c[d]",
      Repeat("录", 259),
  };
  for (const std::string& value : values) {
    ASSERT_TRUE(file.WriteString("TORVEX", "FileOpenPath", value));
    EXPECT_EQ(file.ReadString("TORVEX", "FileOpenPath"), value);
  }
  // `WriteInt` stores plain decimal text, so the same key reads back as "5" through `ReadString`.
  ASSERT_TRUE(file.WriteInt("TORVEX", "FREQ", 5));
  ASSERT_TRUE(file.WriteInt("TORVEX", "Neg", -12));
  EXPECT_EQ(file.ReadString("TORVEX", "FREQ"), "5");
  EXPECT_EQ(file.ReadInt("TORVEX", "Neg"), -12);
  EXPECT_EQ(m_reports.Count(), 0U);
}

// Writes touch only their own line: other lines, blank lines, comments and spacing stay byte for
// byte.
TEST_F(SettingsFileTest, WritingKeepsEverythingElseInPlace) {
  WriteFile(
      "; written by hand\n"
      "[TORVEX]\n"
      "device=CHIPK2B4\n"
      "VOL=4.500\n"
      "\n"
      "[GENERALFUNCTION]\n"
      "UNIQUECODE=1\n"
      "ORIGINALCHIP=ZEDI2R4,F2N31\n"
      "\n"
      "[Other]\n"
      "kept = as typed \n");
  SettingsFile file(FilePath(), m_reports.Callback());
  // An existing key is replaced in place and keeps its own spelling (lower-case "device") even
  // when written in upper case.
  ASSERT_TRUE(file.WriteString("torvex", "DEVICE", "CHIPK2C7"));  // existing key, other case
  // A new key goes after the last key of its section, ahead of the blank line that ends it.
  ASSERT_TRUE(file.WriteString("TORVEX", "UIDD", "0000ABCD"));    // new key
  ASSERT_TRUE(file.WriteString("GENERALFUNCTION", "CUSTOMCHIPS", "2"));
  // A section that does not exist yet is appended at the end of the file.
  ASSERT_TRUE(file.WriteString("OpenFile", "FileCountHex", "0"));  // new section
  EXPECT_EQ(Contents(),
            "; written by hand\n"
            "[TORVEX]\n"
            "device=CHIPK2C7\n"
            "VOL=4.500\n"
            "UIDD=0000ABCD\n"
            "\n"
            "[GENERALFUNCTION]\n"
            "UNIQUECODE=1\n"
            "ORIGINALCHIP=ZEDI2R4,F2N31\n"
            "CUSTOMCHIPS=2\n"
            "\n"
            "[Other]\n"
            "kept = as typed \n"
            "[OpenFile]\n"
            "FileCountHex=0\n");
  EXPECT_EQ(m_reports.Count(), 0U);
}

// A line break in a value, '=' or a leading '[' in a key, ']' in a section, or an empty name would
// all change the file's structure if written, so each write is refused.
TEST_F(SettingsFileTest, WritesThatCannotBeStoredLeaveTheFileAlone) {
  const std::string before = "[TORVEX]\nVOL=4.500\n";
  WriteFile(before);
  SettingsFile file(FilePath(), m_reports.Callback());
  const struct {
    std::string_view section, key, value;
  } cases[] = {
      {"TORVEX", "VOL", "4.500\n[OTHER]"},
      {"TORVEX", "VOL", "a\rb"},
      {"TORVEX", "A=B", "x"},
      {"TORVEX", "[KEY", "x"},
      {"TORVEX", "", "x"},
      {"TOR]VEX", "VOL", "x"},
      {"", "VOL", "x"},
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(file.WriteString(c.section, c.key, c.value)) << c.section << '/' << c.key;
  }
  EXPECT_EQ(Contents(), before);
  // Seven refused writes in a row give a single report, and that report names the file.
  ASSERT_EQ(m_reports.Count(), 1U);
  EXPECT_NE(m_reports.lines[0].find(FilePath()), std::string::npos) << m_reports.lines[0];
}

// Places where a write fails even for root.
TEST_F(SettingsFileTest, FailedWriteIsReportedOnceAndNeverThrows) {
  const std::string regular = m_dir.Write("plain-file", "not a directory");
  std::filesystem::create_directory(m_dir.Path("a-directory"));
  const struct {
    std::string path;
    std::string_view reason;
  } cases[] = {
      {regular + "/TORVEX.ini", "Not a directory"},
      {m_dir.Path("a-directory"), "Is a directory"},
      {"/proc/torvex-no-such-dir/TORVEX.ini", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    Reports reports;
    std::string readInsideReport;
    // `self` is set after construction so the callback can call back into the same object.
    SettingsFile* self = nullptr;
    SettingsFile file(c.path, [&](std::string_view line) {
      reports.Callback()(line);
      // Reading from inside the report checks that the callback runs when the object can take
      // another call, not while it holds its own lock.
      readInsideReport = self->ReadString("TORVEX", "VOL", "fallback");  // must not deadlock
    });
    self = &file;
    EXPECT_FALSE(file.WriteString("TORVEX", "VOL", "4.500"));
    EXPECT_FALSE(file.WriteInt("TORVEX", "FREQ", 5));
    EXPECT_FALSE(file.SavePathList(PathList::Hex, std::vector<std::string>{"a.hex"}));
    // Nothing was stored, so the read falls back.
    EXPECT_EQ(file.ReadString("TORVEX", "VOL", "fallback"), "fallback");
    // Three failed writes of different kinds still give one report.
    ASSERT_EQ(reports.Count(), 1U);
    const std::string& line = reports.lines[0];
    EXPECT_NE(line.find(c.path), std::string::npos) << line;
    // For the /proc case the reason is empty; `find("")` returns 0, so only the path is checked
    // there.
    EXPECT_NE(line.find(c.reason), std::string::npos) << line;
    // The report must be a single line.
    EXPECT_EQ(line.find('\n'), std::string::npos) << line;
    EXPECT_EQ(readInsideReport, "fallback");
  }
  // The plain file used as a would-be directory must not be touched by any of the failed writes.
  EXPECT_EQ(ReadWhole(regular), "not a directory");
}

// Root may write a read-only file, and CI runs the tests as root: the refusal is checked in a
// child process that has become an ordinary user (nobody) first. The child reports the checks
// that failed as bits of its exit code.
TEST_F(SettingsFileTest, ReadOnlyFileRefusesWritesForOrdinaryUsers) {
  // 0x80 marks a failure to drop root, kept apart from the four check bits below it.
  constexpr int kNoUser = 0x80;
  enum : int { kFirstWrite = 1, kSecondWrite = 2, kValueChanged = 4, kReportCount = 8 };
  WriteFile("[TORVEX]\nVOL=4.500\n");
  ASSERT_EQ(::chmod(FilePath().c_str(), 0444), 0);
  if (::geteuid() == 0) {  // the user's own file in the user's own directory
    // Under root, handing the directory and file to 65534 makes them that user's own, so only the
    // 0444 mode can block the write.
    ASSERT_EQ(::chown(m_dir.Path(".").c_str(), 65534, 65534), 0);
    ASSERT_EQ(::chown(FilePath().c_str(), 65534, 65534), 0);
  }
  const int failed = InChild([this]() -> int {
    // Groups and gid are dropped first: after `setuid` a non-root process may no longer change
    // them.
    if (::geteuid() == 0 && (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0)) {
      return kNoUser;
    }
    // The child's `m_reports` is its own copy after the fork, so its count reaches the parent only
    // through the exit bits.
    SettingsFile file(FilePath(), m_reports.Callback());
    int bits = 0;
    if (file.WriteString("TORVEX", "VOL", "4.800")) bits |= kFirstWrite;
    // The second write checks that a write refused earlier is still refused.
    if (file.WriteString("TORVEX", "VOL", "4.900")) bits |= kSecondWrite;
    if (file.ReadString("TORVEX", "VOL") != "4.500") bits |= kValueChanged;
    if (m_reports.Count() != 1U) bits |= kReportCount;
    return bits;
  });
  ASSERT_GE(failed, 0);
  ASSERT_NE(failed, kNoUser) << "could not become user 65534";
  EXPECT_EQ(failed & kFirstWrite, 0) << "the first write went through";
  EXPECT_EQ(failed & kSecondWrite, 0) << "the second write went through";
  EXPECT_EQ(failed & kValueChanged, 0) << "the stored value changed";
  EXPECT_EQ(failed & kReportCount, 0) << "not exactly one failure report";
  EXPECT_EQ(Contents(), "[TORVEX]\nVOL=4.500\n");
}

// A settings file the user may write in a directory that takes no new files (set up so by an
// administrator) is rewritten in place, as it always was, rather than refused. As nobody in a
// child, since root may create files anywhere.
TEST_F(SettingsFileTest, WritableFileInAClosedDirectoryIsRewrittenInPlace) {
  // 0x80 again means the child could not become user 65534.
  enum : int { kWriteFailed = 1, kValueNotStored = 2, kReported = 4, kNoUser = 0x80 };
  const std::string dir = m_dir.Path("closed");
  std::filesystem::create_directory(dir);
  const std::string path = dir + "/TORVEX.ini";
  // Writing the file before the directory is closed is what lets it exist inside it.
  std::ofstream(path) << "[TORVEX]\nVOL=4.500\n";
  if (::geteuid() == 0) {
    ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
  }
  // m_dir gets 0755 so user 65534 can pass through it into "closed".
  ASSERT_EQ(::chmod(m_dir.Path(".").c_str(), 0755), 0);
  // With 0555 no new entry can be made in "closed", so a write that needs a second file there
  // cannot work; the write must go to the file itself.
  ASSERT_EQ(::chmod(dir.c_str(), 0555), 0);
  const int failed = InChild([&]() -> int {
    if (::geteuid() == 0 && (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0)) {
      return kNoUser;
    }
    SettingsFile file(path, m_reports.Callback());
    int bits = 0;
    if (!file.WriteString("TORVEX", "VOL", "4.800")) bits |= kWriteFailed;
    if (file.ReadString("TORVEX", "VOL") != "4.800") bits |= kValueNotStored;
    if (m_reports.Count() != 0U) bits |= kReported;
    return bits;
  });
  ::chmod(dir.c_str(), 0755);
  ASSERT_GE(failed, 0);
  ASSERT_NE(failed, kNoUser) << "could not become user 65534";
  EXPECT_EQ(failed, 0) << "write failed (1), value not stored (2), failure reported (4)";
  EXPECT_EQ(ReadWhole(path), "[TORVEX]\nVOL=4.800\n");
}

// A write that the system cuts short half-way (here a file size limit, as a full disk or a
// quota would) leaves the old file byte for byte and no temporary file behind, and says so.
// In a child, so the limit stays there; it reports failed checks as bits of its exit code.
TEST_F(SettingsFileTest, WriteCutShortLeavesTheOldFileWhole) {
  enum : int { kWriteWentThrough = 1, kNotFlagged = 2, kReportCount = 4, kNoLimit = 0x80 };
  // At over 3000 bytes the rewrite cannot fit under the 2048-byte limit set in the child, so it
  // fails part-way.
  std::string before = "[TORVEX]\r\nDEVICE=CHIPK2B4\r\nVOL=4.500\r\n[OpenFile]\r\nFileCountHex=10\r\nFilePathHex=";
  // Ten entries of about 330 characters each: the long path list is what pushes the file over the
  // limit.
  for (int i = 0; i < 10; ++i) before += "/home/operator/firmware/line-" + std::to_string(i) + "/" + Repeat("x", 300) + "?";
  before += "\r\n[GENERALFUNCTION]\r\nUNIQUECODE=0\r\n";
  ASSERT_GT(before.size(), 3000U);
  WriteFile(before);
  const int failed = InChild([this]() -> int {
    ::signal(SIGXFSZ, SIG_IGN);  // the write then fails with EFBIG instead of ending the process
    // The soft and hard limits are both 2048 bytes, and they only apply in the forked child.
    const struct rlimit limit {2048, 2048};
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) return kNoLimit;
    SettingsFile file(FilePath(), m_reports.Callback());
    int bits = 0;
    if (file.WriteString("TORVEX", "VOL", "4.800")) bits |= kWriteWentThrough;
    // The second failed write, right after the first, must not add another report.
    if (file.WriteString("TORVEX", "UIDD", "12345678")) bits |= kWriteWentThrough;
    if (!file.AnyWriteFailed()) bits |= kNotFlagged;
    if (m_reports.Count() != 1U) bits |= kReportCount;
    return bits;
  });
  ASSERT_GE(failed, 0);
  ASSERT_NE(failed, kNoLimit);
  EXPECT_EQ(failed & kWriteWentThrough, 0) << "a write reported success";
  EXPECT_EQ(failed & kNotFlagged, 0) << "AnyWriteFailed() stayed false";
  EXPECT_EQ(failed & kReportCount, 0) << "not exactly one report for the two failed writes";
  EXPECT_EQ(Contents(), before);
  // Listing the directory catches any temporary or partial file the failed writes left behind.
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(m_dir.Path("."))) {
    names.push_back(entry.path().filename().string());
  }
  EXPECT_EQ(names, std::vector<std::string>{"TORVEX.ini"}) << "a temporary file was left behind";

  // Without the limit the same object writes again, and a new run of failures is reported anew.
  SettingsFile file(FilePath(), m_reports.Callback());
  EXPECT_FALSE(file.AnyWriteFailed());
  EXPECT_TRUE(file.WriteString("TORVEX", "VOL", "4.800"));
  EXPECT_FALSE(file.AnyWriteFailed());
  EXPECT_EQ(file.ReadString("TORVEX", "VOL"), "4.800");
}

// The file is replaced, not rewritten, yet keeps what the user set: its mode, and a symbolic
// link stays a link to the file it named.
TEST_F(SettingsFileTest, ReplacedFileKeepsItsModeAndLinks) {
  WriteFile("[TORVEX]\nVOL=4.500\n");
  // 0640 differs from the usual default, so the mode check below shows it was carried over.
  ASSERT_EQ(::chmod(FilePath().c_str(), 0640), 0);
  SettingsFile file(FilePath(), m_reports.Callback());
  ASSERT_TRUE(file.WriteString("TORVEX", "VOL", "4.800"));
  struct stat st {};
  ASSERT_EQ(::stat(FilePath().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640U);

  const std::string link = m_dir.Path("link.ini");
  std::filesystem::create_symlink(FilePath(), link);
  SettingsFile viaLink(link, m_reports.Callback());
  // Writing through the link must update the file it points to and leave the link in place.
  ASSERT_TRUE(viaLink.WriteString("TORVEX", "FREQ", "3"));
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  EXPECT_EQ(Contents(), "[TORVEX]\nVOL=4.800\nFREQ=3\n");
  EXPECT_EQ(m_reports.Count(), 0U);
}

// The window and torvex-cli on one file: each process reads, changes one key and writes back;
// the lock makes them take turns, so no process writes back a file without another's keys.
TEST_F(SettingsFileTest, WritersInSeveralProcessesTakeTurns) {
  // Four processes each add 30 keys, 120 in all; any writer that rewrote a stale copy would drop
  // another process's keys.
  constexpr int kProcesses = 4;
  constexpr int kKeys = 30;
  WriteFile("[TORVEX]\nVOL=4.500\n");
  std::vector<pid_t> children;
  for (int p = 0; p < kProcesses; ++p) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // A no-op callback, since the parent's `Reports` would be a separate copy in each child
      // anyway.
      SettingsFile file(FilePath(), [](std::string_view) {});
      int failed = 0;
      for (int k = 0; k < kKeys; ++k) {
        if (!file.WriteInt("TORVEX", "P" + std::to_string(p) + "K" + std::to_string(k), k)) ++failed;
      }
      ::_exit(failed == 0 ? 0 : 1);
    }
    children.push_back(child);
  }
  for (const pid_t child : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
  }
  SettingsFile file(FilePath());
  int missing = 0;
  for (int p = 0; p < kProcesses; ++p) {
    for (int k = 0; k < kKeys; ++k) {
      // A fallback of -1 can never equal `k`, so a missing key counts as lost.
      if (file.ReadInt("TORVEX", "P" + std::to_string(p) + "K" + std::to_string(k), -1) != k) ++missing;
    }
  }
  EXPECT_EQ(missing, 0) << "keys lost to a writer that did not wait its turn";
  // VOL was never written by the children and must survive all 120 rewrites.
  EXPECT_EQ(file.ReadString("TORVEX", "VOL"), "4.500");
}

TEST_F(SettingsFileTest, PathListsTakeAsManyEntriesAsTheCountSays) {
  // 27 entries of 99 characters plus '?' make 2700 characters, far beyond the read limit, so the
  // cut text ends without its full set of terminators.
  const std::string longList = Repeat(Repeat("录", 99) + "?", 27);  // 2700 characters
  const struct {
    const char* what;
    std::string count, paths;
    std::vector<std::string> entries;
    bool discarded;
  } cases[] = {
      {"two of two", "2", "C:\\a.hex?D:\\b.hex?", {"C:\\a.hex", "D:\\b.hex"}, false},
      {"two of three", "2", "C:\\a.hex?D:\\b.hex?E:\\c.hex?", {"C:\\a.hex", "D:\\b.hex"}, false},
      {"no ? at all", "1", "C:\\a.hex", {}, true},
      {"last one unterminated", "2", "C:\\a.hex?D:\\b.hex", {}, true},
      {"empty entry stops taking", "2", "C:\\a.hex??D:\\b.hex?", {}, true},
      {"starts with ?", "1", "?C:\\a.hex?", {}, true},
      {"count zero", "0", "C:\\a.hex?", {}, false},
      {"both missing", "", "", {}, false},
      {"garbage count", "x", "C:\\a.hex?", {}, false},
      {"negative count", "-1", "", {}, true},
      {"more than the read limit", "27", longList, {}, true},
      {"chinese", "1", "/home/用户/固件.hex?", {"/home/用户/固件.hex"}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    WriteFile("[TORVEX]\nDEVICE=CHIPK2B4\n[OpenFile]\nFileCountHex=" + c.count + "\nFilePathHex=" + c.paths +
              "\nFileCountBin=1\nFilePathBin=x.bin?\n");
    SettingsFile file(FilePath(), m_reports.Callback());
    const PathListRead read = file.LoadPathList(PathList::Hex);
    EXPECT_EQ(read.entries, c.entries);
    EXPECT_EQ(read.discarded, c.discarded);
    // A discarded list is cleared on disk: both its keys are left empty while the Bin keys stay as
    // they were.
    if (c.discarded) {
      EXPECT_EQ(Contents(),
                "[TORVEX]\nDEVICE=CHIPK2B4\n[OpenFile]\nFileCountHex=\nFilePathHex=\n"
                "FileCountBin=1\nFilePathBin=x.bin?\n");
    }
    // Each list has its own pair of keys, so clearing the Hex list leaves the Bin list readable.
    EXPECT_EQ(file.LoadPathList(PathList::Bin).entries, std::vector<std::string>{"x.bin"});
  }
  // Clearing a bad list is a successful write, so no failure is reported.
  EXPECT_EQ(m_reports.Count(), 0U);
}

TEST_F(SettingsFileTest, SavedPathListsReadBackWhole) {
  SettingsFile file(FilePath(), m_reports.Callback());
  const struct {
    PathList list;
    std::string_view countKey, pathKey;
  } lists[] = {
      {PathList::Hex, "FileCountHex", "FilePathHex"},
      {PathList::Bin, "FileCountBin", "FilePathBin"},
      {PathList::Eeprom, "FileCountEEprom", "FilePathEEprom"},
      {PathList::InitConfig, "FileCountInitConfig", "FilePathInitConfig"},
  };
  for (const auto& l : lists) {
    // The leading blank in " spaced.hex" must survive both the save and the load.
    const std::vector<std::string> entries{"/数据/新.hex", " spaced.hex"};
    ASSERT_TRUE(file.SavePathList(l.list, entries));
    EXPECT_EQ(file.ReadString("OpenFile", l.countKey), "2");
    // Each saved entry is followed by '?', including the last, and the count is written as decimal
    // text.
    EXPECT_EQ(file.ReadString("OpenFile", l.pathKey, {}), "/数据/新.hex? spaced.hex?");
    EXPECT_EQ(file.LoadPathList(l.list).entries, entries);
  }

  // Entries the format cannot hold are left out; the oldest go once the text would be cut.
  const std::string long1 = Repeat("烧", 1000);
  const std::string long2 = Repeat("录", 1000);
  const std::string long3 = Repeat("文", 1000);
  const std::vector<std::string> entries{"", "a?b.hex", long1, "line\nbreak", long2, long3};
  ASSERT_TRUE(file.SavePathList(PathList::Hex, entries));
  const PathListRead read = file.LoadPathList(PathList::Hex);
  EXPECT_FALSE(read.discarded);
  // Of the three 1000-character entries only the first two come back, so entries are given up from
  // the end of the vector until the stored text fits.
  EXPECT_EQ(read.entries, (std::vector<std::string>{long1, long2}));

  // Saving an empty vector writes a count of "0", which loads as a valid empty list.
  ASSERT_TRUE(file.SavePathList(PathList::Hex, std::vector<std::string>{}));
  EXPECT_EQ(file.ReadString("OpenFile", "FileCountHex"), "0");
  const PathListRead none = file.LoadPathList(PathList::Hex);
  EXPECT_TRUE(none.entries.empty());
  EXPECT_FALSE(none.discarded);
  EXPECT_EQ(m_reports.Count(), 0U);
}

// Job threads read while the user-interface thread writes; every read sees one whole value.
TEST_F(SettingsFileTest, ConcurrentReadsAndWritesSeeWholeValues) {
  SettingsFile file(FilePath(), m_reports.Callback());
  // Every VOL value and every history the writers store is listed here, so a reader can tell a
  // whole value from a torn or missing one.
  const std::vector<std::string> vols{"4.500", "4.480", "4.520"};
  const std::vector<std::vector<std::string>> histories{{"/烧录/a.hex"}, {"/烧录/b.hex", "/烧录/c.hex"}};
  ASSERT_TRUE(file.WriteString("TORVEX", "VOL", vols[0]));
  ASSERT_TRUE(file.WriteInt("TORVEX", "FREQ", 0));
  ASSERT_TRUE(file.SavePathList(PathList::Hex, histories[0]));

  std::atomic<bool> stop{false};
  std::atomic<int> bad{0};
  std::vector<std::thread> threads;
  // Two writer threads each run 150 rounds of three writes, on keys the readers poll the whole
  // time.
  for (int w = 0; w < 2; ++w) {
    threads.emplace_back([&, w] {
      for (int i = 0; i < 150; ++i) {
        if (!file.WriteString("TORVEX", "VOL", vols[static_cast<std::size_t>(i + w) % vols.size()])) ++bad;
        // `i % 9` keeps FREQ within 0 to 8, the range the readers accept.
        if (!file.WriteInt("TORVEX", "FREQ", i % 9)) ++bad;
        if (!file.SavePathList(PathList::Hex, histories[static_cast<std::size_t>(i) % 2])) ++bad;
      }
    });
  }
  for (int r = 0; r < 3; ++r) {
    threads.emplace_back([&] {
      // Readers loop until both writers are joined, so every read overlaps some write.
      while (!stop.load()) {
        const std::string vol = file.ReadString("TORVEX", "VOL");
        const int freq = file.ReadInt("TORVEX", "FREQ", -1);
        const PathListRead hex = file.LoadPathList(PathList::Hex);
        if (std::find(vols.begin(), vols.end(), vol) == vols.end()) ++bad;
        if (freq < 0 || freq > 8) ++bad;
        // A list read part-way through a rewrite would be discarded or match neither history.
        if (hex.discarded || (hex.entries != histories[0] && hex.entries != histories[1])) ++bad;
      }
    });
  }
  threads[0].join();
  threads[1].join();
  // Setting `stop` only after both writers finish is what makes the readers cover the whole write
  // period.
  stop = true;
  for (std::size_t i = 2; i < threads.size(); ++i) threads[i].join();
  EXPECT_EQ(bad.load(), 0);
  EXPECT_EQ(m_reports.Count(), 0U);
}

}  // namespace
}  // namespace torvex::jobs
