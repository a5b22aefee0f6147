/*
 * Sets up, checks and removes S3 remotes by running rclone and keeping their secrets in the
 * credential store. Setup stores the secrets, has rclone write a section without them, then lists
 * the bucket with the stored record passed through the environment. If the caller supplied an
 * approval callback, the bucket path is then searched for existing objects. The static helpers
 * build the argument lists and environments for these runs. The configuration file and credential
 * store are shared state, so setup notes what both held before its first write and uses that to
 * undo a failure.
 */
#include "core/remote/RemoteProvisioner.h"

#include "core/persistence/AppSupportLocator.h"
#include "core/mounting/ProcessRunnerError.h"
#include "core/remote/RemoteStorageError.h"
#include "core/rclone/RCloneRunner.h"
#include "util/Environment.h"
#include "util/Strings.h"

#include <algorithm>
#include <fstream>
#include <sstream>

namespace tolvane {
namespace {

namespace fs = std::filesystem;
using FieldKind = RemoteStorageProviderDescriptor::FieldKind;

// A line of rclone's configuration file, trimmed of spaces, tabs and line ends.
constexpr std::string_view kLineBlanks = " \t\r\n";

}  // namespace

fs::path RemoteProvisioner::defaultRCloneURL() {
  if (auto executable = RCloneRunner::defaultExecutable()) return *executable;
  return fs::path(std::string(rcloneNotFoundPath));
}

fs::path RemoteProvisioner::defaultConfigFilePath() {
  return fs::path(AppSupportLocator::rootDirectory()) / configFileName;
}

std::vector<std::string> RemoteProvisioner::configCreateArguments(const std::string& remoteName,
                                                                  const std::map<std::string, std::string>& fieldValues,
                                                                  const RemoteStorageProviderDescriptor& descriptor,
                                                                  const fs::path& configFilePath) {
  // env_auth=true makes rclone take the credentials from its run-time environment, which is why
  // the section can do without them. A later run therefore needs verificationEnvironment or an
  // equivalent.
  std::vector<std::string> arguments{"config", "create", remoteName, "s3",
                                     "provider=" + descriptor.rcloneProviderName, "env_auth=true"};
  const auto addField = [&](const RemoteStorageProviderDescriptor::Field& field) {
    // Secrets never reach a command line or the file; bucket and path place the data.
    if (field.kind == FieldKind::secret || field.key == "bucket" || field.key == "path") return;
    // A missing or empty value is left out even for a required field; nothing is reported here.
    // With region "eu" and an empty endpoint, only "region=eu" is added.
    const auto it = fieldValues.find(field.key);
    if (it == fieldValues.end() || it->second.empty()) return;
    arguments.push_back(field.key + "=" + it->second);
  };
  std::for_each(descriptor.requiredFields.begin(), descriptor.requiredFields.end(), addField);
  std::for_each(descriptor.optionalFields.begin(), descriptor.optionalFields.end(), addField);
  // A std::set iterates in ascending order.
  arguments.insert(arguments.end(), descriptor.fixedKeys.begin(), descriptor.fixedKeys.end());
  // --non-interactive keeps rclone from stopping to ask a configuration question.
  arguments.insert(arguments.end(), {"--config", configFilePath.string(), "--non-interactive"});
  return arguments;
}

std::vector<std::string> RemoteProvisioner::verificationArguments(const RemoteVolumeConfiguration& configuration,
                                                                  const fs::path& configFilePath) {
  // Only the bucket is named, so the check does not depend on whether the volume's folder exists
  // yet.
  std::vector<std::string> arguments{"lsd", configuration.remoteName + ":" + configuration.bucket(), "--config",
                                     configFilePath.string()};
  // An endpoint that never answers is known in seconds, not minutes.
  const auto bounds = RCloneArguments::remoteTimeoutFlags(RCloneCapabilities::forVersion({1, 60, 0}));
  arguments.insert(arguments.end(), bounds.begin(), bounds.end());
  return arguments;
}

std::string RemoteProvisioner::contentLocation(const RemoteVolumeConfiguration& configuration) {
  std::string folder = configuration.path();
  const auto first = folder.find_first_not_of('/');
  // Outer slashes go and inner ones stay: for "//a/b/" the first other character is at 2 and the
  // last at 4, so three characters, "a/b", are kept. A path of slashes alone becomes empty and the
  // location is just the bucket.
  folder = first == std::string::npos ? std::string() : folder.substr(first, folder.find_last_not_of('/') - first + 1);
  return folder.empty() ? configuration.bucket() : configuration.bucket() + "/" + folder;
}

std::vector<std::string> RemoteProvisioner::contentListingArguments(const RemoteVolumeConfiguration& configuration,
                                                                    const fs::path& configFilePath) {
  // The names come back relative to the location, so a nested object reads "a/b.txt" and a save
  // record directly in the folder reads as its bare name. configureRemote relies on this to tell
  // the two apart.
  std::vector<std::string> arguments{"lsf",    "-R", "--files-only", "--fast-list",
                                     configuration.remoteName + ":" + contentLocation(configuration),
                                     "--config", configFilePath.string()};
  // The time-out flags are those for rclone 1.60.0; the installed version is not asked.
  const auto bounds = RCloneArguments::remoteTimeoutFlags(RCloneCapabilities::forVersion({1, 60, 0}));
  arguments.insert(arguments.end(), bounds.begin(), bounds.end());
  return arguments;
}

std::vector<std::string> RemoteProvisioner::saveRecordArguments(const RemoteVolumeConfiguration& configuration,
                                                                const fs::path& configFilePath) {
  std::vector<std::string> arguments{"cat",
                                     configuration.remoteName + ":" + contentLocation(configuration) + "/" +
                                         std::string(RemoteSaveRecord::kObjectName),
                                     "--config", configFilePath.string()};
  const auto bounds = RCloneArguments::remoteTimeoutFlags(RCloneCapabilities::forVersion({1, 60, 0}));
  arguments.insert(arguments.end(), bounds.begin(), bounds.end());
  return arguments;
}

std::vector<std::string> RemoteProvisioner::configDeleteArguments(const std::string& remoteName,
                                                                  const fs::path& configFilePath) {
  return {"config", "delete", remoteName, "--config", configFilePath.string()};
}

EnvironmentOverlay RemoteProvisioner::verificationEnvironment(const std::map<std::string, std::string>& record,
                                                              const std::vector<std::string>& inherited) {
  EnvironmentOverlay environment;
  for (const auto& entry : inherited) {
    if (!entry.starts_with("AWS_")) continue;
    // "AWS_REGION=eu" becomes AWS_REGION with an empty value. An entry without "=" is taken whole
    // as the name.
    environment[entry.substr(0, entry.find('='))] = "";
  }
  // Two keys that differ only in letter case give one name; the later in key order wins.
  for (auto& [name, value] : RemoteCredentialStore::credentialEnvironment(record)) {
    environment.insert_or_assign(std::move(name), std::move(value));
  }
  return environment;
}

bool RemoteProvisioner::configHasSection(const fs::path& configFilePath, std::string_view remoteName) {
  // A file that cannot be opened yields no lines, so the answer is false, as for a file without
  // the section.
  std::ifstream file(configFilePath);
  const std::string header = "[" + std::string(remoteName) + "]";
  std::string line;
  while (std::getline(file, line)) {
    // The whole trimmed line must match: for the remote "a", " [a]" counts but "[ab]" does not.
    if (trimmed(line, kLineBlanks) == header) return true;
  }
  return false;
}

std::string RemoteProvisioner::maskingSecrets(std::string text, const std::map<std::string, std::string>& secrets) {
  // Shorter values would mask ordinary words of the message rather than a secret.
  static constexpr std::size_t kShortest = 4;
  for (const auto& [field, value] : secrets) {
    // This also skips empty values, which find would match at every position so that the loop
    // below never ended.
    if (value.size() < kShortest) continue;
    // The search resumes behind the inserted mask. With the secret "abcd", "key abcd!" is matched
    // at 4, becomes "key ***!", and the search goes on from 7.
    for (auto at = text.find(value); at != std::string::npos; at = text.find(value, at + 3)) {
      text.replace(at, value.size(), "***");
    }
  }
  return text;
}

// A non-zero exit status is returned, not thrown, so callers must check it. Only
// ProcessRunnerError is translated; other exceptions, such as a failed launch, pass through
// unchanged.
ProcessResult RemoteProvisioner::runRClone(const std::vector<std::string>& arguments,
                                           const std::optional<EnvironmentOverlay>& environment) const {
  try {
    return processRunner_->run(
        {.executable = rcloneURL_.string(), .arguments = arguments, .environment = environment});
  } catch (const ProcessRunnerError& error) {
    // Only the first argument is logged, so the list must not be empty.
    log()->error("rclone " + arguments.front() + " ended, but its output could not be read: " +
                 error.underlyingDescription());
    throw RemoteStorageError::rcloneOutputUnreadable();
  }
}

// Runs while another failure is being handled. rclone's exit status is dropped and a standard
// exception is only logged, so the caller can still report the original failure.
void RemoteProvisioner::removeSectionIgnoringResult(const std::string& remoteName) const noexcept {
  try {
    (void)runRClone(configDeleteArguments(remoteName, configFilePath_), std::nullopt);
  } catch (const std::exception& error) {
    log()->warning(std::string("Could not remove an rclone remote after a failed setup: ") + error.what());
  }
}

// The stages depend on their order: the earlier state is sampled, secrets are stored, the section
// is created, the bucket is listed, and the path is optionally inspected. The failure branches
// call undo before they throw, so a new failing step needs the same treatment.
void RemoteProvisioner::configureRemote(const RemoteVolumeConfiguration& configuration,
                                        const RemoteStorageProviderDescriptor& descriptor,
                                        const Secrets& secrets,
                                        const ExistingContentApproval& approveExistingContent) const {
  const std::string& remoteName = configuration.remoteName;
  std::error_code ignored;
  fs::create_directories(configFilePath_.parent_path(), ignored);

  // The same settings give the same remote name, so the remote may be one a volume already uses:
  // a failure must leave such a remote and its credentials as they were.
  const bool sectionExisted = configHasSection(configFilePath_, remoteName);
  // Must be read before the first writeCredential, which changes the record that undo may have to
  // put back.
  const std::optional<std::string> previousRecord = credentialStore_.readRecord(remoteName);
  // Starts with the secrets just entered, so that a failed "config create" can be masked before
  // the stored record is read.
  Secrets masked = secrets;
  const auto undo = [&](bool sectionMayBeWritten) noexcept {
    // The section is deleted only if rclone may have written it and it was absent at the start.
    // With undo(true) on a remote that already had a section, just the credentials are reverted.
    if (sectionMayBeWritten && !sectionExisted) removeSectionIgnoringResult(remoteName);
    try {
      if (previousRecord) {
        credentialStore_.restoreRecord(remoteName, *previousRecord);
      } else {
        credentialStore_.deleteCredentials(remoteName);
      }
    } catch (const std::exception& error) {
      log()->error(std::string("Could not undo the credentials of a failed remote setup: ") + error.what(),
                   LogPrivacy::private_, {{"remote", remoteName}});
    }
  };

  try {
    // Fields are written one at a time, so a failure can leave some of them changed. undo then
    // handles the record as a whole; rclone has not run yet, hence false.
    for (const auto& [field, value] : secrets) credentialStore_.writeCredential(remoteName, field, value);
  } catch (...) {
    undo(false);
    throw;
  }

  ProcessResult created;
  try {
    created = runRClone(configCreateArguments(remoteName, configuration.fieldValues, descriptor, configFilePath_),
                        std::nullopt);
  } catch (...) {
    // An exception does not show how far rclone got: unreadable output can follow a run that wrote
    // the section.
    undo(true);
    throw;
  }
  if (created.exitCode != 0) {
    // rclone wrote nothing it could not write: the section is left alone.
    undo(false);
    throw RemoteStorageError::configCreateFailed(created.exitCode, maskingSecrets(created.stderr, masked));
  }

  const auto record = credentialStore_.readAllCredentials(remoteName);
  // insert adds only the keys that masked lacks, so fields stored earlier but not passed this time
  // are masked too.
  masked.insert(record.begin(), record.end());
  ProcessResult listed;
  try {
    listed = runRClone(verificationArguments(configuration, configFilePath_),
                       verificationEnvironment(record, currentEnvironment()));
  } catch (...) {
    undo(true);
    throw;
  }
  if (listed.exitCode != 0) {
    undo(true);
    auto error = RemoteStorageError::verificationFailed(remoteName, maskingSecrets(listed.stderr, masked));
    log()->warning("The new remote did not answer: " + *error.errorDescription(), LogPrivacy::private_,
                   {{"remote", remoteName}});
    throw error;
  }
  // An empty callback skips the inspection, and objects already on the path then go unnoticed.
  if (approveExistingContent) {
    ProcessResult contents;
    try {
      contents = runRClone(contentListingArguments(configuration, configFilePath_),
                           verificationEnvironment(record, currentEnvironment()));
    } catch (...) {
      undo(true);
      throw;
    }
    if (contents.exitCode != 0) {
      undo(true);
      throw RemoteStorageError::verificationFailed(remoteName, maskingSecrets(contents.stderr, masked));
    }
    ExistingContent existing{contentLocation(configuration), 0, {}};
    bool recorded = false;
    std::istringstream lines(contents.stdout);
    for (std::string line; std::getline(lines, line);) {
      const std::string_view name = trimmed(line, kLineBlanks);
      if (name.empty()) continue;
      // Only a record directly in the folder matches; one in a subfolder has a longer name and
      // counts as an object.
      if (name == RemoteSaveRecord::kObjectName) {
        recorded = true;
        continue;
      }
      ++existing.objectCount;
      // Counting goes on after the examples are full: five objects give a count of 5 and three
      // names. The name is a view into line, so it is copied here before the next line is read.
      if (existing.examples.size() < existingContentExampleCount) existing.examples.emplace_back(name);
    }
    // The record matters only to the approval question, which is not asked when there are no other
    // objects.
    if (recorded && existing.objectCount > 0) {
      // Unreadable, or gone meanwhile: the objects are then nobody's as far as this setup knows.
      try {
        const ProcessResult read = runRClone(saveRecordArguments(configuration, configFilePath_),
                                             verificationEnvironment(record, currentEnvironment()));
        // A non-zero status leaves saveRecord unset, and the callback is still asked.
        if (read.exitCode == 0) existing.saveRecord = RemoteSaveRecord::parse(read.stdout);
      } catch (const std::exception& error) {
        log()->warning(std::string("Could not read the record of the last save on the bucket path: ") + error.what(),
                       LogPrivacy::private_, {{"remote", remoteName}});
      }
    }
    // Stays true for a path that is empty or holds only the save record.
    bool approved = true;
    if (existing.objectCount > 0) {
      try {
        approved = approveExistingContent(existing);
      } catch (...) {
        // An exception from the callback cancels the setup just as a refusal does, but reaches the
        // caller as it is.
        undo(true);
        throw;
      }
    }
    if (!approved) {
      undo(true);
      throw RemoteStorageError::pathHoldsData(existing.location, existing.objectCount, existing.examples);
    }
  }
  log()->info("Configured an rclone remote", LogPrivacy::private_, {{"remote", remoteName}});
}

void RemoteProvisioner::deconfigureRemote(const std::string& remoteName) const {
  (void)runRClone(configDeleteArguments(remoteName, configFilePath_), std::nullopt);
  // Reached whatever rclone's exit status; only an exception from the run above skips it.
  credentialStore_.deleteCredentials(remoteName);
  log()->info("Removed an rclone remote", LogPrivacy::private_, {{"remote", remoteName}});
}

}  // namespace tolvane
