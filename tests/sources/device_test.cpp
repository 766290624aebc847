// Sector reads over a memory device with injected faults, over image files, and (where the
// machine allows) over loop devices.

#include "sources/device.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "core/scanshared.h"
#include "platform/byteorder.h"
#include "platform/msgdlg.h"
#include "sources/imagemarks.h"
#include "support/files.h"
#include "support/tempdir.h"
#include "support/tools.h"

namespace {

// Every sector starts with its own sector number (u64 LE), so misplaced data shows.
std::vector<uint8_t> NumberedSectors(uint64_t sectors, uint64_t salt = 0) {
  std::vector<uint8_t> bytes(sectors * 512);
  for (uint64_t s = 0; s < sectors; ++s) {
    PutLe64(&bytes[s * 512], s + salt);
    bytes[s * 512 + 8] = 0xA5;
  }
  return bytes;
}

uint64_t SectorTag(const std::vector<uint8_t>& buf, size_t i) { return Le64(&buf[i * 512]); }

bool AllZero(const std::vector<uint8_t>& buf, size_t fromSector, size_t toSector) {
  for (size_t i = fromSector * 512; i < toSector * 512; ++i)
    if (buf[i]) return false;
  return true;
}

std::function<BOOL()> g_prompt;
int g_prompts = 0;
BOOL TestPrompt(const CString&, const CString&, const CString&) {
  ++g_prompts;
  return g_prompt ? g_prompt() : FALSE;
}

class MemoryDeviceTest : public ::testing::Test {
 protected:
  static constexpr uint64_t kSectors = 40000;

  void SetUp() override {
    dev = std::make_shared<MemoryDevice>(NumberedSectors(kSectors), "SERIAL-A");
    RegisterMemoryDevice("mem:dev0", dev);
    source.devicePath = u"mem:dev0";
    source.caption = u"Stick";
    source.sectorCount = kSectors;
    source.deviceSectors = kSectors;
    source.isUsb = 1;
    ASSERT_TRUE(OpenDevice(source, h));
    h.scanCounts = &counts;
    ReadUnit = 2048;
    SetReadWaitLimits(0, 0);
    g_prompt = nullptr;
    g_prompts = 0;
    oldHook = SetMessageDlgHook(TestPrompt);
    dev->ClearRequests();
    Snapshot();
  }
  void TearDown() override {
    dev->ReleaseStall();
    SetMessageDlgHook(oldHook);
    SetReadWaitLimits(0, 0);
    RegisterMemoryDevice("mem:dev0", nullptr);
    ReadUnit = 256;
  }
  void Snapshot() {
    scan0 = counts.blockReads;
    scanFail0 = counts.blockReadFails;
    other0 = OtherReadCount;
    otherFail0 = OtherReadFailCount;
  }
  // Counted calls since the snapshot: {scan, scan failed, other, other failed}.
  std::vector<uint32_t> Counted() const {
    return {counts.blockReads - scan0, counts.blockReadFails - scanFail0, OtherReadCount - other0,
            OtherReadFailCount - otherFail0};
  }

  std::shared_ptr<MemoryDevice> dev;
  PartInfo source;
  DeviceHandle h;
  ScanReadCounts counts;  // the handle reads as a scan's does
  MessageDlgHook oldHook = nullptr;
  uint32_t scan0 = 0, scanFail0 = 0, other0 = 0, otherFail0 = 0;
};

TEST_F(MemoryDeviceTest, SplitsReadsIntoRequestsOfTheReadUnit) {
  struct Case {
    DWORD unit;
    uint64_t first;
    DWORD count;
    std::vector<size_t> requestSectors;
  };
  const Case cases[] = {
      {2048, 7, 5000, {2048, 2048, 904}},
      {256, 100, 512, {256, 256}},
      {64, 0, 1, {1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "unit " << c.unit << " count " << c.count);
    ReadUnit = c.unit;
    dev->ClearRequests();
    std::vector<uint8_t> buf(size_t(c.count) * 512 + 1);  // odd size: the caller's buffer need not be aligned
    ASSERT_TRUE(ReadSectors(h, buf.data() + 1, c.first, c.count));
    std::vector<uint8_t> got(buf.begin() + 1, buf.end());
    auto requests = dev->Requests();
    ASSERT_EQ(requests.size(), c.requestSectors.size());
    uint64_t offset = c.first * 512;
    for (size_t i = 0; i < requests.size(); ++i) {
      EXPECT_EQ(requests[i].first, offset);
      EXPECT_EQ(requests[i].second, c.requestSectors[i] * 512);
      offset += requests[i].second;
    }
    for (DWORD s = 0; s < c.count; ++s) ASSERT_EQ(SectorTag(got, s), c.first + s);
  }
}

TEST_F(MemoryDeviceTest, ClampsAtTheLastSectorAndZeroFills) {
  const uint64_t last = kSectors - 1;
  ASSERT_EQ(h.lastSector, last);

  std::vector<uint8_t> buf(10 * 512, 0xEE);
  EXPECT_TRUE(ReadSectors(h, buf.data(), last - 3, 10));
  for (size_t i = 0; i < 4; ++i) EXPECT_EQ(SectorTag(buf, i), last - 3 + i);
  EXPECT_TRUE(AllZero(buf, 4, 10));
  EXPECT_EQ(Counted(), (std::vector<uint32_t>{0, 0, 1, 0}));

  std::vector<uint8_t> one(512, 0xEE);
  EXPECT_TRUE(ReadSectors(h, one.data(), last, 1));
  EXPECT_EQ(SectorTag(one, 0), last);

  Snapshot();
  dev->ClearRequests();
  std::fill(one.begin(), one.end(), 0xEE);
  EXPECT_FALSE(ReadSectors(h, one.data(), last + 1, 1));
  EXPECT_TRUE(AllZero(one, 0, 1));
  EXPECT_TRUE(dev->Requests().empty());
  EXPECT_EQ(Counted(), (std::vector<uint32_t>{0, 0, 0, 0}));
}

TEST_F(MemoryDeviceTest, CountsScanBlocksOnlyWhenUnclamped) {
  std::vector<uint8_t> buf(size_t(SCAN_BLOCK_SECTORS) * 512);
  EXPECT_TRUE(ReadSectors(h, buf.data(), 0, SCAN_BLOCK_SECTORS));
  EXPECT_EQ(Counted(), (std::vector<uint32_t>{1, 0, 0, 0}));
  Snapshot();
  EXPECT_TRUE(ReadSectors(h, buf.data(), kSectors - 100, SCAN_BLOCK_SECTORS));  // clamped to 100
  EXPECT_EQ(Counted(), (std::vector<uint32_t>{0, 0, 1, 0}));
}

TEST_F(MemoryDeviceTest, CountZeroReadsNothing) {
  std::vector<uint8_t> buf(512, 0xEE);
  EXPECT_TRUE(ReadSectors(h, buf.data(), 5, 0));
  EXPECT_TRUE(ReadSectors(h, buf.data(), 0, 0));
  EXPECT_TRUE(dev->Requests().empty());
  EXPECT_EQ(buf[0], 0xEE);  // a zero-length buffer is not written
  EXPECT_EQ(Counted(), (std::vector<uint32_t>{0, 0, 0, 0}));
}

TEST_F(MemoryDeviceTest, SparseSectorsReadAsZerosEvenWhenClosed) {
  CloseDevice(h);
  std::vector<uint8_t> buf(3 * 512, 0xEE);
  EXPECT_TRUE(ReadSectors(h, buf.data(), SPARSE_SECTOR_BASE, 3));
  EXPECT_TRUE(AllZero(buf, 0, 3));
  EXPECT_EQ(Counted(), (std::vector<uint32_t>{0, 0, 0, 0}));
}

TEST_F(MemoryDeviceTest, FailedRequestEndsTheReadAndIsCounted) {
  dev->FailSector(2048 + 10);
  ReadUnit = 2048;
  std::vector<uint8_t> buf(5000 * 512, 0xEE);
  EXPECT_FALSE(ReadSectors(h, buf.data(), 0, 5000));
  EXPECT_EQ(SectorTag(buf, 2047), 2047u);  // the first request landed
  EXPECT_TRUE(AllZero(buf, 2048, 5000));   // zeros from the failed request on
  EXPECT_EQ(dev->Requests().size(), 2u);   // nothing read after the failure
  EXPECT_EQ(LastReadError.load(), DWORD(DEVERR_CRC));
  EXPECT_EQ(ReadErrorSeen.load(), 1u);
  EXPECT_EQ(Counted(), (std::vector<uint32_t>{0, 0, 1, 1}));
}

// Waits until a released read of sector 0 has reached the medium; the medium copies under the
// lock that Requests() takes, so its bytes are in place once it is listed. False after a minute.
bool ReachedTheMedium(const MemoryDevice& dev) {
  for (int i = 0; i < 30000; ++i) {
    for (const auto& request : dev.Requests())
      if (request.first == 0) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return false;
}

TEST_F(MemoryDeviceTest, StalledRequestTimesOutAndNeverWritesTheCallersBuffer) {
  SetReadWaitLimits(100, 100);
  dev->Stall();
  std::vector<uint8_t> buf(8 * 512);
  EXPECT_FALSE(ReadSectors(h, buf.data(), 0, 8));
  EXPECT_EQ(LastReadError.load(), DWORD(DEVERR_IO_INCOMPLETE));
  EXPECT_TRUE(AllZero(buf, 0, 8));
  EXPECT_EQ(Counted(), (std::vector<uint32_t>{0, 0, 1, 1}));

  // The abandoned read completes later; the caller's memory keeps what the caller put there.
  std::fill(buf.begin(), buf.end(), 0x5C);
  dev->ReleaseStall();
  ASSERT_TRUE(ReachedTheMedium(*dev));

  // The next read goes to a fresh request and succeeds (with the usual waits: a loaded machine
  // may take longer than the short ones above).
  SetReadWaitLimits(0, 0);
  std::vector<uint8_t> fresh(2 * 512);
  EXPECT_TRUE(ReadSectors(h, fresh.data(), 9, 2));
  EXPECT_EQ(SectorTag(fresh, 1), 10u);
  for (uint8_t b : buf) ASSERT_EQ(b, 0x5C);
}

// A buffer the reads land in directly, aligned as unbuffered reads need, filled with 0xEE.
std::shared_ptr<BYTE> LentBuffer(size_t bytes) {
  void* p = nullptr;
  EXPECT_EQ(::posix_memalign(&p, kIoAlign, bytes), 0);
  std::memset(p, 0xEE, bytes);
  return std::shared_ptr<BYTE>(static_cast<BYTE*>(p), [](BYTE* b) { std::free(b); });
}

std::vector<uint8_t> Bytes(const std::shared_ptr<BYTE>& b, size_t n) { return {b.get(), b.get() + n}; }

TEST_F(MemoryDeviceTest, LentBufferReadsSeveralUnitsAtOnceLikeReadSectors) {
  // Units in flight together: whole, clamped at the end, and a failure in the third unit (what
  // was read before it stays, zeros from it on).
  struct Case {
    uint64_t first;
    DWORD count;
    uint64_t badSector;  // 0: none
    bool ok;
    size_t goodSectors;
  };
  const Case cases[] = {
      {7, 5000, 0, true, 5000},
      {kSectors - 3000, 5000, 0, true, 3000},
      {0, 9000, 2 * 2048 + 5, false, 2 * 2048},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "first " << c.first << " count " << c.count);
    if (c.badSector) dev->FailSector(c.badSector);
    const size_t bytes = size_t(c.count) * 512;
    std::shared_ptr<BYTE> buf = LentBuffer(bytes);
    BYTE* const before = buf.get();
    EXPECT_EQ(ReadSectorsInto(h, buf, bytes, c.first, c.count), c.ok ? TRUE : FALSE);
    EXPECT_EQ(buf.get(), before);  // nothing was abandoned: the same buffer
    const std::vector<uint8_t> got = Bytes(buf, bytes);
    for (size_t s = 0; s < c.goodSectors; ++s) ASSERT_EQ(SectorTag(got, s), c.first + s) << s;
    EXPECT_TRUE(AllZero(got, c.goodSectors, c.count));
  }
}

TEST_F(MemoryDeviceTest, LentBufferGoesWithAnAbandonedReadAndTheCallerGetsAFreshOne) {
  SetReadWaitLimits(100, 100);
  dev->Stall();
  const size_t bytes = 4 * 2048 * 512;
  std::shared_ptr<BYTE> buf = LentBuffer(bytes);
  std::shared_ptr<BYTE> old = buf;
  EXPECT_FALSE(ReadSectorsInto(h, buf, bytes, 0, 4 * 2048));
  EXPECT_EQ(LastReadError.load(), DWORD(DEVERR_IO_INCOMPLETE));
  ASSERT_NE(buf.get(), old.get());
  EXPECT_TRUE(AllZero(Bytes(buf, bytes), 0, 4 * 2048));

  // The late reads land in the old buffer, never in the one the caller holds now.
  dev->ReleaseStall();
  ASSERT_TRUE(ReachedTheMedium(*dev));
  EXPECT_TRUE(AllZero(Bytes(buf, bytes), 0, 4 * 2048));
  EXPECT_EQ(SectorTag(Bytes(old, bytes), 0), 0u);
  EXPECT_EQ(Bytes(old, bytes)[8], 0xA5);

  // The fresh buffer reads normally, with the usual waits.
  SetReadWaitLimits(0, 0);
  EXPECT_TRUE(ReadSectorsInto(h, buf, bytes, 100, 2048));
  EXPECT_EQ(SectorTag(Bytes(buf, 512), 0), 100u);
}

TEST_F(MemoryDeviceTest, VanishedDeviceIsGoneAndNotCounted) {
  dev->Unplug();
  std::vector<uint8_t> buf(512);
  EXPECT_FALSE(ReadSectors(h, buf.data(), 0, 1));
  EXPECT_TRUE(IsDeviceGoneError(LastReadError));
  EXPECT_EQ(Counted(), (std::vector<uint32_t>{0, 0, 0, 0}));
}

// A read that fails before the medium's end asks whether the medium is still there: one opened
// already 0 bytes long (a loop device detached before the job opened it, while its source still
// says how long it was), or one whose backing file was cut short under it, fails the read as gone
// and is not counted as unreadable; a bad sector on a medium that is all there is no loss.
TEST_F(MemoryDeviceTest, AReadThatFailsAsksWhetherTheMediumIsStillThere) {
  const struct {
    const char* what;
    std::function<void(MemoryDevice&)> fault;
    bool gone;
  } cases[] = {
      {"0 bytes long at the open",
       [](MemoryDevice& d) {
         d.DetachAfterBytes(0);
         uint8_t sector[512];
         OpenByteSource("mem:dev0", true, nullptr)->ReadAt(sector, sizeof sector, 0);
       },
       true},
      {"its backing file cut short", [](MemoryDevice& d) { d.CutTo(3000 * 512); }, true},
      {"a bad sector", [](MemoryDevice& d) { d.FailSector(3100); }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    dev->Replug(NumberedSectors(kSectors), "SERIAL-A");
    c.fault(*dev);
    DeviceHandle opened;
    ASSERT_TRUE(OpenDevice(source, opened));
    ScanSourceLost = 0;
    Snapshot();
    std::vector<uint8_t> buf(2048 * 512);
    EXPECT_FALSE(ReadSectors(opened, buf.data(), 2048, 2048));
    EXPECT_EQ(IsDeviceGoneError(LastReadError.load()) != FALSE, c.gone);
    EXPECT_EQ(Counted(), (std::vector<uint32_t>{0, 0, c.gone ? 0u : 1u, c.gone ? 0u : 1u}));
  }
}

// A re-read steps over a stretch that fails throughout with ever longer steps and comes back for
// its edges: far fewer reads than sectors, yet every readable sector around a bad stretch, and
// between two bad sectors, is read, and only the bad ones are zeros and unreadable.
TEST_F(MemoryDeviceTest, AFailingStretchCostsAFewReadsAndItsEdgesStillRead) {
  constexpr UINT64 kFirst = 1000;
  constexpr DWORD kCount = SCAN_BLOCK_SECTORS;
  const struct {
    const char* what;
    std::vector<SectorSpan> bad;
    size_t maxReads;
  } cases[] = {
      {"the whole range", {{kFirst, kCount}}, 64},
      {"a long stretch inside", {{kFirst + 1000, 13000}}, 1000},
      {"two sectors apart", {{kFirst + 300, 1}, {kFirst + 900, 1}}, 2000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    dev->Replug(NumberedSectors(kSectors), "SERIAL-A");
    for (const SectorSpan& span : c.bad)
      for (UINT64 s = span.first; s < span.first + span.count; ++s) dev->FailSector(s);
    DeviceHandle opened;
    ASSERT_TRUE(OpenDevice(source, opened));
    dev->ClearRequests();
    std::vector<uint8_t> buf(size_t(kCount) * 512, 0xEE);
    const RereadOutcome r = RereadInPieces(opened, buf.data(), kFirst, kCount);
    EXPECT_LT(dev->Requests().size(), c.maxReads);
    EXPECT_FALSE(r.deviceGone);
    ASSERT_EQ(r.unreadSpans.size(), c.bad.size());
    UINT64 bad = 0;
    for (size_t i = 0; i < c.bad.size(); ++i) {
      EXPECT_EQ(r.unreadSpans[i].first, c.bad[i].first);
      EXPECT_EQ(r.unreadSpans[i].count, c.bad[i].count);
      bad += c.bad[i].count;
    }
    EXPECT_EQ(r.unreadable, bad);
    EXPECT_EQ(r.leadingRead, DWORD(c.bad[0].first - kFirst));
    for (DWORD k = 0; k < kCount; ++k) {
      const bool isBad = std::any_of(c.bad.begin(), c.bad.end(), [&](const SectorSpan& s) {
        return kFirst + k >= s.first && kFirst + k < s.first + s.count;
      });
      if (isBad ? !AllZero(buf, k, k + 1) : SectorTag(buf, k) != kFirst + k) {
        ADD_FAILURE() << "sector " << kFirst + k << (isBad ? " is not zeros" : " was not read");
        break;
      }
    }
  }
}

TEST_F(MemoryDeviceTest, RetryReconnectsTheSameMedium) {
  BeginSourceJob(source, RecoveryMode.load());
  dev->Unplug();
  g_prompt = [&] {
    dev->Replug(NumberedSectors(kSectors), "SERIAL-A");
    return TRUE;
  };
  std::vector<uint8_t> buf(4 * 512);
  EXPECT_TRUE(ReadSectorsRetry(h, buf.data(), 100, 4));
  EXPECT_EQ(g_prompts, 1);
  EXPECT_EQ(SectorTag(buf, 3), 103u);
  EXPECT_EQ(h.gaveUp, 0u);
}

TEST_F(MemoryDeviceTest, RetryRefusesADifferentMedium) {
  BeginSourceJob(source, RecoveryMode.load());
  dev->Unplug();
  // First answer: another stick appears under the same name. Second answer: the user gives up.
  g_prompt = [&] {
    if (g_prompts == 1) {
      dev->Replug(NumberedSectors(kSectors, 1000000), "SERIAL-B");
      return TRUE;
    }
    return FALSE;
  };
  std::vector<uint8_t> buf(512, 0xEE);
  EXPECT_FALSE(ReadSectorsRetry(h, buf.data(), 5, 1));
  EXPECT_EQ(g_prompts, 2);
  EXPECT_TRUE(AllZero(buf, 0, 1));
  EXPECT_EQ(h.gaveUp, 1u);

  // Given up: later reads fail at once, without asking again.
  EXPECT_FALSE(ReadSectorsRetry(h, buf.data(), 5, 1));
  EXPECT_EQ(g_prompts, 2);
}

TEST_F(MemoryDeviceTest, OpenRetryAsksOnlyForUsbSources) {
  dev->Unplug();
  DeviceHandle other;
  source.isUsb = 0;
  EXPECT_FALSE(OpenDeviceRetry(source, other));
  EXPECT_EQ(g_prompts, 0);

  source.isUsb = 1;
  g_prompt = [&] {
    dev->Replug(NumberedSectors(kSectors), "SERIAL-A");
    return TRUE;
  };
  EXPECT_TRUE(OpenDeviceRetry(source, other));
  EXPECT_EQ(g_prompts, 1);
}

TEST_F(MemoryDeviceTest, UsbcSectorIsSkipped) {
  std::vector<uint8_t> bytes = NumberedSectors(64);
  std::memcpy(&bytes[5 * 512], "USBC", 4);
  dev->Replug(bytes, "SERIAL-A");
  ASSERT_TRUE(OpenDevice(source, h));
  EXPECT_TRUE(IsUsbcSector(h, 5));
  EXPECT_FALSE(IsUsbcSector(h, 6));
  std::vector<uint8_t> buf(2 * 512);
  EXPECT_TRUE(ReadSectorsSkipUsbc(h, buf.data(), 5, 2));
  EXPECT_EQ(SectorTag(buf, 0), 6u);
  EXPECT_EQ(SectorTag(buf, 1), 7u);
  EXPECT_TRUE(ReadSectorsSkipUsbc(h, buf.data(), 3, 1));
  EXPECT_EQ(SectorTag(buf, 0), 3u);
}

TEST_F(MemoryDeviceTest, LastSectorFollowsSourceDeviceAndMedium) {
  struct Case {
    uint64_t first, count, deviceSectors, expectedLast;
  };
  const Case cases[] = {
      {100, 50, 0, 149},                          // a range inside the medium
      {100, 50, 30000, 29999},                    // may read on to the device's end
      {0, UNKNOWN_END_SECTORS, 0, kSectors - 1},  // open-ended: the medium's end
      {0, 90000, 0, kSectors - 1},                // never past the medium
  };
  for (const Case& c : cases) {
    PartInfo p = source;
    p.firstSector = c.first;
    p.sectorCount = c.count;
    p.deviceSectors = c.deviceSectors;
    DeviceHandle d;
    ASSERT_TRUE(OpenDevice(p, d));
    EXPECT_EQ(d.lastSector, c.expectedLast) << c.first << "+" << c.count;
  }
  DeviceHandle mem;
  ASSERT_TRUE(OpenMemoryDevice({}, u"empty", mem));
  EXPECT_EQ(mem.lastSector, UINT64(~0ull));  // no length, no bound
}

TEST(ScanSource, ChoosesTheReadUnit) {
  struct Case {
    int mode;
    DWORD usb;
    uint64_t deviceSectors;
    DWORD unit;
    DWORD kind = PART_KIND_DISK;
  };
  const Case cases[] = {
      {MODE_DEEP, 0, 1000, 2048},
      {MODE_DEEP, 1, USB_SMALL_DEVICE_SECTORS - 1, 256},
      {MODE_DEEP, 1, USB_SMALL_DEVICE_SECTORS, 2048},
      {MODE_CLONE, 1, 1000, 64},
      // A small image file is flagged as USB but reads in the disk's unit.
      {MODE_DEEP, 1, 1000, 2048, PART_KIND_IMAGE},
  };
  for (const Case& c : cases) {
    PartInfo p;
    p.isUsb = c.usb;
    p.kind = c.kind;
    p.deviceSectors = c.deviceSectors;
    p.caption = u"x";
    BeginSourceJob(p, c.mode);
    EXPECT_EQ(ReadUnit.load(), c.unit);
  }
  ReadUnit = 256;
}

// Image files and loop devices: what O_DIRECT reads must equal the file's bytes.
class RealFileTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(dir.empty()); }
  void TearDown() override {
    if (!loop.empty()) testsupport::Shell("losetup -d " + loop);
  }
  std::string WriteImage(const std::string& name, const std::vector<uint8_t>& bytes) {
    std::string path = dir + "/" + name;
    testsupport::WriteAll(path, bytes);
    return path;
  }
  testsupport::TempDir folder{"vantomir-dev"};
  std::string dir = folder.str(), loop;
};

TEST_F(RealFileTest, ImageFileReadsMatchTheFile) {
  std::vector<uint8_t> bytes = NumberedSectors(3000);
  std::string path = WriteImage("disk.img", bytes);
  DeviceHandle h;
  ASSERT_TRUE(OpenDeviceFile(CString::FromUtf8(path), h, TRUE));
  EXPECT_EQ(h.lastSector, 2999u);
  ReadUnit = 256;
  std::vector<uint8_t> buf(700 * 512 + 3);
  ASSERT_TRUE(ReadSectors(h, buf.data() + 3, 1001, 700));
  EXPECT_EQ(std::memcmp(buf.data() + 3, &bytes[1001 * 512], 700 * 512), 0);
  CloseDevice(h);

  std::string empty = WriteImage("empty.img", {});
  ASSERT_TRUE(OpenDeviceFile(CString::FromUtf8(empty), h, TRUE));
  EXPECT_EQ(h.lastSector, UINT64(~0ull));
  EXPECT_FALSE(ReadSectors(h, buf.data(), 0, 1));
  EXPECT_EQ(LastReadError.load(), DWORD(DEVERR_HANDLE_EOF));
}

// Bytes of an image file that the page cache holds are read on the caller's thread; a read
// that runs past the end, or of a source that cannot tell, goes to a read worker instead.
TEST_F(RealFileTest, CachedBytesAreReadWithoutAWorker) {
  std::vector<uint8_t> bytes = NumberedSectors(64, 3);
  std::string path = WriteImage("cached.img", bytes);
  DeviceHandle h;
  ASSERT_TRUE(OpenDeviceFile(CString::FromUtf8(path), h, TRUE));
  std::vector<uint8_t> buf(4 * 512, 0xEE);
  ASSERT_EQ(h.handle->ReadCachedAt(buf.data(), buf.size(), 10 * 512), int64_t(buf.size()));
  EXPECT_EQ(std::memcmp(buf.data(), &bytes[10 * 512], buf.size()), 0);
  EXPECT_EQ(h.handle->ReadCachedAt(buf.data(), buf.size(), 62 * 512), -EAGAIN);
  EXPECT_EQ(MakeMemoryByteSource(bytes)->ReadCachedAt(buf.data(), 512, 0), -EAGAIN);
  CloseDevice(h);
}

// Regular files read the next unit ahead; what lands in the buffer is the same as one unit at a
// time, and sectors past the end read as zeros.
TEST_F(RealFileTest, ReadAheadOfImageFilesGivesTheSameBytes) {
  std::vector<uint8_t> bytes = NumberedSectors(3000, 7);
  std::string path = WriteImage("ahead.img", bytes);
  DeviceHandle h;
  ASSERT_TRUE(OpenDeviceFile(CString::FromUtf8(path), h, TRUE));
  ASSERT_TRUE(h.handle->AllowsReadAhead());
  struct Case {
    DWORD unit;
    UINT64 first;
    DWORD count;
  };
  const Case cases[] = {{7, 0, 3000},   {256, 17, 1000}, {1, 5, 3},
                        {64, 2990, 30}, {3, 2999, 4},    {100, 100, 100}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.unit << " " << c.first << " " << c.count);
    ReadUnit = c.unit;
    std::vector<uint8_t> buf(size_t(c.count) * 512, 0xEE);
    ASSERT_TRUE(ReadSectors(h, buf.data(), c.first, c.count));
    const size_t inside = size_t(std::min<UINT64>(c.count, 3000 - c.first)) * 512;
    EXPECT_EQ(std::memcmp(buf.data(), &bytes[c.first * 512], inside), 0);
    EXPECT_TRUE(
        std::all_of(buf.begin() + std::ptrdiff_t(inside), buf.end(), [](uint8_t b) { return b == 0; }));
  }
  ReadUnit = 256;
  CloseDevice(h);
}

TEST_F(RealFileTest, MissingFileFailsToOpen) {
  DeviceHandle h;
  EXPECT_FALSE(OpenDeviceFile(CString::FromUtf8(dir + "/none.img"), h, TRUE));
  EXPECT_FALSE(h.IsOpen());
}

TEST_F(RealFileTest, LoopDeviceWithFourKiBSectorsReadsThroughTheBounce) {
  if (::geteuid() != 0 || !testsupport::HaveTool("losetup"))
    GTEST_SKIP() << "needs root and losetup to attach a loop device";
  std::vector<uint8_t> bytes = NumberedSectors(8192);
  std::string path = WriteImage("disk4k.img", bytes);
  loop = TrimBlanks(testsupport::ShellOutput("losetup -f --show --sector-size 4096 " + path));
  if (loop.empty()) GTEST_SKIP() << "losetup could not attach a loop device here";

  DeviceHandle h;
  ASSERT_TRUE(OpenDeviceFile(CString::FromUtf8(loop), h, TRUE));
  EXPECT_EQ(h.lastSector, 8191u);
  ReadUnit = 2048;
  // Odd sector numbers and counts are not whole 4 KiB blocks.
  std::vector<uint8_t> buf(13 * 512);
  ASSERT_TRUE(ReadSectors(h, buf.data(), 4093, 13));
  EXPECT_EQ(std::memcmp(buf.data(), &bytes[4093 * 512], 13 * 512), 0);
  ASSERT_TRUE(ReadSectors(h, buf.data(), 8191, 1));
  EXPECT_EQ(SectorTag(buf, 0), 8191u);

  // A block device is never opened for writing.
  DeviceHandle w;
  EXPECT_FALSE(OpenDeviceFile(CString::FromUtf8(loop), w, FALSE));
}

// A real loop device: one detached while nothing held it open is still there, 0 bytes long, and
// one whose backing file was cut keeps its size and fails every read past the cut. Either way the
// first read that fails finds the medium gone.
TEST_F(RealFileTest, ALoopDeviceDetachedOrCutShortIsGoneAtItsFirstFailedRead) {
  if (::geteuid() != 0 || !testsupport::HaveTool("losetup") || !testsupport::HaveTool("truncate"))
    GTEST_SKIP() << "needs root and losetup to attach a loop device";
  const std::string path = WriteImage("cut.img", NumberedSectors(4096));
  // The file a loop node is attached to now; empty while it is detached.
  const auto backing = [](const std::string& node) {
    std::ifstream in("/sys/block/" + node.substr(node.rfind('/') + 1) + "/loop/backing_file");
    std::string file;
    std::getline(in, file);
    return file;
  };
  for (const char* fault : {"detach", "cut"}) {
    SCOPED_TRACE(fault);
    // A node detached is free for anyone: another test attaching a loop device at the same moment
    // may take it, and then it reads that test's file. That try proves nothing and is made again.
    for (int attempt = 0;; ++attempt) {
      testsupport::WriteAll(path, NumberedSectors(4096));
      loop = TrimBlanks(testsupport::ShellOutput("losetup -f --show " + path));
      if (loop.empty()) GTEST_SKIP() << "losetup could not attach a loop device here";
      PartInfo source;
      source.devicePath = CString::FromUtf8(loop);
      source.sectorCount = source.deviceSectors = 4096;
      if (std::string(fault) == "detach") {
        ASSERT_TRUE(testsupport::Shell("losetup -d " + loop));
      } else {
        ASSERT_TRUE(testsupport::Shell("truncate -s 1M " + path));
      }
      // A detach that finds another opener (a probe of the new device) ends when that one closes,
      // and the node opens again only then.
      DeviceHandle h;
      for (int i = 0; i < 1000 && !OpenDevice(source, h); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      ASSERT_TRUE(h.IsOpen());
      std::vector<uint8_t> buf(256 * 512);
      const BOOL read = ReadSectors(h, buf.data(), 3000, 256);
      const DWORD error = LastReadError.load();
      const UINT64 last = h.lastSector;
      CloseDevice(h);
      const std::string now = backing(loop);
      // Read from another file (whatever was attached for that moment), attached to one now, or
      // still ours: another opener (a probe, another test's search for a free node) held the node
      // and put the detach off past the read.
      const bool taken = (read && SectorTag(buf, 0) != 3000) || !now.empty();
      if (std::string(fault) == "detach" && taken && attempt < 10) {
        if (now == path) testsupport::Shell("losetup -d " + loop + " 2>/dev/null");
        loop.clear();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        continue;
      }
      EXPECT_EQ(last, 4095u);
      EXPECT_FALSE(read);
      EXPECT_TRUE(IsDeviceGoneError(error));
      testsupport::Shell("losetup -d " + loop + " 2>/dev/null");
      loop.clear();
      break;
    }
  }
}

}  // namespace

// The medium a job's scan read: every later open of that path for the job must find it again.
// Another stick of the same size, or the path gone to 0 bytes, is refused as a lost device and
// marks the job's source lost; the device list still sees what is there now, and a new job
// takes the medium as it finds it.
TEST_F(MemoryDeviceTest, TheJobsSourceMustBeTheMediumItsScanRead) {
  BeginSourceJob(source, RecoveryMode.load());
  ExpectScanSource(h);
  const struct {
    const char* what;
    std::vector<uint8_t> bytes;
    const char* serial;
    bool same;
  } cases[] = {
      {"the same medium back", NumberedSectors(kSectors), "SERIAL-A", true},
      {"another medium of the same size", NumberedSectors(kSectors), "SERIAL-B", false},
      {"0 bytes long", {}, "SERIAL-A", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScanSourceLost = 0;
    dev->Replug(c.bytes, c.serial);
    DeviceHandle again;
    EXPECT_EQ(OpenDevice(source, again) != FALSE, c.same);
    EXPECT_EQ(OpenDeviceFile(source.devicePath, again, TRUE) != FALSE, c.same);
    EXPECT_EQ(ScanSourceLost.load(), c.same ? 0u : 1u);
    if (!c.same) {
      EXPECT_TRUE(IsDeviceGoneError(LastReadError.load()));
    }
    DeviceHandle present;
    EXPECT_TRUE(OpenPresentDevice(source, present));
  }
  // A new job starts from what is there.
  BeginSourceJob(source, RecoveryMode.load());
  DeviceHandle fresh;
  EXPECT_TRUE(OpenDevice(source, fresh));
  EXPECT_EQ(ScanSourceLost.load(), 0u);
}
