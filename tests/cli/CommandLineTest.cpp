/*
 * Feeds argument lists to the command-line parser and checks the exit status, the stream that gets
 * text, the wording of help and errors, the parsed values and the completion scripts. A shared
 * helper runs one parse with string streams and hands back the outcome with both texts. In the
 * status table a line that names a runnable command gives a parsed command and prints nothing,
 * help and version end with 0 and no command, and usage errors end with 64 and text on the error
 * stream. No command is carried out here; the tests stop at what the parser returns.
 */
#include "cli/CommandLine.h"
#include "cli/ShellCompletion.h"

#include <gtest/gtest.h>

#include <sstream>

namespace tolvane::cli {
namespace {

// What one parse leaves behind: its outcome and the text written to the two streams.
struct ParseRun {
  ParseOutcome outcome;
  std::string out;
  std::string err;
};

// Takes the arguments without the program name. A new CommandLine is built per call, so nothing
// carries over from one parse to the next, and the version 9.8.7 is the text the version test
// looks for.
ParseRun parse(std::vector<std::string> arguments) {
  CommandLine commandLine("9.8.7");
  std::ostringstream out;
  std::ostringstream err;
  // The strings start empty and are filled afterwards, since the streams hold their text only once
  // parse has returned.
  ParseRun run{commandLine.parse(arguments, out, err), {}, {}};
  run.out = out.str();
  run.err = err.str();
  return run;
}

// One row of the table below. runsCommand means that the parser handed back a command to run, not
// that something ran.
struct StatusCase {
  std::vector<std::string> arguments;
  int status;
  bool runsCommand;
  bool printsToOut;
  bool printsToErr;
};

// Rows worth comparing: --debug belongs to the final command, so "list --debug" gives 0 while
// "--debug list" and "remote --debug list" give 64. A bare "remote" prints help with 0, but a bare
// "mount" lacks its argument and gives 64. Option values are case-sensitive: "checksum" is
// accepted, "Checksum" is not.
TEST(CommandLine, StatusesAndStreams) {
  const std::vector<StatusCase> cases{
      {.arguments = {}, .status = 0, .runsCommand = false, .printsToOut = true, .printsToErr = false},
      {.arguments = {"--help"}, .status = 0, .runsCommand = false, .printsToOut = true, .printsToErr = false},
      {.arguments = {"-h"}, .status = 0, .runsCommand = false, .printsToOut = true, .printsToErr = false},
      {.arguments = {"--version"}, .status = 0, .runsCommand = false, .printsToOut = true, .printsToErr = false},
      {.arguments = {"list"}, .status = 0, .runsCommand = true, .printsToOut = false, .printsToErr = false},
      {.arguments = {"ls", "--all"}, .status = 0, .runsCommand = true, .printsToOut = false, .printsToErr = false},
      {.arguments = {"list", "--debug"}, .status = 0, .runsCommand = true, .printsToOut = false, .printsToErr = false},
      {.arguments = {"--debug", "list"}, .status = 64, .runsCommand = false, .printsToOut = false, .printsToErr = true},
      {.arguments = {"remote", "--debug", "list"},
       .status = 64,
       .runsCommand = false,
       .printsToOut = false,
       .printsToErr = true},
      {.arguments = {"remote"}, .status = 0, .runsCommand = false, .printsToOut = true, .printsToErr = false},
      {.arguments = {"remote", "list", "--debug"},
       .status = 0,
       .runsCommand = true,
       .printsToOut = false,
       .printsToErr = false},
      {.arguments = {"remote", "info", "--help"},
       .status = 0,
       .runsCommand = false,
       .printsToOut = true,
       .printsToErr = false},
      {.arguments = {"bogus"}, .status = 64, .runsCommand = false, .printsToOut = false, .printsToErr = true},
      {.arguments = {"list", "--bogus"}, .status = 64, .runsCommand = false, .printsToOut = false, .printsToErr = true},
      {.arguments = {"mount"}, .status = 64, .runsCommand = false, .printsToOut = false, .printsToErr = true},
      {.arguments = {"create", "/tmp/x"},
       .status = 64,
       .runsCommand = false,
       .printsToOut = false,
       .printsToErr = true},
      {.arguments = {"create", "/tmp/x", "--size"},
       .status = 64,
       .runsCommand = false,
       .printsToOut = false,
       .printsToErr = true},
      {.arguments = {"create", "/tmp/x", "-s", "1G", "--file-comparison-method", "Checksum"},
       .status = 64,
       .runsCommand = false,
       .printsToOut = false,
       .printsToErr = true},
      {.arguments = {"create", "/tmp/x", "-s", "1G", "--file-comparison-method", "checksum"},
       .status = 0,
       .runsCommand = true,
       .printsToOut = false,
       .printsToErr = false},
      {.arguments = {"remote", "setup", "vol"},
       .status = 64,
       .runsCommand = false,
       .printsToOut = false,
       .printsToErr = true},
      {.arguments = {"delete", "vol", "--keep", "--force", "--debug"},
       .status = 0,
       .runsCommand = true,
       .printsToOut = false,
       .printsToErr = false},
      {.arguments = {"--generate-completion-script", "bash"},
       .status = 0,
       .runsCommand = false,
       .printsToOut = true,
       .printsToErr = false},
      {.arguments = {"--generate-completion-script", "tcsh"},
       .status = 64,
       .runsCommand = false,
       .printsToOut = false,
       .printsToErr = true},
  };
  for (const auto& c : cases) {
    std::string joined;
    for (const auto& a : c.arguments) joined += a + " ";
    // Names the failing row by its arguments; the row with no arguments shows up as an empty text.
    SCOPED_TRACE(joined);
    const ParseRun run = parse(c.arguments);
    EXPECT_EQ(run.outcome.exitStatus, c.status);
    EXPECT_EQ(run.outcome.command.has_value(), c.runsCommand);
    // Looks just at whether the streams got text; the wording is checked in the tests that follow.
    EXPECT_EQ(!run.out.empty(), c.printsToOut);
    EXPECT_EQ(!run.err.empty(), c.printsToErr);
  }
}

TEST(CommandLine, VersionAndHelpTexts) {
  EXPECT_EQ(parse({"--version"}).out, "9.8.7\n");
  const ParseRun root = parse({});
  EXPECT_NE(root.out.find("Manage Tolvanes from the terminal."), std::string::npos);
  EXPECT_NE(root.out.find("list, ls"), std::string::npos);
  // Running without arguments must print exactly the root help, not a shortened form.
  EXPECT_EQ(root.out, parse({"--help"}).out);
  const ParseRun create = parse({"create", "--help"});
  // The four spaces before the description are part of the expected text, so a change of column
  // width fails here as well.
  EXPECT_NE(create.out.find("--nobrowse,--no-nobrowse    Hide volume from the desktop and the file manager's sidebar."), std::string::npos)
      << create.out;
  EXPECT_EQ(create.out.find("{false}"), std::string::npos);
  // The remote group's own help, not the root's discussion.
  const ParseRun remote = parse({"remote"});
  EXPECT_NE(remote.out.find("Usage: tolvane remote"), std::string::npos);
  EXPECT_EQ(remote.out.find("Running `sudo tolvane"), std::string::npos);
}

TEST(CommandLine, HelpTextsNameLinuxPlacesAndPrograms) {
  // The help of a new command is covered once its arguments are added to this list.
  const std::vector<std::vector<std::string>> commands{{"--help"},           {"create", "--help"},
                                                       {"mount", "--help"},  {"unmount", "--help"},
                                                       {"delete", "--help"}, {"remote", "unset", "--help"}};
  for (const auto& command : commands) {
    const std::string help = parse(command).out;
    // These are case-sensitive substring searches, which is why FSEvents and fsevents are both
    // listed, and why Library counts only with its slash.
    for (const char* macOnly :
         {"Finder", "Tolvane.app", "Library/", "Application Support", "App Support", "mount_tmpfs", "FSEvents",
          "fsevents", "System Settings", "Full Disk Access", "macOS"}) {
      EXPECT_EQ(help.find(macOnly), std::string::npos) << command.front() << ": " << macOnly;
    }
  }
  // The counterpart to the search above: the Linux folder must actually be named.
  EXPECT_NE(parse({"unmount", "--help"}).out.find("~/.local/share/Tolvane/sync/"), std::string::npos);
}

TEST(CommandLine, UsageErrorNamesTheLevelThatFailed) {
  const ParseRun rootError = parse({"--debug", "list"});
  // The unknown option stands before the subcommand, so the root level reports it with the root
  // usage line; the missing --size below is reported with the usage of create.
  EXPECT_EQ(rootError.err,
            "tolvane: The following argument was not expected: --debug\n"
            "Usage: tolvane [OPTIONS] <SUBCOMMAND>\n"
            "  See 'tolvane --help'.\n");
  const ParseRun missing = parse({"create", "/tmp/x"});
  // rfind with position 0 tests for a prefix, so text after the usage line may change without
  // failing this.
  EXPECT_EQ(missing.err.rfind("tolvane: --size is required\nUsage: tolvane create [OPTIONS] <path>\n", 0), 0u)
      << missing.err;
}

TEST(CommandLine, FlagPairsLastOneWins) {
  // The tested flags go after a valid path and size, so the parse succeeds and the result depends
  // on the flags alone.
  auto create = [](std::vector<std::string> flags) {
    std::vector<std::string> arguments{"create", "/tmp/x", "--size", "1G"};
    arguments.insert(arguments.end(), flags.begin(), flags.end());
    auto run = parse(arguments);
    EXPECT_TRUE(run.outcome.command) << run.err;
    return run.outcome.command->create.common;
  };
  // With no flags given, three of these settings are on and fsevents is off.
  const auto defaults = create({});
  EXPECT_TRUE(defaults.nobrowse);
  EXPECT_TRUE(defaults.syncEnabled);
  EXPECT_TRUE(defaults.mountAtLaunch);
  EXPECT_FALSE(defaults.fsevents);
  // Both names of a pair set one value and the later one overwrites the earlier: --no-sync-folder
  // sets false, then --sync-folder sets true. The next line swaps them and ends with false.
  EXPECT_TRUE(create({"--no-sync-folder", "--sync-folder"}).syncEnabled);
  EXPECT_FALSE(create({"--sync-folder", "--no-sync-folder"}).syncEnabled);
  EXPECT_FALSE(create({"--no-nobrowse"}).nobrowse);
  EXPECT_TRUE(create({"--no-nobrowse", "--nobrowse"}).nobrowse);
  EXPECT_FALSE(create({"--no-mount-at-launch"}).mountAtLaunch);
  EXPECT_TRUE(create({"--disable-fsevents", "--enable-fsevents"}).fsevents);
  EXPECT_FALSE(create({"--enable-fsevents", "--disable-fsevents"}).fsevents);
}

TEST(CommandLine, ValuesReachTheirCommand) {
  auto run = parse({"remote", "setup", "ram://Work", "aws-s3", "--bucket", "b", "--secret-access-key", "S3CR3T",
                    "--debug"});
  ASSERT_TRUE(run.outcome.command);
  const ParsedCommand& command = *run.outcome.command;
  EXPECT_EQ(command.command, Command::remoteSetup);
  EXPECT_TRUE(command.debug());
  EXPECT_EQ(command.remoteSetup.volumeRef.ref, "ram://Work");
  EXPECT_EQ(command.remoteSetup.provider, "aws-s3");
  EXPECT_EQ(command.remoteSetup.optionValue("bucket"), "b");
  // Typed with dashes but looked up with underscores: --secret-access-key is found as
  // secret_access_key.
  EXPECT_EQ(command.remoteSetup.optionValue("secret_access_key"), "S3CR3T");
  // An option that was not typed reads as no value, which callers can tell apart from an empty
  // string.
  EXPECT_EQ(command.remoteSetup.optionValue("region"), std::nullopt);
  EXPECT_EQ(command.remoteSetup.optionValue("storage_class"), std::nullopt);

  auto unmount = parse({"unmount", "/mnt/x", "--force", "--skip-save"});
  ASSERT_TRUE(unmount.outcome.command);
  EXPECT_EQ(unmount.outcome.command->command, Command::unmount);
  EXPECT_TRUE(unmount.outcome.command->unmount.force);
  EXPECT_TRUE(unmount.outcome.command->unmount.skipSave);
  EXPECT_FALSE(unmount.outcome.command->debug());
  // The alias leads to the same command value as list, so later code need not know about ls.
  EXPECT_EQ(parse({"ls"}).outcome.command->command, Command::list);
}

TEST(CommandLine, TelemetryArgumentsCarryNamesNeverValues) {
  auto run = parse({"remote", "setup", "/home/u/Secret Project", "aws-s3", "--access-key-id", "AKIAEXAMPLE",
                    "--secret-access-key", "S3CR3T", "--bucket", "private-bucket"});
  ASSERT_TRUE(run.outcome.command);
  const auto& arguments = run.outcome.command->telemetryArguments;
  // The volume path and the provider are dropped along with the option values. The names do not
  // follow typing order: --bucket was typed last and comes first.
  EXPECT_EQ(arguments, (std::vector<std::string>{"tolvane", "remote", "setup", "--bucket", "--access-key-id",
                                                 "--secret-access-key"}));
  auto create = parse({"create", "/home/u/x", "-s", "2G", "--name", "Mine", "--no-sync-folder"});
  // Short and negated forms are reported under the main name: -s becomes --size and
  // --no-sync-folder becomes --sync-folder, so the list shows that the pair was used but not which
  // way.
  EXPECT_EQ(create.outcome.command->telemetryArguments,
            (std::vector<std::string>{"tolvane", "create", "--size", "--name", "--sync-folder"}));
  EXPECT_EQ(parse({"ls", "-a"}).outcome.command->telemetryArguments,
            (std::vector<std::string>{"tolvane", "list", "--all"}));
}

TEST(ShellCompletion, ScriptsCoverTheTree) {
  CommandLine commandLine("1");
  for (const char* shell : {"bash", "zsh", "fish"}) {
    SCOPED_TRACE(shell);
    // The script is built from the parser's own command tree, so the words searched for below come
    // from the real definitions.
    const std::string script = completionScript(commandLine.root(), shell);
    for (const char* word : {"list", "ls", "create", "remote", "setup", "unset", "--size", "--no-sync-folder",
                             "sizeAndModTime", "checksum", "--secret-access-key"}) {
      // Leading dashes are cut before the search, so "--size" is looked up as "size" and "list" as
      // it is. Fish declares long options without their dashes, so the full spelling need not
      // appear in its script.
      const std::string bare = std::string(word).rfind("--", 0) == 0 ? std::string(word).substr(2) : word;
      EXPECT_NE(script.find(bare), std::string::npos) << word;
    }
    // The parser accepts this option, as the status table shows, but completion must not offer it.
    EXPECT_EQ(script.find("generate-completion-script"), std::string::npos);
    // Accepted for scripts written earlier, never offered: it means nothing on Linux.
    EXPECT_EQ(script.find("fsevents"), std::string::npos);
  }
  // An unknown shell gives an empty script here; on the command line the same name ends with
  // status 64.
  EXPECT_EQ(completionScript(commandLine.root(), "tcsh"), "");
}

}  // namespace
}  // namespace tolvane::cli
