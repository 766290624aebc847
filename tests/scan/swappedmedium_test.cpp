// A medium that is not the scanned one any more when its files are recovered: another card of the
// same size in the same reader, another image file put at the same path, bytes changed under the
// descriptor the recovery reads through, or the image rewritten in place with a volume of the same
// layout (its serial, tables and names, other file data). Each is told as a lost source, and no file read
// from the other medium stays under a found name.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/cfgtable.h"
#include "core/config.h"
#include "parsefilesystem/ntfsscanlists.h"
#include "scan/recoverjob.h"
#include "scantestutil.h"
#include "sources/device.h"
#include "sources/filestore.h"
#include "sources/filetype.h"
#include "sources/storetestutil.h"
#include "support/files.h"
#include "support/jobsource.h"
#include "support/tempdir.h"
#include "support/tools.h"

namespace fs = std::filesystem;

namespace {

// A target that never confirms storing what it took.
int FailingFlush(int) {
  errno = EIO;
  return -1;
}

std::function<void()> AfterFirstWrite;
ssize_t WriteThenFault(int fd, const void* data, size_t count) {
  const ssize_t n = ::write(fd, data, count);
  if (AfterFirstWrite) std::exchange(AfterFirstWrite, nullptr)();
  return n;
}

// Writes other bytes into one sector of a file in place: its descriptors see them at once.
void Scribble(const std::string& file, UINT64 sector) {
  const int fd = ::open(file.c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  const std::vector<char> junk(512, '\x5a');
  ASSERT_EQ(::pwrite(fd, junk.data(), junk.size(), off_t(sector * 512)), 512);
  ::close(fd);
}

// Writes the bytes of `from` over `file` in place: same path, same inode, same length.
void RewriteInPlace(const std::string& file, const std::string& from) {
  const std::string bytes = testsupport::ReadString(from);
  const int fd = ::open(file.c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::pwrite(fd, bytes.data(), bytes.size(), 0), ssize_t(bytes.size()));
  ::close(fd);
}

constexpr const char* kSerial = "1234ABCD";

class SwappedMedium : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* tool : {"mkfs.fat", "mcopy"})
      if (!testsupport::HaveTool(tool)) GTEST_SKIP() << tool << " is not installed";
    storetest::LoadConfig();
    InitFileTypeTable();
    SetCfgValue(SoftCfgTable, u"Default-ParseFileSys:", u"1");
    ResetNtfsScanLists();
    testsupport::CurrentRun().knownPartStarts.clear();
    ASSERT_TRUE(MakeVolume(image, 'a'));
  }
  void TearDown() override {
    SetRecoverWriteFn(nullptr);
    SetRecoverFlushFn(nullptr);
    AfterFirstWrite = nullptr;
    RegisterMemoryDevice(memPath, nullptr);
    ForgetStoredDeepScanParam();
    ReleaseAllSectorInfo();
    TheFileStore().Reset(nullptr, FALSE);
    ResetNtfsScanLists();
  }
  // A FAT16 volume of four files filled with letters from `first` on (its serial random unless
  // given).
  bool MakeVolume(const std::string& img, char first, const std::string& serial = "") {
    fs::remove(img);
    if (!testsupport::MakeFatImage(img, "16M", serial.empty() ? "-F 16" : "-F 16 -i " + serial)) return false;
    std::vector<std::string> files;
    for (int i = 0; i < 4; ++i) {
      files.push_back(work / ("f" + std::to_string(i) + ".txt"));
      testsupport::WriteAll(files.back(), std::string(30000 + i, char(first + i)));
    }
    return testsupport::FatCopy(img, files, "");
  }
  std::vector<std::string> WrittenFiles() {
    std::vector<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(target.path()))
      if (e.is_regular_file()) out.push_back(e.path().string());
    return out;
  }

  testsupport::TempDir work{"swapped"}, target{"swapped-out"};
  std::string image = work / "card.img", memPath = "mem:reader";
  std::weak_ptr<MemoryDevice> registered;
};

TEST_F(SwappedMedium, AnotherMediumOrChangedBytesAreALostSourceAndNothingStays) {
  const struct {
    const char* what;
    bool memory;                 // the scan reads a card in a reader, else an image file
    std::function<void()> swap;  // between the scan and the recovery
    bool duringRecovery;         // swap once the recovery has written its first file
    bool flushFails = false;     // and the target never confirms storing the files
  } cases[] = {
      {"another card of the same size in the same reader", true,
       [&] {
         ASSERT_TRUE(MakeVolume(work / "other.img", 'k'));
         const std::string text = testsupport::ReadString(work / "other.img");
         // The reader gives the same serial whatever card is in it.
         if (auto dev = registered.lock())
           dev->Replug(std::vector<uint8_t>(text.begin(), text.end()), "reader");
       },
       false},
      {"another image file put at the same path", false,
       [&] {
         ASSERT_TRUE(MakeVolume(work / "other.img", 'k'));
         fs::rename(work / "other.img", image);
       },
       false},
      {"bytes changed under the open descriptor while files are written", false, [&] { Scribble(image, 1); },
       true},
      // A file both unconfirmed by the target and removed for the medium is counted once.
      {"bytes changed while files are written to a target that does not confirm them", false,
       [&] { Scribble(image, 1); }, true, true},
      // Its fixed places and boot sector are the scanned volume's: only its data tells.
      {"the image rewritten in place with a volume of the same layout while files are written", false,
       [&] {
         ASSERT_TRUE(MakeVolume(work / "other.img", 'k', kSerial));
         RewriteInPlace(image, work / "other.img");
       },
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(MakeVolume(image, 'a', kSerial));
    std::shared_ptr<DeepScanJob> job;
    if (c.memory) {
      const std::string text = testsupport::ReadString(image);
      auto dev = std::make_shared<MemoryDevice>(std::vector<uint8_t>(text.begin(), text.end()), "reader");
      registered = dev;
      RegisterMemoryDevice(memPath, dev);
      job = MakeScanJob(MemorySource(memPath, text.size() / 512), MODE_DEEP);
      job->param.options[OPT_SHOW_WHILE_SCANNING] = 0;
    } else {
      job = ImageScanJob(image, MODE_DEEP, false);
    }
    ASSERT_TRUE(RunScanJob(job));
    ASSERT_TRUE(WaitScanEnd());
    ASSERT_EQ(job->state.load(), SCAN_FINISHED);
    if (c.duringRecovery) {
      AfterFirstWrite = c.swap;
      SetRecoverWriteFn(&WriteThenFault);
    } else {
      c.swap();
    }
    SetRecoverFlushFn(c.flushFails ? &FailingFlush : nullptr);
    RecoverJob recover;
    EXPECT_FALSE(RecoverAllToFolder(CString::FromUtf8(target.str()), recover));
    EXPECT_TRUE(recover.deviceFailed);
    EXPECT_EQ(recover.filesWritten, 0u);
    EXPECT_EQ(recover.filesUnconfirmed, 0u);
    EXPECT_LE(recover.filesFailed, recover.filesChecked);
    EXPECT_EQ(recover.bytesWritten, 0u);
    EXPECT_EQ(WrittenFiles(), std::vector<std::string>{});
    // Nor the folders made for them: the target is as it was.
    EXPECT_TRUE(fs::is_empty(target.path())) << fs::begin(fs::directory_iterator(target.path()))->path();
    EXPECT_EQ(ScanSourceLost.load(), 1u);
    SetRecoverWriteFn(nullptr);
    fs::remove_all(target.path());
    fs::create_directories(target.path());
    ReleaseAllSectorInfo();
  }
}

// Another image put at the scanned path and a second scan begun on it meanwhile (that scan now
// expects its own medium at the path): the recovery of the first scan's results still expects the
// medium its own scan read, and refuses the other.
TEST_F(SwappedMedium, ARecoveryExpectsItsOwnScansMediumNotALaterScansAtThePath) {
  ASSERT_TRUE(MakeVolume(image, 'a', kSerial));
  auto job = ImageScanJob(image, MODE_DEEP, false);
  ASSERT_TRUE(RunScanJob(job));
  ASSERT_TRUE(WaitScanEnd());
  ASSERT_EQ(job->state.load(), SCAN_FINISHED);
  ASSERT_TRUE(MakeVolume(work / "other.img", 'k', kSerial));
  fs::rename(work / "other.img", image);
  // What a new scan's reader does at its start.
  ForgetExpectedMedia();
  ScanSourceLost = 0;
  DeviceHandle second;
  ASSERT_TRUE(OpenDeviceFile(CString::FromUtf8(image), second, TRUE));
  const ExpectedMediumRef secondMedium = ExpectScanSource(second);
  ASSERT_TRUE(secondMedium);
  CloseDevice(second);
  RecoverJob recover;
  EXPECT_FALSE(RecoverAllToFolder(CString::FromUtf8(target.str()), recover));
  EXPECT_EQ(recover.scanMedium, job->ScanMedium());
  EXPECT_TRUE(recover.deviceFailed);
  EXPECT_EQ(recover.filesWritten, 0u);
  EXPECT_EQ(WrittenFiles(), std::vector<std::string>{});
  EXPECT_EQ(ScanSourceLost.load(), 1u);
}

// The same medium, read again: everything comes back.
TEST_F(SwappedMedium, TheSameMediumIsRecoveredWhole) {
  auto job = ImageScanJob(image, MODE_DEEP, false);
  ASSERT_TRUE(RunScanJob(job));
  ASSERT_TRUE(WaitScanEnd());
  RecoverJob recover;
  EXPECT_TRUE(RecoverAllToFolder(CString::FromUtf8(target.str()), recover));
  EXPECT_FALSE(recover.deviceFailed);
  EXPECT_EQ(recover.filesWritten, 4u);
}

}  // namespace
