// The device image: every block at its own place, failed blocks as zeros, the trailer after the
// furthest block, a target folder never on the source, and failed writes reported as failures.
#include "scan/deviceimage.h"

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cerrno>
#include <cstring>
#include <regex>
#include <sstream>

#include "core/cfgfixture.h"
#include "platform/msgdlg.h"
#include "scan/candidate.h"
#include "scan/recoverwrite.h"
#include "scantestutil.h"
#include "sources/device.h"

namespace fs = std::filesystem;

namespace {

constexpr UINT64 kBlock = SECTORS_PER_BLOCK;
constexpr size_t kBlockBytes = SCAN_BLOCK_BYTES;

std::vector<CString> Messages;
BOOL RecordMessage(const CString& text, const CString&, const CString&) {
  Messages.push_back(text);
  return FALSE;
}

// The program's own configuration and language file.
void LoadRealConfig(const cfgtest::TempDir& dir, const char* language) {
  ResetSoftCfgForTest();
  cfgtest::InstallShippedConfig(dir, language);
  CString error;
  ASSERT_TRUE(InitSoftCfg(error)) << error.ToUtf8();
}

// Fails every write once the budget of bytes is spent, as a full disk does.
std::atomic<int64_t> WriteBudget{0};
ssize_t WriteUntilFull(int fd, const void* data, size_t count) {
  const int64_t left = WriteBudget.load();
  if (left <= 0) {
    errno = ENOSPC;
    return -1;
  }
  const size_t n = size_t(std::min<int64_t>(left, int64_t(count)));
  WriteBudget -= int64_t(n);
  return write(fd, data, n);
}

// Fails the block write numbered FailBlockAt (from 0) as a full disk does; with FailAfter every
// write after it fails too, else the room set aside before reading takes the rest.
std::atomic<int> BlockWrites{0}, FailBlockAt{-1};
std::atomic<bool> FailAfter{false}, BlockFailed{false};
ssize_t WriteFailingABlock(int fd, const void* data, size_t count) {
  if (count == kBlockBytes && BlockWrites++ == FailBlockAt.load()) {
    BlockFailed = true;
    errno = ENOSPC;
    return -1;
  }
  if (FailAfter && BlockFailed) {
    errno = ENOSPC;
    return -1;
  }
  return write(fd, data, count);
}

class DeviceImage : public testing::Test {
 protected:
  void SetUp() override {
    Messages.clear();
    SetMessageDlgHook(RecordMessage);
    LoadRealConfig(cfg, "EN");
    job->mode = MODE_CLONE;
    ScanMainWindow = nullptr;
    CloneTargetDir = CString::FromUtf8(target.path().string());
  }
  void TearDown() override {
    SetMessageDlgHook(nullptr);
    SetRecoverWriteFn(nullptr);
    SetLoadSavedScanHook(nullptr);
    RegisterMemoryDevice(path, nullptr);
    ReleaseAllSectorInfo();
    ForgetStoredDeepScanParam();
    RecoveryMode = MODE_DEEP;
    CloneTargetDir.Empty();
    ResetSoftCfgForTest();
  }
  // Every sector of the source says which sector it is.
  std::shared_ptr<MemoryDevice> MakeDevice(UINT64 sectors, UINT64 priorityBlock = 0) {
    source.assign(size_t(sectors) * 512, 0);
    for (UINT64 s = 0; s < sectors; ++s)
      std::snprintf(reinterpret_cast<char*>(&source[s * 512]), 32, "sector %llu", (unsigned long long)s);
    auto dev = std::make_shared<MemoryDevice>(source, "serial-img");
    RegisterMemoryDevice(path, dev);
    PartInfo src = MemorySource(path, sectors);
    job->source = src;
    DeepScanParam& p = job->param;
    p = DefaultDeepScanParam(src, MODE_CLONE);
    if (priorityBlock) {
      p.priorityStart = priorityBlock * kBlock;
      p.priorityCount = kBlock;
    }
    return dev;
  }
  bool Run() {
    state = SCAN_RUNNING;
    return StartDeepScan(job) && WaitScanEnd();
  }
  std::string Image(const char* name = "Disk.img") const {
    return cfgtest::ReadString((target.path() / name).string());
  }
  CString ImagePath(const char* name = "Disk.img") const {
    return CString::FromUtf8((target.path() / name).string());
  }

  cfgtest::TempDir cfg, target;
  std::string path = "mem:deviceimage";
  std::vector<uint8_t> source;
  std::shared_ptr<DeepScanJob> job = std::make_shared<DeepScanJob>();
  ScanState& state = job->state;
};

// The trailer's first line, and the second one (the data's size and the image's mark) checked
// apart: the mark is new for every image.
std::string TrailerLine(const std::string& trailer) {
  EXPECT_EQ(trailer.size(), CLONE_TRAILER_BYTES);
  const std::string text = trailer.substr(0, trailer.find('\0'));
  EXPECT_EQ(trailer.find_first_not_of('\0', text.size()), std::string::npos);
  const size_t line = text.find("\r\n");
  EXPECT_NE(line, std::string::npos);
  return text.substr(0, line);
}
// The image's trailer gives the size of its data and its mark, then how many sectors it holds
// no data for and their list's digest; its list (when one is expected) names the image by its
// length and that mark: the spans that follow, which the count and the digest are of.
void ExpectImageAndList(const std::string& image, const std::string& list, UINT64 dataBytes,
                        const std::string& spans) {
  ASSERT_EQ(image.size(), dataBytes + CLONE_TRAILER_BYTES);
  const std::string text = image.substr(dataBytes, image.find('\0', dataBytes) - dataBytes);
  std::smatch m;
  ASSERT_TRUE(std::regex_search(text, m,
                                std::regex("\r\nImage: ([0-9]+) bytes   Mark: ([0-9a-f]{16})\r\n"
                                           "Unread: ([0-9]+) sectors   List: (none|[0-9a-f]{32})$")))
      << text;
  EXPECT_EQ(m[1].str(), std::to_string(dataBytes));
  std::vector<SectorSpan> listed;
  std::istringstream lines(spans);
  for (SectorSpan s; lines >> s.first >> s.count;) listed.push_back(s);
  EXPECT_EQ("\r\nUnread: " + m[3].str() + " sectors   List: " + m[4].str(), ImageTrailerUnreadLine(listed));
  if (spans.empty()) return;
  EXPECT_EQ(list,
            "# Sectors this image holds no data for (zeros in the image): first sector, count\n"
            "unread-list 3\nimage " +
                std::to_string(image.size()) + " bytes, mark " + m[2].str() + "\n" + spans);
}

// Three whole blocks and a partial one; block 1 has a bad sector, block 3 is read first (a
// priority range), so the last block written is not the furthest.
TEST_F(DeviceImage, ImageHoldsEveryBlockAtItsPlaceFailedOnesAsZerosAndTheTrailerLast) {
  const UINT64 sectors = 3 * kBlock + 100;
  auto dev = MakeDevice(sectors, 3);
  const UINT64 bad = kBlock + 1000;
  dev->FailSector(bad);
  // A saved scan of the device would skip the blocks it analysed: an image never uses one.
  SetLoadSavedScanHook([](DeepScanJob&) { return SavedScanLoad::Loaded; });
  ASSERT_TRUE(Run());
  EXPECT_EQ(state.load(), SCAN_FINISHED);

  const std::string image = Image();
  ASSERT_EQ(image.size(), 4 * kBlockBytes + CLONE_TRAILER_BYTES);
  std::string expected(4 * kBlockBytes, '\0');
  std::memcpy(expected.data(), source.data(), source.size());
  // The failed block was read again in pieces: only the bad sector is zeros.
  std::memset(expected.data() + bad * 512, 0, 512);
  for (size_t b = 0; b < 4; ++b)
    EXPECT_TRUE(image.compare(b * kBlockBytes, kBlockBytes, expected, b * kBlockBytes, kBlockBytes) == 0)
        << "block " << b;
  // The sizes and the rate count sectors of the source: one failed sector is 512 bytes, not its
  // block.
  EXPECT_EQ(TrailerLine(image.substr(4 * kBlockBytes)),
            "Kestrin Disk Clone!   All: 24.05(MB)   OK: 24.05(MB)   Failed: 512(B)     Success Rate: 99%");

  // One end message, never the scan's wording, and the line after the summary says what really
  // did not read.
  ASSERT_EQ(Messages.size(), 1u);
  EXPECT_EQ(Messages[0],
            u"The image is finished!\n"
            u"Total: 24.05(MB)  Imaged: 24.05(MB)  Failed: 512(B)  Success rate: 99%\n"
            u"1 sectors (512(B)) of the medium could not be read; they are zeros in the image.\n"
            u"The sectors the image holds no data for are listed in " +
                ImagePath() +
                u".unread; a scan of the image reads them as unreadable.\n"
                u"To analyse the image file, use Disk image in the deep recovery of Vantomir Data Recovery.\n"
                u"Image file: " +
                ImagePath());
  // Beside the image, the one sector it holds no data for: a scan of the image reads it as
  // unreadable, never as the zeros written in its place.
  ExpectImageAndList(image, Image("Disk.img.unread"), 4 * kBlockBytes, std::to_string(bad) + " 1\n");
}

// A source off the block grid (a partition at sector 2048): the reader takes one block more than
// its length fills, and the totals count them all, so the imaged part never exceeds the total.
TEST_F(DeviceImage, ASourceOffTheBlockGridNeverImagesMoreThanItsTotal) {
  MakeDevice(3 * kBlock);
  PartInfo part = MemorySource(path, 3 * kBlock);
  part.firstSector = 2048;
  part.sectorCount = 2 * kBlock;
  job->source = part;
  job->param = DefaultDeepScanParam(part, MODE_CLONE);
  SetLoadSavedScanHook([](DeepScanJob&) { return SavedScanLoad::Loaded; });
  ASSERT_TRUE(Run());
  ASSERT_EQ(Messages.size(), 1u);
  EXPECT_TRUE(Messages[0].Str().starts_with(
      u"The image is finished!\nTotal: 16.00(MB)  Imaged: 16.00(MB)  Failed: 0(B)  Success rate: 100%"))
      << Messages[0].ToUtf8();
}

// The device goes away while it is imaged and nobody is there to reconnect it: the one end
// message says the image is not complete and where the medium was lost, and no success rate
// stands beside it, nor in the trailer. The block that found it gone at its first sectors holds
// nothing read; here the medium answers again for the block after it, so the image keeps a hole
// it lists beside itself.
TEST_F(DeviceImage, ADeviceLostDuringTheImageIsTold) {
  auto dev = MakeDevice(3 * kBlock);
  dev->FailSector(kBlock + 5, ENODEV);
  SetLoadSavedScanHook([](DeepScanJob&) { return SavedScanLoad::Loaded; });
  ASSERT_TRUE(Run());
  ASSERT_EQ(Messages.size(), 1u);
  EXPECT_EQ(Messages[0],
            u"The image is not complete: the medium was lost at 8.00(MB). The image file holds only what was "
            u"read, and ends where reading ended.\n"
            u"Total: 24.00(MB)  Imaged: 16.00(MB)  Failed: 0(B)\n"
            u"The sectors the image holds no data for are listed in " +
                ImagePath() +
                u".unread; a scan of the image reads them as unreadable.\n"
                u"The image file holds 25165824 bytes of data, then its 512-byte trailer.\n"
                u"Image file: " +
                ImagePath())
      << Messages[0].ToUtf8();
  const std::string image = Image();
  EXPECT_EQ(TrailerLine(image.substr(3 * kBlockBytes)),
            "Kestrin Disk Clone!   All: 24.00(MB)   OK: 16.00(MB)   Failed: 0(B)     Not complete: medium "
            "lost at 8.00(MB)");
  ExpectImageAndList(image, Image("Disk.img.unread"), 3 * kBlockBytes, "16384 16384\n");
}

// The medium is lost at a byte inside a block: every sector read before it is in the image, byte
// for byte, and the image ends with the last sector read; a sector cut by the loss is listed as
// not read. Nothing after it is written, and the sizes and the end message say so.
TEST_F(DeviceImage, AMediumLostInsideABlockKeepsEverySectorReadBeforeIt) {
  const struct {
    UINT64 lostAt;     // byte
    UINT64 dataBytes;  // the image's data
    const char* spans;
  } cases[] = {
      {kBlockBytes + 1000 * 512, kBlockBytes + 1000 * 512, ""},  // at a sector, inside a read unit
      {kBlockBytes + 1000 * 512 + 100, kBlockBytes + 1001 * 512, "17384 1\n"},
      {100, 512, "0 1\n"},  // in the first sector
      {0, 0, ""},           // before anything was read: the trailer alone
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.lostAt);
    Messages.clear();
    std::error_code ec;
    fs::remove(target.path() / "Disk.img", ec);
    fs::remove(target.path() / "Disk.img.unread", ec);
    auto dev = MakeDevice(3 * kBlock);
    dev->LoseFromByte(c.lostAt);
    SetLoadSavedScanHook([](DeepScanJob&) { return SavedScanLoad::Loaded; });
    ASSERT_TRUE(Run());
    const std::string image = Image();
    ASSERT_EQ(image.size(), c.dataBytes + CLONE_TRAILER_BYTES);
    const size_t whole = size_t(c.lostAt / 512 * 512);
    EXPECT_EQ(image.compare(0, whole, reinterpret_cast<const char*>(source.data()), whole), 0);
    EXPECT_EQ(image.find_first_not_of('\0', whole), c.dataBytes);  // a sector cut by the loss is zeros
    ExpectImageAndList(image, Image("Disk.img.unread"), c.dataBytes, c.spans);
    EXPECT_EQ(fs::exists(target.path() / "Disk.img.unread"), *c.spans != '\0');
    ASSERT_EQ(Messages.size(), 1u);
    EXPECT_NE(
        Messages[0].Str().find(u"The image file holds " +
                               CString::FromUtf8(std::to_string(c.dataBytes)).Str() + u" bytes of data"),
        std::u16string::npos)
        << Messages[0].ToUtf8();
    if (c.dataBytes == 0)
      EXPECT_NE(Messages[0].Str().find(u"The image holds no data"), std::u16string::npos)
          << Messages[0].ToUtf8();
    ReleaseAllSectorInfo();
  }
}

// Reads that come back empty from the second block on (a loop device detached under the image):
// the medium is lost there, as the end message and the trailer say, not read again sector by
// sector and imaged as unreadable zeros.
TEST_F(DeviceImage, AMediumThatReadsEmptyIsLostNotImagedAsUnreadable) {
  auto dev = MakeDevice(3 * kBlock);
  dev->DetachAfterBytes(kBlockBytes + 65536);
  SetLoadSavedScanHook([](DeepScanJob&) { return SavedScanLoad::Loaded; });
  ASSERT_TRUE(Run());
  size_t past = 0;
  for (const auto& [offset, length] : dev->Requests()) past += offset >= kBlockBytes ? 1 : 0;
  EXPECT_LT(past, 64u);
  // Lost in the second block's first reads: what was read before it is kept, nothing failed.
  const std::string image = Image();
  ASSERT_GE(image.size(), kBlockBytes + CLONE_TRAILER_BYTES);
  ASSERT_LT(image.size(), kBlockBytes + 65536 + CLONE_TRAILER_BYTES);
  const std::string trailer = TrailerLine(image.substr(image.size() - CLONE_TRAILER_BYTES));
  EXPECT_NE(trailer.find("Failed: 0(B)     Not complete: medium lost at 8.0"), std::string::npos) << trailer;
  ASSERT_EQ(Messages.size(), 1u);
  EXPECT_NE(Messages[0].Str().find(u"the medium was lost at 8.0"), std::u16string::npos)
      << Messages[0].ToUtf8();
}

// A whole device of one block; a file already called Disk.img is kept and the image takes a
// numbered name, which the message shows; a stale list of unread sectors of that name goes.
TEST_F(DeviceImage, AnExistingImageIsNeverReplaced) {
  cfgtest::WriteAll((target.path() / "Disk.img").string(), "an earlier image");
  // A list left beside a name the new image takes would make its sectors unreadable.
  cfgtest::WriteAll((target.path() / "Disk (1).img.unread").string(), "0 16384\n");
  MakeDevice(kBlock);
  ASSERT_TRUE(Run());
  EXPECT_EQ(Image(), "an earlier image");
  const std::string image = Image("Disk (1).img");
  ASSERT_EQ(image.size(), kBlockBytes + CLONE_TRAILER_BYTES);
  EXPECT_EQ(image.compare(0, kBlockBytes, std::string(source.begin(), source.end())), 0);
  EXPECT_FALSE(fs::exists(target.path() / "Disk (1).img.unread"));
  ASSERT_EQ(Messages.size(), 1u);
  const std::u16string tail = (u"Image file: " + ImagePath("Disk (1).img")).Str();
  EXPECT_TRUE(Messages[0].Str().ends_with(tail)) << Messages[0].ToUtf8();
}

TEST_F(DeviceImage, StopBeforeAnyBlockStillWritesTheTrailer) {
  auto dev = MakeDevice(4 * kBlock);
  dev->Stall(kScanReads);
  state = SCAN_RUNNING;
  ASSERT_TRUE(StartDeepScan(job));
  ASSERT_TRUE(WaitFor([&] { return dev->StalledReads() >= 1; }));
  state = SCAN_STOP;
  // The trailer comes before the job waits for the reader: release the read only then.
  ASSERT_TRUE(WaitFor([&] { return Image().size() == CLONE_TRAILER_BYTES; }));
  dev->ReleaseStall();
  ASSERT_TRUE(WaitScanEnd());
  EXPECT_EQ(state.load(), SCAN_STOP);
  EXPECT_EQ(TrailerLine(Image()),
            "Kestrin Disk Clone!   All: 32.00(MB)   OK: 0(B)   Failed: 0(B)     Success Rate: 100%");
  ExpectImageAndList(Image(), "", 0, "");
  // An image of nothing says so.
  ASSERT_EQ(Messages.size(), 1u);
  EXPECT_TRUE(Messages[0].Str().starts_with(
      u"The image was stopped!\nThe image holds no data: no sector of the medium was read into it.\n"
      u"Total: 32.00(MB)  Imaged: 0(B)  Failed: 0(B)"))
      << Messages[0].ToUtf8();
}

// A full target disk in the middle of a block and at the trailer: the job stops, says the image
// is incomplete, and never reports success.
TEST_F(DeviceImage, AFailedWriteEndsTheJobAsFailed) {
  const struct {
    int64_t budget;
    const char16_t* summary;
  } cases[] = {
      {int64_t(kBlockBytes) + 100, u"Total: 16.00(MB)  Imaged: 8.00(MB)  Failed: 0(B)"},
      {2 * int64_t(kBlockBytes) + 10, u"Total: 16.00(MB)  Imaged: 16.00(MB)  Failed: 0(B)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.budget);
    Messages.clear();
    std::error_code ec;
    fs::remove(target.path() / "Disk.img", ec);
    MakeDevice(2 * kBlock);
    WriteBudget = c.budget;
    SetRecoverWriteFn(WriteUntilFull);
    ASSERT_TRUE(Run());
    SetRecoverWriteFn(nullptr);
    EXPECT_EQ(state.load(), SCAN_STOP);
    // The image ends with the last block written whole: neither a block nor a trailer written
    // part of the way is left after it.
    EXPECT_EQ(Image().size(), size_t(c.budget) / kBlockBytes * kBlockBytes);
    ASSERT_EQ(Messages.size(), 1u);
    const std::u16string text = Messages[0].Str();
    EXPECT_TRUE(
        text.starts_with(u"The image file could not be written (No space left on device). "
                         u"The image is not complete.\n"))
        << Messages[0].ToUtf8();
    EXPECT_NE(text.find(c.summary), std::u16string::npos) << Messages[0].ToUtf8();
    EXPECT_EQ(text.find(u"finished"), std::u16string::npos);
    // All data written and then the trailer refused is still no success.
    EXPECT_EQ(text.find(u"Success rate"), std::u16string::npos) << Messages[0].ToUtf8();
    ReleaseAllSectorInfo();
  }
}

// The block read first (a priority range) is written and the next one fails: the image still ends
// with its trailer, which says it is not complete and counts the blocks it holds no data for, as
// its list names them; a scan of it reads them as unreadable. When the trailer cannot be written
// either, the end message says the image cannot show what it lacks.
TEST_F(DeviceImage, AFailedWriteStillEndsTheImageWithWhatItLacks) {
  for (const bool allFail : {false, true}) {
    SCOPED_TRACE(allFail);
    Messages.clear();
    std::error_code ec;
    fs::remove(target.path() / "Disk.img", ec);
    fs::remove(target.path() / "Disk.img.unread", ec);
    MakeDevice(3 * kBlock, 2);
    BlockWrites = 0;
    FailBlockAt = 1;
    FailAfter = allFail;
    BlockFailed = false;
    SetRecoverWriteFn(WriteFailingABlock);
    ASSERT_TRUE(Run());
    SetRecoverWriteFn(nullptr);
    EXPECT_EQ(state.load(), SCAN_STOP);
    ASSERT_EQ(Messages.size(), 1u);
    const std::u16string text = Messages[0].Str();
    EXPECT_TRUE(text.starts_with(u"The image file could not be written (No space left on device)."))
        << Messages[0].ToUtf8();
    const bool untold = text.find(u"The image cannot show what it lacks") != std::u16string::npos;
    EXPECT_EQ(untold, allFail) << Messages[0].ToUtf8();
    const std::string image = Image();
    if (allFail) {
      EXPECT_EQ(image.size(), 3 * kBlockBytes);
      continue;
    }
    EXPECT_EQ(TrailerLine(image.substr(3 * kBlockBytes)),
              "Kestrin Disk Clone!   All: 24.00(MB)   OK: 8.00(MB)   Failed: 0(B)     Not complete: writing "
              "failed at 0(B)");
    ExpectImageAndList(image, Image("Disk.img.unread"), 3 * kBlockBytes,
                       "0 " + std::to_string(2 * kBlock) + "\n");
    DeviceHandle h;
    ASSERT_TRUE(OpenDeviceFile(ImagePath(), h, TRUE));
    std::vector<uint8_t> sector(512);
    EXPECT_FALSE(ReadSectors(h, sector.data(), 5, 1));
    EXPECT_TRUE(ReadSectors(h, sector.data(), 2 * kBlock + 5, 1));
    CloseDevice(h);
    ReleaseAllSectorInfo();
  }
}

// A target that fills up exactly with the image's first two blocks: the room set aside before
// reading still takes the trailer, which says the image is not complete. Needs a file system of
// its own (a small tmpfs), so it is passed over where mounting one is not allowed.
TEST_F(DeviceImage, AFullTargetStillTakesTheTrailer) {
  const fs::path mnt = target.path() / "full";
  fs::create_directories(mnt);
  if (mount("tmpfs", mnt.c_str(), "tmpfs", 0, "size=16m") != 0)
    GTEST_SKIP() << "a tmpfs cannot be mounted here: " << std::strerror(errno);
  struct Unmount {
    const fs::path& at;
    ~Unmount() { umount2(at.c_str(), MNT_DETACH); }
  } unmount{mnt};
  MakeDevice(3 * kBlock);
  CloneTargetDir = CString::FromUtf8(mnt.string());
  ASSERT_TRUE(Run());
  EXPECT_EQ(state.load(), SCAN_STOP);
  const std::string image = cfgtest::ReadString((mnt / "Disk.img").string());
  ASSERT_GE(image.size(), CLONE_TRAILER_BYTES);
  const UINT64 data = image.size() - CLONE_TRAILER_BYTES;
  EXPECT_EQ(data % kBlockBytes, 0u);
  EXPECT_TRUE(TrailerLine(image.substr(data))
                  .ends_with("Not complete: writing failed at " + GetSizeText(data).ToUtf8()))
      << TrailerLine(image.substr(data));
  EXPECT_EQ(image.compare(0, data, std::string(source.begin(), source.begin() + long(data))), 0);
}

// An image stopped before a sector was read says it holds no data, and gives no rate of success
// (nothing was read that could have succeeded).
TEST_F(DeviceImage, AnImageStoppedBeforeAnyReadGivesNoSuccessRate) {
  CloneOutcome out;
  out.imagePath = (target.path() / "Disk.img").string();
  out.record.totalSectors = 4096;
  for (const bool stopped : {true, false}) {
    const std::u16string text = CloneEndMessage(out, stopped).Str();
    EXPECT_NE(text.find(GetLangText(u"CloneNothingRead").Str()), std::u16string::npos);
    EXPECT_EQ(text.find(u"Success rate"), std::u16string::npos) << CString(text).ToUtf8();
  }
}

// The folder is checked before anything is created: one on the source device, one that cannot
// be compared because the source's device node has gone, a missing one and none chosen.
TEST_F(DeviceImage, ATargetOnTheSourceIsRefused) {
  struct stat st;
  ASSERT_EQ(stat(target.path().c_str(), &st), 0);
  const fs::path node = cfg.path() / "source-disk";
  const bool haveNode = major(st.st_dev) != 0 && mknod(node.c_str(), S_IFBLK | 0600, st.st_dev) == 0;
  const struct {
    std::string device;
    const char* folder;
    const char16_t* message;
  } cases[] = {
      {node.string(), nullptr,
       u"The target folder is on the drive being recovered. Please choose another drive."},
      {"/dev/no-such-disk-here", nullptr,
       u"The target folder is on the drive being recovered. Please choose another drive."},
      {"mem:deviceimage", "/no-such-folder-here", u"The target folder does not exist."},
      {"mem:deviceimage", "", u"Please choose a target folder."},
  };
  for (const auto& c : cases) {
    if (c.device == node.string() && !haveNode) continue;  // no block device behind the folder here
    SCOPED_TRACE(c.device);
    PartInfo src = MemorySource(c.device, 4 * kBlock);
    if (c.folder) CloneTargetDir = CString::FromUtf8(c.folder);
    ScanState s{SCAN_RUNNING};
    ScanRun run;
    const CloneOutcome out = WriteDiskImage(run, &s, src);
    EXPECT_NE(out.result, DWORD(CLONE_DONE));
    EXPECT_EQ(s.load(), SCAN_STOP);  // the reader ends too
    EXPECT_EQ(CloneEndMessage(out, true), c.message);
    EXPECT_EQ(std::distance(fs::directory_iterator(target.path()), fs::directory_iterator()), 0);
  }
  if (!haveNode) GTEST_SKIP() << "no block device node could be made for the target's device";
}

TEST(DeviceImageTotals, BlocksSizesAndRates) {
  // The blocks the reader takes, as the imaged and failed ones are counted.
  EXPECT_EQ(CloneTotalBlocks(16384), 1u);
  EXPECT_EQ(CloneTotalBlocks(1000000), 62u);
  EXPECT_EQ(CloneTotalBlocks(16385), 2u);
  EXPECT_EQ(CloneTotalBlocks(0), 1u);
  // 20,000 whole blocks: counted in 8 MiB blocks, not in slots of 8 MiB and a sector.
  EXPECT_EQ(CloneTotalBlocks(20000 * UINT64(16384)), 20000u);
  // A 512 MiB partition at sector 2048 touches 65 blocks.
  EXPECT_EQ(CloneTotalBlocks(1048576, 2048), 65u);

  // The sizes and the rate count sectors: 587 failed of a gibibyte are 293.50(KB), not a block.
  const struct {
    UINT64 ok, failed, total;
    const char* trailer;
    DWORD percent;
  } cases[] = {
      {0, 0, 16384, "Kestrin Disk Clone!   All: 8.00(MB)   OK: 0(B)   Failed: 0(B)     Success Rate: 100%",
       0},
      {0, 1000000, 1000000,
       "Kestrin Disk Clone!   All: 488.28(MB)   OK: 0(B)   Failed: 488.28(MB)     Success Rate: 0%", 100},
      {2097152 - 587, 587, 2097152,
       "Kestrin Disk Clone!   All: 1.00(GB)   OK: 1023.71(MB)   Failed: 293.50(KB)     Success Rate: 99%",
       100},
      {32768, 16384, 65536,
       "Kestrin Disk Clone!   All: 32.00(MB)   OK: 16.00(MB)   Failed: 8.00(MB)     Success Rate: 66%", 75},
  };
  for (const auto& c : cases) {
    CloneProgress r{};
    r.kind = PROGRESS_CLONE;
    r.okSectors = c.ok;
    r.failedSectors = c.failed;
    r.totalSectors = c.total;
    EXPECT_EQ(CloneTrailerText(r).ToUtf8(), c.trailer);
    CString summary, rate;
    DWORD percent = 999;
    EXPECT_TRUE(GetCloneProgressText(r, summary, rate, &percent));
    EXPECT_EQ(percent, c.percent) << c.trailer;
  }
}

// Every text the image job shows exists in every language, with the same conversions in the
// same order (a mismatch would misread the arguments).
TEST(DeviceImageTexts, EveryLanguageHasThemWithTheSameConversions) {
  const char16_t* keys[] = {u"CloneFinish",
                            u"CloneStop",
                            u"CloneSummary",
                            u"CloneAnalyse",
                            u"ClonePath",
                            u"CloneCreateErr",
                            u"CloneWriteErr",
                            u"SaveDirInRecoverPart",
                            u"SaveDirErr",
                            u"NeedSaveDir",
                            u"LsSourceLost",
                            u"LsImageFileLost",
                            u"CloneSourceLost",
                            u"CloneSummaryShort",
                            u"CloneSectorsUnreadable",
                            u"CloneUnreadListed",
                            u"CloneNothingRead",
                            u"CloneDataSize",
                            u"ImageHoldsNothing",
                            u"LsUnreadListIgnored",
                            u"LsImageUnreadUnknown",
                            u"LsUnreadWhyMissing",
                            u"LsUnreadWhyNotOwn",
                            u"LsUnreadWhyAltered",
                            u"LsUnreadWhyNotFile",
                            u"LsUnreadWhyTooLarge",
                            u"LsUnreadWhyBad",
                            u"LsUnreadAmount",
                            u"LsUnreadAmountOne",
                            u"LsUnreadAmountFailed",
                            u"LsUnreadAmountUnknown",
                            u"LsUnreadListEarlier",
                            u"CloneLacksUntold",
                            u"CloneLacksUntoldListed",
                            u"ScanSectorsMayLack",
                            u"ScanSectorsMayLackOne"};
  const std::regex conversion("%[-+ #0-9.]*[a-zA-Z%]");
  std::map<std::u16string, std::string> first;
  for (const char* language : {"EN", "CN"}) {
    SCOPED_TRACE(language);
    cfgtest::TempDir dir;
    LoadRealConfig(dir, language);
    for (const char16_t* key : keys) {
      const std::string text = GetLangText(key).ToUtf8();
      EXPECT_FALSE(text.empty()) << CString(key).ToUtf8();
      std::string convs;
      for (std::sregex_iterator i(text.begin(), text.end(), conversion), e; i != e; ++i) convs += i->str();
      auto [it, added] = first.emplace(key, convs);
      EXPECT_EQ(it->second, convs) << CString(key).ToUtf8();
    }
  }
  ResetSoftCfgForTest();
}

}  // namespace
