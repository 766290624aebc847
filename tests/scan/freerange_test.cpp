// A disk whose partitions have no device nodes of their own (a loop device attached without
// partition scanning, or a disk node alone): its NTFS partition is found from the table and the
// free space behind it begins where the partition's entry ends, not where the volume's own size
// ends (one sector short of it: the backup boot sector lives in the partition's last sector).
// Scanning that free range lists no volume before it.
#include <gtest/gtest.h>

#include <string>

#include "core/cfgtable.h"
#include "core/config.h"
#include "parsefilesystem/enumerate.h"
#include "parsefilesystem/ntfsscanlists.h"
#include "scantestutil.h"
#include "sources/filestore.h"
#include "sources/filetype.h"
#include "sources/linuxblock.h"
#include "sources/sourcelists.h"
#include "sources/storetestutil.h"
#include "support/fakesystem.h"
#include "support/loopdevice.h"
#include "support/tempdir.h"
#include "support/tools.h"

namespace {

using testsupport::Shell;

constexpr UINT64 kPartStart = 2048;
constexpr UINT64 kPartSectors = 122880;                              // 60 MiB of NTFS
constexpr UINT64 kDiskSectors = kPartStart + kPartSectors + 110000;  // a free tail over 50 MiB

class FreeRangeBehindAPartition : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* tool : {"sfdisk", "mkntfs"})
      if (!testsupport::HaveTool(tool)) GTEST_SKIP() << tool << " is not installed";
    storetest::LoadConfig();
    InitFileTypeTable();
    SetCfgValue(SoftCfgTable, u"Default-ParseFileSys:", u"1");
    ResetNtfsScanLists();
    image = work.str() + "/disk.img";
    const std::string vol = work.str() + "/vol.img";
    ASSERT_TRUE(Shell("truncate -s " + std::to_string(kDiskSectors * 512) + " " + image));
    ASSERT_TRUE(Shell("printf 'start=" + std::to_string(kPartStart) +
                      ", size=" + std::to_string(kPartSectors) + ", type=7\\n' | sfdisk -q " + image));
    ASSERT_TRUE(Shell("truncate -s " + std::to_string(kPartSectors * 512) + " " + vol +
                      " && mkntfs -F -q -Q -L DATA " + vol + " >/dev/null 2>&1"));
    ASSERT_TRUE(Shell("dd if=" + vol + " of=" + image + " bs=512 seek=" + std::to_string(kPartStart) +
                      " conv=notrunc status=none"));
  }
  void TearDown() override {
    SetSourceLists({}, {});
    SetSystemBlockRoot("");
    EndParsingScan();
  }

  // The disk at node as the device page lists it: the partition the table names and the free
  // range behind it; then that range scanned as the page scans it.
  void CheckDisk(const std::string& node) {
    uint32_t state = SCAN_RUNNING;
    PartInfoVector disks, parts;
    ASSERT_TRUE(EnumerateStorage(*SystemBlockView(), &state, disks, parts));
    const CString path = CString::FromUtf8(node);
    const PartInfo *partition = nullptr, *range = nullptr;
    for (const PartInfo& p : parts) {
      if (p.devicePath != path) continue;
      if (p.fsCode == FS_NTFS) partition = &p;
      if (p.kind == PART_KIND_RAWRANGE && p.firstSector > kPartStart) range = &p;
    }
    ASSERT_NE(partition, nullptr);
    EXPECT_EQ(partition->firstSector, kPartStart);
    EXPECT_EQ(partition->sectorCount, kPartSectors);
    ASSERT_NE(range, nullptr);
    EXPECT_EQ(range->firstSector, kPartStart + kPartSectors);
    EXPECT_EQ(range->diskStartSector, kPartStart + kPartSectors);
    EXPECT_EQ(range->sectorCount, kDiskSectors - kPartStart - kPartSectors);

    SetSourceLists(disks, parts);
    PartInfoVector inside;
    EXPECT_FALSE(ListDiskPartitions(*range, inside));
    auto job = MakeScanJob(*range, MODE_DEEP);
    job->param.options[OPT_SHOW_WHILE_SCANNING] = 0;
    ASSERT_TRUE(RunScanJob(job));
    ASSERT_TRUE(WaitScanEnd());
    EXPECT_EQ(job->state.load(), SCAN_FINISHED);
    FileStore& store = TheFileStore();
    auto guard = store.Lock();
    for (DWORD s = FIRST_PART_SOURCE; s < store.SourceCount(); ++s)
      if (const PartInfo* p = store.SourceRecord(s); p && p->fsCode != FS_FOUNDFILES)
        ADD_FAILURE() << "the free range lists a volume at " << p->firstSector;
  }

  testsupport::TempDir work{"freerange"};
  std::string image;
};

// A disk node alone, in a fake system tree: no partition node beside it.
TEST_F(FreeRangeBehindAPartition, StartsWhereTheEntryEndsOnADiskWithoutPartitionNodes) {
  testsupport::FakeSystem sys;
  sys.Disk({"sdf", "pci0000:00/0000:00:17.0/ata2/host1/target1:0:0/1:0:0:0/block", "ATA", "Spare", "8:80",
            kDiskSectors});
  ASSERT_TRUE(Shell("cp " + image + " '" + sys.Node("sdf") + "'"));
  SetSystemBlockRoot(sys.root);
  CheckDisk(sys.Node("sdf"));
}

// A real loop device attached without partition scanning, as the system lists it.
TEST_F(FreeRangeBehindAPartition, StartsWhereTheEntryEndsOnALoopDeviceWithoutPartitionScanning) {
  testsupport::LoopDevice loop(image, true, 512);
  if (loop.node.empty()) GTEST_SKIP() << "no loop device could be attached here";
  CheckDisk(loop.node);
}

}  // namespace
