// The expected media: a later open of the scanned source, or of the node a listed volume is read
// from, must find the same identity and the same bytes at the printed sectors. Memory devices
// stand for sticks and card readers, image files for content changed under an open descriptor,
// and (where the machine allows) a loop device for another image attached at the same node.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "core/config.h"
#include "core/scanshared.h"
#include "platform/byteorder.h"
#include "sources/device.h"
#include "sources/mediumprint.h"
#include "support/files.h"
#include "support/tempdir.h"
#include "support/tools.h"

namespace {

constexpr uint64_t kSectors = 20000;
constexpr uint64_t kVolumeBoot = 2048;  // a found volume's boot sector, off the fixed places
constexpr uint64_t kUnprinted = 1000;

std::vector<uint8_t> NumberedSectors(uint64_t sectors) {
  std::vector<uint8_t> bytes(sectors * 512);
  for (uint64_t s = 0; s < sectors; ++s) PutLe64(&bytes[s * 512], s);
  return bytes;
}

std::vector<uint8_t> Altered(std::vector<uint8_t> bytes, uint64_t sector) {
  bytes[sector * 512 + 100] ^= 0xFF;
  return bytes;
}

// The place near the middle that the print of a medium of kSectors holds.
uint64_t MiddlePlace() { return MediumPrintPlaces(kSectors * 512, false)[3]; }

PartInfo SourceOn(const char* path, uint64_t sectors) {
  PartInfo p;
  p.devicePath = CString::FromUtf8(path);
  p.caption = u"Card";
  p.sectorCount = sectors;
  p.deviceSectors = sectors;
  return p;
}

// Whether an open of the source for the job succeeds; a refusal must be a lost device.
bool OpensForTheJob(const PartInfo& source) {
  ScanSourceLost = 0;
  DeviceHandle again;
  const bool opened = OpenDevice(source, again) != FALSE;
  EXPECT_EQ(ScanSourceLost.load(), opened ? 0u : 1u);
  if (!opened) {
    EXPECT_EQ(LastReadError.load(), DWORD(DEVERR_NO_SUCH_DEVICE));
  }
  DeviceHandle present;
  EXPECT_TRUE(OpenPresentDevice(source, present)) << "the device list still sees what is there";
  return opened;
}

// A card reader: every card answers the reader's serial, and all cards here are the same size.
class ExpectedMediaTest : public ::testing::Test {
 protected:
  void SetUp() override {
    bytes = NumberedSectors(kSectors);
    reader = std::make_shared<MemoryDevice>(bytes, "READER-1");
    RegisterMemoryDevice("mem:reader", reader);
    source = SourceOn("mem:reader", kSectors);
    ScanSourceLost = 0;
  }
  void TearDown() override {
    ForgetExpectedMedia();
    ReadUnit = 256;
    RegisterMemoryDevice("mem:reader", nullptr);
    RegisterMemoryDevice("mem:reader1", nullptr);
  }
  // What the scan does when it first opens its source.
  void ScanOpens(bool addVolumeBoot) {
    BeginSourceJob(source, MODE_DEEP);
    DeviceHandle h;
    ASSERT_TRUE(OpenDevice(source, h));
    ExpectScanSource(h);
    if (addVolumeBoot) {
      EXPECT_TRUE(ExpectSectorOnMedium(h, kVolumeBoot));
    }
  }

  std::vector<uint8_t> bytes;
  std::shared_ptr<MemoryDevice> reader;
  PartInfo source;
};

TEST_F(ExpectedMediaTest, AnotherCardOfTheSameSizeAndSerialIsALostDevice) {
  const struct {
    const char* what;
    std::vector<uint8_t> card;
    bool opens;
  } cases[] = {
      {"the same card back", bytes, true},
      {"other bytes in sector 0", Altered(bytes, 0), false},
      {"other bytes in sector 2", Altered(bytes, 2), false},
      {"other bytes near the middle", Altered(bytes, MiddlePlace()), false},
      {"other bytes in the last sector", Altered(bytes, kSectors - 1), false},
      {"other bytes in the found volume's boot sector", Altered(bytes, kVolumeBoot), false},
      {"other bytes where the print does not look", Altered(bytes, kUnprinted), true},
  };
  ScanOpens(true);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    reader->Replug(c.card, "READER-1");
    EXPECT_EQ(OpensForTheJob(source), c.opens);
    DeviceHandle file;
    EXPECT_EQ(OpenDeviceFile(source.devicePath, file, TRUE) != FALSE, c.opens);
  }
}

// Checking the medium is not reading it for the job: nothing counted, no read error left behind,
// and a printed sector that no longer reads (a failing card) proves no other card.
TEST_F(ExpectedMediaTest, PrintReadsAreNotTheJobsReads) {
  ScanOpens(true);
  const uint32_t other = OtherReadCount, otherFailed = OtherReadFailCount;
  LastReadError = DEVERR_NONE;
  reader->FailSector(0, EIO);
  reader->FailSector(kVolumeBoot, EIO);
  EXPECT_TRUE(OpensForTheJob(source));
  DeviceHandle h;
  ASSERT_TRUE(OpenDevice(source, h));
  EXPECT_TRUE(MediumUnchanged(h));
  EXPECT_EQ(OtherReadCount - other, 0u);
  EXPECT_EQ(OtherReadFailCount - otherFailed, 0u);
  EXPECT_EQ(LastReadError.load(), DWORD(DEVERR_NONE));
  EXPECT_EQ(ScanSourceLost.load(), 0u);
}

// A medium the system has mounted writable is printed at its head only: its middle and end may be
// file data that the system rewrites while we read.
TEST_F(ExpectedMediaTest, AMediumMountedWritableIsPrintedAtItsHeadOnly) {
  reader->SetWritableMount(true);
  ScanOpens(false);
  reader->Replug(Altered(Altered(bytes, MiddlePlace()), kSectors - 1), "READER-1");
  EXPECT_TRUE(OpensForTheJob(source));
  reader->Replug(Altered(bytes, 1), "READER-1");
  EXPECT_FALSE(OpensForTheJob(source));
}

// A volume listed from its own node (the partition of the scanned disk) is checked the same way,
// at its fixed places and at the boot sector it is listed by.
TEST_F(ExpectedMediaTest, APartitionNodeAVolumeIsReadFromIsCheckedToo) {
  constexpr uint64_t kPartSectors = 16000, kBoot = 63;
  const std::vector<uint8_t> partBytes(bytes.begin() + 2048 * 512,
                                       bytes.begin() + (2048 + kPartSectors) * 512);
  auto node = std::make_shared<MemoryDevice>(partBytes, "READER-1");
  RegisterMemoryDevice("mem:reader1", node);
  const PartInfo volume = SourceOn("mem:reader1", kPartSectors);
  ScanOpens(false);
  {
    DeviceHandle hp;
    ASSERT_TRUE(OpenDevice(volume, hp));
    EXPECT_TRUE(ExpectVolumeDevice(hp, kBoot));
  }
  const struct {
    const char* what;
    std::vector<uint8_t> part;
    bool opens;
  } cases[] = {
      {"the same partition", partBytes, true},
      {"other bytes in its sector 0", Altered(partBytes, 0), false},
      {"other bytes in the volume's boot sector", Altered(partBytes, kBoot), false},
      {"other bytes in its last sector", Altered(partBytes, kPartSectors - 1), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    node->Replug(c.part, "READER-1");
    EXPECT_EQ(OpensForTheJob(volume), c.opens);
  }
  // Gone is lost for it as for the source.
  node->Replug(partBytes, "READER-1");
  DeviceHandle hp;
  ASSERT_TRUE(OpenDevice(volume, hp));
  ScanSourceLost = 0;
  NoteSourceGone(volume.devicePath);
  EXPECT_EQ(ScanSourceLost.load(), 1u);
  // Registered again through a handle on another card: refused, the first card stays expected.
  node->Replug(Altered(partBytes, 0), "READER-1");
  DeviceHandle other;
  ASSERT_TRUE(OpenPresentDevice(volume, other));
  EXPECT_FALSE(ExpectVolumeDevice(other, kBoot));
  EXPECT_FALSE(OpensForTheJob(volume));
}

TEST_F(ExpectedMediaTest, ANewSourceChoiceForgetsTheOldExpectations) {
  auto node = std::make_shared<MemoryDevice>(bytes, "READER-1");
  RegisterMemoryDevice("mem:reader1", node);
  const PartInfo volume = SourceOn("mem:reader1", kSectors);
  ScanOpens(true);
  DeviceHandle hp;
  ASSERT_TRUE(OpenDevice(volume, hp));
  ASSERT_TRUE(ExpectVolumeDevice(hp, kVolumeBoot));
  reader->Replug(Altered(bytes, 0), "READER-1");
  node->Replug(Altered(bytes, 0), "READER-1");
  ASSERT_FALSE(OpensForTheJob(source));
  ASSERT_FALSE(OpensForTheJob(volume));
  BeginSourceJob(source, MODE_DEEP);
  EXPECT_EQ(ScanSourceLost.load(), 0u);
  EXPECT_TRUE(OpensForTheJob(source));
  EXPECT_TRUE(OpensForTheJob(volume));
  EXPECT_FALSE(ScanSourceIdentity().IsKnown());
  DeviceHandle h;
  ASSERT_TRUE(OpenDevice(source, h));
  EXPECT_FALSE(ExpectSectorOnMedium(h, kVolumeBoot)) << "nothing is expected at the path any more";
}

// Image files: the print is read through the page cache like any read of the file, so bytes
// changed under an open descriptor show; another file at the same path is another medium even
// with the same bytes.
class ExpectedImageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir.str().empty());
    bytes = NumberedSectors(4096);
    testsupport::WriteAll(path, bytes);
    source = SourceOn(path.c_str(), 4096);
    source.kind = PART_KIND_IMAGE;
    BeginSourceJob(source, MODE_DEEP);
    ASSERT_TRUE(OpenDevice(source, h));
    ExpectScanSource(h);
    ScanSourceLost = 0;
  }
  void TearDown() override {
    ForgetExpectedMedia();
    ReadUnit = 256;
  }
  // Another file with the same bytes takes the path; made beside it first, so it cannot be given
  // the old file's inode number.
  void ReplaceFile() {
    testsupport::WriteAll(path + ".new", bytes);
    ASSERT_EQ(::rename((path + ".new").c_str(), path.c_str()), 0);
  }
  // Writes one byte into the file in place (same inode), as another program may.
  void Poke(uint64_t offset, uint8_t value) {
    int fd = ::open(path.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::pwrite(fd, &value, 1, off_t(offset)), 1);
    ::close(fd);
  }

  testsupport::TempDir dir{"vantomir-expected"};
  std::string path = dir / "card.img";
  std::vector<uint8_t> bytes;
  PartInfo source;
  DeviceHandle h;
};

TEST_F(ExpectedImageTest, ContentChangedUnderAnOpenHandleIsNoticed) {
  const uint64_t middle = MediumPrintPlaces(4096 * 512, false)[3];
  const struct {
    const char* what;
    uint64_t offset;
    bool unchanged;
  } cases[] = {
      {"a byte where the print does not look", 700 * 512 + 9, true},
      {"a byte of sector 1", 512 + 9, false},
      {"a byte near the middle", middle * 512 + 9, false},
      {"a byte of the last sector", 4095 * 512 + 9, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScanSourceLost = 0;
    Poke(c.offset, 0xEE);
    EXPECT_EQ(MediumUnchanged(h) != FALSE, c.unchanged);
    EXPECT_EQ(ScanSourceLost.load(), c.unchanged ? 0u : 1u);
    Poke(c.offset, bytes[c.offset]);
    EXPECT_TRUE(MediumUnchanged(h)) << "the bytes are back";
  }
  // A handle on a path nobody expects has nothing to compare.
  DeviceHandle memory;
  ASSERT_TRUE(OpenMemoryDevice(bytes, u"mem:unexpected", memory));
  EXPECT_TRUE(MediumUnchanged(memory));
}

TEST_F(ExpectedImageTest, AnotherFileWithTheSameBytesAtThePathIsLost) {
  EXPECT_TRUE(OpensForTheJob(source));
  CloseDevice(h);
  ReplaceFile();
  EXPECT_FALSE(OpensForTheJob(source));
}

// The user is told of a lost image file as of a file to put back, of anything else as of a device
// to connect again, by what the job found at the path, whatever is there now; a medium found
// replaced as lost for good.
TEST_F(ExpectedImageTest, ALostImageFileIsNamedAsAFileADeviceAsADevice) {
  SetCfgValue(LangTable, u"LsImageFileLost", u"file %s");
  SetCfgValue(LangTable, u"LsSourceLost", u"device %s");
  SetCfgValue(LangTable, u"LsImageFileChanged", u"changed file %s");
  SetCfgValue(LangTable, u"LsSourceReplaced", u"replaced device %s");
  LangTableLoaded = TRUE;
  auto card = std::make_shared<MemoryDevice>(bytes, "CARD-1");
  RegisterMemoryDevice("mem:card", card);
  DeviceHandle onCard;
  ASSERT_TRUE(OpenDevice(SourceOn("mem:card", 4096), onCard));
  ASSERT_TRUE(ExpectVolumeDevice(onCard, 0));
  CloseDevice(onCard);
  card->Unplug();
  const std::string gone = dir / "gone.img";
  const struct {
    const char* what;
    std::string path;
    std::function<void()> change;
    const char16_t* prefix;
  } cases[] = {
      {"the scanned image file, changed", path, [this] { Poke(512 + 9, 0xEE); }, u"file "},
      {"the scanned image file, replaced", path, [this] { ReplaceFile(); }, u"file "},
      {"the scanned image file, moved away", path,
       [this] { ::rename(path.c_str(), (path + ".away").c_str()); }, u"file "},
      {"an expected device, unplugged", "mem:card", [] {}, u"device "},
      {"an unexpected device node that is gone", "/dev/vantomir-no-such-disk", [] {}, u"device "},
      {"an unexpected file that is gone", gone, [] {}, u"file "},
      {"the scanned image file, found rewritten", path,
       [this] { NoteMediumReplaced(CString::FromUtf8(path)); }, u"changed file "},
      {"an expected device, found replaced", "mem:card", [] { NoteMediumReplaced(u"mem:card"); },
       u"replaced device "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    c.change();
    const CString named = CString::FromUtf8(c.path);
    EXPECT_EQ(SourceLostText(named), CString(c.prefix) + named);
  }
  RegisterMemoryDevice("mem:card", nullptr);
}

// A loop device: another image of the same size attached at the same node, under the same path,
// is another medium, whatever its bytes. Needs root and a free loop device.
TEST_F(ExpectedImageTest, AnotherImageAttachedToTheLoopDeviceIsLost) {
  if (::geteuid() != 0 || !testsupport::HaveTool("losetup"))
    GTEST_SKIP() << "needs root and losetup to attach a loop device";
  const std::string loop = testsupport::ShellOutput("losetup -f --show '" + path + "'");
  const std::string node = loop.substr(0, loop.find_last_not_of(" \n") + 1);
  if (node.empty()) GTEST_SKIP() << "losetup could not attach a loop device here";
  // Detaches only while the node is ours: once given up, another program may attach to it.
  struct Detach {
    std::string node;
    bool ours = true;
    ~Detach() {
      if (ours) testsupport::Shell("losetup -d " + node);
    }
  } detach{node};
  PartInfo loopSource = SourceOn(node.c_str(), 4096);
  BeginSourceJob(loopSource, MODE_DEEP);
  {
    DeviceHandle lh;
    ASSERT_TRUE(OpenDevice(loopSource, lh));
    ExpectScanSource(lh);
  }
  EXPECT_TRUE(OpensForTheJob(loopSource));
  // Detached, the file replaced by another holding the same bytes, attached again at the node.
  CloseDevice(h);
  detach.ours = false;
  ASSERT_TRUE(testsupport::Shell("losetup -d " + node));
  ReplaceFile();
  if (!testsupport::Shell("losetup " + node + " '" + path + "'"))
    GTEST_SKIP() << "the loop device was taken meanwhile";
  detach.ours = true;
  EXPECT_FALSE(OpensForTheJob(loopSource));
}

}  // namespace
