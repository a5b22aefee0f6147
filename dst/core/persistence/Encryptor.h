#pragma once

#include <filesystem>
#include <functional>
#include <string>

namespace tolvane {

// Supplies the key of the secret store. The provider is called anew by every operation and may be
// called from any thread; a result that is not 32 bytes makes the store unusable. A provider may
// also throw to say why there is no key.
struct Encryptor {
  using KeyProvider = std::function<std::string()>;

  // The per-user key file in the data directory, created on first use.
  Encryptor();
  explicit Encryptor(KeyProvider provider) : keyProvider(std::move(provider)) {}

  // The key kept in `keyFile` (see SecretStoreKeyFile).
  [[nodiscard]] static Encryptor withKeyFile(std::filesystem::path keyFile);

  KeyProvider keyProvider;
};

}  // namespace tolvane
