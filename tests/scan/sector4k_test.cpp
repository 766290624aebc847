// A disk of 4096-byte sectors (GPT; NTFS, exFAT and FAT16 volumes formatted for those sectors),
// deep-scanned as an image file and as a block device that reports 4096-byte sectors: every
// volume is listed by its label, and every planted file, live or deleted, comes back once with
// its own bytes, under its folder.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "core/cfgtable.h"
#include "core/config.h"
#include "parsefilesystem/ntfsscanlists.h"
#include "scan/recoverjob.h"
#include "scantestutil.h"
#include "sources/filestore.h"
#include "sources/filetype.h"
#include "sources/storetestutil.h"
#include "support/tempdir.h"

#ifdef VANTOMIR_HAVE_NTFS3G
#include "support/sector4kdisk.h"

namespace {

class Sector4k : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "loop devices need root";
    storetest::LoadConfig();
    InitFileTypeTable();
    SetCfgValue(SoftCfgTable, u"Default-ParseFileSys:", u"1");
    SetCfgValue(SoftCfgTable, u"Default-ShowAllFile:", u"1");
    ResetNtfsScanLists();
    if (const std::string why = disk.Make(work.str()); !why.empty()) GTEST_SKIP() << why;
  }
  void TearDown() override {
    ForgetStoredDeepScanParam();
    ReleaseAllSectorInfo();
    TheFileStore().Reset(nullptr, FALSE);
    ResetNtfsScanLists();
  }

  // The labels of the store's volume sources (found files left out).
  std::vector<std::string> VolumeLabels() {
    std::vector<std::string> out;
    FileStore& store = TheFileStore();
    auto guard = store.Lock();
    for (DWORD s = FIRST_PART_SOURCE; s < store.SourceCount(); ++s)
      if (const PartInfo* p = store.SourceRecord(s); p && p->fsCode != FS_FOUNDFILES)
        out.push_back(p->label.ToUtf8());
    return out;
  }

  // Scans source to its end, then checks the volumes' labels and a recovery of everything.
  void ScanAndRecover(const PartInfo& source) {
    auto job = MakeScanJob(source, MODE_DEEP);
    job->param.options[OPT_SHOW_WHILE_SCANNING] = 0;
    ASSERT_TRUE(RunScanJob(job));
    ASSERT_TRUE(WaitScanEnd());
    EXPECT_EQ(job->state.load(), SCAN_FINISHED);
    // Each volume by its label: its existing files and its deleted ones, nothing else.
    const std::vector<std::string> labels = VolumeLabels();
    for (const char* label : {"NTFS4K", "EX4K", "FAT4K"})
      EXPECT_EQ(std::count(labels.begin(), labels.end(), label), 2) << label;
    EXPECT_EQ(labels.size(), 6u) << ::testing::PrintToString(labels);
    // The volumes list the planted files, each once, and nothing else beside their system files.
    std::map<std::string, int> listed;
    {
      FileStore& store = TheFileStore();
      auto guard = store.Lock();
      for (DWORD id = FIRST_PART_SOURCE; id < store.SourceCount(); ++id)
        if (const PartInfo* p = store.SourceRecord(id); p && p->fsCode != FS_FOUNDFILES)
          for (DWORD i = ROOT_FOLDER_INDEX + 1; i < p->NextIndex(); ++i)
            if (const FileInfo* f = p->GetFile(i, TRUE);
                f && f->name && f->IsFile() && f->index == i && f->name[0] != u'$')
              ++listed[disk.PlantedName(CString(f->name).ToUtf8())];
    }
    std::map<std::string, int> planted;
    for (const auto* files : {&disk.live, &disk.deleted})
      for (const auto& [name, content] : *files) planted[name] = 1;
    EXPECT_EQ(listed, planted);
    RecoverJob recover;
    EXPECT_TRUE(RecoverAllToFolder(CString::FromUtf8(target.str()), recover));
    EXPECT_EQ(disk.RecoveryFaults(target.str()), std::vector<std::string>{});
  }

  testsupport::TempDir work{"sector4k"}, target{"sector4k-out"};
  testsupport::Sector4kDisk disk;
};

// The expectations, checked against The Sleuth Kit reading the same disk with 4096-byte sectors:
// every live file planted is where fls finds it.
TEST_F(Sector4k, TheSleuthKitFindsThePlantedFilesWhereExpected) {
  if (!testsupport::HaveTool("fls")) GTEST_SKIP() << "fls not installed";
  std::set<std::string> listed;
  for (uint64_t start : {disk.kNtfsStart, disk.kExfatStart, disk.kFatStart}) {
    const std::string out =
        testsupport::ShellOutput("fls -r -p -u -F -b 4096 -o " + std::to_string(start) + " " + disk.image);
    for (size_t pos = 0; pos < out.size();) {
      const size_t nl = std::min(out.find('\n', pos), out.size());
      const std::string line = out.substr(pos, nl - pos);
      pos = nl + 1;
      if (const size_t tab = line.find('\t'); tab != std::string::npos) listed.insert(line.substr(tab + 1));
    }
  }
  for (const auto& [name, content] : disk.live) {
    const auto folder = disk.folders.find(name);
    const std::string path = folder == disk.folders.end() ? name : folder->second + "/" + name;
    EXPECT_TRUE(listed.count(path)) << path;
  }
}

TEST_F(Sector4k, ImageFileListsAndRecoversEveryFile) {
  PartInfo src = MemorySource(disk.image, std::filesystem::file_size(disk.image) / 512);
  src.kind = PART_KIND_IMAGE;
  src.diskNumber = IMAGE_DISK_NUMBER;
  src.sourcePath = src.devicePath;
  ScanAndRecover(src);
}

TEST_F(Sector4k, BlockDeviceListsAndRecoversEveryFile) {
  testsupport::LoopDevice loop(disk.image, true);
  if (loop.node.empty()) GTEST_SKIP() << "no read-only loop device with 4096-byte sectors";
  PartInfo src = MemorySource(loop.node, std::filesystem::file_size(disk.image) / 512);
  ScanAndRecover(src);
}

// Each volume scanned alone, as the deleted-files recovery of a volume scans it: its files come
// back, the deleted ones too.
TEST_F(Sector4k, EachVolumeAloneGivesBackItsFiles) {
  for (const auto& [volume, fsCode] :
       {std::pair{disk.ntfs, FS_NTFS}, std::pair{disk.exfat, FS_EXFAT}, std::pair{disk.fat, FS_FAT16}}) {
    SCOPED_TRACE(volume);
    TheFileStore().Reset(nullptr, FALSE);
    ReleaseAllSectorInfo();
    ResetNtfsScanLists();
    std::filesystem::remove_all(target.path());
    std::filesystem::create_directories(target.path());
    ScanState state{SCAN_RUNNING};
    ASSERT_TRUE(ScanImageFile(volume, MODE_DELETED, state, true, fsCode));
    RecoverJob recover;
    RecoverAllToFolder(CString::FromUtf8(target.str()), recover);
    EXPECT_EQ(disk.RecoveryFaults(target.str(), volume), std::vector<std::string>{});
  }
}

}  // namespace
#else
TEST(Sector4k, NeedsLibntfs3g) { GTEST_SKIP() << "built without libntfs-3g"; }
#endif
