/*
 * Packs firmware payloads into encrypted containers and opens them again. PackContainer builds a
 * 32-byte header and the payload, pads them to whole 16-byte blocks and hands the result to
 * EncryptContainer. LoadHexContainer runs DecryptContainer over the file into a 64 KiB work
 * buffer, reads the payload offset and size from the header, and cuts the payload out. The header
 * holds the magic text at bytes 0..15, the offset plus one at 16..19 and the size at 24..27, both
 * little-endian. Both directions chain the key the same way: block 0 uses last key byte 0, and
 * each later block uses byte 15 of the previous ciphertext block. KeyedCiphers maps that byte to a
 * cached AES-128 schedule.
 */
#include "image/container.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "image/crypto.h"
#include "image/text.h"

namespace torvex::image {

// "TORVEXcontainer": the fixed key material of our containers (see docs/container-format.md).
const std::array<std::uint8_t, kContainerKeySize> kContainerKey = {
    'T', 'O', 'R', 'V', 'E', 'X', 'c', 'o', 'n', 't', 'a', 'i', 'n', 'e', 'r'};

namespace {

constexpr std::size_t kBlock = 16;
constexpr std::size_t kWorkBuffer = 65536;

// The last key byte can take only 256 values, so each block's key schedule is made once and
// kept; a 64 KiB container then costs at most 256 key expansions instead of 4,096.
class KeyedCiphers {
 public:
  explicit KeyedCiphers(bool encrypt) : m_encrypt(encrypt) {}

  // Takes the cached slot by reference, so a newly built cipher stays there for later blocks with
  // the same last key byte.
  void Block(std::uint8_t lastKeyByte, const std::uint8_t* in, std::uint8_t* out) {
    std::unique_ptr<Aes128>& cipher = m_ciphers[lastKeyByte];
    if (!cipher) {
      std::uint8_t key[kBlock];
      std::memcpy(key, kContainerKey.data(), kContainerKeySize);
      // Only byte 15 varies; bytes 0..14 are always kContainerKey.
      key[15] = lastKeyByte;
      cipher = std::make_unique<Aes128>(key, m_encrypt);
    }
    cipher->Block(in, out);
  }

 private:
  bool m_encrypt;
  std::array<std::unique_ptr<Aes128>, 256> m_ciphers;
};

// Reads little-endian, so bytes 21 00 00 00 give 33.
std::int32_t ReadInt32(const std::uint8_t* p) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
                                   static_cast<std::uint32_t>(p[2]) << 16 |
                                   static_cast<std::uint32_t>(p[3]) << 24);
}

void WriteInt32(std::uint8_t* p, std::int32_t v) {
  const auto u = static_cast<std::uint32_t>(v);
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(u >> (8 * i));
}

}  // namespace

void DecryptContainer(std::span<const std::uint8_t> ciphertext, std::span<std::uint8_t> plaintext,
                      std::size_t length) {
  // Always processes one block beyond length / 16. For example, a 144-byte file runs 10 blocks and
  // writes 160 plaintext bytes.
  const std::size_t blocks = length / kBlock + 1;
  KeyedCiphers ciphers(false);
  std::uint8_t lastKeyByte = 0;
  for (std::size_t n = 0; n < blocks; ++n) {
    std::uint8_t in[kBlock] = {};
    const std::size_t at = n * kBlock;
    // Blocks that start past the end of the input are decrypted from all-zero bytes.
    if (at < ciphertext.size()) {
      std::memcpy(in, ciphertext.data() + at, std::min(kBlock, ciphertext.size() - at));
    }
    ciphers.Block(lastKeyByte, in, plaintext.data() + at);
    // Chains on the ciphertext byte, which matches EncryptContainer chaining on its own output.
    lastKeyByte = in[15];
  }
  // This byte lies past the decrypted length, so plaintext must hold at least length + 1 bytes.
  plaintext[length] = 0;
}

std::vector<std::uint8_t> EncryptContainer(std::span<const std::uint8_t> plaintext) {
  std::vector<std::uint8_t> out(plaintext.size());
  KeyedCiphers ciphers(true);
  std::uint8_t lastKeyByte = 0;
  for (std::size_t at = 0; at + kBlock <= plaintext.size(); at += kBlock) {
    ciphers.Block(lastKeyByte, plaintext.data() + at, out.data() + at);
    lastKeyByte = out[at + 15];
  }
  return out;
}

std::optional<std::vector<std::uint8_t>> PackContainer(std::span<const std::uint8_t> payload) {
  const std::size_t raw = kContainerPayloadOffset + payload.size();
  // Rounds the header plus payload up to whole blocks: a 100-byte payload gives 132 raw bytes and
  // a 144-byte file.
  const std::size_t total = (raw + kBlock - 1) / kBlock * kBlock;
  if (total > kContainerMaxFile) return std::nullopt;
  std::vector<std::uint8_t> plain(total, 0);
  static constexpr char kMagic[] = "TORVEX FIRMWARE";  // 15 characters and a zero: not interpreted
  std::memcpy(plain.data(), kMagic, sizeof kMagic);
  // The stored offset is one above the real one (33 for offset 32); LoadHexContainer subtracts the
  // 1 again.
  WriteInt32(plain.data() + 16, static_cast<std::int32_t>(kContainerPayloadOffset + 1));
  WriteInt32(plain.data() + 24, static_cast<std::int32_t>(payload.size()));
  std::copy(payload.begin(), payload.end(), plain.begin() + kContainerPayloadOffset);
  return EncryptContainer(plain);
}

std::optional<ContainerPayload> LoadHexContainer(std::span<const std::uint8_t> file, std::string& error) {
  error.clear();
  if (file.size() > kContainerMaxFile) {
    error = Format("Container too large: %zu bytes, at most %zu are allowed", file.size(), kContainerMaxFile);
    return std::nullopt;
  }
  std::vector<std::uint8_t> plain(kWorkBuffer, 0);
  DecryptContainer(file, plain, file.size());

  // Computed in 64 bits, so a stored 0 becomes -1 and is rejected, and the most negative int32
  // cannot overflow.
  const std::int64_t start = static_cast<std::int64_t>(ReadInt32(plain.data() + 16)) - 1;
  // This failure returns with error left empty.
  if (start < 0 || start >= static_cast<std::int64_t>(kWorkBuffer)) return std::nullopt;
  const std::int32_t size = ReadInt32(plain.data() + 24);
  if (size < 0) {
    error = Format("Container payload size %d is negative", size);
    return std::nullopt;
  }
  // The file is at most 65,519 bytes, so passing this check also keeps the slice inside the
  // 65,536-byte work buffer.
  if (start + size > static_cast<std::int64_t>(file.size())) {
    error = Format("Container payload (%d bytes from offset %lld) reaches past the end of the %zu-byte file",
                   size, static_cast<long long>(start), file.size());
    return std::nullopt;
  }
  ContainerPayload payload;
  // Both ends are checked against the file's size above, so they fit any pointer difference.
  payload.bytes.assign(plain.begin() + static_cast<std::ptrdiff_t>(start),
                       plain.begin() + static_cast<std::ptrdiff_t>(start + size));
  return payload;
}

}  // namespace torvex::image
