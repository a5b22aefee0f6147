#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace tolvane::secret_sealing {

// Sealed values and the signed payload of the secret store file. The formats are shared by every
// program that reads the file, so they are fixed byte for byte.

inline constexpr std::size_t kKeySize = 32;
inline constexpr std::size_t kNonceSize = 12;
inline constexpr std::size_t kTagSize = 16;
// Prefixed to the store key before hashing it into the signing key (28 ASCII bytes).
inline constexpr std::string_view kSigningLabel = "Tolvane secret store signing";
static_assert(kSigningLabel.size() == 28);

// Key text to sealed-value text; std::string orders bytes as unsigned, so UTF-8 keys sort by
// Unicode scalar value.
using Payload = std::map<std::string, std::string>;

// The text the signature covers: the payload sorted by key, without white space, each byte of each
// UTF-8 text quoted on its own (a byte 0x80..0xFF becomes the character U+0080..U+00FF).
[[nodiscard]] std::string canonicalForm(const Payload& payload);

// Base64 of HMAC-SHA-256(SHA-256(label + key), canonical form); none when `key` is not 32 bytes.
[[nodiscard]] std::optional<std::string> signature(const Payload& payload, std::string_view key);

// AES-256-GCM under `key` with a fresh random nonce: nonce, ciphertext, tag. None on failure.
[[nodiscard]] std::optional<std::string> seal(std::string_view key, std::string_view plaintext);
// The plaintext of a joined form, or none (short input, wrong key, tampered bytes).
[[nodiscard]] std::optional<std::string> open(std::string_view key, std::string_view joined);

// Equality whose time does not depend on where two equally long texts differ.
[[nodiscard]] bool constantTimeEquals(std::string_view a, std::string_view b);

}  // namespace tolvane::secret_sealing
