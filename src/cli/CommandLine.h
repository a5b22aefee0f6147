#pragma once

#include "cli/VolumeRefArgument.h"

#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace CLI {
class App;
}

namespace tolvane::cli {

// --debug: accepted after the name of every leaf command, never on the root or the remote group.
struct GlobalOptions {
  bool debug = false;
};

struct CommonCreateOptions {
  std::string path;
  std::string size;
  std::optional<std::string> name;
  bool nobrowse = true;
  bool syncEnabled = true;
  bool mountAtLaunch = true;
  bool fsevents = false;
  GlobalOptions global;
};

struct CreateOptions {
  CommonCreateOptions common;
  // "sizeAndModTime" or "checksum"; the parser refuses anything else.
  std::optional<std::string> fileComparisonMethod;
};

struct ListOptions {
  bool all = false;
  GlobalOptions global;
};

struct InfoOptions {
  VolumeRefArgument volumeRef;
  bool json = false;
  GlobalOptions global;
};

struct VolumeRefOptions {
  VolumeRefArgument volumeRef;
  GlobalOptions global;
};

struct UnmountOptions {
  VolumeRefArgument volumeRef;
  bool skipSave = false;
  bool force = false;
  GlobalOptions global;
};

struct DeleteOptions {
  VolumeRefArgument volumeRef;
  bool keepFolder = false;
  bool force = false;
  GlobalOptions global;
};

struct RemoteSetupOptions {
  VolumeRefArgument volumeRef;
  std::string provider;
  std::optional<std::string> bucket;
  std::optional<std::string> path;
  std::optional<std::string> region;
  std::optional<std::string> endpoint;
  std::optional<std::string> accessKeyID;
  std::optional<std::string> secretAccessKey;
  // Set up even when the bucket path holds objects this volume did not save.
  bool force = false;
  GlobalOptions global;

  // The option value for a provider field key ("bucket", "path", "region", "endpoint",
  // "access_key_id", "secret_access_key"); none for any other key or an option not given.
  [[nodiscard]] std::optional<std::string> optionValue(std::string_view fieldKey) const;
};

enum class Command { list, info, create, mount, unmount, deleteVolume, remoteList, remoteSetup, remoteUnset, remoteInfo };

// What a successful parse chose: the command and the values of its options.
struct ParsedCommand {
  Command command = Command::list;
  CreateOptions create;
  ListOptions list;
  InfoOptions info;
  VolumeRefOptions mount;
  UnmountOptions unmount;
  DeleteOptions deleteVolume;
  GlobalOptions remoteList;
  RemoteSetupOptions remoteSetup;
  VolumeRefOptions remoteUnset;
  VolumeRefOptions remoteInfo;

  // What telemetry may know of the command line: the program name, the command path and the
  // names of the options given (long form, in declaration order). Never a value: positional
  // arguments and option values (a secret access key, a path) stay out.
  std::vector<std::string> telemetryArguments;

  [[nodiscard]] bool debug() const;
};

// The result of parsing: a command to run, or a status to end with (help, version, completion
// script, usage error) after the parser printed what goes with it.
struct ParseOutcome {
  std::optional<ParsedCommand> command;
  int exitStatus = 0;
};

// The root command "tolvane" and its tree, declared once.
class CommandLine {
 public:
  // `version`: the text `--version` prints.
  explicit CommandLine(std::string version);
  ~CommandLine();
  CommandLine(const CommandLine&) = delete;
  CommandLine& operator=(const CommandLine&) = delete;

  // Help, version and completion scripts go to `out` with status 0; a wrong command line prints
  // "tolvane: <what>", the usage of the command concerned and a help hint to `err` and gives 64.
  // Without a subcommand (or with only "remote") the help of that level goes to `out`, status 0.
  [[nodiscard]] ParseOutcome parse(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err);

  // The tree, for completion scripts and tests. Valid while this object lives.
  [[nodiscard]] const CLI::App& root() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace tolvane::cli
