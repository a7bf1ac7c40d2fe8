#include "jobs/settings_platform.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <iconv.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <cwctype>
#include <functional>

#include "jobs/settings.h"

namespace torvex::jobs {

namespace {
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD
}  // namespace

#ifdef _WIN32

namespace {

int OpenFile(const std::filesystem::path& path, int flags) {
  return ::_wopen(path.c_str(), flags | _O_BINARY | _O_NOINHERIT, _S_IREAD | _S_IWRITE);
}

std::string FromWide(const std::wstring& wide) {
  if (wide.empty()) return {};
  const int size = ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0,
                                         nullptr, nullptr);
  std::string out(static_cast<std::size_t>(size), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), out.data(), size, nullptr, nullptr);
  return out;
}

}  // namespace

std::string ConvertToUtf8(std::string_view bytes, Encoding from) {
  std::wstring wide;
  if (from == Encoding::Utf16Le) {
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
      wide += static_cast<wchar_t>(static_cast<unsigned char>(bytes[i]) | static_cast<unsigned char>(bytes[i + 1]) << 8);
    }
    std::string out = FromWide(wide);  // lone surrogates come out as U+FFFD
    if (bytes.size() % 2 != 0) out += kReplacement;
    return out;
  }
  // Without MB_ERR_INVALID_CHARS the system puts a replacement in for what it cannot convert.
  const UINT page = from == Encoding::Utf8 ? CP_UTF8 : CP_ACP;
  const int size = ::MultiByteToWideChar(page, 0, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
  wide.resize(static_cast<std::size_t>(size));
  ::MultiByteToWideChar(page, 0, bytes.data(), static_cast<int>(bytes.size()), wide.data(), size);
  return FromWide(wide);
}

std::string ErrorText(int error) {
  char buffer[256];
  return ::strerror_s(buffer, sizeof buffer, error) == 0 ? buffer : "error " + std::to_string(error);
}

std::filesystem::path ExecutableDirectory() {
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length == 0) return {};
    if (length < buffer.size()) {
      buffer.resize(length);
      return std::filesystem::path(buffer).parent_path();
    }
    buffer.resize(buffer.size() * 2);  // cut short: try again with room
  }
}

#else

namespace {

int OpenFile(const std::filesystem::path& path, int flags) { return ::open(path.c_str(), flags | O_CLOEXEC, 0666); }

}  // namespace

std::string ConvertToUtf8(std::string_view bytes, Encoding from) {
  const char* name = from == Encoding::Utf8 ? "UTF-8" : from == Encoding::Utf16Le ? "UTF-16LE" : "CP936";
  const std::size_t unit = from == Encoding::Utf16Le ? 2 : 1;  // how far to go on after a bad sequence
  const iconv_t cd = ::iconv_open("UTF-8", name);
  if (cd == reinterpret_cast<iconv_t>(-1)) {
    // No converter installed: keep the ASCII, which holds every section and key name.
    std::string out;
    for (const char c : bytes) {
      if (static_cast<unsigned char>(c) < 0x80U) {
        out += c;
      } else {
        out += kReplacement;
      }
    }
    return out;
  }
  std::string out;
  out.reserve(bytes.size() * 3 / 2 + 16);
  char* in = const_cast<char*>(bytes.data());  // iconv never writes through it
  std::size_t inLeft = bytes.size();
  char buffer[4096];
  while (inLeft > 0) {
    char* o = buffer;
    std::size_t outLeft = sizeof buffer;
    const std::size_t result = ::iconv(cd, &in, &inLeft, &o, &outLeft);
    const int error = errno;
    out.append(buffer, static_cast<std::size_t>(o - buffer));
    if (result != static_cast<std::size_t>(-1) || error == E2BIG) continue;
    out += kReplacement;
    const std::size_t skip = std::min(unit, inLeft);
    in += skip;
    inLeft -= skip;
    ::iconv(cd, nullptr, nullptr, nullptr, nullptr);
  }
  ::iconv_close(cd);
  return out;
}

std::string ErrorText(int error) {
  char buffer[256];
  // The GNU strerror_r returns the text, which need not be in `buffer`.
  return ::strerror_r(error, buffer, sizeof buffer);
}

std::filesystem::path ExecutableDirectory() {
  std::error_code error;
  const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return {};
  return exe.parent_path();
}

#endif

ReadOutcome ReadBytes(const std::filesystem::path& path, std::string& bytes, int& error) {
  const int fd = OpenFile(path, O_RDONLY);
  if (fd < 0) {
    error = errno;
    return (error == ENOENT || error == ENOTDIR) ? ReadOutcome::Missing : ReadOutcome::Failed;
  }
  bytes.clear();
  char buffer[8192];
  for (;;) {
    const auto n = ::read(fd, buffer, sizeof buffer);
    if (n > 0) {
      bytes.append(buffer, static_cast<std::size_t>(n));
    } else if (n == 0) {
      break;
    } else if (errno != EINTR) {
      error = errno;
      ::close(fd);
      return ReadOutcome::Failed;
    }
  }
  ::close(fd);
  return ReadOutcome::Read;
}

namespace {

// The file a write replaces: the target of a symbolic link rather than the link.
std::filesystem::path Target(const std::filesystem::path& path) {
  std::error_code error;
  if (!std::filesystem::is_symlink(path, error)) return path;
  const std::filesystem::path target = std::filesystem::weakly_canonical(path, error);
  return error ? path : target;
}

// A name beside `path` that no other writer picks: the process id and a counter.
std::filesystem::path TemporaryBeside(const std::filesystem::path& path) {
  static std::atomic<unsigned> counter{0};
#ifdef _WIN32
  const unsigned long pid = ::GetCurrentProcessId();
#else
  const unsigned long pid = static_cast<unsigned long>(::getpid());
#endif
  std::filesystem::path temp = path;
  temp.replace_filename("." + path.filename().string() + "." + std::to_string(pid) + "." +
                        std::to_string(counter.fetch_add(1)) + ".tmp");
  return temp;
}

int WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const auto n = ::write(fd, bytes.data(), static_cast<unsigned>(std::min<std::size_t>(bytes.size(), 1U << 30)));
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) return EIO;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return 0;
}

// For a writable file in a directory that refuses new files (a settings file set up by an
// administrator): rewritten in place as it always was, the one case where a write cut short
// can still leave the file short.
int WriteInPlace(const std::filesystem::path& target, std::string_view bytes) {
  const int fd = OpenFile(target, O_WRONLY | O_TRUNC);
  if (fd < 0) return errno;
  int error = WriteAll(fd, bytes);
#ifdef _WIN32
  if (error == 0 && ::_commit(fd) != 0) error = errno;
#else
  if (error == 0 && ::fsync(fd) != 0) error = errno;
#endif
  if (::close(fd) != 0 && error == 0) error = errno;
  return error;
}

}  // namespace

#ifdef _WIN32

int FileLock::Acquire(const std::filesystem::path& path) {
  m_path = Target(path);
  // A named mutex per file rather than a lock on the file itself, so the file can be replaced
  // while it is held. The window and torvex-cli run in one session.
  std::error_code error;
  std::wstring key = std::filesystem::absolute(m_path, error).wstring();
  for (wchar_t& c : key) c = static_cast<wchar_t>(::towlower(c));
  const std::wstring name = L"Local\\torvex-settings-" + std::to_wstring(std::hash<std::wstring>{}(key));
  m_mutex = ::CreateMutexW(nullptr, FALSE, name.c_str());
  if (m_mutex == nullptr) return EIO;
  const DWORD waited = ::WaitForSingleObject(m_mutex, INFINITE);
  if (waited != WAIT_OBJECT_0 && waited != WAIT_ABANDONED) {  // abandoned: its holder ended
    ::CloseHandle(m_mutex);
    m_mutex = nullptr;
    return EIO;
  }
  // Created here when missing, and refused when the user made it read-only, as a write would be.
  int fd = OpenFile(m_path, O_RDWR);
  if (fd < 0 && errno == ENOENT) {
    fd = OpenFile(m_path, O_RDWR | O_CREAT | O_EXCL);
    m_created = fd >= 0;
  }
  if (fd < 0) return errno;
  ::_close(fd);
  return 0;
}

FileLock::~FileLock() {
  if (m_mutex == nullptr) return;
  ::ReleaseMutex(m_mutex);
  ::CloseHandle(m_mutex);
}

void FileLock::DiscardCreated() {
  if (!m_created) return;
  std::error_code error;
  std::filesystem::remove(m_path, error);
  m_created = false;
}

int WriteBytes(const std::filesystem::path& path, std::string_view bytes) {
  const std::filesystem::path target = Target(path);
  if (const DWORD attributes = ::GetFileAttributesW(target.c_str());
      attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0) {
    return EACCES;
  }
  const std::filesystem::path temp = TemporaryBeside(target);
  const int fd = OpenFile(temp, O_WRONLY | O_CREAT | O_EXCL);
  if (fd < 0) {
    const int error = errno;
    return error == EACCES && ::GetFileAttributesW(target.c_str()) != INVALID_FILE_ATTRIBUTES
               ? WriteInPlace(target, bytes)
               : error;
  }
  int error = WriteAll(fd, bytes);
  if (error == 0 && ::_commit(fd) != 0) error = errno;
  if (::_close(fd) != 0 && error == 0) error = errno;
  if (error == 0) {
    // A reader may hold the old file open for a moment; it is never held for long.
    for (int attempt = 0;; ++attempt) {
      if (::MoveFileExW(temp.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) break;
      const DWORD last = ::GetLastError();
      if ((last != ERROR_ACCESS_DENIED && last != ERROR_SHARING_VIOLATION) || attempt == 20) {
        error = last == ERROR_DISK_FULL ? ENOSPC : EACCES;
        break;
      }
      ::Sleep(10);
    }
  }
  if (error != 0) ::_wunlink(temp.c_str());
  return error;
}

#else

int FileLock::Acquire(const std::filesystem::path& path) {
  m_path = Target(path);
  for (;;) {
    // Opened for writing, so a file the user made read-only is refused here.
    int fd = OpenFile(m_path, O_RDWR);
    bool created = false;
    if (fd < 0 && errno == ENOENT) {
      fd = OpenFile(m_path, O_RDWR | O_CREAT | O_EXCL);
      if (fd < 0 && errno == EEXIST) continue;  // another writer made it first
      created = fd >= 0;
    }
    if (fd < 0) return errno;
    while (::flock(fd, LOCK_EX) != 0) {
      if (errno == EINTR) continue;
      const int error = errno;
      ::close(fd);
      return error;
    }
    // The writer before us may have replaced the file while we waited: lock the one that is
    // there now.
    struct stat held {}, now {};
    if (::fstat(fd, &held) == 0 && ::stat(m_path.c_str(), &now) == 0 && held.st_dev == now.st_dev &&
        held.st_ino == now.st_ino) {
      m_fd = fd;
      m_created = created;
      return 0;
    }
    ::close(fd);
  }
}

FileLock::~FileLock() {
  if (m_fd >= 0) ::close(m_fd);  // releases the lock
}

void FileLock::DiscardCreated() {
  if (!m_created) return;
  // Writers waiting on it see that it is gone and start over.
  ::unlink(m_path.c_str());
  m_created = false;
}

int WriteBytes(const std::filesystem::path& path, std::string_view bytes) {
  const std::filesystem::path target = Target(path);
  struct stat old {};
  const bool existed = ::stat(target.c_str(), &old) == 0;
  if (existed && ::access(target.c_str(), W_OK) != 0) return errno;
  const std::filesystem::path temp = TemporaryBeside(target);
  const int fd = OpenFile(temp, O_WRONLY | O_CREAT | O_EXCL);
  if (fd < 0) {
    const int error = errno;
    return existed && (error == EACCES || error == EPERM) ? WriteInPlace(target, bytes) : error;
  }
  int error = 0;
  if (existed) {
    if (::fchmod(fd, old.st_mode & 07777) != 0) error = errno;
    // Only root can give the file away; anyone else keeps their own file theirs anyway.
    if (error == 0 && (old.st_uid != ::geteuid() || old.st_gid != ::getegid())) {
      [[maybe_unused]] const int ignored = ::fchown(fd, old.st_uid, old.st_gid);
    }
  }
  if (error == 0) error = WriteAll(fd, bytes);
  if (error == 0 && ::fsync(fd) != 0) error = errno;
  if (::close(fd) != 0 && error == 0) error = errno;
  if (error == 0 && ::rename(temp.c_str(), target.c_str()) != 0) error = errno;
  if (error != 0) {
    ::unlink(temp.c_str());
    return error;
  }
  // The rename itself reaches the disk with the directory.
  std::filesystem::path dir = target.parent_path();
  if (dir.empty()) dir = ".";
  if (const int dirFd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dirFd >= 0) {
    ::fsync(dirFd);
    ::close(dirFd);
  }
  return 0;
}

#endif

}  // namespace torvex::jobs
