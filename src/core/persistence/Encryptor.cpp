#include "core/persistence/Encryptor.h"

#include "core/persistence/SecretStoreKeyFile.h"

#include <cstdlib>
#include <pwd.h>
#include <unistd.h>
#include <vector>

namespace tolvane {
namespace {

// TODO(data directory): use AppSupportLocator's root once it is part of the model layer; this
// repeats its rule (override variable, else ~/.local/share/Tolvane from the user's home).
std::filesystem::path dataDirectory() {
  if (const char* overridden = std::getenv("TOLVANE_APP_SUPPORT_DIR"); overridden != nullptr && *overridden != '\0') {
    return overridden;
  }
  std::filesystem::path home;
  passwd entry{};
  passwd* user = nullptr;
  std::vector<char> buffer(16384);
  if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &user) == 0 && user != nullptr &&
      user->pw_dir != nullptr) {
    home = user->pw_dir;
  }
  if (home.empty()) return std::filesystem::temp_directory_path() / "Tolvane";
  return home / ".local" / "share" / "Tolvane";
}

}  // namespace

Encryptor::Encryptor()
    : keyProvider([] { return SecretStoreKeyFile(dataDirectory() / SecretStoreKeyFile::kFilename).loadOrCreate(); }) {}

Encryptor Encryptor::withKeyFile(std::filesystem::path keyFile) {
  return Encryptor([file = SecretStoreKeyFile(std::move(keyFile))] { return file.loadOrCreate(); });
}

}  // namespace tolvane
