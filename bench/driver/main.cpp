// tolvane_bench: times Tolvane's save, unmount, mount and list paths against what a user would do
// by hand, on the same data in the same run. `bench/run` builds it and calls it as root.
#include "DataSets.h"
#include "Scenarios.h"
#include "Steps.h"
#include "Worker.h"

#include <unistd.h>

#include <cstdlib>
#include <exception>
#include <iostream>
#include <string>
#include <vector>

namespace {

// Every usage error in the program prints this whole text on standard error and returns 2, which
// keeps it apart from 1, the status of a benchmark run that failed.
constexpr const char* kUsage =
    "usage: tolvane_bench run --scratch DIR --tool PATH --json FILE [--state DIR] [--runs N] [--list-runs N]\n"
    "                         [--only small|large|huge|list|levers] [--levers TEXT]\n"
    "       tolvane_bench worker save|mount|unmount <volume id> <mount path> <size MB>\n"
    "       tolvane_bench repository <data dir> <count>   (a repository to profile list and info on)\n"
    "       tolvane_bench data small|large|huge <folder>  (a data set, to time or profile by hand)\n"
    "       tolvane_bench steps SOURCE COPY [ROUNDS] [STEP]  (our own steps alone, over two equal trees)\n";

// Reads the flags strictly in pairs, then runs the scenarios and reports them twice, on screen and
// as JSON. It catches nothing itself: an exception from a scenario passes up to `main`, which
// turns it into status 1.
int runBenchmarks(const std::vector<std::string>& arguments) {
  tolvane::bench::Settings settings;
  std::string json;
  std::string environmentNote;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& flag = arguments[i];
    // Checked before the flag is looked at, so a last flag without a value, known or not, ends in
    // the usage text.
    if (i + 1 >= arguments.size()) {
      std::cerr << kUsage;
      return 2;
    }
    // This increment consumes the value and the loop's own moves on to the next flag: in "--runs 5
    // --json out", `i` goes from 0 to 1, then from 2 to 3.
    const std::string& value = arguments[++i];
    if (flag == "--scratch") {
      settings.scratch = value;
    } else if (flag == "--state") {
      // A state directory named by the caller also turns on `flushBaselines`; the default one
      // chosen after the loop leaves that setting alone.
      settings.stateRoot = value;
      settings.flushBaselines = true;
    } else if (flag == "--tool") {
      settings.tool = value;
    } else if (flag == "--json") {
      json = value;
    } else if (flag == "--runs") {
      // `atoi` gives 0 for text that is not a number, so "--runs abc", "--runs 0" and "--runs -3"
      // all mean one run.
      settings.runs = std::max(1, std::atoi(value.c_str()));
    } else if (flag == "--list-runs") {
      settings.listRuns = std::max(1, std::atoi(value.c_str()));
    } else if (flag == "--only") {
      if (value != "small" && value != "large" && value != "huge" && value != "list" && value != "levers") {
        std::cerr << kUsage;
        return 2;
      }
      // The huge tree is measured beside the small one: its figures are read as growth.
      settings.small = value == "small" || value == "huge";
      // All five switches are assigned each time, so the last `--only` wins; without the flag, the
      // defaults of `Settings` stand.
      settings.large = value == "large";
      settings.huge = value == "huge";
      settings.list = value == "list";
      settings.levers = value == "levers";
    } else if (flag == "--levers") {
      settings.leverFilter = value;
    } else if (flag == "--note") {
      environmentNote = value;
    } else {
      std::cerr << kUsage;
      return 2;
    }
  }
  if (settings.scratch.empty() || settings.tool.empty() || json.empty()) {
    std::cerr << kUsage;
    return 2;
  }
  // Waits until the loop is over because `--scratch` may come anywhere among the flags.
  if (settings.stateRoot.empty()) settings.stateRoot = settings.scratch / "state";
  // The link means a different program in each process that opens it, so the path behind it is
  // stored instead.
  settings.self = std::filesystem::read_symlink("/proc/self/exe");
  const auto report = tolvane::bench::runAll(settings);
  tolvane::bench::printReport(report);
  tolvane::bench::writeJson(report, json, environmentNote, settings.runs);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> arguments(argv + 1, argv + argc);
  if (arguments.empty()) {
    std::cerr << kUsage;
    return 2;
  }
  const std::vector<std::string> rest(arguments.begin() + 1, arguments.end());
  if (arguments[0] == "worker") return tolvane::bench::runWorker(rest);
  if (arguments[0] == "steps") return tolvane::bench::runSteps(rest);
  // With a wrong number of arguments this test fails and control falls through to the usage text
  // below, as it does for `data`.
  if (arguments[0] == "repository" && rest.size() == 2) {
    const std::filesystem::path directory = rest[0];
    std::filesystem::create_directories(directory);
    tolvane::bench::writeRepository(directory, directory / "volumes", std::atoi(rest[1].c_str()));
    return 0;
  }
  if (arguments[0] == "data" && rest.size() == 2) {
    const std::filesystem::path folder = rest[1];
    if (rest[0] == "small") {
      (void)tolvane::bench::buildSmallTree(folder);
    } else if (rest[0] == "large") {
      (void)tolvane::bench::buildLargeTree(folder);
    } else if (rest[0] == "huge") {
      (void)tolvane::bench::buildHugeTree(folder);
    } else {
      std::cerr << kUsage;
      return 2;
    }
    return 0;
  }
  if (arguments[0] != "run") {
    std::cerr << kUsage;
    return 2;
  }
  // Only `run` gets this far, so the other subcommands work without root.
  if (::geteuid() != 0) {
    std::cerr << "tolvane_bench needs root (it mounts tmpfs volumes)\n";
    return 2;
  }
  try {
    return runBenchmarks(rest);
  } catch (const std::exception& error) {
    std::cerr << "benchmark failed: " << error.what() << "\n";
    return 1;
  }
}
