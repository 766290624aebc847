// An NTFS volume that lost its boot sectors, its MFT's first records, its mirror and its
// upper-case table: nothing is left that says where it starts but its folders' index blocks,
// each lying where its folder's own allocation runs put it. A deep scan places it from them and
// lists the files of those folders under their names, byte for byte; index blocks that do not
// agree on one placing place nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>

#include "ntfswipedtestutil.h"
#include "parsefilesystem/ntfsevidence.h"
#include "platform/byteorder.h"
#include "support/files.h"
#include "support/tools.h"

#ifdef VANTOMIR_HAVE_NTFS3G
#include "fixtures/ntfsbuilder.h"

namespace fs = std::filesystem;

namespace {

using ntfswiped::Content;
using ntfswiped::Layout;
using testsupport::ReadString;
using testsupport::Shell;

constexpr size_t kSector = 512;
constexpr UINT64 kWipedRecords = 64;  // the system records and those reserved after them

class NtfsIndxVote : public ntfswiped::WipedNtfsTest {
 protected:
  NtfsIndxVote() : WipedNtfsTest("ntfsindxvote") {}

  // Three folders whose long names need index blocks, one file of them deleted, two files in the
  // root.
  void MakeVolume(const Layout& l) {
    ASSERT_TRUE(Shell(std::string("truncate -s ") + l.volumeSize + " " + vol_));
    ASSERT_TRUE(Shell(std::string("mkntfs -F -q -Q -c ") + l.clusterSize + " " + vol_));
    NtfsBuilder* b = NtfsBuilderOpen(vol_.c_str());
    ASSERT_NE(b, nullptr);
    int k = 0;
    for (const char* d : {"Letters", "Invoices", "Holiday pictures"}) {
      ASSERT_EQ(NtfsBuilderMkdir(b, d), 0) << d;
      for (int i = 0; i < 40; ++i) {
        const std::string path =
            std::string(d) + "/a fairly long document name " + std::to_string(i) + ".bin";
        const std::string data = Content(k++, i % 3 == 0 ? 300 : 3000 + 977 * size_t(i));
        ASSERT_EQ(NtfsBuilderCreate(b, path.c_str()), 0);
        ASSERT_EQ(NtfsBuilderAppend(b, path.c_str(), data.data(), data.size()), 0);
        files_[path] = data;
      }
    }
    for (const char* path : {"notes.txt", "budget.bin"}) {
      const std::string data = Content(k++, 6000);
      ASSERT_EQ(NtfsBuilderCreate(b, path), 0);
      ASSERT_EQ(NtfsBuilderAppend(b, path, data.data(), data.size()), 0);
      files_[path] = data;
    }
    // Deleted: its record stays found, and with it its name, folder and runs.
    ASSERT_EQ(NtfsBuilderDelete(b, "Invoices/a fairly long document name 7.bin"), 0);
    ASSERT_EQ(NtfsBuilderClose(b), 0);
  }
  // The volume at its offset in a disk image with room behind it, everything that places it
  // without its index blocks zeroed: both boot sectors, MFT records 0-63, the mirror, $UpCase.
  void PlaceAndWipe(const Layout& l) {
    std::string vol = ReadString(vol_);
    const BYTE* head = reinterpret_cast<const BYTE*>(vol.data());
    const UINT64 spc = head[13], mft = Le64(head + 48) * spc, mirror = Le64(head + 56) * spc;
    auto zero = [&](UINT64 sector, UINT64 count) {
      vol.replace(sector * kSector, count * kSector, count * kSector, 0);
    };
    UINT64 upcase = 0;
    for (UINT64 s = 0; s < vol.size() / kSector && !upcase; ++s)
      if (IsUpcaseSector(head + s * kSector)) upcase = s;
    ASSERT_NE(upcase, 0u);
    zero(upcase, 256);  // 128 KiB
    zero(mft, 2 * kWipedRecords);
    zero(mirror, std::max<UINT64>(8, spc));
    zero(0, 1);
    zero(vol.size() / kSector - 1, 1);
    std::string disk(l.offsetSectors * kSector, '\0');
    disk += vol;
    disk.append(4096 * kSector, '\0');
    testsupport::WriteAll(img_, disk);
  }
};

TEST_P(NtfsIndxVote, FoldersIndexBlocksPlaceTheVolume) {
  const Layout& l = GetParam();
  MakeVolume(l);
  PlaceAndWipe(l);
  ScanObserver obs;
  ScanState state{SCAN_RUNNING};
  ASSERT_TRUE(RunImageDeepScan(img_, obs, state));
  const PartInfo* rebuilt = NtfsSource();
  ASSERT_NE(rebuilt, nullptr) << "no NTFS source";
  EXPECT_EQ(rebuilt->firstSector, l.offsetSectors);
  EXPECT_EQ(rebuilt->bootSector[13], l.spc);
  Recover();
  // Every file has its record past the wiped ones: all come back by name, the deleted one and
  // those of the root (whose own record is gone) too.
  for (const auto& [path, content] : files_) EXPECT_TRUE(Recovered(path, content)) << path;
}

// The same volume with each folder's index blocks moved by its own number of clusters:
// each folder alone still looks like a volume (its blocks name its files and lie where its runs
// put them for some start), but no two folders agree on where that volume starts.
TEST_P(NtfsIndxVote, IndexBlocksOfNoCoherentVolumePlaceNothing) {
  const Layout& l = GetParam();
  MakeVolume(l);
  PlaceAndWipe(l);
  std::string disk = ReadString(img_);
  std::map<UINT64, std::string> blocks;  // by sector
  std::map<UINT64, DWORD> owner;
  for (UINT64 s = 0; s < disk.size() / kSector; ++s)
    if (disk.compare(s * kSector, 4, "INDX") == 0) {
      blocks[s] = disk.substr(s * kSector, 4096);
      const BYTE* b = reinterpret_cast<const BYTE*>(blocks[s].data());
      owner[s] = Le32(b + 24 + Le32(b + 24) + 16);
    }
  std::map<DWORD, UINT64> shift;  // in whole clusters
  for (const auto& [s, o] : owner) shift.emplace(o, (shift.size() + 1) * l.spc);
  ASSERT_GE(shift.size(), 3u);
  for (const auto& [s, b] : blocks) disk.replace(s * kSector, 4096, 4096, '\0');
  for (const auto& [s, b] : blocks) disk.replace((s + shift[owner[s]]) * kSector, 4096, b);
  testsupport::WriteAll(img_, disk);
  ScanObserver obs;
  ScanState state{SCAN_RUNNING};
  ASSERT_TRUE(RunImageDeepScan(img_, obs, state));
  EXPECT_EQ(NtfsSource(), nullptr);
}

INSTANTIATE_TEST_SUITE_P(Layouts, NtfsIndxVote,
                         ::testing::Values(Layout{"Small4k", "24M", "4096", 0, 8},
                                           Layout{"Offset1k", "32M", "1024", 2048, 2},
                                           // Clusters larger than an index block: VCNs count 512 bytes.
                                           Layout{"Offset8k", "48M", "8192", 63, 16}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace

#endif
