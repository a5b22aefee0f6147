/*
 * Hashes the bytes through the shared libcrypto table and spells the digest in hex; a library that
 * cannot be opened and a failing digest step both end in std::runtime_error.
 */
#include "util/Md5.h"

#include "util/LibCrypto.h"

#include <array>
#include <memory>
#include <stdexcept>

namespace tolvane {

std::string md5Hex(std::string_view bytes) {
  const LibCrypto& crypto = LibCrypto::get();
  const std::unique_ptr<EVP_MD_CTX, decltype(crypto.mdContextFree)> context(crypto.mdContextNew(), crypto.mdContextFree);
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  // The chain stops at the first failure, so a null context never reaches `digestInit`; the throw
  // still frees a context that was made.
  if (!context || crypto.digestInit(context.get(), crypto.md5(), nullptr) != 1 ||
      crypto.digestUpdate(context.get(), bytes.data(), bytes.size()) != 1 ||
      crypto.digestFinal(context.get(), digest.data(), &length) != 1 || length != 16) {
    throw std::runtime_error("MD5 is not available from the crypto library");
  }
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(32);
  for (unsigned int i = 0; i < length; ++i) {
    // High half first: 0x3a becomes "3", then "a".
    text.push_back(kDigits[digest[i] >> 4]);
    text.push_back(kDigits[digest[i] & 0x0f]);
  }
  return text;
}

}  // namespace tolvane
