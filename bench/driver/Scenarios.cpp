#include "Scenarios.h"

#include "DataSets.h"
#include "Processes.h"

#include "core/persistence/AppSupportLocator.h"
#include "core/model/Volume.h"
#include "core/persistence/SQLite3VolumeRepository.h"
#include "core/persistence/SyncContainerLayout.h"
#include "core/rclone/RCloneRunner.h"
#include "util/Uuid.h"
#include "platform/MountPointProbe.h"

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

namespace tolvane::bench {
namespace fs = std::filesystem;

namespace {

constexpr long kToolMemoryLimitKb = 40'000'000 / 1024;  // 40 MB
// Ten times the files may cost at most ten times as much.
constexpr double kGrowthLimit = 10.0;
// Our own steps around rclone's: at most a tenth of the same sequence run by hand with our flags.
constexpr double kOwnStepsLimit = 1.10;
// The tool's commands over 200 volumes, and its start-up alone.
constexpr double kStartUpLimitSeconds = 0.010;

// cp allocates (mmap) and frees (munmap) a buffer per file; on a virtual machine every munmap is a
// cross-processor TLB flush, which made `cp -a` of the small tree ten times slower than its work.
// A higher mmap threshold keeps the buffer in the heap: the baseline gets faster, never slower.
const std::map<std::string, std::string> kQuietMalloc{{"GLIBC_TUNABLES", "glibc.malloc.mmap_threshold=4194304"}};

void say(const std::string& text) { std::cerr << "[bench] " << text << std::endl; }

class Bench {
 public:
  explicit Bench(const Settings& settings) : s_(settings) {}

  ~Bench() {
    // Whatever went wrong, no mount of ours stays.
    for (const auto& path : mounts_) {
      if (MountPointProbe::isMountPoint(path)) {
        (void)runChild({{"umount", "-l", path}, {}, false, ""});
      }
    }
  }

  Report run() {
    prepare();
    describeTransfers();
    if (s_.levers) {
      measureLevers();
      return std::move(report_);
    }
    Figures smallFigures;
    if (s_.small) {
      const DataSet small = buildSmallTree(s_.scratch / "trees" / "small");
      say("small tree: " + std::to_string(small.files.size()) + " files, " + std::to_string(small.bytes >> 20) + " MiB");
      smallFigures = measureSaves(small, true, s_.runs);
      const auto cycle = measureMountCycle(small, 512, false, s_.runs);
      smallFigures.mount = cycle.mount;
      smallFigures.unmount = cycle.unmount;
      fs::remove_all(small.root);
    }
    if (s_.huge) {
      // Ten times the files: the cost per file should stay flat. Fewer rounds, and only the
      // rsync/cp baseline in the mount cycle, to keep the run (and the copies in memory) bounded.
      const int runs = std::min(s_.runs, 3);
      const DataSet huge = buildHugeTree(s_.scratch / "trees" / "huge");
      say("huge tree: " + std::to_string(huge.files.size()) + " files, " + std::to_string(huge.bytes >> 20) + " MiB");
      Figures hugeFigures = measureSaves(huge, false, runs);
      const auto cycle = measureMountCycle(huge, 2048, true, runs);
      hugeFigures.mount = cycle.mount;
      hugeFigures.unmount = cycle.unmount;
      fs::remove_all(huge.root);
      if (smallFigures.first != nullptr) {
        const std::string growth = "huge / small";
        compare("1 first save, growth", growth, *hugeFigures.first, *smallFigures.first, kGrowthLimit);
        compare("3 save, nothing changed, growth", growth, *hugeFigures.same, *smallFigures.same, kGrowthLimit);
        compare("5 mount with restore, growth", growth, *hugeFigures.mount, *smallFigures.mount, kGrowthLimit);
        compare("2 unmount with save, growth", growth, *hugeFigures.unmount, *smallFigures.unmount, kGrowthLimit);
      }
    }
    if (s_.large) {
      const DataSet large = buildLargeTree(s_.scratch / "trees" / "large");
      say("large tree: " + std::to_string(large.files.size()) + " files, " + std::to_string(large.bytes >> 20) + " MiB");
      measureSaves(large, false, s_.runs);
      measureMountCycle(large, 2048, false, s_.runs);
      fs::remove_all(large.root);
    }
    if (s_.list) measureListAndInfo();
    if (!probes_.seconds.empty()) {
      const auto slowest = *std::max_element(probes_.seconds.begin(), probes_.seconds.end());
      report_.notes.push_back("every Tolvane process runs `rclone version` once before its first transfer (median " +
                              std::to_string(static_cast<int>(probes_.median() * 1000)) + " ms here, at most " +
                              std::to_string(static_cast<int>(slowest * 1000)) +
                              " ms): the app pays it once, the tool once per command; it is left out of the "
                              "Tolvane times above except the rows with the tool's command");
    }
    return std::move(report_);
  }

 private:
  void prepare() {
    fs::create_directories(s_.scratch / "logs");
    fs::create_directories(s_.scratch / "config");
    dataDir_ = s_.stateRoot / "appdata";
    fs::create_directories(dataDir_);
    ::setenv(std::string(AppSupportLocator::rootDirectoryOverrideKey).c_str(), dataDir_.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (s_.scratch / "config").c_str(), 1);
    log_ = (s_.scratch / "logs" / "bench.log").string();
    const auto rclone = RCloneRunner::defaultExecutable();
    if (!rclone) throw std::runtime_error("rclone is not installed");
    runner_.emplace(rclone, RCloneRunner::defaultIsPathPresent, RCloneRunner::defaultLogDirectoryResolver());
  }

  // What our transfers between two local folders give rclone on the processors this run has.
  void describeTransfers() {
    const auto line = runner_->commandLine(StorageTarget::local("/a"), StorageTarget::local("/b"),
                                           RCloneArguments::SyncOptions{}, RCloneRunner::TransferVerb::sync);
    const auto valueOf = [&line](std::string_view flag, long fallback) {
      const auto at = std::find(line.begin(), line.end(), flag);
      return at != line.end() && at + 1 != line.end() ? std::stol(*(at + 1)) : fallback;
    };
    report_.processors = RCloneArguments::activeProcessorCount();
    report_.localTransfers = valueOf("--transfers", 4);
    report_.localCheckers = valueOf("--checkers", 8);
  }

  Series& series(const std::string& contender) { return report_.series.emplace_back(Series{contender, {}, {}, 0, 0}); }

  void compare(const std::string& measure, const std::string& dataSet, const Series& ours, const Series& baseline,
               std::optional<double> goal, std::optional<double> goalSeconds = std::nullopt) {
    report_.comparisons.push_back(Comparison{measure, dataSet, &ours, &baseline, goal, goalSeconds});
  }

  void remember(const std::string& measure, const std::string& dataSet, const Series& ours, bool limited) {
    report_.memory.push_back(MemoryCheck{measure, dataSet, ours.peakSelfKb, ours.peakChildKb,
                                         limited ? std::optional<long>(kToolMemoryLimitKb) : std::nullopt});
  }

  // Runs `command` once; keeps its time unless it is the warm-up.
  ChildRun timed(Series& into, const ChildCommand& command, bool keep, const std::string& what) {
    auto run = runChecked(command, what);
    if (!keep) return run;
    into.seconds.push_back(run.seconds);
    into.cpuSeconds.push_back(run.cpuSeconds);
    return run;
  }

  // Our own operation in a fresh process: its time from spawn to reap; its own peak memory and
  // rclone's as it reports them.
  void worker(Series& into, const std::string& op, const Volume& volume, bool keep) {
    const auto run = runChecked({{s_.self.string(), "worker", op, volume.id().string(), volume.mountPath(),
                                  std::to_string(volume.size.value)},
                                 {},
                                 true,
                                 log_},
                                "tolvane " + op);
    if (!keep) return;
    double probe = 0;
    long self = 0;
    long children = 0;
    if (std::sscanf(run.output.c_str(), "%lf %ld %ld", &probe, &self, &children) != 3) {
      throw std::runtime_error("the " + op + " worker printed no figures");
    }
    // The process's one-time rclone probe is reported on its own line.
    into.seconds.push_back(run.seconds - probe);
    into.cpuSeconds.push_back(run.cpuSeconds);
    probes_.seconds.push_back(probe);
    into.peakSelfKb = std::max(into.peakSelfKb, self);
    into.peakChildKb = std::max(into.peakChildKb, children);
  }

  // In --disk mode a baseline that writes into the state folder flushes it before it counts as
  // done, as the save flushes the snapshot (syncfs): the same durability on both sides.
  ChildCommand flushing(ChildCommand command, const fs::path& target) const {
    if (!s_.flushBaselines || target.string().rfind(s_.stateRoot.string(), 0) != 0) return command;
    std::vector<std::string> arguments{"/bin/sh", "-c", "\"$@\" && exec sync -f \"$0\"", target.string()};
    arguments.insert(arguments.end(), command.arguments.begin(), command.arguments.end());
    command.arguments = std::move(arguments);
    return command;
  }

  // rclone as a user would type it: no flag of ours (it then compares MD5 sums after each copy).
  ChildCommand rcloneDefault(const fs::path& source, const fs::path& destination) const {
    return flushing({{runner_->executable()->string(), "sync", source.string() + "/", destination.string() + "/"},
                     {},
                     false,
                     ""},
                    destination);
  }

  // rclone with our argument vector and the runtime setting we give it, and `extra` flags after it
  // (a later flag wins in rclone).
  ChildCommand rcloneSync(const fs::path& source, const fs::path& destination,
                          const std::vector<std::string>& extra = {}) const {
    std::vector<std::string> arguments{runner_->executable()->string()};
    const auto line = runner_->commandLine(StorageTarget::local(source.string()),
                                           StorageTarget::local(destination.string()), RCloneArguments::SyncOptions{},
                                           RCloneRunner::TransferVerb::sync);
    arguments.insert(arguments.end(), line.begin(), line.end());
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    return flushing(
        {arguments, RCloneArguments::runtimeEnvironment(RCloneArguments::TransferEnds::betweenLocalFolders), false, ""},
        destination);
  }

  ChildCommand rsync(const fs::path& source, const fs::path& destination, bool deleting) const {
    std::vector<std::string> arguments{"rsync", "-a"};
    if (deleting) arguments.push_back("--delete");
    arguments.push_back(source.string() + "/");
    arguments.push_back(destination.string() + "/");
    return flushing({arguments, {}, false, ""}, destination);
  }

  struct Figures {
    const Series* first = nullptr;
    const Series* same = nullptr;
    const Series* mount = nullptr;
    const Series* unmount = nullptr;
  };

  // 1, 3 and 4: saves of a volume whose mount path shows the data set, into the snapshot.
  Figures measureSaves(const DataSet& set, bool withChanges, int runs) {
    const Volume volume(Uuid::random(), VolumeSize{4096, SizeUnit::MB}, set.root.string());
    const fs::path container = SyncContainerLayout::containerDir(volume);
    const fs::path rcloneCopy = s_.stateRoot / ("baseline-rclone-" + set.name);
    const fs::path rsyncCopy = s_.stateRoot / ("baseline-rsync-" + set.name);

    say("1 first save (" + set.name + ")");
    Series& first = series("tolvane save");
    Series& firstRclone = series("rclone sync (its defaults)");
    Series& firstRsync = series("rsync -a");
    for (int round = 0; round <= runs; ++round) {
      const bool keep = round > 0;
      fs::remove_all(container);
      worker(first, "save", volume, keep);
      fs::remove_all(rcloneCopy);
      timed(firstRclone, rcloneDefault(set.root, rcloneCopy), keep, "rclone sync");
      fs::remove_all(rsyncCopy);
      timed(firstRsync, rsync(set.root, rsyncCopy, false), keep, "rsync -a");
    }
    compare("1 first save", set.name, first, firstRclone, 1.0);
    compare("1 first save", set.name, first, firstRsync, std::nullopt);
    remember("1 first save", set.name, first, true);

    say("3 periodic save, nothing changed (" + set.name + ")");
    Series& same = series("tolvane save");
    Series& sameRclone = series("rclone sync (its defaults)");
    Series& sameRsync = series("rsync -a");
    for (int round = 0; round <= runs; ++round) {
      const bool keep = round > 0;
      worker(same, "save", volume, keep);
      timed(sameRclone, rcloneDefault(set.root, rcloneCopy), keep, "rclone sync");
      timed(sameRsync, rsync(set.root, rsyncCopy, false), keep, "rsync -a");
    }
    compare("3 save, nothing changed", set.name, same, sameRclone, 0.5);
    compare("3 save, nothing changed", set.name, same, sameRsync, std::nullopt);
    remember("3 save, nothing changed", set.name, same, true);

    const Figures figures{&first, &same, nullptr, nullptr};
    if (!withChanges) {
      fs::remove_all(container);
      fs::remove_all(rcloneCopy);
      fs::remove_all(rsyncCopy);
      return figures;
    }
    say("4 periodic save, 1 % changed (" + set.name + ")");
    Series& changed = series("tolvane save");
    Series& changedRclone = series("rclone sync (its defaults)");
    Series& changedRsync = series("rsync -a");
    for (int round = 0; round <= runs; ++round) {
      const bool keep = round > 0;
      rewriteFiles(set.root, changedSubset(set, round), 1000 + static_cast<std::uint64_t>(round));
      worker(changed, "save", volume, keep);
      timed(changedRclone, rcloneDefault(set.root, rcloneCopy), keep, "rclone sync");
      timed(changedRsync, rsync(set.root, rsyncCopy, false), keep, "rsync -a");
    }
    compare("4 save, 1 % changed", set.name, changed, changedRclone, std::nullopt);
    compare("4 save, 1 % changed", set.name, changed, changedRsync, std::nullopt);
    remember("4 save, 1 % changed", set.name, changed, false);
    fs::remove_all(container);
    fs::remove_all(rcloneCopy);
    fs::remove_all(rsyncCopy);
    return figures;
  }

  // Returns the processor time of `mount`.
  double mountTmpfs(const fs::path& path, long megabytes) {
    mounts_.insert(path.string());
    return runChecked({{"mount", "-t", "tmpfs", "-o", "size=" + std::to_string(megabytes) + "m,mode=0700", "tolvane-bench",
                 path.string()},
                {},
                false,
                log_},
               "mount")
        .cpuSeconds;
  }

  // The same turns done by hand with one copy program: a tmpfs mounted over a folder and filled
  // from a saved copy; later the saved copy brought up to date, the tmpfs unmounted, the folder
  // brought up to date.
  struct ByHand {
    std::string mountName;
    std::string unmountName;
    fs::path folder;
    fs::path saved;
    std::function<ChildCommand(const fs::path& from, const fs::path& to)> fill;
    std::function<ChildCommand(const fs::path& from, const fs::path& to)> mirror;
    Series* mount = nullptr;
    Series* unmount = nullptr;
  };

  // A contender's step of the mount cycle must leave the folder mounted or not, as it says.
  static void expectMounted(const fs::path& folder, bool mounted, const std::string& failure) {
    if (MountPointProbe::isMountPoint(folder.string()) != mounted) throw std::runtime_error(failure);
  }

  // A pause between two timed steps of the mount cycle, for the kernel's deferred work of the
  // step before (freed inodes and pages) to end before the next one starts.
  static void settle() { std::this_thread::sleep_for(std::chrono::milliseconds(300)); }

  void mountByHand(ByHand& hand, long megabytes, bool keep) {
    const auto started = std::chrono::steady_clock::now();
    double cpu = mountTmpfs(hand.folder, megabytes);
    cpu += runChecked(hand.fill(hand.saved, hand.folder), hand.mountName).cpuSeconds;
    if (!keep) return;
    hand.mount->seconds.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
    hand.mount->cpuSeconds.push_back(cpu);
  }

  void unmountByHand(ByHand& hand, bool keep) {
    const auto started = std::chrono::steady_clock::now();
    double cpu = runChecked(hand.mirror(hand.folder, hand.saved), hand.unmountName).cpuSeconds;
    cpu += runChecked({{"umount", hand.folder.string()}, {}, false, log_}, "umount").cpuSeconds;
    cpu += runChecked(hand.mirror(hand.saved, hand.folder), hand.unmountName).cpuSeconds;
    if (!keep) return;
    hand.unmount->seconds.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
    hand.unmount->cpuSeconds.push_back(cpu);
  }

  // 5 and 2, in turns: mount with restore, 1 % of the files change, unmount with save. The first
  // turn (the first mount imports the folder into an empty snapshot) is the warm-up. By hand once
  // with cp and rsync (what a user would type) and once with rclone (the program Tolvane drives).
  Figures measureMountCycle(const DataSet& set, long megabytes, bool lean, int runs) {
    const fs::path volumes = s_.scratch / "volumes";
    const fs::path folder = volumes / set.name;
    std::vector<ByHand> hands{
        {"mount + cp -a", "rsync, umount, rsync", volumes / (set.name + "-rsync"), s_.stateRoot / ("rsync-saved-" + set.name),
         [this](const fs::path& from, const fs::path& to) {
           return ChildCommand{{"cp", "-a", from.string() + "/.", to.string()}, kQuietMalloc, false, log_};
         },
         [this](const fs::path& from, const fs::path& to) { return rsync(from, to, true); }},
        {"mount + rclone sync", "rclone, umount, rclone", volumes / (set.name + "-rclone"),
         s_.stateRoot / ("rclone-saved-" + set.name),
         [this](const fs::path& from, const fs::path& to) { return rcloneSync(from, to); },
         [this](const fs::path& from, const fs::path& to) { return rcloneSync(from, to); }},
    };
    if (lean) hands.pop_back();
    fs::remove_all(folder);
    fs::create_directories(volumes);
    for (auto& hand : hands) {
      fs::remove_all(hand.folder);
      fs::remove_all(hand.saved);
      runChecked({{"cp", "-a", set.root.string(), hand.folder.string()}, {}, false, log_}, "cp -a");
      runChecked({{"cp", "-a", set.root.string(), hand.saved.string()}, {}, false, log_}, "cp -a");
      hand.mount = &series(hand.mountName);
      hand.unmount = &series(hand.unmountName);
    }
    const Volume volume(Uuid::random(), VolumeSize{megabytes, SizeUnit::MB}, folder.string());
    mounts_.insert(folder.string());

    // The same through the built tool's own commands, with a volume of its own in the repository
    // (not in the lean cycle of the huge tree).
    const fs::path toolFolder = volumes / (set.name + "-tool");
    const Volume toolVolume(Uuid::random(), VolumeSize{megabytes, SizeUnit::MB}, toolFolder.string());
    if (!lean) {
      fs::remove_all(toolFolder);
      runChecked({{"cp", "-a", set.root.string(), toolFolder.string()}, {}, false, log_}, "cp -a");
      SQLite3VolumeRepository::inDirectory(dataDir_).save({toolVolume});
      mounts_.insert(toolFolder.string());
    }
    // The data set itself becomes the volume's folder: one copy fewer in memory.
    fs::rename(set.root, folder);

    say("5 mount with restore and 2 unmount with save (" + set.name + ")");
    Series& mount = series("tolvane mount");
    Series& unmount = series("tolvane unmount");
    Series& toolMount = series("tolvane mount");
    Series& toolUnmount = series("tolvane unmount");
    for (int round = 0; round <= runs; ++round) {
      const bool keep = round > 0;
      const auto changes = changedSubset(set, round);
      const auto seed = 5000 + static_cast<std::uint64_t>(round);

      // The contenders take turns at going first, and each starts on a settled machine: the one
      // right after an unmount or a fill paid for what the kernel was still freeing in the
      // background, and in a fixed order that was ours in every round.
      std::vector<std::function<void()>> mounts{[&] {
        worker(mount, "mount", volume, keep);
        expectMounted(folder, true, "the mount left no mount point");
      }};
      std::vector<std::function<void()>> unmounts{[&] {
        worker(unmount, "unmount", volume, keep);
        expectMounted(folder, false, "the unmount left the mount");
      }};
      if (!lean) {
        mounts.emplace_back([&] {
          timed(toolMount, tool({"mount", toolFolder.string()}), keep, "tolvane mount");
          expectMounted(toolFolder, true, "tolvane mount left no mount point");
        });
        unmounts.emplace_back([&] {
          timed(toolUnmount, tool({"unmount", "--force", toolFolder.string()}), keep, "tolvane unmount");
          expectMounted(toolFolder, false, "tolvane unmount left the mount");
        });
      }
      for (auto& hand : hands) {
        mounts.emplace_back([&] { mountByHand(hand, megabytes, keep); });
        unmounts.emplace_back([&] { unmountByHand(hand, keep); });
      }
      const auto first = static_cast<std::ptrdiff_t>(static_cast<std::size_t>(round) % mounts.size());
      std::rotate(mounts.begin(), mounts.begin() + first, mounts.end());
      std::rotate(unmounts.begin(), unmounts.begin() + first, unmounts.end());

      for (const auto& step : mounts) {
        settle();
        step();
      }

      rewriteFiles(folder, changes, seed);
      if (!lean) rewriteFiles(toolFolder, changes, seed);
      for (auto& hand : hands) rewriteFiles(hand.folder, changes, seed);

      for (const auto& step : unmounts) {
        settle();
        step();
      }
    }
    compare("5 mount with restore", set.name, mount, *hands[0].mount, 1.15);
    if (!lean) compare("5 mount with restore", set.name, mount, *hands[1].mount, 1.0);
    compare("2 unmount with save", set.name, unmount, *hands[0].unmount, std::nullopt);
    if (!lean) {
      compare("2 unmount with save", set.name, unmount, *hands[1].unmount, kOwnStepsLimit);
      compare("5 with the tool's command", set.name, toolMount, *hands[0].mount, std::nullopt);
      compare("2 with the tool's command", set.name, toolUnmount, *hands[0].unmount, std::nullopt);
    }
    remember("2 unmount with save", set.name, unmount, true);
    remember("5 mount with restore", set.name, mount, true);
    fs::remove_all(SyncContainerLayout::containerDir(volume));
    fs::remove_all(SyncContainerLayout::containerDir(toolVolume));
    fs::remove_all(folder);
    fs::remove_all(toolFolder);
    for (const auto& hand : hands) {
      fs::remove_all(hand.folder);
      fs::remove_all(hand.saved);
    }
    return {nullptr, nullptr, &mount, &unmount};
  }

  // One variant of our argument vector: flags taken out (with their values) and flags added after
  // it (rclone takes the last of a repeated flag).
  struct Lever {
    Lever(std::string name, std::vector<std::string> drop, std::vector<std::string> add, std::string verb = {},
          std::map<std::string, std::string> environment = {})
        : name(std::move(name)),
          drop(std::move(drop)),
          add(std::move(add)),
          verb(std::move(verb)),
          environment(std::move(environment)) {}
    std::string name;
    std::vector<std::string> drop;
    std::vector<std::string> add;
    // Another verb in place of "sync" ("copy"), for a fill.
    std::string verb;
    // Set on top of ours for rclone's runtime.
    std::map<std::string, std::string> environment;
  };

  // --only levers: rclone alone with our argument vector, and with one change at a time, in turns:
  // what --transfers, --checkers, the multi-thread copy and each of our flags cost or save on the
  // processors this run has. A fill copies a whole tree into an empty folder (a restore, a first
  // save); a sync after 1 % changed compares two whole trees and copies a few files (each half of
  // an unmount). Each row compares a variant with our flags as they are.
  void measureLevers() {
    std::vector<Lever> counts{{"our flags", {}, {}}};
    for (const char* n : {"2", "4", "8", "16"}) {
      counts.push_back({std::string("--transfers ") + n, {}, {"--transfers", n}});
    }
    for (const char* n : {"4", "16"}) counts.push_back({std::string("--checkers ") + n, {}, {"--checkers", n}});
    // Each of our flags taken out in turn (the save into the snapshot also names a backup folder).
    std::vector<Lever> flags{{"our flags", {}, {}},
                             {"without --links", {"--links"}, {}},
                             {"without --create-empty-src-dirs", {"--create-empty-src-dirs"}, {}},
                             {"without the exclusions", {"--exclude"}, {}},
                             {"without --ignore-checksum", {"--ignore-checksum"}, {}},
                             {"without statistics (--stats 0, no JSON)",
                              {"--stats", "--stats-log-level", "--use-json-log"},
                              {"--stats", "0"}},
                             {"with --stats-one-line", {}, {"--stats-one-line"}},
                             {"with the backup folder", {}, {"--backup-dir", (s_.stateRoot / "lever-backup").string()}},
                             {"GOGC=100 (Go's default)", {}, {}, {}, {{"GOGC", "100"}}},
                             {"GOGC=400", {}, {}, {}, {{"GOGC", "400"}}},
                             {"with --use-mmap", {}, {"--use-mmap"}},
                             {"rclone's defaults (no flag of ours)", {"*"}, {}}};
    const DataSet small = buildSmallTree(s_.scratch / "trees" / "small");
    say("small tree: " + std::to_string(small.files.size()) + " files");
    // Into a folder known to be empty (a fresh volume) nothing in it needs comparing or deleting.
    std::vector<Lever> fills = counts;
    fills.push_back({"copy", {}, {}, "copy"});
    fills.push_back({"copy --no-traverse", {}, {"--no-traverse"}, "copy"});
    fills.push_back({"copy --no-check-dest", {}, {"--no-check-dest"}, "copy"});
    fills.push_back({"with preallocation (without --local-no-preallocate)", {"--local-no-preallocate"}, {}});
    fills.push_back({"--buffer-size 0", {}, {"--buffer-size", "0"}});
    leverFill(small, fills);
    leverChanged(small, counts);
    leverFill(small, flags);
    leverChanged(small, flags);
    fs::remove_all(small.root);
    const DataSet large = buildLargeTree(s_.scratch / "trees" / "large");
    say("large tree: " + std::to_string(large.files.size()) + " files");
    std::vector<Lever> streams = fills;
    for (const char* n : {"2", "4", "8"}) {
      streams.push_back({std::string("--multi-thread-cutoff 32Mi --multi-thread-streams ") + n, {},
                         {"--multi-thread-cutoff", "32Mi", "--multi-thread-streams", n}});
    }
    leverFill(large, streams);
    fs::remove_all(large.root);
  }

  // rclone with our argument vector changed as `lever` says.
  ChildCommand leverCommand(const fs::path& source, const fs::path& destination, const Lever& lever) const {
    if (!lever.drop.empty() && lever.drop.front() == "*") return rcloneDefault(source, destination);
    // The flags of ours that take a value.
    static const std::set<std::string> withValue{"--log-level", "--transfers", "--checkers", "--stats",
                                                 "--stats-log-level", "--exclude", "--partial-suffix",
                                                 "--backup-dir"};
    ChildCommand command = rcloneSync(source, destination);
    auto& arguments = command.arguments;
    for (std::size_t i = 0; i < arguments.size();) {
      const bool dropped = std::find(lever.drop.begin(), lever.drop.end(), arguments[i]) != lever.drop.end();
      if (!dropped) {
        ++i;
        continue;
      }
      const std::size_t count = withValue.contains(arguments[i]) ? 2 : 1;
      arguments.erase(arguments.begin() + static_cast<std::ptrdiff_t>(i),
                      arguments.begin() + static_cast<std::ptrdiff_t>(std::min(i + count, arguments.size())));
    }
    arguments.insert(arguments.end(), lever.add.begin(), lever.add.end());
    if (!lever.verb.empty()) arguments[1] = lever.verb;
    for (const auto& [name, value] : lever.environment) command.environment[name] = value;
    return command;
  }

  // Every variant's series; the first (our flags as they are) is the others' baseline.
  void leverComparisons(const std::string& measure, const std::string& dataSet, const std::vector<Lever>& levers,
                        const std::vector<Series*>& all) {
    for (std::size_t i = 1; i < all.size(); ++i) {
      compare(measure + ": " + levers[i].name, dataSet, *all[i], *all[0], std::nullopt);
    }
  }

  // The variants the run asked for: our flags as they are first, then those whose name holds the
  // filter text.
  std::vector<Lever> chosen(const std::vector<Lever>& levers) const {
    std::vector<Lever> result;
    for (const auto& lever : levers) {
      if (result.empty() || lever.name.find(s_.leverFilter) != std::string::npos) result.push_back(lever);
    }
    return result;
  }

  std::vector<Series*> leverSeries(const std::vector<Lever>& levers) {
    std::vector<Series*> all;
    for (const auto& lever : levers) all.push_back(&series("rclone, " + lever.name));
    return all;
  }

  void leverFill(const DataSet& set, const std::vector<Lever>& variants) {
    const auto levers = chosen(variants);
    if (levers.size() < 2) return;
    say("L fill an empty folder (" + set.name + ")");
    const fs::path destination = s_.stateRoot / ("lever-fill-" + set.name);
    const auto all = leverSeries(levers);
    for (int round = 0; round <= s_.runs; ++round) {
      for (std::size_t i = 0; i < levers.size(); ++i) {
        fs::remove_all(destination);
        fs::remove_all(s_.stateRoot / "lever-backup");
        timed(*all[i], leverCommand(set.root, destination, levers[i]), round > 0, "rclone sync");
      }
    }
    fs::remove_all(destination);
    leverComparisons("L fill", set.name, levers, all);
  }

  void leverChanged(const DataSet& set, const std::vector<Lever>& variants) {
    const auto levers = chosen(variants);
    if (levers.size() < 2) return;
    say("L sync, 1 % changed (" + set.name + ")");
    const fs::path destination = s_.stateRoot / ("lever-sync-" + set.name);
    fs::remove_all(destination);
    runChecked({{"cp", "-a", set.root.string(), destination.string()}, {}, false, log_}, "cp -a");
    const auto all = leverSeries(levers);
    int turn = 0;
    for (int round = 0; round <= s_.runs; ++round) {
      for (std::size_t i = 0; i < levers.size(); ++i, ++turn) {
        rewriteFiles(set.root, changedSubset(set, turn), 9000 + static_cast<std::uint64_t>(turn));
        fs::remove_all(s_.stateRoot / "lever-backup");
        timed(*all[i], leverCommand(set.root, destination, levers[i]), round > 0, "rclone sync");
      }
    }
    fs::remove_all(destination);
    fs::remove_all(s_.stateRoot / "lever-backup");
    leverComparisons("L sync, 1 % changed", set.name, levers, all);
  }

  // 6: the tool's list and info over a repository of 200 volumes, against sqlite3 reading the rows.
  void measureListAndInfo() {
    say("6 list and info over 200 volumes");
    const fs::path listData = s_.scratch / "list-data";
    fs::remove_all(listData);
    fs::create_directories(listData);
    writeRepository(listData, s_.scratch / "listed", 200);
    const std::map<std::string, std::string> environment{
        {std::string(AppSupportLocator::rootDirectoryOverrideKey), listData.string()}};
    const std::string database = (listData / SQLite3VolumeRepository::defaultFilename).string();

    Series& list = series("tolvane list -a");
    Series& info = series("tolvane info --json");
    Series& sqlite = series("sqlite3 select");
    Series& version = series("tolvane --version");
    Series& sqliteVersion = series("sqlite3 --version");
    for (int round = 0; round <= s_.listRuns; ++round) {
      const bool keep = round > 0;
      timed(list, {{s_.tool.string(), "list", "-a"}, environment, true, log_}, keep, "tolvane list -a");
      timed(info, {{s_.tool.string(), "info", "--json", "vol-100"}, environment, true, log_}, keep,
            "tolvane info --json");
      timed(sqlite, {{"sqlite3", database, "SELECT * FROM volumes"}, {}, true, log_}, keep, "sqlite3");
      // Start-up alone: the tool's cheapest command beside the smallest thing sqlite3 can do.
      timed(version, {{s_.tool.string(), "--version"}, environment, true, log_}, keep, "tolvane --version");
      timed(sqliteVersion, {{"sqlite3", "--version"}, {}, true, log_}, keep, "sqlite3 --version");
    }
    list.peakSelfKb = toolPeakKb({s_.tool.string(), "list", "-a"}, environment);
    info.peakSelfKb = toolPeakKb({s_.tool.string(), "info", "--json", "vol-100"}, environment);
    compare("6 list -a", "200 volumes", list, sqlite, 2.0, kStartUpLimitSeconds);
    compare("6 info --json", "200 volumes", info, sqlite, 2.0, kStartUpLimitSeconds);
    compare("6 --version", "start-up", version, sqliteVersion, std::nullopt, kStartUpLimitSeconds);
    remember("6 list -a", "200 volumes", list, false);
    remember("6 info --json", "200 volumes", info, false);
  }

  // A command of the built tool on the benchmark's data directory (no question asked: its standard
  // input is /dev/null).
  ChildCommand tool(const std::vector<std::string>& arguments) const {
    std::vector<std::string> line{s_.tool.string()};
    line.insert(line.end(), arguments.begin(), arguments.end());
    return {line, {}, false, log_};
  }

  // The tool's peak memory from one more, untimed run under /usr/bin/time (a small parent: a
  // spawned program starts with its parent's peak carried over the exec); 0 without it.
  long toolPeakKb(std::vector<std::string> arguments, const std::map<std::string, std::string>& environment) {
    const fs::path figure = s_.scratch / "logs" / "peak.txt";
    if (!fs::exists("/usr/bin/time")) return 0;
    arguments.insert(arguments.begin(), {"/usr/bin/time", "-f", "%M", "-o", figure.string()});
    runChecked({arguments, environment, true, log_}, "/usr/bin/time");
    std::ifstream in(figure);
    long kb = 0;
    in >> kb;
    return kb;
  }

  const Settings& s_;
  fs::path dataDir_;
  std::string log_;
  std::optional<RCloneRunner> runner_;
  std::set<std::string> mounts_;
  Report report_;
  Series probes_{"rclone version", {}, {}, 0, 0};
};

}  // namespace

void writeRepository(const fs::path& dataDirectory, const fs::path& volumesRoot, int count) {
  std::vector<Volume> volumes;
  for (int i = 0; i < count; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "vol-%03d", i);
    volumes.emplace_back(Uuid::random(), VolumeSize{64 + i, SizeUnit::MB}, (volumesRoot / name).string());
  }
  SQLite3VolumeRepository::inDirectory(dataDirectory).save(volumes);
}

Report runAll(const Settings& settings) {
  Bench bench(settings);
  auto report = bench.run();
  report.notes.push_back("the save rows run the save workflow into the snapshot up to the point where it would "
                         "unmount (markers, journal, upload, state.json), each in a fresh process");
  return report;
}

}  // namespace tolvane::bench
