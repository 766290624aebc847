// FAT32 volumes whose two tables are damaged: each copy in a stretch of its own, by junk or
// zeros (a live chain whole in either copy is the file's, so every live file comes back whole
// under its name, never as damaged); both alike over one stretch (outside it the table's word
// stands).
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "fatscantestutil.h"
#include "platform/byteorder.h"
#include "scan/recoverwrite.h"
#include "sources/filetype.h"

namespace {

using fatscan::Recovered;

class FatTables : public fatscan::FatScanTest {
 protected:
  FatTables() : FatScanTest("fattables") {}
};

}  // namespace

TEST_F(FatTables, EachCopyDamagedInAStretchOfItsOwnKeepsEveryLiveFileWhole) {
  // Small texts with every other one deleted, then larger ones filling the gaps from cluster 2 on:
  // the larger files' chains hop over the small ones through both stretches.
  ASSERT_TRUE(Run(
      "mkdir -p fr && for i in $(seq 100 199); do for k in $(seq 1 $((i % 7 + 8))); do "
      "echo \"line $k of text $i, written to fill its clusters\"; done > fr/t$i.txt; done && "
      "mkfs.fat -F 32 -s 1 -C base.img 40960 > /dev/null && mcopy -i base.img fr/*.txt ::/ && "
      "for i in $(seq 101 2 199); do mdel -i base.img ::/t$i.txt; rm fr/t$i.txt; done && "
      "printf '\\x02\\x00\\x00\\x00' | dd of=base.img bs=1 seek=$((512 + 0x1EC)) conv=notrunc status=none && "
      "for k in $(seq 1 10); do for j in $(seq 1 $((k * 40))); do echo \"row $j of notes $k\"; done > "
      "fr/n$k.txt; done && mcopy -i base.img fr/n*.txt ::/"));
  const std::vector<BYTE> boot = Sector("base.img", 0);
  const UINT64 reserved = Le16(boot.data() + 14), fatSectors = Le32(boot.data() + 36);
  // Table sector 1 holds entries 128 to 255, sector 2 entries 256 to 383: both in use.
  auto damage = [&](const std::string& image, UINT64 fat, UINT64 sector, const char* with) {
    return Run("dd if=" + std::string(with) + " of=" + image +
               " bs=512 count=1 conv=notrunc status=none seek=" +
               std::to_string(reserved + fat * fatSectors + sector));
  };
  ASSERT_TRUE(Run("cp base.img junk.img && cp base.img zeros.img && cp base.img mixed.img"));
  ASSERT_TRUE(damage("junk.img", 0, 1, "/dev/urandom") && damage("junk.img", 1, 2, "/dev/urandom"));
  ASSERT_TRUE(damage("zeros.img", 0, 2, "/dev/zero") && damage("zeros.img", 1, 1, "/dev/zero"));
  ASSERT_TRUE(damage("mixed.img", 0, 1, "/dev/urandom") && damage("mixed.img", 1, 2, "/dev/zero"));
  const auto sources = Sources("fr");
  ASSERT_EQ(sources.size(), 60u);
  for (const char* image : {"junk.img", "zeros.img", "mixed.img"}) {
    SCOPED_TRACE(image);
    RecoverJob job;
    const auto tree = ScanAndRecover(image, READERR_KEEP, &job);
    for (const auto& [name, sha] : sources) {
      const Recovered* own = Named(tree, name);
      ASSERT_NE(own, nullptr) << name;
      EXPECT_EQ(own->sha, sha) << name;
    }
    for (const Recovered& r : tree)
      if (r.path.find("/Deleted ") == std::string::npos)
        EXPECT_EQ(r.path.find(" (damaged)"), std::string::npos) << r.path;
  }
}

// Both copies of the table hold the same junk over a stretch in the middle of the files'
// entries: outside the stretch the table's word stands, so the live and deleted files whose
// clusters lie outside it come back whole, and none of them under its name with other bytes.
TEST_F(FatTables, JunkInOneStretchOfBothTablesSparesTheFilesOutsideIt) {
  if (!testsupport::HaveTool("convert")) GTEST_SKIP() << "convert is not installed";
  InitFileTypeTable();
  ASSERT_TRUE(
      Run("mkdir -p put && for k in $(seq 10 45); do s=$((40 + k * 2)); "
          "convert -size ${s}x${s} xc: +noise Random -quality 80 put/P$k.JPG; "
          "for j in $(seq 1 $((k * 3))); do echo \"line $j of note $k\"; done > put/N$k.TXT; done"));
  const auto sources = Sources("put");
  std::set<std::string> deleted;
  std::string deleting;
  for (int k = 10; k <= 45; k += 3)
    for (const std::string name : {"P" + std::to_string(k) + ".JPG", "N" + std::to_string(k) + ".TXT"}) {
      deleting += " ::/" + name;
      deleted.insert(name);
    }
  for (const bool fat16 : {false, true}) {
    SCOPED_TRACE(fat16 ? "FAT16" : "FAT32");
    ASSERT_TRUE(Run(std::string(fat16 ? "rm -f vol.img && mkfs.fat -F 16 -s 1 -C vol.img 30000"
                                      : "rm -f vol.img && mkfs.fat -F 32 -s 1 -C vol.img 40960") +
                    " > /dev/null && mcopy -i vol.img put/* ::/"));
    // Where each file lies, before a third of them is deleted.
    std::map<std::string, std::pair<DWORD, DWORD>> span;  // name -> lowest, highest cluster
    DWORD highest = 0;
    for (const auto& [name, sha] : sources) {
      DWORD lo = ~DWORD(0), hi = 0;
      for (const auto& [from, to] : Ranges("vol.img", name)) lo = std::min(lo, from), hi = std::max(hi, to);
      span[name] = {lo, hi};
      highest = std::max(highest, hi);
    }
    ASSERT_TRUE(Run("mdel -i vol.img" + deleting));
    // The junk: the same sectors in both copies over the middle third of the files' entries, each
    // entry naming a cluster of the files' region at random (the same every run), as junk that
    // happens to hold cluster numbers does.
    const std::vector<BYTE> boot = Sector("vol.img", 0);
    const UINT64 reserved = Le16(boot.data() + 14);
    const UINT64 fatSectors = fat16 ? Le16(boot.data() + 22) : Le32(boot.data() + 36);
    const DWORD perSector = fat16 ? 256 : 128;
    const DWORD junkFirst = highest / 3 / perSector,
                junkSectors = std::max<DWORD>(1, highest / 3 / perSector);
    const DWORD junkLo = junkFirst * perSector, junkHi = (junkFirst + junkSectors) * perSector;
    std::string junk;
    uint32_t x = 2463534242u;
    for (DWORD i = 0; i < junkSectors * perSector; ++i) {
      x ^= x << 13;
      x ^= x >> 17;
      x ^= x << 5;
      const DWORD entry = 2 + x % (highest + 64);
      for (DWORD b = 0; b < (fat16 ? 2u : 4u); ++b) junk += char(entry >> (8 * b));
    }
    for (const UINT64 copy : {0, 1}) {
      std::fstream io(d_ + "/vol.img", std::ios::in | std::ios::out | std::ios::binary);
      io.seekp(std::streamoff((reserved + copy * fatSectors + junkFirst) * 512));
      io.write(junk.data(), std::streamsize(junk.size()));
    }
    RecoverJob job;
    const auto tree = ScanAndRecover("vol.img", READERR_KEEP, &job);
    size_t outside = 0;
    for (const auto& [name, sha] : sources) {
      const bool gone = deleted.count(name) != 0;
      // A deleted 8.3 name loses its first character.
      const std::string tail = gone ? name.substr(1) : name;
      const auto [lo, hi] = span[name];
      if (hi >= junkLo && lo < junkHi) continue;
      ++outside;
      bool whole = false;
      for (const Recovered& r : tree) {
        const std::string file = r.path.substr(r.path.rfind('/') + 1);
        if (file.size() != name.size() ||
            file.compare(file.size() - tail.size(), std::string::npos, tail) != 0)
          continue;
        EXPECT_EQ(r.sha, sha) << r.path;
        whole = whole || r.sha == sha;
      }
      EXPECT_TRUE(whole) << name << (gone ? " (deleted)" : "") << " lies outside the junk";
    }
    EXPECT_GT(outside, 20u);
  }
}
