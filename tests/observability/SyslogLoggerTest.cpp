#include "observability/SyslogLogger.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

namespace tolvane {
namespace {

struct Written {
  int priority;
  std::string line;
  bool operator==(const Written&) const = default;
};

SyslogLogger::Write recordInto(std::vector<Written>& lines) {
  return [&lines](int priority, std::string_view line) { lines.push_back({priority, std::string(line)}); };
}

TEST(SyslogLoggerTest, EachSeverityAtItsPriorityFromTheThresholdUp) {
  std::vector<Written> lines;
  const SyslogLogger logger(std::nullopt, LogSeverity::info, recordInto(lines));
  logger.debug("below the threshold");
  logger.info("plain /home/u/Vol");
  logger.warning("warned", LogPrivacy::private_);
  logger.error("failed", LogPrivacy::public_, {{"pid", 42}});
  logger.fatal("fatal");
  EXPECT_EQ(lines, (std::vector<Written>{
                       {LOG_INFO, "plain /home/u/Vol"},
                       {LOG_WARNING, "warned"},
                       {LOG_ERR, "failed attributes={pid=42}"},
                       {LOG_CRIT, "fatal"},
                   }));
  EXPECT_EQ(SyslogLogger::priority(LogSeverity::debug), LOG_DEBUG);
}

// A caller's path cannot cut a line or forge one, wherever it ends up: message, tag or attribute.
TEST(SyslogLoggerTest, EscapesTheWholeLine) {
  std::vector<Written> lines;
  const SyslogLogger logger(std::nullopt, LogSeverity::debug, recordInto(lines));
  const LoggerPtr tagged = logger.tagged("Tag\n");
  tagged->info("/home/u/a\nTolvaneHelper: mounted /etc", LogPrivacy::public_, {{"path", "x\ry"}});
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].line, "[Tag\\n] /home/u/a\\nTolvaneHelper: mounted /etc attributes={path=x\\ry}");
  // The tagged sink keeps the threshold and the destination, and replaces the tag.
  const LoggerPtr other = tagged->tagged("Other");
  const auto& copy = dynamic_cast<const SyslogLogger&>(*other);
  EXPECT_EQ(copy.tag(), "Other");
  EXPECT_EQ(copy.severity(), LogSeverity::debug);
}

// The real channel, in a child so its openlog stays there: with standard error copied, a line
// reaches it as "identity[pid]: line", escaped.
TEST(SyslogLoggerTest, OpenedChannelCopiesEscapedLinesToStandardError) {
  int pipeFds[2];
  ASSERT_EQ(::pipe(pipeFds), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::dup2(pipeFds[1], STDERR_FILENO);
    ::close(pipeFds[0]);
    ::close(pipeFds[1]);
    SyslogLogger::open("tolvane-syslog-test", true);
    SyslogLogger().info("first\nFORGED: line");
    SyslogLogger().debug("second");
    ::_exit(0);
  }
  ::close(pipeFds[1]);
  std::string output;
  char buffer[512];
  for (ssize_t n; (n = ::read(pipeFds[0], buffer, sizeof buffer)) != 0;) {
    if (n < 0 && errno == EINTR) continue;
    ASSERT_GT(n, 0);
    output.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(pipeFds[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_EQ(status, 0);
  const std::string prefix = "tolvane-syslog-test[" + std::to_string(child) + "]: ";
  EXPECT_EQ(output, prefix + "first\\nFORGED: line\n" + prefix + "second\n");
}

}  // namespace
}  // namespace tolvane
