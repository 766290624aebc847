// The FAT parser on volumes made by mkfs.fat and mtools: existing and deleted files and folders
// with their paths, sizes, times and data, checked against what was written and against fls.
#include <gtest/gtest.h>

#include <cstring>
#include <set>

#include "fattestutil.h"
#include "parsefilesystem/fatchain.h"
#include "parsefilesystem/fatrelocate.h"
#include "parsefilesystem/parttable.h"
#include "sources/devicesource.h"

using namespace fattest;

namespace {

struct Written {
  std::string path;  // as on the volume
  std::vector<uint8_t> data;
  bool deleted = false;
};

class FatVolumeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!HaveTool("mkfs.fat") || !HaveTool("mcopy")) GTEST_SKIP() << "mkfs.fat or mtools missing";
    EnableParsing();
    setenv("TZ", "UTC", 1);
    setenv("MTOOLS_SKIP_CHECK", "1", 1);
    ResetParsedFatLbas();
  }

  std::string Mtools(const std::string& tool, const std::string& args) {
    return tool + " -i '" + image_ + "' " + args;
  }

  // Writes the files under src/ and copies the tree onto the volume with times kept.
  void CopyTree(const std::vector<Written>& files) {
    const std::string src = dir_ / "src";
    for (const Written& w : files) {
      const std::string host = src + "/" + w.path;
      std::filesystem::create_directories(std::filesystem::path(host).parent_path());
      WriteAll(host, w.data);
      ASSERT_EQ(0, ShellStatus("touch -d '2021-05-06 07:08:10' '" + host + "'"));
    }
    for (const auto& entry : std::filesystem::directory_iterator(src)) {
      ASSERT_EQ(0, ShellStatus(Mtools("mcopy", "-s -m '" + entry.path().string() + "' ::/")));
    }
  }

  void Delete(const std::vector<Written>& files) {
    std::string args;
    for (const Written& w : files)
      if (w.deleted) args += " '::/" + w.path + "'";
    if (!args.empty()) {
      ASSERT_EQ(0, ShellStatus(Mtools("mdel", args)));
    }
  }

  TempDir dir_;
  std::string image_ = dir_ / "vol.img";
};

// The name a deleted file is listed under: a long name stays, an 8.3 name loses its first
// character to the deletion mark.
std::string DeletedName(const std::string& path) {
  const size_t slash = path.rfind('/');
  const std::string base = path.substr(slash + 1);
  auto oneCase = [](const std::string& t) {
    return std::none_of(t.begin(), t.end(), [](char c) { return std::islower(uint8_t(c)); }) ||
           std::none_of(t.begin(), t.end(), [](char c) { return std::isupper(uint8_t(c)); });
  };
  const size_t dot = base.find('.');
  const std::string stem = base.substr(0, dot), ext = dot == std::string::npos ? "" : base.substr(dot + 1);
  const bool shortOnly = stem.size() <= 8 && ext.size() <= 3 && ext.find('.') == std::string::npos &&
                         base.find(' ') == std::string::npos && oneCase(stem) && oneCase(ext);
  if (!shortOnly) return path;
  return path.substr(0, slash + 1) + "!" + base.substr(1);
}

void ExpectListedWithData(PartInfo& part, const std::vector<Written>& files) {
  const auto listed = ListByPath(part);
  const PackedTime written = MakePackedTime(2021, 5, 6, 7, 8, 10);
  for (const Written& w : files) {
    const std::string path = w.deleted ? DeletedName(w.path) : w.path;
    auto range = listed.equal_range(path);
    ASSERT_NE(range.first, range.second) << "not listed: " << path;
    const FileInfo& r = *range.first->second.record;
    EXPECT_EQ(r.Kind(), w.deleted ? KIND_DELETED_FILE : KIND_FILE) << path;
    EXPECT_EQ(r.size, w.data.size()) << path;
    EXPECT_EQ(r.modified, written) << path;
    EXPECT_TRUE(ReadFatFile(part, r) == w.data) << "data differs: " << path;
  }
}

// fls's view of the volume against ours: same paths, same deleted marks.
void ExpectSameAsFls(const PartInfo& part, const std::string& image) {
  if (!HaveTool("fls")) return;
  std::set<std::pair<bool, std::string>> theirs, ours;
  for (const FlsEntry& e : ParseFlsListing(ShellOutput("fls -r -p '" + image + "' 2>/dev/null"))) {
    if (e.path.rfind("$OrphanFiles", 0) == 0) continue;
    theirs.insert({e.deleted, e.path});
  }
  for (const auto& [path, item] : ListByPath(part)) {
    if (item.record->parent == ROOT_FOLDER_INDEX && item.index == LOST_FOLDER_INDEX) continue;
    std::string p = path;
    // fls shows the lost first character of a deleted 8.3 name as '_'.
    for (size_t at = 0; (at = p.find('!', at)) != std::string::npos; ++at)
      if (at == 0 || p[at - 1] == '/') p[at] = '_';
    ours.insert({item.record->IsDeleted(), p});
  }
  for (const auto& e : theirs)
    EXPECT_TRUE(ours.count(e)) << "fls lists " << (e.first ? "deleted " : "") << e.second;
  for (const auto& e : ours)
    EXPECT_TRUE(theirs.count(e)) << "we list " << (e.first ? "deleted " : "") << e.second;
}

}  // namespace

TEST_F(FatVolumeTest, Fat32NestedTreeWithDeletionsMatchesWrittenDataAndFls) {
  ASSERT_EQ(0, ShellStatus("mkfs.fat -F 32 -g 255/63 -s 1 -n TESTVOL -C '" + image_ + "' 65536"));
  std::mt19937 rng(7);
  std::vector<Written> files;
  for (int n = 0; n < 200; ++n) {
    Written w;
    const std::string folder = "folder_" + std::to_string(n % 5) + "/Sub Dir " + std::to_string(n % 4);
    std::string name;
    switch (n % 4) {
      case 0:
        name = "file_" + std::to_string(n) + ".dat";
        break;
      case 1:
        name = "F" + std::to_string(n) + ".BIN";
        break;
      case 2:
        name = "A rather long file name number " + std::to_string(n) + ".text";
        break;
      default:
        name = "mixedCase" + std::to_string(n) + ".Jpg";
        break;
    }
    w.path = (n % 7 == 0 ? std::string() : folder + "/") + name;
    w.data = RandomBytes(rng, rng() % 30000);
    w.deleted = n % 3 == 0;
    files.push_back(w);
  }
  CopyTree(files);
  Delete(files);

  PartInfo part = ImageVolume(image_, FS_FAT32);

  FreeFilesOnExit free_part{part};
  ScanState state{SCAN_RUNNING};
  ASSERT_TRUE(ParseFat(&state, part));
  ExpectListedWithData(part, files);
  ExpectSameAsFls(part, image_);

  // Folders are folders, and the summary spans the volume.
  const auto listed = ListByPath(part);
  auto folder = listed.find("folder_2/Sub Dir 3");
  ASSERT_NE(folder, listed.end());
  EXPECT_EQ(folder->second.record->Kind(), KIND_FOLDER);
  EXPECT_EQ(part.summaryEndSector, part.sectorCount);
}

TEST_F(FatVolumeTest, Fat16DeletedFolderAndShortNamesAndSecondParse) {
  ASSERT_EQ(0, ShellStatus("mkfs.fat -F 16 -g 255/63 -r 512 -C '" + image_ + "' 20480"));
  std::mt19937 rng(11);
  std::vector<Written> files = {
      {"README.TXT", RandomBytes(rng, 1500), false},
      {"AB.TXT", RandomBytes(rng, 700), true},
      {"docs/Report for the year.doc", RandomBytes(rng, 9000), false},
      {"docs/old notes.txt", RandomBytes(rng, 3000), true},
      {"gone/inner file.bin", RandomBytes(rng, 5000), false},
  };
  CopyTree(files);
  Delete(files);
  ASSERT_EQ(0, ShellStatus(Mtools("mdeltree", "::/gone")));

  PartInfo part = ImageVolume(image_, FS_FAT16);

  FreeFilesOnExit free_part{part};
  ScanState state{SCAN_RUNNING};
  ASSERT_TRUE(ParseFat(&state, part));
  std::vector<Written> expected(files.begin(), files.begin() + 4);
  ExpectListedWithData(part, expected);
  const auto listed = ListByPath(part);
  ASSERT_TRUE(listed.count("!one"));
  EXPECT_EQ(listed.find("!one")->second.record->Kind(), KIND_DELETED_FOLDER);
  auto inner = listed.find("!one/inner file.bin");
  ASSERT_NE(inner, listed.end());
  EXPECT_EQ(inner->second.record->Kind(), KIND_DELETED_FILE);
  EXPECT_TRUE(ReadFatFile(part, *inner->second.record) == files[4].data);
  ExpectSameAsFls(part, image_);
  const DWORD count = part.NextIndex();

  // Parsed again without a reset, the volume's directories count as walked already.
  PartInfo again = ImageVolume(image_, FS_FAT16);
  FreeFilesOnExit free_again{again};
  ASSERT_TRUE(ParseFat(&state, again));
  EXPECT_LT(again.NextIndex(), count);
  // A new job resets the walked sectors and lists everything again.
  ResetParsedFatLbas();
  PartInfo third = ImageVolume(image_, FS_FAT16);
  FreeFilesOnExit free_third{third};
  ASSERT_TRUE(ParseFat(&state, third));
  EXPECT_EQ(third.NextIndex(), count);
}

TEST_F(FatVolumeTest, ParseIsGatedAndRefusesDamagedGeometry) {
  ASSERT_EQ(0, ShellStatus("mkfs.fat -F 32 -g 255/63 -s 1 -C '" + image_ + "' 40960"));
  ScanState state{SCAN_RUNNING};
  struct Case {
    const char* what;
    int offset;
    int width;
    DWORD value;
  } cases[] = {
      {"sectors per cluster 0", 13, 1, 0},
      {"no FAT size", 36, 4, 0},
  };
  PartInfo intact = ImageVolume(image_, FS_FAT32);
  FreeFilesOnExit free_intact{intact};
  ASSERT_TRUE(ParseFat(&state, intact));
  // The backup boot sector and the tables behind the damaged field correct it; with the tables'
  // first sectors gone nothing does, and the parse refuses the geometry.
  for (const bool tablesGone : {false, true}) {
    if (tablesGone) {
      const std::string wipe =
          "dd if=/dev/zero of='" + image_ + "' bs=512 count=1 conv=notrunc status=none seek=";
      const DWORD reserved = Le16(intact.bootSector + 14), fatSectors = Le32(intact.bootSector + 36);
      ASSERT_EQ(0, ShellStatus(wipe + std::to_string(reserved)));
      ASSERT_EQ(0, ShellStatus(wipe + std::to_string(reserved + fatSectors)));
    }
    for (const Case& c : cases) {
      ResetParsedFatLbas();
      PartInfo part = ImageVolume(image_, FS_FAT32);
      FreeFilesOnExit free_part{part};
      for (int i = 0; i < c.width; ++i) part.bootSector[c.offset + i] = BYTE(c.value >> (8 * i));
      if (tablesGone) {
        EXPECT_FALSE(ParseFat(&state, part)) << c.what;
      } else {
        EXPECT_TRUE(ParseFat(&state, part)) << c.what;
        EXPECT_EQ(part.NextIndex(), intact.NextIndex()) << c.what;
      }
    }
  }
  // Parsing switched off: the dispatcher lists nothing.
  SetCfgValue(SoftCfgTable, u"Default-ParseFileSys:", u"0");
  PartInfo part = ImageVolume(image_, FS_FAT32);
  FreeFilesOnExit free_part{part};
  EXPECT_FALSE(ParsePartFileSys(&state, part, IndexEntries::Skip));
  EnableParsing();
  state = SCAN_STOP;
  EXPECT_FALSE(ParseFat(&state, part));
}

TEST_F(FatVolumeTest, LoopingFolderChainListsEachClusterOnce) {
  ASSERT_EQ(0, ShellStatus("mkfs.fat -F 32 -g 255/63 -s 1 -C '" + image_ + "' 40960"));
  std::mt19937 rng(3);
  std::vector<Written> files;
  // Enough entries for the folder to take three clusters of 512 bytes.
  for (int n = 0; n < 30; ++n)
    files.push_back({"loop/entry number " + std::to_string(n) + ".txt", RandomBytes(rng, 10), false});
  CopyTree(files);
  // Point the folder's last cluster back at its first.
  std::string chain = ShellOutput(Mtools("mshowfat", "::/loop"));
  // mshowfat prints the chain as runs: "<3> <34-38>".
  std::vector<DWORD> clusters;
  for (size_t at = chain.find('<'); at != std::string::npos; at = chain.find('<', at + 1)) {
    unsigned long from = 0, to = 0;
    const int got = std::sscanf(chain.c_str() + at, "<%lu-%lu>", &from, &to);
    if (got >= 1) clusters.push_back(DWORD(from));
    if (got == 2) clusters.push_back(DWORD(to));
  }
  ASSERT_FALSE(clusters.empty()) << chain;
  PartInfo probe = ImageVolume(image_, FS_FAT32);
  FreeFilesOnExit free_probe{probe};
  FatGeometry g;
  ASSERT_TRUE(GetFatGeometry(probe, g));
  {
    const DWORD first = clusters.front(), last = clusters.back();
    std::fstream img(image_, std::ios::in | std::ios::out | std::ios::binary);
    for (UINT64 copy = 0; copy < 2; ++copy) {
      img.seekp(std::streamoff((g.firstFat + copy * g.fatSectors) * 512 + last * 4));
      BYTE back[4];
      PutLe32(back, first);
      img.write(reinterpret_cast<const char*>(back), 4);
    }
  }
  PartInfo part = ImageVolume(image_, FS_FAT32);
  FreeFilesOnExit free_part{part};
  ScanState state{SCAN_RUNNING};
  ASSERT_TRUE(ParseFat(&state, part));
  const auto listed = ListByPath(part);
  for (const Written& w : files) EXPECT_EQ(listed.count(w.path), 1u) << w.path;
}

TEST_F(FatVolumeTest, Fat16RootEntryCountBeyondTheBufferIsCut) {
  ASSERT_EQ(0, ShellStatus("mkfs.fat -F 16 -g 255/63 -s 1 -C '" + image_ + "' 20480"));
  WriteAll(dir_ / "a.txt", std::vector<uint8_t>(700, 'a'));
  ASSERT_EQ(0, ShellStatus(Mtools("mcopy", "'" + (dir_ / "a.txt") + "' ::/")));
  PartInfo part = ImageVolume(image_, FS_FAT16);
  FreeFilesOnExit guard{part};
  // 65,535 root entries need 2 MiB; the walk buffer holds 128 KiB with one-sector clusters.
  part.bootSector[17] = part.bootSector[18] = 0xFF;
  ScanState state{SCAN_RUNNING};
  ASSERT_TRUE(ParseFat(&state, part));
}

// Deleted files whose clusters went into the gaps between live files: with the chain gone,
// the read takes the free clusters from the first one on and steps over the live files.
TEST_F(FatVolumeTest, FragmentedDeletedFilesSkipTheLiveFilesInTheirGaps) {
  ASSERT_EQ(0, ShellStatus("mkfs.fat -F 32 -s 1 -C '" + image_ + "' 40960"));
  std::mt19937 rng(19);
  std::vector<Written> small;
  for (int n = 0; n < 60; ++n)
    small.push_back({"g" + std::to_string(100 + n) + ".bin", RandomBytes(rng, 400), false});
  CopyTree(small);
  for (size_t n = 1; n < small.size(); n += 2) small[n].deleted = true;
  Delete(small);
  // The deleted ones were made before the files that take their clusters.
  ASSERT_EQ(0, ShellStatus("python3 '" VANTOMIR_SOURCE_DIR "/tests/fixtures/age_deleted_entries.py' '" +
                           image_ + "'"));
  std::erase_if(small, [](const Written& w) { return w.deleted; });
  // mtools allocates after its free-cluster hint; back at cluster 2 it fills the gaps.
  {
    std::fstream img(image_, std::ios::in | std::ios::out | std::ios::binary);
    img.seekp(512 + 0x1EC);
    img.write("\x02\x00\x00\x00", 4);
  }
  std::filesystem::remove_all(dir_ / "src");
  std::vector<Written> big = {{"frag one.bin", RandomBytes(rng, 5000), false},
                              {"frag two.bin", RandomBytes(rng, 4700), false},
                              {"frag three.bin", RandomBytes(rng, 2900), false}};
  CopyTree(big);
  for (Written& w : big) w.deleted = true;
  Delete(big);
  PartInfo part = ImageVolume(image_, FS_FAT32);
  FreeFilesOnExit free_part{part};
  ScanState state{SCAN_RUNNING};
  ASSERT_TRUE(ParseFat(&state, part));
  ExpectListedWithData(part, small);
  ExpectListedWithData(part, big);
}

// A live file whose chain loops and whose size field claims far more: the read stops where the
// chain comes back, leaving the file short (damaged), never repeating volume data.
TEST_F(FatVolumeTest, LoopingFileChainIsReadOnce) {
  ASSERT_EQ(0, ShellStatus("mkfs.fat -F 32 -s 1 -C '" + image_ + "' 40960"));
  std::mt19937 rng(5);
  CopyTree({{"loop.bin", RandomBytes(rng, 2048), false}});
  PartInfo probe = ImageVolume(image_, FS_FAT32);
  FreeFilesOnExit free_probe{probe};
  ScanState state{SCAN_RUNNING};
  ASSERT_TRUE(ParseFat(&state, probe));
  const auto listed = ListByPath(probe);
  ASSERT_EQ(listed.count("loop.bin"), 1u);
  FileInfo file = *listed.find("loop.bin")->second.record;
  const DWORD first = file.extraLength;
  FatGeometry g;
  ASSERT_TRUE(GetFatGeometry(probe, g));
  {
    // The fourth cluster points back at the first.
    std::fstream img(image_, std::ios::in | std::ios::out | std::ios::binary);
    img.seekp(std::streamoff(g.firstFat * 512 + (first + 3) * 4));
    const BYTE back[4] = {BYTE(first), BYTE(first >> 8), BYTE(first >> 16), BYTE(first >> 24)};
    img.write(reinterpret_cast<const char*>(back), 4);
  }
  PartInfo part = ImageVolume(image_, FS_FAT32);
  FreeFilesOnExit free_part{part};
  ResetParsedFatLbas();
  ASSERT_TRUE(ParseFat(&state, part));
  file.size = 0xA0000000;  // what a damaged entry may claim
  RunExtentList runs;
  ASSERT_TRUE(GetFatFileExtents(part, file, runs));
  UINT64 sectors = 0;
  for (const RunExtent& r : runs) sectors += r.sectorCount;
  EXPECT_EQ(sectors, 4u);
}

// A folder whose entry still reads live inside a deleted folder is read like the files beside
// it: its chain went with the deleted folder, so the other table's stale links are not followed,
// and a cluster since given to another file is never read as its entries.
TEST_F(FatVolumeTest, AFolderInsideADeletedFolderTakesNoLinkFromTheOtherTable) {
  ASSERT_EQ(0, ShellStatus("mkfs.fat -F 32 -s 1 -C '" + image_ + "' 40960"));
  std::mt19937 rng(23);
  std::vector<Written> files;
  std::set<std::string> names;
  for (int n = 0; n < 12; ++n) {
    files.push_back({"OLDDIR/SUB/kept file " + std::to_string(n) + ".bin", RandomBytes(rng, 100), false});
    names.insert("kept file " + std::to_string(n) + ".bin");
  }
  CopyTree(files);
  PartInfo probe = ImageVolume(image_, FS_FAT32);
  FreeFilesOnExit free_probe{probe};
  ScanState state{SCAN_RUNNING};
  ASSERT_TRUE(ParseFat(&state, probe));
  const auto before = ListByPath(probe);
  ASSERT_EQ(before.count("OLDDIR"), 1u);
  ASSERT_EQ(before.count("OLDDIR/SUB"), 1u);
  FatGeometry g;
  ASSERT_TRUE(GetFatGeometry(probe, g));
  const DWORD d = before.find("OLDDIR")->second.record->extraLength;
  const DWORD s1 = before.find("OLDDIR/SUB")->second.record->extraLength, s2 = GetFatEntry(probe, s1);
  ASSERT_TRUE(g.ValidCluster(s2));
  {
    // The folder's chain and its sub-folder's cleared in the first table only; the sub-folder's
    // second cluster then goes to a new file (mtools looks on from the cluster its hint names).
    std::fstream img(image_, std::ios::in | std::ios::out | std::ios::binary);
    for (DWORD c = s1, n = 0; g.ValidCluster(c) && n < 16; c = GetFatEntry(probe, c), ++n) {
      img.seekp(std::streamoff(g.firstFat * 512 + c * 4));
      img.write("\0\0\0\0", 4);
    }
    img.seekp(std::streamoff(g.firstFat * 512 + d * 4));
    img.write("\0\0\0\0", 4);
    img.seekp(std::streamoff(Le16(probe.bootSector + 48) * 512 + 0x1EC));
    const DWORD after = s2 - 1;
    const BYTE hint[4] = {BYTE(after), BYTE(after >> 8), BYTE(after >> 16), BYTE(after >> 24)};
    img.write(reinterpret_cast<const char*>(hint), 4);
  }
  WriteAll(std::string(dir_ / "new.bin"), RandomBytes(rng, 500));
  ASSERT_EQ(0, ShellStatus(Mtools("mcopy", "'" + std::string(dir_ / "new.bin") + "' ::/")));
  {
    // Then the folder's entry is marked deleted; the second table still links the sub-folder's
    // first cluster to the one the new file now holds.
    std::fstream img(image_, std::ios::in | std::ios::out | std::ios::binary);
    img.seekp(std::streamoff((g.firstFat + g.fatSectors) * 512 + s1 * 4));
    const BYTE stale[4] = {BYTE(s2), BYTE(s2 >> 8), BYTE(s2 >> 16), BYTE(s2 >> 24)};
    img.write(reinterpret_cast<const char*>(stale), 4);
    std::vector<char> root(g.spc * 512);
    img.seekg(std::streamoff(g.ClusterSector(g.rootCluster) * 512));
    img.read(root.data(), std::streamsize(root.size()));
    size_t at = 0;
    while (at < root.size() && !(std::memcmp(&root[at], "OLDDIR     ", 11) == 0 && root[at + 11] == 0x10))
      at += 32;
    ASSERT_LT(at, root.size());
    img.seekp(std::streamoff(g.ClusterSector(g.rootCluster) * 512 + at));
    img.put(char(0xE5));
  }
  PartInfo part = ImageVolume(image_, FS_FAT32);
  FreeFilesOnExit free_part{part};
  ResetParsedFatLbas();
  ASSERT_TRUE(ParseFat(&state, part));
  const auto listed = ListByPath(part);
  ASSERT_EQ(listed.count("new.bin"), 1u);
  ASSERT_EQ(listed.find("new.bin")->second.record->extraLength, s2);
  size_t inside = 0;
  for (const auto& [path, item] : listed) {
    if (path.find("/SUB/") == std::string::npos) continue;
    ++inside;
    EXPECT_TRUE(names.count(path.substr(path.rfind('/') + 1))) << "not a file of the folder: " << path;
  }
  EXPECT_GT(inside, 0u);
}

// A damaged 8.3 entry in a directory reached through its chain costs that entry only, in the
// root and in a sub-folder; before, the directory and everything below it vanished.
TEST_F(FatVolumeTest, DamagedShortEntryCostsOnlyThatEntry) {
  ASSERT_EQ(0, ShellStatus("mkfs.fat -F 32 -s 1 -C '" + image_ + "' 40960"));
  std::mt19937 rng(8);
  std::vector<Written> files;
  for (const char* path : {"A1.TXT", "A2.TXT", "A3.TXT", "SUB/B1.TXT", "SUB/B2.TXT", "SUB/B3.TXT"})
    files.push_back({path, RandomBytes(rng, 700), false});
  CopyTree(files);
  auto image = ReadAll(image_);
  const auto head = image.begin() + 4 * 1024 * 1024;  // the folders are at the start of the data area
  for (const char* entry : {"A2      TXT", "B2      TXT"}) {
    auto at = std::search(image.begin(), head, entry, entry + 11);
    ASSERT_NE(at, head) << entry;
    at[1] = '*';
    at[2] = '?';
  }
  WriteAll(image_, image);
  PartInfo part = ImageVolume(image_, FS_FAT32);
  FreeFilesOnExit free_part{part};
  ScanState state{SCAN_RUNNING};
  ASSERT_TRUE(ParseFat(&state, part));
  std::erase_if(files, [](const Written& w) { return w.path.find("2.TXT") != std::string::npos; });
  ExpectListedWithData(part, files);
  const auto listed = ListByPath(part);
  EXPECT_EQ(listed.size(), files.size() + 1) << "the folder and the undamaged files";
}

// An unreadable first sector of a folder: the rest of its chain is still listed, and the
// error is counted.
TEST_F(FatVolumeTest, UnreadableDirectorySectorKeepsTheRestOfTheChain) {
  ASSERT_EQ(0, ShellStatus("mkfs.fat -F 32 -s 1 -C '" + image_ + "' 40960"));
  std::mt19937 rng(9);
  std::vector<Written> files;
  for (int n = 0; n < 40; ++n)
    files.push_back({"DIR/F" + std::to_string(n) + ".TXT", RandomBytes(rng, 100), false});
  CopyTree(files);
  const std::string chain = ShellOutput(Mtools("mshowfat", "::/DIR"));
  unsigned long first = 0;
  ASSERT_EQ(std::sscanf(chain.c_str() + chain.find('<'), "<%lu", &first), 1) << chain;
  PartInfo probe = ImageVolume(image_, FS_FAT32);
  FatGeometry g;
  ASSERT_TRUE(GetFatGeometry(probe, g));
  auto device = std::make_shared<MemoryDevice>(ReadAll(image_), "fatdir");
  device->FailSector(g.ClusterSector(first));
  RegisterMemoryDevice("mem:fatdir", device);
  PartInfo part = probe;
  part.devicePath = u"mem:fatdir";
  FreeFilesOnExit free_part{part};
  ScanState state{SCAN_RUNNING};
  struct Unregister {
    ~Unregister() { RegisterMemoryDevice("mem:fatdir", nullptr); }
  } unregister;
  ASSERT_TRUE(ParseFat(&state, part));
  EXPECT_EQ(DirSectorReadFails.load(), 1u);
  // The files whose entries were in the lost sector are missing; the others are listed with
  // their data.
  const auto image = ReadAll(image_);
  const auto lostSector = image.begin() + std::ptrdiff_t(g.ClusterSector(first) * 512);
  const auto listed = ListByPath(part);
  std::vector<Written> kept;
  for (const Written& w : files) {
    std::string entry = w.path.substr(4, w.path.find('.') - 4);
    entry.resize(8, ' ');
    entry += "TXT";
    const bool lost =
        std::search(lostSector, lostSector + 512, entry.begin(), entry.end()) != lostSector + 512;
    EXPECT_EQ(listed.count(w.path), lost ? 0u : 1u) << w.path;
    if (!lost) kept.push_back(w);
  }
  EXPECT_EQ(kept.size(), 40u - 14u);
  ExpectListedWithData(part, kept);
}
