// Enumeration against a fake sysfs/dev/mountinfo tree (USB stick, NVMe, a virtio disk with a file
// system and no table, missing and unreadable nodes, gaps), the source lists built from it, the worker's stop
// and exclusion, and a real loop device where the machine allows it.

#include "parsefilesystem/enumerate.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "core/scanshared.h"
#include "core/trace.h"
#include "core/uihooks.h"
#include "fattestutil.h"
#include "fixtures/exfatwriter.h"
#include "ntfstestutil.h"
#include "parsefilesystem/bootsector.h"
#include "support/fakesystem.h"
#include "support/refuseopen.h"
#include "support/tempdir.h"
#include "support/tools.h"

namespace {

using testsupport::ShellStatus;

using testsupport::DiskSpec;
using testsupport::FakeSystem;

void WriteFile(const std::string& path, const std::string& text) { testsupport::WriteTextFile(path, text); }

void PutMbr(const std::string& path, uint8_t type, uint32_t start) {
  std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
  uint8_t s[512] = {};
  s[450] = type;
  std::memcpy(s + 454, &start, 4);
  s[510] = 0x55;
  s[511] = 0xAA;
  f.write(reinterpret_cast<char*>(s), 512);
}

std::vector<std::pair<DWORD, PartInfoVector>> g_searches;
void SpyMbrSearch(const PartInfo& disk, PartInfoVector& gaps, PartInfoVector& out) {
  g_searches.emplace_back(disk.diskNumber, gaps);
  PartInfo found = gaps.front();
  found.kind = PART_KIND_RAWPART;
  out.push_back(found);
}

// Steps without the file-system code: the MBR search is watched, nothing recognises a volume
// beyond what the system's probe names.
class SpySteps : public EnumerationSteps {
 public:
  void FindLostParts(bool gpt, const PartInfo& disk, DeviceHandle&, PartInfoVector& freeRanges,
                     PartInfoVector& out) const override {
    if (!gpt) SpyMbrSearch(disk, freeRanges, out);
  }
  BOOL DetectVolumeFs(DeviceHandle&, PartInfo&, DWORD*) const override { return FALSE; }
  BOOL FillVolumeInfo(DeviceHandle&, PartInfo&) const override { return FALSE; }
};

constexpr uint64_t GiB = 2097152;  // sectors

// The tree of the first test: an NVMe stick-sized disk with exFAT on the whole disk, an
// internal SATA disk with NTFS and free space behind it, a disk whose node is missing, a USB
// stick (mounted FAT32 and an unformatted partition), a small USB disk with two FAT16 volumes
// and gaps either side of the threshold, a disk with a 0x42 table, and devices to leave out.
class EnumerationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_searches.clear();

    sys.Disk({"nvme0n1", "pci0000:00/0000:00:1d.0/0000:3d:00.0/nvme/nvme0", "0x144d", "Fast NVMe 970",
              "259:0", 131072, true});
    ASSERT_EQ(ShellStatus("mkfs.exfat -L FASTNV '" + sys.Node("nvme0n1") + "'"), 0);

    sys.Disk({"sda", "pci0000:00/0000:00:17.0/ata1/host0/target0:0:0/0:0:0:0/block", "ATA     ",
              "Samsung SSD 860 ", "8:0", 500 * GiB, true});
    PutMbr(sys.Node("sda"), 0x07, 2048);
    sys.Partition("sda", "sda1", 1, 2048, 400 * GiB, "8:1");
    ASSERT_EQ(ShellStatus("truncate -s 16M '" + sys.Node("sda1") + "' && mkfs.ntfs -F -f -Q -q -L SYSTEM '" +
                          sys.Node("sda1") + "'"),
              0);

    sys.Disk({"sdb", "pci0000:00/0000:00:17.0/ata2/host1/target1:0:0/1:0:0:0/block", "ATA", "Gone", "8:16",
              GiB, false, false});

    const std::string usb = "pci0000:00/0000:00:14.0/usb2/2-1/2-1:1.0/host6/target6:0:0/6:0:0:0/block";
    sys.Disk({"sdc", usb, "Generic ", "Flash Disk      ", "8:32", 100 * GiB});
    sys.Partition("sdc", "sdc1", 1, 2048, 90 * GiB, "8:33");
    sys.Partition("sdc", "sdc2", 2, 2048 + 90 * GiB, GiB, "8:34");
    ASSERT_EQ(ShellStatus("mkfs.fat -F 32 -i DEADBEEF -n STICK -C '" + sys.Node("sdc1") + "' 40960"), 0);
    ASSERT_EQ(ShellStatus("truncate -s 1M '" + sys.Node("sdc2") + "'"), 0);
    WriteFile(sys.root + "/proc/self/mountinfo",
              "22 1 254:0 / / rw - ext4 /dev/vda rw\n"
              "40 22 8:33 / /media/my\\040stick rw,nosuid - vfat /dev/sdc1 rw\n"
              "41 22 8:33 /sub /srv/bind rw - vfat /dev/sdc1 rw");
    ShellStatus("mkdir -p '" + sys.root + "/media/my stick'");

    const std::string usb2 = "pci0000:00/0000:00:14.0/usb2/2-2/2-2:1.0/host7/target7:0:0/7:0:0:0/block";
    sys.Disk({"sdd", usb2, "Kingston", "DT 101", "8:48", 2048 + 1000000 + 102400 + 500000 + 102401});
    sys.Partition("sdd", "sdd1", 1, 2048, 1000000, "8:49");
    sys.Partition("sdd", "sdd2", 2, 2048 + 1000000 + 102400, 500000, "8:50");
    ASSERT_EQ(ShellStatus("mkfs.fat -F 16 -i 12345678 -n SMALL -C '" + sys.Node("sdd1") + "' 20480"), 0);
    ASSERT_EQ(ShellStatus("mkfs.fat -F 16 -C '" + sys.Node("sdd2") + "' 20480"), 0);

    sys.Disk(
        {"sde", "pci0000:00/0000:00:17.0/ata3/host2/target2:0:0/2:0:0:0/block", "ATA", "Odd", "8:64", GiB});
    PutMbr(sys.Node("sde"), 0x42, 2048);

    // A virtual machine's disk: ext4 on the whole disk, no partition table, mounted at "/".
    sys.Disk({"vda", "pci0000:00/0000:00:02.0/virtio1/block", "0x1af4", "", "254:0", 131072});
    ASSERT_EQ(ShellStatus("mkfs.ext4 -q -F -L ROOTFS '" + sys.Node("vda") + "'"), 0);

    // Left out: an unattached loop device, an optical drive, a compressed RAM disk.
    sys.Disk({"loop0", "virtual/block", "", "", "7:0", 2048});
    sys.Disk(
        {"sr0", "pci0000:00/0000:00:17.0/ata4/host3/target3:0:0/3:0:0:0/block", "HL", "DVD", "11:0", 2048});
    sys.Disk({"zram0", "virtual/block", "", "", "251:0", 2048});
    view = std::make_unique<LinuxBlockView>(sys.root);
  }
  FakeSystem sys;
  std::unique_ptr<LinuxBlockView> view;
  SpySteps steps;
};

TEST_F(EnumerationTest, ListsDisksVolumesGapsAndWholeDisks) {
  uint32_t state = SCAN_RUNNING;
  PartInfoVector disks, parts;
  // The progress shown meanwhile, taken as the progress dialog takes it.
  std::vector<ProgressEnumRecord> shown;
  std::atomic<bool> listing{true};
  std::thread taker([&] {
    ProgressEnumRecord r;
    while (listing.load()) {
      if (!TakeProgress(&r))
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      else if (r.kind == PROGRESS_DEVICE_ENUM)
        shown.push_back(r);
    }
  });
  const BOOL listed = EnumerateStorage(*view, &state, disks, parts, steps);
  listing = false;
  taker.join();
  ASSERT_TRUE(listed);
  // Each volume shown is named by its node, never by its synthetic drive letter; a node too long
  // for the field (a test's lies in a temporary folder) keeps its end.
  ASSERT_FALSE(shown.empty());
  for (const ProgressEnumRecord& r : shown) {
    ASSERT_GE(r.volumeCount, 1u);
    ASSERT_LE(r.volumeCount, parts.size());
    const std::string node = CString(r.deviceNode).ToUtf8();
    const std::string want = parts[r.volumeCount - 1].devicePath.ToUtf8();
    SCOPED_TRACE(want);
    if (want.size() <= 60) {
      EXPECT_EQ(node, want);
    } else {
      EXPECT_EQ(CString(r.deviceNode).GetLength(), 60);
      EXPECT_EQ(node, "\u2026" + want.substr(want.size() - 59));
    }
  }

  // Disks: numbered by sorted kernel name; the missing sdb leaves a hole.
  struct DiskWant {
    DWORD number;
    std::string name;
    uint64_t sectors;
    DWORD usb, trim;
    const char16_t* diskName;  // null: the device path (no model known)
  };
  const DiskWant wantDisks[] = {
      {0, "nvme0n1", 131072, 0, 1, u"Fast NVMe 970"},
      {1, "sda", 500 * GiB, 0, 1, u"ATA Samsung SSD 860"},
      {3, "sdc", 100 * GiB, 1, 0, u"Generic Flash Disk"},
      {4, "sdd", 1706849, 1, 0, u"Kingston DT 101"},
      {5, "sde", GiB, 0, 0, u"ATA Odd"},
      {6, "vda", 131072, 0, 0, nullptr},  // virtio: the vendor file holds a PCI id, not a name
  };
  ASSERT_EQ(disks.size(), std::size(wantDisks));
  for (size_t i = 0; i < disks.size(); ++i) {
    SCOPED_TRACE(wantDisks[i].name);
    EXPECT_EQ(disks[i].kind, DWORD(PART_KIND_DISK));
    EXPECT_EQ(disks[i].diskNumber, wantDisks[i].number);
    EXPECT_EQ(disks[i].devicePath, CString::FromUtf8(sys.Node(wantDisks[i].name)));
    EXPECT_EQ(disks[i].sectorCount, wantDisks[i].sectors);
    EXPECT_EQ(disks[i].deviceSectors, wantDisks[i].sectors);
    EXPECT_EQ(disks[i].isUsb, wantDisks[i].usb);
    EXPECT_EQ(disks[i].trimEnabled, wantDisks[i].trim);
    EXPECT_EQ(disks[i].diskName, wantDisks[i].diskName ? CString(wantDisks[i].diskName)
                                                       : CString::FromUtf8(sys.Node(wantDisks[i].name)));
  }

  // Volumes first, then each disk's gaps or found partitions, then disks without entries.
  struct PartWant {
    DWORD kind, disk;
    std::string node;
    uint64_t diskStart, first, sectors;
    const char16_t* fsName;
    DWORD fsCode;
    const char16_t* label;
    const char16_t* caption;
  };
  const uint64_t sdcTail = 2048 + 90 * GiB;
  const PartWant wantParts[] = {
      {1, 0, "nvme0n1", 0, 0, 131072, u"exFAT", FS_EXFAT, u"FASTNV", u"FASTNV (nvme0n1 exFAT)"},
      {1, 1, "sda1", 2048, 0, 400 * GiB, u"NTFS", FS_NTFS, u"SYSTEM", u"SYSTEM (sda1 NTFS)"},
      {1, 3, "sdc1", 2048, 0, 90 * GiB, u"FAT32", FS_FAT32, u"STICK", u"STICK (/media/my stick FAT32)"},
      {1, 4, "sdd1", 2048, 0, 1000000, u"FAT", FS_FAT16, u"SMALL", u"SMALL (sdd1 FAT)"},
      {1, 4, "sdd2", 1104448, 0, 500000, u"FAT", FS_FAT16, u"", nullptr},
      {1, 6, "vda", 0, 0, 131072, u"ext4", FS_NONE, u"ROOTFS", u"ROOTFS (/ ext4)"},  // no table
      {3, 1, "sda", 2048 + 400 * GiB, 2048 + 400 * GiB, 100 * GiB - 2048, u"", 0, u"",
       nullptr},  // from the lost-partition search
      {2, 3, "sdc", sdcTail, sdcTail, 100 * GiB - sdcTail, u"", 0, u"", nullptr},  // USB: the gap itself
      {2, 4, "sdd", 1604448, 1604448, 102401, u"", 0, u"", nullptr},  // 102,401 listed; 102,400 not
      {2, 5, "sde", 0, 0, GiB, u"", 0, u"", nullptr},                 // 0x42: whole disk only
  };
  ASSERT_EQ(parts.size(), std::size(wantParts));
  for (size_t i = 0; i < parts.size(); ++i) {
    const PartWant& w = wantParts[i];
    SCOPED_TRACE(w.node);
    EXPECT_EQ(parts[i].kind, w.kind);
    EXPECT_EQ(parts[i].diskNumber, w.disk);
    EXPECT_EQ(parts[i].devicePath, CString::FromUtf8(sys.Node(w.node)));
    EXPECT_EQ(parts[i].diskStartSector, w.diskStart);
    EXPECT_EQ(parts[i].firstSector, w.first);
    EXPECT_EQ(parts[i].sectorCount, w.sectors);
    EXPECT_EQ(parts[i].fsName, CString(w.fsName));
    EXPECT_EQ(parts[i].fsCode, w.fsCode);
    if (w.kind == PART_KIND_VOLUME) {
      EXPECT_EQ(parts[i].volumePath, parts[i].devicePath);
      EXPECT_EQ(parts[i].hasDriveLetter, 1u);
      EXPECT_NE(parts[i].driveLetter, 0);
      if (*w.label) {
        EXPECT_EQ(parts[i].label, CString(w.label));
      }
      if (w.caption) {
        EXPECT_EQ(parts[i].caption, CString(w.caption));
      }
    } else {
      EXPECT_TRUE(parts[i].volumePath.IsEmpty());
    }
  }
  // A range or a found partition is scanned as an area of its disk: the volumes of that disk it
  // lists are the ones inside it, none of the healthy volumes ahead of it.
  SetSourceLists(disks, parts);
  for (const PartInfo& p : parts) {
    if (p.kind == PART_KIND_VOLUME) continue;
    PartInfoVector inside;
    EXPECT_FALSE(ListDiskPartitions(p, inside)) << p.devicePath.ToUtf8() << " at " << p.firstSector;
  }
  SetSourceLists({}, {});
  // Boot sectors are copied and serials read from them.
  EXPECT_EQ(parts[2].volumeSerial, 0xDEADBEEFu);
  EXPECT_EQ(parts[3].volumeSerial, 0x12345678u);
  EXPECT_EQ(std::memcmp(parts[1].bootSector + 3, "NTFS", 4), 0);
  // Only the mounted volume has free space and a mount point; the bind mount is not its place.
  EXPECT_GT(parts[2].freeSectors, 0u);
  EXPECT_EQ(parts[3].freeSectors, 0u);
  EXPECT_EQ(GetVolumeMountPoint(parts[2].volumePath), CString(u"/media/my stick"));
  EXPECT_EQ(GetVolumeMountPoint(parts[5].volumePath), CString(u"/"));
  EXPECT_GT(parts[5].freeSectors, 0u);
  EXPECT_TRUE(GetVolumeMountPoint(parts[3].volumePath).IsEmpty());
  // Every volume here could be read (or was mounted): none shows its free space as unknown.
  for (size_t i = 0; i < 6; ++i) EXPECT_EQ(parts[i].freeUnknown, 0u) << i;

  // The internal disk's free space went to the lost-partition search, once; the 0x42 disk did not.
  ASSERT_EQ(g_searches.size(), 1u);
  EXPECT_EQ(g_searches[0].first, 1u);
  ASSERT_EQ(g_searches[0].second.size(), 1u);
  EXPECT_EQ(g_searches[0].second[0].firstSector, 2048 + 400 * GiB);
  EXPECT_EQ(state, uint32_t(SCAN_RUNNING));  // the worker, not this step, writes the word
}

TEST_F(EnumerationTest, StopSkipsTheRemainingVolumesAndSearches) {
  uint32_t state = SCAN_STOP;
  PartInfoVector disks, parts;
  ASSERT_TRUE(EnumerateStorage(*view, &state, disks, parts, steps));
  EXPECT_EQ(disks.size(), 6u);
  EXPECT_TRUE(g_searches.empty());
  for (const PartInfo& p : parts) EXPECT_NE(p.kind, DWORD(PART_KIND_VOLUME));
}

using testsupport::DropRoot;
using testsupport::RefuseDirectOpens;

// A disk that cannot be opened is listed once, under its own name, sized by sysfs and with the
// errno that tells why; no range over all of it stands for an empty disk, and it is offered in
// every list mode that shows disks of its kind. Each way of refusal runs in a child, so it is real.
TEST_F(EnumerationTest, ADiskThatCannotBeOpenedIsListedWithItsReason) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give up or to be refused";
  ::chmod(sys.root.c_str(), 0755);
  ::chmod(sys.Node("vda").c_str(), 0600);
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct Case {
    const char* name;
    bool (*refuse)();
    int err;
    bool volumeProbed;  // blkid opens without O_DIRECT: only the policy case still sees ext4
  };
  const Case cases[] = {
      {"a user without permission", DropRoot, EACCES, false},
      {"root under a device policy", RefuseDirectOpens, EPERM, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto run = [&] {
      const std::string node = sys.Node("vda");
      if (!c.refuse()) std::_Exit(10);
      uint32_t state = SCAN_RUNNING;
      PartInfoVector disks, parts;
      if (!EnumerateStorage(*view, &state, disks, parts, steps)) std::_Exit(12);
      const CString path = CString::FromUtf8(node);
      const PartInfo* disk = nullptr;
      for (const PartInfo& d : disks)
        if (d.devicePath == path) disk = &d;
      if (!disk || disk->sectorCount != 131072) std::_Exit(13);
      if (disk->diskName.Find(u"[") >= 0 || GetDeviceAccessError(path) != c.err) std::_Exit(14);
      bool volume = false, range = false;
      for (const PartInfo& p : parts) {
        if (p.devicePath != path) continue;
        volume = volume || p.kind == PART_KIND_VOLUME;
        range = range || p.kind == PART_KIND_RAWRANGE;
      }
      if (volume != c.volumeProbed || range) std::_Exit(15);
      SetSourceLists(disks, parts);
      // Offered once in the volume modes (1, 4) too, and not among the USB devices (3).
      for (int mode : {0, 1, 2, 3, 4}) {
        PartInfoVector list;
        BuildSourceList(list, mode);
        const auto shown = std::count_if(list.begin(), list.end(), [&](const PartInfo& p) {
          return p.kind == PART_KIND_DISK && p.devicePath == path && p.offered;
        });
        if (shown != (mode == 3 ? 0 : 1)) std::_Exit(20 + mode);
      }
      std::_Exit(0);
    };
    EXPECT_EXIT(run(), ::testing::ExitedWithCode(0), "");
  }
}

// A progress "dialog" that lets the test press Stop.
std::atomic<uint32_t*> g_dialogWord{nullptr};
std::atomic<bool> g_stopPressed{false};
BOOL TestShow(uint32_t* word, HWND) {
  g_dialogWord = word;
  return TRUE;
}
BOOL TestClose() {
  for (;;) {
    uint32_t s = std::atomic_ref<uint32_t>(*g_dialogWord.load()).load();
    if (s == SCAN_STOP || s == SCAN_FINISHED) return s == SCAN_FINISHED && !g_stopPressed;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

std::atomic<bool> g_searchEntered{false}, g_searchRelease{false};
class BlockingSteps : public SpySteps {
 public:
  void FindLostParts(bool gpt, const PartInfo& disk, DeviceHandle& h, PartInfoVector& freeRanges,
                     PartInfoVector& out) const override {
    if (gpt) return;
    g_searchEntered = true;
    while (!g_searchRelease) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    SpySteps::FindLostParts(gpt, disk, h, freeRanges, out);
  }
};

TEST_F(EnumerationTest, RefreshIsExclusiveAndWaitsForAStoppedWorker) {
  UpperLayerHooks ui;
  ui.showProgressDlg = TestShow;
  ui.closeProgressDlg = TestClose;
  SetUpperLayerHooks(ui);
  const BlockingSteps blocking;
  SetSystemBlockRoot(sys.root);
  const int32_t threads0 = LiveThreadCount;

  BOOL first = TRUE;
  std::thread caller([&] {
    PartInfoVector list;
    first = RefreshSourceList(list, 0, blocking);
  });
  while (!g_searchEntered) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  EXPECT_EQ(LiveThreadCount - threads0, 1);

  PartInfoVector second;
  EXPECT_FALSE(RefreshSourceList(second, 0, blocking));  // refused while the first runs
  PartInfoVector copy;
  EXPECT_FALSE(CopyPartList(copy));  // emptied at the start, not half built

  g_stopPressed = true;
  std::atomic_ref<uint32_t>(*g_dialogWord.load()).store(SCAN_STOP);
  g_searchRelease = true;
  caller.join();
  EXPECT_FALSE(first);
  // The worker has ended and replaced both lists as a whole.
  EXPECT_EQ(LiveThreadCount, threads0);
  EXPECT_TRUE(CopyDiskList(copy));
  EXPECT_EQ(copy.size(), 6u);
  EXPECT_TRUE(CopyPartList(copy));
  EXPECT_EQ(copy.size(), 10u);

  // Unhindered, with WinPE only USB entries are offered.
  g_stopPressed = false;
  const int oldMode = RecoveryMode;
  RecoveryMode = MODE_WINPE;
  PartInfoVector list;
  EXPECT_TRUE(RefreshSourceList(list, 0, blocking));
  for (const PartInfo& p : list) {
    if (p.offered) {
      EXPECT_EQ(p.isUsb, 1u);
    }
  }
  RecoveryMode = oldMode;
  SetSystemBlockRoot("");
  SetSourceLists({}, {});
}

// The number a tool printed after label, 0 when it printed none.
uint64_t ToolNumber(const std::string& out, const std::string& label) {
  const size_t at = out.find(label);
  return at == std::string::npos ? 0 : std::strtoull(out.c_str() + at + label.size(), nullptr, 10);
}

// Free sectors as the file system's own tools count them: dump.exfat reads the allocation
// bitmap; fsck.fat walks the FAT ("N files, used/total clusters").
uint64_t ExfatToolFreeSectors(const std::string& node) {
  const std::string out = testsupport::ShellOutput("dump.exfat '" + node + "'");
  return ToolNumber(out, "Free Clusters:") * ToolNumber(out, "Cluster size:") / 512;
}
uint64_t FatToolFreeSectors(const std::string& node) {
  const std::string out = testsupport::ShellOutput("fsck.fat -n -v '" + node + "'");
  const size_t files = out.rfind(" files, ");
  if (files == std::string::npos) return 0;
  char* end = nullptr;
  const uint64_t used = std::strtoull(out.c_str() + files + 8, &end, 10);
  const uint64_t total = std::strtoull(end + 1, nullptr, 10);
  return (total - used) * ntfstest::ReadAt(node, 13, 1)[0];
}

std::vector<uint8_t> Le32Bytes(uint32_t v) {
  return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
}

// Cuts the node inside its first FAT: the table can no longer be read whole.
void CutInsideFirstFat(const std::string& node) {
  const std::vector<uint8_t> boot = ntfstest::ReadAt(node, 0, 512);
  ::truncate(node.c_str(), off_t(Le16(&boot[14]) + 2) * 512);
}

// FSInfo's free-cluster count of a FAT32 node.
void SetFsInfoFreeCount(const std::string& node, uint32_t count) {
  const std::vector<uint8_t> boot = ntfstest::ReadAt(node, 0, 512);
  ntfstest::PatchFile(node, uint64_t(Le16(&boot[48])) * 512 + 488, Le32Bytes(count));
}

// An exFAT volume with files written into it: a folder, a contiguous and a chained file, and a
// deleted one whose clusters are free again.
bool AddExfatFiles(const std::string& node) {
  exfatfixture::ExfatWriter w(node);
  const uint32_t dir = w.AddDir(w.Root(), "Photos");
  w.AddFile(dir, "a.jpg", std::vector<uint8_t>(300000, 0xA5), true);
  w.AddFile(w.Root(), "b.bin", std::vector<uint8_t>(70000, 0x5A), false);
  w.AddFile(w.Root(), "gone.bin", std::vector<uint8_t>(90000, 0x11), true);
  w.Delete(w.Root(), "gone.bin");
  w.Save();
  return true;
}

// Sets the bitmap's bits past the last cluster: they stand for no cluster.
void SetBitsPastLastCluster(const std::string& node) {
  const std::string out = testsupport::ShellOutput("dump.exfat '" + node + "'");
  const uint64_t clusters = ToolNumber(out, "Cluster Count:");
  const uint64_t bitmap = ToolNumber(out, "Bitmap start cluster:");
  const std::vector<uint8_t> boot = ntfstest::ReadAt(node, 0, 512);
  const uint64_t at = (Le32(&boot[88]) + ((bitmap - 2) << boot[109])) * 512 + clusters / 8;
  const uint8_t last = ntfstest::ReadAt(node, at, 1)[0];
  ntfstest::PatchFile(node, at, {uint8_t(last | ~((1u << (clusters % 8)) - 1))});
}

// exFAT on 4096-byte sectors, as mkfs.exfat formats a device of that sector size: only through a
// loop device, so only where one can be attached.
bool MakeExfatOn4kSectors(const std::string& node) {
  if (::geteuid() != 0 || !testsupport::HaveTool("losetup")) return false;
  const std::string loop =
      TrimBlanks(testsupport::ShellOutput("losetup -b 4096 -f --show '" + node + "' 2>/dev/null"));
  if (loop.empty()) return false;
  const bool made = testsupport::Shell("mkfs.exfat -L BIGSECT " + loop);
  testsupport::Shell("losetup -d " + loop);
  return made;
}

// Unmounted volumes, read with the file-system steps the program runs: the free space listed is
// what the volume's own allocation data says, as the file system's tools count it. Damage that
// leaves the count readable elsewhere keeps it; where nothing tells it, it is unknown, not "0
// free". A partition search that finds the same boot sector makes the same record.
TEST(UnmountedVolumes, FreeSpaceIsWhatTheFileSystemCounts) {
  for (const char* tool : {"mkfs.exfat", "dump.exfat", "mkfs.fat", "fsck.fat", "mcopy"})
    if (!testsupport::HaveTool(tool)) GTEST_SKIP() << tool << " is not installed";
  setenv("MTOOLS_SKIP_CHECK", "1", 1);
  FakeSystem sys;
  const std::string files = sys.root + "/files";
  ASSERT_TRUE(testsupport::Shell("mkdir -p '" + files + "' && head -c 3000000 /dev/urandom > '" + files +
                                 "/big.bin' && echo note > '" + files + "/NOTE.TXT'"));
  auto fat = [&](const std::string& options, uint64_t kib) {
    return [=](const std::string& node) {
      return testsupport::Shell("mkfs.fat " + options + " -g 255/63 -C '" + node + "' " +
                                std::to_string(kib)) &&
             testsupport::Shell("mcopy -i '" + node + "' '" + files + "/big.bin' '" + files +
                                "/NOTE.TXT' ::/");
    };
  };
  auto exfat = [](uint64_t bytes, bool withFiles) {
    return [=](const std::string& node) {
      return testsupport::Shell("truncate -s " + std::to_string(bytes) + " '" + node +
                                "' && mkfs.exfat -L VOL '" + node + "'") &&
             (!withFiles || AddExfatFiles(node));
    };
  };
  const std::function<void(const std::string&)> none;
  struct Case {
    const char* name;
    bool isExfat;
    std::function<bool(const std::string&)> make;    // false: this machine cannot make it
    std::function<void(const std::string&)> damage;  // after the tools counted
    bool unknown;
  };
  const Case cases[] = {
      // 200 MiB and 12 KiB: 50,691 clusters, the last bitmap byte holds 3 of them (8 MiB and 12 KiB:
      // 1,539).
      {"exFAT as mkfs.exfat left it", true, exfat(209727488, false), none, false},
      {"exFAT with files, bits past the last cluster set", true, exfat(8400896, true), SetBitsPastLastCluster,
       false},
      {"exFAT on 4096-byte sectors", true,
       [](const std::string& node) {
         return testsupport::Shell("truncate -s 64M '" + node + "'") && MakeExfatOn4kSectors(node);
       },
       none, false},
      {"FAT32 with files", false, fat("-F 32 -s 4", 262144), none, false},
      {"FAT32 whose FSInfo count is stale", false, fat("-F 32 -s 4", 262144),
       [](const std::string& node) { SetFsInfoFreeCount(node, 1000); }, false},
      {"FAT32 whose FAT cannot be read whole: FSInfo tells", false, fat("-F 32 -s 4", 262144),
       CutInsideFirstFat, false},
      {"FAT32 whose FAT cannot be read and FSInfo keeps no count", false, fat("-F 32 -s 4", 262144),
       [](const std::string& node) {
         SetFsInfoFreeCount(node, 0xFFFFFFFF);
         CutInsideFirstFat(node);
       },
       true},
      {"FAT16 with files", false, fat("-F 16", 40960), none, false},
      {"FAT16 whose FAT cannot be read", false, fat("-F 16", 40960), CutInsideFirstFat, true},
  };
  // Each volume is made and counted by the tools, then damaged; the partitions claim the
  // volumes' sizes as made.
  std::vector<uint64_t> nodeSectors, toolFree;
  std::vector<bool> made;
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].name);
    const std::string node = sys.Node("sdb" + std::to_string(i + 1));
    ASSERT_TRUE(testsupport::Shell("mkdir -p '" + sys.root + "/dev'"));
    made.push_back(cases[i].make(node));
    struct stat st = {};
    ::stat(node.c_str(), &st);
    nodeSectors.push_back(uint64_t(st.st_size) / 512);
    toolFree.push_back(0);
    if (!made.back()) continue;
    if (cases[i].isExfat) fattest::ExpectExfatFsckClean(node);
    toolFree.back() = cases[i].isExfat ? ExfatToolFreeSectors(node) : FatToolFreeSectors(node);
    ASSERT_GT(toolFree.back(), 0u);
    if (cases[i].damage) cases[i].damage(node);
  }
  uint64_t start = 2048;
  for (uint64_t n : nodeSectors) start += n;
  sys.Disk(
      {"sdb", "pci0000:00/0000:00:17.0/ata2/host1/target1:0:0/1:0:0:0/block", "ATA", "Spare", "8:16", start});
  start = 2048;
  for (size_t i = 0; i < std::size(cases); ++i) {
    sys.Partition("sdb", "sdb" + std::to_string(i + 1), int(i + 1), start, nodeSectors[i],
                  "8:" + std::to_string(17 + i));
    start += nodeSectors[i];
  }
  LinuxBlockView view(sys.root);
  uint32_t state = SCAN_RUNNING;
  PartInfoVector disks, parts;
  ASSERT_TRUE(EnumerateStorage(view, &state, disks, parts));
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    if (!made[i]) {
      std::printf("[ SKIPPED  ] %s: the tools could not make it here\n", c.name);
      continue;
    }
    const CString path = CString::FromUtf8(sys.Node("sdb" + std::to_string(i + 1)));
    const PartInfo* volume = nullptr;
    for (const PartInfo& p : parts)
      if (p.kind == PART_KIND_VOLUME && p.devicePath == path) volume = &p;
    ASSERT_NE(volume, nullptr);
    EXPECT_EQ(volume->freeUnknown, c.unknown ? 1u : 0u);
    if (!c.unknown) {
      EXPECT_EQ(volume->freeSectors, toolFree[i]);
    }
    // The record a partition search makes from the same boot sector, where the program
    // recognises it.
    DeviceHandle device;
    ASSERT_TRUE(OpenDeviceFile(path, device, TRUE));
    PartInfo disk, found;
    disk.devicePath = path;
    if (ProbePartition(disk, device, 0, nodeSectors[i], found, TRUE) && found.fsCode != FS_NONE) {
      EXPECT_EQ(found.freeUnknown, volume->freeUnknown);
      EXPECT_EQ(found.freeSectors, volume->freeSectors);
    }
    CloseDevice(device);
  }
}

// A loop device over an image with a FAT file system: listed as a disk with its volume, and
// O_DIRECT reads equal the image's bytes.
TEST(RealLoopDevice, IsListedWithItsVolumesAndReadsTheImage) {
  if (::geteuid() != 0 || ShellStatus("losetup --version") != 0) GTEST_SKIP() << "needs root and losetup";
  testsupport::TempDir folder("vantomir-loop");
  std::string image = folder / "stick.img";
  // A superfloppy: FAT32 on the whole device, as many sticks come.
  ASSERT_EQ(ShellStatus("mkfs.fat -F 32 -i CAFEF00D -n LOOPVOL -C '" + image + "' 65536"), 0);
  std::string loop = TrimBlanks(testsupport::ShellOutput("losetup -f --show '" + image + "'"));
  if (loop.empty()) {
    GTEST_SKIP() << "losetup could not attach a loop device here";
  }

  LinuxBlockView real;
  uint32_t state = SCAN_RUNNING;
  PartInfoVector disks, parts;
  EnumerateStorage(real, &state, disks, parts);
  const PartInfo* disk = nullptr;
  for (const PartInfo& d : disks)
    if (d.devicePath == CString::FromUtf8(loop)) disk = &d;
  const PartInfo* volume = nullptr;
  for (const PartInfo& v : parts)
    if (v.kind == PART_KIND_VOLUME && v.devicePath == CString::FromUtf8(loop)) volume = &v;
  ASSERT_NE(disk, nullptr);
  EXPECT_EQ(disk->sectorCount, 131072u);
  EXPECT_EQ(disk->diskName, CString::FromUtf8(loop));  // a loop device has no model
  ASSERT_NE(volume, nullptr);
  EXPECT_EQ(volume->fsName, CString(u"FAT32"));
  EXPECT_EQ(volume->fsCode, DWORD(FS_FAT32));
  EXPECT_EQ(volume->label, CString(u"LOOPVOL"));
  EXPECT_EQ(volume->volumeSerial, 0xCAFEF00Du);
  EXPECT_EQ(volume->sectorCount, 131072u);

  DeviceHandle h;
  ASSERT_TRUE(OpenDevice(*volume, h));
  std::vector<uint8_t> buf(40 * 512);
  ASSERT_TRUE(ReadSectors(h, buf.data(), 7, 40));
  std::vector<uint8_t> file(40 * 512);
  std::ifstream(image, std::ios::binary).seekg(7 * 512).read(reinterpret_cast<char*>(file.data()), 40 * 512);
  EXPECT_EQ(buf, file);
  CloseDevice(h);

  ShellStatus("losetup -d " + loop);
}

}  // namespace
