// The NTFS parser on a volume written through libntfs-3g: nested folders, resident and
// non-resident files, interleaved (fragmented) files, hard links, a file whose names spill into
// extension records behind an attribute list, and deleted files and folders. Checked against
// what was written and against fls.
#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <map>
#include <set>

#include "core/scanshared.h"
#include "ntfstestutil.h"
#include "parsefilesystem/ntfsscanlists.h"
#include "parsefilesystem/parsentfs.h"
#include "parsefilesystem/runlist.h"

#ifdef VANTOMIR_HAVE_NTFS3G
#include "fixtures/ntfsbuilder.h"

namespace {
using namespace ntfstest;

struct Written {
  std::vector<std::string> names;  // every hard link; the first is the one it was created as
  std::vector<uint8_t> data;
  bool deleted = false;
};

PartInfo ImagePart(const std::string& image) {
  PartInfo part;
  part.devicePath = CString::FromUtf8(image);
  part.kind = PART_KIND_IMAGE;
  part.fsCode = FS_NTFS;
  const auto boot = ReadAt(image, 0, 512);
  std::copy(boot.begin(), boot.end(), part.bootSector);
  part.sectorCount = Le64(part.bootSector + 40);
  part.deviceSectors = part.sectorCount + 1;
  return part;
}

std::string PathOf(const PartInfo& part, DWORD index) {
  std::string path;
  for (int steps = 0; steps < 64 && index != ROOT_FOLDER_INDEX; ++steps) {
    const FileInfo* f = part.GetFile(index, TRUE);
    if (!f || !f->name) return "?" + path;
    const std::string name = CString(f->name).ToUtf8();
    path = path.empty() ? name : name + "/" + path;
    index = f->parent;
  }
  return path;
}

std::map<std::string, const FileInfo*> Listing(const PartInfo& part) {
  std::map<std::string, const FileInfo*> out;
  for (DWORD i = ROOT_FOLDER_INDEX + 1; i < part.NextIndex(); ++i)
    if (const FileInfo* f = part.GetFile(i, TRUE); f && f->name && f->index == i) out[PathOf(part, i)] = f;
  return out;
}

// Bytes of a file: non-resident ones through their extents, resident ones from the record.
std::vector<uint8_t> FileBytes(PartInfo& part, const std::string& image, const FileInfo* f) {
  FileInfo copy;
  copy.CopyFrom(f);
  std::vector<uint8_t> data;
  if (f->flags & FILE_RESIDENT) {
    EXPECT_TRUE(ReadNtfsFileData(nullptr, part, copy, copy.size, data));
  } else {
    RunExtentList runs;
    EXPECT_TRUE(GetNtfsFileExtents(part, copy, runs));
    for (const RunExtent& e : runs) {
      const auto bytes = ReadAt(image, e.firstSector * 512, size_t(e.sectorCount) * 512);
      data.insert(data.end(), bytes.begin(), bytes.end());
      if (data.size() >= f->size) break;
    }
    if (data.size() > f->size) data.resize(size_t(f->size));
  }
  FreeFileInfo(&copy);
  return data;
}

std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  for (size_t pos = 0; pos < text.size();) {
    const size_t nl = std::min(text.find('\n', pos), text.size());
    lines.push_back(text.substr(pos, nl - pos));
    pos = nl + 1;
  }
  return lines;
}

PackedTime FromEpoch(const std::string& seconds) {
  const time_t t = time_t(std::stoll(seconds));
  struct tm utc;
  gmtime_r(&t, &utc);
  return MakePackedTime(DWORD(utc.tm_year + 1900), DWORD(utc.tm_mon + 1), DWORD(utc.tm_mday),
                        DWORD(utc.tm_hour), DWORD(utc.tm_min), DWORD(utc.tm_sec));
}

class NtfsBuiltVolume : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    setenv("TZ", "UTC", 1);
    tzset();
    if (!HaveTool("mkntfs")) return;
    const std::string img = dir_ / "built.img";
    ASSERT_EQ(ShellStatus("truncate -s 16M " + img), 0);
    ASSERT_EQ(ShellStatus("mkntfs -Q -F -q -H 255 -S 63 -c 4096 -L Built " + img), 0);
    NtfsBuilder* b = NtfsBuilderOpen(img.c_str());
    ASSERT_NE(b, nullptr);
    for (const char* folder : {"Projects", "Projects/2024", "Projects/2024/Deep Folder", "Old"})
      ASSERT_EQ(NtfsBuilderMkdir(b, folder), 0) << folder;
    auto add = [&](const std::string& path, size_t size, uint32_t seed) {
      files_.push_back({{path}, Pattern(size, seed)});
      EXPECT_EQ(NtfsBuilderCreate(b, path.c_str()), 0) << path;
      EXPECT_EQ(NtfsBuilderAppend(b, path.c_str(), files_.back().data.data(), size), 0) << path;
    };
    add("root-small.txt", 300, 1);
    add("Projects/plan.doc", 20000, 2);
    add("Projects/2024/Deep Folder/leaf.txt", 500, 3);
    add("Projects/2024/Deep Folder/leaf.bin", 12345, 4);
    add("gone-small.txt", 200, 5);
    add("Projects/gone-big.bin", 50000, 6);
    add("Old/inner.txt", 9000, 7);
    // Three files written a cluster at a time in turn: each ends up in many runs.
    const std::vector<std::string> interleaved = {"Projects/frag-a.bin", "frag-b.bin",
                                                  "Projects/2024/gone-frag.bin"};
    for (size_t k = 0; k < interleaved.size(); ++k) {
      files_.push_back({{interleaved[k]}, Pattern(40 * 4096 + 1000 * (k + 1), 10 + uint32_t(k))});
      ASSERT_EQ(NtfsBuilderCreate(b, interleaved[k].c_str()), 0);
    }
    for (size_t at = 0; at < 41 * 4096; at += 4096)
      for (size_t k = 0; k < interleaved.size(); ++k) {
        const auto& data = files_[files_.size() - 3 + k].data;
        const size_t n = std::min<size_t>(4096, data.size() - at);
        ASSERT_EQ(NtfsBuilderAppend(b, interleaved[k].c_str(), data.data() + at, n), 0);
      }
    // Hard links: a plain second name, and six long names that push the names out of the base
    // record into extension records listed by an attribute list.
    ASSERT_EQ(NtfsBuilderLink(b, "Projects/plan.doc", "Projects/2024/plan-link.doc"), 0);
    files_[1].names.push_back("Projects/2024/plan-link.doc");
    add("many-names.txt", 9000, 20);
    for (int k = 0; k < 6; ++k) {
      const std::string link =
          (k % 2 ? "Projects/" : "") + std::string(200, 'N') + std::to_string(k) + ".txt";
      ASSERT_EQ(NtfsBuilderLink(b, "many-names.txt", link.c_str()), 0);
      files_.back().names.push_back(link);
    }
    manyNamesRecord_ = NtfsBuilderRecord(b, "many-names.txt");
    // Deletions last, so the freed clusters keep their data.
    for (Written& w : files_)
      if (w.names[0].find("gone") != std::string::npos || w.names[0].rfind("Old/", 0) == 0) {
        ASSERT_EQ(NtfsBuilderDelete(b, w.names[0].c_str()), 0) << w.names[0];
        w.deleted = true;
      }
    ASSERT_EQ(NtfsBuilderDelete(b, "Old"), 0);
    ASSERT_EQ(NtfsBuilderClose(b), 0);
    image_ = img;
  }
  void SetUp() override {
    if (image_.empty()) GTEST_SKIP() << "mkntfs not installed";
    EnableParsing();
    ResetNtfsScanLists();
  }
  static TempDir dir_;
  static std::string image_;
  static std::vector<Written> files_;
  static int64_t manyNamesRecord_;
};
TempDir NtfsBuiltVolume::dir_;
std::string NtfsBuiltVolume::image_;
std::vector<Written> NtfsBuiltVolume::files_;
int64_t NtfsBuiltVolume::manyNamesRecord_ = -1;

TEST_F(NtfsBuiltVolume, TheFixtureHasWhatItIsFor) {
  // What the writer is trusted to make, checked with the volume's own tools.
  const std::string fragA = ShellOutput("ntfsinfo -v -F Projects/frag-a.bin " + image_);
  const size_t at = fragA.find("Total runs: ");
  ASSERT_NE(at, std::string::npos);
  EXPECT_GT(std::stoi(fragA.substr(at + 12)), 10);
  EXPECT_NE(
      ShellOutput("ntfsinfo -i " + std::to_string(manyNamesRecord_) + " " + image_).find("$ATTRIBUTE_LIST"),
      std::string::npos);
  EXPECT_EQ(ShellStatus("ntfsfix -n " + image_), 0);
}

TEST_F(NtfsBuiltVolume, ListsWhatWasWrittenWithItsData) {
  PartInfo part = ImagePart(image_);
  ScanState state{SCAN_RUNNING};
  ASSERT_TRUE(ParseNtfs(&state, part, IndexEntries::Skip));
  const auto listing = Listing(part);
  for (const Written& w : files_) {
    SCOPED_TRACE(w.names[0]);
    // A file with several names is listed once, under one of them.
    const FileInfo* f = nullptr;
    for (const std::string& name : w.names)
      if (listing.count(name)) {
        EXPECT_EQ(f, nullptr) << "listed twice";
        f = listing.at(name);
      }
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->Kind(), w.deleted ? KIND_DELETED_FILE : KIND_FILE);
    EXPECT_EQ(f->size, w.data.size());
    EXPECT_EQ((f->flags & FILE_RESIDENT) != 0, w.data.size() < 700);
    EXPECT_EQ(FileBytes(part, image_, f), w.data);
  }
  // Folders, the deleted one too.
  for (const char* folder : {"Projects", "Projects/2024", "Projects/2024/Deep Folder"}) {
    ASSERT_TRUE(listing.count(folder)) << folder;
    EXPECT_EQ(listing.at(folder)->Kind(), KIND_FOLDER) << folder;
  }
  ASSERT_TRUE(listing.count("Old"));
  EXPECT_EQ(listing.at("Old")->Kind(), KIND_DELETED_FOLDER);
  part.FreeFiles();
}

// A file record that does not read loses that one file, and is counted; the other records of
// the piece read with it are still listed.
TEST_F(NtfsBuiltVolume, AnUnreadableFileRecordLosesOnlyItsFileAndIsCounted) {
  PartInfo clean = ImagePart(image_);
  ScanState state{SCAN_RUNNING};
  ASSERT_TRUE(ParseNtfs(&state, clean, IndexEntries::Skip));
  const auto cleanListing = Listing(clean);
  ASSERT_TRUE(cleanListing.count("root-small.txt"));
  // A resident file's first sector is its own record.
  const UINT64 record = cleanListing.at("root-small.txt")->firstLba;
  clean.FreeFiles();

  const auto bytes = ReadAt(image_, 0, size_t(std::filesystem::file_size(image_)));
  auto device = std::make_shared<MemoryDevice>(bytes, "ntfsrecord");
  device->FailSector(record);
  RegisterMemoryDevice("mem:ntfsrecord", device);
  PartInfo part = ImagePart(image_);
  part.devicePath = u"mem:ntfsrecord";
  ResetNtfsScanLists();
  FileRecordReadFails = 0;
  ASSERT_TRUE(ParseNtfs(&state, part, IndexEntries::Skip));
  RegisterMemoryDevice("mem:ntfsrecord", nullptr);
  EXPECT_EQ(FileRecordReadFails.load(), 1u);
  const auto listing = Listing(part);
  EXPECT_FALSE(listing.count("root-small.txt"));
  for (const char* kept : {"Projects/plan.doc", "Projects/2024/Deep Folder/leaf.txt", "frag-b.bin"})
    EXPECT_TRUE(listing.count(kept)) << kept;
  part.FreeFiles();
}

TEST_F(NtfsBuiltVolume, MatchesFlsPathsSizesAndTimes) {
  if (!HaveTool("fls")) GTEST_SKIP() << "fls not installed";
  PartInfo part = ImagePart(image_);
  ScanState state{SCAN_RUNNING};
  ASSERT_TRUE(ParseNtfs(&state, part, IndexEntries::Skip));
  const auto listing = Listing(part);
  // fls body lines: md5|/path|record-type-id|mode|uid|gid|size|atime|mtime|ctime|crtime.
  struct Named {
    std::set<std::string> paths;
    std::string mode, size, mtime, crtime;
  };
  std::map<std::string, Named> byRecord;
  for (const std::string& line : SplitLines(ShellOutput("TZ=UTC fls -r -p -m / " + image_))) {
    std::vector<std::string> f;
    for (size_t pos = 0;;) {
      const size_t bar = line.find('|', pos);
      f.push_back(line.substr(pos, bar - pos));
      if (bar == std::string::npos) break;
      pos = bar + 1;
    }
    if (f.size() != 11 || f[1].find("$") != std::string::npos || f[1].find("(deleted") != std::string::npos)
      continue;
    const std::string record = f[2].substr(0, f[2].find('-'));
    if (std::stoul(record) < 64) continue;  // system files and their reserve
    Named& n = byRecord[record];
    n.paths.insert(f[1].substr(1));
    n.mode = f[3];
    n.size = f[6];
    n.mtime = f[8];
    n.crtime = f[10];
  }
  ASSERT_GE(byRecord.size(), 10u);
  for (const auto& [record, n] : byRecord) {
    SCOPED_TRACE(*n.paths.begin());
    const FileInfo* f = nullptr;
    for (const std::string& path : n.paths)
      if (listing.count(path)) f = listing.at(path);
    ASSERT_NE(f, nullptr);
    EXPECT_FALSE(f->IsDeleted());
    EXPECT_EQ(f->IsFolder(), n.mode.rfind("d/d", 0) == 0);
    if (f->IsFile()) {
      EXPECT_EQ(std::to_string(f->size), n.size);
    }
    EXPECT_EQ(f->created, FromEpoch(n.crtime));
    EXPECT_EQ(f->modified, FromEpoch(n.mtime));
  }
  part.FreeFiles();
}

// Two files written a cluster at a time with small files written in between, until their runs
// fill extension records behind an attribute list and their names move out of their base records
// too; one of them deleted. Both are listed under their names with every byte.
std::vector<std::string> ListedPaths(const std::map<std::string, const FileInfo*>& listing) {
  std::vector<std::string> out;
  for (const auto& [path, f] : listing)
    if (path.rfind("Fill/", 0) != 0) out.push_back(path);
  return out;
}

class NtfsAttributeListVolume : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!HaveTool("mkntfs")) return;
    const std::string img = dir_ / "attrlist.img";
    ASSERT_EQ(ShellStatus("truncate -s 32M " + img), 0);
    ASSERT_EQ(ShellStatus("mkntfs -Q -F -q -H 255 -S 63 -c 4096 " + img), 0);
    NtfsBuilder* b = NtfsBuilderOpen(img.c_str());
    ASSERT_NE(b, nullptr);
    for (const char* folder : {"Big", "Fill"}) ASSERT_EQ(NtfsBuilderMkdir(b, folder), 0);
    for (const char* path : {"Big/live.bin", "Big/gone.bin"}) {
      ASSERT_EQ(NtfsBuilderCreate(b, path), 0);
      written_[path] = Pattern(kPieces * 4096, uint32_t(written_.size() + 30));
    }
    for (size_t at = 0, k = 0; at < kPieces * 4096; at += 4096, ++k)
      for (const char* path : {"Big/live.bin", "Big/gone.bin"}) {
        ASSERT_EQ(NtfsBuilderAppend(b, path, written_[path].data() + at, 4096), 0);
        const std::string filler = "Fill/" + std::string(path + 4, 4) + std::to_string(k);
        ASSERT_EQ(NtfsBuilderCreate(b, filler.c_str()), 0);
        ASSERT_EQ(NtfsBuilderAppend(b, filler.c_str(), written_[path].data() + at, 1000), 0);
      }
    liveRecord_ = NtfsBuilderRecord(b, "Big/live.bin");
    goneRecord_ = NtfsBuilderRecord(b, "Big/gone.bin");
    ASSERT_EQ(NtfsBuilderDelete(b, "Big/gone.bin"), 0);
    ASSERT_EQ(NtfsBuilderClose(b), 0);
    image_ = img;
  }
  void SetUp() override {
    if (image_.empty()) GTEST_SKIP() << "mkntfs not installed";
    EnableParsing();
    ResetNtfsScanLists();
  }
  static constexpr size_t kPieces = 600;
  static TempDir dir_;
  static std::string image_;
  static std::map<std::string, std::vector<uint8_t>> written_;
  static int64_t liveRecord_, goneRecord_;
};
TempDir NtfsAttributeListVolume::dir_;
std::string NtfsAttributeListVolume::image_;
std::map<std::string, std::vector<uint8_t>> NtfsAttributeListVolume::written_;
int64_t NtfsAttributeListVolume::liveRecord_ = -1, NtfsAttributeListVolume::goneRecord_ = -1;

TEST_F(NtfsAttributeListVolume, FragmentedFilesAreListedWithEveryByte) {
  // The fixture is what it is for: the live file's name and runs lie in extension records.
  ASSERT_NE(ShellOutput("ntfsinfo -i " + std::to_string(liveRecord_) + " " + image_).find("$ATTRIBUTE_LIST"),
            std::string::npos);
  if (HaveTool("istat")) {
    const std::string attrs = ShellOutput("istat " + image_ + " " + std::to_string(liveRecord_));
    const size_t name = attrs.find("Type: 48-");
    ASSERT_NE(name, std::string::npos);
    const std::string line = attrs.substr(name, attrs.find('\n', name) - name);
    EXPECT_EQ(line.find("MFT Entry: " + std::to_string(liveRecord_) + " "), std::string::npos) << line;
  }
  PartInfo part = ImagePart(image_);
  ScanState state{SCAN_RUNNING};
  ASSERT_TRUE(ParseNtfs(&state, part, IndexEntries::Skip));
  const auto listing = Listing(part);
  // Live: under its name and folder. Deleted: its names went with the deletion, its runs did not;
  // it is listed by its record number.
  char goneName[32];
  std::snprintf(goneName, sizeof goneName, "File%08u", unsigned(goneRecord_));
  const std::map<std::string, std::string> expected = {{"Big/live.bin", "Big/live.bin"},
                                                       {"Big/gone.bin", goneName}};
  for (const auto& [path, listedAs] : expected) {
    SCOPED_TRACE(path);
    const FileInfo* f = nullptr;
    for (const auto& [p, file] : listing)
      if (p == listedAs || (p.size() > listedAs.size() && p.compare(p.size() - listedAs.size() - 1,
                                                                    std::string::npos, "/" + listedAs) == 0))
        f = file;
    EXPECT_NE(f, nullptr) << ::testing::PrintToString(ListedPaths(listing));
    if (!f) continue;
    const auto& data = written_.at(path);
    EXPECT_EQ(f->Kind(), path == "Big/gone.bin" ? KIND_DELETED_FILE : KIND_FILE);
    EXPECT_EQ(f->size, data.size());
    EXPECT_EQ(FileBytes(part, image_, f), data);
  }
  // Extension records are no files of their own.
  size_t numbered = 0;
  for (const auto& [p, f] : listing)
    numbered += p.find("/File0") != std::string::npos || p.rfind("File0", 0) == 0;
  EXPECT_EQ(numbered, 1u);
  // The expectation agrees with the reference tool's reading of the live file.
  if (HaveTool("icat")) {
    const std::string icat = ShellOutput("icat " + image_ + " " + std::to_string(liveRecord_));
    const auto& live = written_.at("Big/live.bin");
    EXPECT_TRUE(icat.size() == live.size() && std::equal(live.begin(), live.end(), icat.begin(),
                                                         [](uint8_t a, char c) { return a == uint8_t(c); }));
  }
  part.FreeFiles();
}

}  // namespace

#else
TEST(NtfsBuiltVolume, NeedsLibntfs3g) { GTEST_SKIP() << "built without libntfs-3g"; }
#endif
