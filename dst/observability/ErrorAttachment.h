#pragma once

#include <string>

namespace tolvane {

// A file sent along with a reported error (for example the tail of a log).
struct ErrorAttachment {
  std::string filename;
  std::string contentType;
  std::string body;

  bool operator==(const ErrorAttachment&) const = default;
};

}  // namespace tolvane
