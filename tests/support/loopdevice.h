// Loop devices for fixtures that need the kernel's view of a disk (its logical sector size).
// Making one needs root; where none can be made the node stays empty and the test skips.
#pragma once

#include <string>

#include "support/tools.h"

namespace testsupport {

// A loop device over a file with 4096-byte sectors, detached when it goes.
class Loop4k {
 public:
  Loop4k(const std::string& file, bool readOnly) {
    node = ShellOutput(std::string("losetup ") + (readOnly ? "-r " : "") + "--sector-size 4096 -f --show '" +
                       file + "' 2>/dev/null");
    while (!node.empty() && (node.back() == '\n' || node.back() == ' ')) node.pop_back();
  }
  ~Loop4k() {
    if (!node.empty()) Shell("losetup -d '" + node + "'");
  }
  Loop4k(const Loop4k&) = delete;
  Loop4k& operator=(const Loop4k&) = delete;
  std::string node;  // empty when no loop device could be made
};

}  // namespace testsupport
