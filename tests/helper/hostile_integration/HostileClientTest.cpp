#include "support/BuildPaths.h"
#include "support/HelperDaemonFixture.h"

#include "platform/MountPointProbe.h"
#include "support/ProcessRun.h"
#include "support/PtySession.h"

#include <dirent.h>
#include <pwd.h>
#include <sys/resource.h>

#include <map>
#include <set>
#include <sstream>

namespace tolvane::test {
namespace {

namespace fs = std::filesystem;

// The reasons the daemon gives in its error frames.
const std::string kBusy = "The helper is busy; try again shortly.";
const std::string kNoDescriptors = "The helper has run out of file descriptors.";
const std::string kSlow = "The request did not arrive in time.";
const std::string kUnreadable = "The request could not be read.";
const std::string kMalformed = "The request is malformed.";

nlohmann::json errorFrame(const std::string& reason) {
  return {{"mountedPath", nullptr}, {"code", 1}, {"message", reason}, {"granted", false}};
}

std::string frameHeader(std::uint32_t size) {
  return {static_cast<char>(size >> 24), static_cast<char>((size >> 16) & 0xff), static_cast<char>((size >> 8) & 0xff),
          static_cast<char>(size & 0xff)};
}

std::string frameOf(const std::string& payload) {
  return frameHeader(static_cast<std::uint32_t>(payload.size())) + payload;
}

struct TestUser {
  std::string name;
  uid_t uid = 0;
  gid_t gid = 0;
};

// Two throwaway users for the whole suite, named after this branch and the test's pid.
std::vector<TestUser>& suiteUsers() {
  static std::vector<TestUser> users;
  return users;
}

// Every fd number the process holds.
std::set<int> openDescriptors(pid_t pid) {
  std::set<int> numbers;
  for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd")) {
    numbers.insert(std::stoi(entry.path().filename().string()));
  }
  return numbers;
}

class HostileClients : public HelperDaemonFixture {
 public:
  static void SetUpTestSuite() {
    if (::geteuid() != 0) return;
    const std::string suffix = std::to_string(::getpid());
    for (const char* letter : {"a", "b"}) {
      const std::string name = "h2" + std::string(letter) + suffix;
      const auto made = test::runProcess({"/usr/sbin/useradd", "-M", "-U", "-s", "/usr/sbin/nologin", name},
                                         {{"PATH", "/usr/sbin:/usr/bin:/sbin:/bin"}});
      const passwd* entry = made.status == 0 ? ::getpwnam(name.c_str()) : nullptr;
      if (entry == nullptr) {
        std::cerr << "useradd " << name << " failed: " << made.err << "\n";
        continue;
      }
      suiteUsers().push_back({name, entry->pw_uid, entry->pw_gid});
    }
  }

  static void TearDownTestSuite() {
    for (const auto& user : suiteUsers()) {
      const auto removed = test::runProcess({"/usr/sbin/userdel", user.name}, {{"PATH", "/usr/sbin:/usr/bin:/sbin:/bin"}});
      if (removed.status != 0) std::cerr << "userdel " << user.name << " failed: " << removed.err << "\n";
    }
    suiteUsers().clear();
  }

  void SetUp() override {
    HelperDaemonFixture::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    if (suiteUsers().size() != 2) GTEST_SKIP() << "the throwaway users could not be created";
    a_ = suiteUsers()[0];
    b_ = suiteUsers()[1];
    homeA_ = folderOf(a_, "home-a");
    homeB_ = folderOf(b_, "home-b");
  }

  void TearDown() override {
    HelperDaemonFixture::TearDown();
    // A wrongly made folder outside the test's own must not outlive it either.
    for (const auto& path : outsidePaths_) {
      if (!existedBefore_.contains(path)) ::rmdir(path.c_str());
    }
  }

  std::string folderOf(const TestUser& user, const std::string& name) const {
    const std::string path = dir_ + "/" + name;
    fs::create_directories(path);
    ::chown(path.c_str(), user.uid, user.gid);
    return path;
  }

  std::optional<nlohmann::json> as(const TestUser& user, const nlohmann::json& request) const {
    return exchangeAs(user.uid, user.gid, request);
  }

  std::string rawAs(const TestUser& user, const std::string& bytes, bool endWriting) const {
    return runAs(user.uid, user.gid, [&] { return rawExchange(bytes, endWriting); });
  }

  // Everything below the test folder as the daemon's callers could change it: path, type, owner,
  // mode (the daemon's own log aside).
  std::map<std::string, std::string> treeState() const {
    std::map<std::string, std::string> state;
    std::error_code error;
    for (auto it = fs::recursive_directory_iterator(dir_, fs::directory_options::skip_permission_denied, error);
         it != fs::recursive_directory_iterator(); it.increment(error)) {
      if (error) break;
      const std::string path = it->path().string();
      if (path == dir_ + "/daemon.log") continue;
      struct stat st {};
      if (::lstat(path.c_str(), &st) != 0) continue;
      std::ostringstream line;
      line << std::oct << st.st_mode << std::dec << " " << st.st_uid << ":" << st.st_gid;
      state[path] = line.str();
    }
    return state;
  }

  // The mount points below the test folder and on the outside paths a test names.
  std::multiset<std::string> mountsHere() const {
    std::multiset<std::string> points;
    for (const auto& entry : MountTable::current()) {
      const bool outside = std::find(outsidePaths_.begin(), outsidePaths_.end(), entry.mountPoint) != outsidePaths_.end();
      if (outside || entry.mountPoint.rfind(dir_ + "/", 0) == 0) points.insert(entry.mountPoint + " " + entry.source);
    }
    return points;
  }

  void noteOutside(const std::vector<std::string>& paths) {
    for (const auto& path : paths) {
      outsidePaths_.push_back(path);
      if (fs::exists(fs::symlink_status(path))) existedBefore_.insert(path);
    }
  }

  TestUser a_;
  TestUser b_;
  std::string homeA_;
  std::string homeB_;
  std::set<std::string> existedBefore_;
};

// A reply that refuses: a failure code with a reason, and for a mount no mounted path.
void expectRefusal(const std::optional<nlohmann::json>& reply, const std::string& what, bool isMount) {
  ASSERT_TRUE(reply) << what << ": no reply";
  ASSERT_TRUE(reply->is_object()) << what;
  ASSERT_TRUE(reply->contains("code") && (*reply)["code"].is_number_integer()) << what << ": " << reply->dump();
  EXPECT_NE((*reply)["code"].get<int>(), 0) << what << ": " << reply->dump();
  ASSERT_TRUE(reply->contains("message") && (*reply)["message"].is_string()) << what << ": " << reply->dump();
  EXPECT_FALSE((*reply)["message"].get<std::string>().empty()) << what;
  if (isMount) {
    ASSERT_TRUE(reply->contains("mountedPath")) << what << ": " << reply->dump();
    EXPECT_TRUE((*reply)["mountedPath"].is_null()) << what << ": " << reply->dump();
  }
}

TEST_F(HostileClients, RequestsAUserMayNotMakeChangeNothing) {
  // The other user's volume, and ways from the first user's folder to it and to system trees.
  const std::string volumeB = homeB_ + "/vol";
  ASSERT_EQ(as(b_, mountRequest(volumeB)), mountSuccess(volumeB));
  fs::create_directory_symlink(homeB_, homeA_ + "/toB");
  fs::create_directory_symlink(volumeB, homeA_ + "/toBvol");
  fs::create_directory_symlink("/etc", homeA_ + "/toEtc");
  for (const char* link : {"/toB", "/toBvol", "/toEtc"}) ::lchown((homeA_ + link).c_str(), a_.uid, a_.gid);
  fs::create_directory(dir_ + "/rootowned");

  const std::vector<std::string> systemTrees = {"/etc/h2x", "/usr/lib/h2x", "/var/lib/h2x", "/root/h2x",
                                                "/proc/h2x", "/sys/h2x",     "/dev/h2x",     "/boot/h2x",
                                                "/",         "/home",        "/run/tolvane"};
  noteOutside(systemTrees);
  std::vector<std::string> mountPaths = systemTrees;
  for (const std::string& path : std::vector<std::string>{
           homeB_ + "/x",                       // another user's folder
           homeB_,                              // ... itself
           volumeB,                             // another user's volume
           volumeB + "/inside",                 // ... and a folder in it
           dir_ + "/rootowned",                 // root's folder
           homeA_ + "/toB/x",                   // a link on the way to another user's folder
           homeA_ + "/toEtc",                   // a link as the mount point
           homeA_ + "/toEtc/h2x",               // a link on the way to a system tree
           homeA_ + "/../home-b/y",             // a way up and over
           homeA_ + "/sub/../../home-b/z",      // the same, deeper
           homeA_ + "/..",                      // up alone
           "relative/h2x",                      // not absolute
       }) {
    mountPaths.push_back(path);
  }
  std::vector<std::string> unmountPaths = {volumeB, homeA_ + "/toBvol", homeA_ + "/toB/vol",
                                           homeA_ + "/../home-b/vol"};
  for (const std::string system : {"/", "/proc", "/sys", "/dev", "/dev/shm", "/run", "/tmp"}) {
    if (MountPointProbe::isMountPoint(system)) unmountPaths.push_back(system);
  }

  const auto mountsBefore = mountsHere();
  const auto treeBefore = treeState();
  for (const auto& path : mountPaths) expectRefusal(as(a_, mountRequest(path)), "mount " + path, true);
  for (const auto& path : unmountPaths) expectRefusal(as(a_, unmountRequest(path)), "unmount " + path, false);

  EXPECT_EQ(mountsHere(), mountsBefore);
  EXPECT_EQ(treeState(), treeBefore);
  EXPECT_TRUE(MountPointProbe::isMountPoint(volumeB));
  for (const auto& path : systemTrees) {
    if (!existedBefore_.contains(path)) {
      EXPECT_FALSE(fs::exists(fs::symlink_status(path))) << path;
    }
  }
  // The daemon still serves both users.
  EXPECT_EQ(as(b_, unmountRequest(volumeB)), codeReply(0, std::nullopt));
  EXPECT_EQ(as(a_, {{"operation", "ping"}}), nlohmann::json::object());
}

TEST_F(HostileClients, FramesAndRequestsThatCannotBeReadAreAnsweredAndChangeNothing) {
  const auto mountFrame = [&](const std::string& requestJson) {
    return frameOf(R"({"operation":"mount","request":)" + requestJson + "}");
  };
  const std::string path = homeA_ + "/vol";
  const std::string good = R"("mountPath":")" + path + R"(","volumeName":"x","nobrowse":false)";
  struct Case {
    const char* name;
    std::string bytes;
    bool endWriting;
    std::string reason;
  };
  const Case cases[] = {
      // The frame itself.
      {.name = "length beyond the limit",
       .bytes = frameHeader(64 * 1024 + 1) + std::string(200, '{'),
       .endWriting = false,
       .reason = kUnreadable},
      {.name = "length of 4 GiB", .bytes = frameHeader(0xffffffffu) + "{}", .endWriting = false, .reason = kUnreadable},
      {.name = "length of zero", .bytes = frameHeader(0), .endWriting = false, .reason = kUnreadable},
      {.name = "length longer than what comes",
       .bytes = frameHeader(400) + R"({"operation":"ping"})",
       .endWriting = true,
       .reason = kUnreadable},
      {.name = "length shorter than the object",
       .bytes = frameHeader(10) + R"({"operation":"ping"})",
       .endWriting = false,
       .reason = kUnreadable},
      {.name = "header cut short", .bytes = std::string("\0\0\0", 3), .endWriting = true, .reason = kUnreadable},
      {.name = "not JSON", .bytes = frameOf("operation=mount"), .endWriting = false, .reason = kUnreadable},
      {.name = "JSON that is not an object",
       .bytes = frameOf(R"(["mount"])"),
       .endWriting = false,
       .reason = kUnreadable},
      {.name = "two objects",
       .bytes = frameOf(R"({"operation":"ping"}{"operation":"ping"})"),
       .endWriting = false,
       .reason = kUnreadable},
      // Paths that are not UTF-8 cannot travel as JSON text.
      {.name = "a path with bytes that are not UTF-8",
       .bytes = mountFrame("{\"sizeInMB\":16,\"mountPath\":\"" + homeA_ + "/\xff\xfe\",\"volumeName\":\"x\"}"),
       .endWriting = false,
       .reason = kUnreadable},
      {.name = "an overlong slash",
       .bytes = mountFrame("{\"sizeInMB\":16,\"mountPath\":\"" + homeA_ + "/\xc0\xaf..\",\"volumeName\":\"x\"}"),
       .endWriting = false,
       .reason = kUnreadable},
      {.name = "a lone surrogate escape",
       .bytes = mountFrame(R"({"sizeInMB":16,"mountPath":")" + homeA_ + R"(/\udc80","volumeName":"x"})"),
       .endWriting = false,
       .reason = kUnreadable},
      // Operations the daemon does not know.
      {.name = "unknown operation",
       .bytes = frameOf(R"({"operation":"format","mountPath":"/"})"),
       .endWriting = false,
       .reason = kMalformed},
      {.name = "an operation in other case",
       .bytes = frameOf(R"({"operation":"Mount"})"),
       .endWriting = false,
       .reason = kMalformed},
      {.name = "an empty operation",
       .bytes = frameOf(R"({"operation":""})"),
       .endWriting = false,
       .reason = kMalformed},
      {.name = "no operation", .bytes = frameOf(R"({"mountPath":"/"})"), .endWriting = false, .reason = kMalformed},
      {.name = "an operation that is a number",
       .bytes = frameOf(R"({"operation":1})"),
       .endWriting = false,
       .reason = kMalformed},
      {.name = "an operation that is null",
       .bytes = frameOf(R"({"operation":null})"),
       .endWriting = false,
       .reason = kMalformed},
      // Arguments of the wrong type.
      {.name = "a size that is text",
       .bytes = mountFrame(R"({"sizeInMB":"16",)" + good + "}"),
       .endWriting = false,
       .reason = kMalformed},
      {.name = "a path that is a number",
       .bytes = mountFrame(R"({"sizeInMB":16,"mountPath":5,"volumeName":"x"})"),
       .endWriting = false,
       .reason = kMalformed},
      {.name = "a path that is null",
       .bytes = mountFrame(R"({"sizeInMB":16,"mountPath":null,"volumeName":"x"})"),
       .endWriting = false,
       .reason = kMalformed},
      {.name = "a path that is a list",
       .bytes = mountFrame(R"({"sizeInMB":16,"mountPath":["/etc"],"volumeName":"x"})"),
       .endWriting = false,
       .reason = kMalformed},
      {.name = "no volume name",
       .bytes = mountFrame(R"({"sizeInMB":16,"mountPath":")" + path + R"("})"),
       .endWriting = false,
       .reason = kMalformed},
      {.name = "a request that is a list",
       .bytes = mountFrame(R"([16,")" + path + R"("])"),
       .endWriting = false,
       .reason = kMalformed},
      {.name = "a request that is text",
       .bytes = mountFrame(R"(")" + path + R"(")"),
       .endWriting = false,
       .reason = kMalformed},
      {.name = "no request", .bytes = frameOf(R"({"operation":"mount"})"), .endWriting = false, .reason = kMalformed},
      {.name = "an unmount path that is an object",
       .bytes = frameOf(R"({"operation":"unmount","mountPath":{"p":"/"}})"),
       .endWriting = false,
       .reason = kMalformed},
      {.name = "an unmount without a path",
       .bytes = frameOf(R"({"operation":"unmount"})"),
       .endWriting = false,
       .reason = kMalformed},
  };
  const auto mountsBefore = mountsHere();
  const auto treeBefore = treeState();
  for (const auto& c : cases) {
    EXPECT_EQ(rawAs(a_, c.bytes, c.endWriting), frameOf(errorFrame(c.reason).dump())) << c.name;
  }
  EXPECT_EQ(mountsHere(), mountsBefore);
  EXPECT_EQ(treeState(), treeBefore);
  EXPECT_FALSE(fs::exists(path));
  // Nothing above took the daemon down or kept a slot.
  EXPECT_EQ(as(a_, {{"operation", "ping"}}), nlohmann::json::object());
  EXPECT_EQ(as(a_, mountRequest(path)), mountSuccess(path));
  EXPECT_EQ(as(a_, unmountRequest(path)), codeReply(0, std::nullopt));
}

// One user holds the most connections it may and trickles a byte a second into each, the attack
// that once locked everyone out: the next one of its connections is turned away with an error
// frame, the other user and root are served meanwhile, and the slow ones are cut at the deadline,
// each with an error frame.
TEST_F(HostileClients, SlowConnectionsOfOneUserLockNobodyOut) {
  constexpr int kPerUser = 8;
  int report[2];
  ASSERT_EQ(::pipe(report), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(report[0]);
    const auto say = [&](const std::string& line) {
      const std::string text = line + "\n";
      [[maybe_unused]] const auto n = ::write(report[1], text.data(), text.size());
    };
    if (::setgroups(0, nullptr) != 0 || ::setgid(a_.gid) != 0 || ::setuid(a_.uid) != 0) {
      say("error could not drop privileges");
      ::_exit(1);
    }
    const auto start = std::chrono::steady_clock::now();
    std::vector<int> held;
    for (int i = 0; i < kPerUser; ++i) {
      const int fd = connectTo(socket_);
      if (fd < 0) {
        say("error cannot connect");
        ::_exit(1);
      }
      // A frame of 100 bytes announced, one byte of it sent.
      const std::string first = frameHeader(100) + "{";
      ::send(fd, first.data(), first.size(), MSG_NOSIGNAL);
      held.push_back(fd);
    }
    const int extra = connectTo(socket_);
    std::string extraReply;
    try {
      extraReply = readHelperFrame(extra, std::chrono::steady_clock::now() + std::chrono::seconds(3)).dump();
    } catch (const std::exception& error) {
      extraReply = std::string("<") + error.what() + ">";
    }
    ::close(extra);
    say("extra " + extraReply);
    // One byte a second into each until the daemon answers it.
    std::vector<bool> answered(held.size(), false);
    std::size_t left = held.size();
    auto nextByte = start + std::chrono::seconds(1);
    while (left > 0 && std::chrono::steady_clock::now() - start < std::chrono::seconds(30)) {
      std::vector<pollfd> polls;
      for (int fd : held) polls.push_back({fd, POLLIN, 0});
      ::poll(polls.data(), polls.size(), 100);
      for (std::size_t i = 0; i < held.size(); ++i) {
        if (answered[i] || polls[i].revents == 0) continue;
        answered[i] = true;
        --left;
        const auto ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
        std::string reply;
        try {
          reply = readHelperFrame(held[i], std::chrono::steady_clock::now() + std::chrono::seconds(3)).dump();
        } catch (const std::exception& error) {
          reply = std::string("<") + error.what() + ">";
        }
        say("slow " + std::to_string(ms) + " " + reply);
      }
      if (std::chrono::steady_clock::now() >= nextByte) {
        for (std::size_t i = 0; i < held.size(); ++i) {
          if (!answered[i]) ::send(held[i], "a", 1, MSG_NOSIGNAL | MSG_DONTWAIT);
        }
        nextByte += std::chrono::seconds(1);
      }
    }
    say("done " + std::to_string(left));
    ::_exit(0);
  }
  ::close(report[1]);
  std::string buffer;
  // The next line the child reports, waiting at most 40 s.
  const auto nextLine = [&]() -> std::string {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(40);
    for (;;) {
      const auto newline = buffer.find('\n');
      if (newline != std::string::npos) {
        std::string line = buffer.substr(0, newline);
        buffer.erase(0, newline + 1);
        return line;
      }
      pollfd p{report[0], POLLIN, 0};
      if (std::chrono::steady_clock::now() >= deadline || ::poll(&p, 1, 1000) < 0) return "<timed out>";
      if (p.revents == 0) continue;
      char chunk[512];
      const ssize_t n = ::read(report[0], chunk, sizeof chunk);
      if (n <= 0) return "<child ended>";
      buffer.append(chunk, static_cast<std::size_t>(n));
    }
  };
  const std::string extra = nextLine();
  EXPECT_EQ(extra, "extra " + errorFrame(kBusy).dump());
  // While the first user holds all its slots, the second user and root are served.
  const auto whileHeld = std::chrono::steady_clock::now();
  EXPECT_EQ(as(b_, {{"operation", "ping"}}), nlohmann::json::object());
  EXPECT_EQ(exchange({{"operation", "ping"}}), nlohmann::json::object());
  const std::string volumeB = homeB_ + "/vol";
  EXPECT_EQ(as(b_, mountRequest(volumeB)), mountSuccess(volumeB));
  EXPECT_LT(std::chrono::steady_clock::now() - whileHeld, std::chrono::seconds(4)) << "served only after the cut";

  int cut = 0;
  for (std::string line = nextLine(); line.rfind("slow ", 0) == 0; line = nextLine()) {
    std::istringstream fields(line.substr(5));
    long long ms = 0;
    std::string reply;
    fields >> ms;
    std::getline(fields >> std::ws, reply);
    EXPECT_EQ(reply, errorFrame(kSlow).dump());
    // Cut at the 5 s deadline for the whole frame, not kept alive by the trickle.
    EXPECT_GE(ms, 4'500);
    EXPECT_LT(ms, 12'000);
    ++cut;
    if (cut == kPerUser) {
      EXPECT_EQ(nextLine(), "done 0");
      break;
    }
  }
  EXPECT_EQ(cut, kPerUser);
  ::close(report[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  // The slots are given back: the first user is served again.
  EXPECT_EQ(as(a_, {{"operation", "ping"}}), nlohmann::json::object());
  EXPECT_EQ(as(b_, unmountRequest(volumeB)), codeReply(0, std::nullopt));
}

// With every descriptor number taken, the daemon still answers a caller (from the descriptors it
// keeps in reserve) and serves again once descriptors are free. Under ASan and UBSan too: the
// sanitizers' own checks need descriptors of their own while the answer is made.
TEST_F(HostileClients, OutOfDescriptorsTheDaemonAnswersAndRecovers) {
  // Measure once start-up is over and the connections of the fixture's start-up probes are gone:
  // a descriptor the daemon takes or lets go of meanwhile would move the edge.
  ASSERT_TRUE(waitFor([&] {
    std::ifstream log(dir_ + "/daemon.log");
    const std::string text((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
    return text.find("external unmount-approval session started") != std::string::npos;
  }));
  std::set<int> settled = openDescriptors(daemon_);
  ASSERT_TRUE(waitFor([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const auto now = openDescriptors(daemon_);
    const bool same = now == settled;
    settled = now;
    return same;
  }));
  const auto held = openDescriptors(daemon_);
  int lowestFree = 0;
  while (held.contains(lowestFree)) ++lowestFree;
  rlimit original{};
  ASSERT_EQ(::prlimit(daemon_, RLIMIT_NOFILE, nullptr, &original), 0);
  // Only the soft limit moves: the hard one could not be raised back without CAP_SYS_RESOURCE.
  const rlimit exhausted{static_cast<rlim_t>(lowestFree), original.rlim_max};
  ASSERT_EQ(::prlimit(daemon_, RLIMIT_NOFILE, &exhausted, nullptr), 0);
  // The caller sends nothing: whatever it had sent, the answer comes before the daemon reads it.
  const std::string reply = rawExchange("", false);
  ASSERT_EQ(::prlimit(daemon_, RLIMIT_NOFILE, &original, nullptr), 0);
  EXPECT_EQ(reply, frameOf(errorFrame(kNoDescriptors).dump()));
  EXPECT_EQ(exchange({{"operation", "ping"}}), nlohmann::json::object());
  EXPECT_EQ(as(a_, {{"operation", "ping"}}), nlohmann::json::object());
}

TEST_F(HostileClients, TheDaemonRaisesItsDescriptorLimit) {
  rlimit limit{};
  ASSERT_EQ(::prlimit(daemon_, RLIMIT_NOFILE, nullptr, &limit), 0);
  EXPECT_TRUE(limit.rlim_cur >= 65536 || limit.rlim_cur == limit.rlim_max) << limit.rlim_cur;
}

TEST_F(HostileClients, PathsCannotCutOrForgeLogLines) {
  const std::string forged = "x\nFORGED: mounted tmpfs at /etc\r\x1b[2K";
  expectRefusal(as(a_, mountRequest(homeB_ + "/" + forged)), "forged mount", true);
  as(a_, unmountRequest(homeB_ + "/" + forged));
  std::ifstream in(dir_ + "/daemon.log");
  std::string line;
  int escaped = 0;
  while (std::getline(in, line)) {
    EXPECT_NE(line.rfind("FORGED", 0), 0u) << line;
    EXPECT_EQ(line.find('\r'), std::string::npos) << line;
    EXPECT_EQ(line.find('\x1b'), std::string::npos) << line;
    if (line.find("x\\nFORGED: mounted tmpfs at /etc\\r\\x1b[2K") != std::string::npos) ++escaped;
  }
  EXPECT_GE(escaped, 2);
}

TEST_F(HostileClients, HelpPrintsTheOptions) {
  const auto run = test::runProcess({::tolvane::test::helperProgram(), "--help"}, {});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out.rfind("Usage: TolvaneHelper [options]\n", 0), 0u) << run.out;
  EXPECT_NE(run.out.find("--allow-client PROGRAM"), std::string::npos);
  EXPECT_EQ(run.err, "");
  const auto wrong = test::runProcess({::tolvane::test::helperProgram(), "--verbose"}, {});
  EXPECT_EQ(wrong.status, 64);
  EXPECT_EQ(wrong.err, "TolvaneHelper: unknown option --verbose\nTry 'TolvaneHelper --help'.\n");
}

// Started by hand on a terminal, the daemon says what it does and why it fails there, without
// --log-stderr.
TEST_F(HostileClients, StartedOnATerminalItLogsThere) {
  const std::string file = dir_ + "/plain-file";
  touch(file);
  test::PtySession session({::tolvane::test::helperProgram(), "--socket", file + "/helper.sock"});
  const std::string output = session.readUntil("cannot listen", std::chrono::seconds(20));
  EXPECT_NE(output.find("TolvaneHelper starting up"), std::string::npos) << output;
  EXPECT_NE(output.find("cannot listen"), std::string::npos) << output;
  EXPECT_EQ(session.finish(), 1);
}

}  // namespace
}  // namespace tolvane::test
