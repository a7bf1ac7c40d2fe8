// Whether a raw data file (EEPROM data, factory information, a programmer firmware) can be
// read whole, checked before anything is sent to the programmer.
#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <string>

namespace torvex::image {

struct FileLimits {
  bool emptyAllowed = true;
  std::uint64_t maxBytes = std::numeric_limits<std::uint64_t>::max();
};

// Why the file at `path` cannot be used, in words for the user ("PATH does not exist", ...);
// nullopt when it can. Sizes are checked for regular files only.
std::optional<std::string> UnusableFile(const std::string& path, FileLimits limits = {});

}  // namespace torvex::image
