// Loop devices for fixtures that need the kernel's view of a disk (its logical sector size).
// Making one needs root; where none can be made the node stays empty and the test skips.
#pragma once

#include <string>

#include "support/tools.h"

namespace testsupport {

// A loop device over a file with logical sectors of sectorBytes, detached when it goes.
class LoopDevice {
 public:
  LoopDevice(const std::string& file, bool readOnly, unsigned sectorBytes = 4096) {
    node = ShellOutput(std::string("losetup ") + (readOnly ? "-r " : "") + "--sector-size " +
                       std::to_string(sectorBytes) + " -f --show '" + file + "' 2>/dev/null");
    while (!node.empty() && (node.back() == '\n' || node.back() == ' ')) node.pop_back();
  }
  ~LoopDevice() {
    if (!node.empty()) Shell("losetup -d '" + node + "'");
  }
  LoopDevice(const LoopDevice&) = delete;
  LoopDevice& operator=(const LoopDevice&) = delete;
  std::string node;  // empty when no loop device could be made
};

}  // namespace testsupport
