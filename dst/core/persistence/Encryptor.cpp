#include "core/persistence/Encryptor.h"

#include "core/model/AppSupportLocator.h"
#include "core/persistence/SecretStoreKeyFile.h"

namespace tolvane {

Encryptor::Encryptor()
    : keyProvider([] {
        // The data directory is looked up at every use, like every other user of it.
        return SecretStoreKeyFile(std::filesystem::path(AppSupportLocator::rootDirectory()) / SecretStoreKeyFile::kFilename)
            .loadOrCreate();
      }) {}

Encryptor Encryptor::withKeyFile(std::filesystem::path keyFile) {
  return Encryptor([file = SecretStoreKeyFile(std::move(keyFile))] { return file.loadOrCreate(); });
}

}  // namespace tolvane
