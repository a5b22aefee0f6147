#include "core/persistence/Encryptor.h"

#include "core/persistence/AppSupportLocator.h"
#include "core/persistence/SecretStoreKeyFile.h"

namespace tolvane {
namespace {

// The data directory is looked up at every use, like every other user of it.
SecretStoreKeyFile defaultKeyFile() {
  return SecretStoreKeyFile(std::filesystem::path(AppSupportLocator::rootDirectory()) / SecretStoreKeyFile::kFilename);
}

// No key file yet: an empty key, which the store reads as "nothing stored".
std::string existingKey(const SecretStoreKeyFile& file) { return file.load().value_or(std::string()); }

}  // namespace

Encryptor::Encryptor()
    : Encryptor([] { return defaultKeyFile().loadOrCreate(); }, [] { return existingKey(defaultKeyFile()); }) {}

Encryptor Encryptor::withKeyFile(std::filesystem::path keyFile) {
  SecretStoreKeyFile file(std::move(keyFile));
  return Encryptor([file] { return file.loadOrCreate(); }, [file] { return existingKey(file); });
}

}  // namespace tolvane
