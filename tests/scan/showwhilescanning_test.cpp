// A volume listed while the scan runs is listed again by the end of the scan, which rebuilds
// the store: it must not come back empty because its folders were read once already.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "core/config.h"
#include "scan/endscan.h"
#include "scantestutil.h"
#include "sources/filestore.h"
#include "sources/filetype.h"
#include "sources/storetestutil.h"
#include "support/tempdir.h"
#include "support/tools.h"

namespace fs = std::filesystem;

TEST(ShowWhileScanningTest, VolumeShownDuringTheScanStaysAfterIt) {
  for (const char* tool : {"mkfs.fat", "mcopy"})
    if (!testsupport::HaveTool(tool)) GTEST_SKIP() << tool << " is not installed";
  storetest::LoadConfig();
  InitFileTypeTable();
  SetCfgValue(SoftCfgTable, u"Default-ParseFileSys:", u"1");
  testsupport::TempDir dir("showwhile");
  const std::string img = dir / "vol.img";
  // A 40M FAT32 image with one sector per cluster, holding one short text file copied in with
  // mcopy.
  ASSERT_TRUE(testsupport::MakeFatImage(img, "40M", "-F 32 -g 255/63 -s 1"));
  ASSERT_TRUE(testsupport::Shell("echo hello > '" + (dir / "a.txt") + "'"));
  ASSERT_TRUE(testsupport::FatCopy(img, {dir / "a.txt"}, "a.txt"));
  PartInfo src = MemorySource(img, fs::file_size(img) / 512);
  src.kind = PART_KIND_IMAGE;
  src.diskNumber = IMAGE_DISK_NUMBER;
  src.sourcePath = src.devicePath;
  auto job = MakeScanJob(src, MODE_DEEP);
  // The case under test: the volume is listed during the scan, then the end of the scan rebuilds
  // the store and must list it again with its files.
  job->param.options[OPT_SHOW_WHILE_SCANNING] = 1;
  const ScanState& state = job->state;
  ASSERT_TRUE(RunScanJob(job) && WaitScanEnd());
  EXPECT_EQ(state.load(), SCAN_FINISHED);
  FileStore& store = TheFileStore();
  bool found = false;
  // Looks in the root of every source after the scan; names are compared without case, so an
  // upper-case short name also counts.
  for (DWORD s = FIRST_PART_SOURCE; s < store.SourceCount(); ++s) {
    std::vector<DWORD> children;
    store.GetChildren(s, ROOT_FOLDER_INDEX, children);
    for (DWORD c : children)
      if (const FileInfo* f = store.GetFile(s, c);
          f && f->name && CString(f->name).CompareNoCase(u"a.txt") == 0)
        found = true;
  }
  EXPECT_TRUE(found) << "sources after the scan: " << store.SourceCount();
  // Clears the global scan records and the store so later tests in the process start empty.
  ForgetStoredDeepScanParam();
  ReleaseAllSectorInfo();
  store.Reset(nullptr, FALSE);
}
