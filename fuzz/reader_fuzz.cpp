// libFuzzer target for the firmware reader. The first byte picks the form and the reader
// options; the rest is HEX text, or a container's plaintext that is encrypted with our key
// first, so the fuzzer steers the header fields and the payload rather than ciphertext noise.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "image/container.h"
#include "image/hex_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace torvex::image;
  if (size == 0) return 0;
  static auto ws = std::make_unique<ImageWorkspace>();  // areas carry over, as between real reads
  const std::uint8_t mode = data[0];
  ReadOptions options;
  options.skipType05 = (mode & 2) != 0;
  options.figure = static_cast<SizeFigure>((mode >> 2) & 3);
  LogLines log;
  const std::span<const std::uint8_t> body(data + 1, size - 1);
  if ((mode & 1) == 0) {
    ReadHexText(body, *ws, options, log);
    return 0;
  }
  std::vector<std::uint8_t> plain(body.begin(), body.end());
  plain.resize((plain.size() + 15) / 16 * 16);
  const std::vector<std::uint8_t> file = EncryptContainer(plain);
  ReadContainer(file, *ws, options, log);
  return 0;
}
