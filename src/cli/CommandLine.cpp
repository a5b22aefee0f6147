/*
 * Turns the argument list into either a `ParsedCommand` or an exit status with the text already
 * printed. `State` declares the whole command tree once, binding each option to a field of
 * `values` and recording which leaf stands for which `Command`. `parse` lets CLI11 fill those
 * fields, then looks for the leaf that was reached and returns a copy of the values with the
 * command and its telemetry names. Help, version, completion scripts and usage errors end in an
 * outcome without a command, and `cliMain` then returns the status at once.
 */
#include "cli/CommandLine.h"

#include "cli/ExitStatus.h"
#include "cli/ShellCompletion.h"

#include <CLI/CLI.hpp>

#include <ostream>

namespace tolvane::cli {
namespace {

// Puts a line break between lines and none after the last: {"a", "", "b"} gives "a", a blank line,
// "b". A leading empty string would leave no trace, because the break is added once `text` has
// content.
std::string joinLines(std::initializer_list<const char*> lines) {
  std::string text;
  for (const char* line : lines) {
    if (!text.empty()) text += '\n';
    text += line;
  }
  return text;
}

void printHelp(std::string text, std::ostream& out) {
  // Ends the text with a line break when it lacks one; empty text therefore prints a single break.
  if (text.empty() || text.back() != '\n') text += '\n';
  out << text;
  out.flush();
}

// CLI11's own layout, without the "{false}" it prints after the off-form of a flag pair.
class HelpFormatter final : public CLI::Formatter {
 public:
  std::string make_option_name(const CLI::Option* option, bool isPositional) const override {
    std::string name = CLI::Formatter::make_option_name(option, isPositional);
    for (const std::string marker : {"{false}", "{true}"}) {
      // The search starts over after an erase, so a marker that occurs more than once is removed
      // everywhere: "--no-nobrowse{false}" becomes "--no-nobrowse".
      for (auto at = name.find(marker); at != std::string::npos; at = name.find(marker)) name.erase(at, marker.size());
    }
    return name;
  }
};

const char* const kDebugHelp = "Print every log line (debug + info + warning + error) to stderr.";

}  // namespace

// Maps a provider's field key to the option that carries it. Keys use underscores where the
// options use hyphens: `access_key_id` is filled by --access-key-id. A new field needs a line here
// as well as an option in `declareRemote`, or its value is not found; an unknown key gives no
// value.
std::optional<std::string> RemoteSetupOptions::optionValue(std::string_view fieldKey) const {
  if (fieldKey == "bucket") return bucket;
  if (fieldKey == "path") return path;
  if (fieldKey == "region") return region;
  if (fieldKey == "endpoint") return endpoint;
  if (fieldKey == "access_key_id") return accessKeyID;
  if (fieldKey == "secret_access_key") return secretAccessKey;
  return std::nullopt;
}

// --debug is bound separately for each leaf, so the flag must be read from the struct of the
// chosen command. The switch has no default, which lets a compiler warn when a new `Command` is
// not handled; the final return serves values outside the enumeration.
bool ParsedCommand::debug() const {
  switch (command) {
    case Command::list: return list.global.debug;
    case Command::info: return info.global.debug;
    case Command::create: return create.common.global.debug;
    case Command::mount: return mount.global.debug;
    case Command::unmount: return unmount.global.debug;
    case Command::deleteVolume: return deleteVolume.global.debug;
    case Command::remoteList: return remoteList.debug;
    case Command::remoteSetup: return remoteSetup.global.debug;
    case Command::remoteUnset: return remoteUnset.global.debug;
    case Command::remoteInfo: return remoteInfo.global.debug;
  }
  return false;
}

// CLI11 keeps references to `values` and `completionShell`, and the vectors hold pointers into the
// tree. The object must therefore stay at one address while it is in use, which is why
// `CommandLine` holds it on the heap.
struct CommandLine::State {
  CLI::App app;
  ParsedCommand values;
  std::string completionShell;
  std::vector<std::pair<CLI::App*, Command>> leaves;
  CLI::App* remote = nullptr;

  explicit State(const std::string& version)
      : app(joinLines({"Manage Tolvanes from the terminal."}), "tolvane") {
    app.footer(joinLines({
        "Mounting and unmounting need administrator privileges. tolvane uses",
        "the Tolvane helper (TolvaneHelper) when it is installed and running; otherwise it",
        "runs mount -t tmpfs / umount through sudo, prompting for your password in a",
        "terminal. Headless environments (CI) need passwordless sudo.",
        "",
        "Running `sudo tolvane ...` is supported: tolvane acts as the user",
        "who invoked sudo, so its data and the mounted folders stay owned by that",
        "user. When run as root directly (not via sudo), files are owned by root.",
    }));
    // A subcommand takes over its parent's formatter when it is added, so this has to come before
    // the declare calls below.
    app.formatter(std::make_shared<HelpFormatter>());
    app.set_help_flag("-h,--help", "Show help information.");
    app.set_version_flag("--version", version, "Show the version.");
    // Zero subcommands is allowed, so a bare `tolvane` is no parse error and reaches the help at
    // the end of `parse`. The upper limit of one lets `deepestParsed` follow a single chain.
    app.require_subcommand(0, 1);
    // The empty group hides the option from the help. The check turns other shell names into a
    // parse error, so `parse` passes one of these three to `completionScript`.
    app.add_option("--generate-completion-script", completionShell, "Print a shell completion script.")
        ->check(CLI::IsMember({"bash", "zsh", "fish"}))
        ->group("");

    declareList();
    declareInfo();
    declareCreate();
    declareMount();
    declareUnmount();
    declareDelete();
    declareRemote();
  }

  // Adds a command that can be run and records it for `parse`. `global` must be a field of
  // `values`, as its address is kept until `addGlobal` binds --debug to it. A declare function
  // calls `leaf`, adds its own options and then calls `addGlobal`; without that last call the flag
  // would turn up on this command when a later declaration calls it.
  CLI::App* leaf(CLI::App& parent, const char* name, const char* abstract, Command command, GlobalOptions& global) {
    CLI::App* sub = parent.add_subcommand(name, abstract);
    sub->set_help_flag("-h,--help", "Show help information.");
    leaves.emplace_back(sub, command);
    // Added last so --debug is listed after the command's own options.
    globalOptionsTarget.emplace_back(sub, &global);
    return sub;
  }

  void addGlobal() {
    for (auto& [sub, global] : globalOptionsTarget) sub->add_flag("--debug", global->debug, kDebugHelp);
    // Cleared so that the next call does not add --debug to the same command again, which CLI11
    // rejects by throwing.
    globalOptionsTarget.clear();
  }

  static void addVolumeRef(CLI::App* sub, VolumeRefArgument& argument) {
    // A name without dashes makes this a positional argument; leaving it out is a parse error.
    sub->add_option("ref", argument.ref, kVolumeRefHelp)->required();
  }

  void declareList() {
    CLI::App* sub = leaf(app, "list", "List Tolvane volumes.", Command::list, values.list.global);
    // `ls` is a second spelling of the same leaf: usage lines and telemetry still say `list`,
    // since they use the command's name.
    sub->alias("ls");
    sub->footer(joinLines({"Without --all, only volumes currently mounted as tmpfs are shown.",
                           "Pass --all to include every entry in repository.db."}));
    sub->add_flag("-a,--all", values.list.all, "Include unmounted repository entries.");
    addGlobal();
  }

  void declareInfo() {
    CLI::App* sub = leaf(app, "info", "Show detailed information about a single Tolvane.", Command::info,
                         values.info.global);
    sub->footer(joinLines({"Resolves REF (a mount path or ram://name) against repository.db",
                           "and prints its configuration, options, mount state, and \u2014 when the",
                           "volume is currently mounted \u2014 live capacity usage.", "",
                           "Pass --json for machine-readable output suitable for scripting."}));
    addVolumeRef(sub, values.info.volumeRef);
    sub->add_flag("--json", values.info.json, "Emit a JSON object instead of the human-readable table.");
    addGlobal();
  }

  void declareCreate() {
    CommonCreateOptions& common = values.create.common;
    CLI::App* sub = leaf(app, "create", "Create a new Tolvane and mount it.", Command::create, common.global);
    sub->footer(joinLines({
        "Registers a new volume in repository.db and mounts a Tolvane over the",
        "given path. The mount-point folder is created if it does not yet exist.",
        "",
        "Create runs through the same shared use case as the Tolvane app, so the",
        "folder's existing contents are snapshotted into the volume's",
        "snapshot and restored back into the live Tolvane -- the",
        "same import path the app's create sheet drives.",
        "",
        "Default options:",
        "  sync-folder:     on  (folder imported on mount; changes saved on unmount)",
        "  nobrowse:        on  (volume hidden from file managers)",
        "  mount-at-launch: on  (the Tolvane app mounts it at launch)",
        "Periodic background sync is app-only and starts off; turn it on in the app.",
    }));
    sub->add_option("path", common.path, "Mount-point path (or an existing ram://name).")->required();
    sub->add_option("-s,--size", common.size, "Capacity (e.g. 512MB, 1GB).")->required();
    sub->add_option("-n,--name", common.name, "Custom display name (defaults to folder basename).");
    // The leading "!" marks the off-form: --nobrowse stores true, --no-nobrowse stores false, and
    // with neither the field keeps the default of its struct. The flag pairs below work the same
    // way.
    sub->add_flag("--nobrowse,!--no-nobrowse", common.nobrowse, "Hide volume from the desktop and the file manager's sidebar.");
    sub->add_flag("--sync-folder,!--no-sync-folder", common.syncEnabled,
                  "Import the folder on mount; save RAM-disk changes back to it on unmount.");
    sub->add_flag("--mount-at-launch,!--no-mount-at-launch", common.mountAtLaunch,
                  "Mount the Tolvane whenever the Tolvane app launches.");
    // Linux has no such folder-watch log to turn off: still accepted and stored (scripts and stored
    // volumes name it), never offered.
    sub->add_flag("--enable-fsevents,!--disable-fsevents", common.fsevents)->group("");
    addGlobal();
    // Added after `addGlobal`, so the help lists it behind --debug. The check applies to a value
    // the user gives; when the option is absent the field keeps its initial value.
    sub->add_option("--file-comparison-method", values.create.fileComparisonMethod,
                    "File comparison method used when syncing: sizeAndModTime (default) or checksum.")
        ->check(CLI::IsMember({"sizeAndModTime", "checksum"}));
  }

  void declareMount() {
    CLI::App* sub = leaf(app, "mount", "Mount a registered Tolvane.", Command::mount, values.mount.global);
    sub->footer(joinLines({
        "Looks up the volume in repository.db (by path or ram://name)",
        "and mounts a fresh tmpfs over its mount path.",
        "",
        "The mount-point folder's contents are always imported into the RAM",
        "disk: rclone refreshes the on-disk snapshot from the folder, the",
        "tmpfs mounts over the path (hiding the folder), then rclone restores",
        "the snapshot into the live volume. When the volume's",
        "`syncEnabled` option is false, the support sync container is",
        "removed again after a successful import.",
    }));
    addVolumeRef(sub, values.mount.volumeRef);
    addGlobal();
  }

  void declareUnmount() {
    UnmountOptions& options = values.unmount;
    CLI::App* sub = leaf(app, "unmount", "Unmount a Tolvane (frees the backing memory).", Command::unmount,
                         options.global);
    sub->footer(joinLines({
        "Looks up the volume in repository.db (by path or ram://name)",
        "and unmounts the tmpfs.",
        "",
        "When the volume's `syncEnabled` option is true, the same",
        "save-to-disk workflow the app uses is run before the unmount: rclone",
        "mirrors the tmpfs to the volume's persistent snapshot folder under",
        "~/.local/share/Tolvane/sync/, then unmounts,",
        "then mirrors the snapshot back to the on-disk mount-point folder.",
        "",
        "--skip-save runs a plain tmpfs unmount even when save-to-disk is",
        "enabled. When apps hold files open on the volume, the interactive",
        "gate lists them and offers [q]uit all / [i]gnore / [c]ancel.",
        "--force skips that gate by auto-ignoring the open holders.",
    }));
    addVolumeRef(sub, options.volumeRef);
    // The two flags are independent: --skip-save concerns the saving, --force the prompt about
    // open files. Giving one does not imply the other.
    sub->add_flag("--skip-save", options.skipSave, "Skip the save-to-disk sync even if the volume has it enabled.");
    sub->add_flag("--force", options.force, "Auto-ignore processes holding the volume open instead of prompting.");
    addGlobal();
  }

  void declareDelete() {
    DeleteOptions& options = values.deleteVolume;
    CLI::App* sub = leaf(app, "delete",
                         "Delete a volume: delete its folder (default) or keep it with the saved data (--keep).",
                         Command::deleteVolume, options.global);
    sub->footer(joinLines({
        "Unmounts the volume & deletes it.",
        "",
        "By default the on-disk mount-point folder is deleted directly --",
        "matching the app's \"Delete & delete folder\" action. Any unsaved",
        "RAM-disk contents are discarded.",
        "",
        "With --keep, the Tolvane's data is first saved to the folder",
        "and the folder is kept intact, matching the app's \"Delete & keep",
        "data\" action.",
    }));
    addVolumeRef(sub, options.volumeRef);
    sub->add_flag("--keep", options.keepFolder,
                  "Save the Tolvane's data and keep the on-disk folder (instead of deleting it).");
    // Unlike unmount's --force, which concerns processes with open files, this one is about the
    // confirmation question. The two are bound to separate fields.
    sub->add_flag("--force", options.force, "Skip confirmation prompt.");
    addGlobal();
  }

  void declareRemote() {
    remote = app.add_subcommand("remote", "Manage remote storage providers for volumes.");
    remote->set_help_flag("-h,--help", "Show help information.");
    // Zero is allowed here too, so `tolvane remote` alone prints the help of the group.
    remote->require_subcommand(0, 1);
    // Subcommands start with their parent's footer; these have no discussion of their own.
    remote->footer("");

    // This command has no options of its own, so `values.remoteList` is itself the global options
    // struct.
    leaf(*remote, "list", "List all available remote storage providers and their fields.", Command::remoteList,
         values.remoteList)
        ->footer("");
    addGlobal();

    RemoteSetupOptions& setup = values.remoteSetup;
    CLI::App* sub = leaf(*remote, "setup", "Configure a remote storage provider for a volume.", Command::remoteSetup,
                         setup.global);
    sub->footer(
        "Resolves REF (a mount path or ram://name) and PROV (a provider id, display name, or rclone provider name, "
        "e.g. `aws-s3` or `AWS`), then provisions the rclone remote and stores a validated config on the volume.\n\n"
        "Field values come from --<field> options. Any required field left unset falls back, in order, to an "
        "environment variable (for the credential pair only) and then an interactive prompt.");
    addVolumeRef(sub, setup.volumeRef);
    // The volume and the provider are the two arguments the parser insists on. The field options
    // below stay optional here, because which of them are needed depends on the provider and
    // missing ones can be filled in later.
    sub->add_option("provider", setup.provider, "Provider id, display name, or rclone provider name.")->required();
    sub->add_option("--bucket", setup.bucket, "Bucket / space name.");
    sub->add_option("--path", setup.path, "Optional sub-path inside the bucket.");
    sub->add_option("--region", setup.region, "Region (select providers).");
    sub->add_option("--endpoint", setup.endpoint, "S3 API endpoint (custom-endpoint providers).");
    sub->add_option("--access-key-id", setup.accessKeyID, "Access Key ID (credential).");
    sub->add_option("--secret-access-key", setup.secretAccessKey, "Secret Access Key (credential).");
    sub->add_flag("--force", setup.force,
                  "Set up even when the bucket path holds objects this volume did not save (its next save replaces "
                  "them).");
    addGlobal();

    // Reusing `sub` loses nothing: the pointer does not own the command, its parent does.
    sub = leaf(*remote, "unset", "Remove a volume's remote storage configuration.", Command::remoteUnset,
               values.remoteUnset.global);
    sub->footer(
        "Deletes the rclone config section and the stored credentials for the volume's remote, and clears the "
        "volume's `useRemoteStorage` + `remoteStorage` options (snapshots return to ~/.local/share/Tolvane).");
    addVolumeRef(sub, values.remoteUnset.volumeRef);
    addGlobal();

    sub = leaf(*remote, "info", "Show a volume's remote storage status.", Command::remoteInfo,
               values.remoteInfo.global);
    sub->footer("");
    addVolumeRef(sub, values.remoteInfo.volumeRef);
    addGlobal();
  }

  // The deepest command the parser reached, for the usage line of an error.
  [[nodiscard]] const CLI::App* deepestParsed() const {
    const CLI::App* current = &app;
    for (;;) {
      // Without a filter this returns the subcommands that were parsed, not those declared. For
      // `tolvane remote setup` the walk goes from the root to `remote` to `setup`; if no
      // subcommand was recognised, the root is returned.
      auto chosen = current->get_subcommands();
      if (chosen.empty()) return current;
      current = chosen.front();
    }
  }

  [[nodiscard]] static std::string commandPath(const CLI::App* command) {
    std::string path;
    for (const CLI::App* at = command; at != nullptr; at = at->get_parent()) {
      // Names are put in front while climbing: "setup", then "remote setup", then "tolvane remote
      // setup".
      path = path.empty() ? at->get_name() : at->get_name() + " " + path;
    }
    return path;
  }

  // "Usage: tolvane create [OPTIONS] path" and the like.
  [[nodiscard]] static std::string usageLine(const CLI::App* command, const std::string& path) {
    std::string line = "Usage: " + path;
    // Positionals are gathered apart so that they end up last, whatever the order of declaration:
    // `create` gives "Usage: tolvane create [OPTIONS] <path>".
    std::string positionals;
    bool options = false;
    for (const CLI::Option* option : command->get_options()) {
      // An empty group marks a hidden option, such as --generate-completion-script, which the
      // usage line leaves out as the help does.
      if (option->get_group().empty()) continue;
      // An option with neither a long nor a short name is a positional. Required ones are shown as
      // <ref>, others as [<ref>].
      if (option->get_lnames().empty() && option->get_snames().empty()) {
        positionals += option->get_required() ? " <" + option->get_name() + ">" : " [<" + option->get_name() + ">]";
      } else {
        options = true;
      }
    }
    if (options) line += " [OPTIONS]";
    // The filter accepts everything, so this asks whether subcommands are declared, even when none
    // was parsed.
    if (!command->get_subcommands([](const CLI::App*) { return true; }).empty()) line += " <SUBCOMMAND>";
    return line + positionals;
  }

  // Builds the names that may leave the machine: the command path, then the long names of the
  // options given. `tolvane create /data -s 1GB --debug` yields `tolvane`, `create`, `--size`,
  // `--debug`. Option values are not read, and this must stay so because `remote setup` takes
  // credentials as values.
  [[nodiscard]] std::vector<std::string> telemetryArguments(const CLI::App* chosen) const {
    std::vector<std::string> path;
    for (const CLI::App* at = chosen; at != nullptr; at = at->get_parent()) path.insert(path.begin(), at->get_name());
    for (const CLI::Option* option : chosen->get_options()) {
      // Positionals have no long name, so this test also keeps mount paths and volume references
      // out.
      if (option->count() == 0 || option->get_lnames().empty()) continue;
      if (option == chosen->get_help_ptr()) continue;
      // The first long name stands for the option however it was typed: -a and --all both give
      // --all.
      path.push_back("--" + option->get_lnames().front());
    }
    return path;
  }

  std::vector<std::pair<CLI::App*, GlobalOptions*>> globalOptionsTarget;
};

CommandLine::CommandLine(std::string version) : state_(std::make_unique<State>(version)) {}

// Defined here because destroying the `unique_ptr` needs the complete `State`, which other source
// files do not see.
CommandLine::~CommandLine() = default;

const CLI::App& CommandLine::root() const { return state_->app; }

// CLI11 writes a bound field when its option appears and leaves it alone otherwise, so a second
// call on the same object would start from the values of the first. Use one object for one parse.
ParseOutcome CommandLine::parse(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err) {
  State& state = *state_;
  // This CLI11 overload takes arguments from the back of the vector, so they are handed over in
  // reverse: {"mount", "/data"} becomes {"/data", "mount"}.
  std::vector<std::string> reversed(arguments.rbegin(), arguments.rend());
  try {
    // Help and version requests arrive as exceptions derived from `ParseError`. Their handlers
    // must stay ahead of the general one, or asking for help would end as a usage error.
    state.app.parse(reversed);
  } catch (const CLI::CallForHelp&) {
    printHelp(state.app.help(), out);
    return {std::nullopt, ExitStatus::success};
  } catch (const CLI::CallForAllHelp&) {
    printHelp(state.app.help("", CLI::AppFormatMode::All), out);
    return {std::nullopt, ExitStatus::success};
  } catch (const CLI::CallForVersion& version) {
    state.app.exit(version, out, err);
    return {std::nullopt, ExitStatus::success};
  } catch (const CLI::ParseError& error) {
    const CLI::App* command = state.deepestParsed();
    // Arguments left over belong to the level that could not place them (`tolvane --debug list`
    // is the root's error, not list's).
    if (dynamic_cast<const CLI::ExtrasError*>(&error) != nullptr) {
      while (command->get_parent() != nullptr && command->remaining().empty()) command = command->get_parent();
      // The walk stops at the root even if no level has leftovers; then the deepest command is
      // named after all.
      if (command->remaining().empty()) command = state.deepestParsed();
    }
    const std::string path = State::commandPath(command);
    err << "tolvane: " << error.what() << '\n' << State::usageLine(command, path) << '\n'
        << "  See '" << path << " --help'.\n";
    err.flush();
    return {std::nullopt, ExitStatus::usage};
  }

  // Tested before the leaves, so a request for a script wins over a command given along with it.
  if (!state.completionShell.empty()) {
    out << completionScript(state.app, state.completionShell);
    out.flush();
    return {std::nullopt, ExitStatus::success};
  }
  for (const auto& [sub, command] : state.leaves) {
    if (sub->parsed()) {
      // A copy is returned, so the result stays valid after this `CommandLine` is gone. `command`
      // must be set on it, since `debug()` picks the struct by that field.
      ParsedCommand parsed = state.values;
      parsed.command = command;
      parsed.telemetryArguments = state.telemetryArguments(sub);
      return {std::move(parsed), ExitStatus::success};
    }
  }
  // No leaf chosen: the help of the level the user reached (the root or the remote group).
  printHelp(state.app.help(), out);
  // Success without a command makes `cliMain` return 0 without starting an executor.
  return {std::nullopt, ExitStatus::success};
}

}  // namespace tolvane::cli
