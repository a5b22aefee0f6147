#pragma once

// A real unprivileged user, in no sudoers rule, with its home in a folder the test gives; removed
// again when the object goes. Names start with "h8" and carry the process id and a tag, so
// concurrent test processes never share one.
#include <pwd.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "support/ProcessRun.h"

namespace tolvane::test {

class ThrowawayUser {
 public:
  ThrowawayUser(const std::string& tag, const std::filesystem::path& home)
      : name_("h8" + tag + std::to_string(::getpid())), home_(home) {
    (void)runProcess({"/usr/sbin/userdel", name_}, {});
    // useradd waits for no one: another test adding a user at the same moment holds the lock.
    for (int attempt = 0; attempt < 20; ++attempt) {
      const auto added = runProcess({"/usr/sbin/useradd", "--home-dir", home.string(), "--create-home", "--shell",
                                     "/bin/sh", "--user-group", name_},
                                    {{"PATH", "/usr/sbin:/usr/bin:/bin"}});
      if (added.status == 0) break;
      error_ = added.err;
      std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
    if (const passwd* entry = ::getpwnam(name_.c_str())) {
      uid_ = entry->pw_uid;
      gid_ = entry->pw_gid;
      error_.clear();
    }
  }
  ~ThrowawayUser() {
    if (uid_ == 0) return;
    for (int attempt = 0; attempt < 20; ++attempt) {
      if (runProcess({"/usr/sbin/userdel", name_}, {}).status == 0) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
  }
  ThrowawayUser(const ThrowawayUser&) = delete;
  ThrowawayUser& operator=(const ThrowawayUser&) = delete;

  [[nodiscard]] bool created() const { return uid_ != 0; }
  [[nodiscard]] const std::string& error() const { return error_; }
  [[nodiscard]] const std::string& name() const { return name_; }
  [[nodiscard]] const std::filesystem::path& home() const { return home_; }
  [[nodiscard]] uid_t uid() const { return uid_; }
  [[nodiscard]] gid_t gid() const { return gid_; }

  // `arguments` run as this user (runuser keeps no terminal), with only HOME, PATH and `extra`.
  [[nodiscard]] ProcessOutput run(const std::vector<std::string>& arguments,
                                  std::map<std::string, std::string> extra = {}) const {
    std::vector<std::string> command = {"/usr/sbin/runuser", "-u", name_, "--"};
    command.insert(command.end(), arguments.begin(), arguments.end());
    extra["HOME"] = home_.string();
    extra.emplace("PATH", "/usr/bin:/bin");
    return runProcess(command, extra, home_);
  }

 private:
  std::string name_;
  std::filesystem::path home_;
  uid_t uid_ = 0;
  gid_t gid_ = 0;
  std::string error_;
};

}  // namespace tolvane::test
