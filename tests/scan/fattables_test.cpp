// FAT32 volumes whose two tables are damaged, each in a stretch of its own, by junk or zeros: a
// live chain whole in either copy is the file's, so every live file comes back whole under its
// name, never as damaged.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fatscantestutil.h"
#include "platform/byteorder.h"
#include "scan/recoverwrite.h"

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
