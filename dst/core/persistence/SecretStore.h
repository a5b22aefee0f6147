#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tolvane {

// A store of named secrets shared by the app, the tool and the helper's children.
// Values are byte strings carried in std::string.
class SecretStore {
 public:
  virtual ~SecretStore() = default;

  // The value stored under `key`, or none when there is none or it cannot be read back.
  [[nodiscard]] virtual std::optional<std::string> read(std::string_view key) const = 0;
  // Stores `data` under `key`, replacing any earlier value. Throws SecretStoreError when the value
  // could not be stored: a credential the user believes stored must be.
  virtual void write(std::string_view key, std::string_view data) = 0;
  // Removes `key`. Throws SecretStoreError when the file could not be rewritten.
  virtual void remove(std::string_view key) = 0;
};

}  // namespace tolvane
