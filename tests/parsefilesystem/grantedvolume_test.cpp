// A FAT32 volume the process may not open, read through the descriptor a stand-in disk service
// lends over a private bus: the listing shows its free space as unknown, and once access is lent
// the volume is read again, so its existing and deleted files are parsed with their names, not
// only carved. The child that reads is really refused the node.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "fattestutil.h"
#include "parsefilesystem/enumerate.h"
#include "sources/deviceaccess.h"
#include "support/fakesystem.h"
#include "support/fakeudisks.h"
#include "support/langfiles.h"
#include "support/refuseopen.h"

using namespace fattest;

namespace {

using testsupport::DiskSpec;
using testsupport::FakeSystem;

class GrantedVolumeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to own the node";
    if (!HaveTool("mkfs.fat") || !HaveTool("mcopy")) GTEST_SKIP() << "mkfs.fat or mtools missing";
    if (!testsupport::FakeUDisks::Available()) GTEST_SKIP() << "dbus-daemon is not installed";
    ASSERT_TRUE(udisks.StartBus());
    EnableParsing();
    // The advice is read from the shipped English texts.
    for (const auto& [key, text] : langfiles::Load("EN")) AddLangLine(CString(key + u":" + text));
    LangTableLoaded = TRUE;
    setenv("MTOOLS_SKIP_CHECK", "1", 1);
    const std::string usb = "pci0000:00/0000:00:14.0/usb2/2-1/2-1:1.0/host6/target6:0:0/6:0:0:0/block";
    sys.Disk({"sdc", usb, "Generic ", "Flash Disk      ", "8:32", 2048 + 81920});
    sys.Partition("sdc", "sdc1", 1, 2048, 81920, "8:33");
    node = sys.Node("sdc1");
    ASSERT_EQ(ShellStatus("mkfs.fat -F 32 -n PHOTOS -C '" + node + "' 40960"), 0);
    const std::string src = dir / "src";
    ASSERT_EQ(ShellStatus("mkdir -p '" + src + "/Trip' && echo kept > '" + src +
                          "/Trip/KEEP.TXT' && echo gone > '" + src + "/GONE.TXT'"),
              0);
    ASSERT_EQ(ShellStatus("mcopy -s -i '" + node + "' '" + src + "/Trip' '" + src + "/GONE.TXT' ::/"), 0);
    ASSERT_EQ(ShellStatus("mdel -i '" + node + "' ::/GONE.TXT"), 0);
    ::chmod(sys.root.c_str(), 0755);
    ASSERT_EQ(::chmod(node.c_str(), 0600), 0);
  }
  FakeSystem sys;
  TempDir dir;
  std::string node;
  testsupport::FakeUDisks udisks;
};

// Exit codes say which step failed.
enum Step {
  kRefuseFailed = 10,
  kNoService,
  kNotListed,
  kListedAsReadable,
  kNotGranted,
  kNotReadAgain,
  kNotParsed,
  kNamesMissing,
  kEndOfScanOpen,
  kReadWithoutGrant,
};

TEST_F(GrantedVolumeTest, LentAccessReadsTheVolumeWhole) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The child runs its own bus (set up again in it) and ends it before it leaves.
  auto finish = [&](int code) {
    udisks.Shutdown();
    std::_Exit(code);
  };
  auto run = [&] {
    // Root under a device policy: blkid, which opens without O_DIRECT, still names the file
    // system (as udev's data does for a user), but no open for reading sectors succeeds.
    if (!testsupport::RefuseDirectOpens()) finish(kRefuseFailed);
    if (!udisks.StartService("sdc1", node)) finish(kNoService);
    LinuxBlockView view(sys.root);
    uint32_t state = SCAN_RUNNING;
    PartInfoVector disks, parts;
    EnumerateStorage(view, &state, disks, parts);
    const CString path = CString::FromUtf8(node);
    PartInfo volume;
    for (const PartInfo& p : parts)
      if (p.kind == PART_KIND_VOLUME && p.devicePath == path) volume = p;
    if (volume.devicePath.IsEmpty()) finish(kNotListed);
    // The listing could not read it: its free space is unknown, not "0 free".
    if (!volume.freeUnknown || volume.fsCode != FS_NONE || volume.fsName != u"FAT32")
      finish(kListedAsReadable);
    // The password prompt dismissed: nothing is lent, the volume still cannot be read, and the
    // user is told how to get access.
    udisks.refusal = testsupport::FakeUDisks::kDismissed;
    CString message;
    if (EnsureDeviceReadable(path, &message) || message.Find(u"refused") < 0 || RereadVolumeInfo(volume) ||
        !volume.freeUnknown)
      finish(kReadWithoutGrant);
    udisks.refusal = nullptr;
    if (!EnsureDeviceReadable(path, nullptr)) finish(kNotGranted);
    if (!RereadVolumeInfo(volume) || volume.fsCode != FS_FAT32 || volume.freeUnknown ||
        volume.freeSectors == 0 || volume.freeSectors >= volume.sectorCount || volume.bootSector[510] != 0x55)
      finish(kNotReadAgain);
    // The volume's own parse, as the scan starts it.
    ScanState scan{SCAN_RUNNING};
    FreeFilesOnExit guard{volume};
    if (!ParseFat(&scan, volume)) finish(kNotParsed);
    bool kept = false, deleted = false;
    for (const auto& [name, item] : ListByPath(volume)) {
      kept = kept || (name == "Trip/KEEP.TXT" && !item.record->IsDeleted());
      deleted = deleted || (name.find("ONE.TXT") != std::string::npos && item.record->IsDeleted());
    }
    if (!kept || !deleted) finish(kNamesMissing);
    // The end of the scan opens the volume again by its name.
    DeviceHandle again;
    BYTE sector[512] = {};
    if (!OpenDeviceFile(path, again, TRUE) || !ReadSectors(again, sector, 0, 1) || sector[510] != 0x55)
      finish(kEndOfScanOpen);
    udisks.StopService();
    if (udisks.modes != std::vector<std::string>{"r", "r"}) finish(kNotGranted);
    finish(0);
  };
  EXPECT_EXIT(run(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
