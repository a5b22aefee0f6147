/*
 * Loads libcrypto at run time and hands out one table of its functions. The first `get` or
 * `tryGet` runs `open`, whose result, table or failure text, is kept for the rest of the process,
 * so a failed load is not retried. `get` throws that text, `tryGet` turns it into null. `isLoaded`
 * reads a separate flag, so asking does not trigger a load.
 */
#include "util/LibCrypto.h"

#include <dlfcn.h>
#include <string.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <variant>

namespace tolvane {
namespace {

// Set only once every name in `open` has resolved: a library that opened but lacks a function
// still counts as not loaded. Atomic, since `isLoaded` may be asked while another thread is in
// `open`.
std::atomic<bool> gLoaded{false};

template <typename Function>
bool bind(void* library, const char* name, Function& function, std::string& missing) {
  function = reinterpret_cast<Function>(::dlsym(library, name));
  // Only the first missing name is kept; `open` ignores the results and checks `missing` once,
  // after the last lookup.
  if (function == nullptr && missing.empty()) missing = name;
  return function != nullptr;
}

// The bound library, or why there is none.
std::variant<LibCrypto, std::string> open() {
  // RTLD_NOW makes unresolved symbols of the library fail here, not at a later call; RTLD_LOCAL
  // keeps its names out of other libraries' lookups.
  void* handle = ::dlopen(LibCrypto::kLibraryName, RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* reason = ::dlerror();
    return std::string("cannot load ") + LibCrypto::kLibraryName + ": " + (reason ? reason : "unknown reason");
  }
  LibCrypto c;
  std::string missing;
  bind(handle, "EVP_MD_CTX_new", c.mdContextNew, missing);
  bind(handle, "EVP_MD_CTX_free", c.mdContextFree, missing);
  bind(handle, "EVP_DigestInit_ex", c.digestInit, missing);
  bind(handle, "EVP_DigestUpdate", c.digestUpdate, missing);
  bind(handle, "EVP_DigestFinal_ex", c.digestFinal, missing);
  bind(handle, "EVP_md5", c.md5, missing);
  bind(handle, "EVP_sha256", c.sha256Digest, missing);
  bind(handle, "SHA256", c.sha256, missing);
  bind(handle, "HMAC", c.hmac, missing);
  bind(handle, "RAND_bytes", c.randomBytes, missing);
  bind(handle, "EVP_CIPHER_CTX_new", c.cipherContextNew, missing);
  bind(handle, "EVP_CIPHER_CTX_free", c.cipherContextFree, missing);
  bind(handle, "EVP_CIPHER_CTX_ctrl", c.cipherContextControl, missing);
  bind(handle, "EVP_aes_256_gcm", c.aes256Gcm, missing);
  bind(handle, "EVP_EncryptInit_ex", c.encryptInit, missing);
  bind(handle, "EVP_EncryptUpdate", c.encryptUpdate, missing);
  bind(handle, "EVP_EncryptFinal_ex", c.encryptFinal, missing);
  bind(handle, "EVP_DecryptInit_ex", c.decryptInit, missing);
  bind(handle, "EVP_DecryptUpdate", c.decryptUpdate, missing);
  bind(handle, "EVP_DecryptFinal_ex", c.decryptFinal, missing);
  bind(handle, "OPENSSL_init_crypto", c.initialise, missing);
  // The handle stays open: the process may still be inside the library at exit.
  if (!missing.empty()) return std::string(LibCrypto::kLibraryName) + " lacks " + missing;
  gLoaded = true;
  return c;
}

const std::variant<LibCrypto, std::string>& library() {
  // Initialisation of a local static runs once even when threads race: the others wait for it,
  // then share the result.
  static const std::variant<LibCrypto, std::string> opened = open();
  return opened;
}

}  // namespace

const LibCrypto& LibCrypto::get() {
  const auto& opened = library();
  if (const auto* reason = std::get_if<std::string>(&opened)) throw std::runtime_error(*reason);
  return std::get<LibCrypto>(opened);
}

const LibCrypto* LibCrypto::tryGet() { return std::get_if<LibCrypto>(&library()); }

bool LibCrypto::isLoaded() { return gLoaded; }

void wipeBytes(void* data, std::size_t size) noexcept {
  if (size != 0) ::explicit_bzero(data, size);
}

bool constantTimeEqual(const void* a, const void* b, std::size_t size) noexcept {
  const auto* left = static_cast<const volatile unsigned char*>(a);
  const auto* right = static_cast<const volatile unsigned char*>(b);
  unsigned char difference = 0;
  // No early exit: a differing bit stays set, as 0x41 against 0x43 leaves 0x02. Size 0 compares
  // equal.
  for (std::size_t i = 0; i < size; ++i) difference |= static_cast<unsigned char>(left[i] ^ right[i]);
  return difference == 0;
}

}  // namespace tolvane
