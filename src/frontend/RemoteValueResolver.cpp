/*
 * Settles a value for each field of a provider in one pass, required fields before optional ones.
 * The command-line argument is tried first, then the environment for the two credential keys, and
 * last the prompt, which only required fields reach. Results are trimmed and sorted into secrets
 * and plain values; a blank answer ends the pass with an exception, so the caller gets no partial
 * result.
 */
#include "frontend/RemoteValueResolver.h"

#include "frontend/RemoteValueResolverError.h"
#include "util/Strings.h"

#include <vector>

namespace tolvane::frontend {
namespace {

std::string withoutOptionalMark(std::string label) {
  static constexpr std::string_view kMark = " (optional)";
  // The search resumes at the cut, so repeated marks go too: "Region (optional)" is cut at index 6
  // and leaves "Region".
  for (auto at = label.find(kMark); at != std::string::npos; at = label.find(kMark, at)) label.erase(at, kMark.size());
  return label;
}

std::string asciiUpperCased(std::string_view text) {
  std::string upper(text);
  for (char& c : upper) {
    // Plain ASCII arithmetic keeps variable names independent of the locale; other bytes pass
    // through unchanged.
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - ('a' - 'A'));
  }
  return upper;
}

}  // namespace

std::string RemoteValueResolver::environmentKey(std::string_view providerPrefix, std::string_view fieldKey) {
  std::string prefix(providerPrefix);
  for (char& c : prefix) {
    if (c == ' ') c = '_';
  }
  return asciiUpperCased(prefix) + "_" + asciiUpperCased(fieldKey);
}

bool RemoteValueResolver::isCredentialField(std::string_view key) {
  return key == "access_key_id" || key == "secret_access_key";
}

RemoteValueResolver::Values RemoteValueResolver::resolve(const RemoteStorageProviderDescriptor& descriptor) const {
  Values values;
  std::vector<const RemoteStorageProviderDescriptor::Field*> fields;
  for (const auto& field : descriptor.requiredFields) fields.push_back(&field);
  for (const auto& field : descriptor.optionalFields) fields.push_back(&field);

  for (const auto* field : fields) {
    std::optional<std::string> value = argumentValue ? argumentValue(field->key) : std::nullopt;
    // Presence is tested, not content: an argument given as an empty string still skips the
    // environment and the prompt.
    if (!value && isCredentialField(field->key) && environmentValue) {
      value = environmentValue(environmentKey(descriptor.rcloneProviderName, field->key));
    }
    if (!value && descriptor.isRequired(*field)) {
      const bool secure = field->kind == RemoteStorageProviderDescriptor::FieldKind::secret;
      const auto answer = prompt ? prompt(withoutOptionalMark(field->label) + ": ", secure) : std::nullopt;
      // No prompt function, no answer and an answer of blanks only all become "" here and throw
      // below.
      std::string answered(trimmed(answer.value_or("")));
      if (answered.empty()) throw RemoteValueResolverError::requiredFieldMissing(field->key);
      value = std::move(answered);
    }
    auto& target = field->kind == RemoteStorageProviderDescriptor::FieldKind::secret ? values.secrets
                                                                                       : values.fieldValues;
    // An optional field without a value is still entered, as "", so its key is present in the
    // result.
    target.insert_or_assign(field->key, std::string(trimmed(value.value_or(""))));
  }
  return values;
}

}  // namespace tolvane::frontend
