// Encrypted firmware containers: a plaintext header with the payload's place and size, the
// payload (HEX text), all encrypted block by block with AES-128 under a key that changes with
// every block (the fixed key material, then byte 15 of the previous ciphertext block).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace torvex::image {

inline constexpr std::size_t kContainerKeySize = 15;
extern const std::array<std::uint8_t, kContainerKeySize> kContainerKey;

inline constexpr std::size_t kContainerMaxFile = 65519;  // the work buffers hold 65,536 bytes
inline constexpr std::size_t kContainerPayloadOffset = 32;

// Decrypts `length` bytes of ciphertext, extended to whole blocks (length / 16 + 1 blocks, so a
// multiple of 16 gets one block more), into plaintext; then writes 0 at plaintext[length].
// Ciphertext bytes past the input count as 0. plaintext must hold (length / 16 + 1) * 16 bytes.
void DecryptContainer(std::span<const std::uint8_t> ciphertext, std::span<std::uint8_t> plaintext,
                      std::size_t length);

// The inverse, for making containers: plaintext.size() must be a multiple of 16.
std::vector<std::uint8_t> EncryptContainer(std::span<const std::uint8_t> plaintext);

// Builds a whole container file around a payload; empty when the result would be too large.
std::optional<std::vector<std::uint8_t>> PackContainer(std::span<const std::uint8_t> payload);

struct ContainerPayload {
  std::vector<std::uint8_t> bytes;
};

// Opens a container file's bytes. An error text is set (and nullopt returned) for the limits
// the format does not guard itself; a silent failure leaves `error` empty.
std::optional<ContainerPayload> LoadHexContainer(std::span<const std::uint8_t> file,
                                                 std::string& error);

}  // namespace torvex::image
