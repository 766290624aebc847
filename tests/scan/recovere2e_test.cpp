// Scan and recover all, end to end, on real images of ../shared/testdata: the deep scan finds the
// volume from its boot sector, the end of scan parses it, and every listed file is written under
// the target folder; chosen files must come back byte for byte with their names. Skipped when
// the images are absent.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "core/cfgtable.h"
#include "core/config.h"
#include "fixtures/exfatwriter.h"
#include "parsefilesystem/ntfsscanlists.h"
#include "scan/endscan.h"
#include "scan/foundpayloads.h"
#include "scan/parserscancalls.h"
#include "scan/recoverjob.h"
#include "scan/scanrange.h"
#include "scantestutil.h"
#include "sources/filestore.h"
#include "sources/filetype.h"
#include "sources/storetestutil.h"
#include "support/jobsource.h"
#include "support/tempdir.h"
#include "support/tools.h"

namespace fs = std::filesystem;

namespace {

using testsupport::Shell;

// Every file under a folder with its SHA-256, by the system's checksum tool.
std::vector<std::pair<std::string, std::string>> HashTree(const fs::path& dir) {
  std::vector<std::pair<std::string, std::string>> out;  // path, SHA-256
  std::istringstream lines(
      testsupport::ShellOutput("find '" + dir.string() + "' -type f -print0 | xargs -0 -r sha256sum"));
  for (std::string l; std::getline(lines, l);) {
    if (l.size() < 67) continue;
    out.emplace_back(l.substr(66), l.substr(0, 64));
  }
  return out;
}

struct Expected {
  const char* path;  // inside the volume; the recovered path must end with it
  const char* sha256;
};

struct ImageCase {
  const char* archive;  // under the testdata folder: a .gz image or a .zip holding it
  const char* image;    // the image's name once unpacked
  std::vector<Expected> files;
};

class E2eBase : public ::testing::Test {
 protected:
  void SetUp() override {
    PrepareParsingScan();
    fs::create_directories(dir_ / "out");
  }
  void TearDown() override { EndParsingScan(); }
  // Unpacks the case's image; empty when the testdata or the unpacker is missing.
  std::string Unpack(const ImageCase& c) {
    const std::string src = std::string(VANTOMIR_TESTDATA_DIR) + "/" + c.archive, d = dir_.string();
    if (!fs::exists(src)) return {};
    const std::string img = d + "/" + c.image;
    const std::string a(c.archive);
    if (a.size() > 3 && a.compare(a.size() - 3, 3, ".gz") == 0) {
      if (!Shell("(gunzip -c '" + src + "' > '" + img + "')")) return {};
    } else if (!Shell("unzip -o -j -q '" + src + "' '*/" + c.image + "' -d '" + d + "'")) {
      return {};
    }
    return fs::exists(img) ? img : std::string();
  }
  // A whole deep scan of the image with the end of scan, then everything written under out/.
  void ScanAndRecover(const std::string& img, RecoverJob& job) {
    ScanObserver obs;
    ScanState state{SCAN_RUNNING};
    // The parsers' own reading only: no partitions rebuilt from the scan's findings.
    ASSERT_TRUE(RunImageDeepScan(img, obs, state, false));
    EXPECT_EQ(state.load(), SCAN_FINISHED);
    RecoverAllToFolder(CString::FromUtf8((dir_ / "out").string()), job);
  }
  testsupport::TempDir folder_{"recover-e2e"};
  fs::path dir_ = folder_.path();
};

class RecoverE2e : public E2eBase, public ::testing::WithParamInterface<ImageCase> {};

TEST_P(RecoverE2e, ListedFilesComeBackWithTheirNames) {
  const ImageCase& c = GetParam();
  const std::string img = Unpack(c);
  if (img.empty()) GTEST_SKIP() << c.archive << " is not available";
  RecoverJob job;
  ScanAndRecover(img, job);
  // Every listed file is read, the boot file at the volume's cluster 0 too.
  EXPECT_EQ(job.filesFailed, 0u);
  const auto recovered = HashTree(dir_ / "out");
  for (const Expected& x : c.files) {
    const std::string want(x.path);
    bool found = false;
    for (const auto& [path, sha] : recovered)
      found = found || (sha == x.sha256 && path.size() > want.size() &&
                        path.compare(path.size() - want.size(), want.size(), want) == 0 &&
                        path[path.size() - want.size() - 1] == '/');
    EXPECT_TRUE(found) << c.image << ": " << x.path;
  }
}

INSTANTIATE_TEST_SUITE_P(
    RealImages, RecoverE2e,
    ::testing::Values(
        // NTFS whose $MFT's first run holds only the 16 system records; its deleted files.
        ImageCase{
            "dftt/7-undel-ntfs.zip",
            "7-ntfs-undel.dd",
            {{"res1.dat", "edf171b5da0fba963e0954c31aa691b4fde032b8fd1dea2dec9923bb1bbf567f"},
             {"sing1.dat", "799f8870dbb8b31511e1cd8102a43c94bd8ba76b987d338d4ba05ee32269490f"},
             {"mult1.dat", "aada10bcb73925a71b330eaceef5cd9f8484d733b45da70ea39cdb22cddf78c0"},
             {"frag1.dat", "bd859916c83cdc3b1c17eee34f7f88270f5ad763a44f79997a6fda68b85e7760"},
             {"frag2.dat", "f9196f6c1deb7c9272526b3d308a993e903df7ae39973864af9558db9f1471df"},
             {"dir1/mult2.dat", "8553e78eb8f13c9639f96c61cfba799bbb094376c5f86ec54cbc0afb8635e138"},
             {"dir1/dir2/frag3.dat", "01331adeaac1d7e93b138e28ed69fd1063319f32d79ed9958303de496ec08fe8"},
             {"sing2.dat", "d2e23d7b2e996a12270737d463f562de9fc407599da97c302fc5ddc0afdcc15b"}}}),
    [](const ::testing::TestParamInfo<ImageCase>& info) {
      std::string n;
      for (const char* p = info.param.image; *p && *p != '.'; ++p) n += std::isalnum(BYTE(*p)) ? *p : '_';
      return n;
    });

// Every regular file and folder under the test folder lies inside out/, and none is a link.
void ExpectAllInside(const fs::path& dir) {
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    EXPECT_FALSE(e.is_symlink()) << e.path();
    const std::string rel = fs::relative(e.path(), dir).string();
    EXPECT_TRUE(rel == "out" || rel.rfind("out/", 0) == 0 || rel.rfind("vol.img", 0) == 0) << rel;
  }
}

size_t CountWithHash(const std::vector<std::pair<std::string, std::string>>& tree, const std::string& sha) {
  size_t n = 0;
  for (const auto& t : tree) n += t.second == sha;
  return n;
}

std::string Sha256Of(const fs::path& p) {
  return testsupport::ShellOutput("sha256sum '" + p.string() + "'").substr(0, 64);
}

// Hostile names from a disk (".", "..", a separator, control characters) land inside the
// target folder, each file with its content, through the real FAT and exFAT parsers.
// A FAT16 volume that mkfs.fat made on a file has no hard-disk geometry (32/64): its FAT
// confirms the boot sector, and the scan takes it for a volume.
TEST_F(E2eBase, Fat16WithoutHardDiskGeometryIsTakenForAVolume) {
  const std::string img = Unpack(ImageCase{"dfir/fat16.raw.gz", "fat16.raw", {}});
  if (img.empty()) GTEST_SKIP() << "fat16.raw is not available";
  RecoverJob job;
  ScanAndRecover(img, job);
  EXPECT_EQ(job.filesWritten, 513u);  // what fls lists
}

// Volumes made by mkfs.fat and mkntfs on plain files, without a disk geometry: the deep scan
// takes them by their boot sectors, confirmed by the FAT or the $MFT, and every file comes back
// by name and content.
TEST_F(E2eBase, VolumesMadeOnFilesWithoutGeometryAreFound) {
  struct Tool {
    const char* need;
    const char* make;  // %s: the volume file
    const char* copy;  // %s: the volume file, %s: the file, %s: its name
  } tools[] = {
      {"mcopy", "mkfs.fat -F 16 -C %s 20480", "mcopy -i %s %s ::/%s"},
      {"ntfscp", "truncate -s 20M %s && mkntfs -F -Q %s", "ntfscp -f %s %s %s"},
  };
  for (const Tool& t : tools) {
    if (!Shell(std::string("command -v ") + t.need)) continue;
    SCOPED_TRACE(t.make);
    fs::remove_all(dir_ / "out");
    fs::create_directories(dir_ / "out");
    const std::string vol = (dir_ / "vol.bin").string(), img = (dir_ / "disk.img").string();
    fs::remove(vol);
    char cmd[1024];
    std::snprintf(cmd, sizeof cmd, t.make, vol.c_str(), vol.c_str());
    ASSERT_TRUE(Shell(cmd));
    std::vector<std::pair<std::string, std::string>> files;  // name, SHA-256
    for (int k = 0; k < 5; ++k) {
      const std::string name = "file" + std::to_string(k) + ".bin";
      const fs::path local = dir_ / name;
      ASSERT_TRUE(
          Shell("head -c " + std::to_string(3000 + 40000 * k) + " /dev/urandom > '" + local.string() + "'"));
      std::snprintf(cmd, sizeof cmd, t.copy, vol.c_str(), local.c_str(), name.c_str());
      ASSERT_TRUE(Shell(cmd));
      files.emplace_back(name, HashTree(local).at(0).second);
      fs::remove(local);
    }
    ASSERT_TRUE(Shell("cp '" + vol + "' '" + img + "'"));
    RecoverJob job;
    ScanAndRecover(img, job);
    const auto tree = HashTree(dir_ / "out");
    for (const auto& [name, sha] : files) {
      const bool found = std::any_of(tree.begin(), tree.end(), [&](const auto& e) {
        return e.second == sha && e.first.size() > name.size() &&
               e.first.compare(e.first.size() - name.size() - 1, std::string::npos, "/" + name) == 0;
      });
      EXPECT_TRUE(found) << name << " among " << tree.size() << (tree.empty() ? "" : ": " + tree[0].first);
    }
    TheFileStore().Reset(nullptr, FALSE);
    ReleaseAllSectorInfo();
    testsupport::CurrentRun().knownPartStarts.clear();
  }
}

TEST_F(E2eBase, HostileFatNamesStayInsideTheTarget) {
  for (const char* tool : {"mkfs.fat", "mcopy"})
    if (!testsupport::HaveTool(tool)) GTEST_SKIP() << tool << " is not installed";
  const std::string img = (dir_ / "vol.img").string();
  ASSERT_TRUE(testsupport::MakeFatImage(img, "40M", "-F 32 -g 255/63 -s 1"));
  // Five-character names that need a long-name entry; their characters are patched below.
  // Every one comes back: a long name "." or ".." is a file's, not a folder link, and is written
  // under the safe name ("__", "_") an NTFS or exFAT name gets.
  const std::vector<std::pair<std::string, std::u16string>> names = {
      {"q+q=a", u".."}, {"q+q=b", u"a/b"}, {"q+q=c", u"x\x01y\x1F"}, {"q+q=d", u"."}, {"q+q=e", u"../.."}};
  const std::vector<std::string> safe = {"__", "a_b", "x_y_", "_", ".._.."};
  std::vector<std::string> hashes;
  for (size_t k = 0; k < names.size(); ++k) {
    const fs::path local = dir_ / ("src" + std::to_string(k));
    FILE* f = std::fopen(local.c_str(), "wb");
    for (size_t i = 0; i < 3000 + 700 * k; ++i) std::fputc(int('A' + (i * 13 + k) % 26), f);
    std::fclose(f);
    ASSERT_TRUE(testsupport::FatCopy(img, {local.string()}, names[k].first));
    hashes.push_back(Sha256Of(local));
    fs::remove(local);
  }
  // The long-name characters sit at bytes 1-10 of the entry: put the hostile name there.
  std::fstream io(img, std::ios::in | std::ios::out | std::ios::binary);
  std::string data((std::istreambuf_iterator<char>(io)), {});
  for (const auto& [made, hostile] : names) {
    std::string pattern, patch;
    for (char c : made) pattern += c, pattern += '\0';
    for (size_t i = 0; i < 5; ++i) {
      const char16_t c = i < hostile.size() ? hostile[i] : i == hostile.size() ? 0 : 0xFFFF;
      patch += char(c & 0xFF), patch += char(c >> 8);
    }
    const size_t at = data.find(pattern);
    ASSERT_NE(at, std::string::npos) << made;
    io.seekp(std::streamoff(at));
    io.write(patch.data(), std::streamsize(patch.size()));
  }
  io.close();
  RecoverJob job;
  ScanAndRecover(img, job);
  EXPECT_EQ(job.filesFailed, 0u);
  ExpectAllInside(dir_);
  EXPECT_EQ(job.filesWritten, names.size());
  const auto tree = HashTree(dir_ / "out");
  for (size_t k = 0; k < hashes.size(); ++k) {
    bool found = false;
    for (const auto& [path, sha] : tree)
      found = found || (sha == hashes[k] && fs::path(path).filename() == safe[k]);
    EXPECT_TRUE(found) << names[k].first << " as " << safe[k];
  }
}

TEST_F(E2eBase, HostileExfatNamesStayInsideTheTarget) {
  if (!Shell("command -v mkfs.exfat")) GTEST_SKIP() << "mkfs.exfat is not installed";
  const std::string img = (dir_ / "vol.img").string();
  ASSERT_TRUE(Shell("truncate -s 32M '" + img + "' && mkfs.exfat '" + img + "'"));
  const std::vector<std::string> names = {"..", "a/b", "x\x01y\x1Fz", ".", "../../up", "/abs"};
  std::vector<std::string> hashes;
  {
    exfatfixture::ExfatWriter w(img);
    const uint32_t up = w.AddDir(w.Root(), "..");
    for (size_t k = 0; k < names.size(); ++k) {
      std::vector<uint8_t> data(2500 + 900 * k);
      for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t('a' + (i * 7 + k) % 26);
      w.AddFile(k % 2 ? up : w.Root(), names[k], data, true);
      const fs::path local = dir_ / "want";
      FILE* f = std::fopen(local.c_str(), "wb");
      std::fwrite(data.data(), 1, data.size(), f);
      std::fclose(f);
      hashes.push_back(Sha256Of(local));
      fs::remove(local);
    }
    w.Save();
  }
  RecoverJob job;
  ScanAndRecover(img, job);
  EXPECT_EQ(job.filesFailed, 0u);
  ExpectAllInside(dir_);
  const auto tree = HashTree(dir_ / "out");
  for (size_t k = 0; k < hashes.size(); ++k) EXPECT_GE(CountWithHash(tree, hashes[k]), 1u) << k;
}

// Index-record files found while reading must still be there when the end of scan lends them
// names and places them in their folders: the scan's tear-down may not empty that list.
TEST(ScanTearDown, KeepsIndexRecordFilesForTheEndOfScan) {
  const fs::path img = fs::temp_directory_path() / ("teardown-" + std::to_string(getpid()) + ".img");
  ASSERT_TRUE(Shell("truncate -s 4M '" + img.string() + "'"));
  ResetNtfsScanLists();
  ScanObserver obs;
  InstallObserver(obs);
  static std::atomic<size_t> atEnd{0};
  atEnd = 0;
  obs.onBlock = [](UINT64) {
    FileInfo f;
    f.name = DuplicateFileName(u"lost.txt", 8);
    f.parent = 37;
    f.size = 100;
    std::lock_guard<std::mutex> g(FsScanListsLock);
    if (IndxFileList.empty())
      IndxFileList.push_back(f);
    else
      FreeFileInfo(&f);
  };
  DeepScanWatch watch = ObserverWatch();
  watch.analysisEnded = [](ScanState*) {
    std::lock_guard<std::mutex> g(FsScanListsLock);
    atEnd = IndxFileList.size();
    return false;
  };
  auto job = MakeScanJob(MemorySource(img.string(), fs::file_size(img) / 512), MODE_DEEP, watch);
  job->param.options[OPT_SHOW_WHILE_SCANNING] = 0;
  ASSERT_TRUE(StartDeepScan(job));
  ASSERT_TRUE(WaitScanEnd());
  EXPECT_EQ(atEnd.load(), 1u);
  ForgetStoredDeepScanParam();
  ReleaseAllSectorInfo();
  ResetNtfsScanLists();
  fs::remove(img);
}

}  // namespace
