// The NTFS parser on volumes made by mkntfs/ntfscp and on real images, checked against the
// originals, ntfsprogs and The Sleuth Kit.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>

#include "core/progress.h"
#include "ntfstestutil.h"
#include "parsefilesystem/bootsector.h"
#include "parsefilesystem/ntfsscanlists.h"
#include "parsefilesystem/parsentfs.h"
#include "parsefilesystem/parttable.h"
#include "platform/md5.h"
#include "sources/filetype.h"
#include "sources/ntfssystem.h"

namespace {
using namespace ntfstest;

// A partition record over an image file whose volume starts at sector first.
PartInfo ImagePart(const std::string& image, UINT64 first) {
  PartInfo part;
  part.devicePath = CString::FromUtf8(image);
  DeviceHandle device;
  EXPECT_TRUE(OpenDeviceFile(part.devicePath, device, TRUE));
  ReadSectors(device, part.bootSector, first, 1);
  part.firstSector = first;
  part.sectorCount = Le64(part.bootSector + 40);
  part.fsCode = FS_NTFS;
  part.kind = PART_KIND_RAWPART;
  CloseDevice(device);
  return part;
}

std::string Md5Hex(const std::vector<BYTE>& data) {
  uint8_t d[MD5_DIGEST_BYTES];
  Md5Digest(data.data(), data.size(), d);
  static const char* hex = "0123456789abcdef";
  std::string s;
  for (uint8_t b : d) s += {hex[b >> 4], hex[b & 15]};
  return s;
}

// "dir/sub/name" of a listed record, by its parents up to the root.
std::string PathOf(const PartInfo& part, DWORD index) {
  std::string path;
  for (DWORD steps = 0; steps < 64 && index != ROOT_FOLDER_INDEX; ++steps) {
    const FileInfo* f = part.GetFile(index);
    if (!f) return "?" + path;
    const std::string name = CString(f->name).ToUtf8();
    path = path.empty() ? name : name + "/" + path;
    index = f->parent;
  }
  return path;
}

// Listed path -> record, for every present named record.
std::map<std::string, const FileInfo*> Listing(const PartInfo& part) {
  std::map<std::string, const FileInfo*> out;
  for (DWORD i = 1; i < part.NextIndex(); ++i)
    if (i != ROOT_FOLDER_INDEX && i != LOST_FOLDER_INDEX)
      if (const FileInfo* f = part.GetFile(i)) out[PathOf(part, i)] = f;
  return out;
}

std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t nl = text.find('\n', pos);
    if (nl == std::string::npos) nl = text.size();
    lines.push_back(text.substr(pos, nl - pos));
    pos = nl + 1;
  }
  return lines;
}

std::vector<BYTE> ReadData(PartInfo& part, const FileInfo* f) {
  std::vector<BYTE> data;
  FileInfo copy;
  copy.CopyFrom(f);
  EXPECT_TRUE(ReadNtfsFileData(nullptr, part, copy, copy.size, data)) << CString(f->name).ToUtf8();
  FreeFileInfo(&copy);
  return data;
}

class NtfsVolume : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    setenv("TZ", "UTC", 1);
    tzset();
    if (!HaveTool("mkntfs") || !HaveTool("ntfscp")) return;
    image_ = dir_.path().empty() ? "" : dir_ / "ntfs.img";
    const std::string img = image_;
    ShellStatus("truncate -s 24M " + img);
    ASSERT_EQ(ShellStatus("mkntfs -Q -F -q -H 255 -S 63 -c 4096 -L TestVol " + img), 0);
    files_ = {{"small.txt", Pattern(300, 1)},
              {"big.bin", Pattern(100000, 2)},
              {"gone.bin", Pattern(70000, 3)},
              {"gone-small.txt", Pattern(200, 4)},
              {"Long name with spaces.dat", Pattern(5000, 5)}};
    for (const auto& [name, data] : files_) {
      WriteAll(dir_ / "src", data);
      ASSERT_EQ(ShellStatus("ntfscp " + img + " " + (dir_ / "src") + " '" + name + "'"), 0) << name;
    }
    // Deletion as the file system leaves it for the record: the in-use bit cleared.
    std::map<std::string, DWORD> inodes;
    for (const std::string& line : SplitLines(ShellOutput("ntfsls -i " + img))) {
      const size_t sp = line.find_first_not_of(' ');
      if (sp == std::string::npos) continue;
      const size_t end = line.find(' ', sp);
      inodes[line.substr(line.find_first_not_of(' ', end))] = DWORD(std::stoul(line.substr(sp, end - sp)));
    }
    const auto boot = ReadAt(img, 0, 512);
    const UINT64 mftByte = Le64(boot.data() + 48) * boot[13] * 512;
    for (const char* name : {"gone.bin", "gone-small.txt"}) {
      ASSERT_TRUE(inodes.count(name));
      const UINT64 at = mftByte + UINT64(inodes[name]) * 1024 + 22;
      auto flags = ReadAt(img, at, 2);
      flags[0] &= BYTE(~1);
      PatchFile(img, at, flags);
    }
  }
  void SetUp() override {
    if (image_.empty()) GTEST_SKIP() << "mkntfs/ntfscp not installed";
    EnableParsing();
    ResetNtfsScanLists();
  }
  static TempDir dir_;
  static std::string image_;
  static std::vector<std::pair<std::string, std::vector<uint8_t>>> files_;
};
TempDir NtfsVolume::dir_;
std::string NtfsVolume::image_;
std::vector<std::pair<std::string, std::vector<uint8_t>>> NtfsVolume::files_;

TEST_F(NtfsVolume, ListsExistingAndDeletedFilesWithTheirData) {
  PartInfo part = ImagePart(image_, 0);
  ScanState state{SCAN_RUNNING};
  ASSERT_TRUE(ParseNtfs(&state, part, IndexEntries::Skip));
  const auto listing = Listing(part);
  for (const auto& [name, data] : files_) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(listing.count(name));
    const FileInfo* f = listing.at(name);
    EXPECT_EQ(f->parent, DWORD(ROOT_FOLDER_INDEX));
    EXPECT_EQ(f->size, data.size());
    EXPECT_EQ(f->Kind(), name.rfind("gone", 0) == 0 ? KIND_DELETED_FILE : KIND_FILE);
    EXPECT_EQ((f->flags & FILE_RESIDENT) != 0, data.size() < 700);
    EXPECT_NE(f->created, 0u);
    EXPECT_EQ(ReadData(part, f), data);
    // The extents read by hand give the same bytes.
    RunExtentList runs;
    FileInfo copy;
    copy.CopyFrom(f);
    ASSERT_TRUE(GetNtfsFileExtents(part, copy, runs));
    FreeFileInfo(&copy);
    if (!(f->flags & FILE_RESIDENT)) {
      std::vector<BYTE> joined;
      for (const RunExtent& e : runs) {
        const auto bytes = ReadAt(image_, e.firstSector * 512, e.sectorCount * 512);
        joined.insert(joined.end(), bytes.begin(), bytes.end());
      }
      joined.resize(data.size());
      EXPECT_EQ(joined, data);
      EXPECT_EQ(f->firstLba, runs[0].firstSector);
    }
  }
  // The system files sit apart, in one folder of their own under the root.
  const FileInfo* group = nullptr;
  for (DWORD i = 1; i < part.NextIndex(); ++i)
    if (const FileInfo* f = part.GetFile(i); f && f->IsSystemGroup()) {
      EXPECT_EQ(group, nullptr) << "a second system-files folder";
      group = f;
    }
  ASSERT_NE(group, nullptr);
  EXPECT_TRUE(group->IsFolder());
  EXPECT_EQ(group->parent, DWORD(ROOT_FOLDER_INDEX));
  const std::string sys = CString(group->name).ToUtf8() + "/";
  // $MFT, $Volume and $AttrDef take indexes after all others; 4 is the lost folder.
  for (const char* name : {"$MFT", "$Volume", "$AttrDef", "$Bitmap", "$LogFile", "$Extend"})
    ASSERT_TRUE(listing.count(sys + name)) << name;
  EXPECT_GT(listing.at(sys + "$MFT")->index, listing.at("Long name with spaces.dat")->index);
  const FileInfo* lost = part.GetFile(LOST_FOLDER_INDEX);
  ASSERT_NE(lost, nullptr);
  EXPECT_TRUE(lost->IsFolder());
  // Every name ntfsls shows is listed (it still shows the deleted names, whose index entries
  // stay), and nothing else.
  std::set<std::string> expected = {CString(group->name).ToUtf8()}, expectedSystem;
  for (const std::string& line : SplitLines(ShellOutput("ntfsls -a -s " + image_)))
    if (!line.empty() && line != "." && line != ".." && line.rfind("gone", 0) != 0)
      (IsNtfsSystemName(CString::FromUtf8(line).GetString()) ? expectedSystem : expected).insert(line);
  std::set<std::string> rootNames, systemNames;
  for (const auto& [path, f] : listing) {
    if (f->parent == ROOT_FOLDER_INDEX && !f->IsDeleted()) rootNames.insert(path);
    if (f->parent == group->index) systemNames.insert(path.substr(sys.size()));
  }
  EXPECT_EQ(rootNames, expected);
  EXPECT_EQ(systemNames, expectedSystem);
  part.FreeFiles();
}

TEST_F(NtfsVolume, VolumeRecordLabelAndFreeSpace) {
  DeviceHandle device;
  ASSERT_TRUE(OpenDeviceFile(CString::FromUtf8(image_), device, TRUE));
  PartInfo disk;
  disk.devicePath = CString::FromUtf8(image_);
  PartInfo part;
  // Too small for a partition of its own: made from its boot sector directly.
  BYTE boot[512];
  ReadSectors(device, boot, 0, 1);
  ASSERT_TRUE(IsNtfsBootSector(boot));
  ASSERT_TRUE(MakeNtfsPartInfo(disk, device, boot, 0, UINT64(1) << 40, part));
  EXPECT_EQ(part.label, u"TestVol");
  EXPECT_EQ(part.fsCode, DWORD(FS_NTFS));
  EXPECT_EQ(part.sectorCount, Le64(boot + 40));
  const std::string info = ShellOutput("ntfsinfo -m " + image_);
  const size_t at = info.find("Free Clusters:");
  ASSERT_NE(at, std::string::npos);
  const UINT64 freeClusters = std::stoull(info.substr(at + 14));
  // Free space is counted in whole clusters from the volume's sector count.
  const UINT64 clusters = part.sectorCount / 8;
  EXPECT_EQ(part.freeSectors, part.sectorCount - (clusters - freeClusters) * 8);
  EXPECT_TRUE(IsNtfsBootAt(device, boot, 0));
  // The backup boot sector at the end finds the same volume.
  PartInfo found;
  ASSERT_TRUE(FindPartFromBootSector(device, boot, Le64(boot + 40), found));
  EXPECT_EQ(found.firstSector, 0u);
  EXPECT_EQ(found.label, u"TestVol");
  CloseDevice(device);
}

TEST_F(NtfsVolume, StopAndConfigurationGate) {
  PartInfo part = ImagePart(image_, 0);
  ScanState state{SCAN_STOP};
  EXPECT_FALSE(ParseNtfs(&state, part, IndexEntries::Skip));
  const FileInfo* root = part.GetFile(ROOT_FOLDER_INDEX);
  EXPECT_TRUE(root == nullptr || root->childCount == 0);  // folders not linked
  part.FreeFiles();

  for (const char16_t* value : {u"0", u"01", u""}) {
    SetParseFileSys(value);
    PartInfo again = ImagePart(image_, 0);
    EXPECT_FALSE(ParsePartFileSys(nullptr, again, IndexEntries::Skip));
    EXPECT_EQ(again.NextIndex(), 0u);
  }
  EnableParsing();
}

TEST_F(NtfsVolume, MftRunsReachTheScanLists) {
  // A scan's findings that only note which MFT-record hits the parse drops.
  class RemovedRanges : public ScanFindings {
   public:
    void CollectRecords(UINT64, UINT64, std::vector<FatScanRecord>&) const override {}
    DWORD MatchSignature(const BYTE*, UINT64) const override { return FILE_TYPE_NONE; }
    bool MatchTailFill(UINT64, UINT64) const override { return false; }
    bool CheckTailFill(UINT64, UINT64) const override { return true; }
    bool FindFatDirHit(UINT64, DWORD*) const override { return false; }
    bool TypeFamiliesApply() const override { return false; }
    GuessCheck CheckGuess(DeviceHandle&, DWORD, const RunExtentList&, UINT64, UINT64*) const override {
      return GuessCheck::None;
    }
    bool OpensAsType(DWORD, const BYTE*, UINT64) const override { return false; }
    void RemoveFileRecords(UINT64 first, UINT64 count) override { ranges.emplace_back(first, count); }
    std::vector<std::pair<UINT64, UINT64>> ranges;
  } findings;
  const auto& removed = findings.ranges;
  PartInfo part = ImagePart(image_, 0);
  ASSERT_TRUE(ParsePartFileSys(nullptr, part, IndexEntries::Skip, &findings));
  ASSERT_GE(part.mftRunCount, 1u);
  {
    std::lock_guard<std::mutex> lock(FsScanListsLock);
    ASSERT_GE(MftMirrRunList.size(), 2u);  // $MFT and $MFTMirr
    EXPECT_EQ(MftMirrRunList[0].firstSector, Le64(part.bootSector + 48) * 8);
  }
  EXPECT_EQ(removed.size(), 2u);
  // A second parse of the same volume adds no duplicate runs.
  PartInfo second = ImagePart(image_, 0);
  ASSERT_TRUE(ParsePartFileSys(nullptr, second, IndexEntries::Skip, &findings));
  EXPECT_EQ(removed.size(), 2u);
  part.FreeFiles();
  second.FreeFiles();
}

// Where one copy of record 0 keeps the $MFT's run list in an image: its byte offset and length.
struct MftRunList {
  UINT64 at = 0;
  size_t room = 0;  // bytes the attribute holds for runs, its terminator included
};
MftRunList FindMftRunList(const std::string& image, UINT64 recordByte) {
  const auto r = ReadAt(image, recordByte, 1024);
  size_t pos = Le16(&r[20]);
  while (pos + 16 <= r.size() && Le32(&r[pos]) != 0xFFFFFFFF) {
    if (Le32(&r[pos]) == 0x80) {
      const size_t runs = Le16(&r[pos + 32]);
      return {recordByte + pos + runs, Le32(&r[pos + 4]) - runs};
    }
    pos += Le32(&r[pos + 4]);
  }
  ADD_FAILURE() << "no $DATA in record 0";
  return {};
}

// Record 0 of the MFT with a damaged run list, its mirror copy intact: the volume is listed from
// the mirror's runs, every file with its data. A hole would be walked to its end; the list
// stays cheap because the damaged copy is not taken at all. A list that names fewer clusters than
// its VCNs, or a last run on the first run's clusters (records 4 on, not the files' 64 on), is
// damaged as well, though every run lies inside the volume.
TEST_F(NtfsVolume, DamagedMftRunListIsReadFromTheMirror) {
  const auto boot = ReadAt(image_, 0, 512);
  const UINT64 clusterBytes = UINT64(boot[13]) * 512;
  const MftRunList list = FindMftRunList(image_, Le64(boot.data() + 48) * clusterBytes);
  const auto runs = ReadAt(image_, list.at, list.room);
  // mkntfs keeps the whole MFT in one run near the start: a header, a length, an LCN.
  ASSERT_EQ(runs[0] & 0xF0, 0x10);
  const size_t lengthBytes = runs[0] & 0x0F;
  ASSERT_EQ(runs[1 + lengthBytes + 1], 0) << "a second run";
  const BYTE lcn = runs[1 + lengthBytes];
  ASSERT_LT(lcn, 0x40);
  std::vector<uint8_t> original(runs.begin(), runs.begin() + 2 + lengthBytes);
  struct Case {
    const char* name;
    std::vector<uint8_t> runs;
  };
  std::vector<uint8_t> extraHead = {0x11, 0x01, 0x70};  // one cluster at 0x70, then the MFT's own run
  extraHead.insert(extraHead.end(), original.begin(), original.end());
  extraHead.back() = BYTE(lcn - 0x70);
  std::vector<uint8_t> farHole = {0x03, 0xFF, 0xFF, 0x7F};  // 8 Mi clusters of nothing first
  farHole.insert(farHole.end(), original.begin(), original.end());
  std::vector<uint8_t> lcnByte = original;
  lcnByte.back() = BYTE(lcn + 0x30);
  const UINT64 clusters = LeN(&runs[1], lengthBytes);
  ASSERT_GT(clusters, 16u) << "the files' records are not past the 64th";
  ASSERT_LT(clusters, 0x90u);
  std::vector<uint8_t> cutToOne = original;
  cutToOne[1] = 1;
  for (size_t i = 2; i <= lengthBytes; ++i) cutToOne[i] = 0;
  // Records 0-63 where they are, then the rest read from the first run's second cluster on.
  const std::vector<uint8_t> lastOnFirst = {0x11, 0x10, lcn, 0x11, BYTE(clusters - 16), 0x01};
  const Case cases[] = {{"one LCN byte changed", lcnByte},
                        {"an extra run at the head", extraHead},
                        {"a far hole at the head", farHole},
                        {"the run's length cut to one cluster", cutToOne},
                        {"the last run on the first run's clusters", lastOnFirst},
                        {"the run's header byte cleared", {0x00}},
                        {"the run's header byte changed", {BYTE(original[0] + 1)}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_LT(c.runs.size(), list.room);
    const std::string img = dir_ / "damaged-runs.img";
    WriteAll(img, ReadAt(image_, 0, size_t(std::filesystem::file_size(image_))));
    std::vector<uint8_t> patched = c.runs;
    // A changed header keeps the bytes after it.
    if (patched.size() == 1 && patched[0] != 0) patched.insert(patched.end(), runs.begin() + 1, runs.end());
    patched.resize(list.room, 0);
    PatchFile(img, list.at, patched);
    PartInfo part = ImagePart(img, 0);
    ScanState state{SCAN_RUNNING};
    ResetNtfsScanLists();
    ASSERT_TRUE(ParseNtfs(&state, part, IndexEntries::Skip));
    EXPECT_FALSE(NtfsMftRunsRefused(part));
    const auto listing = Listing(part);
    for (const auto& [name, data] : files_) {
      ASSERT_TRUE(listing.count(name)) << name;
      EXPECT_EQ(ReadData(part, listing.at(name)), data) << name;
    }
    {
      std::lock_guard<std::mutex> lock(FsScanListsLock);
      for (const RunExtent& r : MftMirrRunList) EXPECT_LT(r.firstSector, part.sectorCount);
    }
    part.FreeFiles();
  }
  // Both copies damaged: nothing is walked, and the volume is known as one whose runs were
  // refused, whatever is left of them.
  for (const Case& c : {cases[0], cases[3], cases[4], cases[5]}) {
    SCOPED_TRACE(std::string("both copies: ") + c.name);
    const std::string img = dir_ / "damaged-runs.img";
    WriteAll(img, ReadAt(image_, 0, size_t(std::filesystem::file_size(image_))));
    std::vector<uint8_t> patched = c.runs;
    patched.resize(list.room, 0);
    PatchFile(img, list.at, patched);
    PatchFile(img, FindMftRunList(img, Le64(boot.data() + 56) * clusterBytes).at, patched);
    PartInfo part = ImagePart(img, 0);
    EXPECT_FALSE(ParseNtfs(nullptr, part, IndexEntries::Skip));
    EXPECT_TRUE(NtfsMftRunsRefused(part));
    part.FreeFiles();
  }
}

// An image cut inside the MFT: the records past its end are counted as records that could not be
// read, as many as the MFT holds there; the files whose records lie before the cut are listed.
TEST_F(NtfsVolume, RecordsPastTheImageEndAreCounted) {
  const auto boot = ReadAt(image_, 0, 512);
  const UINT64 mftByte = Le64(boot.data() + 48) * boot[13] * 512;
  PartInfo whole = ImagePart(image_, 0);
  ASSERT_TRUE(ParseNtfs(nullptr, whole, IndexEntries::Skip));
  const UINT64 records = MftRecordCount(whole, PartMftRuns(whole));
  // The files' records follow the 64 the format reserves, in the order they were written.
  constexpr UINT64 kCut = 66;
  ASSERT_GT(records, kCut);
  whole.FreeFiles();
  // Cut halfway through the third file's record: it and every later one are gone.
  const std::string img = dir_ / "cut.img";
  WriteAll(img, ReadAt(image_, 0, size_t(mftByte + kCut * 1024 + 512)));
  PartInfo part = ImagePart(img, 0);
  // A listed image file ends where the file does.
  part.sectorCount = std::filesystem::file_size(img) / 512;
  FileRecordReadFails = 0;
  ASSERT_TRUE(ParseNtfs(nullptr, part, IndexEntries::Skip));
  EXPECT_EQ(FileRecordReadFails.load(), records - kCut);
  const auto listing = Listing(part);
  EXPECT_TRUE(listing.count("small.txt"));
  EXPECT_TRUE(listing.count("big.bin"));
  EXPECT_FALSE(listing.count("gone.bin"));
  part.FreeFiles();
  FileRecordReadFails = 0;
}

// Real volumes made on other systems.
class NtfsRealImages : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("TZ", "UTC", 1);
    tzset();
    EnableParsing();
    ResetNtfsScanLists();
  }
  TempDir dir_;
};

TEST_F(NtfsRealImages, DfirIndexVolumeMatchesTheSleuthKit) {
  const std::string gz = TestDataDir() + "/dfir/ntfs_index.raw.gz";
  const std::string ref = TestDataDir() + "/dfir/reference/ntfs_index.raw.fls.txt";
  if (ShellStatus("test -f " + gz) != 0) GTEST_SKIP() << "test data absent";
  const std::string img = dir_ / "ntfs_index.raw";
  ASSERT_EQ(ShellStatus("(gzip -dc " + gz + " > " + img + ")"), 0);
  // An MBR disk: the partition comes from its table entry.
  DeviceHandle device;
  ASSERT_TRUE(OpenDeviceFile(CString::FromUtf8(img), device, TRUE));
  BYTE mbr[512];
  ReadSectors(device, mbr, 0, 1);
  PartInfo part;
  ASSERT_TRUE(PartInfoFromTableEntry(part, device, mbr + 446, 0));
  CloseDevice(device);
  ASSERT_EQ(part.fsCode, DWORD(FS_NTFS));
  EXPECT_EQ(part.firstSector, 128u);
  part.devicePath = CString::FromUtf8(img);
  ASSERT_TRUE(ParsePartFileSys(nullptr, part, IndexEntries::Skip));
  const auto listing = Listing(part);
  // The volume's system files are listed in their own folder under the root.
  std::string systemFolder;
  for (DWORD i = 1; i < part.NextIndex(); ++i)
    if (const FileInfo* f = part.GetFile(i); f && f->IsSystemGroup())
      systemFolder = CString(f->name).ToUtf8() + "/";
  int expected = 0, matched = 0;
  for (const std::string& line : SplitLines(ShellOutput("cat " + ref))) {
    const size_t tab = line.find('\t');
    if (tab == std::string::npos || line.find(" * 0:") != std::string::npos) continue;  // index-only names
    std::string path = line.substr(tab + 1);
    if (path.find(':') != std::string::npos || path.rfind("$OrphanFiles", 0) == 0) continue;  // streams
    if (path == "$RECYCLE.BIN") continue;  // replaced by the rebuilt recycle bin
    ++expected;
    const std::string top = path.substr(0, path.find('/'));
    if (IsNtfsSystemName(CString::FromUtf8(top).GetString())) path = systemFolder + path;
    bool found = listing.count(path) != 0;
    if (path.rfind("$RECYCLE.BIN", 0) == 0) {
      // The folder linking rebuilds the recycle bin into its own view: look for the name.
      const std::string name = path.substr(path.rfind('/') == std::string::npos ? 0 : path.rfind('/') + 1);
      for (const auto& [p, f] : listing)
        if (CString(f->name).ToUtf8() == name) found = true;
      matched += found;
      EXPECT_TRUE(found) << path;
      continue;
    }
    matched += found;
    EXPECT_TRUE(found) << path;
    if (found) {
      EXPECT_EQ(line[0] == 'd', listing.at(path)->IsFolder()) << path;
    }
  }
  EXPECT_GT(expected, 40);
  std::printf("ntfs_index.raw: %d of %d listed paths match\n", matched, expected);
  part.FreeFiles();
}

TEST_F(NtfsRealImages, DfttUndeleteVolumeGivesTheDocumentedData) {
  const std::string zip = TestDataDir() + "/dftt/7-undel-ntfs.zip";
  if (ShellStatus("test -f " + zip) != 0 || !HaveTool("unzip")) GTEST_SKIP() << "test data absent";
  ASSERT_EQ(ShellStatus("unzip -q -o " + zip + " -d " + dir_.str()), 0);
  const std::string img = dir_ / "7-undel-ntfs/7-ntfs-undel.dd";
  PartInfo part = ImagePart(img, 0);
  ASSERT_TRUE(IsNtfsBootSector(part.bootSector));
  ASSERT_TRUE(ParsePartFileSys(nullptr, part, IndexEntries::Skip));
  const auto listing = Listing(part);
  struct Expect {
    const char* path;
    UINT64 size;
    const char* md5;
  };
  // From the image's own documentation. sing2.dat's folder record was reused by res1.dat, so
  // its path cannot be rebuilt; it is looked up by name below.
  const std::vector<Expect> table = {
      {"res1.dat", 101, "9036637712b491904cd0bfbdbe648453"},
      {"sing1.dat", 780, "59b20779f69ff9f0ac5fcd2c38835a79"},
      {"mult1.dat", 3801, "ffd27bd782bdce67750b6b9ee069d2ef"},
      {"frag1.dat", 1584, "7a3bc5b763bef201202108f4ba128149"},
      {"frag2.dat", 3873, "0e80ab84ef0087e60dfc67b88a1cf13e"},
      {"dir1/mult2.dat", 1715, "59cf0e9cd107bc1e75afb7374f6e05bb"},
      {"dir1/dir2/frag3.dat", 2027, "21121699487f3fbbdb9a4b3391b6d3e0"},
  };
  int matched = 0;
  for (const Expect& e : table) {
    SCOPED_TRACE(e.path);
    ASSERT_TRUE(listing.count(e.path));
    const FileInfo* f = listing.at(e.path);
    EXPECT_TRUE(f->IsDeleted());
    EXPECT_EQ(f->size, e.size);
    const bool same = Md5Hex(ReadData(part, f)) == e.md5;
    EXPECT_TRUE(same);
    matched += same;
  }
  ASSERT_TRUE(listing.count("dir1") && listing.count("dir1/dir2"));
  EXPECT_EQ(listing.at("dir1")->Kind(), KIND_DELETED_FOLDER);
  const FileInfo* sing2 = nullptr;
  for (const auto& [path, f] : listing)
    if (path.size() >= 9 && path.compare(path.size() - 9, 9, "sing2.dat") == 0) sing2 = f;
  ASSERT_NE(sing2, nullptr);
  matched += Md5Hex(ReadData(part, sing2)) == "c229626f6a71b167ad7e50c4f2fccdb1";
  std::printf("7-undel-ntfs: %d of 8 documented files read back with their MD5\n", matched);
  EXPECT_EQ(matched, 8);
  part.FreeFiles();
}

}  // namespace
