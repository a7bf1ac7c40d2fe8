/*
 * Finds the first reason a path cannot be used as a data file, checking in order: an empty path,
 * stat, a directory, whether it opens for reading, then for regular files only whether it is empty
 * and whether it exceeds the size limit.
 */
#include "image/file_check.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace torvex::image {

std::optional<std::string> UnusableFile(const std::string& path, FileLimits limits) {
  if (path.empty()) return "no file given";
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    // A missing file gets its own message; any other stat error is reported with its system text.
    return errno == ENOENT ? path + " does not exist" : path + " cannot be read (" + std::strerror(errno) + ")";
  }
  if (S_ISDIR(st.st_mode)) return path + " is a directory";
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return path + " cannot be read (" + std::strerror(errno) + ")";
  std::fclose(file);
  // Files that are not regular files pass once they open, and no size limits are checked for them.
  if (!S_ISREG(st.st_mode)) return std::nullopt;
  const auto size = static_cast<std::uint64_t>(st.st_size);
  if (size == 0 && !limits.emptyAllowed) return path + " is empty";
  if (size > limits.maxBytes) {
    return path + " has " + std::to_string(size) + " bytes, at most " + std::to_string(limits.maxBytes) +
           " are allowed";
  }
  return std::nullopt;
}

}  // namespace torvex::image
