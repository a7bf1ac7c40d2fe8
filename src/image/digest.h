// SHA-256 of a firmware file, so a run's record names exactly the bytes it programmed.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace torvex::image {

// Lower-case hex digest of the file's bytes; nullopt when it cannot be read.
std::optional<std::string> FileSha256(const std::string& path);
// Lower-case hex digest of `bytes`; empty when the hash cannot be computed.
std::string Sha256Hex(std::span<const std::uint8_t> bytes);

}  // namespace torvex::image
