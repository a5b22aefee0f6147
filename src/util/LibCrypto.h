#pragma once

// OpenSSL's declarations and constants only: the library is opened on first use (below), so a
// command that touches no secret and hashes nothing never loads or initialises it.
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <cstddef>

namespace tolvane {

// The entry points of libcrypto this system calls, looked up once per process.
struct LibCrypto {
  static constexpr const char* kLibraryName = "libcrypto.so.3";

  decltype(&::EVP_MD_CTX_new) mdContextNew = nullptr;
  decltype(&::EVP_MD_CTX_free) mdContextFree = nullptr;
  decltype(&::EVP_DigestInit_ex) digestInit = nullptr;
  decltype(&::EVP_DigestUpdate) digestUpdate = nullptr;
  decltype(&::EVP_DigestFinal_ex) digestFinal = nullptr;
  decltype(&::EVP_md5) md5 = nullptr;
  decltype(&::EVP_sha256) sha256Digest = nullptr;
  decltype(&::SHA256) sha256 = nullptr;
  decltype(&::HMAC) hmac = nullptr;
  decltype(&::RAND_bytes) randomBytes = nullptr;
  decltype(&::EVP_CIPHER_CTX_new) cipherContextNew = nullptr;
  decltype(&::EVP_CIPHER_CTX_free) cipherContextFree = nullptr;
  decltype(&::EVP_CIPHER_CTX_ctrl) cipherContextControl = nullptr;
  decltype(&::EVP_aes_256_gcm) aes256Gcm = nullptr;
  decltype(&::EVP_EncryptInit_ex) encryptInit = nullptr;
  decltype(&::EVP_EncryptUpdate) encryptUpdate = nullptr;
  decltype(&::EVP_EncryptFinal_ex) encryptFinal = nullptr;
  decltype(&::EVP_DecryptInit_ex) decryptInit = nullptr;
  decltype(&::EVP_DecryptUpdate) decryptUpdate = nullptr;
  decltype(&::EVP_DecryptFinal_ex) decryptFinal = nullptr;
  decltype(&::OPENSSL_init_crypto) initialise = nullptr;

  // The library, opened and bound on the first call; std::runtime_error saying why ("cannot load
  // libcrypto.so.3: ...") when it cannot be, then and on every later call. Never closed.
  [[nodiscard]] static const LibCrypto& get();
  // The same without the error: none when the library cannot be opened.
  [[nodiscard]] static const LibCrypto* tryGet();
  // Whether this process has opened it (for tests and diagnostics); never opens it.
  [[nodiscard]] static bool isLoaded();
};

// Overwrites `size` bytes in a way the compiler cannot drop; needs no library.
void wipeBytes(void* data, std::size_t size) noexcept;

// Equality of two buffers of `size` bytes in a time that does not depend on where they differ.
[[nodiscard]] bool constantTimeEqual(const void* a, const void* b, std::size_t size) noexcept;

}  // namespace tolvane
