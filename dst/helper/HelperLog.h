#pragma once

#include <string>

namespace tolvane::helper {

// The daemon's own channel: syslog(3) under the helper's service name (journald picks it up).
// Paths and messages are logged as they are; the daemon logs nothing secret.
class HelperLog {
 public:
  // Opens the channel once; `alsoStandardError` copies every line to stderr (test instances).
  static void open(bool alsoStandardError);
  static void info(const std::string& message);
  static void error(const std::string& message);
};

}  // namespace tolvane::helper
