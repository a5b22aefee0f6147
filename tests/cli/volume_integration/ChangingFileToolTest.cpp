// The built tool unmounts a volume whose log a program keeps appending to: the save takes the log
// as it reads once the rest is done, the unmount goes through, and the saved copy and the folder
// hold at least what was written before the unmount began.
#include "VolumeToolFixture.h"
#include "platform/MountPointProbe.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

namespace tolvane::test {
namespace {

// A process that appends a line to `file` every millisecond until it is killed.
pid_t startAppending(const fs::path& file) {
  const std::string line = "another line of the log" + std::string(200, '.') + "\n";
  const pid_t pid = ::fork();
  if (pid != 0) return pid;
  const int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  if (fd < 0) ::_exit(1);
  for (;;) {
    if (::write(fd, line.data(), line.size()) < 0) ::_exit(2);
    ::usleep(1000);
  }
}

std::uintmax_t sizeOf(const fs::path& file) {
  std::error_code error;
  const auto size = fs::file_size(file, error);
  return error ? 0 : size;
}

TEST_F(VolumeTool, AnUnmountWhileAProgramKeepsAppendingSavesTheLogAsItReads) {
  const fs::path folder = root_ / "Logs";
  writeFile(folder / "notes.txt", "notes");
  writeFile(folder / "growing.log", std::string(50 << 20, 'x'));
  const ProcessOutput created = tool({"create", folder.string(), "--size", "256MB", "--name", "Logs"});
  ASSERT_EQ(created.status, 0) << created.err;
  writeFile(folder / "notes.txt", "changed in memory");

  const pid_t writer = startAppending(folder / "growing.log");
  ASSERT_GT(writer, 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const std::uintmax_t before = sizeOf(folder / "growing.log");
  const ProcessOutput unmounted = tool({"unmount", folder.string(), "--force"});
  ::kill(writer, SIGKILL);
  ::waitpid(writer, nullptr, 0);

  EXPECT_EQ(unmounted.status, 0) << unmounted.err;
  EXPECT_EQ(unmounted.out, "Unmounted \"Logs\" (saved)\n");
  EXPECT_FALSE(MountPointProbe::isMountPoint(folder.string()));
  fs::path snapshot;
  for (const auto& entry : fs::directory_iterator(data() / "sync")) {
    if (entry.path().extension() == ".noindex") snapshot = entry.path() / "snapshot";
  }
  EXPECT_GE(sizeOf(snapshot / "growing.log"), before);
  EXPECT_GE(sizeOf(folder / "growing.log"), before);
  EXPECT_EQ(readFile(snapshot / "notes.txt"), "changed in memory");
}

}  // namespace
}  // namespace tolvane::test
