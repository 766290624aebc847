// The job start's rules as tables: size limits, the mode fix-up, showing files while scanning,
// the locked-volume signature, the list selector, the video container and fitting the window.
#include "dialogs/jobstart.h"

#include <gtest/gtest.h>

#include <cstring>

#include "core/config.h"
#include "core/scanshared.h"

namespace {

// Builds a PartInfo with only the device size and the sector count set, leaving every other field
// at its default.
PartInfo Sized(UINT64 device, UINT64 count) {
  PartInfo p;
  p.deviceSectors = device;
  p.sectorCount = count;
  return p;
}

// A zero in either size is rejected, and DEV_SECTORS_LIMIT is an exclusive upper bound on the
// device's sectors: one below it passes, and the limit itself fails.
TEST(JobStart, SizeLimits) {
  EXPECT_FALSE(DevSizeAcceptable(Sized(0, 100)));
  EXPECT_FALSE(DevSizeAcceptable(Sized(100, 0)));
  EXPECT_TRUE(DevSizeAcceptable(Sized(DEV_SECTORS_LIMIT - 1, 100)));
  EXPECT_FALSE(DevSizeAcceptable(Sized(DEV_SECTORS_LIMIT, 100)));
}

// Each row runs FixJobMode on a PartInfo whose kind, file system and at most one boot-sector byte
// are set. For example, NTFS with no byte set turns MODE_DELETED into MODE_DEEP, while the same
// volume with byte 13 set keeps MODE_DELETED.
TEST(JobStart, ModeFixUp) {
  struct Case {
    DWORD kind, fs;
    int offset;  // boot-sector byte set non-zero (-1: none)
    int mode, expected;
  } cases[] = {
      {PART_KIND_VOLUME, FS_NTFS, 13, MODE_DELETED, MODE_DELETED},
      {PART_KIND_VOLUME, FS_NTFS, -1, MODE_DELETED, MODE_DEEP},
      {PART_KIND_VOLUME, FS_FAT32, -1, MODE_RECYCLE_BIN, MODE_DEEP},
      {PART_KIND_VOLUME, FS_FAT16, 13, MODE_RECYCLE_BIN, MODE_RECYCLE_BIN},
      {PART_KIND_VOLUME, FS_EXFAT, 109, MODE_DELETED, MODE_DELETED},
      {PART_KIND_VOLUME, FS_EXFAT, 13, MODE_DELETED, MODE_DEEP},
      {PART_KIND_VOLUME, FS_NONE, 13, MODE_DELETED, MODE_DEEP},
      {PART_KIND_VOLUME, FS_NONE, -1, MODE_FORMATTED, MODE_FORMATTED},
      {PART_KIND_IMAGE, FS_NONE, -1, MODE_DELETED, MODE_DEEP},
      {PART_KIND_IMAGE, FS_NONE, -1, MODE_VIDEO, MODE_VIDEO},
      {PART_KIND_DISK, FS_NONE, -1, MODE_LOST_PART, MODE_LOST_PART},
  };
  for (const Case& c : cases) {
    PartInfo p;
    p.kind = c.kind;
    p.fsCode = c.fs;
    // An offset of -1 leaves the boot sector as it was constructed.
    if (c.offset >= 0) p.bootSector[c.offset] = 8;
    EXPECT_EQ(FixJobMode(p, c.mode), c.expected) << "kind " << c.kind << " fs " << c.fs << " mode " << c.mode;
  }
}

TEST(JobStart, ShowWhileScanningByMemoryAndSize) {
  // 2097152 units of 512 bytes make one GiB, so each case's size is its gib field scaled to these
  // units.
  constexpr UINT64 GiB = 2097152;
  struct Case {
    DWORD memMiB;
    UINT64 gib;
    bool known;
    BOOL show;
  } cases[] = {
      {400, 600, true, FALSE},     {800, 1100, true, TRUE}, {800, 1300, true, FALSE},
      {900000, 2300, true, FALSE}, {400, 600, false, TRUE}, {400, 2300, false, FALSE},
      {4000, 519, true, TRUE},
  };
  // When the size is known, the result depends on memory and size together: 800 MiB shows at 1100
  // GiB but not at 1300. When the size is unknown, 600 GiB still shows with only 400 MiB.
  for (const Case& c : cases)
    EXPECT_EQ(ComputeShowWhileScanning(c.gib * GiB, c.known, c.memMiB), c.show)
        << c.memMiB << " MiB, " << c.gib;
}

TEST(JobStart, SelectorsContainersAndSignature) {
  EXPECT_EQ(SourceListSelector(MODE_LOST_PART, false), 2);
  EXPECT_EQ(SourceListSelector(MODE_USB_CARD, false), 3);
  EXPECT_EQ(SourceListSelector(MODE_CLONE, false), 3);
  EXPECT_EQ(SourceListSelector(MODE_DEEP, false), 0);
  EXPECT_EQ(SourceListSelector(MODE_DEVICE_FIRST, false), 0);
  EXPECT_EQ(SourceListSelector(MODE_WINPE, false), 1);
  // With the second argument true, the selector is 3 even for a mode that gives another value when
  // it is false.
  EXPECT_EQ(SourceListSelector(MODE_DELETED, true), 3);
  EXPECT_EQ(VideoKindForChoice(0), VIDEOSCAN_MOV);
  EXPECT_EQ(VideoKindForChoice(1), VIDEOSCAN_MP4);
  EXPECT_EQ(VideoKindForChoice(2), VIDEOSCAN_MTS);
  BYTE sector[512] = {};
  EXPECT_FALSE(IsBitLockerBootSector(sector));
  // The signature is eight bytes at offset 3 of the sector, and an all-zero sector does not match.
  std::memcpy(sector + 3, "-FVE-FS-", 8);
  EXPECT_TRUE(IsBitLockerBootSector(sector));
}

TEST(JobStart, FittingTheWindowToTheSources) {
  // Builds a list in which every entry is offered, with the volumes placed ahead of the disks.
  auto list = [](int volumes, int disks) {
    PartInfoVector v;
    for (int i = 0; i < volumes + disks; ++i) {
      PartInfo p;
      p.offered = 1;
      p.kind = i < volumes ? PART_KIND_VOLUME : PART_KIND_DISK;
      v.push_back(p);
    }
    return v;
  };
  // With the same twelve sources, the row count drops as the second argument grows, and the step
  // between 1129 and 1130 pins one threshold exactly.
  EXPECT_EQ(SourceRows(list(10, 2), 1129), 4 + 1);
  EXPECT_EQ(SourceRows(list(10, 2), 1130), 3 + 1);
  EXPECT_EQ(SourceRows(list(10, 2), 1312), 2 + 1);
  EXPECT_EQ(FitForRows(5, 700), FitAction::None);
  EXPECT_EQ(FitForRows(6, 700), FitAction::Enlarge);
  EXPECT_EQ(FitForRows(6, 820), FitAction::None);
  EXPECT_EQ(FitForRows(11, 820), FitAction::Maximise);
}

TEST(JobStart, LastImageFolderHint) {
  // Writes each ASCII character into the low byte of one UTF-16 unit of a zero-filled buffer of
  // the given byte size, and stops before a unit would pass the end.
  auto utf16 = [](const char* s, size_t bytes) {
    std::vector<BYTE> v(bytes, 0);
    for (size_t i = 0; s[i] && 2 * i + 1 < bytes; ++i) v[2 * i] = BYTE(s[i]);
    return v;
  };
  EXPECT_TRUE(LastImageFolderHint(utf16("/m", 2).data(), 2).IsEmpty());
  // The hint text is formatted through the CloneLastFolder line, with %s replaced by the path, so
  // the line must be added and the table marked loaded before the checks that expect a hint.
  AddLangLine(u"CloneLastFolder:Last: %s");
  LangTableLoaded = TRUE;
  EXPECT_EQ(LastImageFolderHint(utf16("/media/img", 20).data(), 20), u"Last: /media/img");
  EXPECT_TRUE(LastImageFolderHint(utf16("D:\\img", 14).data(), 14).IsEmpty()) << "not an absolute path here";
  // A 518-byte buffer still gives a hint, while a 519-byte buffer holding the same path gives
  // none.
  EXPECT_FALSE(LastImageFolderHint(utf16("/a", 518).data(), 518).IsEmpty());
  EXPECT_TRUE(LastImageFolderHint(utf16("/a", 519).data(), 519).IsEmpty());
}

}  // namespace
