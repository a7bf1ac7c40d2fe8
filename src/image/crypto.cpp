/*
 * Wraps AES-128 in ECB mode on single 16-byte blocks and SHA-256 fed piece by piece, using Windows
 * CNG on Windows and OpenSSL elsewhere, behind one interface. On Windows the algorithm providers
 * are opened once per process, and each Aes128 or Sha256 makes its key or hash object from them;
 * if any step fails, the handle stays null. The methods check that null handle, so a failure shows
 * up as zeroed output or a failed Update or Finish rather than at construction.
 */
#include "image/crypto.h"

#ifdef _WIN32
#include <windows.h>
#include <bcrypt.h>
#else
#include <openssl/evp.h>
#endif

#include <cstring>

namespace torvex::image {

#ifdef _WIN32

namespace {

// One provider per algorithm for the whole process; CNG providers are safe to share.
BCRYPT_ALG_HANDLE Provider(const wchar_t* algorithm, const wchar_t* chaining) {
  // Returns null if the provider cannot be opened or its chaining mode cannot be set, so callers
  // treat null as the algorithm being unavailable.
  BCRYPT_ALG_HANDLE handle = nullptr;
  if (!BCRYPT_SUCCESS(::BCryptOpenAlgorithmProvider(&handle, algorithm, nullptr, 0))) return nullptr;
  // The property size counts the terminating wide null, hence the +1 on the string length.
  if (chaining != nullptr &&
      !BCRYPT_SUCCESS(::BCryptSetProperty(handle, BCRYPT_CHAINING_MODE,
                                          reinterpret_cast<PUCHAR>(const_cast<wchar_t*>(chaining)),
                                          static_cast<ULONG>((std::wcslen(chaining) + 1) * sizeof(wchar_t)), 0))) {
    ::BCryptCloseAlgorithmProvider(handle, 0);
    return nullptr;
  }
  return handle;
}

BCRYPT_ALG_HANDLE AesProvider() {
  // Function-local static: the provider is opened on first use, and a failure is kept for the rest
  // of the process without a retry.
  static const BCRYPT_ALG_HANDLE handle = Provider(BCRYPT_AES_ALGORITHM, BCRYPT_CHAIN_MODE_ECB);
  return handle;
}

BCRYPT_ALG_HANDLE Sha256Provider() {
  static const BCRYPT_ALG_HANDLE handle = Provider(BCRYPT_SHA256_ALGORITHM, nullptr);
  return handle;
}

}  // namespace

struct Aes128::Impl {
  BCRYPT_KEY_HANDLE key = nullptr;
  bool encrypt = false;
};

Aes128::Aes128(const std::uint8_t (&key)[16], bool encrypt) : m_impl(std::make_unique<Impl>()) {
  m_impl->encrypt = encrypt;
  // Without a provider the key stays null, and Block then writes zeros.
  if (BCRYPT_ALG_HANDLE provider = AesProvider()) {
    ::BCryptGenerateSymmetricKey(provider, &m_impl->key, nullptr, 0, const_cast<PUCHAR>(key), 16, 0);
  }
}

Aes128::~Aes128() {
  if (m_impl->key != nullptr) ::BCryptDestroyKey(m_impl->key);
}

void Aes128::Block(const std::uint8_t* in, std::uint8_t* out) {
  ULONG done = 0;
  std::uint8_t block[16];
  std::memcpy(block, in, sizeof block);  // in and out may be the same bytes
  // Starts as a failure status so that a missing key falls through to the zeroing below.
  NTSTATUS status = -1;
  if (m_impl->key != nullptr) {
    status = m_impl->encrypt
                 ? ::BCryptEncrypt(m_impl->key, block, 16, nullptr, nullptr, 0, out, 16, &done, 0)
                 : ::BCryptDecrypt(m_impl->key, block, 16, nullptr, nullptr, 0, out, 16, &done, 0);
  }
  // Without the cipher nothing may pass for plaintext.
  if (!BCRYPT_SUCCESS(status) || done != 16) std::memset(out, 0, 16);
}

struct Sha256::Impl {
  BCRYPT_HASH_HANDLE hash = nullptr;
};

Sha256::Sha256() : m_impl(std::make_unique<Impl>()) {
  if (BCRYPT_ALG_HANDLE provider = Sha256Provider()) {
    ::BCryptCreateHash(provider, &m_impl->hash, nullptr, 0, nullptr, 0, 0);
  }
}

Sha256::~Sha256() {
  if (m_impl->hash != nullptr) ::BCryptDestroyHash(m_impl->hash);
}

bool Sha256::Update(const void* data, std::size_t size) {
  return m_impl->hash != nullptr &&
         BCRYPT_SUCCESS(::BCryptHashData(m_impl->hash, static_cast<PUCHAR>(const_cast<void*>(data)),
                                         static_cast<ULONG>(size), 0));
}

// Gives nullopt when the hash object was never created or finishing fails, so no partial digest
// reaches callers.
std::optional<std::array<std::uint8_t, 32>> Sha256::Finish() {
  std::array<std::uint8_t, 32> digest{};
  if (m_impl->hash == nullptr ||
      !BCRYPT_SUCCESS(::BCryptFinishHash(m_impl->hash, digest.data(), static_cast<ULONG>(digest.size()), 0))) {
    return std::nullopt;
  }
  return digest;
}

#else

struct Aes128::Impl {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
};

Aes128::Aes128(const std::uint8_t (&key)[16], bool encrypt) : m_impl(std::make_unique<Impl>()) {
  EVP_CipherInit_ex(m_impl->ctx, EVP_aes_128_ecb(), nullptr, key, nullptr, encrypt ? 1 : 0);
  // With padding off, each 16-byte update yields its block at once; with padding on, decryption
  // would hold the last block back for padding removal.
  EVP_CIPHER_CTX_set_padding(m_impl->ctx, 0);
}

Aes128::~Aes128() { EVP_CIPHER_CTX_free(m_impl->ctx); }

void Aes128::Block(const std::uint8_t* in, std::uint8_t* out) {
  int outLen = 0;
  EVP_CipherUpdate(m_impl->ctx, out, &outLen, in, 16);
}

struct Sha256::Impl {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  // Records whether context creation and digest initialisation both succeeded; Update and Finish
  // check it, so a constructor failure surfaces on first use.
  bool ok = ctx != nullptr && EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr) == 1;
};

Sha256::Sha256() : m_impl(std::make_unique<Impl>()) {}

Sha256::~Sha256() { EVP_MD_CTX_free(m_impl->ctx); }

bool Sha256::Update(const void* data, std::size_t size) {
  return m_impl->ok && EVP_DigestUpdate(m_impl->ctx, data, size) == 1;
}

std::optional<std::array<std::uint8_t, 32>> Sha256::Finish() {
  std::array<std::uint8_t, 32> digest{};
  unsigned int length = 0;
  // A digest counts only if finalisation succeeds and it is exactly 32 bytes long.
  if (!m_impl->ok || EVP_DigestFinal_ex(m_impl->ctx, digest.data(), &length) != 1 || length != digest.size()) {
    return std::nullopt;
  }
  return digest;
}

#endif

}  // namespace torvex::image
