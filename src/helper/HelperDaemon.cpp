/*
 * Turns the command line into options and runs the daemon from start to exit. parseDaemonOptions
 * only fills a DaemonOptions; runDaemon then prepares the process, builds the service, the server
 * and the volume guard from it, and stays in server.run until a stop is requested. The order
 * matters: stop signals are blocked before the server and the guard are built, the socket is bound
 * before guarding begins, and the service lets go of the guard before the guard stops. Failing to
 * set up the stop signals, to listen or to start guarding ends the run with status 1.
 */
#include "helper/HelperDaemon.h"

#include "helper/ConsoleUser.h"
#include "helper/ExternalUnmountApproval.h"
#include "helper/HelperLog.h"
#include "helper/HelperMode.h"
#include "helper/HelperServer.h"
#include "helper/HelperService.h"
#include "core/mounting/SystemProcessRunner.h"
#include "core/rclone/RCloneRunner.h"
#include "helper_protocol/HelperIdentity.h"

#include <signal.h>
#include <sys/resource.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <chrono>
#include <memory>
#include <optional>
#include <system_error>

namespace tolvane::helper {
namespace {

// Resolves symbolic links so the list of served programs holds real paths. A path that cannot be
// resolved, such as a program that is not there, is kept as given and does not stop the start.
std::string canonical(const std::string& path) {
  std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr), &std::free);
  return resolved ? std::string(resolved.get()) : path;
}

// The running program, as the kernel knows it; none when it was replaced on disk.
std::optional<std::string> ownExecutable() {
  // readlink writes no terminating zero, so the string is built from the returned length.
  char buffer[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (n <= 0) return std::nullopt;
  std::string path(buffer, static_cast<std::size_t>(n));
  // Linux appends this suffix to the link's text once the file is unlinked, so what remains would
  // no longer name the running program.
  if (path.ends_with(" (deleted)")) return std::nullopt;
  return path;
}

}  // namespace

// The text is written by hand apart from parseDaemonOptions and nothing ties the two together: an
// option added there has to be added here as well.
std::string daemonUsage() {
  return "Usage: TolvaneHelper [options]\n"
         "The privileged helper of Tolvane: mounts and unmounts RAM volumes for the tolvane tool and the\n"
         "Tolvane app, and saves them when something else unmounts them. It runs as root under systemd\n"
         "(systemctl status com.marbleth.tolvane.helper) and listens on " +
         std::string(HelperIdentity::defaultSocketPath()) +
         ".\n"
         "\n"
         "Options (for a test instance; the installed service takes none):\n"
         "  --socket PATH              listen on PATH instead\n"
         "  --allow-client PROGRAM     serve processes of PROGRAM (absolute path; repeatable)\n"
         "  --launcher-directory DIR   install the command-line launcher into DIR\n"
         "  --tool-directory DIR       the launcher runs DIR/tolvane\n"
         "  --mount-program PATH       run PATH instead of /usr/bin/mount\n"
         "  --unmount-program PATH     run PATH instead of /usr/bin/umount\n"
         "  --rclone-program PATH      the rclone the save jobs run\n"
         "  --user-home UID:HOME       take HOME as the home of UID\n"
         "  --guard-root DIR           guard the existing volumes below DIR at start\n"
         "  --fail-put-back            never put a refused volume back on its path (with --socket)\n"
         "  --log-stderr               copy the log to standard error\n"
         "  -h, --help                 print this text and exit\n";
}

// Reads left to right and stops at the first error. A repeated option overwrites its earlier
// value, except --allow-client, which collects them. Nothing is acted on here; --help too only
// sets a flag.
std::variant<DaemonOptions, std::string> parseDaemonOptions(const std::vector<std::string>& arguments) {
  DaemonOptions options;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& name = arguments[i];
    if (name == "--help" || name == "-h") {
      options.help = true;
      continue;
    }
    if (name == "--log-stderr") {
      options.logToStandardError = true;
      continue;
    }
    if (name == "--fail-put-back") {
      options.failPutBack = true;
      continue;
    }
    // Checked before the value is looked for, so an unknown last argument is reported as unknown
    // and not as lacking a value. A new option with a value needs both an entry here and a branch
    // below.
    static constexpr std::string_view kTakesValue[] = {
        "--socket",          "--allow-client",    "--launcher-directory", "--tool-directory", "--mount-program",
        "--unmount-program", "--rclone-program",  "--guard-root",         "--user-home"};
    if (std::find(std::begin(kTakesValue), std::end(kTakesValue), name) == std::end(kTakesValue)) {
      return "unknown option " + name;
    }
    // An empty value counts as missing, which is what lets the branches below look at the first
    // character without a check.
    if (i + 1 >= arguments.size() || arguments[i + 1].empty()) return "missing value for " + name;
    const std::string& value = arguments[++i];
    if (name == "--socket") {
      options.socketPath = value;
    } else if (name == "--allow-client") {
      if (value.front() != '/') return "--allow-client needs an absolute path: " + value;
      options.allowedClients.push_back(value);
    } else if (name == "--launcher-directory") {
      options.launcherDirectory = value;
    } else if (name == "--tool-directory") {
      options.toolDirectory = value;
    } else if (name == "--mount-program") {
      options.mountProgram = value;
    } else if (name == "--unmount-program") {
      options.unmountProgram = value;
    } else if (name == "--rclone-program") {
      options.rcloneProgram = value;
    } else if (name == "--guard-root") {
      options.guardRoot = value;
    } else if (name == "--user-home") {
      const auto colon = value.find(':');
      // For "1000:/home/u" the colon is at 4, "1000" becomes the uid, and the character at 5 must
      // be the slash that starts the home. Without a colon uid stays empty, and the test below
      // ends before it computes with colon. A second entry for the same uid replaces the first.
      const auto uid = colon == std::string::npos ? std::nullopt : parseUnsigned32(value.substr(0, colon));
      if (!uid || colon + 1 >= value.size() || value[colon + 1] != '/') return "--user-home needs UID:/HOME: " + value;
      options.userHomes[*uid] = value.substr(colon + 1);
    } else {
      return "unknown option " + name;
    }
  }
  // Tested after the loop so the two options may come in either order.
  if (options.failPutBack && !options.socketPath) return "--fail-put-back needs --socket";
  return options;
}

std::optional<std::string> saveJobRClonePath(const DaemonOptions& options, std::string_view buildPath) {
  // A path given as an option wins and is not checked for existence here; only the fallback looks
  // for a file.
  if (options.rcloneProgram) return options.rcloneProgram;
  if (const auto found = RCloneRunner::defaultExecutable(buildPath)) return found->string();
  return std::nullopt;
}

// With a soft limit of 1024 and a hard limit of 4096, the first attempt asks for 65536 for both,
// which needs privilege; if refused, the second settles for 4096. A soft limit already at or above
// the wanted value is left alone. Zero means the limit could not be read.
unsigned long raiseDescriptorLimit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
  if (limit.rlim_cur >= kWantedDescriptorLimit) return limit.rlim_cur;
  // The maximum keeps a hard limit that is already higher: lowering it could not be undone without
  // privilege.
  rlimit wanted{kWantedDescriptorLimit, std::max<rlim_t>(limit.rlim_max, kWantedDescriptorLimit)};
  if (::setrlimit(RLIMIT_NOFILE, &wanted) == 0) return wanted.rlim_cur;
  // Not allowed beyond the hard limit: take all of it.
  wanted = {limit.rlim_max, limit.rlim_max};
  if (limit.rlim_max > limit.rlim_cur && ::setrlimit(RLIMIT_NOFILE, &wanted) == 0) return wanted.rlim_cur;
  return limit.rlim_cur;
}

int runDaemon(const DaemonOptions& options, const DaemonHooks& hooks) {
  HelperLog::open(options.logToStandardError);
  HelperLog::info("TolvaneHelper starting up");
  // Each guarded volume pins descriptors for as long as it is mounted; the listener keeps one in
  // reserve to answer even when they run out.
  const unsigned long descriptors = raiseDescriptorLimit();
  // A low limit is logged but does not stop the start.
  if (descriptors < kWantedDescriptorLimit) {
    HelperLog::error("descriptor limit is " + std::to_string(descriptors) + ", below " +
                     std::to_string(kWantedDescriptorLimit));
  }
  ::umask(022);
  // Save jobs start with the daemon's environment; only the daemon itself names a job's source.
  ::unsetenv(std::string(kSaveSourceKey).c_str());
  ::signal(SIGPIPE, SIG_IGN);

  // Stop requests arrive as readable data on a signalfd, in every thread blocked alike.
  sigset_t stopSignals;
  // New threads inherit the signal mask, so this has to come before the server and the guard start
  // theirs. A thread with SIGTERM unblocked could take the signal by its default action and end
  // the process with nothing saved.
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGTERM);
  sigaddset(&stopSignals, SIGINT);
  if (::pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr) != 0) {
    HelperLog::error("could not block the stop signals");
    return 1;
  }
  platform::UniqueFd stopFd(::signalfd(-1, &stopSignals, SFD_CLOEXEC));
  if (!stopFd) {
    HelperLog::error(std::string("signalfd failed: ") + std::strerror(errno));
    return 1;
  }

  // Options replace single fields of the installed settings; what is not given keeps its installed
  // value.
  auto serviceSettings = HelperServiceSettings::installed();
  if (options.launcherDirectory) serviceSettings.launcherDirectory = *options.launcherDirectory;
  if (options.toolDirectory) serviceSettings.toolDirectory = *options.toolDirectory;
  if (options.mountProgram) serviceSettings.mountProgram = *options.mountProgram;
  if (options.unmountProgram) serviceSettings.unmountProgram = *options.unmountProgram;
  SystemProcessRunner runner;
  // The server keeps a reference to the service and its connection threads call into it, so the
  // service is declared first and destroyed after the server.
  HelperService service(serviceSettings, runner);

  HelperServerSettings serverSettings;
  serverSettings.socketPath = options.socketPath.value_or(std::string(HelperIdentity::defaultSocketPath()));
  // Clients named on the command line replace the installed list instead of adding to it.
  const auto& clients =
      options.allowedClients.empty() ? HelperIdentity::installedClientExecutables() : options.allowedClients;
  for (const auto& client : clients) serverSettings.allowedClients.push_back(canonical(client));
  // The daemon's own program is always served: its save jobs unmount back through it.
  const std::optional<std::string> self = ownExecutable();
  if (self) serverSettings.allowedClients.push_back(*self);
  HelperServer server(serverSettings, service);
  try {
    // From here on callers can connect, but none is accepted before server.run; until then they
    // wait in the socket's backlog.
    server.listen();
  } catch (const std::exception& error) {
    HelperLog::error(std::string("cannot listen: ") + error.what());
    return 1;
  }
  HelperLog::info("listener running on " + serverSettings.socketPath);

  // A failed migration is only logged, since serving does not depend on it.
  if (auto error = service.migrateLegacyLauncher()) HelperLog::error("legacy launcher migration failed: " + *error);

  ExternalUnmountApproval::Settings approvalSettings;
  approvalSettings.helperExecutable = self;
  approvalSettings.socketPath = serverSettings.socketPath;
  approvalSettings.rclonePath = saveJobRClonePath(options, RCloneRunner::buildRClonePath);
  approvalSettings.userHomes = options.userHomes;
  // A test instance must never guard the volumes of other programs on the machine.
  approvalSettings.guardExistingMounts = !options.socketPath || options.guardRoot;
  // Existing mounts are guarded with neither option given, not with --socket alone, and again with
  // --socket and --guard-root together, then limited to that directory.
  approvalSettings.existingMountsUnder = options.guardRoot;
  if (options.failPutBack) {
    approvalSettings.reattach = [](GuardedMount& detached) {
      HelperLog::error("guard: cannot put " + detached.path + " back: this test instance never puts one back");
      return false;
    };
  }
  ExternalUnmountApproval approval(approvalSettings);
  // The service gets the guard before the guard starts. The pointer must be cleared on each way
  // out below, because approval is declared after the service and so is destroyed before it.
  service.setMountGuard(&approval.guard());
  try {
    approval.start();
  } catch (const std::system_error& error) {
    service.setMountGuard(nullptr);
    HelperLog::error(std::string("cannot start guarding volumes: ") + error.what());
    return 1;
  }

  // A service stop is the outside unmount the guard exists for: save what must be saved, serving
  // only the save jobs meanwhile, then let go of the guards.
  StopPhase stopPhase;
  stopPhase.work = [&approval] {
    HelperLog::info("stopping: saving the mounted volumes");
    // The deadline is taken when the work begins, not when the daemon starts: a stop at time t
    // must be done saving by t + 270 s.
    approval.saveAllBeforeStop(std::chrono::steady_clock::now() + std::chrono::seconds(kStopSaveTimeoutSeconds));
  };
  // Called from connection threads while saveAllBeforeStop runs on the stop thread, so both use
  // approval at the same time.
  stopPhase.admits = [&approval](const Caller& caller) { return approval.isSaveJob(caller); };
  // Returns only after the stop work and all connection threads are joined. No request can
  // therefore be inside the service when the guard is taken away on the next line.
  server.run(stopFd.get(), stopPhase);
  service.setMountGuard(nullptr);
  approval.stop();
  if (hooks.afterStopAccepting) hooks.afterStopAccepting();
  HelperLog::info("TolvaneHelper stopped");
  return 0;
}

}  // namespace tolvane::helper
