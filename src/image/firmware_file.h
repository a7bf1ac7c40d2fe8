// A firmware file read once: the bytes as read, their SHA-256, and why the file could not be
// read. Everything a chip's job decodes, prepares, sends and records comes from this one value,
// so a file replaced meanwhile is never burnt under another file's hash.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace torvex::image {

enum class FileRead : std::uint8_t {
  Ok,
  Missing,     // no such file, or it cannot be opened
  Directory,
  Empty,
  TooLarge,    // larger than any firmware file can be
};

struct FirmwareFile {
  std::string path;
  FileRead read = FileRead::Missing;
  std::vector<std::uint8_t> bytes;  // the file's bytes, when read is Ok
  std::uint64_t size = 0;           // the file's size as found (also when too large)
  std::string sha256;               // lower-case hex digest of `bytes`; empty unless read is Ok
};

// A HEX text for a 64 KiB image is far below this; anything larger is not a firmware file.
inline constexpr std::uint64_t kFirmwareFileMax = 16u << 20;

FirmwareFile LoadFirmwareFile(const std::string& path);

}  // namespace torvex::image
