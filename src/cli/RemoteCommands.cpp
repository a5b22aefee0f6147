/*
 * Lists the storage providers and sets up, removes or shows the remote storage of a volume. The
 * commands that work on a volume reach the repository, the catalogue, the remote setup and the
 * user through the function members of a RemoteCommandEnvironment, which live() fills with the
 * real ones. Setup and removal change the remote first and the stored volume options after it, so
 * a remote step that fails leaves those options as they were.
 */
#include "cli/RemoteCommands.h"

#include "cli/CLIDependencies.h"
#include "cli/ExitStatus.h"
#include "cli/SecretPrompt.h"
#include "cli/Terminal.h"
#include "frontend/RemoteValueResolverError.h"
#include "util/Strings.h"

#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <utility>

namespace tolvane::cli {
namespace {

using Field = RemoteStorageProviderDescriptor::Field;

// The option as the user types it: `--<key>` with "_" written "-" ("access_key_id" is
// --access-key-id), for the provider listing and the warning about a secret given there.
std::string optionName(std::string_view fieldKey) {
  std::string name = "--";
  for (char c : fieldKey) name += c == '_' ? '-' : c;
  return name;
}

}  // namespace

RemoteCommandEnvironment RemoteCommandEnvironment::live() {
  RemoteCommandEnvironment environment;
  // The return type is spelled out because the lambda would otherwise return the catalogue by
  // value, and runRemoteSetup holds on to a reference.
  environment.catalogue = []() -> const ProviderCatalogue& { return frontend::bundledProviders(); };
  environment.catalogueFiles = frontend::bundledProvidersFiles;
  environment.repository = [] { return frontend::openRepository(); };
  environment.remoteSetup = [] { return frontend::RemoteSetup::live(); };
  environment.environmentValue = processEnvironmentValue;
  environment.prompt = promptForValue;
  environment.confirm = [](const std::string& question) {
    // Both input and output must be terminals. Otherwise the question counts as refused, so a
    // script neither waits for an answer nor confirms by what it happens to pipe in.
    if (::isatty(STDIN_FILENO) != 1 || ::isatty(STDOUT_FILENO) != 1) return false;
    const auto answer = readLine(question + " [y/N] ");
    // Just these four spellings confirm; "Yes", the empty line and a missing answer refuse.
    return answer && (*answer == "y" || *answer == "Y" || *answer == "yes" || *answer == "YES");
  };
  return environment;
}

// An unset variable gives no value, while one set to nothing gives the empty text. The text is
// copied because a later change to the environment may invalidate getenv's pointer.
std::optional<std::string> processEnvironmentValue(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

std::optional<std::string> promptForValue(const std::string& text, bool secret) {
  return secret ? readSecret(text) : readLine(text);
}

std::string describeField(const Field& field) {
  std::string text = optionName(field.key) + "  (" + std::string(rawValue(field.kind)) + ")  " + field.label;
  if (field.allowedValues) {
    std::string entries;
    for (const auto& [value, display] : *field.allowedValues) {  // a std::map: sorted by value
      if (!entries.empty()) entries += "|";
      // The display text is added only where it differs from the value: us shown as "us" and eu
      // shown as "Europe" give [eu(Europe)|us].
      entries += display == value ? value : value + "(" + display + ")";
    }
    text += "  [" + entries + "]";
  }
  return text;
}

std::vector<std::string> providerListing(const ProviderCatalogue& catalogue) {
  std::vector<std::string> lines;
  for (const auto& provider : catalogue) {
    lines.push_back("[" + provider.displayName + "]");
    lines.push_back("  provider name  : " + provider.rcloneProviderName);
    lines.push_back("  url scheme      : " + provider.id + "://...");
    lines.push_back("  fields:");
    for (const auto& field : provider.requiredFields) lines.push_back("    " + describeField(field) + "  (required)");
    for (const auto& field : provider.optionalFields) lines.push_back("    " + describeField(field) + "  (optional)");
    // An empty line closes each provider's block, the last one included.
    lines.emplace_back();
  }
  return lines;
}

std::string unknownProviderMessage(std::string_view typed, const ProviderCatalogue& catalogue) {
  std::string ids;
  for (const auto& provider : catalogue) {
    if (!ids.empty()) ids += ", ";
    ids += provider.id;
  }
  return "unknown provider '" + std::string(typed) + "'. Known providers: " + ids +
         " (or pass a display name / rclone provider name).";
}

std::string unreadableCatalogueMessage(const std::vector<std::string>& files) {
  std::string places;
  for (const auto& file : files) places += (places.empty() ? "" : ", ") + file;
  return "the provider catalogue could not be read; it was looked for at " +
         (places.empty() ? std::string("no place (no resource folder is known)") : places) + ".";
}

std::string remoteInfoTable(const Volume& volume, const ProviderCatalogue& catalogue, bool remoteBehind) {
  const auto& configuration = volume.options.remoteStorage;
  std::vector<std::vector<std::string>> rows{
      {"volume", volume.name()}, {"url", volume.url()}, {"configured", configuration ? "yes" : "no"}};
  if (configuration) {
    const auto descriptor = frontend::providerWithId(catalogue, configuration->descriptorId);
    const std::string path = configuration->path();
    // Three states are told apart: settings kept but switched off, in use, and switched on without
    // effect because folder sync is off.
    std::string enabled = "no (config retained)";
    if (volume.options.useRemoteStorage) enabled = volume.options.syncEnabled ? "yes" : "yes (ignored: folder sync off)";
    // A provider the catalogue does not hold is shown by its stored id, so the table still works
    // with an empty catalogue.
    rows.push_back({"provider", descriptor ? descriptor->displayName : configuration->descriptorId});
    rows.push_back({"location", frontend::providerURL(*configuration, configuration->descriptorId)});
    rows.push_back({"remote-name", configuration->remoteName});
    rows.push_back({"bucket", configuration->bucket()});
    rows.push_back({"path", path.empty() ? "(none)" : path});
    rows.push_back({"enabled", enabled});
    if (remoteBehind) {
      rows.push_back({"last-save", "local snapshot only (remote unreachable); the remote is behind until the next "
                                   "save that reaches it"});
    }
  }
  return formatTable({"FIELD", "VALUE"}, rows);
}

// Returns one warning for each secret field that was given as an option, required fields first.
// The caller prints them and carries on, so a warning does not stop the setup.
std::vector<std::string> commandLineSecretWarnings(const RemoteSetupOptions& options,
                                                   const RemoteStorageProviderDescriptor& descriptor) {
  std::vector<std::string> warnings;
  auto check = [&](const Field& field) {
    if (field.kind != RemoteStorageProviderDescriptor::FieldKind::secret || !options.optionValue(field.key)) return;
    std::string alternative = "leave the option out to be asked for it";
    // The environment variable is suggested only for fields the resolver counts as credentials;
    // for other secrets the advice is just to leave the option out.
    if (frontend::RemoteValueResolver::isCredentialField(field.key)) {
      alternative = "set " + frontend::RemoteValueResolver::environmentKey(descriptor.rcloneProviderName, field.key) +
                    " in the environment or " + alternative;
    }
    warnings.push_back("warning: " + optionName(field.key) +
                       " is visible to other users of this machine in the process list; " + alternative);
  };
  for (const auto& field : descriptor.requiredFields) check(field);
  for (const auto& field : descriptor.optionalFields) check(field);
  return warnings;
}

int runRemoteList(const ProviderCatalogue& catalogue) {
  if (catalogue.empty()) {
    printError("no remote storage providers are bundled");
    return ExitStatus::failure;
  }
  for (const auto& line : providerListing(catalogue)) printLine(line);
  return ExitStatus::success;
}

namespace {

// Objects at the bucket path that are not a save of the volume would be replaced by its next save:
// they need --force or a yes on the terminal. An older save of its own is replaced without asking,
// and the tool says so.
frontend::RemoteSetup::ContentApproval existingContentApproval(const RemoteSetupOptions& options, const Volume& volume,
                                                              const RemoteVolumeConfiguration& configuration,
                                                              const RemoteCommandEnvironment& environment) {
  // With --force, or when a save time is known for this volume and configuration, the caller gets
  // an empty function and no question is prepared.
  if (options.force || frontend::lastSavedAt(volume, configuration)) return {};
  // The volume and the configuration are copied into the function, but the environment is held by
  // reference and must outlive it. runRemoteSetup passes the function straight to configure, while
  // its own environment argument is still alive.
  return [&environment, volume, configuration](const frontend::BucketContent& existing) {
    switch (frontend::remoteContentOwner(volume, configuration, existing)) {
      case frontend::RemoteContentOwner::nobody:
      case frontend::RemoteContentOwner::latestSave: return true;
      case frontend::RemoteContentOwner::olderSave: printLine(frontend::olderSaveNotice(existing)); return true;
      case frontend::RemoteContentOwner::other: break;
    }
    // Having no means to ask counts as a no, so content of others is not approved silently.
    if (!environment.confirm) return false;
    return environment.confirm("The bucket path \u201c" + existing.location + "\u201d already holds " +
                               std::to_string(existing.objectCount) + " object(s) that \"" + volume.name() +
                               "\" did not save; its next save replaces them. Replace them?");
  };
}

}  // namespace

// Runs in a fixed order: volume, provider, field values, remote, stored options, and last the
// removal of an earlier remote. Everything that can be refused for a wrong argument comes before
// the first change.
int runRemoteSetup(const RemoteSetupOptions& options, const RemoteCommandEnvironment& environment) {
  const auto repository = environment.repository();
  const Volume volume = options.volumeRef.resolve(CLIDependencies::loadVolumes(*repository));

  const ProviderCatalogue& catalogue = environment.catalogue();
  // Checked before the lookup, since with an empty catalogue even a correct provider name would be
  // reported as unknown.
  if (catalogue.empty()) {
    printError(unreadableCatalogueMessage(environment.catalogueFiles ? environment.catalogueFiles()
                                                                     : std::vector<std::string>()));
    return ExitStatus::failure;
  }
  const auto descriptor = frontend::findProvider(catalogue, options.provider);
  if (!descriptor) {
    printError(unknownProviderMessage(options.provider, catalogue));
    return ExitStatus::failure;
  }
  // Printed before the values are resolved, so the warnings appear ahead of any prompt.
  for (const auto& warning : commandLineSecretWarnings(options, *descriptor)) printError(warning);

  const frontend::RemoteValueResolver resolver([&](const std::string& key) { return options.optionValue(key); },
                                               environment.environmentValue, environment.prompt);
  frontend::RemoteValueResolver::Values values;
  try {
    values = resolver.resolve(*descriptor);
  } catch (const frontend::RemoteValueResolverError& error) {
    printError(describeError(error));
    return ExitStatus::failure;
  }

  RemoteVolumeConfiguration configuration =
      frontend::makeRemoteConfiguration(volume.id(), descriptor->id, values.fieldValues, values.secrets);
  const frontend::RemoteSetup setup = environment.remoteSetup();

  printLine("Configuring " + options.provider + " for \"" + volume.name() + "\"...");
  try {
    setup.configure(configuration, *descriptor, values.secrets,
                    existingContentApproval(options, volume, configuration, environment));
  } catch (const CommandExit&) {
    // CommandExit derives from std::exception, so it needs its own handler ahead of the general
    // one. There its text "command ended" would be printed and its status replaced by 1.
    throw;
  } catch (const std::exception& error) {
    // What rclone refused (a RemoteStorageError) and any other failure of the setup end the same way.
    printError(describeError(error));
    return ExitStatus::failure;
  }

  // Reached only once the remote is configured. The callback changes two options on the stored
  // volume instead of writing back the copy loaded at the start, so that copy still holds the
  // earlier remote for the step below.
  CLIDependencies::persistVolume(*repository, volume.id(), [&](Volume& stored) {
    stored.options.useRemoteStorage = true;
    stored.options.remoteStorage = configuration;
  });

  // The earlier remote would otherwise stay behind with its secrets, used by nothing.
  const auto& previous = volume.options.remoteStorage;
  // When the names are equal, the earlier remote is the one just configured, and removing it would
  // undo the setup.
  if (previous && previous->remoteName != configuration.remoteName) {
    try {
      setup.deconfigure(previous->remoteName);
    } catch (const std::exception& error) {
      // Only a warning: the new remote is already configured and stored, so the command still
      // succeeds.
      printError("warning: could not remove the previous remote '" + previous->remoteName +
                 "': " + describeError(error));
    }
  }

  printLine("Storage configured for \"" + volume.name() + "\" \u2192 " +
            frontend::providerURL(configuration, descriptor->id));
  return ExitStatus::success;
}

int runRemoteUnset(const VolumeRefArgument& volumeRef, const RemoteCommandEnvironment& environment) {
  const auto repository = environment.repository();
  const Volume volume = volumeRef.resolve(CLIDependencies::loadVolumes(*repository));
  const auto& configuration = volume.options.remoteStorage;
  // Both must be absent to stop here. A volume with the switch on but no configuration, or with a
  // retained configuration switched off, still goes through the removal.
  if (!volume.options.useRemoteStorage && !configuration) {
    printLine("\"" + volume.name() + "\" has no remote storage configured");
    return ExitStatus::success;
  }
  // Without a configuration the name is derived from the volume's id: one that begins with
  // 3F2A9C1B gives "3f2a9c1b".
  const std::string remoteName =
      configuration ? configuration->remoteName : asciiLowercased(volume.id().string().substr(0, 8));

  try {
    environment.remoteSetup().deconfigure(remoteName);
  } catch (const std::exception& error) {
    // Returning here keeps the stored configuration, and with it the remote's name, so the command
    // can be run again.
    printError("Failed to remove remote config: " + describeError(error));
    return ExitStatus::failure;
  }

  CLIDependencies::persistVolume(*repository, volume.id(), [](Volume& stored) {
    stored.options.useRemoteStorage = false;
    stored.options.remoteStorage.reset();
  });
  printLine("Removed remote storage for \"" + volume.name() + "\"");
  return ExitStatus::success;
}

int runRemoteInfo(const VolumeRefArgument& volumeRef, const RemoteCommandEnvironment& environment) {
  const auto repository = environment.repository();
  const Volume volume = volumeRef.resolve(CLIDependencies::loadVolumes(*repository));
  // The fallback is looked up only while remote storage is switched on; once it is off, the
  // last-save row does not appear.
  printLine(remoteInfoTable(volume, environment.catalogue(),
                            volume.options.useRemoteStorage && frontend::lastSaveFellBackToSnapshot(volume)));
  return ExitStatus::success;
}

}  // namespace tolvane::cli
