/*
 * Sends the daemon's messages to syslog under one fixed name.
 */
#include "helper/HelperLog.h"

#include "helper_protocol/HelperIdentity.h"

#include <syslog.h>

namespace tolvane::helper {
namespace {

// openlog keeps the pointer it is given, so the name must live as long as the process.
const std::string& identity() {
  static const std::string name(HelperIdentity::machServiceName);
  return name;
}

}  // namespace

void HelperLog::open(bool alsoStandardError) {
  ::openlog(identity().c_str(), LOG_PID | LOG_NDELAY | (alsoStandardError ? LOG_PERROR : 0), LOG_DAEMON);
}

// The fixed "%s" keeps percent signs in a path from being read as format directives.
void HelperLog::info(const std::string& message) { ::syslog(LOG_INFO, "%s", message.c_str()); }

void HelperLog::error(const std::string& message) { ::syslog(LOG_ERR, "%s", message.c_str()); }

}  // namespace tolvane::helper
