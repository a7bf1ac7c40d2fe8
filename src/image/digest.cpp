/*
 * Computes SHA-256 as lower-case hex, either of an in-memory span or of a file streamed in 64 KiB
 * pieces; any hashing or read failure gives an empty string or nullopt instead of a digest.
 */
#include "image/digest.h"

#include <array>
#include <fstream>

#include "image/crypto.h"

namespace torvex::image {

namespace {

std::string HexOf(const std::array<std::uint8_t, 32>& digest) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (const std::uint8_t byte : digest) {
    // The high nibble comes first: byte 0x3A gives "3a", so 32 bytes give 64 characters.
    out += kDigits[byte >> 4];
    out += kDigits[byte & 0xF];
  }
  return out;
}

}  // namespace

std::string Sha256Hex(std::span<const std::uint8_t> bytes) {
  Sha256 hash;
  // An empty span skips Update, which yields the digest of zero bytes.
  if (!bytes.empty() && !hash.Update(reinterpret_cast<const char*>(bytes.data()), bytes.size())) return {};
  const std::optional<std::array<std::uint8_t, 32>> digest = hash.Finish();
  return digest ? HexOf(*digest) : std::string();
}

std::optional<std::string> FileSha256(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  Sha256 hash;
  std::array<char, 65536> buffer{};
  while (in) {
    in.read(buffer.data(), buffer.size());
    const std::streamsize got = in.gcount();
    // The last short read sets eof and fail, but gcount still holds the bytes read, so they are
    // hashed before the loop stops.
    if (got > 0 && !hash.Update(buffer.data(), static_cast<std::size_t>(got))) return std::nullopt;
  }
  // bad marks a real read error; reaching the end of the file only sets eof and fail.
  if (in.bad()) return std::nullopt;
  const std::optional<std::array<std::uint8_t, 32>> digest = hash.Finish();
  if (!digest) return std::nullopt;
  return HexOf(*digest);
}

}  // namespace torvex::image
