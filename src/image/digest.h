// SHA-256 of a firmware file, so a run's record names exactly the bytes it programmed.
#pragma once

#include <optional>
#include <string>

namespace torvex::image {

// Lower-case hex digest of the file's bytes; nullopt when it cannot be read.
std::optional<std::string> FileSha256(const std::string& path);

}  // namespace torvex::image
