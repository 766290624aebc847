// Deleted FAT32 files whose entries lost the upper half of their first cluster get it back from
// the content found in each 64 K bank (with a fake signature matcher) and from their neighbours.
#include <gtest/gtest.h>

#include "fattestutil.h"
#include "parsefilesystem/fatrelocate.h"
#include "sources/filetype.h"

using namespace fattest;

namespace {
DWORD JpegType() { return GetFileTypeByExt(u"a.jpg"); }

DWORD FakeMatcher(const BYTE* s, UINT64) {
  if (s[0] == 0xFF && s[1] == 0xD8 && s[2] == 0xFF) return JpegType();
  if (std::memcmp(s, "PK\3\4", 4) == 0) return FAT_TYPE_ZIP;
  return FILE_TYPE_NONE;
}

DWORD ProbeCalls = 0;
DWORD CountingMatcher(const BYTE* s, UINT64 n) {
  ++ProbeCalls;
  return FakeMatcher(s, n);
}

// A scan's findings as these tests need them: a content matcher and, when asked, a fill map that
// rejects every start; no found records, no directory hits.
class FakeFindings : public ScanFindings {
 public:
  explicit FakeFindings(DWORD (*match)(const BYTE*, UINT64), bool fillMapRejects = false)
      : m_match(match), m_rejects(fillMapRejects) {}
  void CollectRecords(UINT64, UINT64, std::vector<FatScanRecord>&) const override {}
  DWORD MatchSignature(const BYTE* sector, UINT64 n) const override { return m_match(sector, n); }
  bool MatchTailFill(UINT64, UINT64) const override { return false; }
  bool CheckTailFill(UINT64, UINT64) const override { return !m_rejects; }
  bool FindFatDirHit(UINT64, DWORD*) const override { return false; }
  bool TypeFamiliesApply() const override { return false; }
  GuessCheck CheckGuess(DeviceHandle&, DWORD, const RunExtentList&, UINT64, UINT64*) const override {
    return GuessCheck::None;
  }
  bool OpensAsType(DWORD, const BYTE*, UINT64) const override { return false; }
  void RemoveFileRecords(UINT64, UINT64) override {}

 private:
  DWORD (*m_match)(const BYTE*, UINT64);
  bool m_rejects;
};

DWORD FirstCluster(const std::string& image, const std::string& file) {
  const std::string out = ShellOutput("MTOOLS_SKIP_CHECK=1 mshowfat -i '" + image + "' '::/" + file + "'");
  const size_t at = out.find('<');
  return at == std::string::npos ? 0 : DWORD(std::stoul(out.substr(at + 1)));
}
}  // namespace

TEST(FatRelocation, DeletedFilesPastTheFirstBankAreFoundByContentAndNeighbours) {
  if (!HaveTool("mkfs.fat") || !HaveTool("mcopy")) GTEST_SKIP() << "mkfs.fat or mtools missing";
  InitFileTypeTable();  // records take their type from their extension
  EnableParsing();
  ResetParsedFatLbas();
  setenv("MTOOLS_SKIP_CHECK", "1", 1);
  TempDir dir;
  const std::string image = dir / "vol.img";
  ASSERT_EQ(0, ShellStatus("mkfs.fat -F 32 -g 255/63 -s 1 -C '" + image + "' 81920"));
  std::mt19937 rng(1);
  // The padding pushes the samples past cluster 65,536.
  std::vector<uint8_t> pad = RandomBytes(rng, 34u << 20);
  std::vector<uint8_t> jpeg = RandomBytes(rng, 30000), zip = RandomBytes(rng, 20000), text(9000, 'x');
  jpeg[0] = 0xFF, jpeg[1] = 0xD8, jpeg[2] = 0xFF;
  std::memcpy(zip.data(), "PK\3\4", 4);
  const std::pair<const char*, std::vector<uint8_t>*> files[] = {
      {"PAD.BIN", &pad}, {"PHOTO.JPG", &jpeg}, {"ARCHIVE.ZIP", &zip}, {"NOTES.TXT", &text}};
  for (const auto& [name, data] : files) {
    WriteAll(dir / name, *data);
    ASSERT_EQ(0, ShellStatus("mcopy -i '" + image + "' '" + (dir / name) + "' ::/"));
  }
  std::map<std::string, DWORD> original;
  for (const char* name : {"PHOTO.JPG", "ARCHIVE.ZIP", "NOTES.TXT"}) {
    original[name] = FirstCluster(image, name);
    ASSERT_GT(original[name], 65536u) << name;
  }
  ASSERT_EQ(0, ShellStatus("mdel -i '" + image + "' ::/PHOTO.JPG ::/ARCHIVE.ZIP ::/NOTES.TXT"));
  {
    // Lose the upper halves, as systems that clear them on deletion do.
    PartInfo probe = ImageVolume(image, FS_FAT32);
    FatGeometry g;
    ASSERT_TRUE(GetFatGeometry(probe, g));
    std::vector<uint8_t> bytes = ReadAll(image);
    uint8_t* root = bytes.data() + g.ClusterSector(g.rootCluster) * 512;
    for (int i = 0; i < 16; ++i) {
      uint8_t* e = root + 32 * i;
      if (e[0] == 0xE5 && e[11] != 0x0F) e[20] = e[21] = 0;
    }
    WriteAll(image, bytes);
  }

  const FakeFindings findings(CountingMatcher);
  ProbeCalls = 0;
  PartInfo part = ImageVolume(image, FS_FAT32);
  FreeFilesOnExit guard{part};
  ScanState state{SCAN_RUNNING};
  ASSERT_TRUE(ParseFat(&state, part, &findings));
  const auto listed = ListByPath(part);
  FatGeometry g;
  ASSERT_TRUE(GetFatGeometry(part, g));
  for (const auto& [name, cluster] : original) {
    const std::string deleted = "!" + name.substr(1);
    auto it = listed.find(deleted);
    ASSERT_NE(it, listed.end()) << deleted;
    EXPECT_EQ(it->second.record->extraLength, cluster) << deleted;
    EXPECT_EQ(it->second.record->firstLba, g.ClusterSector(cluster)) << deleted;
  }
  EXPECT_TRUE(ReadFatFile(part, *listed.find("!HOTO.JPG")->second.record) == jpeg);
  // At most one probe per bank and record: 160,000 clusters make three banks.
  EXPECT_LE(ProbeCalls, 3u * 3u);
}

// A deleted JPEG in bank 0 whose live neighbour lies in bank 1: the neighbour's hint lands in the
// middle of another deleted file. Whatever the fill map says, the entry's own cluster, which holds
// a JPEG start, must win over that hint; a JPEG truly in bank 1 must still be found.
TEST(FatRelocation, ClustersOfTheFilesTypeWinOverNeighbourHints) {
  if (!HaveTool("mkfs.fat") || !HaveTool("mcopy")) GTEST_SKIP() << "mkfs.fat or mtools missing";
  InitFileTypeTable();
  EnableParsing();
  setenv("MTOOLS_SKIP_CHECK", "1", 1);
  TempDir dir;
  const std::string image = dir / "vol.img";
  ASSERT_EQ(0, ShellStatus("mkfs.fat -F 32 -g 255/63 -s 1 -C '" + image + "' 81920"));
  std::mt19937 rng(2);
  std::vector<uint8_t> low = RandomBytes(rng, 30000), pad = RandomBytes(rng, 34u << 20);
  std::vector<uint8_t> high = RandomBytes(rng, 20000), later(5000, 'x');
  for (auto* jpeg : {&low, &high}) (*jpeg)[0] = 0xFF, (*jpeg)[1] = 0xD8, (*jpeg)[2] = 0xFF;
  const std::pair<const char*, std::vector<uint8_t>*> files[] = {
      {"LOW.JPG", &low}, {"PAD.BIN", &pad}, {"HIGH.JPG", &high}, {"LATER.TXT", &later}};
  for (const auto& [name, data] : files) {
    WriteAll(dir / name, *data);
    ASSERT_EQ(0, ShellStatus("mcopy -i '" + image + "' '" + (dir / name) + "' ::/"));
  }
  const std::map<std::string, std::pair<DWORD, const std::vector<uint8_t>*>> original = {
      {"!OW.JPG", {FirstCluster(image, "LOW.JPG"), &low}},
      {"!IGH.JPG", {FirstCluster(image, "HIGH.JPG"), &high}}};
  ASSERT_LT(original.at("!OW.JPG").first, 65536u);
  ASSERT_GT(original.at("!IGH.JPG").first, 65536u);
  ASSERT_GT(FirstCluster(image, "LATER.TXT"), 65536u);
  ASSERT_EQ(0, ShellStatus("mdel -i '" + image + "' ::/LOW.JPG ::/PAD.BIN ::/HIGH.JPG"));
  {
    // HIGH.JPG loses its upper half; LOW.JPG has none to lose.
    PartInfo probe = ImageVolume(image, FS_FAT32);
    FatGeometry g;
    ASSERT_TRUE(GetFatGeometry(probe, g));
    std::vector<uint8_t> bytes = ReadAll(image);
    uint8_t* root = bytes.data() + g.ClusterSector(g.rootCluster) * 512;
    for (int i = 0; i < 16; ++i) {
      uint8_t* e = root + 32 * i;
      if (e[0] == 0xE5 && e[11] != 0x0F) e[20] = e[21] = 0;
    }
    WriteAll(image, bytes);
  }

  const struct {
    const char* fillMap;
    bool rejects;
  } cases[] = {
      {"no fill map", false},
      {"fill map rejecting every start, as for fragmented files", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fillMap);
    const FakeFindings findings(FakeMatcher, c.rejects);
    ResetParsedFatLbas();
    PartInfo part = ImageVolume(image, FS_FAT32);
    FreeFilesOnExit guard{part};
    ScanState state{SCAN_RUNNING};
    ASSERT_TRUE(ParseFat(&state, part, &findings));
    const auto listed = ListByPath(part);
    for (const auto& [name, want] : original) {
      auto it = listed.find(name);
      ASSERT_NE(it, listed.end()) << name;
      EXPECT_EQ(it->second.record->extraLength, want.first) << name;
      EXPECT_TRUE(ReadFatFile(part, *it->second.record) == *want.second) << name;
    }
  }
}

TEST(FatRelocation, RecordRulesAndTypeFamilies) {
  FileInfo r;
  r.SetKind(KIND_DELETED_FOLDER);
  char16_t dir8[] = u"Dir00000012";
  char16_t dir9[] = u"Dir000000123";
  r.name = dir8;
  EXPECT_FALSE(NeedsRelocation(&r, FALSE));  // a lost-folder placeholder
  r.name = dir9;
  EXPECT_TRUE(NeedsRelocation(&r, FALSE));
  r.extraLength = 0x10005;
  EXPECT_FALSE(NeedsRelocation(&r, TRUE));  // still has its upper half
  r.extraLength = 5;
  r.SetKind(KIND_DELETED_FILE);
  EXPECT_FALSE(NeedsRelocation(&r, FALSE));
  EXPECT_TRUE(NeedsRelocation(&r, TRUE));
  r.SetKind(KIND_FILE);
  EXPECT_FALSE(NeedsRelocation(&r, TRUE));
  r.name = nullptr;

  EXPECT_TRUE(InFatTypeFamily(FT_DOCX, FAT_TYPE_ZIP));
  EXPECT_TRUE(InFatTypeFamily(FT_XLS, FT_DOC));
  EXPECT_TRUE(InFatTypeFamily(FT_NEF, FT_TIF));
  EXPECT_FALSE(InFatTypeFamily(FAT_TYPE_ZIP, FT_DOCX));
  EXPECT_FALSE(InFatTypeFamily(FT_DOC, FAT_TYPE_ZIP));

  // FAT16 volumes are never relocated.
  PartInfo fat16;
  fat16.fsCode = FS_FAT16;
  fat16.bootSector[13] = 1;
  ClusterTypeMap map;
  DeviceHandle none;
  EXPECT_FALSE(map.RelocateFatFiles(nullptr, none, fat16, 5, 10, TRUE));
}
