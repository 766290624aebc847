// The FAT rebuild at the end of a deep scan, on tool-made FAT32 images damaged on purpose: a
// volume whose boot sectors are gone comes back placed from its tables (or, without them, rebuilt
// from its folders), and a folder whose entry was cut comes back as a lost folder of its
// partition; both with names and byte-exact content.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>

#include "core/cfgtable.h"
#include "core/config.h"
#include "core/scanshared.h"
#include "parsefilesystem/parsefat.h"
#include "platform/byteorder.h"
#include "scan/fatfoundrecords.h"
#include "scan/recoverjob.h"
#include "scantestutil.h"
#include "sources/filestore.h"
#include "sources/filetype.h"
#include "sources/storetestutil.h"
#include "support/files.h"
#include "support/tempdir.h"
#include "support/tools.h"

namespace fs = std::filesystem;

namespace {

using testsupport::ReadString;
using testsupport::Shell;

std::string Content(int k, int bytes) {
  std::string s;
  for (int i = 0; i < bytes; ++i) s += char('a' + (i * 7 + k * 3) % 26);
  return s;
}

class FatRebuild : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* tool : {"mkfs.fat", "mcopy", "mmd"})
      if (!testsupport::HaveTool(tool)) GTEST_SKIP() << tool << " is not installed";
    storetest::LoadConfig();
    InitFileTypeTable();
    SetCfgValue(SoftCfgTable, u"Default-ParseFileSys:", u"1");
    SetCfgValue(SoftCfgTable, u"Default-ShowAllFile:", u"1");
    fs::create_directories(dir_ / "orig");
    fs::create_directories(dir_ / "out");
    img_ = (dir_ / "fat.img").string();
    ASSERT_TRUE(testsupport::MakeFatImage(img_, "40M", "-F 32 -s 1 -n LOSTVOL"));
  }
  void TearDown() override {
    ForgetStoredDeepScanParam();
    ReleaseAllSectorInfo();
    TheFileStore().Reset(nullptr, FALSE);
  }
  void Put(const std::string& path, const std::string& content) {
    const fs::path local = dir_ / "orig" / "f";
    std::ofstream(local, std::ios::binary) << content;
    ASSERT_TRUE(testsupport::FatCopy(img_, {local.string()}, path));
    files_[path] = content;
  }
  // Every listed file written under out/, at most failures of them failing.
  void Recover(DWORD failures = 0) {
    RecoverJob job;
    RecoverAllToFolder(CString::FromUtf8((dir_ / "out").string()), job);
    EXPECT_LE(job.filesFailed, failures);
    for (const auto& e : fs::recursive_directory_iterator(dir_ / "out"))
      if (e.is_regular_file()) recovered_.emplace(e.path().string(), ReadString(e.path()));
  }
  // Moves the file's sixth cluster far away, chained in both tables, and fills its old place
  // with other bytes: only a read that follows the chain gets the file back.
  void FragmentFile(const std::string& content) {
    std::string image = ReadString(img_);
    auto bytes = [&] { return reinterpret_cast<BYTE*>(image.data()); };
    auto le = [&](size_t at, int n) { return LeN(bytes() + at, n); };
    auto put32 = [&](size_t at, DWORD v) { PutLe32(bytes() + at, v); };
    ASSERT_EQ(image[13], 1) << "one sector per cluster";
    const UINT64 fat = le(14, 2), fatSectors = le(36, 4), dataStart = fat + BYTE(image[16]) * fatSectors;
    size_t at = dataStart * 512;
    while (at < image.size() && image.compare(at, 512, content, 0, 512) != 0) at += 512;
    ASSERT_LT(at, image.size());
    const DWORD c = DWORD(at / 512 - dataStart + 2), moved = c + 5, far = 60000;
    image.replace((dataStart + far - 2) * 512, 512, image, (dataStart + moved - 2) * 512, 512);
    image.replace((dataStart + moved - 2) * 512, 512, std::string(512, 'Z'));
    for (UINT64 copy = 0; copy < 2; ++copy) {
      const size_t table = (fat + copy * fatSectors) * 512;
      ASSERT_EQ(le(table + far * 4, 4), 0u) << "the far cluster is free";
      put32(table + (moved - 1) * 4, far);
      put32(table + far * 4, moved + 1);
      put32(table + moved * 4, 0);
    }
    std::ofstream(img_, std::ios::binary | std::ios::trunc) << image;
  }
  // The recovered path that ends with suffix and holds content.
  bool Recovered(const std::string& suffix, const std::string& content) const {
    for (const auto& [path, data] : recovered_)
      if (data == content && path.size() > suffix.size() &&
          path.compare(path.size() - suffix.size(), suffix.size(), suffix) == 0 &&
          path[path.size() - suffix.size() - 1] == '/')
        return true;
    return false;
  }
  // Four folders of ten files (the first of each one cluster long) and a file in the root
  // (fragmented when asked), then the boot sectors wiped (with the tables, everything before the
  // root): four sub-folders are just enough to place the volume's clusters, and the entries of
  // the root and the first two are enough to match the found table.
  void MakeFourFolderVolumeWithoutBootSectors(bool fragmentTop = false, bool wipeTables = false) {
    for (int d = 0; d < 4; ++d) ASSERT_TRUE(testsupport::FatMkdir(img_, {"d" + std::to_string(d)}));
    for (int k = 0; k < 10; ++k)
      for (int d = 0; d < 4; ++d)
        Put("d" + std::to_string(d) + "/file" + std::to_string(k) + ".txt",
            Content(d * 10 + k, 400 + 1500 * k));
    // Its first sector is like no other file's: the fragmenting finds it by its content.
    Put("top.txt", "top of the root" + Content(999, 4985));
    if (fragmentTop) FragmentFile(files_["top.txt"]);
    const std::string image = ReadString(img_);
    const auto le = [&](size_t at, int n) {
      return LeN(reinterpret_cast<const BYTE*>(image.data()) + at, n);
    };
    dataStart_ = le(14, 2) + BYTE(image[16]) * le(36, 4);
    ASSERT_TRUE(Shell("dd if=/dev/zero of=" + img_ + " bs=512 conv=notrunc status=none count=" +
                      std::to_string(wipeTables ? dataStart_ : 12)));
  }
  // Byte offset of the first sector of the n-th sub-folder made.
  size_t SubFolderStart(const std::string& image, int n) {
    for (size_t at = dataStart_ * 512; at + 512 <= image.size(); at += 512)
      if (image.compare(at, 12, ".          \x10") == 0 && n-- == 0) return at;
    return std::string::npos;
  }
  // Rewrites the 32-byte entry at offset.
  void PutEntry(size_t at, const std::string& entry) {
    std::string image = ReadString(img_);
    image.replace(at, 32, entry);
    std::ofstream(img_, std::ios::binary | std::ios::trunc) << image;
  }
  // A volume whose boot sectors are gone: placed from its two tables (a FAT32 source), or without
  // them pieced together from its folders (a rebuilt one).
  const PartInfo* PlacedVolume() {
    const PartInfo* p = SourceWithCode(FS_FAT32);
    return p ? p : SourceWithCode(FS_FAT32_REBUILT);
  }
  const PartInfo* SourceWithCode(DWORD code) {
    FileStore& store = TheFileStore();
    for (DWORD id = 0; id < store.SourceCount(); ++id)
      if (const PartInfo* p = store.SourceRecord(id); p && p->fsCode == code) return p;
    return nullptr;
  }

  testsupport::TempDir folder_{"fatrebuild"};
  fs::path dir_ = folder_.path();
  std::string img_;
  UINT64 dataStart_ = 0;
  std::map<std::string, std::string> files_;
  std::multimap<std::string, std::string> recovered_;  // path -> content
};

TEST_F(FatRebuild, VolumeWithoutBootSectorsIsRebuiltWithItsTable) {
  // Files written round-robin so every folder's directory grows into clusters apart from each
  // other: only the table's chains list a folder past its first cluster.
  for (int d = 0; d < 8; ++d) ASSERT_TRUE(testsupport::FatMkdir(img_, {"d" + std::to_string(d)}));
  for (int k = 0; k < 20; ++k)
    for (int d = 0; d < 8; ++d)
      Put("d" + std::to_string(d) + "/file" + std::to_string(k) + ".txt",
          Content(d * 100 + k, 300 + 700 * (k % 4)));
  Put("top.txt", Content(999, 5000));
  FragmentFile(files_["top.txt"]);
  ASSERT_TRUE(Shell("dd if=/dev/zero of=" + img_ + " bs=512 count=12 conv=notrunc"));

  ScanObserver obs;
  ScanState state{SCAN_RUNNING};
  ASSERT_TRUE(RunImageDeepScan(img_, obs, state));
  const PartInfo* rebuilt = PlacedVolume();
  ASSERT_NE(rebuilt, nullptr);
  EXPECT_TRUE(IsFatFs(*rebuilt)) << "the found tables should place the volume";
  Recover();
  for (const auto& [path, content] : files_) EXPECT_TRUE(Recovered(path, content)) << path;
}

TEST_F(FatRebuild, VolumeWithoutBootSectorsOrTablesListsEachFolderFirstCluster) {
  for (int d = 0; d < 6; ++d) ASSERT_TRUE(testsupport::FatMkdir(img_, {"d" + std::to_string(d)}));
  for (int k = 0; k < 3; ++k)
    for (int d = 0; d < 6; ++d)
      Put("d" + std::to_string(d) + "/file" + std::to_string(k) + ".txt",
          Content(d * 10 + k, 900 + 1500 * k));
  // Everything before the root goes: boot sectors, their backups and both tables.
  const std::string boot = ReadString(img_).substr(0, 512);
  const auto le = [&](size_t at, int n) { return LeN(reinterpret_cast<const BYTE*>(boot.data()) + at, n); };
  const UINT64 dataStart = le(14, 2) + BYTE(boot[16]) * le(36, 4);
  ASSERT_TRUE(
      Shell("dd if=/dev/zero of=" + img_ + " bs=512 count=" + std::to_string(dataStart) + " conv=notrunc"));

  ScanObserver obs;
  ScanState state{SCAN_RUNNING};
  ASSERT_TRUE(RunImageDeepScan(img_, obs, state));
  const PartInfo* rebuilt = SourceWithCode(FS_FAT32_REBUILT);
  ASSERT_NE(rebuilt, nullptr);
  EXPECT_EQ(rebuilt->firstSector, dataStart);
  EXPECT_FALSE(IsFatFs(*rebuilt));
  // Without a table it still ends with its device: its cluster-type map and its files are
  // bounded by what the image holds.
  EXPECT_LE(rebuilt->sectorCount, fs::file_size(img_) / 512 - dataStart);
  Recover();
  for (const auto& [path, content] : files_) EXPECT_TRUE(Recovered(path, content)) << path;
}

// One entry of a sub-folder's first sector damaged: a long-name piece that belongs to nothing, a
// live file naming a cluster past any FAT32 volume's, a date no system writes. That entry is left
// out; the volume and every other file stay.
TEST_F(FatRebuild, ADamagedEntryCostsOnlyItsFile) {
  MakeFourFolderVolumeWithoutBootSectors();
  const std::string pristine = ReadString(img_);
  const size_t folder = SubFolderStart(pristine, 1);
  ASSERT_NE(folder, std::string::npos);
  const size_t at = folder + 4 * 32;
  std::string piece(32, '\x5A');
  piece[0] = 0x43;  // the last of three pieces, followed by no other
  piece[11] = 0x0F;
  std::string farCluster = pristine.substr(at, 32);
  ASSERT_EQ(farCluster[11], 0x20);
  farCluster.replace(20, 2, "\xFF\xFF");
  farCluster.replace(26, 2, "\xFF\xFF");
  std::string badDate = pristine.substr(at, 32);
  badDate[25] = char((BYTE(badDate[25]) & 0xFE) | 0x01);  // month 8 + ...
  badDate[24] = char((BYTE(badDate[24]) & 0x1F) | 0xA0);  // ... 13
  const struct {
    const char* what;
    std::string entry;
  } cases[] = {{"long-name piece", piece}, {"cluster past FAT32's", farCluster}, {"month 13", badDate}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TearDown();
    recovered_.clear();
    fs::remove_all(dir_ / "out");
    fs::create_directories(dir_ / "out");
    std::ofstream(img_, std::ios::binary | std::ios::trunc) << pristine;
    PutEntry(at, c.entry);

    ScanObserver obs;
    ScanState state{SCAN_RUNNING};
    ASSERT_TRUE(RunImageDeepScan(img_, obs, state));
    ASSERT_NE(PlacedVolume(), nullptr);
    Recover(1);
    size_t missing = 0;
    for (const auto& [path, content] : files_) {
      if (Recovered(path, content)) continue;
      ++missing;
      EXPECT_EQ(path.rfind("d1/", 0), 0u) << path;
    }
    EXPECT_LE(missing, 1u);
    EXPECT_EQ(FatVolumesNotRebuilt.load(), 0u);
  }
}

// A file's size field damaged to more than the volume holds: nothing of it is read past the
// volume, with the found table or without one. The table still places the volume's chains (a
// fragmented file comes back whole), and the other files stay.
TEST_F(FatRebuild, ASizeFieldLargerThanTheVolumeReadsNothingPastIt) {
  for (const bool withTable : {true, false}) {
    SCOPED_TRACE(withTable ? "with its table" : "without tables");
    TearDown();
    files_.clear();
    recovered_.clear();
    fs::remove_all(dir_ / "out");
    fs::create_directories(dir_ / "out");
    ASSERT_TRUE(testsupport::MakeFatImage(img_, "40M", "-F 32 -s 1 -n LOSTVOL"));
    MakeFourFolderVolumeWithoutBootSectors(true, !withTable);
    const std::string image = ReadString(img_);
    const size_t folder = SubFolderStart(image, 2);
    ASSERT_NE(folder, std::string::npos);
    size_t at = folder + 2 * 32;
    while (at < folder + 512 && (image[at + 11] != 0x20 || image[at] == 0)) at += 32;
    ASSERT_LT(at, folder + 512);
    std::string entry = image.substr(at, 32);
    PutLe32(reinterpret_cast<BYTE*>(entry.data()) + 28, 0x03000000);  // 48 MiB on a 40 MiB image
    PutEntry(at, entry);

    ScanObserver obs;
    ScanState state{SCAN_RUNNING};
    ASSERT_TRUE(RunImageDeepScan(img_, obs, state));
    const PartInfo* rebuilt = PlacedVolume();
    ASSERT_NE(rebuilt, nullptr);
    EXPECT_EQ(IsFatFs(*rebuilt) != FALSE, withTable) << "one damaged entry should not cost the found table";
    RecoverJob job;
    job.readErrorMode = READERR_KEEP;
    RecoverAllToFolder(CString::FromUtf8((dir_ / "out").string()), job);
    const UINT64 volumeBytes = image.size() - dataStart_ * 512;
    for (const auto& e : fs::recursive_directory_iterator(dir_ / "out")) {
      if (!e.is_regular_file()) continue;
      EXPECT_LT(UINT64(e.file_size()), volumeBytes) << e.path();
      recovered_.emplace(e.path().string(), ReadString(e.path()));
    }
    size_t back = 0;
    for (const auto& [path, content] : files_) back += Recovered(path, content);
    // Without a table the fragmented file is read as contiguous, the damaged one left out.
    EXPECT_GE(back, files_.size() - (withTable ? 1 : 2));
    if (withTable) EXPECT_TRUE(Recovered("top.txt", files_["top.txt"]));
  }
}

// Its tables gone too and a sub-folder's "." entry damaged: three folders are too few to place the
// volume's clusters, and the end of scan says a volume was found and not listed.
TEST_F(FatRebuild, AVolumeSeenAndDroppedIsTold) {
  MakeFourFolderVolumeWithoutBootSectors(false, true);
  const size_t folder = SubFolderStart(ReadString(img_), 1);
  ASSERT_NE(folder, std::string::npos);
  PutEntry(folder, std::string(32, '\x5A'));

  ScanObserver obs;
  ScanState state{SCAN_RUNNING};
  ASSERT_TRUE(RunImageDeepScan(img_, obs, state));
  EXPECT_EQ(SourceWithCode(FS_FAT32_REBUILT), nullptr);
  EXPECT_EQ(FatVolumesNotRebuilt.load(), 1u);
}

TEST_F(FatRebuild, FolderWhoseEntryWasCutBecomesALostFolder) {
  ASSERT_TRUE(testsupport::FatMkdir(img_, {"KEEP", "CUTDIR"}));
  for (int k = 0; k < 4; ++k) Put("CUTDIR/c" + std::to_string(k) + ".txt", Content(k, 900 * (k + 1)));
  for (int k = 0; k < 4; ++k) Put("KEEP/k" + std::to_string(k) + ".txt", Content(50 + k, 1200));
  // The folder's entry in the root becomes an empty file: the parse can no longer reach it.
  std::string image = ReadString(img_);
  const size_t at = image.find("CUTDIR     \x10");
  ASSERT_NE(at, std::string::npos);
  image[at + 11] = 0x20;
  std::ofstream(img_, std::ios::binary | std::ios::trunc) << image;

  ScanObserver obs;
  ScanState state{SCAN_RUNNING};
  ASSERT_TRUE(RunImageDeepScan(img_, obs, state));
  Recover();
  for (const auto& [path, content] : files_) {
    const std::string name = fs::path(path).filename().string();
    if (path.rfind("KEEP/", 0) == 0)
      EXPECT_TRUE(Recovered(path, content)) << path;
    else  // under a lost folder "Dir%08u" named after its cluster
      EXPECT_TRUE(Recovered(name, content)) << path;
  }
  bool underLost = false;
  for (const auto& [path, data] : recovered_)
    underLost = underLost || path.find("/Dir0") != std::string::npos;
  EXPECT_TRUE(underLost);
}

}  // namespace
