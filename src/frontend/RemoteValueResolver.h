#pragma once

#include "core/model/RemoteStorageProviderDescriptor.h"

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace tolvane::frontend {

// Turns a provider descriptor into concrete values: from the command line, from the environment
// (the credential pair only), or by asking the user; secrets are kept apart from the rest.
class RemoteValueResolver {
 public:
  // The value given on the command line for a field key.
  using ArgumentValue = std::function<std::optional<std::string>(const std::string& key)>;
  // The value of an environment variable.
  using EnvironmentValue = std::function<std::optional<std::string>(const std::string& name)>;
  // Asks the user (hidden input when `secure`); none when there is no answer.
  using Prompt = std::function<std::optional<std::string>(const std::string& text, bool secure)>;

  struct Values {
    std::map<std::string, std::string> fieldValues;
    std::map<std::string, std::string> secrets;
    bool operator==(const Values&) const = default;
  };

  RemoteValueResolver(ArgumentValue argumentValue, EnvironmentValue environmentValue, Prompt prompt)
      : argumentValue(std::move(argumentValue)),
        environmentValue(std::move(environmentValue)),
        prompt(std::move(prompt)) {}

  // The prefix with blanks made "_", upper-cased, "_", the key upper-cased:
  // ("Cloudflare R2", "access_key_id") gives "CLOUDFLARE_R2_ACCESS_KEY_ID".
  [[nodiscard]] static std::string environmentKey(std::string_view providerPrefix, std::string_view fieldKey);
  // Exactly "access_key_id" and "secret_access_key" (case-sensitive).
  [[nodiscard]] static bool isCredentialField(std::string_view key);

  // Every required field, then every optional one, in order. Throws RemoteValueResolverError when
  // a required field gets no value anywhere (the fields after it are not asked for).
  [[nodiscard]] Values resolve(const RemoteStorageProviderDescriptor& descriptor) const;

  ArgumentValue argumentValue;
  EnvironmentValue environmentValue;
  Prompt prompt;
};

}  // namespace tolvane::frontend
