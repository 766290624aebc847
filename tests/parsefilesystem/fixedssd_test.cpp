// The recycle-bin job over the volumes of the first fixed disk: which volumes it parses, that a
// second run lists them again, and the state it leaves.
#include "parsefilesystem/fixedssd.h"

#include <gtest/gtest.h>

#include "core/trace.h"
#include "fattestutil.h"
#include "sources/filestore.h"
#include "sources/sourcelists.h"

using namespace fattest;

TEST(FixedSsdVolumes, ParsesTheFixedDisksVolumesEachRun) {
  if (!HaveTool("mkfs.fat") || !HaveTool("mcopy")) GTEST_SKIP() << "mkfs.fat or mtools missing";
  EnableParsing();
  TempDir dir;
  const std::string image = dir / "vol.img";
  ASSERT_EQ(0, ShellStatus("mkfs.fat -F 32 -g 255/63 -s 1 -C '" + image + "' 40960"));
  WriteAll(dir / "kept.txt", std::vector<uint8_t>(3000, 'k'));
  WriteAll(dir / "gone.txt", std::vector<uint8_t>(2000, 'g'));
  ASSERT_EQ(0, ShellStatus("MTOOLS_SKIP_CHECK=1 mcopy -i '" + image + "' '" + (dir / "kept.txt") + "' '" +
                           (dir / "gone.txt") + "' ::/ && MTOOLS_SKIP_CHECK=1 mdel -i '" + image +
                           "' ::/gone.txt"));

  PartInfo usbDisk, fixedDisk;
  usbDisk.kind = fixedDisk.kind = PART_KIND_DISK;
  usbDisk.isUsb = 1;
  usbDisk.diskNumber = 0;
  fixedDisk.diskNumber = 1;
  PartInfo volume = ImageVolume(image, FS_FAT32);
  volume.kind = PART_KIND_VOLUME;
  volume.diskNumber = 1;
  volume.volumePath = u"/mnt/data";
  PartInfo unmounted = volume;
  unmounted.volumePath.Empty();
  PartInfo onUsb = volume;
  onUsb.diskNumber = 0;
  onUsb.isUsb = 1;
  SetSourceLists({usbDisk, fixedDisk}, {onUsb, unmounted, volume});
  // Left over from an imaging job: the recycle-bin job reads with its own unit and leaves the
  // program's mode alone.
  const int modeBefore = RecoveryMode.exchange(MODE_CLONE);

  for (int run = 0; run < 2; ++run) {
    ScanState state{SCAN_RUNNING};
    const int32_t jobsBefore = LiveThreadCount.load();
    const DWORD added = ParseFixedSsdVolumes(&state, nullptr);
    EXPECT_EQ(state.load(), SCAN_FINISHED);
    EXPECT_EQ(LiveThreadCount.load(), jobsBefore);
    // One volume parsed, into its existing and deleted parts; the second run as the first.
    EXPECT_GE(added, 1u) << "run " << run;
    EXPECT_EQ(RecoveryMode.load(), MODE_CLONE);
    EXPECT_EQ(ReadUnit.load(), 2048u);
  }
  RecoveryMode = modeBefore;
  TheFileStore().Reset(nullptr, FALSE);
  SetSourceLists({}, {});
}
