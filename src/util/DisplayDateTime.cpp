#include "util/DisplayDateTime.h"

#include <cstdio>
#include <ctime>

namespace tolvane {

std::string formatDisplayDateTime(Timestamp time) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(
      std::chrono::floor<std::chrono::seconds>(time));
  std::tm local{};
  if (localtime_r(&seconds, &local) == nullptr) return iso8601String(time);
  char text[96];
  // Only digits and fixed punctuation: nothing here depends on the locale.
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d", local.tm_year + 1900, local.tm_mon + 1,
                local.tm_mday, local.tm_hour, local.tm_min);
  return text;
}

}  // namespace tolvane
