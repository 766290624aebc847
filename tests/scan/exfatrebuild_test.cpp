// Whole deep scans of exFAT images the normal parse cannot list completely: a volume whose boot
// regions are wiped comes back placed from its own structures, or with its up-case table gone too
// as a source rebuilt from the found folders, and a folder whose entry in its parent is wiped
// comes back as a lost folder of its partition; names and contents are checked.
#include "parsefilesystem/exfatrebuild.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "core/cfgtable.h"
#include "core/config.h"
#include "fixturefiles.h"
#include "fixtures/exfatwriter.h"
#include "parsefilesystem/parseexfat.h"
#include "scan/exfatscan.h"
#include "scan/founddata.h"
#include "scan/recoverjob.h"
#include "scantestutil.h"
#include "sources/filestore.h"
#include "sources/filetype.h"
#include "sources/storetestutil.h"
#include "support/files.h"
#include "support/tempdir.h"
#include "support/tools.h"

namespace fs = std::filesystem;
using exfatfixture::ExfatWriter;

namespace {

using testsupport::ReadString;
using testsupport::Shell;

using fixturefiles::Bmp;
using fixturefiles::Text;

std::string Str(const std::vector<uint8_t>& v) { return std::string(v.begin(), v.end()); }

// Where the up-case table the root's entry names lies in the image, and its length.
std::pair<size_t, size_t> UpcaseExtent(ExfatWriter& w) {
  const std::vector<uint8_t>& b = w.Bytes();
  const size_t root = w.ClusterOffset(w.Root());
  for (size_t e = root; e < root + w.ClusterBytes(); e += 32)
    if (b[e] == 0x82) return {w.ClusterOffset(Le32(&b[e + 20])), size_t(Le64(&b[e + 24]))};
  return {0, 0};
}

// Zeros the up-case table: nothing then places the volume but its folders.
void WipeUpcase(ExfatWriter& w) {
  const auto [at, length] = UpcaseExtent(w);
  std::fill_n(w.Bytes().begin() + ptrdiff_t(at), length, 0);
}

std::string PathOf(const PartInfo& part, DWORD index) {
  std::string path;
  for (int depth = 0; depth < 64 && index != ROOT_FOLDER_INDEX; ++depth) {
    const FileInfo* r = part.GetFile(index, TRUE);
    if (!r || !r->name) return "?/" + path;
    path = CString(r->name).ToUtf8() + (path.empty() ? "" : "/" + path);
    index = r->parent;
  }
  return path;
}

class ExfatRebuildScan : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!Shell("command -v mkfs.exfat")) GTEST_SKIP() << "mkfs.exfat is not installed";
    storetest::LoadConfig();
    InitFileTypeTable();
    SetCfgValue(SoftCfgTable, u"Default-ParseFileSys:", u"1");
    fs::create_directories(dir_ / "out");
    img_ = (dir_ / "vol.img").string();
    ASSERT_TRUE(Shell("truncate -s 24M " + img_ + " && mkfs.exfat -c 4K -L LOSTVOL " + img_));
  }
  void TearDown() override {
    ForgetStoredDeepScanParam();
    ReleaseAllSectorInfo();
    TheFileStore().Reset(nullptr, FALSE);
    ResetParsedExfatLbas();
  }
  void Scan() {
    InstallFoundDataReaders();
    ScanObserver obs;
    ScanState state{SCAN_RUNNING};
    ASSERT_TRUE(RunImageDeepScan(img_, obs, state));
    EXPECT_EQ(state.load(), SCAN_FINISHED);
  }
  // path -> content of every file recovered under out/.
  std::map<std::string, std::string> RecoverAll() {
    RecoverJob job;
    RecoverAllToFolder(CString::FromUtf8((dir_ / "out").string()), job);
    EXPECT_EQ(job.filesFailed, 0u);
    std::map<std::string, std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(dir_ / "out"))
      if (e.is_regular_file()) out[e.path().string()] = ReadString(e.path());
    return out;
  }
  // The paths a store source lists, by file-system code.
  std::map<std::string, UINT64> Listing(DWORD fsCode, PartInfo* found = nullptr) {
    std::map<std::string, UINT64> out;
    FileStore& store = TheFileStore();
    for (DWORD id = 0; id < store.SourceCount(); ++id) {
      PartInfo p;
      if (!store.GetSource(id, p) || p.fsCode != fsCode) continue;
      if (found) *found = p;
      for (DWORD i = ROOT_FOLDER_INDEX + 1; i < p.NextIndex(); ++i)
        if (const FileInfo* f = p.GetFile(i, TRUE); f && f->name && f->index == i && f->IsFile())
          out[PathOf(p, i)] = f->size;
    }
    return out;
  }
  static bool HasSuffix(const std::string& s, const std::string& tail) {
    return s.size() > tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0 &&
           s[s.size() - tail.size() - 1] == '/';
  }
  void ExpectRecovered(const std::map<std::string, std::string>& got,
                       const std::map<std::string, std::vector<uint8_t>>& want) {
    for (const auto& [path, content] : want) {
      bool found = false;
      for (const auto& [p, c] : got) found = found || (HasSuffix(p, path) && c == Str(content));
      EXPECT_TRUE(found) << path;
    }
  }

  testsupport::TempDir folder_{"exfatrebuild"};
  fs::path dir_ = folder_.path();
  std::string img_;
};

}  // namespace

TEST_F(ExfatRebuildScan, VolumeWithWipedBootRegionsIsRebuiltWithNamesAndContent) {
  std::map<std::string, std::vector<uint8_t>> files;
  std::pair<size_t, size_t> upcase;
  {
    ExfatWriter w(img_);
    const uint32_t docs = w.AddDir(w.Root(), "docs");
    const uint32_t pics = w.AddDir(w.Root(), "pics");
    const uint32_t deep = w.AddDir(docs, "deep");
    files["top.txt"] = Text(1, 3000);
    files["docs/notes.txt"] = Text(2, 9000);
    files["docs/scan.bmp"] = Bmp(3, 40, 30);
    files["docs/deep/plan.txt"] = Text(4, 12345);
    files["pics/cat.bmp"] = Bmp(5, 64, 50);
    files["pics/dog.bmp"] = Bmp(6, 33, 20);
    files["pics/list.txt"] = Text(7, 700);
    for (const auto& [path, data] : files) {
      const size_t slash = path.rfind('/');
      const std::string folder = slash == std::string::npos ? "" : path.substr(0, slash);
      const uint32_t parent = folder.empty()     ? w.Root()
                              : folder == "docs" ? docs
                              : folder == "pics" ? pics
                                                 : deep;
      w.AddFile(parent, path.substr(slash + 1), data, true);
    }
    upcase = UpcaseExtent(w);
    // Both boot regions (main and backup, 12 sectors each) gone: no boot sector to find.
    std::fill(w.Bytes().begin(), w.Bytes().begin() + 24 * 512, 0);
    w.Save();
  }
  const std::string whole = ReadString(img_);
  for (const bool upcaseGone : {false, true}) {
    SCOPED_TRACE(upcaseGone ? "up-case table gone" : "up-case table whole");
    if (upcaseGone) {
      TearDown();
      fs::remove_all(dir_ / "out");
      fs::create_directories(dir_ / "out");
      std::fstream io(img_, std::ios::in | std::ios::out | std::ios::binary);
      io.seekp(std::streamoff(upcase.first));
      io.write(std::string(upcase.second, '\0').data(), std::streamsize(upcase.second));
    }
    Scan();
    // Its own structures place the volume to its end; the found folders alone cannot tell that.
    PartInfo rebuilt;
    const auto listed = Listing(upcaseGone ? FS_EXFAT_REBUILT : FS_EXFAT, &rebuilt);
    if (upcaseGone) {
      EXPECT_EQ(rebuilt.sectorCount, UNKNOWN_END_SECTORS);
    } else {
      EXPECT_EQ(rebuilt.firstSector, 0u);
      EXPECT_EQ(rebuilt.sectorCount * 512, whole.size());
    }
    for (const auto& [path, data] : files) {
      auto it = listed.find(path);
      ASSERT_NE(it, listed.end()) << path;
      EXPECT_EQ(it->second, data.size()) << path;
    }
    ExpectRecovered(RecoverAll(), files);
  }
}

// With parsing switched off the end of scan does not rebuild exFAT volumes either.
TEST_F(ExfatRebuildScan, ParsingSwitchedOffRebuildsNothing) {
  {
    ExfatWriter w(img_);
    const uint32_t docs = w.AddDir(w.Root(), "docs");
    const uint32_t deep = w.AddDir(docs, "deep");
    w.AddFile(w.Root(), "top.txt", Text(1, 3000), true);
    w.AddFile(docs, "notes.txt", Text(2, 9000), true);
    w.AddFile(docs, "scan.bmp", Bmp(3, 40, 30), true);
    w.AddFile(deep, "plan.txt", Text(4, 12345), true);
    std::fill(w.Bytes().begin(), w.Bytes().begin() + 24 * 512, 0);
    w.Save();
  }
  SetCfgValue(SoftCfgTable, u"Default-ParseFileSys:", u"0");
  Scan();
  SetCfgValue(SoftCfgTable, u"Default-ParseFileSys:", u"1");
  EXPECT_TRUE(Listing(FS_EXFAT_REBUILT).empty());
}

TEST_F(ExfatRebuildScan, FolderWhoseEntryIsWipedBecomesALostFolderOfItsPartition) {
  std::map<std::string, std::vector<uint8_t>> kept, orphaned;
  {
    ExfatWriter w(img_);
    const uint32_t docs = w.AddDir(w.Root(), "docs");
    kept["docs/a.txt"] = Text(1, 5000);
    w.AddFile(docs, "a.txt", kept["docs/a.txt"], true);
    const uint32_t orphan = w.AddDir(w.Root(), "orphan");
    orphaned["b.txt"] = Text(2, 7000);
    orphaned["c.bmp"] = Bmp(3, 20, 20);
    for (const auto& [name, data] : orphaned) w.AddFile(orphan, name, data, true);
    // The orphan's set is the last in the root: zeroing it ends the root there.
    const size_t root = w.ClusterOffset(w.Root());
    for (size_t at = root; at < root + w.ClusterBytes(); at += 32) {
      if (w.Bytes()[at] != 0x85 || w.Bytes()[at + 32 * 2 + 2] != 'o') continue;
      std::fill(w.Bytes().begin() + at, w.Bytes().begin() + at + 96, 0);
    }
    w.Save();
  }
  Scan();
  const auto listed = Listing(FS_EXFAT);
  EXPECT_EQ(listed.count("docs/a.txt"), 1u);
  // Named after the folder's cluster under the root.
  std::map<std::string, std::vector<uint8_t>> lost;
  for (const auto& [name, data] : orphaned) {
    bool found = false;
    for (const auto& [path, size] : listed)
      if (path.rfind("Dir", 0) == 0 && HasSuffix(path, name) && size == data.size()) {
        found = true;
        lost[path] = data;
      }
    EXPECT_TRUE(found) << name;
  }
  ExpectRecovered(RecoverAll(), lost);
}

TEST_F(ExfatRebuildScan, OlderFolderOfAPartitionAtAnOffsetGoesToARebuiltCopy) {
  std::map<std::string, std::vector<uint8_t>> orphaned;
  {
    ExfatWriter w(img_);
    w.AddFile(w.AddDir(w.Root(), "docs"), "a.txt", Text(1, 5000), true);
    const uint32_t orphan = w.AddDir(w.Root(), "orphan");
    const uint32_t sub = w.AddDir(orphan, "sub");
    orphaned["b.txt"] = Text(2, 7000);
    orphaned["sub/x.txt"] = Text(3, 4000);
    w.AddFile(orphan, "b.txt", orphaned["b.txt"], true);
    w.AddFile(sub, "x.txt", orphaned["x.txt"] = orphaned["sub/x.txt"], true);
    orphaned.erase("x.txt");
    const size_t root = w.ClusterOffset(w.Root());
    for (size_t at = root; at < root + w.ClusterBytes(); at += 32)
      if (w.Bytes()[at] == 0x85 && w.Bytes()[at + 32 * 2 + 2] == 'o')
        std::fill(&w.Bytes()[at], &w.Bytes()[at + 96], 0);
    // Made long before anything the partition still lists: the first pass leaves the folder
    // to a rebuilt copy of the partition.
    for (uint32_t c : {orphan, sub})
      for (size_t at = w.ClusterOffset(c); at < w.ClusterOffset(c) + w.ClusterBytes(); at += 32)
        if (w.Bytes()[at] == 0x85) w.Bytes()[at + 11] = BYTE(21 << 1);
    w.Save();
  }
  const std::string disk = (dir_ / "disk.img").string();
  ASSERT_TRUE(Shell("truncate -s 1M " + disk + " && cat " + img_ + " >> " + disk +
                    " && echo 'start=2048, type=7' | sfdisk " + disk));
  img_ = disk;
  Scan();
  PartInfo copy;
  const auto listed = Listing(FS_EXFAT_REBUILT, &copy);
  EXPECT_EQ(copy.firstSector, 2048u);
  std::map<std::string, std::vector<uint8_t>> lost;
  for (const auto& [name, data] : orphaned) {
    bool found = false;
    for (const auto& [path, size] : listed)
      if (path.rfind("Dir", 0) == 0 && HasSuffix(path, name) && size == data.size()) {
        found = true;
        lost[path] = data;
      }
    EXPECT_TRUE(found) << name;  // sub/x.txt: the sub-folder's own set merged under its entry
  }
  ExpectRecovered(RecoverAll(), lost);
}

TEST_F(ExfatRebuildScan, RealVolumeParsedWholeGetsNoRebuild) {
  const std::string src = std::string(VANTOMIR_TESTDATA_DIR) + "/dfir/exfat_win.raw.gz";
  if (!fs::exists(src)) GTEST_SKIP() << "exfat_win.raw.gz is not available";
  // Padded: a scan of this 6 MiB image alone ends as stopped, not finished.
  ASSERT_TRUE(Shell("gunzip -c '" + src + "' > '" + img_ + "' && truncate -s 24M '" + img_ + "'"));
  Scan();
  // Sets found inside the clusters of folders the parse walked are not listed a second time.
  const auto listed = Listing(FS_EXFAT);
  EXPECT_GT(listed.count("21.bin"), 0u);
  for (const auto& [path, size] : listed) EXPECT_NE(path.rfind("Dir", 0), 0u) << path;
  EXPECT_TRUE(Listing(FS_EXFAT_REBUILT).empty());
}

// Every folder spans two clusters, so the smallest folder size is twice the cluster size: the
// rebuild must take the cluster size the found files' data confirm, or the files it lists by
// their right names and sizes would be read from the wrong places.
TEST_F(ExfatRebuildScan, FoldersOfTwoClustersDoNotDoubleTheClusterSize) {
  std::map<std::string, std::vector<uint8_t>> files;
  {
    ExfatWriter w(img_);
    ASSERT_EQ(w.ClusterBytes(), 4096u);
    int seed = 0;
    std::map<std::string, uint32_t> dirs = {{"", w.Root()}};
    for (const std::string folder : {"docs", "pics", "docs/deep", "pics/raw"}) {
      const size_t slash = folder.rfind('/');
      const std::string parent = slash == std::string::npos ? "" : folder.substr(0, slash);
      const uint32_t dir = dirs[folder] = w.AddDir(dirs.at(parent), folder.substr(slash + 1), 2);
      // 48 sets of 3 entries or more: past the 128 entries of the folder's first cluster.
      for (int k = 0; k < 48; ++k, ++seed) {
        const bool picture = k % 8 == 3;
        const std::string name = folder + "/f" + std::to_string(k) + (picture ? ".bmp" : ".txt");
        files[name] = picture ? Bmp(seed, 30 + seed, 20 + k % 5) : Text(seed, 900 + 37 * size_t(k));
        w.AddFile(dir, name.substr(name.rfind('/') + 1), files[name], true);
      }
    }
    w.Save();
    if (testsupport::HaveTool("fsck.exfat")) {
      const std::string out = testsupport::ShellOutput("fsck.exfat -n '" + img_ + "' 2>&1; echo rc=$?");
      EXPECT_NE(out.find("rc=0"), std::string::npos) << out;
    }
    std::fill(w.Bytes().begin(), w.Bytes().begin() + 24 * 512, 0);
    // The folders alone are to tell the cluster size.
    WipeUpcase(w);
    w.Save();
  }
  Scan();
  const auto listed = Listing(FS_EXFAT_REBUILT);
  for (const auto& [path, data] : files) {
    auto it = listed.find(path);
    ASSERT_NE(it, listed.end()) << path;
    EXPECT_EQ(it->second, data.size()) << path;
  }
  ExpectRecovered(RecoverAll(), files);
}
