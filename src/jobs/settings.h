// The settings file "TORVEX.ini": every persistent value of the tool, read and written key by
// key the way the Windows tool's private-profile calls did, so its files keep working here.
#pragma once

#include <atomic>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace torvex::jobs {

inline constexpr std::string_view kSettingsFileName = "TORVEX.ini";
inline constexpr std::string_view kSectionTorvex = "TORVEX";
inline constexpr std::string_view kSectionGeneral = "GENERALFUNCTION";
inline constexpr std::string_view kSectionOpenFile = "OpenFile";

// Characters (Unicode code points, not bytes) a read returns at most: the Windows tool read
// into buffers of 260 and, for the recent-file lists, 2600 characters.
inline constexpr std::size_t kValueChars = 259;
inline constexpr std::size_t kPathListChars = 2599;

// Directory of the running executable (from /proc/self/exe, or the module file name on
// Windows); empty when that cannot be read.
std::filesystem::path ExecutableDirectory();
// ExecutableDirectory() / "TORVEX.ini" (just "TORVEX.ini" when the directory is unknown).
std::filesystem::path DefaultSettingsPath();

// A stored integer: leading blanks, an optional sign, then decimal digits up to the first
// non-digit. No digits at all gives 0; values beyond int clamp to INT_MIN / INT_MAX.
int ParseProfileInt(std::string_view text);

// The first `chars` characters of UTF-8 text; a character is never cut in half.
std::string CutToChars(std::string_view text, std::size_t chars);

// The four recent-file lists of section "OpenFile" (FileCount… / FilePath… key pairs).
enum class PathList { Hex, Bin, Eeprom, InitConfig };

struct PathListRead {
  std::vector<std::string> entries;  // most recent first
  bool discarded = false;            // count and paths disagreed; both keys were emptied
};

// One settings file. Each call reads the file afresh (a hand edit is seen at once) and each
// write rewrites it whole under one mutex, so the receiver and job threads may read while the
// user-interface thread writes.
//
// Reads never fail: a missing or unreadable file, section or key gives the fallback. A write
// replaces the file whole (through a temporary file renamed over it) while holding an advisory
// lock, so writers in other processes take turns and a write that fails half-way leaves the
// old file as it was. Writes return false when the file cannot be written; the first failure
// of a run of failures (again after a write went through) is also passed to `report` as one
// line naming the file and the reason (to stderr when no callback is given). `report` runs on
// the thread that wrote, outside the object's lock. Nothing throws and nothing stops the caller.
class SettingsFile final {
 public:
  using FailureReport = std::function<void(std::string_view)>;

  explicit SettingsFile(std::filesystem::path path, FailureReport report = {});

  const std::filesystem::path& Path() const { return m_path; }
  bool Exists() const;

  // Section and key names compare without regard to ASCII case. The value is cut to
  // kValueChars characters.
  std::string ReadString(std::string_view section, std::string_view key,
                         std::string_view fallback = {}) const;
  // `fallback` when the key is missing, otherwise ParseProfileInt of its (cut) text.
  int ReadInt(std::string_view section, std::string_view key, int fallback = 0) const;

  // Creates the file, section and key as needed and replaces the old value; everything else
  // in the file stays as it was. A value may not hold a line break.
  bool WriteString(std::string_view section, std::string_view key, std::string_view value);
  bool WriteInt(std::string_view section, std::string_view key, int value);  // "%d"

  // Takes FileCount… entries from FilePath… (read up to kPathListChars characters, entries
  // each ended by "?"). When fewer are found than the count says, the list is dropped and both
  // keys are written empty.
  PathListRead LoadPathList(PathList list);
  // FileCount… = number of entries, FilePath… = each entry followed by "?". Entries that cannot
  // be stored (empty, holding "?" or a line break) are left out, and so are the oldest ones
  // once the text would pass kPathListChars, so the stored list always reads back whole.
  bool SavePathList(PathList list, std::span<const std::string> entries);

  // True once any write of this object has failed (also one made by LoadPathList).
  bool AnyWriteFailed() const { return m_anyFailed.load(); }

 private:
  struct Assignment {
    std::string_view key;
    std::string_view value;
  };

  std::string ReadLocked(std::string_view section, std::string_view key, std::string_view fallback,
                         std::size_t chars, bool* found) const;
  bool Write(std::string_view section, std::span<const Assignment> assignments);
  void Report(std::string message);

  std::filesystem::path m_path;
  FailureReport m_report;
  mutable std::mutex m_mutex;
  bool m_failing = false;  // the last write failed; guarded by m_mutex
  std::atomic<bool> m_anyFailed{false};
};

}  // namespace torvex::jobs
