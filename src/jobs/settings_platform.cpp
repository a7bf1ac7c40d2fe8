#include "jobs/settings_platform.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <iconv.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstring>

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

int WriteBytes(const std::filesystem::path& path, std::string_view bytes) {
  const int fd = OpenFile(path, O_WRONLY | O_CREAT | O_TRUNC);
  if (fd < 0) return errno;
  while (!bytes.empty()) {
    const auto n = ::write(fd, bytes.data(), static_cast<unsigned>(std::min<std::size_t>(bytes.size(), 1U << 30)));
    if (n < 0) {
      if (errno == EINTR) continue;
      const int error = errno;
      ::close(fd);
      return error;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  if (::close(fd) != 0) return errno;
  return 0;
}

}  // namespace torvex::jobs
