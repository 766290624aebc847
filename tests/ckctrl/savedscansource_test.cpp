// A saved scan of a disk finds that disk again by its identity when it comes back under another
// node (a loop device attached again, as a USB disk plugged in again), and is opened there.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "ckctrl/devsources.h"
#include "platform/msgdlg.h"
#include "scan/deepscanjob.h"
#include "scan/scansave.h"
#include "scan/scansaveindex.h"
#include "scan/scansavemedium.h"
#include "sources/device.h"
#include "support/loopdevice.h"
#include "support/savedloopdisk.h"
#include "support/tempdir.h"

namespace {

namespace fs = std::filesystem;
using testsupport::LoopDiskAt;
using testsupport::MakeLoopDiskImage;

std::vector<CString> g_told;
BOOL Record(const CString& text, const CString&, const CString&) {
  g_told.push_back(text);
  return FALSE;
}

}  // namespace

TEST(SavedScanSource, ADiskBackUnderAnotherNodeOpensItsSavedScan) {
  testsupport::TempDir dir("savedscansource");
  const fs::path image = fs::path(dir.path().string()) / "disk.img",
                 replaced = fs::path(dir.path().string()) / "other.img";
  MakeLoopDiskImage(image, 'A');
  auto first = std::make_unique<testsupport::LoopDevice>(image.string(), true, 512);
  if (first->node.empty()) GTEST_SKIP() << "no loop device can be attached here";
  SetScanSaveDirForTest(CString::FromUtf8(dir.path().string()));
  SetMessageDlgHook(Record);
  const CString save = CString::FromUtf8(dir.path().string() + "/Save_20250606_060606.dat");
  testsupport::SaveWholeDiskScan(LoopDiskAt(first->node), save);
  ASSERT_FALSE(HasFatalFailure());
  std::vector<ScanSaveEntry> index;
  ASSERT_TRUE(ReadScanSaveIndex(index) && index.size() == 1);
  ASSERT_NE(index[0].deviceKey, 0u) << "a loop device is known by its backing file";

  // Attached again while the first node still holds it, so it gets another node; then the first goes.
  auto again = std::make_unique<testsupport::LoopDevice>(image.string(), true, 512);
  ASSERT_FALSE(again->node.empty());
  ASSERT_NE(again->node, first->node);
  first.reset();
  PartInfo found;
  int mode = 0;
  g_told.clear();
  ASSERT_TRUE(FindSavedScanSourceIn({LoopDiskAt("/dev/loop-none"), LoopDiskAt(again->node)},
                                    u"2025-06-06 06:06:06", &found, &mode));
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
  MakeLoopDiskImage(replaced, 'A');
  {
    testsupport::LoopDevice stranger(replaced.string(), true, 512);
    ASSERT_FALSE(stranger.node.empty());
    EXPECT_FALSE(FindSavedScanSourceIn({LoopDiskAt(stranger.node)}, u"2025-06-06 06:06:06", &found, &mode));
    EXPECT_EQ(g_told.size(), 1u);
  }
  // The disk's own image file rewritten with other bytes: found by its name, refused by its content.
  MakeLoopDiskImage(image, 'B');
  testsupport::LoopDevice rewritten(image.string(), true, 512);
  ASSERT_FALSE(rewritten.node.empty());
  ASSERT_TRUE(FindSavedScanSourceIn({LoopDiskAt(rewritten.node)}, u"2025-06-06 06:06:06", &found, &mode));
  EXPECT_EQ(CheckSavedScanMedium(save, found, true), SavedMediumCheck::Other);
  DeepScanJob job;
  job.source = found;
  SavedMediumCheck refused = SavedMediumCheck::Same;
  EXPECT_FALSE(ReadScanSaveFile(job, save, &refused));
  EXPECT_EQ(refused, SavedMediumCheck::Other);
  SetMessageDlgHook(nullptr);
  SetScanSaveDirForTest(CString());
}
