// Camera cards filled in shooting order: photos taken, some deleted, new ones taken from the first
// free cluster on (over the deleted photos' clusters, hopping the kept ones), one of those deleted
// too. Whole deep scans and recoveries of a FAT32 card made by mtools and of an exFAT card: no
// deleted photo comes back under its name with another photo's bytes, a deleted photo whose
// clusters still hold its bytes comes back whole, and every photo on the card is whole.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "fatscantestutil.h"
#include "fixtures/exfatwriter.h"
#include "platform/byteorder.h"
#include "scan/recoverwrite.h"
#include "sources/filetype.h"

namespace {

using fatscan::Recovered;

// A photo as the card held it: its name, where its bytes lay, and whether it was deleted.
struct Photo {
  std::string name;
  std::vector<DWORD> clusters;
  bool deleted = false;
};

class CameraCard : public fatscan::FatScanTest {
 protected:
  CameraCard() : FatScanTest("cameracard") {}
  void SetUp() override {
    FatScanTest::SetUp();
    if (IsSkipped()) return;
    if (!testsupport::HaveTool("convert")) GTEST_SKIP() << "convert is not installed";
    InitFileTypeTable();  // the photos take their type, and so their check, from their extension
  }
  // Noise JPEGs of growing sizes (base + k * step pixels wide), each its own bytes and the same
  // every run, taken at `day` one after another: shots/<prefix>_000k.JPG.
  bool Shoot(const std::string& prefix, int count, int base, const std::string& day, int step = 9) {
    return Run("mkdir -p shots && for k in $(seq 1 " + std::to_string(count) + "); do n=$(printf '" + prefix +
               "_%04d.JPG' $k); s=$((" + std::to_string(base) + " + k * " + std::to_string(step) +
               ")); convert -seed $((s * 100 + k)) -size ${s}x$((s * 3 / 4)) xc: +noise Random -quality 85 " +
               "shots/$n; " + "touch -d \"" + day + " 10:00:$((k * 2))\" shots/$n; done");
  }
  std::string Shot(const std::string& name) { return testsupport::ReadString(dir_ / "shots" / name); }

  // What the recovery wrote of the card's photos: a file under a photo's name (a deleted FAT
  // photo's loses its first character) with other bytes fails; each photo on the card, and each
  // deleted one whose clusters still hold its bytes (intact), must be back whole.
  void Judge(const std::vector<Recovered>& tree, const std::vector<Photo>& photos,
             const std::vector<bool>& intact, const RecoverJob& job) {
    size_t lost = 0, kept = 0;
    for (size_t i = 0; i < photos.size(); ++i) {
      const Photo& p = photos[i];
      const std::string sha =
          testsupport::ShellOutput("sha256sum < '" + d_ + "/shots/" + p.name + "'").substr(0, 64);
      bool whole = false;
      for (const Recovered& r : tree) {
        const std::string file = r.path.substr(r.path.rfind('/') + 1);
        if (file.size() != p.name.size() || file.compare(1, std::string::npos, p.name, 1) != 0) continue;
        EXPECT_EQ(r.sha, sha) << r.path << " holds other bytes than " << p.name;
        whole = whole || r.sha == sha;
      }
      if (!p.deleted || intact[i]) {
        EXPECT_TRUE(whole) << p.name << (p.deleted ? " (deleted, intact)" : "") << " is not back whole";
        kept += p.deleted;
      } else {
        ++lost;
      }
    }
    // The card holds both kinds of deleted photo, or it tests nothing; those overwritten are told.
    EXPECT_GT(lost, 0u);
    EXPECT_GT(kept, 0u);
    EXPECT_GT(job.failCounts[size_t(SaveFail::Overwritten)], 0u);
  }
};

}  // namespace

// The new photos go to a folder of their own, as a camera starts one: their entries take no
// deleted photo's place, so the deleted photos are all still listed.
TEST_F(CameraCard, Fat32PhotosTakenOverDeletedOnesNeverComeBackUnderTheirNames) {
  ASSERT_TRUE(Shoot("IMG", 12, 60, "2021-03-04"));
  ASSERT_TRUE(Shoot("NEW", 3, 40, "2021-03-05"));
  ASSERT_TRUE(
      Run("mkfs.fat -F 32 -s 1 -C card.img 40960 > /dev/null\n"
          "mmd -i card.img ::/DCIM ::/DCIM/100CAM ::/DCIM/101CAM\n"
          "mcopy -m -i card.img shots/IMG_* ::/DCIM/100CAM/"));
  std::vector<Photo> photos;
  auto note = [&](const std::string& folder, const std::string& name) {
    Photo p{name, {}, false};
    for (const auto& [from, to] : Ranges("card.img", "DCIM/" + folder + "/" + name))
      for (DWORD c = from; c <= to; ++c) p.clusters.push_back(c);
    photos.push_back(p);
  };
  for (int k = 1; k <= 12; ++k)
    note("100CAM", "IMG_" + std::string(k < 10 ? "000" : "00") + std::to_string(k) + ".JPG");
  const std::vector<std::string> gone = {"IMG_0002.JPG", "IMG_0004.JPG", "IMG_0005.JPG", "IMG_0008.JPG",
                                         "IMG_0011.JPG"};
  // Back at cluster 2 (the FSInfo sector's next free cluster), mtools fills the holes first, as a
  // camera does.
  std::string script;
  for (const std::string& n : gone) script += "mdel -i card.img ::/DCIM/100CAM/" + n + "\n";
  ASSERT_TRUE(Run(script +
                  "printf '\\x02\\x00\\x00\\x00' | dd of=card.img bs=1 seek=$((512 + 0x1EC)) conv=notrunc "
                  "status=none\n"
                  "mcopy -m -i card.img shots/NEW_* ::/DCIM/101CAM/"));
  for (const char* n : {"NEW_0001.JPG", "NEW_0002.JPG", "NEW_0003.JPG"}) note("101CAM", n);
  ASSERT_TRUE(Run("mdel -i card.img ::/DCIM/101CAM/NEW_0002.JPG"));
  for (Photo& p : photos)
    p.deleted = p.name == "NEW_0002.JPG" || std::find(gone.begin(), gone.end(), p.name) != gone.end();
  ASSERT_GT(photos[13].clusters.back() - photos[13].clusters.front() + 1, photos[13].clusters.size())
      << "the new photo deleted again is not fragmented";

  // Which deleted photos' clusters still hold their bytes.
  const std::string card = testsupport::ReadString(dir_ / "card.img");
  const BYTE* boot = reinterpret_cast<const BYTE*>(card.data());
  const UINT64 dataStart = (UINT64(Le16(boot + 14)) + UINT64(boot[16]) * Le32(boot + 36)) * 512;
  std::vector<bool> intact;
  for (const Photo& p : photos) {
    std::string held;
    for (DWORD c : p.clusters) held += card.substr(dataStart + UINT64(c - 2) * 512, 512);
    const std::string own = Shot(p.name);
    intact.push_back(held.compare(0, own.size(), own) == 0);
  }
  RecoverJob job;
  const auto tree = ScanAndRecover("card.img", READERR_DEFAULT, &job);
  Judge(tree, photos, intact, job);
}

TEST_F(CameraCard, ExfatPhotosTakenOverDeletedOnesNeverComeBackUnderTheirNames) {
  if (!testsupport::HaveTool("mkfs.exfat")) GTEST_SKIP() << "mkfs.exfat is not installed";
  ASSERT_TRUE(Shoot("IMG", 12, 100, "2021-03-04"));
  // The first new photo fills a part of the first hole, the second goes on into the next.
  ASSERT_TRUE(Shoot("NEW", 3, -30, "2021-03-05", 80));
  ASSERT_TRUE(Run("truncate -s 32M card.img && mkfs.exfat -c 2K card.img > /dev/null"));
  exfatfixture::ExfatWriter card((dir_ / "card.img").string());
  std::vector<Photo> photos;
  auto take = [&](const std::string& name, int day) {
    card.SetTime(2021, 3, day, 10, 0, 2 * int(photos.size() % 12 + 1));
    const std::string bytes = Shot(name);
    const auto clusters = card.AddFileAs(card.Root(), name, std::vector<uint8_t>(bytes.begin(), bytes.end()),
                                         exfatfixture::ExfatWriter::Layout::FirstFree);
    photos.push_back({name, std::vector<DWORD>(clusters.begin(), clusters.end()), false});
  };
  for (int k = 1; k <= 12; ++k)
    take("IMG_" + std::string(k < 10 ? "000" : "00") + std::to_string(k) + ".JPG", 4);
  for (int k : {2, 4, 5, 8, 11}) {
    card.Delete(card.Root(), photos[size_t(k - 1)].name);
    photos[size_t(k - 1)].deleted = true;
  }
  for (const char* n : {"NEW_0001.JPG", "NEW_0002.JPG", "NEW_0003.JPG"}) take(n, 5);
  card.Delete(card.Root(), "NEW_0002.JPG");
  photos[13].deleted = true;
  ASSERT_GT(photos[13].clusters.back() - photos[13].clusters.front() + 1, photos[13].clusters.size())
      << "the new photo deleted again is not fragmented";
  card.Save();

  std::vector<bool> intact;
  for (const Photo& p : photos) {
    std::string held;
    for (DWORD c : p.clusters)
      held.append(reinterpret_cast<const char*>(card.Bytes().data() + card.ClusterOffset(c)),
                  card.ClusterBytes());
    const std::string own = Shot(p.name);
    intact.push_back(held.compare(0, own.size(), own) == 0);
  }
  RecoverJob job;
  const auto tree = ScanAndRecover("card.img", READERR_DEFAULT, &job);
  Judge(tree, photos, intact, job);
}

// A photo taken in a hole and on after another photo's second fragment, both deleted and the
// other's entry taken by a later photo: nobody holds the other's clusters, and the deleted photo's contiguous
// read runs from its hole into the other's coded data and end marker. Its own coded data breaks there, and
// its restart markers tell where: it comes back damaged with its own first fragment, never under its name
// with the other photo's bytes.
TEST_F(CameraCard, Fat32DeletedPhotoReadIntoAnotherIsCutWhereItsCodedDataBreaks) {
  if (!testsupport::HaveTool("jpegtran")) GTEST_SKIP() << "jpegtran is not installed";
  ASSERT_TRUE(Shoot("RAW", 2, 150, "2021-03-06", 60));
  constexpr size_t kFirstHole = 4096, kSecondHole = 16384;
  // Back at cluster 2 (the FSInfo sector's next free cluster) before each copy: holes fill first.
  const std::string fromStart =
      "printf '\\x02\\x00\\x00\\x00' | dd of=card.img bs=1 seek=$((512 + 0x1EC)) conv=notrunc status=none\n";
  ASSERT_TRUE(
      Run("jpegtran -restart 1 -outfile shots/AAAA.JPG shots/RAW_0002.JPG\n"
          "jpegtran -restart 1 -outfile shots/BBBB.JPG shots/RAW_0001.JPG\n"
          "head -c " +
          std::to_string(kFirstHole) +
          " /dev/urandom > shots/F1.BIN\n"
          "head -c " +
          std::to_string(kSecondHole) +
          " /dev/urandom > shots/F2.BIN\n"
          "mkfs.fat -F 32 -s 1 -C card.img 40960 > /dev/null\n"
          "mcopy -i card.img shots/F1.BIN shots/F2.BIN ::/\n"
          "mdel -i card.img ::/F1.BIN\n" +
          fromStart +
          "mcopy -i card.img shots/BBBB.JPG ::/\n"
          "mdel -i card.img ::/F2.BIN\n" +
          fromStart + "mcopy -i card.img shots/AAAA.JPG ::/"));
  const auto a = Ranges("card.img", "AAAA.JPG"), b = Ranges("card.img", "BBBB.JPG");
  ASSERT_EQ(a.size(), 2u);
  ASSERT_EQ(b.size(), 2u);
  ASSERT_EQ(a[0].second + 1, b[1].first) << "the photo's hole is not followed by the other's fragment";
  const std::string own = Shot("AAAA.JPG"), other = Shot("BBBB.JPG");
  ASSERT_GT(own.size(), kSecondHole + other.size() - kFirstHole)
      << "the other photo's end must lie inside the size";
  // A photo taken next takes the other's directory slot: nothing names the other's clusters.
  ASSERT_TRUE(
      Run("mdel -i card.img ::/AAAA.JPG ::/BBBB.JPG && mcopy -i card.img shots/RAW_0001.JPG ::/KEEP.JPG"));
  ASSERT_EQ(testsupport::ReadString(dir_ / "card.img")
                .find(std::string("\xE5"
                                  "BBB    JPG",
                                  11)),
            std::string::npos);

  const auto tree = ScanAndRecover("card.img", READERR_KEEP);
  size_t named = 0;
  for (const Recovered& r : tree) {
    const std::string file = r.path.substr(r.path.rfind('/') + 1);
    if (file.find("AAA") == std::string::npos) continue;
    ++named;
    EXPECT_NE(file.find(" (damaged)"), std::string::npos) << r.path;
    const std::string got = testsupport::ReadString(r.path);
    size_t same = 0;
    while (same < got.size() && same < own.size() && got[same] == own[same]) ++same;
    // Its own first fragment, beyond its first cluster, and nothing of the other photo.
    EXPECT_GT(same, size_t(512)) << r.path;
    EXPECT_LE(same, kSecondHole) << r.path;
    EXPECT_EQ(got.find(other.substr(kFirstHole, 512)), std::string::npos) << r.path;
  }
  EXPECT_EQ(named, 1u);
}
