/*
 * Keeps the credential fields of each remote as one JSON object of strings, stored as a single
 * record under a key made from the remote's name. Reading gives back either the whole record or an
 * empty map. Changing one field therefore reads the record, replaces the field and writes
 * everything back. The raw text can also be read and put back without passing through JSON, and a
 * record can be turned into environment variables for rclone.
 */
#include "core/remote/RemoteCredentialStore.h"

#include "core/persistence/AppSupportLocator.h"
#include "core/persistence/Encryptor.h"
#include "core/persistence/FileSecretStore.h"
#include "core/persistence/SecretStoreError.h"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <nlohmann/json.hpp>

namespace tolvane {
namespace {

// Unicode upper-case mapping; for the ASCII names in use, letter by letter.
std::string upperCased(std::string_view text) {
  // The root locale keeps the mapping independent of the user's language: under Turkish rules "i"
  // would not become a plain "I".
  std::string upper;
  icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())))
      .toUpper(icu::Locale::getRoot())
      .toUTF8String(upper);
  return upper;
}

}  // namespace

std::filesystem::path RemoteCredentialStore::liveFileURL() {
  return std::filesystem::path(AppSupportLocator::rootDirectory()) / filename;
}

RemoteCredentialStore RemoteCredentialStore::live() {
  return RemoteCredentialStore(std::make_shared<FileSecretStore>(liveFileURL(), Encryptor()));
}

std::string RemoteCredentialStore::key(std::string_view remoteName) {
  return std::string(keyPrefix) + std::string(remoteName);
}

std::optional<std::string> RemoteCredentialStore::readRecord(std::string_view remoteName) const {
  return store_->read(key(remoteName));
}

std::map<std::string, std::string> RemoteCredentialStore::readAllCredentials(std::string_view remoteName) const {
  const auto bytes = readRecord(remoteName);
  if (!bytes) return {};
  // With exceptions off, broken text parses to a discarded value, which is not an object and so
  // takes the same exit as an array or a number.
  const auto document = nlohmann::json::parse(*bytes, nullptr, /*allow_exceptions=*/false);
  if (!document.is_object()) return {};
  std::map<std::string, std::string> record;
  for (const auto& [name, value] : document.items()) {
    // One value that is not a string voids the whole record: {"a":"x","b":1} gives an empty map,
    // not "a" alone.
    if (!value.is_string()) return {};
    record.emplace(name, value.get<std::string>());
  }
  return record;
}

void RemoteCredentialStore::writeCredential(std::string_view remoteName, std::string_view field,
                                            std::string_view value) {
  auto record = readAllCredentials(remoteName);
  // An existing field takes the new value here; emplace would keep the old one.
  record.insert_or_assign(std::string(field), std::string(value));
  nlohmann::json document = nlohmann::json::object();
  for (const auto& [name, text] : record) document[name] = text;
  std::string bytes;
  try {
    // Serializing comes before the write, so text that dump rejects leaves the stored record as it
    // was.
    bytes = document.dump();
  } catch (const nlohmann::json::exception&) {
    // Text that is not UTF-8 cannot be kept; the caller must not believe it stored.
    throw SecretStoreError::saveFailed("the credential \"" + std::string(field) + "\" is not valid UTF-8 text");
  }
  store_->write(key(remoteName), bytes);
}

// Takes the text as readRecord returns it and writes it unparsed, so its form is not checked here.
void RemoteCredentialStore::restoreRecord(std::string_view remoteName, std::string_view record) {
  store_->write(key(remoteName), record);
}

void RemoteCredentialStore::deleteCredentials(std::string_view remoteName) { store_->remove(key(remoteName)); }

std::vector<std::pair<std::string, std::string>> RemoteCredentialStore::credentialEnvironment(
    const std::map<std::string, std::string>& record) {
  std::vector<std::pair<std::string, std::string>> environment;
  environment.reserve(record.size());
  // A field "region" becomes "RCLONE_S3_REGION". The result is a list, so names that differ only
  // in letter case stay as separate entries.
  for (const auto& [name, value] : record) environment.emplace_back("RCLONE_S3_" + upperCased(name), value);
  return environment;
}

}  // namespace tolvane
