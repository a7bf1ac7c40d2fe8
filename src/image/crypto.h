// The two primitives the firmware files need, from the system's own library: Windows CNG
// (bcrypt) on Windows, OpenSSL elsewhere.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

namespace torvex::image {

// AES-128 on single 16-byte blocks (ECB), one direction, one key.
class Aes128 final {
 public:
  Aes128(const std::uint8_t (&key)[16], bool encrypt);
  ~Aes128();
  Aes128(const Aes128&) = delete;
  Aes128& operator=(const Aes128&) = delete;

  void Block(const std::uint8_t* in, std::uint8_t* out);

 private:
  struct Impl;
  std::unique_ptr<Impl> m_impl;
};

// SHA-256 over data handed in piece by piece.
class Sha256 final {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  bool Update(const void* data, std::size_t size);
  std::optional<std::array<std::uint8_t, 32>> Finish();

 private:
  struct Impl;
  std::unique_ptr<Impl> m_impl;
};

}  // namespace torvex::image
