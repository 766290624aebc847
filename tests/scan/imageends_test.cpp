// A found file's bytes come only from reads that happened: a FAT32 image cut short in the middle
// of a file, the device image of a medium lost inside a block while it was imaged, and the device image of a
// medium with a bad sector, each scanned and recovered with every read-error choice.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "core/cfgtable.h"
#include "core/config.h"
#include "platform/msgdlg.h"
#include "scan/deviceimage.h"
#include "scan/recoverjob.h"
#include "scantestutil.h"
#include "sources/device.h"
#include "sources/unreadlist.h"
#include "support/tempdir.h"
#include "support/tools.h"

namespace fs = std::filesystem;

namespace {

using testsupport::Shell;
using testsupport::ShellOutput;

// What the user is told; every question answered no.
std::vector<std::u16string> Told;
BOOL AnswerNo(const CString& text, const CString&, const CString&) {
  Told.push_back(text.Str());
  return FALSE;
}

std::string ReadAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

struct SourceFile {
  std::string name;
  std::string sha;
  UINT64 first = 0;  // its first sector in the volume's image
  UINT64 size = 0;
};

struct Recovered {
  std::string path;
  std::string sha;
};

class ImageEnds : public testing::Test {
 protected:
  void SetUp() override {
    for (const char* tool : {"mkfs.fat", "mcopy", "sha256sum", "truncate"})
      if (!testsupport::HaveTool(tool)) GTEST_SKIP() << tool << " is not installed";
    PrepareParsingScan();
    setenv("MTOOLS_SKIP_CHECK", "1", 1);
    SetMessageDlgHook(AnswerNo);
    ScanMainWindow = nullptr;
  }
  void TearDown() override {
    EndParsingScan();
    SetMessageDlgHook(nullptr);
    SetLoadSavedScanHook(nullptr);
    RegisterMemoryDevice(kDevice, nullptr);
    CloneTargetDir.Empty();
    RecoveryMode = MODE_DEEP;
    testsupport::CurrentRun().knownPartStarts.clear();
  }

  // A FAT32 volume of 40 MiB, 512-byte clusters, holding 20 files of 1.5 MiB of random bytes one
  // after the other; where each one's data lies is found in the image.
  void MakeVolume() {
    ASSERT_TRUE(
        Shell("cd '" + d_ +
              "' && mkdir -p src && for i in $(seq 10 29); do head -c 1572864 /dev/urandom > src/f$i.bin; "
              "done && mkfs.fat -F 32 -s 1 -C fat.img 40960 > /dev/null && mcopy -i fat.img src/*.bin ::/"));
    const std::string image = ReadAll(dir_ / "fat.img");
    std::istringstream lines(ShellOutput("cd '" + d_ + "/src' && sha256sum *"));
    for (std::string l; std::getline(lines, l);) {
      if (l.size() < 67) continue;
      SourceFile f{l.substr(66), l.substr(0, 64)};
      const std::string bytes = ReadAll(dir_ / "src" / f.name);
      const size_t at = image.find(bytes.substr(0, 4096));
      ASSERT_NE(at, std::string::npos) << f.name;
      ASSERT_EQ(at % 512, 0u);
      ASSERT_EQ(image.compare(at, bytes.size(), bytes), 0) << f.name << " is not contiguous";
      f.first = at / 512;
      f.size = bytes.size();
      files_.push_back(f);
    }
    ASSERT_EQ(files_.size(), 20u);
    std::sort(files_.begin(), files_.end(),
              [](const SourceFile& a, const SourceFile& b) { return a.first < b.first; });
  }

  // The device image of fat.img held by a memory device, as the image job writes it.
  // lostAt: the byte the medium is lost at (0: never); bad: a sector that does not read (0: none).
  fs::path ImageOf(UINT64 lostAt, UINT64 bad) {
    const std::string bytes = ReadAll(dir_ / "fat.img");
    auto dev =
        std::make_shared<MemoryDevice>(std::vector<uint8_t>(bytes.begin(), bytes.end()), "serial-ends");
    if (lostAt) dev->LoseFromByte(lostAt);
    if (bad) dev->FailSector(bad);
    RegisterMemoryDevice(kDevice, dev);
    const fs::path target = dir_ / "image";
    fs::remove_all(target);
    fs::create_directories(target);
    CloneTargetDir = CString::FromUtf8(target.string());
    auto job = MakeScanJob(MemorySource(kDevice, bytes.size() / 512), MODE_CLONE);
    SetLoadSavedScanHook([](DeepScanJob&) { return SavedScanLoad::Loaded; });
    EXPECT_TRUE(RunScanJob(job) && WaitScanEnd());
    SetLoadSavedScanHook(nullptr);
    RegisterMemoryDevice(kDevice, nullptr);
    EndParsingScan();
    PrepareParsingScan();
    return target / "Disk.img";
  }

  // A deep scan of the image, then every file it lists written under out/ with the choice.
  std::vector<Recovered> ScanAndRecover(const fs::path& image, DWORD readErrors, RecoverJob& job) {
    EndParsingScan();
    PrepareParsingScan();
    // What the user is told of an image without its list, with its arguments in order.
    SetCfgValue(LangTable, u"LsImageUnreadUnknown", u"unknown: %s, %s, %s (%s)");
    SetCfgValue(LangTable, u"LsUnreadAmount", u"%s sectors");
    SetCfgValue(LangTable, u"ScanSectorsMayLack", u"may lack: %s");
    testsupport::CurrentRun().knownPartStarts.clear();
    const fs::path out = dir_ / "out";
    fs::remove_all(out);
    fs::create_directories(out);
    ScanObserver obs;
    ScanState state{SCAN_RUNNING};
    EXPECT_TRUE(RunImageDeepScan(image.string(), obs, state));
    job.readErrorMode = readErrors;
    RecoverAllToFolder(CString::FromUtf8(out.string()), job);
    std::vector<Recovered> tree;
    std::istringstream lines(
        ShellOutput("find '" + out.string() + "' -type f -print0 | xargs -0 -r sha256sum"));
    for (std::string l; std::getline(lines, l);)
      if (l.size() > 66) tree.push_back({l.substr(66), l.substr(0, 64)});
    return tree;
  }

  // Every read-error choice on the image whose data ends at sector end (exclusive) and whose
  // sector bad (0: none) does not read: a file all read comes back under its own name, exact;
  // a file with a sector not read never does: it is left out, kept shorter or kept whole with
  // zeros as "(damaged)", as chosen; a file wholly past the end is not written at all. Each choice
  // counts the same unreadable sectors: those of the files cut by the end or holding the bad
  // sector, and all of each listed file wholly past the end.
  void CheckEveryChoice(const fs::path& image, UINT64 end, UINT64 bad) {
    struct Mode {
      DWORD mode;
      bool kept, full;
    } modes[] = {{READERR_CLEAR, false, false}, {READERR_KEEP, true, false}, {READERR_IGNORE, true, true}};
    UINT64 firstCount = 0;
    for (const Mode& m : modes) {
      SCOPED_TRACE(m.mode);
      RecoverJob job;
      const auto tree = ScanAndRecover(image, m.mode, job);
      size_t hurt = 0, whole = 0;
      UINT64 hurtSectors = 0, pastFiles = 0;
      for (const SourceFile& f : files_) {
        SCOPED_TRACE(f.name);
        const UINT64 last = f.first + (f.size + 511) / 512 - 1;
        const bool past = f.first >= end;
        const bool read = last < end && !(bad >= f.first && bad <= last);
        auto endsWith = [](const std::string& path, const std::string& tail) {
          return path.size() > tail.size() && path.compare(path.size() - tail.size(), tail.size(), tail) == 0;
        };
        const auto own = std::find_if(tree.begin(), tree.end(),
                                      [&](const Recovered& r) { return endsWith(r.path, "/" + f.name); });
        const std::string damagedName = "/" + f.name.substr(0, f.name.size() - 4) + " (damaged).bin";
        const auto damaged = std::find_if(tree.begin(), tree.end(),
                                          [&](const Recovered& r) { return endsWith(r.path, damagedName); });
        if (read) {
          ++whole;
          ASSERT_NE(own, tree.end());
          EXPECT_EQ(own->sha, f.sha);
          EXPECT_EQ(damaged, tree.end());
          continue;
        }
        EXPECT_EQ(own, tree.end()) << "written under its own name with bytes never read";
        if (past) {
          EXPECT_EQ(damaged, tree.end());
          ++pastFiles;
          continue;
        }
        ++hurt;
        hurtSectors += (last >= end ? last - end + 1 : 0) + (bad >= f.first && bad <= last ? 1 : 0);
        ASSERT_EQ(damaged != tree.end(), m.kept);
        if (!m.kept) continue;
        const UINT64 size = fs::file_size(damaged->path);
        if (m.full)
          EXPECT_EQ(size, f.size);
        else
          EXPECT_LT(size, f.size);
      }
      EXPECT_GE(hurt, 1u);
      EXPECT_EQ(job.filesDamaged, m.kept ? hurt : 0u);
      // Only the files read whole count as recovered; every other one listed (some past the end
      // are not: their folder's later cluster is there too) counts as failed.
      EXPECT_EQ(job.filesWritten, whole);
      EXPECT_EQ(job.filesFailed, job.filesChecked - whole);
      EXPECT_GE(job.filesFailed, hurt);
      const UINT64 fileSectors = files_[0].size / 512;
      EXPECT_GE(job.unreadableSectors, hurtSectors);
      EXPECT_EQ((job.unreadableSectors - hurtSectors) % fileSectors, 0u);
      EXPECT_LE(job.unreadableSectors - hurtSectors, pastFiles * fileSectors);
      if (m.mode == modes[0].mode) firstCount = job.unreadableSectors;
      EXPECT_EQ(job.unreadableSectors, firstCount);
    }
  }

  testsupport::TempDir folder_{"imageends"};
  fs::path dir_ = folder_.path();
  std::string d_ = dir_.string();
  std::vector<SourceFile> files_;
  static constexpr const char* kDevice = "mem:imageends";
};

// An image file shorter than its volume, cut in the middle of a file (as by a full target).
TEST_F(ImageEnds, AnImageCutInTheMiddleOfAFile) {
  ASSERT_NO_FATAL_FAILURE(MakeVolume());
  const SourceFile& cut = files_[8];
  const UINT64 at = cut.first * 512 + 700000;
  ASSERT_TRUE(
      Shell("cd '" + d_ + "' && cp fat.img cut.img && truncate -s " + std::to_string(at) + " cut.img"));
  CheckEveryChoice(dir_ / "cut.img", at / 512, 0);
}

// The medium goes 18 MiB into its image, inside its third block: the image holds every sector
// read before it, then its trailer, which gives no success rate; a scan of it reads no trailer as
// data and counts nothing past it.
TEST_F(ImageEnds, TheImageOfAMediumLostWhileItWasImaged) {
  ASSERT_NO_FATAL_FAILURE(MakeVolume());
  const UINT64 lostAt = 18u << 20;
  const fs::path image = ImageOf(lostAt, 0);
  const std::string bytes = ReadAll(image);
  ASSERT_EQ(bytes.size(), lostAt + 512);
  EXPECT_EQ(bytes.compare(0, lostAt, ReadAll(dir_ / "fat.img"), 0, lostAt), 0);
  EXPECT_NE(bytes.find("Not complete: medium lost at 18.00(MB)", lostAt), std::string::npos);
  EXPECT_EQ(bytes.find("Success Rate", lostAt), std::string::npos);
  EXPECT_FALSE(fs::exists(image.string() + ".unread"));  // every sector in it was read
  DeviceHandle h;
  ASSERT_TRUE(OpenDeviceFile(CString::FromUtf8(image.string()), h, TRUE));
  EXPECT_EQ(GetDeviceLength(h), lostAt);
  CloseDevice(h);
  CheckEveryChoice(image, lostAt / 512, 0);
}

// A sector that does not read inside a file: the image holds zeros for it and lists it beside
// itself, so the file comes out damaged from a scan of the image.
TEST_F(ImageEnds, ASectorThatDidNotReadIsListedAndReadAsUnreadable) {
  ASSERT_NO_FATAL_FAILURE(MakeVolume());
  const SourceFile& f = files_[5];
  const UINT64 bad = f.first + 1000;
  const fs::path image = ImageOf(0, bad);
  ASSERT_EQ(fs::file_size(image), (40u << 20) + 512);
  const std::string list = ReadAll(image.string() + ".unread");
  EXPECT_NE(list.find("\n" + std::to_string(bad) + " 1\n"), std::string::npos) << list;
  CheckEveryChoice(image, (40u << 20) / 512, bad);
}

// The image of a medium with a sector that did not read, whose list is missing or is not its
// own in every respect, or is not a list at all: the scan of it is never one of a complete image.
// It is told, with the count the trailer gives; every sector of zeros reads as unreadable, so the
// file holding the sector never read never comes back under its own name, and every file that
// does is exact.
TEST_F(ImageEnds, AnImageWithoutItsOwnListIsNeverReadAsComplete) {
  ASSERT_NO_FATAL_FAILURE(MakeVolume());
  const SourceFile& hurt = files_[5];
  const UINT64 bad = hurt.first + 1000;
  const fs::path image = ImageOf(0, bad);
  const std::string listPath = image.string() + IMAGE_UNREAD_SUFFIX;
  const std::string list = ReadAll(listPath);
  ASSERT_NE(list.find("\n" + std::to_string(bad) + " 1\n"), std::string::npos) << list;
  const size_t markAt = list.find(", mark ") + 7;
  const UINT64 mark = std::stoull(list.substr(markAt, 16), nullptr, 16);
  const ImageTrailer other{fs::file_size(image) - 512, true, mark + 1};
  auto edited = [&](const std::string& from, const std::string& to) {
    std::string text = list;
    text.replace(text.find(from), from.size(), to);
    return text;
  };
  auto text = [](const std::string& t) {
    return [t](const std::string& at) { std::ofstream(at, std::ios::binary) << t; };
  };
  std::string markChanged = list;
  markChanged[markAt + 15] = markChanged[markAt + 15] == '0' ? '1' : '0';
  const struct {
    const char* what;
    std::function<void(const std::string&)> make;
  } cases[] = {
      {"missing", nullptr},
      {"another image's", text(FormatUnreadList({{bad + 1, 1}}, fs::file_size(image), &other))},
      {"its mark changed in one digit", text(markChanged)},
      {"its range line removed", text(edited(std::to_string(bad) + " 1\n", ""))},
      {"another version", text(edited("unread-list 3", "unread-list 4"))},
      {"a folder", [](const std::string& at) { fs::create_directory(at); }},
      {"a named pipe", [](const std::string& at) { ASSERT_EQ(mkfifo(at.c_str(), 0600), 0); }},
      {"a link to /dev/zero", [](const std::string& at) { fs::create_symlink("/dev/zero", at); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(listPath);
    if (c.make) c.make(listPath);
    Told.clear();
    RecoverJob job;
    const auto tree = ScanAndRecover(image, READERR_KEEP, job);
    const std::u16string told = u"unknown: " + CString::FromUtf8(image.string()).Str() + u", 1 sectors";
    EXPECT_EQ(
        std::count_if(Told.begin(), Told.end(), [&](const std::u16string& t) { return t.starts_with(told); }),
        1);
    DeviceHandle h;
    ASSERT_TRUE(OpenDeviceFile(CString::FromUtf8(image.string()), h, TRUE));
    EXPECT_EQ(ImageUnreadState(h.handle.get()), ImageUnread::Unknown);
    CloseDevice(h);
    size_t exact = 0;
    for (const SourceFile& f : files_) {
      SCOPED_TRACE(f.name);
      for (const Recovered& r : tree) {
        if (r.path.size() < f.name.size() + 1 ||
            r.path.compare(r.path.size() - f.name.size() - 1, f.name.size() + 1, "/" + f.name) != 0)
          continue;
        EXPECT_NE(&f, &hurt) << "written under its own name with a sector never read";
        EXPECT_EQ(r.sha, f.sha);
        ++exact;
      }
    }
    // Nothing is counted as recovered whole that is not.
    EXPECT_EQ(job.filesWritten, exact);
    EXPECT_GE(job.filesDamaged, 1u);
    std::printf("%s: %zu of %zu files exact, %u damaged\n", c.what, exact, files_.size(), job.filesDamaged);
  }
  // Its own list again: only the file with the sector never read is hurt.
  fs::remove_all(listPath);
  std::ofstream(listPath, std::ios::binary) << list;
  Told.clear();
  CheckEveryChoice(image, (40u << 20) / 512, bad);
  EXPECT_TRUE(Told.empty() || Told[0].find(u"unknown") == std::u16string::npos);
}

// An image that lacks a sector, without its list: a scan reads its sectors of zeros with their
// blocks, as zeros, never one by one as unreadable, and counts and tells them as sectors the image
// may lack. Its volume and folders are read whole, so every file is listed; the one holding the
// sector never read still comes back damaged, and every other one exact.
TEST_F(ImageEnds, AnImageWithoutItsListReadsItsZerosByBlocksAsSectorsItMayLack) {
  ASSERT_NO_FATAL_FAILURE(MakeVolume());
  const SourceFile& hurt = files_[5];
  const fs::path image = ImageOf(0, hurt.first + 1000);
  fs::remove(image.string() + IMAGE_UNREAD_SUFFIX);
  const std::string bytes = ReadAll(image);
  const std::string zeroSector(512, '\0');
  UINT64 zeros = 0;
  for (size_t at = 0; at + 512 < bytes.size(); at += 512) zeros += bytes.compare(at, 512, zeroSector) == 0;
  ASSERT_GT(zeros, 1000u);
  Told.clear();
  RecoverJob job;
  const auto tree = ScanAndRecover(image, READERR_KEEP, job);
  const ScanReadCounts& reads = testsupport::CurrentRun().readCounts;
  EXPECT_EQ(reads.unreadableSectors.load(), 0u);
  EXPECT_EQ(reads.blockReadFails.load(), 0u);
  EXPECT_EQ(reads.mayLackSectors.load(), zeros);
  EXPECT_EQ(VolumesUnreadable.load(), 0u);
  EXPECT_EQ(DirSectorReadFails.load(), 0u);
  EXPECT_EQ(
      std::count(Told.begin(), Told.end(), u"may lack: " + CString::FromUtf8(std::to_string(zeros)).Str()),
      1);
  size_t exact = 0;
  for (const Recovered& r : tree)
    for (const SourceFile& f : files_)
      if (r.path.ends_with("/" + f.name)) {
        EXPECT_NE(&f, &hurt) << "written under its own name with a sector never read";
        EXPECT_EQ(r.sha, f.sha) << f.name;
        ++exact;
      }
  EXPECT_EQ(exact, files_.size() - 1);
  EXPECT_EQ(job.filesDamaged, 1u);
}

// An image without a trailer (its target filled up first) is read only with a list tied to its whole
// content. The same card imaged twice gives two such images whose first and last MiB agree, the
// losses lying between: neither image reads as complete beside the other's list, nor beside
// anything under the list's name that cannot be used. Each is told; every sector of zeros reads as
// unreadable, so the file holding the sector never read never comes back under its own name.
TEST_F(ImageEnds, AnImageWithoutATrailerIsReadOnlyWithTheListOfItsWholeContent) {
  ASSERT_NO_FATAL_FAILURE(MakeVolume());
  const SourceFile &hurt = files_[5], &other = files_[12];
  const UINT64 bad = hurt.first + 1000, otherBad = other.first + 1000;
  const std::string withTrailer = ReadAll(ImageOf(0, bad));
  const std::string volume = ReadAll(dir_ / "fat.img");
  // The first image, its trailer not written; the second read the first's bad sector but not
  // another one.
  const std::string first = withTrailer.substr(0, withTrailer.size() - 512);
  std::string second = first;
  second.replace(bad * 512, 512, volume, bad * 512, 512);
  second.replace(otherBad * 512, 512, std::string(512, '\0'));
  auto tiedList = [](const std::string& image, UINT64 sector) {
    return FormatUnreadList(
        {{sector, 1}}, image.size(), nullptr,
        ImageContentDigest(*MakeMemoryByteSource({image.begin(), image.end()}), image.size()));
  };
  const std::string ownList = tiedList(first, bad), secondList = tiedList(second, otherBad);
  const fs::path image = dir_ / "bare" / "first.img";
  fs::create_directories(image.parent_path());
  std::ofstream(image, std::ios::binary) << first;
  const std::string listPath = image.string() + IMAGE_UNREAD_SUFFIX;
  auto text = [](const std::string& t) {
    return [t](const std::string& at) { std::ofstream(at, std::ios::binary) << t; };
  };
  auto edited = [&](const std::string& from, const std::string& to) {
    std::string t = ownList;
    t.replace(t.find(from), from.size(), to);
    return text(t);
  };
  const struct {
    const char* what;
    std::function<void(const std::string&)> make;
  } cases[] = {
      {"the other image's list", text(secondList)},
      {"its version line one byte off", edited("unread-list 3", "unread-list 4")},
      {"in the version before's format", edited("unread-list 3", "unread-list 2")},
      {"a link to its own list",
       [&](const std::string& at) {
         std::ofstream(at + ".real", std::ios::binary) << ownList;
         fs::create_symlink(at + ".real", at);
       }},
      {"a folder", [](const std::string& at) { fs::create_directory(at); }},
      {"a named pipe", [](const std::string& at) { ASSERT_EQ(mkfifo(at.c_str(), 0600), 0); }},
      {"a 300 MB file",
       [&](const std::string& at) {
         std::ofstream(at, std::ios::binary) << ownList;
         fs::resize_file(at, 300u << 20);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(listPath);
    fs::remove_all(listPath + ".real");
    c.make(listPath);
    Told.clear();
    RecoverJob job;
    const auto tree = ScanAndRecover(image, READERR_KEEP, job);
    const std::u16string told = u"unknown: " + CString::FromUtf8(image.string()).Str() + u", ";
    EXPECT_EQ(
        std::count_if(Told.begin(), Told.end(), [&](const std::u16string& t) { return t.starts_with(told); }),
        1);
    DeviceHandle h;
    ASSERT_TRUE(OpenDeviceFile(CString::FromUtf8(image.string()), h, TRUE));
    EXPECT_EQ(ImageUnreadState(h.handle.get()), ImageUnread::Unknown);
    CloseDevice(h);
    for (const Recovered& r : tree) {
      EXPECT_FALSE(r.path.ends_with("/" + hurt.name))
          << "written under its own name with a sector never read";
      for (const SourceFile& f : files_)
        if (r.path.ends_with("/" + f.name)) EXPECT_EQ(r.sha, f.sha) << f.name;
    }
    EXPECT_GE(job.filesDamaged, 1u);
  }
  // Its own list: only the file with the sector never read is hurt.
  fs::remove_all(listPath);
  std::ofstream(listPath, std::ios::binary) << ownList;
  Told.clear();
  CheckEveryChoice(image, (40u << 20) / 512, bad);
  EXPECT_TRUE(Told.empty() || Told[0].find(u"unknown") == std::u16string::npos);
}

}  // namespace
