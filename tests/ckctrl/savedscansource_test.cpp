// A saved scan of a disk finds that disk again by its identity when it comes back under another
// node (a loop device attached again, as a USB disk plugged in again), and is opened there.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "ckctrl/devsources.h"
#include "platform/msgdlg.h"
#include "scan/deepscanjob.h"
#include "scan/scansave.h"
#include "scan/scansaveindex.h"
#include "scan/scansavemedium.h"
#include "scan/scansavestream.h"
#include "sources/device.h"
#include "support/loopdevice.h"
#include "support/tempdir.h"

namespace {

namespace fs = std::filesystem;
constexpr UINT64 kSectors = 4 * 16384;

std::vector<CString> g_told;
BOOL Record(const CString& text, const CString&, const CString&) {
  g_told.push_back(text);
  return FALSE;
}

PartInfo DiskAt(const std::string& node) {
  PartInfo p;
  p.kind = PART_KIND_DISK;
  p.caption = u"Loop disk";
  p.diskName = u"Loop";
  p.devicePath = CString::FromUtf8(node);
  p.sectorCount = p.deviceSectors = kSectors;
  return p;
}

// An image of the disk: its head and one sector of each block marked with tag.
void MakeImage(const fs::path& path, char tag) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  const std::string head(512, tag);
  for (UINT64 b = 0; b < 4; ++b) {
    out.seekp(std::streamoff(b * 16384 * 512));
    out << head;
  }
  out.seekp(std::streamoff(kSectors * 512 - 1));
  out.put('\0');
}

// A whole scan of the disk at node saved, as the save job writes it, and listed in the index.
void SaveWholeScan(const PartInfo& disk, const CString& save) {
  ForgetExpectedMedia();
  DeviceHandle h;
  ASSERT_TRUE(OpenDevice(disk, h));
  const ExpectedMediumRef medium = ExpectScanSource(h);
  CloseDevice(h);
  ScanSaveStream s;
  ASSERT_TRUE(s.Open(save, ScanSaveOpen::CreateNew));
  const std::vector<BYTE> map(4, 2);
  ASSERT_TRUE(s.Write("QXD4", 4) && s.WriteU32(0) && s.WriteU32(4) && s.Write(map.data(), 4));
  ASSERT_TRUE(s.WriteU64(kSectors) && s.WriteU64(0) && s.WriteU64(kSectors - 1));
  KeptMedium kept;
  ASSERT_TRUE(CopyKeptMedium(medium, &kept));
  ASSERT_TRUE(s.WriteU32(0) && s.WriteU32(0) && s.WriteU32(0) &&
              WriteMediumRecords(s, s.Written(), {}, &kept));
  ASSERT_TRUE(s.Close());
  ForgetExpectedMedia();
  ScanSaveEntry e;
  e.mode = MODE_DEEP;
  e.sourceKind = PART_KIND_DISK;
  e.deviceKey = SourceIdentityKey(disk);
  e.deviceSectors = e.rangeSectors = kSectors;
  const CString time = u"2025-06-06 06:06:06", caption = SourceDisplayName(disk);
  std::copy(time.GetString(), time.GetString() + time.GetLength(), e.saveTime);
  std::copy(caption.GetString(), caption.GetString() + caption.GetLength(), e.caption);
  std::copy(disk.devicePath.GetString(), disk.devicePath.GetString() + disk.devicePath.GetLength(),
            e.devicePath);
  std::copy(save.GetString(), save.GetString() + save.GetLength(), e.dataFile);
  ASSERT_NE(e.deviceKey, 0u) << "a loop device is known by its backing file";
  ASSERT_TRUE(WriteScanSaveIndex({e}));
}

}  // namespace

TEST(SavedScanSource, ADiskBackUnderAnotherNodeOpensItsSavedScan) {
  testsupport::TempDir dir("savedscansource");
  const fs::path image = fs::path(dir.path().string()) / "disk.img",
                 replaced = fs::path(dir.path().string()) / "other.img";
  MakeImage(image, 'A');
  auto first = std::make_unique<testsupport::LoopDevice>(image.string(), true, 512);
  if (first->node.empty()) GTEST_SKIP() << "no loop device can be attached here";
  SetScanSaveDirForTest(CString::FromUtf8(dir.path().string()));
  SetMessageDlgHook(Record);
  const CString save = CString::FromUtf8(dir.path().string() + "/Save_20250606_060606.dat");
  SaveWholeScan(DiskAt(first->node), save);
  ASSERT_FALSE(HasFatalFailure());

  // Attached again while the first node still holds it, so it gets another node; then the first goes.
  auto again = std::make_unique<testsupport::LoopDevice>(image.string(), true, 512);
  ASSERT_FALSE(again->node.empty());
  ASSERT_NE(again->node, first->node);
  first.reset();
  PartInfo found;
  int mode = 0;
  g_told.clear();
  ASSERT_TRUE(FindSavedScanSourceIn({DiskAt("/dev/loop-none"), DiskAt(again->node)}, u"2025-06-06 06:06:06",
                                    &found, &mode));
  EXPECT_EQ(found.devicePath, CString::FromUtf8(again->node));
  EXPECT_EQ(found.savedScanPath, save);
  EXPECT_TRUE(g_told.empty());
  EXPECT_EQ(CheckSavedScanMedium(save, found, true), SavedMediumCheck::Same);
  {
    DeepScanJob job;
    job.source = found;
    EXPECT_TRUE(ReadScanSaveFile(job, save));
    EXPECT_TRUE(job.resumedMedium);
  }
  again.reset();

  // Another image file is another disk: not found.
  MakeImage(replaced, 'A');
  {
    testsupport::LoopDevice stranger(replaced.string(), true, 512);
    ASSERT_FALSE(stranger.node.empty());
    EXPECT_FALSE(FindSavedScanSourceIn({DiskAt(stranger.node)}, u"2025-06-06 06:06:06", &found, &mode));
    EXPECT_EQ(g_told.size(), 1u);
  }
  // The disk's own image file rewritten with other bytes: found by its name, refused by its content.
  MakeImage(image, 'B');
  testsupport::LoopDevice rewritten(image.string(), true, 512);
  ASSERT_FALSE(rewritten.node.empty());
  ASSERT_TRUE(FindSavedScanSourceIn({DiskAt(rewritten.node)}, u"2025-06-06 06:06:06", &found, &mode));
  EXPECT_EQ(CheckSavedScanMedium(save, found, true), SavedMediumCheck::Other);
  DeepScanJob job;
  job.source = found;
  SavedMediumCheck refused = SavedMediumCheck::Same;
  EXPECT_FALSE(ReadScanSaveFile(job, save, &refused));
  EXPECT_EQ(refused, SavedMediumCheck::Other);
  SetMessageDlgHook(nullptr);
  SetScanSaveDirForTest(CString());
}
