#include "image/firmware_file.h"

#include <sys/stat.h>

#include <cstdio>
#include <memory>

#include "image/digest.h"

namespace torvex::image {
namespace {

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

}  // namespace

FirmwareFile LoadFirmwareFile(const std::string& path) {
  FirmwareFile f;
  f.path = path;
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return f;
  if (S_ISDIR(st.st_mode)) {
    f.read = FileRead::Directory;
    return f;
  }
  f.size = static_cast<std::uint64_t>(st.st_size);
  if (f.size > kFirmwareFileMax) {
    f.read = FileRead::TooLarge;
    return f;
  }
  std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
  if (!file) return f;
  // Read to the end rather than trusting the size: a file may grow or shrink meanwhile, and what
  // was read is what is hashed and burnt.
  std::vector<std::uint8_t> bytes;
  std::uint8_t buffer[65536];
  for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, file.get())) > 0;) {
    bytes.insert(bytes.end(), buffer, buffer + got);
    if (bytes.size() > kFirmwareFileMax) {
      f.size = bytes.size();
      f.read = FileRead::TooLarge;
      return f;
    }
  }
  if (std::ferror(file.get()) != 0) return f;
  f.size = bytes.size();
  if (bytes.empty()) {
    f.read = S_ISREG(st.st_mode) ? FileRead::Empty : FileRead::Ok;
    if (f.read == FileRead::Empty) return f;
  }
  f.sha256 = Sha256Hex(bytes);
  f.bytes = std::move(bytes);
  f.read = FileRead::Ok;
  return f;
}

}  // namespace torvex::image
