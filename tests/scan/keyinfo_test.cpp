// A deep scan with the whole engine installed, over FAT32 and NTFS images made by the real
// formatting tools: every boot sector (and its backup), FAT table, FAT directory sector, MFT file
// record and index record must be filed at the sector where the image holds it, and on NTFS every
// planted media start must be filed as a signature hit. The expected sectors come from the image
// bytes, read here with the formats' own fields and never with the program's parsers.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "core/cfgtable.h"
#include "core/config.h"
#include "parsefilesystem/ntfsscanlists.h"
#include "platform/byteorder.h"
#include "scan/parserscancalls.h"
#include "scantestutil.h"
#include "sources/filestore.h"
#include "sources/filetype.h"
#include "sources/storetestutil.h"
#include "support/files.h"
#include "support/jobsource.h"
#include "support/tempdir.h"
#include "support/tools.h"

namespace {

namespace fs = std::filesystem;

using testsupport::HaveTool;
using testsupport::ReadAll;
using testsupport::Shell;

using Filed = std::map<UINT64, std::map<DWORD, UINT64>>;  // sector -> kinds filed there, with sizes

class KeyInfoScan : public testing::Test {
 protected:
  void SetUp() override {
    storetest::LoadConfig();
    InitFileTypeTable();
    fs::create_directories(dir_);
    d_ = dir_.string();
  }
  void TearDown() override {
    ForgetStoredDeepScanParam();
    ReleaseAllSectorInfo();
    TheFileStore().Reset(nullptr, FALSE);
    ResetNtfsScanLists();
  }

  // The engine as start-up installs it; the end of scan is left out so that the table shows what
  // the block analysis filed.
  Filed Scan(const std::string& img) {
    ScanObserver obs;
    InstallObserver(obs);
    PartInfo src = MemorySource(img, fs::file_size(img) / 512);
    src.kind = PART_KIND_IMAGE;
    auto job = MakeScanJob(src, MODE_DEEP, ObserverWatch());
    ScanState& state = job->state;
    Filed filed;
    if (!StartDeepScan(job) || !WaitScanEnd()) return filed;
    EXPECT_EQ(state.load(), SCAN_FINISHED);
    for (const auto& list : testsupport::CurrentRun().records.blocks)
      if (list)
        for (const SectorInfo& r : *list) filed[r.start][r.kind] = r.size;
    return filed;
  }

  void ExpectFiled(const Filed& filed, const std::set<UINT64>& sectors, DWORD kind, const char* what) {
    EXPECT_FALSE(sectors.empty()) << what;
    for (UINT64 s : sectors) {
      auto it = filed.find(s);
      EXPECT_TRUE(it != filed.end() && it->second.count(kind))
          << what << " (kind " << kind << ") at sector " << s;
    }
  }

  // Makes media files by the real tools: name -> expected signature type.
  std::vector<std::pair<std::string, DWORD>> MakeMedia() {
    EXPECT_TRUE(Shell("convert -size 160x120 plasma:fractal -seed 5 " + d_ + "/a.jpg"));
    EXPECT_TRUE(Shell("convert -size 64x64 plasma:fractal -seed 3 " + d_ + "/b.png"));
    EXPECT_TRUE(Shell("ffmpeg -y -f lavfi -i testsrc=duration=1:size=64x48:rate=5 -pix_fmt yuv420p " + d_ +
                      "/c.mp4"));
    EXPECT_TRUE(Shell("ffmpeg -y -f lavfi -i sine=duration=1 -c:a libmp3lame " + d_ + "/d.mp3"));
    EXPECT_TRUE(Shell("cd " + d_ + " && zip -q e.zip a.jpg b.png"));
    return {{"a.jpg", 46}, {"b.png", 44}, {"c.mp4", 72}, {"d.mp3", 54}, {"e.zip", 61}};
  }

  testsupport::TempDir folder_{"keyinfo"};
  fs::path dir_ = folder_.path();
  std::string d_;
};

// Adds every sector of the directory starting at `cluster` that holds entries, then recurses into
// its sub-folders, following the first FAT's chains.
void WalkFatDir(const std::vector<BYTE>& img, DWORD cluster, std::set<UINT64>& out) {
  const DWORD reserved = Le16(img.data() + 14), fatSectors = Le32(img.data() + 36), spc = img[13];
  const UINT64 dataStart = reserved + UINT64(img[16]) * fatSectors;
  std::vector<DWORD> subs;
  for (int guard = 0; cluster >= 2 && cluster < 0x0FFFFFF8 && guard < 4096; ++guard) {
    for (DWORD k = 0; k < spc; ++k) {
      const UINT64 s = dataStart + UINT64(cluster - 2) * spc + k;
      const size_t at = size_t(s) * 512;
      if (img[at] == 0) continue;
      out.insert(s);
      for (size_t e = at; e < at + 512 && img[e] != 0; e += 32) {
        const bool longName = (img[e + 11] & 0x3F) == 0x0F;
        if (img[e] == 0xE5 || img[e] == '.' || longName || !(img[e + 11] & 0x10)) continue;
        subs.push_back(DWORD(Le16(img.data() + e + 20)) << 16 | Le16(img.data() + e + 26));
      }
    }
    cluster = Le32(img.data() + reserved * 512 + 4 * size_t(cluster)) & 0x0FFFFFFF;
  }
  for (DWORD c : subs) WalkFatDir(img, c, out);
}

TEST_F(KeyInfoScan, Fat32BootSectorsTablesAndDirectorySectors) {
  for (const char* tool : {"mkfs.fat", "mcopy", "mmd"})
    if (!HaveTool(tool)) GTEST_SKIP() << tool << " is not installed";
  const std::string img = d_ + "/fat32.img";
  ASSERT_TRUE(testsupport::MakeFatImage(img, "36M", "-F 32 -g 255/63 -s 1 -n KEYINFO"));
  ASSERT_TRUE(testsupport::FatMkdir(img, {"photos", "photos/2023", "docs"}));
  // Enough long names that a folder fills several sectors.
  std::vector<std::string> files;
  for (int i = 0; i < 24; ++i) {
    const std::string f = d_ + "/report-number-" + std::to_string(i) + ".txt";
    std::ofstream(f) << "text " << i << "\n";
    files.push_back(f);
  }
  ASSERT_TRUE(testsupport::FatCopy(img, files, "docs"));
  ASSERT_TRUE(testsupport::FatCopy(img, files, "photos/2023"));
  ASSERT_TRUE(testsupport::FatCopy(img, {d_ + "/report-number-0.txt"}, "top.txt"));

  const std::vector<BYTE> image = ReadAll(img);
  const DWORD reserved = Le16(image.data() + 14), fatSectors = Le32(image.data() + 36),
              backup = Le16(image.data() + 50);
  ASSERT_EQ(image[16], 2);
  std::set<UINT64> dirs;
  WalkFatDir(image, Le32(image.data() + 44), dirs);
  ASSERT_GE(dirs.size(), 8u);

  const Filed filed = Scan(img);
  ExpectFiled(filed, {0, backup}, KEY_FAT32_DBR, "boot sector");
  // The first table is measured up to its copy; the copy itself, with no copy after it to end
  // it, runs into the data area and is not filed.
  ExpectFiled(filed, {reserved}, KEY_FAT32_FAT_TABLE, "FAT table");
  if (filed.count(reserved) && filed.at(reserved).count(KEY_FAT32_FAT_TABLE)) {
    EXPECT_EQ(filed.at(reserved).at(KEY_FAT32_FAT_TABLE), UINT64(fatSectors) * 512);
  }
  ExpectFiled(filed, dirs, KEY_FAT_DIR, "directory sector");
}

// Whether the file record at `at` holds a $FILE_NAME attribute.
bool HasFileName(const std::vector<BYTE>& img, size_t at) {
  for (size_t a = at + Le16(img.data() + at + 20); a + 8 <= at + 1024;) {
    const DWORD type = Le32(img.data() + a), length = Le32(img.data() + a + 4);
    if (type == 0xFFFFFFFF || length == 0) return false;
    if (type == 0x30) return true;
    a += length;
  }
  return false;
}

TEST_F(KeyInfoScan, NtfsBootSectorsFileRecordsIndexRecordsAndMediaStarts) {
  for (const char* tool : {"mkntfs", "ntfscp", "ffmpeg", "convert", "zip"})
    if (!HaveTool(tool)) GTEST_SKIP() << tool << " is not installed";
  const std::string img = d_ + "/ntfs.img";
  ASSERT_TRUE(Shell("truncate -s 12M " + img));
  ASSERT_TRUE(Shell("mkntfs -F -Q -q -H 255 -S 63 -s 512 -c 4096 -L KEYINFO " + img));
  const auto media = MakeMedia();
  for (const auto& [name, type] : media)
    ASSERT_TRUE(Shell("ntfscp -f " + img + " " + d_ + "/" + name + " " + name));
  // Enough names that the root index needs more than one index record.
  for (int i = 0; i < 40; ++i) {
    const std::string f = d_ + "/a-rather-long-file-name-number-" + std::to_string(i) + ".txt";
    std::ofstream(f) << std::string(2000, char('a' + i % 26));
    ASSERT_TRUE(Shell("ntfscp -f " + img + " " + f + " " + fs::path(f).filename().string()));
  }

  const std::vector<BYTE> image = ReadAll(img);
  const UINT64 spc = image[13];
  const UINT64 mirror = Le64(image.data() + 0x38) * spc;
  std::set<UINT64> boots, records, indexes;
  for (size_t at = 0; at + 512 <= image.size(); at += 512) {
    const UINT64 s = at / 512;
    if (std::memcmp(image.data() + at, image.data(), 512) == 0) boots.insert(s);
    // In-use file records with a name; the mirror's copies are not filed by design.
    if (std::memcmp(image.data() + at, "FILE", 4) == 0 && (Le16(image.data() + at + 22) & 1) &&
        (s < mirror || s >= mirror + spc) && HasFileName(image, at))
      records.insert(s);
    if (std::memcmp(image.data() + at, "INDX", 4) == 0) indexes.insert(s);
  }
  ASSERT_EQ(boots.size(), 2u);
  ASSERT_GE(records.size(), 60u);
  ASSERT_GE(indexes.size(), 2u);

  const Filed filed = Scan(img);
  ExpectFiled(filed, boots, KEY_NTFS_DBR, "boot sector");
  ExpectFiled(filed, records, KEY_FILE_RECORD, "file record");
  ExpectFiled(filed, indexes, KEY_DIR_ENTRY, "index record");
  for (const auto& [name, type] : media) {
    const std::vector<BYTE> file = ReadAll(dir_ / name);
    ASSERT_GE(file.size(), 1024u) << name;
    std::set<UINT64> at;
    for (size_t off = 0; off + 64 <= image.size(); off += 512)
      if (std::memcmp(image.data() + off, file.data(), 64) == 0) at.insert(off / 512);
    ASSERT_EQ(at.size(), 1u) << name;
    ExpectFiled(filed, at, type, name.c_str());
  }
}

}  // namespace
