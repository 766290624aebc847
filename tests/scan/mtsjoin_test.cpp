// Joining MTS fragments: chains by continuity counters (in front and behind, PIDs seen by one
// side or by neither), the size floor, names and run lists of the videos.
#include "scan/mtsjoin.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "parsefilesystem/runlist.h"
#include "sources/storetestutil.h"

namespace {

MtsFragmentInfo Frag(UINT64 first, UINT64 sectors, MtsCounters firstCc, MtsCounters lastCc) {
  MtsFragmentInfo f;
  f.state = MTS_IN_FRAGMENT;
  f.firstSector = first;
  f.endSector = first + sectors;
  f.firstCc = firstCc;
  f.lastCc = lastCc;
  return f;
}

SectorInfoVector Records(const std::vector<MtsFragmentInfo>& fragments) {
  SectorInfoVector out;
  for (const MtsFragmentInfo& f : fragments) {
    SectorInfo r;
    r.kind = VIDEO_MTS;
    r.start = f.firstSector;
    r.payload = std::make_shared<MtsFragmentInfo>(f);
    out.push_back(r);
  }
  SectorInfo other;  // other records are passed over
  other.kind = FT_JPG;
  other.start = 7;
  out.push_back(other);
  return out;
}

struct Video {
  CString name;
  UINT64 size;
  std::vector<std::pair<UINT64, UINT64>> runs;
};

std::vector<Video> Join(const std::vector<MtsFragmentInfo>& fragments) {
  PartInfo s;
  s.Reset();
  s.fsCode = FS_FOUNDFILES;
  s.AddStandardFolders();
  s.fileTable.nextIndex = FIRST_FOUND_FILE_INDEX;
  JoinMtsFragments(Records(fragments), s);
  std::vector<Video> out;
  for (DWORD i = FIRST_FOUND_FILE_INDEX; i < s.NextIndex(); ++i) {
    const FileInfo* f = s.GetFile(i);
    if (!f || !f->IsFile()) continue;
    EXPECT_EQ(f->parent, MTS_FILE_TYPE);
    EXPECT_EQ(f->typeId, MTS_FILE_TYPE);
    EXPECT_TRUE(f->flags & FILE_RUNPAIRS);
    Video v{CString(f->name), f->size, {}};
    RunExtentList runs;
    EXPECT_TRUE(RunPairsToExtents(*f, runs));
    for (const RunExtent& e : runs) v.runs.emplace_back(e.firstSector, e.sectorCount);
    out.push_back(v);
  }
  s.FreeFiles();
  return out;
}

class MtsJoin : public testing::Test {
 protected:
  void SetUp() override {
    storetest::LoadConfig();
    InitFileTypeTable();
  }
};

constexpr UINT64 kBig = 3000;  // sectors: every fragment alone is over 1 MiB

TEST_F(MtsJoin, ChainsFollowTheCountersOfEveryPidEitherSideHasSeen) {
  const MtsFragmentInfo start = Frag(0x1A2B00, kBig, {0, 0, 0, 0}, {3, 5, 7, 9});
  const MtsFragmentInfo second = Frag(0x500, kBig, {4, 6, 8, 10}, {1, 2, 3, 4});
  const MtsFragmentInfo third = Frag(0x9000, kBig, {2, 3, 4, 5}, {9, 9, 9, 9});
  struct Case {
    const char* what;
    std::vector<MtsFragmentInfo> list;
    std::vector<std::vector<UINT64>> videos;  // first sectors in chain order
  } cases[] = {
      {"out of order, joined behind the stream start", {third, second, start}, {{0x1A2B00, 0x500, 0x9000}}},
      {"without a start, in front and behind the first",
       {second, third, Frag(0x7000, kBig, {1, 1, 1, 1}, {3, 5, 7, 9})},
       {{0x7000, 0x500, 0x9000}}},
      {"one counter off: no join",
       {start, Frag(0x500, kBig, {4, 6, 9, 10}, {1, 2, 3, 4})},
       {{0x1A2B00}, {0x500}}},
      // A PID seen on one side only never matches, whichever side: graphics unseen (-1) in one
      // fragment and counted in the other keeps them apart.
      {"PID seen behind only",
       {Frag(0x100, kBig, {0, 0, 0, 0}, {3, 5, 7, -1}), Frag(0x900, kBig, {4, 6, 8, 0}, {9, 9, 9, 2})},
       {{0x100}, {0x900}}},
      {"PID seen in front only",
       {Frag(0x100, kBig, {0, 0, 0, 0}, {3, 5, 7, 2}), Frag(0x900, kBig, {4, 6, 8, -1}, {15, 15, 15, -1})},
       {{0x100}, {0x900}}},
      // A stream without graphics: the PID neither side has seen matches, behind and in front.
      {"PID seen by neither, behind",
       {Frag(0x400, kBig, {10, 10, 10, -1}, {1, 1, 1, -1}), Frag(0x900, kBig, {4, 6, 8, -1}, {9, 9, 9, -1}),
        Frag(0x100, kBig, {0, 0, 0, -1}, {3, 5, 7, -1})},
       {{0x100, 0x900, 0x400}}},
      {"PID seen by neither, in front",
       {Frag(0x900, kBig, {4, 6, 8, -1}, {9, 9, 9, -1}), Frag(0x400, kBig, {10, 10, 10, -1}, {1, 1, 1, -1}),
        Frag(0x7000, kBig, {1, 1, 1, -1}, {3, 5, 7, -1})},
       {{0x7000, 0x900, 0x400}}},
      {"a single fragment is a video too", {third}, {{0x9000}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<Video> videos = Join(c.list);
    ASSERT_EQ(videos.size(), c.videos.size());
    for (size_t v = 0; v < videos.size(); ++v) {
      ASSERT_EQ(videos[v].runs.size(), c.videos[v].size());
      for (size_t k = 0; k < c.videos[v].size(); ++k) {
        EXPECT_EQ(videos[v].runs[k].first, c.videos[v][k]);
        EXPECT_EQ(videos[v].runs[k].second, kBig);
      }
      EXPECT_EQ(videos[v].size, c.videos[v].size() * kBig * 512);
      EXPECT_EQ(videos[v].name, MakeMtsFileName(c.videos[v][0]));
    }
  }
  EXPECT_EQ(MakeMtsFileName(0x1A2B00), CString(u"0x1A2B00.mts"));
}

TEST_F(MtsJoin, OnlyVideosOverOneMebibyteAreListed) {
  // Two fragments of 1024 sectors make exactly 1 MiB; one sector more is kept.
  const std::vector<Video> exact =
      Join({Frag(100, 1024, {0, 0, 0, 0}, {1, 1, 1, 1}), Frag(5000, 1024, {2, 2, 2, 2}, {3, 3, 3, 3})});
  EXPECT_TRUE(exact.empty());
  const std::vector<Video> more =
      Join({Frag(100, 1024, {0, 0, 0, 0}, {1, 1, 1, 1}), Frag(5000, 1025, {2, 2, 2, 2}, {3, 3, 3, 3})});
  ASSERT_EQ(more.size(), 1u);
  EXPECT_EQ(more[0].size, 2049u * 512);
  EXPECT_TRUE(Join({}).empty());
}

}  // namespace
