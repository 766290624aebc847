// The exFAT parser on volumes made by mkfs.exfat and filled by the test writer (checked by
// fsck.exfat): existing and deleted files and folders with their data, damaged chains, and the
// entry-set tests.
#include <gtest/gtest.h>

#include <set>

#include "fattestutil.h"
#include "fixtures/exfatwriter.h"
#include "parsefilesystem/parseexfat.h"

using namespace fattest;
using exfatfixture::ExfatWriter;

namespace {

struct Item {
  std::string path;
  std::vector<uint8_t> data;
  bool deleted = false;
};

class ExfatVolumeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!HaveTool("mkfs.exfat")) GTEST_SKIP() << "mkfs.exfat missing";
    EnableParsing();
    ResetParsedExfatLbas();
    ASSERT_EQ(0, ShellStatus("truncate -s 32M '" + image_ + "' && mkfs.exfat -L TESTLBL '" + image_ + "'"));
  }

  void ExpectFsckClean() { ExpectExfatFsckClean(image_); }

  std::vector<uint8_t> ReadFile(PartInfo& part, const FileInfo& file) {
    RunExtentList runs;
    if (!GetExfatFileExtents(part, file, runs)) return {};
    return ReadRuns(part, runs, file.size);
  }

  TempDir dir_;
  std::string image_ = dir_ / "vol.img";
};

}  // namespace

TEST_F(ExfatVolumeTest, TreeWithChainedContiguousAndDeletedEntries) {
  std::mt19937 rng(5);
  std::vector<Item> items;
  {
    ExfatWriter w(image_);
    const uint32_t docs = w.AddDir(w.Root(), "docs");
    const uint32_t deep = w.AddDir(docs, "deep");
    const uint32_t gone = w.AddDir(w.Root(), "gone folder");
    struct File {
      uint32_t dir;
      std::string dirPath, name;
      size_t size;
      bool contiguous, deleted;
    } files[] = {
        {w.Root(), "", "a.txt", 100, true, false},
        {w.Root(), "", "fifteen_chars_x", 9000, false, false},
        {docs, "docs/", "a name of thirty characters.x", 20000, false, false},
        {docs, "docs/", "contiguous file with a long name of well over sixty characters.bin", 13000, true,
         false},
        {deep, "docs/deep/", "empty", 0, false, false},
        {deep, "docs/deep/", "deleted chained.dat", 11000, false, true},
        {w.Root(), "", "deleted contiguous.dat", 7000, true, true},
        {gone, "gone folder/", "inside.txt", 5000, false, false},
    };
    for (const File& f : files) {
      Item it{f.dirPath + f.name, RandomBytes(rng, f.size), f.deleted};
      w.AddFile(f.dir, f.name, it.data, f.contiguous);
      items.push_back(it);
    }
    w.Save();
    ExpectFsckClean();
    for (const File& f : files)
      if (f.deleted) w.Delete(f.dir, f.name);
    w.Delete(w.Root(), "gone folder");
    w.Save();
  }
  ExpectFsckClean();

  PartInfo part = ImageVolume(image_, FS_EXFAT);
  FreeFilesOnExit guard{part};
  ScanState state{SCAN_RUNNING};
  ASSERT_TRUE(ParseExfat(&state, part));
  const auto listed = ListByPath(part);
  const PackedTime written = MakePackedTime(2022, 3, 4, 5, 6, 8);
  for (const Item& it : items) {
    auto found = listed.find(it.path);
    ASSERT_NE(found, listed.end()) << it.path;
    const FileInfo& r = *found->second.record;
    EXPECT_EQ(r.Kind(), it.deleted ? KIND_DELETED_FILE : KIND_FILE) << it.path;
    EXPECT_EQ(r.size, it.data.size()) << it.path;
    EXPECT_EQ(r.modified, written) << it.path;
    EXPECT_TRUE(ReadFile(part, r) == it.data) << "data differs: " << it.path;
  }
  ASSERT_TRUE(listed.count("gone folder"));
  EXPECT_EQ(listed.find("gone folder")->second.record->Kind(), KIND_DELETED_FOLDER);
  EXPECT_EQ(listed.find("docs/deep")->second.record->Kind(), KIND_FOLDER);
  EXPECT_FALSE(listed.find("a.txt")->second.record->flags & FILE_FATCHAIN);
  EXPECT_TRUE(listed.find("fifteen_chars_x")->second.record->flags & FILE_FATCHAIN);

  if (HaveTool("fls")) {
    std::set<std::pair<bool, std::string>> ours;
    for (const auto& [path, item] : listed) ours.insert({item.record->IsDeleted(), path});
    for (const FlsEntry& e : ParseFlsListing(ShellOutput("fls -r -p '" + image_ + "' 2>/dev/null"))) {
      if (e.path.rfind("$OrphanFiles", 0) == 0) continue;
      // fls marks entries below a deleted folder as deleted too; we keep each entry's own mark.
      EXPECT_TRUE(ours.count({e.deleted, e.path}) || ours.count({!e.deleted, e.path}))
          << "fls lists " << e.path;
    }
  }
}

// A folder cluster with one sector that does not read: only that sector's entries are lost, and
// the sector is counted, never the whole folder silently.
TEST_F(ExfatVolumeTest, AnUnreadableFolderSectorIsCountedAndOnlyItsEntriesAreLost) {
  size_t docsSector = 0;
  {
    ExfatWriter w(image_);
    const uint32_t docs = w.AddDir(w.Root(), "docs");
    w.AddFile(docs, "first.txt", std::vector<uint8_t>(100, 1), true);
    docsSector = w.ClusterOffset(docs) / 512;
    // Entries past the first sector of the folder: sixteen 3-entry sets fill 1.5 sectors.
    for (int i = 0; i < 16; ++i)
      w.AddFile(docs, "later" + std::to_string(i), std::vector<uint8_t>(10, 2), true);
    w.Save();
  }
  auto device = std::make_shared<MemoryDevice>(ReadAll(image_), "exfatdir");
  device->FailSector(docsSector);
  RegisterMemoryDevice("mem:exfatdir", device);
  struct Unregister {
    ~Unregister() { RegisterMemoryDevice("mem:exfatdir", nullptr); }
  } unregister;
  PartInfo part = ImageVolume(image_, FS_EXFAT);
  part.devicePath = u"mem:exfatdir";
  FreeFilesOnExit guard{part};
  ScanState state{SCAN_RUNNING};
  DirSectorReadFails = 0;
  ASSERT_TRUE(ParseExfat(&state, part));
  EXPECT_EQ(DirSectorReadFails.load(), 1u);
  const auto listed = ListByPath(part);
  EXPECT_FALSE(listed.count("docs/first.txt"));
  EXPECT_TRUE(listed.count("docs/later15"));
}

TEST_F(ExfatVolumeTest, CyclicChainsAndWalkedFoldersEnd) {
  std::mt19937 rng(9);
  const std::vector<uint8_t> data = RandomBytes(rng, 12000);
  uint32_t loopDir = 0;
  {
    ExfatWriter w(image_);
    loopDir = w.AddDir(w.Root(), "loop");
    w.AddFile(loopDir, "inner.txt", RandomBytes(rng, 10), true);
    w.AddFile(w.Root(), "cyclic.bin", data, false);
    // The folder's cluster points to itself; the file's last cluster back to its first.
    auto& b = w.Bytes();
    std::memcpy(&b[w.FatOffset(loopDir)], &loopDir, 4);
    w.Save();
  }
  PartInfo part = ImageVolume(image_, FS_EXFAT);
  FreeFilesOnExit guard{part};
  ScanState state{SCAN_RUNNING};
  ASSERT_TRUE(ParseExfat(&state, part));
  const auto listed = ListByPath(part);
  EXPECT_EQ(listed.count("loop/inner.txt"), 1u);
  // A file's cluster list never outgrows its size, whatever its chain does.
  const FileInfo& file = *listed.find("cyclic.bin")->second.record;
  std::vector<DWORD> clusters;
  BYTE* fat = static_cast<BYTE*>(part.fileTable.fsTableBuffer);
  GetExfatFileClusters(part, file, file.extraLength, clusters, file.size);
  ASSERT_FALSE(clusters.empty());
  PutLe32(fat + 4 * size_t(clusters.back()), file.extraLength);
  clusters.clear();
  GetExfatFileClusters(part, file, file.extraLength, clusters, UINT64(1) << 60);
  EXPECT_LE(clusters.size(), Le32(part.bootSector + 92));
  // A second parse in the same job finds the root walked; a new job lists it again.
  PartInfo again = ImageVolume(image_, FS_EXFAT);
  FreeFilesOnExit guardAgain{again};
  ASSERT_TRUE(ParseExfat(&state, again));
  EXPECT_EQ(again.NextIndex(), ROOT_FOLDER_INDEX + 1);
  ResetParsedExfatLbas();
  PartInfo third = ImageVolume(image_, FS_EXFAT);
  FreeFilesOnExit guardThird{third};
  ASSERT_TRUE(ParseExfat(&state, third));
  EXPECT_EQ(third.NextIndex(), part.NextIndex());
}

// A boot sector whose cluster count claims far more than the volume's length (and a file whose
// size does the same): neither a chain nor a contiguous file names a cluster past the volume.
TEST_F(ExfatVolumeTest, NoClusterPastTheVolumeWhateverTheCountSays) {
  std::mt19937 rng(5);
  {
    ExfatWriter w(image_);
    w.AddFile(w.Root(), "whole.bin", RandomBytes(rng, 9000), true);
    w.AddFile(w.Root(), "chained.bin", RandomBytes(rng, 9000), false);
    w.Save();
  }
  PartInfo part = ImageVolume(image_, FS_EXFAT);
  FreeFilesOnExit guard{part};
  ScanState state{SCAN_RUNNING};
  ASSERT_TRUE(ParseExfat(&state, part));
  const auto listed = ListByPath(part);
  PutLe32(part.bootSector + 92, 1u << 20);  // 4 GiB of clusters on a 32 MiB volume
  const UINT64 volumeEnd = part.firstSector + Le64(part.bootSector + 72);
  for (const char* name : {"whole.bin", "chained.bin"}) {
    SCOPED_TRACE(name);
    ASSERT_EQ(listed.count(name), 1u);
    const FileInfo* listedFile = listed.find(name)->second.record;
    FileInfo file;
    file.flags = listedFile->flags;
    file.extraLength = listedFile->extraLength;  // the first cluster
    file.size = UINT64(1) << 40;
    RunExtentList runs;
    ASSERT_TRUE(GetExfatFileExtents(part, file, runs));
    for (const RunExtent& e : runs) EXPECT_LE(e.firstSector + e.sectorCount, volumeEnd);
  }
}

// A boot sector whose cluster count is damaged short (below the files' clusters, or 0): the
// allocation bitmap's length, a bit for each cluster, gives the count; a volume length too short
// for the count the bitmap bears out is lengthened to hold it. Every file (chained ones too) reads
// its own bytes, and the volume keeps what was said, what was taken and why.
TEST_F(ExfatVolumeTest, AClusterCountTheBitmapContradictsIsTakenFromIt) {
  std::mt19937 rng(9);
  std::vector<std::pair<std::string, std::vector<uint8_t>>> files;
  {
    ExfatWriter w(image_);
    for (int i = 0; i < 6; ++i) {
      files.emplace_back("f" + std::to_string(i) + ".bin", RandomBytes(rng, 20000 + 9000 * i));
      w.AddFile(w.Root(), files.back().first, files.back().second, i % 2 == 0);
    }
    w.Save();
  }
  PartInfo intact = ImageVolume(image_, FS_EXFAT);
  FreeFilesOnExit intactGuard{intact};
  const DWORD count = Le32(intact.bootSector + 92);
  const UINT64 heap = Le32(intact.bootSector + 88), shift = intact.bootSector[109];
  const UINT64 needed = heap + (UINT64(count) << shift);
  const struct {
    const char* what;
    size_t offset;
    int bytes;
    UINT64 value;
    LayoutCorrection expected;
  } cases[] = {
      {"count 40", 92, 4, 40, {FatField::ClusterCount, 40, count, LayoutEvidence::Bitmap}},
      {"count 0", 92, 4, 0, {FatField::ClusterCount, 0, count, LayoutEvidence::Bitmap}},
      {"volume length short",
       72,
       8,
       heap + 64,
       {FatField::TotalSectors, heap + 64, needed, LayoutEvidence::ClusterCount}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ResetParsedExfatLbas();
    PartInfo part = ImageVolume(image_, FS_EXFAT);
    FreeFilesOnExit guard{part};
    if (c.bytes == 4)
      PutLe32(part.bootSector + c.offset, DWORD(c.value));
    else
      PutLe64(part.bootSector + c.offset, c.value);
    ScanState state{SCAN_RUNNING};
    ASSERT_TRUE(ParseExfat(&state, part));
    EXPECT_EQ(Le32(part.bootSector + 92), count);
    ASSERT_TRUE(part.layoutCorrections);
    ASSERT_EQ(part.layoutCorrections->changes.size(), 1u) << part.layoutCorrections->Describe();
    const LayoutCorrection& got = part.layoutCorrections->changes[0];
    EXPECT_EQ(got.field, c.expected.field);
    EXPECT_EQ(got.said, c.expected.said);
    EXPECT_EQ(got.taken, c.expected.taken);
    EXPECT_EQ(got.evidence, c.expected.evidence) << part.layoutCorrections->Describe();
    const auto listed = ListByPath(part);
    for (const auto& [name, data] : files) {
      ASSERT_EQ(listed.count(name), 1u) << name;
      EXPECT_EQ(ReadFile(part, *listed.find(name)->second.record), data) << name;
    }
  }
  // An intact volume stands as it is.
  ResetParsedExfatLbas();
  ScanState state{SCAN_RUNNING};
  ASSERT_TRUE(ParseExfat(&state, intact));
  EXPECT_FALSE(intact.layoutCorrections);
}

TEST_F(ExfatVolumeTest, ImplausibleClusterShiftIsRefused) {
  PartInfo part = ImageVolume(image_, FS_EXFAT);
  FreeFilesOnExit guard{part};
  part.bootSector[109] = 200;
  ScanState state{SCAN_RUNNING};
  EXPECT_FALSE(ParseExfat(&state, part));
  std::vector<DWORD> clusters;
  FileInfo file;
  file.flags = FILE_FATCHAIN;
  GetExfatFileClusters(part, file, 2, clusters, 1 << 20);
  EXPECT_TRUE(clusters.empty());
}

TEST(ExfatEntrySets, LabelRootAndSetChecks) {
  auto entry = [](std::initializer_list<int> bytes) {
    std::vector<BYTE> e(32, 0);
    size_t i = 0;
    for (int b : bytes) e[i++] = BYTE(b);
    return e;
  };
  auto sector = [](std::vector<std::vector<BYTE>> entries) {
    std::vector<BYTE> s(512, 0);
    for (size_t i = 0; i < entries.size() && i < 16; ++i) std::memcpy(&s[32 * i], entries[i].data(), 32);
    return s;
  };
  std::vector<BYTE> label15 = entry({0x83, 15});
  for (int k = 0; k < 15; ++k) label15[2 + 2 * k] = 'A';
  std::vector<BYTE> label16 = label15;
  label16[1] = 16;
  std::vector<BYTE> labelTail = entry({0x83, 2, 'A', 0, 'B', 0});
  labelTail[31] = 1;
  EXPECT_TRUE(IsExfatLabelEntry(label15.data()));
  EXPECT_FALSE(IsExfatLabelEntry(label16.data()));
  EXPECT_FALSE(IsExfatLabelEntry(labelTail.data()));
  EXPECT_TRUE(IsExfatLabelEntry(entry({0x83, 0}).data()));

  const auto file = entry({0x85, 2}), stream = entry({0xC0, 3}), name = entry({0xC1, 0, 'x'});
  const auto bitmap = entry({0x81}), upcase = entry({0x82});
  struct Case {
    const char* what;
    std::vector<BYTE> s;
    DWORD first;
    bool sets;
  } cases[] = {
      {"one complete set", sector({file, stream, name}), 0, true},
      {"root start with label", sector({label15, bitmap, upcase, file, stream, name}), 3, true},
      {"half a set filling the sector",
       sector({name, name, name, name, name, name, name, name, name, name, name, name, name, name, file,
               stream}),
       0, true},
      {"half a set after other entries", sector({entry({0x85, 5}), stream, name, entry({0x85, 9}), stream}),
       0, false},
      {"stream missing", sector({file, name, name}), 0, false},
      {"unknown type", sector({entry({0x99})}), 0, false},
      {"start past the sector", sector({file, stream, name}), 16, false},
  };
  for (const Case& c : cases) EXPECT_EQ(CheckExfatEntrySets(c.s.data(), c.first) != FALSE, c.sets) << c.what;
  EXPECT_TRUE(IsExfatRootDirSector(sector({label15, bitmap, upcase, file, stream, name}).data()));
  // A fresh root with no file yet is not recognised from its first sector.
  EXPECT_FALSE(IsExfatRootDirSector(sector({entry({0x83, 0}), bitmap, upcase}).data()));
}
