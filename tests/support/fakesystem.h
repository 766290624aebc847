// A fake system root for the block-device view: sysfs entries under sys/devices with sys/block
// links, device nodes as (sparse) files under dev/, and whatever the test writes beside them
// (proc/self/mountinfo).
#pragma once

#include <cstdint>
#include <fstream>
#include <string>

#include "support/tempdir.h"
#include "support/tools.h"

namespace testsupport {

// The parent folder is made first, everything before the last '/'. The text gets a trailing
// newline as sysfs files have.
inline void WriteTextFile(const std::string& path, const std::string& text) {
  ShellStatus("mkdir -p '" + path.substr(0, path.find_last_of('/')) + "'");
  std::ofstream(path) << text << "\n";
}

// sectors are 512-byte units. devno is written verbatim into the dev file. node false leaves out
// the file under dev/.
struct DiskSpec {
  std::string name, busPath, vendor, model, devno;
  uint64_t sectors;
  bool discard = false, node = true;
};

class FakeSystem {
 public:
  // Every disk reads as non-removable and non-rotational with 512-byte logical blocks. discard
  // picks a nonzero discard_max_bytes.
  void Disk(const DiskSpec& d) {
    std::string dir = root + "/sys/devices/" + d.busPath + "/" + d.name;
    WriteTextFile(dir + "/size", std::to_string(d.sectors));
    WriteTextFile(dir + "/dev", d.devno);
    WriteTextFile(dir + "/removable", "0");
    WriteTextFile(dir + "/queue/logical_block_size", "512");
    WriteTextFile(dir + "/queue/rotational", "0");
    WriteTextFile(dir + "/queue/discard_max_bytes", d.discard ? "2199023255040" : "0");
    if (!d.vendor.empty()) WriteTextFile(dir + "/device/vendor", d.vendor);
    if (!d.model.empty()) WriteTextFile(dir + "/device/model", d.model);
    ShellStatus("mkdir -p '" + root + "/sys/block' '" + root + "/dev'");
    // sys/block/name is a link to the bus folder, so a reader resolving it finds busPath in the
    // target.
    ShellStatus("ln -s '" + dir + "' '" + root + "/sys/block/" + d.name + "'");
    // A sparse file of sectors * 512 bytes; 2048 sectors give 1 MiB without using that space.
    if (d.node) ShellStatus("truncate -s " + std::to_string(d.sectors * 512) + " '" + Node(d.name) + "'");
  }
  // Written through the sys/block link into the disk's sys/devices folder, so Disk for that disk
  // must come first; otherwise mkdir -p would make a plain sys/block folder instead.
  void Partition(const std::string& disk, const std::string& name, int number, uint64_t start,
                 uint64_t sectors, const std::string& devno) {
    std::string dir = root + "/sys/block/" + disk + "/" + name;
    WriteTextFile(dir + "/partition", std::to_string(number));
    WriteTextFile(dir + "/start", std::to_string(start));
    WriteTextFile(dir + "/size", std::to_string(sectors));
    WriteTextFile(dir + "/dev", devno);
  }
  std::string Node(const std::string& name) const { return root + "/dev/" + name; }

  // folder is declared before root so the temporary folder exists when root takes its path.
  TempDir folder{"vantomir-enum"};
  std::string root = folder.str();
};

}  // namespace testsupport
