// The summary of found exFAT entry sets and the vote that turns summaries into lost volumes:
// cluster size from the smallest directories, heap start from carved files and directory links.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/cfgtable.h"
#include "core/config.h"
#include "fattestutil.h"
#include "fixtures/exfatwriter.h"
#include "parsefilesystem/exfatrebuild.h"
#include "parsefilesystem/parseexfat.h"
#include "sources/filetype.h"

namespace {

// Directory entries as a writer lays them out, one 32-byte entry at a time.
struct Entries {
  std::vector<BYTE> bytes;

  BYTE* Add(BYTE type) {
    bytes.resize(bytes.size() + 32, 0);
    BYTE* e = &bytes[bytes.size() - 32];
    e[0] = type;
    return e;
  }
  // date: years since 1980 in the top bits, as the format stores it.
  Entries& Set(const std::u16string& name, bool folder, uint32_t cluster, uint32_t size, bool deleted = false,
               uint16_t date = (42 << 9) | (3 << 5) | 4) {
    const int names = int((name.size() + 14) / 15);
    BYTE* f = Add(deleted ? 0x05 : 0x85);
    f[1] = BYTE(1 + names);
    f[4] = folder ? 0x10 : 0x20;
    PutLe16(f + 10, date);
    BYTE* s = Add(deleted ? 0x40 : 0xC0);
    PutLe32(s + 8, size);
    PutLe32(s + 20, cluster);
    for (int k = 0; k < names; ++k) {
      BYTE* n = Add(deleted ? 0x41 : 0xC1);
      for (size_t c = 0; c < 15 && k * 15 + c < name.size(); ++c) {
        n[2 + 2 * c] = BYTE(name[k * 15 + c]);
        n[3 + 2 * c] = BYTE(name[k * 15 + c] >> 8);
      }
    }
    return *this;
  }
  ExfatEntrySet Summary(UINT64 first = 100) const {
    std::vector<BYTE> data = bytes;
    data.resize((data.size() + 511) / 512 * 512 + 512, 0);  // ends in unused entries
    ExfatEntrySet s;
    ParseExfatEntrySets(data.data(), data.size(), first, s);
    return s;
  }
};

class ExfatEntrySetSummary : public ::testing::Test {
 protected:
  void SetUp() override { InitFileTypeTable(); }
};

ExfatEntrySet DirSet(UINT64 first, uint32_t dirSize, uint32_t dirs, DWORD kind = 2) {
  ExfatEntrySet s;
  s.firstSector = first;
  s.sectorKind = kind;
  s.sectors = 1;
  s.smallestDirSize = dirSize;
  s.smallestDirCount = dirs;
  return s;
}

}  // namespace

TEST_F(ExfatEntrySetSummary, SectorKindFromTheFirstEntries) {
  Entries root;
  root.Add(0x83)[1] = 0;
  root.Add(0x81);
  root.Add(0x82);
  root.Set(u"a.jpg", false, 9, 1000);
  EXPECT_EQ(root.Summary().sectorKind, 1u);

  Entries files;
  files.Set(u"a.jpg", false, 9, 1000);
  EXPECT_EQ(files.Summary().sectorKind, 2u);

  Entries tail;  // a stream first: the middle of a set that began in an earlier sector
  tail.Add(0xC0);
  tail.Add(0xC1);
  tail.Set(u"a.jpg", false, 9, 1000);
  EXPECT_EQ(tail.Summary().sectorKind, 0u);
}

TEST_F(ExfatEntrySetSummary, RecordsDirectoriesOfWholeClusterSizesAndMatchableFiles) {
  Entries e;
  e.Set(u"odd", true, 50, 48 * 1024)  // not 512 x 2^k: not recorded
      .Set(u"big", true, 60, 64 * 1024)
      .Set(u"small", true, 40, 32 * 1024)
      .Set(u"other", true, 41, 32 * 1024)
      .Set(u"notes.txt", false, 70, 10)  // not a matched type
      .Set(u"photo.jpg", false, 30, 123456, false, (40 << 9) | (1 << 5) | 2)
      .Set(u"empty.zip", false, 0, 0);
  const ExfatEntrySet s = e.Summary(777);
  EXPECT_EQ(s.firstSector, 777u);
  ASSERT_EQ(s.entryCount, 5u);
  EXPECT_EQ(s.entries[0].typeId, EXFAT_DIR_TYPE_ID);
  EXPECT_EQ(s.entries[0].size, 64u * 1024);
  EXPECT_EQ(s.entries[3].typeId, FT_JPG);
  EXPECT_EQ(s.entries[3].firstCluster, 30u);
  EXPECT_EQ(s.entries[3].size, 123456u);
  EXPECT_EQ(s.smallestDirSize, 32u * 1024);
  EXPECT_EQ(s.smallestDirCount, 2u);
  EXPECT_EQ(s.earliest, MakePackedTime(2020, 1, 2, 0, 0, 0));
  EXPECT_EQ(s.lowestCluster, 30u);
  EXPECT_EQ(s.highestCluster, 70u);
  // 7 sets of 3 entries, walked up to the first unused entry.
  EXPECT_EQ(s.sectors, (21u + 15) / 16);
}

TEST_F(ExfatEntrySetSummary, LimitsOnRecordedFiles) {
  Entries e;
  for (int i = 0; i < 20; ++i)
    e.Set(u"f" + std::u16string(1, char16_t(u'a' + i)) + u".jpg", false, 100 + i, 5000);
  e.Set(u"late.jpg", false, 200, 5000, true);  // deleted, after the first 8
  for (int i = 0; i < 8; ++i) e.Set(u"d", true, 300 + i, 4096);
  const ExfatEntrySet s = e.Summary();
  ASSERT_EQ(s.entryCount, EXFAT_SET_RECORDED_MAX);
  for (DWORD i = 0; i < EXFAT_SET_FILES_MAX; ++i) EXPECT_EQ(s.entries[i].typeId, FT_JPG) << i;
  for (DWORD i = EXFAT_SET_FILES_MAX; i < EXFAT_SET_RECORDED_MAX; ++i)
    EXPECT_EQ(s.entries[i].typeId, EXFAT_DIR_TYPE_ID);
  EXPECT_EQ(s.smallestDirCount, 6u);  // only recorded directories count
  EXPECT_EQ(s.highestCluster, 307u);

  Entries early;
  early.Set(u"gone.jpg", false, 5, 5000, true).Set(u"a.jpg", false, 6, 5000);
  EXPECT_EQ(early.Summary().entryCount, 2u);
}

TEST_F(ExfatEntrySetSummary, PayloadRoundTripAndDamagedCount) {
  Entries e;
  e.Set(u"photo.jpg", false, 30, 123456).Set(u"dir", true, 8, 4096);
  ExfatEntrySet s = e.Summary(0x123456789AULL);
  BYTE packed[EXFAT_SET_BYTES];
  PackExfatEntrySet(s, packed);
  ExfatEntrySet back;
  ASSERT_TRUE(UnpackExfatEntrySet(packed, sizeof packed, back));
  EXPECT_EQ(back.firstSector, s.firstSector);
  EXPECT_EQ(back.entryCount, 2u);
  EXPECT_EQ(back.entries[1].typeId, EXFAT_DIR_TYPE_ID);
  EXPECT_EQ(back.entries[0].size, 123456u);
  EXPECT_EQ(back.smallestDirSize, 4096u);
  SetPackedExfatSetFirstSector(packed, 42);
  packed[EXFAT_SET_BYTES - 4] = 0xFF;  // a saved scan claims more entries than a record holds
  ASSERT_TRUE(UnpackExfatEntrySet(packed, sizeof packed, back));
  EXPECT_EQ(back.firstSector, 42u);
  EXPECT_EQ(back.entryCount, EXFAT_SET_RECORDED_MAX);
  EXPECT_FALSE(UnpackExfatEntrySet(packed, EXFAT_SET_BYTES - 1, back));
}

TEST(ExfatVote, ClusterSizeGroupsFromDominantDirectorySizes) {
  std::vector<ExfatEntrySet> sets;
  for (int i = 0; i < 10; ++i) sets.push_back(DirSet(1000 + 64 * i, 32 * 1024, 1));
  auto groups = GroupSetsByClusterSize(sets);
  ASSERT_EQ(groups.size(), 1u);
  EXPECT_EQ(groups[0].sectorsPerCluster, 64u);
  EXPECT_EQ(groups[0].votes, 10u);
  EXPECT_EQ(groups[0].lastSet, 9u);

  // A second volume with 4 KiB clusters after the first starts a group of its own; a stray size
  // inside a group does not.
  sets.insert(sets.begin() + 5, DirSet(1300, 8192, 1));
  for (int i = 0; i < 10; ++i) sets.push_back(DirSet(90000 + 8 * i, 4096, 2));
  groups = GroupSetsByClusterSize(sets);
  ASSERT_EQ(groups.size(), 2u);
  EXPECT_EQ(groups[0].sectorsPerCluster, 64u);
  EXPECT_EQ(groups[0].lastSet, 10u);
  EXPECT_EQ(groups[1].firstSet, 11u);
  EXPECT_EQ(groups[1].sectorsPerCluster, 8u);
  EXPECT_EQ(groups[1].votes, 20u);

  EXPECT_TRUE(GroupSetsByClusterSize({DirSet(5, 0, 0)}).empty());
}

TEST(ExfatVote, CarvedFilesAtConsistentPositionsVoteForOneBase) {
  ExfatEntrySet s = DirSet(5000, 4096, 1);
  s.entries[0] = {46, 20, 70000, 0};
  s.entries[1] = {48, 30, 3000, 0};
  s.entries[2] = {48, 31, 9999, 0};  // no carved file of that size
  s.entryCount = 3;
  const DWORD spc = 8;
  const UINT64 base = 2048;
  std::vector<ExfatFileKey> carved = {{0, 46, base + 20 * spc, 0, 70000},
                                      {0, 48, base + 30 * spc, 0, 3000},
                                      {0, 46, 999999, 0, 3000}};  // same size, other type: no vote
  std::sort(carved.begin(), carved.end(), CompareExfatKeys);
  const auto votes = VoteHeapByCarvedFiles({s}, spc, carved);
  ASSERT_EQ(votes.size(), 1u);
  EXPECT_EQ(votes[0].base, base);
  EXPECT_EQ(votes[0].votes, 2u);
}

TEST(ExfatVote, DirectoryLinksVoteWhenNoFileMatches) {
  const DWORD spc = 8;
  const UINT64 base = 4000;
  ExfatEntrySet parent = DirSet(base + 10 * spc, 4096, 1);
  parent.entries[0] = {BYTE(EXFAT_DIR_TYPE_ID), 12, 4096, MakePackedTime(2020, 1, 1, 0, 0, 0)};
  parent.entryCount = 1;
  ExfatEntrySet child = DirSet(base + 12 * spc, 4096, 1);
  child.earliest = MakePackedTime(2021, 1, 1, 0, 0, 0);
  ExfatEntrySet older = DirSet(base + 14 * spc, 4096, 1);  // made before the folder: not its content
  older.earliest = MakePackedTime(2019, 1, 1, 0, 0, 0);
  const auto votes = VoteHeapByDirLinks({parent, child, older}, spc);
  ASSERT_EQ(votes.size(), 1u);
  EXPECT_EQ(votes[0].setIndex, 0u);
  EXPECT_EQ(votes[0].base, base);
}

TEST(ExfatVote, ThreeSetsAgreeingOnANewBaseStartANewVolume) {
  const DWORD spc = 8;
  std::vector<HeapVote> votes;
  for (DWORD i = 0; i < 4; ++i) votes.push_back({i, 1000, 2});
  votes.push_back({3, 777, 1});  // weaker than its best vote: dropped
  votes.push_back({4, 50000, 1});
  for (DWORD i = 5; i < 8; ++i) votes.push_back({i, 90000, 1});
  auto groups = ResolveHeapVotes(8, spc, votes);
  ASSERT_EQ(groups.size(), 2u);
  EXPECT_EQ(groups[0].firstSet, 0u);
  EXPECT_EQ(groups[0].heapStart, 1000u + 2 * spc);
  EXPECT_EQ(groups[1].firstSet, 5u);
  EXPECT_EQ(groups[1].lastSet, 7u);
  EXPECT_EQ(groups[1].heapStart, 90000u + 2 * spc);

  // Bounds: the first group ends before the second, whose start reaches back to the sets that
  // lie past its heap start.
  std::vector<ExfatEntrySet> sets;
  for (UINT64 first : {1100, 1200, 1300, 1400, 95000, 96000, 97000, 98000})
    sets.push_back(DirSet(first, 4096, 1));
  groups[0].lastSet = 3;
  AdjustExfatGroupBounds(sets, groups);
  EXPECT_EQ(groups[0].lastSet, 4u);
  EXPECT_EQ(groups[1].firstSet, 4u);
  EXPECT_EQ(groups[1].lastSet, 7u);

  // Too few sets to agree: one volume over every set at the strongest base.
  groups = ResolveHeapVotes(2, spc, {{0, 1000, 1}, {1, 1000, 1}});
  ASSERT_EQ(groups.size(), 1u);
  EXPECT_EQ(groups[0].lastSet, 1u);
  EXPECT_EQ(groups[0].heapStart, 1000u + 2 * spc);
  EXPECT_TRUE(ResolveHeapVotes(2, spc, {}).empty());
}

TEST(ExfatWalkedSectors, RunsMergeAndHoldEverySectorInside) {
  ResetParsedExfatLbas();
  AddParsedExfatRun(100, 8);
  AddParsedExfatRun(108, 8);  // touching: one run 100..115
  AddParsedExfatLba(200);
  AddParsedExfatRun(198, 4);  // overlapping: 198..201
  AddParsedExfatRun(300, 0);  // empty: nothing
  const struct {
    UINT64 sector;
    bool walked;
  } cases[] = {{99, false}, {100, true}, {115, true},  {116, false}, {197, false},
               {198, true}, {201, true}, {202, false}, {300, false}};
  for (const auto& c : cases) EXPECT_EQ(IsExfatLbaParsed(c.sector) != FALSE, c.walked) << c.sector;
  EXPECT_EQ(CopyParsedExfatLbas().size(), 2u);
  const ExfatWalkedSectors saved = CopyParsedExfatLbas();
  AddParsedExfatRun(500, 1);
  RestoreParsedExfatLbas(saved);
  EXPECT_FALSE(IsExfatLbaParsed(500));
  ResetParsedExfatLbas();
  EXPECT_FALSE(IsExfatLbaParsed(100));
}

// Straight calls on a tool-made volume whose folder "orphan" lost its entry in the root.
class ExfatPartInfoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fattest::HaveTool("mkfs.exfat")) GTEST_SKIP() << "mkfs.exfat missing";
    InitFileTypeTable();
    fattest::EnableParsing();
    ResetParsedExfatLbas();
    ASSERT_EQ(0,
              fattest::ShellStatus("truncate -s 24M '" + image_ + "' && mkfs.exfat -c 4K '" + image_ + "'"));
    exfatfixture::ExfatWriter w(image_);
    w.AddFile(w.Root(), "keep.txt", std::vector<uint8_t>(100, 'k'), true);
    const uint32_t orphan = w.AddDir(w.Root(), "orphan");
    w.AddFile(orphan, "b.txt", std::vector<uint8_t>(3000, 'b'), true);
    const size_t root = w.ClusterOffset(w.Root());
    for (size_t at = root; at < root + w.ClusterBytes(); at += 32)
      if (w.Bytes()[at] == 0x85 && w.Bytes()[at + 66] == 'o')
        std::fill(&w.Bytes()[at], &w.Bytes()[at + 96], 0);
    const size_t at = w.ClusterOffset(orphan);
    ParseExfatEntrySets(&w.Bytes()[at], w.ClusterBytes(), at / 512, set_);
    w.Save();
    part_ = fattest::ImageVolume(image_, FS_EXFAT);
    ASSERT_TRUE(ParseExfat(nullptr, part_));
    ASSERT_TRUE(OpenDevice(part_, device_));
  }
  void TearDown() override {
    CloseDevice(device_);
    // The file table grows in parts[0], which shares it with part_.
    for (PartInfo& p : parts_) p.FreeFiles();
    if (parts_.empty()) part_.FreeFiles();
  }
  bool Listed(const char16_t* name) const {
    const PartInfo& p = parts_.at(0);
    for (DWORD i = ROOT_FOLDER_INDEX + 1; i < p.NextIndex(); ++i)
      if (const FileInfo* f = p.GetFile(i, TRUE); f && f->name && std::u16string(f->name) == name)
        return true;
    return false;
  }
  std::vector<PartInfo> parts_;

  fattest::TempDir dir_;
  std::string image_ = dir_ / "vol.img";
  ExfatEntrySet set_;
  PartInfo part_;
  DeviceHandle device_;
};

TEST_F(ExfatPartInfoTest, SetsInsideAPartitionAreListedUnlessStopped) {
  parts_ = {part_};
  std::vector<PartInfo>& parts = parts_;
  ScanState state{SCAN_RUNNING};
  EXPECT_EQ(set_.sectorKind, 2u);
  state = SCAN_STOP;
  EXPECT_TRUE(GetExfatPartInfo(&state, device_, part_.devicePath, {set_}, {}, parts));
  EXPECT_FALSE(Listed(u"b.txt"));
  EXPECT_EQ(parts.size(), 1u);
  state = SCAN_RUNNING;
  ResetParsedExfatLbas();
  // Sectors of another device: neither listed into the partition nor into a copy of it.
  EXPECT_TRUE(GetExfatPartInfo(&state, device_, u"/dev/other", {set_}, {}, parts));
  EXPECT_FALSE(Listed(u"b.txt"));
  EXPECT_EQ(parts.size(), 1u);
  EXPECT_TRUE(GetExfatPartInfo(&state, device_, part_.devicePath, {set_}, {}, parts));
  ASSERT_EQ(parts.size(), 1u);  // listed into the partition, no new source
  EXPECT_TRUE(Listed(u"b.txt"));
  // Walked now: the same set is not taken again.
  EXPECT_FALSE(GetExfatPartInfo(&state, device_, part_.devicePath, {set_}, {}, parts));
}

// The cluster size is the part of the smallest folder size at which the found files start where
// carved files of their type and size were found; too few files leave it to the sets' offsets.
TEST(ExfatVote, ClusterSizeConfirmedByFilesFoundInPlace) {
  const UINT64 base = 4080;
  // Folders of two 8-sector clusters: the folders alone say 16.
  auto setAt = [&](uint32_t cluster, std::vector<std::pair<uint32_t, uint32_t>> files, DWORD spc) {
    ExfatEntrySet s = DirSet(base + UINT64(cluster) * spc, 0, 0);
    for (const auto& [c, size] : files) s.entries[s.entryCount++] = {48, c, size, 0};
    return s;
  };
  const struct {
    const char* what;
    std::vector<std::pair<uint32_t, uint32_t>> files;  // first cluster, size
    std::vector<uint32_t> carvedAt;                    // first clusters of carved files, at 8 sectors
    DWORD want;
  } cases[] = {
      {"two files in place at 8", {{20, 3000}, {31, 5000}}, {20, 31}, 8},
      {"one file: nothing to check, the sets' common offset", {{20, 3000}}, {20}, 16},
      {"files that no size puts in place", {{20, 3000}, {31, 5000}}, {21, 33}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<ExfatEntrySet> sets = {setAt(6, c.files, 8), setAt(10, {}, 8), setAt(14, {}, 8)};
    std::vector<ExfatFileKey> carved;
    for (size_t i = 0; i < c.carvedAt.size(); ++i)
      carved.push_back({0, 48, base + 8 * UINT64(c.carvedAt[i]), 0, c.files[i].second});
    std::sort(carved.begin(), carved.end(), CompareExfatKeys);
    EXPECT_EQ(ConfirmExfatClusterSize(sets, 16, carved), c.want);
  }
  // Sets at odd 8-sector clusters: 16 is not a size their clusters agree with.
  const std::vector<ExfatEntrySet> odd = {setAt(5, {}, 8), setAt(6, {}, 8), setAt(7, {}, 8)};
  EXPECT_EQ(ConfirmExfatClusterSize(odd, 16, {}), 8u);
}
