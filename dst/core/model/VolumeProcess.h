#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tolvane {

// A process that holds files on a volume, as the open-file inspection reports it.
struct VolumeProcess {
  std::int32_t pid = 0;
  std::string command;
  std::vector<std::string> openFiles;
  std::vector<std::string> workingDirectories;

  // Lists compare element by element, in order.
  bool operator==(const VolumeProcess&) const = default;
};

}  // namespace tolvane
