// What reading and writing the settings file needs from the system: whole-file access, error
// texts, conversion to UTF-8 and the executable's directory.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace torvex::jobs {

enum class ReadOutcome { Read, Missing, Failed };

// The whole file into `bytes`; on failure `error` is the errno.
ReadOutcome ReadBytes(const std::filesystem::path& path, std::string& bytes, int& error);

// Makes the writers of one settings file take turns across processes (the window and
// torvex-cli may share a file) for a whole read-modify-write. Advisory: readers need none,
// since a file is only ever replaced whole.
class FileLock final {
 public:
  FileLock() = default;
  ~FileLock();
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

  // Waits for the lock on `path` (created empty when missing, as a write would). Returns 0 or
  // the errno; a file the user may not write is refused here.
  int Acquire(const std::filesystem::path& path);
  // Undoes the creation of a file that Acquire made and that was never written.
  void DiscardCreated();

 private:
  std::filesystem::path m_path;
  bool m_created = false;
#ifdef _WIN32
  void* m_mutex = nullptr;
#else
  int m_fd = -1;
#endif
};

// Replaces the file whole: the new text goes to a temporary file in the same directory, is
// flushed to the disk, and is then renamed over the old file, which keeps its mode. A failure
// at any step (a full disk, a quota, a file size limit) leaves the old file as it was and
// removes the temporary one. A file the user made read-only stays refused. A symbolic link
// is followed, so the file it names is replaced and the link stays. A writable file in a
// directory that takes no new files is rewritten in place. Returns 0 or the errno.
int WriteBytes(const std::filesystem::path& path, std::string_view bytes);
std::string ErrorText(int error);

// Legacy: the system's 8-bit code page on Windows; elsewhere GBK (code page 936), the one the
// Windows tool's files were written in.
enum class Encoding { Utf8, Utf16Le, Legacy };
// `bytes` in `from` as UTF-8; what cannot be converted becomes U+FFFD and the rest still counts.
std::string ConvertToUtf8(std::string_view bytes, Encoding from);

}  // namespace torvex::jobs
