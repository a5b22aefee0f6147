#include "core/persistence/FileSecretStore.h"

#include "core/persistence/SecretSealing.h"
#include "core/persistence/SecretStoreError.h"
#include "util/Base64.h"
#include "util/FileIO.h"
#include "util/LibCrypto.h"
#include "util/Utf8.h"
#include "util/UniqueFd.h"

#include <nlohmann/json.hpp>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <utility>

namespace tolvane {
namespace {

using secret_sealing::Payload;

// Wipes key bytes when they go out of scope.
struct KeyBytes {
  std::string bytes;
  ~KeyBytes() { wipeBytes(bytes.data(), bytes.size()); }
};

std::string errnoText(int error) { return std::error_code(error, std::generic_category()).message(); }

// The key bytes, or none; `reason` says why there are none.
std::optional<std::string> providedKey(const Encryptor::KeyProvider& provider, std::string& reason) {
  try {
    if (!provider) {
      reason = "no key provider";
      return std::nullopt;
    }
    std::string key = provider();
    if (key.size() == secret_sealing::kKeySize) return key;
    reason = "the key is " + std::to_string(key.size()) + " bytes long instead of 32";
    wipeBytes(key.data(), key.size());
  } catch (const std::exception& error) {
    reason = error.what();
  }
  return std::nullopt;
}

// The signed payload of the file's text; empty when the text is missing, malformed or its signature
// does not match under `key`.
Payload decodePayload(const std::optional<std::string>& text, const std::optional<std::string>& key) {
  if (!text || !isValidUtf8(*text)) return {};
  Payload payload;
  std::string storedSignature;
  try {
    const auto envelope = nlohmann::json::parse(*text);
    if (!envelope.is_object()) return {};
    const auto signatureMember = envelope.find("signature");
    const auto payloadMember = envelope.find("payload");
    if (signatureMember == envelope.end() || !signatureMember->is_string()) return {};
    if (payloadMember == envelope.end() || !payloadMember->is_object()) return {};
    storedSignature = signatureMember->get<std::string>();
    for (const auto& [name, value] : payloadMember->items()) {
      if (!value.is_string()) return {};
      payload[name] = value.get<std::string>();
    }
  } catch (const nlohmann::json::exception&) {
    return {};
  }
  if (!key) return {};
  const auto expected = secret_sealing::signature(payload, *key);
  if (!expected || !secret_sealing::constantTimeEquals(*expected, storedSignature)) return {};
  return payload;
}

Payload loadPayload(const std::filesystem::path& path, const std::optional<std::string>& key) {
  std::error_code unreadable;
  return decodePayload(readWholeFile(path, unreadable), key);
}

// Replaces the file in one step: a private 0600 file in the same directory, flushed, renamed over
// the old one, and the directory flushed so the new entry survives a crash.
void saveAtomically(const std::filesystem::path& path, std::string_view content) {
  try {
    writeFileAtomically(path, content, 0600, Durability::durable);
  } catch (const AtomicWriteError& error) {
    using Step = AtomicWriteError::Step;
    const std::string reason = errnoText(error.code().value());
    switch (error.step()) {
      case Step::openDirectory:
      case Step::createTemporary: {
        const std::filesystem::path directory = path.parent_path().empty() ? "." : path.parent_path();
        throw SecretStoreError::saveFailed("cannot create a file in " + directory.string() + ": " + reason);
      }
      case Step::rename:
        throw SecretStoreError::saveFailed("cannot replace " + path.string() + ": " + reason);
      case Step::write:
      case Step::flush:
      case Step::close:
      case Step::flushDirectory:
        throw SecretStoreError::saveFailed(reason);
    }
    throw SecretStoreError::saveFailed(reason);
  }
}

void savePayload(const std::filesystem::path& path, const Payload& payload, const std::optional<std::string>& key) {
  std::string signature;
  if (key) signature = secret_sealing::signature(payload, *key).value_or("");
  nlohmann::json envelope = {{"signature", signature}, {"payload", nlohmann::json::object()}};
  for (const auto& [name, value] : payload) envelope["payload"][name] = value;
  std::string content;
  try {
    content = envelope.dump();
  } catch (const nlohmann::json::exception& error) {
    throw SecretStoreError::saveFailed(error.what());
  }
  if (const auto error = createPrivateDirectories(path.parent_path())) {
    throw SecretStoreError::saveFailed("cannot create " + path.parent_path().string() + ": " + error.message());
  }
  saveAtomically(path, content);
}

// The writer lock: an exclusive flock on "<file>.lock", released when the descriptor closes. When the
// lock file cannot be opened the writer goes on without it.
platform::UniqueFd lockForWriting(const std::filesystem::path& lockPath) {
  (void)createPrivateDirectories(lockPath.parent_path());
  platform::UniqueFd fd(::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (fd.get() < 0) return fd;
  while (::flock(fd.get(), LOCK_EX) != 0 && errno == EINTR) {
  }
  return fd;
}

}  // namespace

std::filesystem::path FileSecretStore::lockFileURL() const {
  std::filesystem::path lock = fileURL_;
  lock += ".lock";
  return lock;
}

std::optional<std::string> FileSecretStore::read(std::string_view key) const {
  // A read creates nothing: no file means nothing stored, and the key is asked only when there is
  // something to open, from the provider that never makes one.
  std::error_code unreadable;
  const auto text = readWholeFile(fileURL_, unreadable);
  if (!text) return std::nullopt;
  std::string reason;
  const auto& provider = encryptor_.readKeyProvider ? encryptor_.readKeyProvider : encryptor_.keyProvider;
  KeyBytes storeKey{providedKey(provider, reason).value_or("")};
  if (storeKey.bytes.empty()) return std::nullopt;
  const Payload payload = decodePayload(text, storeKey.bytes);
  const auto entry = payload.find(std::string(key));
  if (entry == payload.end()) return std::nullopt;
  const auto joined = base64Decode(entry->second);
  if (!joined) return std::nullopt;
  auto plaintext = secret_sealing::open(storeKey.bytes, *joined);
  if (!plaintext || !isValidUtf8(*plaintext)) return std::nullopt;
  return plaintext;
}

void FileSecretStore::write(std::string_view key, std::string_view data) {
  std::string reason;
  KeyBytes storeKey{providedKey(encryptor_.keyProvider, reason).value_or("")};
  if (storeKey.bytes.empty()) throw SecretStoreError::keyUnavailable(reason);
  const auto sealed = secret_sealing::seal(storeKey.bytes, data);
  if (!sealed) throw SecretStoreError::saveFailed("the value could not be sealed");
  const std::string sealedText = base64Encode(*sealed);

  const platform::UniqueFd lock = lockForWriting(lockFileURL());
  Payload payload = loadPayload(fileURL_, storeKey.bytes);
  payload[std::string(key)] = sealedText;
  savePayload(fileURL_, payload, storeKey.bytes);
}

void FileSecretStore::remove(std::string_view key) {
  // Without the key the file could only be rewritten unsigned, which every reader ignores: that would
  // drop every other entry too, so nothing is touched and the caller learns the key is missing.
  std::string reason;
  KeyBytes storeKey{providedKey(encryptor_.keyProvider, reason).value_or("")};
  if (storeKey.bytes.empty()) throw SecretStoreError::keyUnavailable(reason);

  const platform::UniqueFd lock = lockForWriting(lockFileURL());
  Payload payload = loadPayload(fileURL_, storeKey.bytes);
  payload.erase(std::string(key));
  savePayload(fileURL_, payload, storeKey.bytes);
}

}  // namespace tolvane
