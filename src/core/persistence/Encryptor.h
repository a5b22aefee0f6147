#pragma once

#include <filesystem>
#include <functional>
#include <string>

namespace tolvane {

// Supplies the key of the secret store. The providers are called anew by every operation and may be
// called from any thread; a result that is not 32 bytes makes the store unusable. A provider may
// also throw to say why there is no key. Writers ask `keyProvider`, which may create the key;
// readers ask `readKeyProvider`, which must not (a read touches nothing), or `keyProvider` when
// there is no reader's provider.
struct Encryptor {
  using KeyProvider = std::function<std::string()>;

  // The per-user key file in the data directory, created by the first writer.
  Encryptor();
  explicit Encryptor(KeyProvider provider) : keyProvider(std::move(provider)) {}
  Encryptor(KeyProvider provider, KeyProvider readProvider)
      : keyProvider(std::move(provider)), readKeyProvider(std::move(readProvider)) {}

  // The key kept in `keyFile` (see SecretStoreKeyFile).
  [[nodiscard]] static Encryptor withKeyFile(std::filesystem::path keyFile);

  KeyProvider keyProvider;
  KeyProvider readKeyProvider;
};

}  // namespace tolvane
