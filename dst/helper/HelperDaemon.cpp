/*
 * Turns command-line options into settings and runs the daemon from start-up to its exit code.
 * parseDaemonOptions yields either options or an error text. runDaemon builds the runner, service,
 * server and mount guard as locals; the service refers to the runner and the server to the
 * service, so their declaration order matters for destruction too. The service gets the guard as a
 * pointer, set before the server accepts requests and cleared after it has returned. The accept
 * loop holds the calling thread until a stop signal has been handled.
 */
#include "helper/HelperDaemon.h"

#include "helper/ConsoleUser.h"
#include "helper/ExternalUnmountApproval.h"
#include "helper/HelperLog.h"
#include "helper/HelperMode.h"
#include "helper/HelperServer.h"
#include "helper/HelperService.h"
#include "helper_protocol/HelperIdentity.h"

#include <signal.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <chrono>
#include <memory>
#include <optional>

namespace tolvane::helper {
namespace {

// realpath allocates its result with malloc, hence the free deleter. A path that does not resolve,
// such as a client that is not installed, is kept as given.
std::string canonical(const std::string& path) {
  std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr), &std::free);
  return resolved ? std::string(resolved.get()) : path;
}

// The running program, as the kernel knows it; none when it was replaced on disk.
std::optional<std::string> ownExecutable() {
  char buffer[PATH_MAX];
  // readlink writes no terminating zero, so the string is built from the returned length.
  const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (n <= 0) return std::nullopt;
  std::string path(buffer, static_cast<std::size_t>(n));
  if (path.ends_with(" (deleted)")) return std::nullopt;
  return path;
}

}  // namespace

// The two flags come first because they take no value; any other name needs a non-empty next
// argument. A repeated --socket keeps the last value, while --allow-client and --user-home collect
// entries. An unknown name in last place is reported as a missing value, since that test runs
// before the names are compared.
std::variant<DaemonOptions, std::string> parseDaemonOptions(const std::vector<std::string>& arguments) {
  DaemonOptions options;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& name = arguments[i];
    if (name == "--log-stderr") {
      options.logToStandardError = true;
      continue;
    }
    if (name == "--fail-put-back") {
      options.failPutBack = true;
      continue;
    }
    if (i + 1 >= arguments.size() || arguments[i + 1].empty()) return "missing value for " + name;
    const std::string& value = arguments[++i];
    if (name == "--socket") {
      options.socketPath = value;
    } else if (name == "--allow-client") {
      if (value.front() != '/') return "--allow-client needs an absolute path: " + value;
      options.allowedClients.push_back(value);
    } else if (name == "--launcher-directory") {
      options.launcherDirectory = value;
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
      const auto uid = colon == std::string::npos ? std::nullopt : parseUnsigned32(value.substr(0, colon));
      // For "1000:/home/a" the colon is at 4, the uid is 1000 and the home starts at 5. Without a
      // colon there is no uid, so the condition ends before colon + 1 could wrap round to 0.
      if (!uid || colon + 1 >= value.size() || value[colon + 1] != '/') return "--user-home needs UID:/HOME: " + value;
      options.userHomes[*uid] = value.substr(colon + 1);
    } else {
      return "unknown option " + name;
    }
  }
  if (options.failPutBack && !options.socketPath) return "--fail-put-back needs --socket";
  return options;
}

int runDaemon(const DaemonOptions& options, const DaemonHooks& hooks) {
  HelperLog::open(options.logToStandardError);
  HelperLog::info("TolvaneHelper starting up");
  ::umask(022);
  // Save jobs start with the daemon's environment; only the daemon itself names a job's source.
  ::unsetenv(std::string(kSaveSourceKey).c_str());
  ::signal(SIGPIPE, SIG_IGN);

  // Stop requests arrive as readable data on a signalfd, in every thread blocked alike.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGTERM);
  sigaddset(&stopSignals, SIGINT);
  // New threads inherit this mask, so it must be set before the first one starts; otherwise a stop
  // signal could reach an unblocked thread and end the process before the volumes are saved.
  if (::pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr) != 0) {
    HelperLog::error("could not block the stop signals");
    return 1;
  }
  platform::UniqueFd stopFd(::signalfd(-1, &stopSignals, SFD_CLOEXEC));
  if (!stopFd) {
    HelperLog::error(std::string("signalfd failed: ") + std::strerror(errno));
    return 1;
  }

  auto serviceSettings = HelperServiceSettings::installed();
  if (options.launcherDirectory) serviceSettings.launcherDirectory = *options.launcherDirectory;
  if (options.mountProgram) serviceSettings.mountProgram = *options.mountProgram;
  if (options.unmountProgram) serviceSettings.unmountProgram = *options.unmountProgram;
  HelperCommandRunner runner;
  HelperService service(serviceSettings, runner);

  HelperServerSettings serverSettings;
  serverSettings.socketPath = options.socketPath.value_or(std::string(HelperIdentity::defaultSocketPath()));
  // Clients named on the command line replace the installed list, they do not extend it.
  const auto& clients =
      options.allowedClients.empty() ? HelperIdentity::installedClientExecutables() : options.allowedClients;
  for (const auto& client : clients) serverSettings.allowedClients.push_back(canonical(client));
  // The daemon's own program is always served: its save jobs unmount back through it.
  const std::optional<std::string> self = ownExecutable();
  if (self) serverSettings.allowedClients.push_back(*self);
  HelperServer server(serverSettings, service);
  try {
    // Listening comes before the migration and the guard, so a second daemon on the same socket
    // leaves with 1 before it touches either. Early clients wait in the backlog until server.run
    // accepts them.
    server.listen();
  } catch (const std::exception& error) {
    HelperLog::error(std::string("cannot listen: ") + error.what());
    return 1;
  }
  HelperLog::info("listener running on " + serverSettings.socketPath);

  if (auto error = service.migrateLegacyLauncher()) HelperLog::error("legacy launcher migration failed: " + *error);

  ExternalUnmountApproval::Settings approvalSettings;
  approvalSettings.helperExecutable = self;
  approvalSettings.socketPath = serverSettings.socketPath;
  approvalSettings.rclonePath = options.rcloneProgram.value_or("/usr/bin/rclone");
  approvalSettings.userHomes = options.userHomes;
  // A test instance must never guard the volumes of other programs on the machine.
  approvalSettings.guardExistingMounts = !options.socketPath || options.guardRoot;
  // With --socket alone existing mounts are left out; adding --guard-root /tmp/t turns guarding
  // back on and passes /tmp/t as the place to look under.
  approvalSettings.existingMountsUnder = options.guardRoot;
  if (options.failPutBack) {
    approvalSettings.reattach = [](GuardedMount& detached) {
      HelperLog::error("guard: cannot put " + detached.path + " back: this test instance never puts one back");
      return false;
    };
  }
  ExternalUnmountApproval approval(approvalSettings);
  // Set before server.run, so no request is handled while the guard pointer is still missing.
  service.setMountGuard(&approval.guard());
  approval.start();

  // A service stop is the outside unmount the guard exists for: save what must be saved, serving
  // only the save jobs meanwhile, then let go of the guards.
  StopPhase stopPhase;
  // server.run returns only after this work has ended, so capturing approval by reference holds.
  stopPhase.work = [&approval] {
    HelperLog::info("stopping: saving the mounted volumes");
    approval.saveAllBeforeStop(std::chrono::steady_clock::now() + std::chrono::seconds(kStopSaveTimeoutSeconds));
  };
  stopPhase.admits = [&approval](const Caller& caller) { return approval.isSaveJob(caller); };
  server.run(stopFd.get(), stopPhase);
  // run has joined the connection threads by now, so no request can still be using the pointer
  // when approval stops and is destroyed.
  service.setMountGuard(nullptr);
  approval.stop();
  if (hooks.afterStopAccepting) hooks.afterStopAccepting();
  HelperLog::info("TolvaneHelper stopped");
  return 0;
}

}  // namespace tolvane::helper
