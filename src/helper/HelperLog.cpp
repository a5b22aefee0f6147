/*
 * Sends the helper's log lines to one shared SyslogLogger, whose channel open sets up under the
 * service name.
 */
#include "helper/HelperLog.h"

#include "helper_protocol/HelperIdentity.h"

namespace tolvane::helper {

void HelperLog::open(bool alsoStandardError) {
  SyslogLogger::open(std::string(HelperIdentity::machServiceName), alsoStandardError);
}

const SyslogLogger& HelperLog::sink() {
  // C++ runs this initialiser once, even when threads race here.
  static const SyslogLogger logger;
  return logger;
}

void HelperLog::info(const std::string& message) { sink().info(message); }

void HelperLog::error(const std::string& message) { sink().error(message); }

}  // namespace tolvane::helper
