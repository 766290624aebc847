// A whole disk with partition nodes of its own (a USB disk, a card), scanned as the device page
// scans it: its partitions are listed from the system and found again by the scan. Every file
// under every root must come back byte for byte, each volume is listed once with its label, and
// a preview reads the same bytes.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "core/cfgtable.h"
#include "core/config.h"
#include "parsefilesystem/enumerate.h"
#include "parsefilesystem/ntfsscanlists.h"
#include "scan/founddata.h"
#include "scan/recoverjob.h"
#include "scantestutil.h"
#include "sources/filestore.h"
#include "sources/filetype.h"
#include "sources/linuxblock.h"
#include "sources/sourcelists.h"
#include "sources/storetestutil.h"
#include "support/partitioneddisk.h"
#include "support/tempdir.h"

namespace fs = std::filesystem;

namespace {

class WholeDisk : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testsupport::PartitionedDisk::ToolsPresent()) GTEST_SKIP() << "sfdisk, mtools or mkfs.exfat missing";
    storetest::LoadConfig();
    InitFileTypeTable();
    SetCfgValue(SoftCfgTable, u"Default-ParseFileSys:", u"1");
    SetCfgValue(SoftCfgTable, u"Default-ShowAllFile:", u"1");
    ResetNtfsScanLists();
    ASSERT_TRUE(disk.Make(sys, work.str()));
    SetSystemBlockRoot(sys.root);
    uint32_t state = SCAN_RUNNING;
    PartInfoVector disks, parts;
    ASSERT_TRUE(EnumerateStorage(*SystemBlockView(), &state, disks, parts));
    SetSourceLists(disks, parts);
    for (const PartInfo& d : disks)
      if (d.devicePath == CString::FromUtf8(disk.disk)) source = d;
    ASSERT_FALSE(source.devicePath.IsEmpty());
  }
  void TearDown() override {
    SetSourceLists({}, {});
    SetSystemBlockRoot("");
    ForgetStoredDeepScanParam();
    ReleaseAllSectorInfo();
    TheFileStore().Reset(nullptr, FALSE);
    ResetNtfsScanLists();
  }
  // The captions of the store's volume sources (found files left out).
  std::vector<std::string> VolumeCaptions() {
    std::vector<std::string> out;
    FileStore& store = TheFileStore();
    auto guard = store.Lock();
    for (DWORD s = FIRST_PART_SOURCE; s < store.SourceCount(); ++s)
      if (const PartInfo* p = store.SourceRecord(s); p && p->fsCode != FS_FOUNDFILES)
        out.push_back(p->caption.ToUtf8());
    return out;
  }

  testsupport::FakeSystem sys;
  testsupport::TempDir work{"wholedisk"}, target{"wholedisk-out"};
  testsupport::PartitionedDisk disk;
  PartInfo source;
};

TEST_F(WholeDisk, EveryFileComesBackFromItsOwnVolumeAndEachVolumeIsListedOnce) {
  auto job = MakeScanJob(source, MODE_DEEP);
  ASSERT_TRUE(RunScanJob(job));
  ASSERT_TRUE(WaitScanEnd());
  EXPECT_EQ(job->state.load(), SCAN_FINISHED);

  // Each volume once, by its label: its existing files and its deleted ones, nothing found again
  // without a label.
  const std::vector<std::string> captions = VolumeCaptions();
  for (const char* label : {"FATVOL", "EXVOL"}) {
    size_t n = 0;
    for (const std::string& c : captions) n += c.find(label) != std::string::npos;
    EXPECT_EQ(n, 2u) << label;
  }
  EXPECT_EQ(captions.size(), 4u) << ::testing::PrintToString(captions);

  RecoverJob recover;
  EXPECT_TRUE(RecoverAllToFolder(CString::FromUtf8(target.str()), recover));
  EXPECT_FALSE(recover.deviceFailed);
  EXPECT_EQ(disk.RecoveryFaults(target.str()), std::vector<std::string>{});
}

// The preview reads a file through its own volume as recovery does.
TEST_F(WholeDisk, APreviewReadsTheFileFromItsVolume) {
  auto job = MakeScanJob(source, MODE_DEEP);
  ASSERT_TRUE(RunScanJob(job));
  ASSERT_TRUE(WaitScanEnd());
  std::map<std::string, bool> read;
  FileStore& store = TheFileStore();
  for (DWORD s = FIRST_PART_SOURCE; s < store.SourceCount(); ++s) {
    std::vector<std::pair<DWORD, std::string>> files;
    {
      auto guard = store.Lock();
      const PartInfo* p = store.SourceRecord(s);
      for (DWORD i = ROOT_FOLDER_INDEX + 1; p && i < p->NextIndex(); ++i)
        if (const FileInfo* f = p->GetFile(i); f && f->IsFile() && f->name)
          files.emplace_back(i, CString(f->name).ToUtf8());
    }
    for (const auto& [index, name] : files) {
      if (!disk.live.count(name)) continue;
      const std::string& want = disk.live.at(name);
      std::vector<BYTE> data(want.size());
      ASSERT_EQ(ReadFoundFileData(s, index, data.data(), data.size()), want.size()) << name;
      EXPECT_TRUE(std::equal(data.begin(), data.end(), want.begin(), [](BYTE a, char b) {
        return a == BYTE(b);
      })) << name;
      read[name] = true;
    }
  }
  EXPECT_TRUE(read["PHOTO1.JPG"]);
  EXPECT_TRUE(read["report.doc"]);
}

}  // namespace
