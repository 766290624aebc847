// What the block view tells about a device beyond its listing, on a fake sysfs tree: a loop
// device's identity names its backing file's inode, and a disk counts as mounted writable
// through its partitions' mounts.

#include "sources/linuxblock.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cstdio>
#include <string>

#include "support/fakesystem.h"
#include "support/files.h"

namespace {

using testsupport::FakeSystem;
using testsupport::ShellStatus;
using testsupport::WriteTextFile;

// sysfs's device-number links, which the view follows from an open node's st_rdev.
void DevLink(FakeSystem& sys, const std::string& devno, const std::string& target) {
  ShellStatus("mkdir -p '" + sys.root + "/sys/dev/block' && ln -sfn '" + target + "' '" + sys.root +
              "/sys/dev/block/" + devno + "'");
}

TEST(LoopIdentity, AnotherFileAttachedUnderTheSamePathIsAnotherMedium) {
  FakeSystem sys;
  sys.Disk({"loop0", "virtual/block", "", "", "7:0", 2048});
  DevLink(sys, "7:0", sys.root + "/sys/block/loop0");
  WriteTextFile(sys.root + "/sys/block/loop0/loop/backing_file", "/images/card.img");
  const std::string image = sys.root + "/images/card.img";
  WriteTextFile(image, "first card");
  LinuxBlockView view(sys.root);
  const DeviceIdentity scanned = view.IdentityOf(makedev(7, 0), 2048 * 512);
  EXPECT_EQ(scanned.serial, "/images/card.img");
  struct stat st;
  ASSERT_EQ(::stat(image.c_str(), &st), 0);
  EXPECT_EQ(scanned.fileIno, uint64_t(st.st_ino));
  EXPECT_EQ(scanned.fileDev, uint64_t(st.st_dev));

  const struct {
    const char* what;
    std::string change;  // shell command run in the fake root
    bool same;
  } cases[] = {
      {"the same file attached again", "true", true},
      {"another file moved to the path", "echo second > images/new.img && mv images/new.img images/card.img",
       false},
      {"the file gone from the path", "rm images/card.img", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(ShellStatus("cd '" + sys.root + "' && " + c.change), 0);
    EXPECT_EQ(scanned.SameDevice(view.IdentityOf(makedev(7, 0), 2048 * 512)), c.same);
  }
}

TEST(WritableMount, ADiskIsMountedThroughItsPartitions) {
  FakeSystem sys;
  sys.Disk({"sdb", "pci0000:00/usb1/1-1/host0/target0:0:0/0:0:0:0/block", "Card", "Reader", "8:16", 200000});
  sys.Partition("sdb", "sdb1", 1, 2048, 100000, "8:17");
  sys.Partition("sdb", "sdb2", 2, 102048, 90000, "8:18");
  DevLink(sys, "8:16", sys.root + "/sys/block/sdb");
  DevLink(sys, "8:17", sys.root + "/sys/block/sdb/sdb1");
  DevLink(sys, "8:18", sys.root + "/sys/block/sdb/sdb2");
  const std::string root = "22 1 252:1 / / rw,relatime - ext4 /dev/vda1 rw\n";
  const struct {
    const char* what;
    std::string mountinfo;
    bool disk, part1, part2;
  } cases[] = {
      {"nothing of it mounted", root, false, false, false},
      {"its first partition mounted writable",
       root + "40 22 8:17 / /media/card rw,nosuid - vfat /dev/sdb1 rw\n", true, true, false},
      {"mounted read-only", root + "40 22 8:17 / /media/card ro,nosuid - vfat /dev/sdb1 ro\n", false, false,
       false},
      {"a read-only file system under a writable mount",
       root + "40 22 8:18 / /media/b rw shared:5 - vfat /dev/sdb2 ro,fmask=0022\n", false, false, false},
      {"a writable mount with optional fields",
       root + "40 22 8:18 / /media/b rw shared:5 - vfat /dev/sdb2 rw\n", true, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    WriteTextFile(sys.root + "/proc/self/mountinfo", c.mountinfo);
    LinuxBlockView view(sys.root);
    EXPECT_EQ(view.InWritableMount(makedev(8, 16)), c.disk);
    EXPECT_EQ(view.InWritableMount(makedev(8, 17)), c.part1);
    EXPECT_EQ(view.InWritableMount(makedev(8, 18)), c.part2);
  }
}

}  // namespace
