// The check of a FAT file's guessed data, over real files made by the tools that make them in use:
// every file of a checked type holds whole, as made, with zeros or other bytes after its end, and
// as a motion photo; cut short, or spliced with another file's clusters, it is refused; bytes of
// another kind under a checked type's name give the check nothing to go by.
#include "scan/chaincheck.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "scan/candidate.h"
#include "sources/devicesource.h"
#include "sources/typecatalogue.h"
#include "support/tempdir.h"
#include "support/tools.h"

namespace fs = std::filesystem;

namespace {

struct Row {
  const char* file;
  DWORD type;
  // Whether the structure shows a file cut short with zeros after the cut. A file that takes its
  // size from its header (or a stream without a length) cannot tell its own zeros from a cut.
  bool cutShows;
  // Whether bytes of another kind after its end are taken as a trailer. An MP3 stream without a
  // length runs to the file's last cluster: only zeros inside that cluster may follow it.
  bool trailerOwn = true;
};

constexpr Row kRows[] = {
    {"photo.jpg", FT_JPG, true},   {"restarts.jpg", FT_JPG, true},    {"progressive.jpg", FT_JPG, true},
    {"motion.jpg", FT_JPG, true},  {"image.png", FT_PNG, true},       {"picture.gif", FT_GIF, true},
    {"moving.gif", FT_GIF, true},  {"plain.bmp", FT_BMP, false},      {"version5.bmp", FT_BMP, false},
    {"plain.tif", FT_TIF, true},   {"packed.tif", FT_TIF, true},      {"paper.pdf", FT_PDF, true},
    {"song.mp3", FT_MP3, true},    {"bare.mp3", FT_MP3, true, false}, {"sound.ogg", FT_OGG, true},
    {"vbr.mp3", FT_MP3, true},     {"cover.mp3", FT_MP3, true},       {"clip.mp4", FT_MP4, true},
    {"front.mp4", FT_MP4, true},   {"clip.mov", FT_MOV, true},        {"camera.mov", FT_MOV, true},
    {"clip.mkv", FT_MKV, false},   {"clip.flv", FT_FLV, false},       {"clip.wmv", FT_WMV, false},
    {"archive.zip", FT_ZIP, true}, {"stored.zip", FT_ZIP, true},      {"letter.docx", FT_DOCX, true},
    {"archive.7z", FT_7Z, false},  {"archive.cab", FT_CAB, false},
};

constexpr UINT64 kClusterBytes[] = {512, 4096};
constexpr size_t kTrailBytes = 5000;

// Bytes that are no format's: the same every run.
std::string OtherBytes(size_t n, uint32_t seed) {
  std::string out(n, '\0');
  uint32_t x = seed * 2654435761u + 1;
  for (char& c : out) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    c = char(x >> 24);
  }
  return out;
}

class GuessCheckCorpus : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    for (const char* tool : {"convert", "jpegtran", "ffmpeg", "zip", "python3"})
      if (!testsupport::HaveTool(tool)) return;
    folder_ = new testsupport::TempDir("chaincheck");
    made_ = testsupport::Shell("bash '" VANTOMIR_SOURCE_DIR "/tests/fixtures/make_checked_files.sh' '" +
                               folder_->str() + "' > /dev/null 2>&1");
  }
  static void TearDownTestSuite() {
    delete folder_;
    folder_ = nullptr;
  }
  void SetUp() override {
    if (!folder_) GTEST_SKIP() << "convert, jpegtran, ffmpeg, zip or python3 is not installed";
    ASSERT_TRUE(made_);
  }
  // The corpus files the tools at hand made.
  static std::vector<std::pair<Row, std::string>> Files() {
    std::vector<std::pair<Row, std::string>> out;
    for (const Row& row : kRows) {
      std::ifstream in((*folder_) / row.file, std::ios::binary);
      if (in) out.emplace_back(row, std::string(std::istreambuf_iterator<char>(in), {}));
    }
    return out;
  }
  // The check of bytes as a FAT file's data in one run of clusters: a deleted file read on from
  // its first cluster, or a live one bridged over a break after its first cluster.
  // `cutAt` gets where a refused file's own bytes end.
  static GuessCheck Check(const std::string& bytes, DWORD type, UINT64 clusterBytes, bool bridged = false,
                          UINT64* cutAt = nullptr) {
    constexpr UINT64 kFirstSector = 64;
    const UINT64 clusters = (bytes.size() + clusterBytes - 1) / clusterBytes;
    const UINT64 sectors = clusters * clusterBytes / 512;
    std::vector<uint8_t> medium((kFirstSector + sectors + 64) * 512, 0);
    std::copy(bytes.begin(), bytes.end(), medium.begin() + kFirstSector * 512);
    RegisterMemoryDevice("mem:guess", std::make_shared<MemoryDevice>(std::move(medium), "guess"));
    DeviceHandle device;
    EXPECT_TRUE(OpenDeviceFile(u"mem:guess", device, TRUE));
    RunExtentList extents = {RunExtent{0, clusters, kFirstSector, sectors}};
    extents.clusterSectors = clusterBytes / 512;
    (bridged ? extents.bridgedFrom : extents.guessedFrom) = clusterBytes;
    const GuessCheck result = CheckGuessedData(device, type, extents, bytes.size(), cutAt);
    CloseDevice(device);
    RegisterMemoryDevice("mem:guess", nullptr);
    return result;
  }
  static inline testsupport::TempDir* folder_ = nullptr;
  static inline bool made_ = false;
};

// Where an MP3's frames begin: past its ID3v2 tag, when it has one.
size_t Id3End(const std::string& song) {
  if (song.size() < 10 || song.compare(0, 3, "ID3") != 0) return 0;
  return (size_t(song[6] & 0x7F) << 21 | size_t(song[7] & 0x7F) << 14 | size_t(song[8] & 0x7F) << 7 |
          size_t(song[9] & 0x7F)) +
         10;
}

const char* Name(GuessCheck g) {
  return g == GuessCheck::Holds ? "holds" : g == GuessCheck::Refused ? "refused" : "none";
}

}  // namespace

// Every file as made, with a camera's zero padding after its end (a cluster's worth and more, and
// less), and with other bytes (a trailer) after it, read on as a deleted file or bridged as a live
// one, at small and common cluster sizes.
TEST_F(GuessCheckCorpus, EveryRealFileHoldsWhateverFollowsItsEnd) {
  const auto files = Files();
  ASSERT_GE(files.size(), std::size(kRows) - 2);  // 7z and gcab may be missing
  for (const auto& [row, bytes] : files) {
    const std::string tails[] = {"", std::string(kTrailBytes, '\0'), OtherBytes(kTrailBytes, 7),
                                 std::string(300, '\0')};
    for (const std::string& tail : tails)
      for (const UINT64 cluster : kClusterBytes)
        for (const bool bridged : {false, true}) {
          const GuessCheck got = Check(bytes + tail, row.type, cluster, bridged);
          const bool own = row.trailerOwn || tail.empty() || (!tail[0] && tail.size() < cluster);
          EXPECT_EQ(got, own ? GuessCheck::Holds : GuessCheck::Refused)
              << row.file << " + " << tail.size() << " bytes (" << (tail[0] ? "other" : "zeros")
              << "), cluster " << cluster << (bridged ? ", bridged" : ", deleted") << ": " << Name(got);
        }
  }
}

// The same files read on into another file's clusters from a cluster boundary on (a fragmented
// file whose next clusters hold another file), and cut short with zeros after the cut: refused.
TEST_F(GuessCheckCorpus, AFileSplicedWithAnotherFilesClustersIsRefused) {
  const auto files = Files();
  ASSERT_FALSE(files.empty());
  for (size_t i = 0; i < files.size(); ++i) {
    const auto& [row, bytes] = files[i];
    // Another type's file follows: the next row of another check.
    size_t j = (i + 1) % files.size();
    while (GetValidator(files[j].first.type) == GetValidator(row.type)) j = (j + 1) % files.size();
    const std::string& other = files[j].second;
    for (const UINT64 cluster : kClusterBytes) {
      const UINT64 clusters = (bytes.size() + cluster - 1) / cluster;
      if (clusters < 3) continue;
      for (const UINT64 keep : {UINT64(1), clusters / 2, clusters - 1}) {
        const size_t at = size_t(keep * cluster);
        std::string spliced = bytes.substr(0, at) + other;
        spliced += OtherBytes(bytes.size() > spliced.size() ? bytes.size() - spliced.size() : 0, 3);
        spliced.resize(bytes.size());
        GuessCheck got = Check(spliced, row.type, cluster);
        EXPECT_EQ(got, GuessCheck::Refused)
            << row.file << " then " << files[j].first.file << " from cluster " << keep << " of " << clusters
            << " (" << cluster << "): " << Name(got);
        // A cut that loses only the last cluster may leave the structure whole (a video's index,
        // a TIFF's last entries, the appended video of a motion photo): cuts are made from the
        // middle on.
        if (!row.cutShows || keep == clusters - 1) continue;
        const std::string cut = bytes.substr(0, at) + std::string(bytes.size() - at, '\0');
        got = Check(cut, row.type, cluster);
        EXPECT_EQ(got, GuessCheck::Refused) << row.file << " cut at cluster " << keep << " of " << clusters
                                            << " (" << cluster << "): " << Name(got);
      }
    }
  }
}

// A file read on into the middle of another file of its type, from a cluster boundary on, the other
// file's end inside the size (a deleted photo fragmented around another photo): refused, and cut
// where its own bytes end, never past the break. Where frames tell the break (MP3), the cut is there;
// restart markers (a camera's JPEG) bring it near.
TEST_F(GuessCheckCorpus, AFileSplicedWithAnotherOfItsTypeIsCutAtTheBreak) {
  const auto files = Files();
  ASSERT_FALSE(files.empty());
  int pairs = 0;
  for (const auto& [row, bytes] : files) {
    // A GIF's sub-blocks count bytes only: another GIF's data reads as its own.
    const bool breakShows = row.cutShows || !row.trailerOwn;
    if (!breakShows || row.type == FT_GIF) continue;
    for (const auto& [otherRow, other] : files) {
      if (otherRow.type != row.type || other == bytes) continue;
      for (const UINT64 cluster : kClusterBytes) {
        const UINT64 clusters = (bytes.size() + cluster - 1) / cluster;
        if (clusters < 4) continue;
        for (const UINT64 keep : {UINT64(2), clusters / 2})
          // Straight on, and after a stretch of zeros.
          for (const size_t gap : {size_t(0), size_t(8192)}) {
            const size_t at = size_t(keep * cluster);
            if (at + gap + cluster >= bytes.size()) continue;
            const size_t room = bytes.size() - at - gap;
            // The other file from a cluster inside it, its end inside this file's size.
            const size_t from =
                size_t((std::max<size_t>(size_t(cluster), other.size() > room ? other.size() - room : 0) +
                        cluster - 1) /
                       cluster * cluster);
            if (from >= other.size()) continue;
            for (const bool bridged : {false, true}) {
              std::string spliced = bytes.substr(0, at) + std::string(gap, '\0') + other.substr(from);
              spliced.resize(bytes.size(), '\0');
              UINT64 cutAt = 0;
              const GuessCheck got = Check(spliced, row.type, cluster, bridged, &cutAt);
              ++pairs;
              EXPECT_EQ(got, GuessCheck::Refused)
                  << row.file << " then " << otherRow.file << " from byte " << from << " at cluster " << keep
                  << " (" << cluster << "): " << Name(got);
              if (got != GuessCheck::Refused) continue;
              EXPECT_GE(cutAt, cluster) << row.file;
              EXPECT_LE(cutAt, at) << row.file << " then " << otherRow.file << " at cluster " << keep;
              // Inside a tag no frame tells the break: the cut stays at the guess's start.
              if (row.type == FT_MP3 && at >= Id3End(bytes)) {
                EXPECT_EQ(cutAt, at) << row.file << " then " << otherRow.file;
              }
              // Restart markers tell where the data kept step: the cut lies past the guess's start.
              if (std::string(row.file) == "restarts.jpg" && keep > 2) {
                EXPECT_GT(cutAt, cluster) << row.file << " then " << otherRow.file << " at cluster " << keep;
              }
            }
          }
      }
    }
  }
  EXPECT_GT(pairs, 10);
}

// Random bytes (an encrypted or damaged file) and a file of another type, each under a checked
// type's name: their first cluster does not begin the type, so nothing refuses them.
TEST_F(GuessCheckCorpus, BytesOfAnotherKindUnderATypesNameAreNotChecked) {
  const auto files = Files();
  ASSERT_FALSE(files.empty());
  for (size_t i = 0; i < files.size(); ++i) {
    const Row& row = files[i].first;
    size_t j = (i + 1) % files.size();
    while (GetValidator(files[j].first.type) == GetValidator(row.type)) j = (j + 1) % files.size();
    for (const UINT64 cluster : kClusterBytes) {
      EXPECT_EQ(Check(OtherBytes(30000, DWORD(i)), row.type, cluster), GuessCheck::None) << row.file;
      EXPECT_EQ(Check(files[j].second, row.type, cluster), GuessCheck::None)
          << files[j].first.file << " named as " << row.file;
    }
  }
}

// Songs read on from their head into zeros: a song with a large cover in its tag whose frames stop
// at a third of the length its Info frame gives, its tag alone with no audio frame, a song of a
// varying rate cut at a third, a song without a length whose frames stop at a third. None
// holds, and each is cut no later than where its frames stop (exactly there without a length).
TEST_F(GuessCheckCorpus, ASongHoldsOnlyAsFarAsItsFramesRun) {
  std::map<std::string, std::string> songs;
  for (const auto& [row, bytes] : Files()) songs[row.file] = bytes;
  for (const char* name : {"cover.mp3", "vbr.mp3", "bare.mp3"}) ASSERT_EQ(songs.count(name), 1u) << name;
  const std::string& cover = songs["cover.mp3"];
  const size_t tag = Id3End(cover);
  ASSERT_GT(tag, (cover.size() - tag) * 2) << "the cover outweighs the frames";
  for (const UINT64 cluster : kClusterBytes) {
    const auto cutAtCluster = [&](size_t at) { return size_t((at + cluster - 1) / cluster * cluster); };
    const struct {
      const char* what;
      const std::string& song;
      size_t keep;  // bytes of the song kept, the rest zeros to its size
      bool exactCut;
    } cases[] = {
        {"cover.mp3, its frames to a third", cover, cutAtCluster(tag + (cover.size() - tag) / 3), false},
        {"cover.mp3, its tag alone", cover, cutAtCluster(tag), false},
        {"vbr.mp3 to a third", songs["vbr.mp3"], cutAtCluster(songs["vbr.mp3"].size() / 3), false},
        {"bare.mp3 to a third", songs["bare.mp3"], cutAtCluster(songs["bare.mp3"].size() / 3), true},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.what) + ", cluster " + std::to_string(cluster));
      ASSERT_LT(c.keep + cluster, c.song.size());
      const std::string read = c.song.substr(0, c.keep) + std::string(c.song.size() - c.keep, '\0');
      UINT64 cutAt = 0;
      EXPECT_EQ(Check(read, FT_MP3, cluster, false, &cutAt), GuessCheck::Refused);
      EXPECT_LE(cutAt, c.keep);
      if (c.exactCut) {
        EXPECT_GE(cutAt + cluster, c.keep);
      }
    }
  }
}
