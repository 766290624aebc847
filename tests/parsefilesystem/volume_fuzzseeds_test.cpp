// Replays the seed corpora of the whole-volume and partition-table fuzz targets, with
// deterministic mutations, so every build runs the parsers over damaged volumes under the
// sanitizers. The unmutated seeds must still list their files, or the replay tests nothing.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>

#include "../fuzz/replay.h"
#include "../fuzz/volumefuzzentries.h"
#include "support/files.h"

namespace {

// NTFS parses take longest (MFT walk and log buffers): fewer rounds there.
void Replay(const std::string& target, const std::function<int(const uint8_t*, size_t)>& entry,
            int rounds = 48) {
  ReplayFuzzSeeds(target, entry, rounds, 13u);
}

std::vector<uint8_t> Seed(const std::string& target, const std::string& name) {
  return testsupport::ReadAll(std::filesystem::path(VANTOMIR_SOURCE_DIR) / "tests/fuzz/corpus" / target /
                              name);
}

// Names the parser lists from an unmutated seed.
std::set<std::string> ListedNames(const std::string& target, const std::string& name, DWORD fsCode,
                                  BOOL (*parse)(ScanState*, PartInfo&)) {
  const auto seed = Seed(target, name);
  volumefuzz::MemoryImage image(seed.data(), seed.size(), volumefuzz::kMaxVolumeSectors);
  std::set<std::string> names;
  if (!image.Ok()) return names;
  SoftCfgLoaded = TRUE;
  SetCfgValue(SoftCfgTable, u"Default-ParseFileSys:", u"1");
  ResetParsedFatLbas();
  ResetNtfsScanLists();
  PartInfo part = image.Volume(fsCode);
  ScanState state{SCAN_RUNNING};
  parse(&state, part);
  for (DWORD i = ROOT_FOLDER_INDEX + 1; i < part.NextIndex(); ++i)
    if (const FileInfo* f = part.GetFile(i, TRUE); f && f->name && f->index == i)
      names.insert(CString(f->name).ToUtf8());
  part.FreeFiles();
  return names;
}

TEST(VolumeFuzzSeeds, SeedsAreListableVolumes) {
  auto parseFat = [](ScanState* state, PartInfo& part) { return ParseFat(state, part); };
  for (const char* fat : {"fat16", "fat32"}) {
    const auto names =
        ListedNames("fatvolume", fat, std::string(fat) == "fat32" ? FS_FAT32 : FS_FAT16, parseFat);
    EXPECT_TRUE(names.count("A long file name.bin") && names.count("SHORT.TXT")) << fat;
  }
  auto parseExfat = [](ScanState* state, PartInfo& part) { return ParseExfat(state, part); };
  const auto exfat = ListedNames("exfatvolume", "exfat", FS_EXFAT, parseExfat);
  EXPECT_TRUE(exfat.count("contiguous.bin") && exfat.count("chained.bin") && exfat.count("gone.txt"));
  const auto ntfs = ListedNames("ntfsvolume", "ntfs", FS_NTFS, [](ScanState* state, PartInfo& part) {
    return ParseNtfs(state, part, IndexEntries::Skip);
  });
  EXPECT_TRUE(ntfs.count("small.txt") && ntfs.count("gone.bin") && ntfs.count("Docs"));
}

TEST(VolumeFuzzSeeds, FatVolume) { Replay("fatvolume", volumefuzz::FatVolume); }
TEST(VolumeFuzzSeeds, ExfatVolume) { Replay("exfatvolume", volumefuzz::ExfatVolume); }
TEST(VolumeFuzzSeeds, NtfsVolume) { Replay("ntfsvolume", volumefuzz::NtfsVolume, 16); }
TEST(VolumeFuzzSeeds, PartitionTables) { Replay("parttables", volumefuzz::PartitionTables); }

}  // namespace
