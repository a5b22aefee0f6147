#pragma once

#include "cli/CommandLine.h"
#include "core/model/Volume.h"
#include "frontend/Persistence.h"
#include "frontend/RemoteStorage.h"
#include "frontend/RemoteValueResolver.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane::cli {

using frontend::ProviderCatalogue;

// What the remote commands work against; `live()` is the real machine, tests replace parts.
struct RemoteCommandEnvironment {
  std::function<const ProviderCatalogue&()> catalogue;
  // The files the catalogue was looked for in, said when it is empty.
  std::function<std::vector<std::string>()> catalogueFiles;
  // Opened on first use, so `remote list` never touches the repository.
  std::function<std::shared_ptr<frontend::VolumeRepository>()> repository;
  std::function<frontend::RemoteSetup()> remoteSetup;
  frontend::RemoteValueResolver::EnvironmentValue environmentValue;
  frontend::RemoteValueResolver::Prompt prompt;
  // Asks a yes/no question on the terminal; false without a terminal (or when absent).
  std::function<bool(const std::string& question)> confirm;

  // The bundled catalogue, the repository at its default place, the installed rclone with
  // "rclone.conf" and the credential store in the data directory, this process's environment and
  // the terminal prompts.
  [[nodiscard]] static RemoteCommandEnvironment live();
};

// The value of an environment variable of this process; set but empty gives the empty text.
[[nodiscard]] std::optional<std::string> processEnvironmentValue(const std::string& name);
// A secret is read from the controlling terminal with echo off; anything else from standard
// input after the prompt on standard output. None at the end of input or without a terminal.
[[nodiscard]] std::optional<std::string> promptForValue(const std::string& text, bool secret);

// "--key  (kind)  label", then "  [v|v(display)]" (sorted by value) when there are allowed values.
[[nodiscard]] std::string describeField(const RemoteStorageProviderDescriptor::Field& field);
// The lines `remote list` prints for the catalogue, in order (each provider ends with "").
[[nodiscard]] std::vector<std::string> providerListing(const ProviderCatalogue& catalogue);
// The text of a provider that matches nothing, with `typed` exactly as given.
[[nodiscard]] std::string unknownProviderMessage(std::string_view typed, const ProviderCatalogue& catalogue);
// The catalogue is empty: it could not be read at any of `files`.
[[nodiscard]] std::string unreadableCatalogueMessage(const std::vector<std::string>& files);
// The table `remote info` prints for a volume.
[[nodiscard]] std::string remoteInfoTable(const Volume& volume, const ProviderCatalogue& catalogue,
                                          bool remoteBehind = false);
// One warning for each secret field of `descriptor` given as a command-line option: such a value
// is visible to every user of the machine in the process list.
[[nodiscard]] std::vector<std::string> commandLineSecretWarnings(const RemoteSetupOptions& options,
                                                                 const RemoteStorageProviderDescriptor& descriptor);

// The command bodies; each returns its exit status or throws CommandExit after printing.
int runRemoteList(const ProviderCatalogue& catalogue);
int runRemoteSetup(const RemoteSetupOptions& options, const RemoteCommandEnvironment& environment);
int runRemoteUnset(const VolumeRefArgument& volumeRef, const RemoteCommandEnvironment& environment);
int runRemoteInfo(const VolumeRefArgument& volumeRef, const RemoteCommandEnvironment& environment);

}  // namespace tolvane::cli
