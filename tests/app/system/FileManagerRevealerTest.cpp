#include "app/system/FileManagerRevealer.h"
#include "app/system/QtExecutor.h"

#include "support/FileText.h"
#include "support/RecordingLogger.h"
#include "support/TempDir.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QEventLoop>
#include <QStringList>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace tolvane::app {
namespace {

using namespace std::chrono_literals;

const QString kService = QStringLiteral("org.freedesktop.FileManager1");
const QString kPath = QStringLiteral("/org/freedesktop/FileManager1");

// A file manager on the suite's private bus, on a connection of its own (so the revealer's call
// goes through the bus daemon as it would to a real one), recording every ShowItems and ShowFolders
// call.
class FakeFileManager final : public QDBusVirtualObject {
 public:
  FakeFileManager() : connection_(QDBusConnection::connectToBus(busAddress(), QStringLiteral("fake-file-manager"))) {}
  ~FakeFileManager() override {
    connection_.unregisterObject(kPath);
    connection_.unregisterService(kService);
    QDBusConnection::disconnectFromBus(QStringLiteral("fake-file-manager"));
  }

  bool start() {
    return connection_.isConnected() && connection_.registerService(kService) &&
           connection_.registerVirtualObject(kPath, this);
  }

  QString introspect(const QString&) const override { return {}; }
  bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
    if (message.interface() != kService) return false;
    if (message.member() != QStringLiteral("ShowItems") && message.member() != QStringLiteral("ShowFolders")) {
      return false;
    }
    members.push_back(message.member());
    calls.push_back(message.arguments());
    connection.send(message.createReply());
    return true;
  }

  std::vector<QVariantList> calls;
  std::vector<QString> members;

 private:
  static QString busAddress() { return QString::fromLocal8Bit(std::getenv("DBUS_SESSION_BUS_ADDRESS")); }
  QDBusConnection connection_;
};

// Children of this process that still run `program` or have ended unreaped. Empty once the opener
// has ended and been reaped; a zombie-only check would also pass while the opener still runs.
std::vector<pid_t> unreapedChildren(const std::string& program) {
  std::vector<pid_t> children;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    const auto close = line.rfind(')');
    if (close == std::string::npos) continue;
    char state = 0;
    long parent = 0;
    if (std::sscanf(line.c_str() + close + 1, " %c %ld", &state, &parent) != 2) continue;
    if (parent != ::getpid()) continue;
    if (state == 'Z' || test::readFile(entry.path() / "cmdline").find(program) != std::string::npos) {
      children.push_back(static_cast<pid_t>(std::stol(name)));
    }
  }
  return children;
}

class FileManagerRevealerTest : public ::testing::Test {
 protected:
  FileManagerRevealerTest() {
    // Records its arguments, one per line after their count, into "<itself>.args".
    test::writeFile(launcher_,
                    "#!/bin/sh\n{ echo \"$#\"; printf '%s\\n' \"$@\"; } > \"$0.args.tmp\"\n"
                    "mv \"$0.args.tmp\" \"$0.args\"\n");
    ::chmod(launcher_.c_str(), 0755);
  }

  // Runs the event loop until `done` or the limit.
  bool spinUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = 5s) {
    // The answer is the last check's: checking once more after the loop could see a state that
    // came and went since.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
      if (std::chrono::steady_clock::now() >= deadline) return false;
      QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
      std::this_thread::sleep_for(5ms);
    }
    return true;
  }
  [[nodiscard]] std::string launcherRecord() const { return test::readFile(launcher_.string() + ".args"); }

  test::TempDir folder_{"settings-revealer"};
  std::filesystem::path launcher_ = folder_ / "recording-launcher";
  QtExecutor executor_;
};

TEST_F(FileManagerRevealerTest, TheFileManagerIsAskedWithTheItemsUri) {
  FakeFileManager fileManager;
  ASSERT_TRUE(fileManager.start());
  FileManagerRevealer revealer(executor_, launcher_.string());

  revealer.reveal("/home/ana/Mein Ordner/Grüße #1.txt");
  // Nothing happens before the caller is back on the event loop.
  EXPECT_TRUE(fileManager.calls.empty());
  ASSERT_TRUE(spinUntil([&] { return !fileManager.calls.empty(); }));
  ASSERT_EQ(fileManager.calls.size(), 1u);
  const QVariantList& arguments = fileManager.calls[0];
  ASSERT_EQ(arguments.size(), 2);
  EXPECT_EQ(arguments[0].toStringList(),
            QStringList{QStringLiteral("file:///home/ana/Mein%20Ordner/Gr%C3%BC%C3%9Fe%20%231.txt")});
  EXPECT_EQ(arguments[1].toString(), QString());

  // A path that does not exist is shown the same way; the answer decides, not the disk.
  revealer.reveal((folder_ / "missing").string());
  ASSERT_TRUE(spinUntil([&] { return fileManager.calls.size() == 2; }));
  // The call succeeded, so the fallback never ran.
  spinUntil([] { return false; }, 200ms);
  EXPECT_FALSE(std::filesystem::exists(launcher_.string() + ".args"));
}

TEST_F(FileManagerRevealerTest, WithoutAFileManagerTheParentFolderIsOpenedAndTheOpenerReaped) {
  ASSERT_FALSE(QDBusConnection::sessionBus().interface()->isServiceRegistered(kService).value());
  FileManagerRevealer revealer(executor_, launcher_.string());

  // A folder whose name starts with "-" and a missing item: the opener gets one URI argument.
  revealer.reveal((folder_ / "-n Ordner é" / "missing.txt").string());
  ASSERT_TRUE(spinUntil([&] { return !launcherRecord().empty(); }));
  const std::string expected = "1\nfile://" + folder_.path().string() + "/-n%20Ordner%20%C3%A9\n";
  EXPECT_EQ(launcherRecord(), expected);

  // The opener has ended; nothing of it is left unreaped.
  EXPECT_TRUE(spinUntil([&] { return unreapedChildren(launcher_.string()).empty(); }));
}

TEST_F(FileManagerRevealerTest, AnOpenerThatCannotStartIsLoggedAndNothingElseHappens) {
  FileManagerRevealer revealer(executor_, (folder_ / "no-such-opener").string());
  auto logger = std::make_shared<RecordingLogger>();
  Log::withSwappedSharedLog(logger, [&] {
    revealer.reveal("/");
    spinUntil([&] {
      for (const auto& line : logger->lines()) {
        if (line.severity == LogSeverity::warning) return true;
      }
      return false;
    });
  });
  bool warned = false;
  for (const auto& line : logger->lines()) {
    if (line.severity == LogSeverity::warning) {
      warned = true;
      EXPECT_TRUE(line.message.starts_with("Cannot start " + (folder_ / "no-such-opener").string())) << line.message;
    }
  }
  EXPECT_TRUE(warned);
}

TEST(FileManagerRevealerUris, ParentFolderOfAnItem) {
  EXPECT_EQ(FileManagerRevealer::parentFolderUri("/home/ana/Work/file.txt"), "file:///home/ana/Work");
  EXPECT_EQ(FileManagerRevealer::parentFolderUri("/home/ana/Work/"), "file:///home/ana");
  EXPECT_EQ(FileManagerRevealer::parentFolderUri("/home"), "file:///");
  EXPECT_EQ(FileManagerRevealer::parentFolderUri("/"), "file:///");
  EXPECT_EQ(FileManagerRevealer::parentFolderUri("/tmp/a b/%x?"), "file:///tmp/a%20b");
  EXPECT_EQ(FileManagerRevealer::itemUri("/tmp/a#b?c%"), "file:///tmp/a%23b%3Fc%25");
}

TEST_F(FileManagerRevealerTest, AFolderIsShownAsAFolderAndOpenedItselfWithoutAFileManager) {
  {
    FakeFileManager fileManager;
    ASSERT_TRUE(fileManager.start());
    FileManagerRevealer revealer(executor_, launcher_.string());
    revealer.showFolder("/home/ana/Recovered Files");
    ASSERT_TRUE(spinUntil([&] { return !fileManager.calls.empty(); }));
    EXPECT_EQ(fileManager.members, std::vector<QString>{QStringLiteral("ShowFolders")});
    EXPECT_EQ(fileManager.calls[0][0].toStringList(),
              QStringList{QStringLiteral("file:///home/ana/Recovered%20Files")});
  }
  spinUntil([] { return false; }, 100ms);
  ASSERT_FALSE(QDBusConnection::sessionBus().interface()->isServiceRegistered(kService).value());
  FileManagerRevealer revealer(executor_, launcher_.string());
  revealer.showFolder((folder_ / "-r Kept").string());
  ASSERT_TRUE(spinUntil([&] { return !launcherRecord().empty(); }));
  // The folder itself, not its parent.
  EXPECT_EQ(launcherRecord(), "1\nfile://" + folder_.path().string() + "/-r%20Kept\n");
  EXPECT_TRUE(spinUntil([&] { return unreapedChildren(launcher_.string()).empty(); }));
}

}  // namespace
}  // namespace tolvane::app
