/*
 * Checks how a second start hands its work to the first, on three levels: turning arguments into
 * URIs, serving the D-Bus calls inside this process, and running the real app as child processes.
 * In the in-process test caller and service share one thread, so calls are asynchronous and
 * spinUntil keeps the event loop turning until the reply is in. The process tests follow a child
 * through its log, its exit status and the ownership of the service name on the bus.
 */
#include "app/system/SingleInstance.h"
#include "support/BuildPaths.h"

#include "support/FileText.h"
#include "support/TempDir.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDeadlineTimer>
#include <QDir>
#include <QThread>
#include <QUrl>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace tolvane::app {
namespace {

namespace fs = std::filesystem;

// Runs the event loop until `done` holds or `timeoutMs` passed.
bool spinUntil(const std::function<bool()>& done, int timeoutMs = 10000) {
  // The condition is tested before the deadline in every round, so it is checked at least once and
  // a success in the last round still counts. The short sleep keeps the loop from spinning, since
  // processEvents returns at once when nothing is pending.
  QDeadlineTimer deadline(timeoutMs);
  while (!done()) {
    if (deadline.hasExpired()) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    QThread::msleep(5);
  }
  return true;
}

TEST(SingleInstanceTest, CommandLineArgumentsBecomeFileUris) {
  const QString cwd = QDir::currentPath();
  // Five arguments give three URIs in their original order: the option and the https address are
  // dropped, the existing file URI passes unchanged, and the relative path is resolved against the
  // current directory.
  const QStringList uris = SingleInstance::urisFromArguments(
      {QStringLiteral("/srv/with space"), QStringLiteral("file:///srv/already%20a%20uri"), QStringLiteral("-platform"),
       QStringLiteral("relative"), QStringLiteral("https://example.org/x")});
  ASSERT_EQ(uris.size(), 3);
  EXPECT_EQ(uris[0], QStringLiteral("file:///srv/with%20space"));
  EXPECT_EQ(uris[1], QStringLiteral("file:///srv/already%20a%20uri"));
  EXPECT_EQ(uris[2], QUrl::fromLocalFile(cwd + QStringLiteral("/relative")).toString(QUrl::FullyEncoded));
  // The way back decodes the escapes, so "%20" becomes a space, and again leaves out what is not a
  // local file.
  EXPECT_EQ(SingleInstance::localPaths({uris[0], QStringLiteral("https://example.org/x"), uris[1]}),
            (std::vector<std::string>{"/srv/with space", "/srv/already a uri"}));
}

// The service on the private bus, called from a second connection as another start would.
TEST(SingleInstanceTest, TheFirstOwnerServesActivateAndOpen) {
  // Declared outside the block because the callbacks capture both by reference and must not
  // outlive them.
  int activated = 0;
  std::vector<std::vector<std::string>> opened;
  {
    SingleInstance instance(
        QDBusConnection::sessionBus(),
        {[&] { ++activated; }, [&](const std::vector<std::string>& paths) { opened.push_back(paths); }});
    ASSERT_EQ(instance.claim({}), SingleInstance::Role::primary);
    EXPECT_TRUE(QDBusConnection::sessionBus().interface()->isServiceRegistered(SingleInstance::serviceName()).value());

    // A connection under its own name is a separate bus client, unlike sessionBus(), which would
    // return the shared one.
    QDBusConnection other = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("other-start"));
    ASSERT_TRUE(other.isConnected());
    auto activate =
        QDBusMessage::createMethodCall(SingleInstance::serviceName(), QString::fromLatin1(SingleInstance::kObjectPath),
                                       QString::fromLatin1(SingleInstance::kInterface), QStringLiteral("Activate"));
    activate << QVariantMap();
    // A blocking call would hold up the very thread whose event loop has to run the service's
    // handler.
    const QDBusPendingCall activateCall = other.asyncCall(activate);
    ASSERT_TRUE(spinUntil([&] { return activateCall.isFinished(); }));
    EXPECT_FALSE(activateCall.isError()) << activateCall.error().message().toStdString();
    EXPECT_EQ(activated, 1);

    auto open =
        QDBusMessage::createMethodCall(SingleInstance::serviceName(), QString::fromLatin1(SingleInstance::kObjectPath),
                                       QString::fromLatin1(SingleInstance::kInterface), QStringLiteral("Open"));
    open << QStringList{QStringLiteral("file:///srv/a"), QStringLiteral("file:///srv/b")} << QVariantMap();
    const QDBusPendingCall openCall = other.asyncCall(open);
    ASSERT_TRUE(spinUntil([&] { return openCall.isFinished(); }));
    EXPECT_FALSE(openCall.isError()) << openCall.error().message().toStdString();
    ASSERT_EQ(opened.size(), 1u);
    // Both URIs arrive in one callback, already turned into local paths.
    EXPECT_EQ(opened[0], (std::vector<std::string>{"/srv/a", "/srv/b"}));
    // Qt keeps a named connection in its own table until it is disconnected by name.
    QDBusConnection::disconnectFromBus(QStringLiteral("other-start"));
  }
  // Gone with the object: the next start may own the name.
  EXPECT_FALSE(QDBusConnection::sessionBus().interface()->isServiceRegistered(SingleInstance::serviceName()).value());
}

// The real app, offscreen, with a data directory and home of the test's own.
class TolvaneProcess {
 public:
  TolvaneProcess(const fs::path& scratch, std::vector<std::string> arguments, std::string busAddress,
                 const std::string& logName)
      : log_(scratch / logName) {
    // This becomes the child's whole environment; nothing is inherited from the suite. Processes
    // given the same scratch directory share home and data, as two starts by one user would.
    std::vector<std::string> environment{
        "QT_QPA_PLATFORM=offscreen",
        "DBUS_SESSION_BUS_ADDRESS=" + busAddress,
        "HOME=" + (scratch / "home").string(),
        "XDG_CONFIG_HOME=" + (scratch / "home/.config").string(),
        "XDG_RUNTIME_DIR=" + scratch.string(),
        "TOLVANE_APP_SUPPORT_DIR=" + (scratch / "data").string(),
        "TOLVANE_UI_TESTING=1",
        "PATH=/usr/bin:/bin",
    };
    arguments.insert(arguments.begin(), ::tolvane::test::appProgram());
    pid_ = ::fork();
    // The child never leaves this block: execve replaces it, or _exit ends it with 127 without
    // running the suite's exit handlers.
    if (pid_ == 0) {
      const int fd = ::open(log_.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
      // Only standard error goes to the log. If the file can't be opened the app still starts,
      // with the suite's own standard error.
      if (fd >= 0) ::dup2(fd, 2);
      // execve wants null-terminated arrays of pointers. These point into the strings of arguments
      // and environment, which must stay unchanged until the call.
      std::vector<char*> argv;
      for (auto& argument : arguments) argv.push_back(argument.data());
      argv.push_back(nullptr);
      std::vector<char*> envp;
      for (auto& variable : environment) envp.push_back(variable.data());
      envp.push_back(nullptr);
      ::execve(argv[0], argv.data(), envp.data());
      ::_exit(127);
    }
  }
  ~TolvaneProcess() {
    // A recorded status means the child has been reaped and its number may belong to another
    // process by now. A failed fork leaves -1, and kill(-1) would signal every process the user
    // may reach.
    if (pid_ > 0 && !status_) {
      ::kill(pid_, SIGKILL);
      (void)::waitpid(pid_, nullptr, 0);
    }
  }
  // Two copies would both kill and reap the same child.
  TolvaneProcess(const TolvaneProcess&) = delete;
  TolvaneProcess& operator=(const TolvaneProcess&) = delete;

  // The exit status once it ended within the time, else none.
  std::optional<int> waitForExit(std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // A child can be reaped only once, so the status is kept and later calls return it at once.
    while (!status_) {
      int status = 0;
      const pid_t done = ::waitpid(pid_, &status, WNOHANG);
      if (done == pid_) {
        // Death by a signal is reported the way shells do it: SIGTERM, number 15, gives 143.
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        break;
      }
      if (std::chrono::steady_clock::now() > deadline) return std::nullopt;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return status_;
  }
  // Searches the whole log each time, so a line written before the call counts too. To wait for a
  // repeated message, a caller would need text that has not appeared yet.
  bool waitForLog(const std::string& text, std::chrono::milliseconds timeout = std::chrono::seconds(20)) const {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
      if (log().find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }
  [[nodiscard]] std::string log() const {
    std::error_code missing;
    // The child creates its log only after the fork, so a missing file reads as empty.
    return fs::exists(log_, missing) ? test::readFile(log_) : std::string();
  }
  void terminate() {
    // Only sends the signal; the caller still collects the end with waitForExit.
    if (pid_ > 0 && !status_) ::kill(pid_, SIGTERM);
  }

 private:
  fs::path log_;
  pid_t pid_ = -1;
  std::optional<int> status_;
};

bool nameOwned() {
  return QDBusConnection::sessionBus().interface()->isServiceRegistered(SingleInstance::serviceName()).value();
}

TEST(SingleInstanceProcessTest, ASecondStartHandsOverToTheFirstAndEnds) {
  // Declared before the processes, so it is destroyed after them and they never outlive their
  // directory object.
  test::TempDir scratch{"tolvane-single"};
  fs::create_directories(scratch / "home");
  fs::create_directories(scratch / "folders/Work");
  const std::string bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");

  TolvaneProcess first(scratch.path(), {}, bus, "first.log");
  // The first app must own the name before the next start, or either of them could become the
  // primary.
  ASSERT_TRUE(spinUntil([] { return nameOwned(); }, 20000)) << first.log();

  TolvaneProcess activate(scratch.path(), {}, bus, "activate.log");
  EXPECT_EQ(activate.waitForExit(), 0) << activate.log();
  EXPECT_TRUE(first.waitForLog("Activated by another start of Tolvane.")) << first.log();
  EXPECT_TRUE(first.waitForLog("Main window shown.")) << first.log();

  const std::string folder = (scratch / "folders/Work").string();
  // The folder is passed with a trailing slash, while the first app's log line is expected without
  // it.
  TolvaneProcess open(scratch.path(), {folder + "/"}, bus, "open.log");
  EXPECT_EQ(open.waitForExit(), 0) << open.log();
  EXPECT_TRUE(first.waitForLog("New-volume request for the folder " + folder + ".")) << first.log();

  EXPECT_FALSE(first.waitForExit(std::chrono::milliseconds(200)).has_value()) << "the first app runs on";
  first.terminate();
  EXPECT_TRUE(first.waitForExit().has_value());
  // The bus frees the name when it notices the closed connection, which can be slightly after the
  // process has ended, hence the wait.
  EXPECT_TRUE(spinUntil([] { return !nameOwned(); }));
}

TEST(SingleInstanceProcessTest, WithoutASessionBusTheAppRunsAloneWithOneWarning) {
  test::TempDir scratch{"tolvane-single-alone"};
  fs::create_directories(scratch / "home");
  // The address names a socket that does not exist in the scratch directory, so connecting fails.
  TolvaneProcess alone(scratch.path(), {}, "unix:path=" + (scratch / "no-bus").string(), "alone.log");
  ASSERT_TRUE(alone.waitForLog("No session bus")) << alone.log();
  EXPECT_FALSE(alone.waitForExit(std::chrono::milliseconds(500)).has_value()) << alone.log();
  // Read after the 500 ms wait, so that a warning repeated in that time is counted as well.
  const std::string log = alone.log();
  std::size_t warnings = 0;
  for (std::size_t at = log.find("No session bus"); at != std::string::npos; at = log.find("No session bus", at + 1)) {
    ++warnings;
  }
  EXPECT_EQ(warnings, 1u) << log;
  alone.terminate();
  EXPECT_TRUE(alone.waitForExit().has_value());
}

}  // namespace
}  // namespace tolvane::app
