/*
 * Checks that the systemd unit of the helper is usable and that the helper answers. checkAtLaunch
 * reads the unit's status; an enabled unit goes on to the liveness probe, by way of
 * restartForUpdate when the program's fingerprint changed. confirmRegistration joins the same
 * probe after a short wait. Status reads, the restart, probes and `systemctl show` run through
 * async::offMain, while stored values, reports and alerts are handled in the coroutines
 * themselves. The stored fingerprint links one launch to the next: a changed one is saved only
 * once the helper runs the new program, so a refused restart is tried again.
 */
#include "app/state/HelperRegistrar.h"

#include "async/Cancelled.h"
#include "async/OffMain.h"
#include "async/Settle.h"
#include "async/Sleep.h"
#include "util/ErrorCause.h"

#include <sys/stat.h>

#include <charconv>
#include <chrono>
#include <exception>
#include <system_error>
#include <utility>

namespace tolvane::app {
namespace {

using Kind = HelperServiceStatus::Kind;
using namespace std::chrono_literals;

// 2001-01-01 00:00:00 UTC in Unix seconds: the epoch of the stored fingerprint.
constexpr std::int64_t kReferenceDateUnixSeconds = 978307200;

const std::string kUnit(frontend::helperServiceName());

// The underlying error's domain and code, the way the tool bridges system errors: the category of
// a system error with its errno, systemctl's exit status for a refused change.
TelemetryProperties domainAndCodeTags(const std::exception_ptr& error) {
  std::string domain = "Unknown";
  std::int64_t code = 0;
  if (const auto* system = async::errorAs<std::system_error>(error)) {
    domain = system->code().category().name();
    code = system->code().value();
  } else if (const auto* service = async::errorAs<HelperServiceError>(error)) {
    domain = "HelperServiceError";
    code = service->exitCode();
  } else if (const auto* ours = async::errorAs<TolvaneError>(error)) {
    // Errors of the app's own types have no number to give, so the code stays 0 and the type name
    // alone tells them apart.
    domain = std::string(ours->typeName());
  } else if (async::errorIs<std::exception>(error)) {
    // The broadest test comes last: std::system_error is a std::exception too and would lose its
    // category and errno here.
    domain = "std::exception";
  }
  return TelemetryProperties{{"underlying_error_domain", domain}, {"underlying_error_code", code}};
}

// The line feed is left out because systemctlValue splits on it before trimming; a carriage return
// at a line's end is removed.
bool isHorizontalSpace(char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\r'; }

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && isHorizontalSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && isHorizontalSpace(text.back())) text.remove_suffix(1);
  return text;
}

// An interrupted wait counts as finished: the check goes on.
async::Task<void> pause(std::chrono::milliseconds duration) {
  try {
    co_await async::sleepFor(duration);
  } catch (const async::Cancelled&) {}
}

}  // namespace

// MARK: - HelperRegistrationError

HelperRegistrationError::HelperRegistrationError(Case value) : value_(std::move(value)) {
  // Visits value_ and not the parameter, which was moved from. The text is built once here, and
  // errorDescription returns it through what().
  std::string text = std::visit(
      [](const auto& item) -> std::string {
        using T = std::decay_t<decltype(item)>;
        if constexpr (std::is_same_v<T, RegisterFailed>) return registerFailedText(item.underlyingDescription);
        if constexpr (std::is_same_v<T, PostRegisterInactive>) return postRegisterText();
        if constexpr (std::is_same_v<T, LivenessProbeFailed>) return unreachableText();
        if constexpr (std::is_same_v<T, RestartFailed>) {
          return "Failed to restart the updated helper tool: " + item.underlyingDescription;
        }
      },
      value_);
  setWhat(std::move(text));
}

// Each kName is a static constant, so the returned view stays valid after the error is gone.
std::string_view HelperRegistrationError::caseName() const {
  return std::visit([](const auto& item) { return std::decay_t<decltype(item)>::kName; }, value_);
}

std::optional<TelemetryProperties> HelperRegistrationError::telemetryProperties() const {
  return std::visit(
      [](const auto& item) -> TelemetryProperties {
        using T = std::decay_t<decltype(item)>;
        if constexpr (std::is_same_v<T, RegisterFailed>) {
          return {{"helper_phase", std::string("register")}, {"helper_status_before", item.statusBefore}};
        }
        if constexpr (std::is_same_v<T, PostRegisterInactive>) {
          return {{"helper_phase", std::string("post_register")}, {"helper_status_after", item.status}};
        }
        if constexpr (std::is_same_v<T, LivenessProbeFailed>) {
          return {{"helper_phase", std::string("liveness")}, {"liveness_timeout_seconds", item.timeoutSeconds}};
        }
        if constexpr (std::is_same_v<T, RestartFailed>) return {{"helper_phase", std::string("restart")}};
      },
      value_);
}

std::string HelperRegistrationError::registerFailedText(std::string_view underlyingDescription) {
  // systemctl's own messages end with a full stop already.
  while (!underlyingDescription.empty() &&
         (underlyingDescription.back() == '.' || underlyingDescription.back() == ' ' ||
          underlyingDescription.back() == '\n')) {
    // Strips from the end one character at a time: "Access denied.\n" loses the line feed, then
    // the full stop, and the sentence below adds a single full stop of its own.
    underlyingDescription.remove_suffix(1);
  }
  return "Failed to register the helper tool: " + std::string(underlyingDescription) + ". " +
         "Tolvane operations will not work until the helper is installed.";
}

std::string HelperRegistrationError::postRegisterText() {
  return "The helper tool registered but did not start. Try: `systemctl status " + kUnit +
         "` to see why. If that fails, run `sudo systemctl restart " + kUnit + "` in a terminal and relaunch the app.";
}

std::string HelperRegistrationError::unreachableText() {
  return std::string("Tolvane can't reach its helper yet. This can happen right after setup, and is quick to fix:") +
         "\n\n" + "1. Run `sudo systemctl enable --now " + kUnit + "` in a terminal.\n" + "2. Check `journalctl -u " +
         kUnit + "` for errors.\n" + "3. Quit Tolvane and open it again.";
}

// MARK: - Pure parts

std::filesystem::path HelperRegistrar::helperExecutableFor(const std::filesystem::path& appExecutable) {
  // For /b/src/app/Tolvane this gives /b/src/app, then /b as the build directory and
  // /b/src/helper/TolvaneHelper as the built helper.
  const auto appDirectory = appExecutable.parent_path();
  const auto buildDirectory = appDirectory.parent_path().parent_path();
  const auto built = appDirectory.parent_path() / "helper" / "TolvaneHelper";
  std::error_code ignored;
  // Both files are required: CMakeCache.txt marks a build tree, and the helper may not have been
  // built in it yet. A failed lookup counts as absent and leads to the installed program.
  if (std::filesystem::exists(buildDirectory / "CMakeCache.txt", ignored) && std::filesystem::exists(built, ignored)) {
    return built;
  }
  return std::filesystem::path(frontend::installedHelperProgram());
}

std::string HelperRegistrar::statusDescription(const HelperServiceStatus& status) {
  // The text is not always systemctl's word: readStatus puts the exception's message there when
  // the status could not be read.
  if (status.kind == Kind::unknown) return "unknown(" + status.text + ")";
  return std::string(describe(status.kind));
}

std::string HelperRegistrar::formatSeconds(double seconds) {
  char buffer[64];
  // Without a precision, to_chars writes the shortest digits that read back as the same double,
  // whatever the locale. 10.5 stays "10.5", while 10 comes out as "10" and gets ".0" below. The
  // stored fingerprint is compared as text, so a change of this format would make an unchanged
  // program look updated.
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, seconds, std::chars_format::fixed);
  std::string text(buffer, result.ptr);
  if (text.find('.') == std::string::npos) text += ".0";
  return text;
}

std::optional<std::string> HelperRegistrar::fingerprint(const std::filesystem::path& file) {
  struct stat info {};
  // stat follows symbolic links, so the size and time are those of the program itself and not of a
  // link to it.
  if (::stat(file.c_str(), &info) != 0) return std::nullopt;
  // A file of 1000 bytes changed at Unix time 978307210 plus 500000000 ns gives 10 + 0.5, so the
  // fingerprint is "1000-10.5".
  const double seconds =
      static_cast<double>(static_cast<std::int64_t>(info.st_mtim.tv_sec) - kReferenceDateUnixSeconds) +
      static_cast<double>(info.st_mtim.tv_nsec) / 1e9;
  return std::to_string(static_cast<std::int64_t>(info.st_size)) + "-" + formatSeconds(seconds);
}

std::optional<std::string> HelperRegistrar::systemctlValue(std::string_view key, std::string_view output) {
  // The "=" belongs to the prefix, so asking for "Result" does not match a longer key that merely
  // begins with it.
  const std::string prefix = std::string(key) + "=";
  while (!output.empty()) {
    const auto end = output.find('\n');
    const std::string_view line = trimmed(output.substr(0, end));
    // After the last line the rest becomes empty, which ends the loop even when the output has no
    // final line feed.
    output = end == std::string_view::npos ? std::string_view() : output.substr(end + 1);
    // The first matching line wins. "Result=" yields an empty string and not none, which
    // diagnosticsFrom has to tell apart.
    if (line.starts_with(prefix)) return std::string(line.substr(prefix.size()));
  }
  return std::nullopt;
}

HelperDiagnostics HelperRegistrar::diagnosticsFrom(const std::optional<std::string>& showOutput) {
  HelperDiagnostics result;
  if (!showOutput) return result;
  result.launchdRuns = systemctlValue("NRestarts", *showOutput);
  auto lastResult = systemctlValue("Result", *showOutput);
  // An empty Result says no more than a missing one, so both fall back to ExecMainStatus.
  result.launchdLastExit =
      lastResult && !lastResult->empty() ? std::move(lastResult) : systemctlValue("ExecMainStatus", *showOutput);
  return result;
}

bool HelperRegistrar::runsProgramOf(std::chrono::system_clock::time_point started,
                                    std::chrono::system_clock::time_point programChanged) {
  // Only the change time is rounded down, as the start time already comes in whole seconds. A
  // program changed at 10.7 s and a helper started at 10.9 s, reported as 10, compare as 10 >= 10;
  // unrounded, 10 >= 10.7 would ask for a needless restart. Any start within the second of the
  // change therefore counts as running the new program.
  return started >= std::chrono::floor<std::chrono::seconds>(programChanged);
}

std::vector<std::string> HelperRegistrar::diagnosticsArguments() const {
  // Plain `show` prints "Key=Value" lines, the form systemctlValue parses. The names here must
  // match the keys diagnosticsFrom looks up.
  return {"show", services_.unit, "-p", "NRestarts", "-p", "Result", "-p", "ExecMainStatus"};
}

// MARK: - The check

std::shared_ptr<HelperRegistrar> HelperRegistrar::make(async::Executor& executor, Services services) {
  // The constructor is private, so std::make_shared could not call it.
  return std::shared_ptr<HelperRegistrar>(new HelperRegistrar(executor, std::move(services)));
}

// The executor is held by reference and must outlive the registrar.
HelperRegistrar::HelperRegistrar(async::Executor& executor, Services services)
    : executor_(executor), services_(std::move(services)) {}

std::optional<std::string> HelperRegistrar::changedHelperFingerprint() {
  auto current = fingerprint(services_.helperExecutable);
  if (!current) return std::nullopt;
  const auto stored = services_.defaults->stringValue(DefaultsKey::helperBinaryFingerprint);
  if (!stored) {
    services_.defaults->setValue(DefaultsKey::helperBinaryFingerprint, *current);
    return std::nullopt;
  }
  if (*stored == *current) return std::nullopt;
  return current;
}

void HelperRegistrar::reportSilently(const HelperRegistrationError& error, const std::string& contextName,
                                     const OptionalProperties& tags) {
  // The reporter is optional; without one the error is dropped here, though callers still log and
  // alert.
  if (!services_.errorReporter) return;
  reportUseCaseError(*services_.errorReporter, std::make_exception_ptr(error), contextName, std::nullopt, tags,
                     std::nullopt, true);
}

void HelperRegistrar::raiseAlert(std::string message) {
  // The text is set before the flag, so whoever reacts to showingAlert finds the message already
  // in place.
  alertMessage.set(std::move(message));
  showingAlert.set(true);
}

async::Task<void> HelperRegistrar::checkAtLaunch() {
  // The lambda holds a bare `this`, so the check must not outlive the registrar; running it inside
  // scope_ ties the two together.
  return scope_.call([this] { return check(); });
}

async::Task<HelperServiceStatus> HelperRegistrar::readStatus(std::shared_ptr<HelperServiceController> controller) {
  // The lambda owns the controller and touches no member, so the work off the main executor does
  // not depend on the registrar.
  auto read = [controller = std::move(controller)] {
    try {
      return controller->status();
    } catch (const std::exception& error) {
      // systemctl could not be run: an unknown state, named by the reason.
      return HelperServiceStatus{Kind::unknown, error.what()};
    }
  };
  // Named, not a temporary inside the co_await: the compiler mishandles such temporaries.
  HelperServiceStatus status = co_await async::offMain(std::move(read));
  co_return status;
}

async::Task<void> HelperRegistrar::check() {
  auto controller = services_.serviceController;
  if (!controller->systemdRuns()) {
    // No unit to enable or restart: the setup window checks that a helper started by hand answers.
    log()->info("systemd does not run here: the helper has to be started by hand");
    co_return;
  }
  const HelperServiceStatus status = co_await readStatus(controller);
  log()->info("Helper status at launch: " + statusDescription(status));
  switch (status.kind) {
    case Kind::notRegistered:
    case Kind::notFound:
      // Enabled from the setup window, which says why the administrator's prompt comes.
      log()->info("Helper service not enabled yet; the setup window offers to enable it");
      co_return;
    case Kind::enabled:
      // Asked only for an enabled unit, so a launch before the helper is enabled neither stores
      // nor compares a fingerprint.
      if (auto changed = changedHelperFingerprint()) {
        auto restarting = restartForUpdate(std::move(*changed));
        co_await restarting;
        // restartForUpdate ends with the liveness check itself; going on would probe twice.
        co_return;
      }
      co_await verifyLiveness();
      co_return;
    case Kind::requiresApproval:
      log()->warning("Helper service is masked: `sudo systemctl unmask " + kUnit + "` allows it again");
      co_return;
    case Kind::startedByHand:
    case Kind::noServiceManager:
    case Kind::unknown: log()->warning("Helper status unknown: " + statusDescription(status)); co_return;
  }
}

async::Task<void> HelperRegistrar::restartForUpdate(std::string fingerprint) {
  auto controller = services_.serviceController;
  const auto program = services_.helperExecutable;
  auto readStart = [controller] { return controller->runningSince(); };
  const std::optional<std::chrono::system_clock::time_point> started = co_await async::offMain(std::move(readStart));
  std::error_code ignored;
  const auto changed = std::filesystem::last_write_time(program, ignored);
  // A restart is skipped only when both times are known. With no start time or an unreadable
  // change time, the helper is assumed to run the old program. The change time is converted first
  // because file_clock and system_clock may count from different epochs.
  if (started && !ignored &&
      runsProgramOf(*started, std::chrono::time_point_cast<std::chrono::system_clock::duration>(
                                  std::chrono::file_clock::to_sys(changed)))) {
    // Restarted by whoever installed the update (install.sh does): nothing to ask for.
    log()->info("The installed helper program changed; the helper already runs it");
    services_.defaults->setValue(DefaultsKey::helperBinaryFingerprint, fingerprint);
    co_await verifyLiveness();
    co_return;
  }
  log()->info("The installed helper program changed; restarting the helper service");
  if (const auto& notifier = services_.notifier) {
    // Posted before the restart, so that the explanation is there when the password prompt
    // appears.
    notifier->post("Tolvane was updated",
                   "Its helper service restarts to run the new version: enter your administrator password when asked.");
  }
  auto restartUnit = [controller] { controller->restart(); };
  auto restarting = async::offMain(std::move(restartUnit));
  // settle hands the outcome back as a value, so a refused prompt can be reported and the old
  // helper still probed.
  const async::Settled<void> restarted = co_await async::settle(restarting);
  // Cancellation is passed on before the failure is looked at; otherwise it would be reported as a
  // failed restart.
  if (restarted.is<async::Cancelled>()) restarted.rethrowIfFailed();
  const std::exception_ptr failure = restarted.error();
  if (failure) {
    // The old program serves on; the fingerprint stays, so the next start asks again.
    const std::string description = describeException(failure, "Unknown error");
    log()->warning("Restarting the updated helper failed (" + description +
                   "); the running helper serves until the next start asks again");
    reportSilently(HelperRegistrationError(HelperRegistrationError::RestartFailed{description}), "Restarting helper",
                   domainAndCodeTags(failure));
  } else {
    // Saved only after restart() returned without an error. Saving earlier would make the next
    // launch take the old, still running program for the new one.
    services_.defaults->setValue(DefaultsKey::helperBinaryFingerprint, fingerprint);
    log()->info("Helper service restarted");
  }
  // Only a freshly restarted helper needs a moment to come up; after a failure the old one is
  // probed at once.
  if (!failure) co_await pause(250ms);
  co_await verifyLiveness();
}

async::Task<void> HelperRegistrar::confirmRegistration() {
  return scope_.call([this] { return confirm(); });
}

async::Task<void> HelperRegistrar::confirm() {
  // Gives systemd a moment to settle the unit after it was enabled, before its state is read.
  co_await pause(250ms);
  const HelperServiceStatus after = co_await readStatus(services_.serviceController);
  log()->info("Helper status after register: " + statusDescription(after));
  switch (after.kind) {
    case Kind::enabled: co_await verifyLiveness(); co_return;
    case Kind::requiresApproval:
      log()->warning("Helper service is masked: `sudo systemctl unmask " + kUnit + "` allows it again");
      co_return;
    case Kind::notRegistered:
    case Kind::notFound: {
      // The unit was just enabled, so finding it inactive is a failure here, whereas check()
      // treats the same states as ordinary and leaves them to the setup window.
      const HelperRegistrationError error(HelperRegistrationError::PostRegisterInactive{statusDescription(after)});
      reportSilently(error, "Verifying helper registration", std::nullopt);
      raiseAlert(*error.errorDescription());
      co_return;
    }
    case Kind::startedByHand:
    case Kind::noServiceManager:
    // These states do not show that enabling failed, so no alert is raised; the status was logged
    // above.
    case Kind::unknown: co_return;
  }
}

void HelperRegistrar::reportRegistrationFailure(const std::exception_ptr& failure, const HelperServiceStatus& before) {
  reportSilently(HelperRegistrationError(HelperRegistrationError::RegisterFailed{
                     describeException(failure, "Unknown error"), statusDescription(before)}),
                 "Registering helper", domainAndCodeTags(failure));
}

async::Task<void> HelperRegistrar::verifyLiveness() {
  // A local copy for the worker lambda, which then needs no access to the registrar.
  const frontend::HelperPing probe = services_.livenessProbe;
  std::optional<HelperError> error;
  std::int64_t elapsedMs = 0;
  // The loop ends by returning on success or by breaking after the last failed attempt, so past it
  // `error` always holds a value. With kProbeAttempts at 3, a probe that uses its full 5 s each
  // time takes about 3 * 5 + 2 * 2 = 19 s.
  for (int attempt = 1;; ++attempt) {
    const auto start = executor_.now();
    auto ping = [probe] { return probe(kProbeTimeout); };
    error = co_await async::offMain(std::move(ping));
    elapsedMs = std::chrono::duration_cast<std::chrono::milliseconds>(executor_.now() - start).count();
    log()->info("Helper liveness probe " + std::to_string(attempt) + "/" + std::to_string(kProbeAttempts) +
                ": alive=" + (error ? "false" : "true") + " elapsedMs=" + std::to_string(elapsedMs));
    if (!error) co_return;
    // Leaves before the pause, since waiting after the last attempt would only delay the alert.
    if (attempt == kProbeAttempts) break;
    co_await pause(2s);
  }
  const HelperDiagnostics found = co_await diagnostics();
  // systemd's own names: the unit's NRestarts and how its last run ended (Result).
  log()->warning("Helper unresponsive: NRestarts=" + found.launchdRuns.value_or("?") +
                 " Result=" + found.launchdLastExit.value_or("?"));
  const HelperRegistrationError failure(
      HelperRegistrationError::LivenessProbeFailed{std::chrono::seconds(kProbeTimeout).count()});
  // The elapsed time and the probe error are those of the last attempt, not sums over all of them.
  const TelemetryProperties tags{
      {"launchd_runs", found.launchdRuns.value_or("unknown")},
      {"launchd_last_exit", found.launchdLastExit.value_or("unknown")},
      {"probe_error", std::string(error->what())},
      {"probe_elapsed_ms", elapsedMs},
      {"probe_attempts", std::int64_t{kProbeAttempts}},
  };
  reportSilently(failure, "Verifying helper is alive", tags);
  raiseAlert(*failure.errorDescription());
}

async::Task<HelperDiagnostics> HelperRegistrar::diagnostics() {
  auto runner = services_.processRunner;
  ProcessRequest request{services_.systemctl, diagnosticsArguments()};
  std::optional<std::string> output;
  // The exit status and error output say nothing here: the fields present are what counts.
  auto show = [runner, request] { return runner->run(request).stdoutData; };
  auto showing = async::offMain(std::move(show));
  const async::Settled<std::string> shown = co_await async::settle(showing);
  // Only cancellation is passed on. Any other failure leaves `output` empty, so missing
  // diagnostics do not hold back the report and alert in verifyLiveness.
  if (shown.is<async::Cancelled>()) shown.rethrowIfFailed();
  // No systemctl: the restarts and the last result go out as unknown.
  if (!shown.failed()) output = shown.value();
  co_return diagnosticsFrom(output);
}

}  // namespace tolvane::app
