/*
 * Times the folder walks, the snapshot journal and the opening of a destination one by one, inside
 * this process. runSteps checks that the two folders match and builds a table of named closures;
 * measure then wraps one call of a closure in clock and processor-time readings, and median
 * reduces the rounds to one printed row. The closures hold runSteps' locals by reference, so they
 * must not outlive that call.
 */
#include "Steps.h"

#include "core/rclone/FolderModes.h"
#include "core/sync/ContentTransfers.h"
#include "core/sync/SnapshotJournal.h"

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>
#include <memory>

namespace tolvane::bench {
namespace fs = std::filesystem;

namespace {

struct Sample {
  double wall = 0;
  double user = 0;
  double system = 0;
};

double seconds(const timeval& time) { return static_cast<double>(time.tv_sec) + time.tv_usec / 1e6; }

// Every thread of this process counts (RUSAGE_SELF): the walks run on several.
Sample measure(const std::function<void()>& step) {
  rusage before{};
  ::getrusage(RUSAGE_SELF, &before);
  // Both clock readings sit between the two getrusage calls, so the wall time leaves out the cost
  // of those calls.
  const auto started = std::chrono::steady_clock::now();
  step();
  const auto ended = std::chrono::steady_clock::now();
  rusage after{};
  ::getrusage(RUSAGE_SELF, &after);
  return {std::chrono::duration<double>(ended - started).count(), seconds(after.ru_utime) - seconds(before.ru_utime),
          seconds(after.ru_stime) - seconds(before.ru_stime)};
}

// Takes its own copy because sorting reorders the values, and needs at least one. {4, 1, 3, 2}
// sorts to 1, 2, 3, 4 with middle 2, giving (2 + 3) / 2 = 2.5.
double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t middle = values.size() / 2;
  return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

}  // namespace

int runSteps(const std::vector<std::string>& arguments) {
  if (arguments.size() < 2 || arguments.size() > 4) {
    std::cerr << "usage: tolvane_bench steps SOURCE COPY [ROUNDS] [STEP]\n";
    return 2;
  }
  const fs::path source = arguments[0];
  const fs::path copy = arguments[1];
  // atoi yields 0 for text that is no number, and max lifts that to 1, so median never gets an
  // empty list.
  const int rounds = arguments.size() > 2 ? std::max(1, std::atoi(arguments[2].c_str())) : 15;
  const std::string only = arguments.size() > 3 ? arguments[3] : std::string();
  if (!ContentTransfers::snapshotIsUpToDate(source, copy)) {
    std::cerr << "the two folders differ: make COPY with cp -a SOURCE COPY\n";
    return 2;
  }
  // What a walk over COPY keeps of its modes, for the walks that take them instead of looking.
  std::shared_ptr<const FolderModes::TreeModes> kept;
  (void)ContentTransfers::snapshotIsUpToDate(source, copy, &kept);
  // With known set, the source path is left empty and the modes come from kept instead.
  const auto carry = [&](bool known, bool fresh, bool keep) {
    FolderModes::CarryOptions options;
    if (known) options.sourceModes = kept;
    options.freshDestination = fresh;
    options.keepDestinationModes = keep;
    (void)FolderModes::carryModes(known ? fs::path() : source, copy, options);
  };
  const std::vector<std::pair<std::string, std::function<void()>>> steps{
      {"up-to-date walk", [&] { (void)ContentTransfers::snapshotIsUpToDate(source, copy); }},
      {"up-to-date, keeping",
       [&] {
         std::shared_ptr<const FolderModes::TreeModes> modes;
         (void)ContentTransfers::snapshotIsUpToDate(source, copy, &modes);
       }},
      {"modes walk", [&] { carry(false, false, false); }},
      {"modes walk, keeping", [&] { carry(false, false, true); }},
      {"modes, source kept", [&] { carry(true, false, false); }},
      {"modes, fresh", [&] { carry(false, true, false); }},
      {"modes, fresh, kept", [&] { carry(true, true, false); }},
      {"journal", [&] { SnapshotJournal(copy).begin().commit(); }},
      {"open for writing", [&] { (void)FolderModes::openForWriting(copy); }},
  };
  std::printf("%-20s %10s %10s %10s  (medians of %d rounds, ms)\n", "step", "wall", "user", "system", rounds);
  for (const auto& [name, step] : steps) {
    // A plain substring test: "keeping" picks two steps, and text found in no name prints just the
    // header and still returns 0.
    if (!only.empty() && name.find(only) == std::string::npos) continue;
    step();
    std::vector<double> wall;
    std::vector<double> user;
    std::vector<double> system;
    for (int round = 0; round < rounds; ++round) {
      const Sample sample = measure(step);
      wall.push_back(sample.wall);
      user.push_back(sample.user);
      system.push_back(sample.system);
    }
    // The three medians are taken separately and may stem from different rounds; 0.0125 s prints
    // as 12.5.
    std::printf("%-20s %10.1f %10.1f %10.1f\n", name.c_str(), median(wall) * 1e3, median(user) * 1e3,
                median(system) * 1e3);
  }
  return 0;
}

}  // namespace tolvane::bench
