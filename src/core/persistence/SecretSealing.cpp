/*
 * Signs payloads and encrypts texts through libcrypto. `signature` makes an HMAC over the
 * canonical JSON text of a payload, with a key derived from the caller's. `seal` and `open` are a
 * pair using AES-256-GCM and must agree on one layout: nonce, cipher text, tag. A wrong key size,
 * an unavailable library or a failed cipher step gives an empty result, and only the unavailable
 * library is logged, so callers cannot tell the causes apart.
 */
#include "core/persistence/SecretSealing.h"

#include "observability/Log.h"
#include "util/Base64.h"
#include "util/LibCrypto.h"

#include <cstdio>
#include <memory>

namespace tolvane::secret_sealing {
namespace {

// Treats each byte as one character, whatever encoding the text has: byte E9 comes out as C3 A9,
// and the UTF-8 pair C3 A9 as C3 83 C2 A9. Signatures cover this output, so changing any escape
// changes the signatures of payloads that contain it.
void appendQuoted(std::string& out, std::string_view text) {
  out.push_back('"');
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    switch (byte) {
      case 0x08: out += "\\b"; continue;
      case 0x09: out += "\\t"; continue;
      case 0x0A: out += "\\n"; continue;
      case 0x0C: out += "\\f"; continue;
      case 0x0D: out += "\\r"; continue;
      case 0x22: out += "\\\""; continue;
      case 0x5C: out += "\\\\"; continue;
      default: break;
    }
    if (byte < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(byte));
      out += escaped;
    } else if (byte < 0x80) {
      out.push_back(c);
    } else {
      // The character U+0080..U+00FF, encoded as UTF-8.
      out.push_back(static_cast<char>(0xC0 | (byte >> 6)));
      out.push_back(static_cast<char>(0x80 | (byte & 0x3F)));
    }
  }
  out.push_back('"');
}

// The library, or none after logging why: the operation then fails as any other failure would.
const LibCrypto* crypto() {
  try {
    return &LibCrypto::get();
  } catch (const std::exception& error) {
    Log::shared()->error(std::string("Secrets cannot be sealed or opened: ") + error.what());
    return nullptr;
  }
}

struct CipherContextDeleter {
  // Used when the context is destroyed, so the library object must outlive it.
  const LibCrypto* crypto;
  void operator()(EVP_CIPHER_CTX* context) const { crypto->cipherContextFree(context); }
};
using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, CipherContextDeleter>;

const unsigned char* bytes(std::string_view text) { return reinterpret_cast<const unsigned char*>(text.data()); }
unsigned char* bytes(std::string& text) { return reinterpret_cast<unsigned char*>(text.data()); }

}  // namespace

// Writes entries in the payload's iteration order and without spaces, as in `{"a":"1","b":"2"}`;
// an empty payload gives `{}`. The order is part of what gets signed.
std::string canonicalForm(const Payload& payload) {
  std::string out = "{";
  bool first = true;
  for (const auto& [key, value] : payload) {
    if (!first) out.push_back(',');
    first = false;
    appendQuoted(out, key);
    out.push_back(':');
    appendQuoted(out, value);
  }
  out.push_back('}');
  return out;
}

std::optional<std::string> signature(const Payload& payload, std::string_view key) {
  if (key.size() != kKeySize) return std::nullopt;
  const LibCrypto* c = crypto();
  if (c == nullptr) return std::nullopt;
  // The HMAC key is the SHA-256 of the label followed by the caller's key, so the caller's key is
  // not itself used for signing.
  std::string material(kSigningLabel);
  material.append(key);
  unsigned char signingKey[SHA256_DIGEST_LENGTH];
  c->sha256(bytes(material), material.size(), signingKey);
  wipeBytes(material.data(), material.size());

  const std::string message = canonicalForm(payload);
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int macLength = 0;
  const unsigned char* result =
      c->hmac(c->sha256Digest(), signingKey, sizeof signingKey, bytes(message), message.size(), mac, &macLength);
  // Wiped before the result is checked, so that the failure return below leaves no derived key in
  // this buffer either.
  wipeBytes(signingKey, sizeof signingKey);
  if (result == nullptr || macLength != SHA256_DIGEST_LENGTH) return std::nullopt;
  return base64Encode(std::string_view(reinterpret_cast<const char*>(mac), macLength));
}

// Draws a new random nonce per call, so sealing one text twice gives different output. GCM loses
// its protection when a nonce is repeated under the same key.
std::optional<std::string> seal(std::string_view key, std::string_view plaintext) {
  if (key.size() != kKeySize) return std::nullopt;
  const LibCrypto* c = crypto();
  if (c == nullptr) return std::nullopt;
  // One buffer for the whole layout. GCM cipher text is as long as its plaintext, so the place of
  // the tag is known beforehand.
  std::string out(kNonceSize + plaintext.size() + kTagSize, '\0');
  if (c->randomBytes(bytes(out), static_cast<int>(kNonceSize)) != 1) return std::nullopt;

  CipherContext context(c->cipherContextNew(), CipherContextDeleter{c});
  if (!context) return std::nullopt;
  int length = 0;
  unsigned char* cipherText = bytes(out) + kNonceSize;
  // The order matters: the cipher is chosen first, then the nonce length is set, and only then are
  // key and nonce given, since the nonce is read at the length set before.
  if (c->encryptInit(context.get(), c->aes256Gcm(), nullptr, nullptr, nullptr) != 1 ||
      c->cipherContextControl(context.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(kNonceSize), nullptr) != 1 ||
      c->encryptInit(context.get(), nullptr, nullptr, bytes(key), bytes(out)) != 1) {
    return std::nullopt;
  }
  // Empty text skips the update and leaves `length` at 0; a tag is still made, so the result is
  // nonce and tag alone.
  if (!plaintext.empty() &&
      c->encryptUpdate(context.get(), cipherText, &length, bytes(plaintext), static_cast<int>(plaintext.size())) != 1) {
    return std::nullopt;
  }
  int finalLength = 0;
  if (c->encryptFinal(context.get(), cipherText + length, &finalLength) != 1) return std::nullopt;
  if (static_cast<std::size_t>(length + finalLength) != plaintext.size()) return std::nullopt;
  // The tag can be fetched only after `encryptFinal`; it goes directly behind the cipher text.
  if (c->cipherContextControl(context.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagSize),
                              cipherText + plaintext.size()) != 1) {
    return std::nullopt;
  }
  return out;
}

std::optional<std::string> open(std::string_view key, std::string_view joined) {
  // The shortest valid input is a nonce and a tag, the sealed form of empty text. Without this
  // check the size subtraction below would wrap around for shorter input.
  if (key.size() != kKeySize || joined.size() < kNonceSize + kTagSize) return std::nullopt;
  const std::string_view nonce = joined.substr(0, kNonceSize);
  const std::string_view cipherText = joined.substr(kNonceSize, joined.size() - kNonceSize - kTagSize);
  // Copied because the control call below takes a pointer to non-const data.
  std::string tag(joined.substr(joined.size() - kTagSize));
  const LibCrypto* c = crypto();
  if (c == nullptr) return std::nullopt;

  CipherContext context(c->cipherContextNew(), CipherContextDeleter{c});
  if (!context) return std::nullopt;
  if (c->decryptInit(context.get(), c->aes256Gcm(), nullptr, nullptr, nullptr) != 1 ||
      c->cipherContextControl(context.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(kNonceSize), nullptr) != 1 ||
      c->decryptInit(context.get(), nullptr, nullptr, bytes(key), bytes(nonce)) != 1) {
    return std::nullopt;
  }
  std::string plaintext(cipherText.size(), '\0');
  int length = 0;
  if (!cipherText.empty() && c->decryptUpdate(context.get(), bytes(plaintext), &length, bytes(cipherText),
                                              static_cast<int>(cipherText.size())) != 1) {
    return std::nullopt;
  }
  // The expected tag has to be in place before `decryptFinal`, which does the comparison.
  if (c->cipherContextControl(context.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagSize), bytes(tag)) != 1) {
    return std::nullopt;
  }
  int finalLength = 0;
  // The decrypted bytes are unverified up to here. A wrong key or one changed byte in nonce,
  // cipher text or tag fails this call, and the buffer is wiped instead of returned.
  if (c->decryptFinal(context.get(), bytes(plaintext) + length, &finalLength) != 1) {
    wipeBytes(plaintext.data(), plaintext.size());
    return std::nullopt;
  }
  return plaintext;
}

// Differing lengths return at once, so the timing can show a length mismatch but not where equally
// long contents differ.
bool constantTimeEquals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  // Two empty views are equal; returning here avoids passing on data pointers that may be null.
  if (a.empty()) return true;
  return constantTimeEqual(a.data(), b.data(), a.size());
}

}  // namespace tolvane::secret_sealing
