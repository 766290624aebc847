// Reading found files: extents by file system, resident data, and piecewise device reads.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "platform/byteorder.h"
#include "scan/founddata.h"
#include "sources/device.h"
#include "sources/devicesource.h"
#include "sources/storetestutil.h"

namespace {

using storetest::Add;

// Flattens an extent list to (first sector, sector count) pairs so that a whole result can be
// compared with one EXPECT_EQ.
std::vector<std::pair<UINT64, UINT64>> Pairs(const RunExtentList& l) {
  std::vector<std::pair<UINT64, UINT64>> out;
  for (const RunExtent& e : l) out.push_back({e.firstSector, e.sectorCount});
  return out;
}

TEST(GetFileDataRuns, RefusedEntriesAndSingleExtents) {
  storetest::LoadConfig();
  storetest::OwnedPart p;
  p.fsCode = FS_FOUNDFILES;
  p.AddStandardFolders();
  Add(p, 300, 5, KIND_FILE, u"one.jpg", 1, 0, 0, 777);
  Add(p, 301, 5, KIND_FILE, u"zero.jpg", 0, 0, 0, 778);
  Add(p, 302, 5, KIND_FILE, u"hidden.jpg", 10, 0, 0, 779);
  p.GetFile(302, TRUE)->flags |= FILE_HIDDEN;
  Add(p, 303, 5, KIND_FILE, u"x", 10, 0, 0, 780);
  MemFree(p.GetFile(303, TRUE)->name);
  p.GetFile(303, TRUE)->name = nullptr;
  RunExtentList out;
  // Index 0, an index past the last added one, a hidden file and a file whose name was freed to
  // null are all refused.
  EXPECT_FALSE(GetFileDataRuns(p, 0, out));
  EXPECT_FALSE(GetFileDataRuns(p, p.NextIndex(), out));
  EXPECT_FALSE(GetFileDataRuns(p, 302, out));
  EXPECT_FALSE(GetFileDataRuns(p, 303, out));
  ASSERT_TRUE(GetFileDataRuns(p, 300, out));
  EXPECT_EQ(Pairs(out), (std::vector<std::pair<UINT64, UINT64>>{{777, 1}}));
  // A zero size still yields one extent, with a sector count of 0, rather than a refusal.
  ASSERT_TRUE(GetFileDataRuns(p, 301, out));
  EXPECT_EQ(Pairs(out), (std::vector<std::pair<UINT64, UINT64>>{{778, 0}}));

  // A rebuilt exFAT volume lists sectors relative to its own start.
  p.fsCode = FS_EXFAT_REBUILT;
  // Only the rebuilt exFAT code adds the volume start: 1000000 + 777 gives 1000777. With no file
  // system code the same file is refused.
  p.firstSector = 1000000;
  ASSERT_TRUE(GetFileDataRuns(p, 300, out));
  EXPECT_EQ(out[0].firstSector, 1000777u);
  p.fsCode = FS_NONE;
  EXPECT_FALSE(GetFileDataRuns(p, 300, out));
}

TEST(GetFileDataRuns, OwnRunPairsAreTrimmedAndNeverStartAtSectorZero) {
  storetest::LoadConfig();
  storetest::OwnedPart p;
  p.fsCode = FS_NTFS;
  p.AddStandardFolders();
  // Index-record style: a byte size where the sector count belongs.
  Add(p, 40, 5, KIND_DELETED_FILE, u"indx.doc", 5000, 0, 0, 0);
  Add(p, 41, 5, KIND_DELETED_FILE, u"nowhere.doc", 5000, 0, 0, 0);
  for (DWORD index : {40u, 41u}) {
    FileInfo* f = p.GetFile(index, TRUE);
    f->extra = static_cast<BYTE*>(MemAlloc(16, 1));
    f->extraLength = 16;
    // Record 40 gets start 123456 and record 41 gets start 0. Both store 5000 where a sector count
    // belongs, and it is trimmed to the file size in sectors: 5000 / 512 rounds up to 10. A run at
    // sector 0 is refused and leaves the list empty.
    PutLe64(f->extra, index == 40 ? 123456 : 0);
    PutLe64(f->extra + 8, 5000);
    f->flags |= FILE_RUNPAIRS;
  }
  RunExtentList out;
  ASSERT_TRUE(GetFileDataRuns(p, 40, out));
  EXPECT_EQ(Pairs(out), (std::vector<std::pair<UINT64, UINT64>>{{123456, 10}}));
  EXPECT_FALSE(GetFileDataRuns(p, 41, out));
  EXPECT_TRUE(out.empty());
}

TEST(GetFileDataRuns, NtfsRunsFromClusterZeroAreRead) {
  // The boot file's data is the volume's first cluster: on a volume at the device's start that
  // is sector 0, and it must be read, not refused as an unplaced run.
  storetest::LoadConfig();
  storetest::OwnedPart p;
  p.fsCode = FS_NTFS;
  // Sets 8 sectors per cluster in the NTFS boot sector, so the run's sector count below is in
  // units of 8.
  p.bootSector[13] = 8;
  p.AddStandardFolders();
  Add(p, 7, 5, KIND_FILE, u"$Boot", 8192, 0, 0, 0);
  FileInfo* f = p.GetFile(7, TRUE);
  const BYTE runs[] = {0x11, 0x02, 0x00, 0x00};
  f->extra = static_cast<BYTE*>(MemAlloc(sizeof(runs), 1));
  std::memcpy(f->extra, runs, sizeof(runs));
  f->extraLength = sizeof(runs);
  RunExtentList out;
  ASSERT_TRUE(GetFileDataRuns(p, 7, out));
  EXPECT_EQ(Pairs(out), (std::vector<std::pair<UINT64, UINT64>>{{0, 16}}));
  // A resident file whose record is unknown (sector 0) has nothing to read.
  Add(p, 70, 5, KIND_FILE, u"small.txt", 100, 0, 0, 0);
  p.GetFile(70, TRUE)->flags |= FILE_RESIDENT;
  EXPECT_FALSE(GetFileDataRuns(p, 70, out));
}

TEST(ExfatClustersToExtents, MergesAndComputesIn64Bits) {
  PartInfo p;
  p.fsCode = FS_EXFAT;
  p.firstSector = 2048;
  // The cluster heap starts 4096 sectors into the volume, and a cluster shift of 3 gives 8 sectors
  // per cluster. Clusters start counting at 2, so 5 to 7 merge into sector 2048 + 4096 + 3*8 for
  // 24 sectors, and cluster 10 is 8*8 further on.
  PutLe32(p.bootSector + 88, 4096);
  p.bootSector[109] = 3;  // 8 sectors per cluster
  RunExtentList out;
  ASSERT_TRUE(ExfatClustersToExtents(p, {5, 6, 7, 10}, out));
  EXPECT_EQ(Pairs(out),
            (std::vector<std::pair<UINT64, UINT64>>{{2048 + 4096 + 24, 24}, {2048 + 4096 + 64, 8}}));

  // Past 2 TiB into the heap: 32 MiB clusters.
  p.bootSector[109] = 16;
  out.clear();
  // With shift 16, cluster 70000 is 69998 * 65536 sectors into the heap, which is larger than 32
  // bits can hold.
  ASSERT_TRUE(ExfatClustersToExtents(p, {70000}, out));
  EXPECT_EQ(out[0].firstSector, 2048u + 4096u + UINT64(69998) * 65536u);

  out.clear();
  // Cluster 1 is below the first data cluster and fails the whole list. A shift of 40 is refused
  // as well.
  EXPECT_FALSE(ExfatClustersToExtents(p, {5, 1}, out));
  EXPECT_TRUE(out.empty());
  p.bootSector[109] = 40;
  EXPECT_FALSE(ExfatClustersToExtents(p, {5}, out));
}

class DeviceReads : public ::testing::Test {
 protected:
  std::shared_ptr<MemoryDevice> medium;
  DeviceHandle device;
  static constexpr UINT64 kSectors = 30000;
  // Mixes each byte offset with its sector number, so a byte read from the wrong sector or the
  // wrong offset shows up as a mismatch.
  static BYTE Pattern(UINT64 byte) { return BYTE((byte * 13 + byte / 512) & 0xFF); }
  void SetUp() override {
    std::vector<uint8_t> bytes(kSectors * 512);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = Pattern(i);
    // An MFT record at sector 100: a $STANDARD_INFORMATION stand-in, then a 300-byte
    // resident $DATA; one at sector 200 whose first attribute has length 0.
    BYTE* r = bytes.data() + 100 * 512;
    // The attribute list starts at 56. A 24-byte type 0x10 attribute comes first, then a type 0x80
    // attribute at 80, 328 bytes long, whose 300-byte value sits at 80 + 24 = 104. 0xFFFFFFFF at
    // 80 + 328 ends the list.
    std::memset(r, 0, 1024);
    std::memcpy(r, "FILE", 4);
    PutLe16(r + 20, 56);
    PutLe32(r + 56, 0x10);
    PutLe32(r + 60, 24);
    PutLe32(r + 80, 0x80);
    PutLe32(r + 84, 328);
    PutLe32(r + 96, 300);
    PutLe16(r + 100, 24);
    for (int i = 0; i < 300; ++i) r[104 + i] = BYTE(i * 3);
    PutLe32(r + 408, 0xFFFFFFFF);
    BYTE* z = bytes.data() + 200 * 512;
    std::memset(z, 0, 1024);
    std::memcpy(z, "FILE", 4);
    PutLe16(z + 20, 56);
    PutLe32(z + 56, 0x10);
    // The device is registered under the same path that OpenDeviceFile then opens. TearDown closes
    // the handle before it unregisters the path.
    medium = std::make_shared<MemoryDevice>(bytes, "data");
    RegisterMemoryDevice("mem:data", medium);
    ASSERT_TRUE(OpenDeviceFile(u"mem:data", device, TRUE));
  }
  void TearDown() override {
    CloseDevice(device);
    RegisterMemoryDevice("mem:data", nullptr);
  }
};

TEST_F(DeviceReads, ResidentData) {
  std::vector<BYTE> buf(1024);
  ASSERT_EQ(ReadResidentData(device, buf.data(), 100, 0, 1024), 300u);
  EXPECT_EQ(buf[299], BYTE(299 * 3));
  EXPECT_EQ(ReadResidentData(device, buf.data(), 100, 300, 1024), 0u);
  // Offset 10 and length 5 read values 10*3 onward, so buf[0] is 30. Offset 300 is the value's end
  // and reads nothing.
  EXPECT_EQ(ReadResidentData(device, buf.data(), 100, 10, 5), 5u);
  EXPECT_EQ(buf[0], BYTE(30));
  // The record at 200 stops at its zero-length first attribute and yields 0 bytes.
  EXPECT_EQ(ReadResidentData(device, buf.data(), 200, 0, 1024), 0u);
  EXPECT_EQ(ReadResidentData(device, buf.data(), 300, 0, 1024), 0u);  // no "FILE"
}

TEST_F(DeviceReads, RunDataAcrossExtentsAndOffsets) {
  RunExtentList extents = {RunExtent{0, 0, 1000, 10}, RunExtent{0, 0, 5000, 20}};
  std::vector<BYTE> buf(15 * 512);
  // From byte 4700: 420 bytes left in the first extent, then the second extent.
  ASSERT_EQ(ReadRunData(device, extents, 4700, buf.data(), 1000), 1000u);
  EXPECT_EQ(buf[0], Pattern(1000 * 512 + 4700));
  EXPECT_EQ(buf[419], Pattern(1000 * 512 + 5119));
  EXPECT_EQ(buf[420], Pattern(5000 * 512));
  EXPECT_EQ(buf[999], Pattern(5000 * 512 + 579));

  FileInfo f;
  f.size = 100;
  // ReadFileData returns 0 both for a length over READ_FILE_DATA_MAX and for a null buffer.
  EXPECT_EQ(ReadFileData(device, f, extents, 0, buf.data(), READ_FILE_DATA_MAX + 1), 0u);
  EXPECT_EQ(ReadFileData(device, f, extents, 0, nullptr, 10), 0u);
}

TEST_F(DeviceReads, FailureInThirdPieceReturnsTwoPiecesLessTheHead) {
  RunExtentList extents = {RunExtent{0, 0, 10, 3 * 8192}};
  // The failing sector lies 7 sectors into the third 8192-sector piece. The read keeps the first
  // two pieces, less the 100 bytes skipped at the start, and counts one give-up on the device.
  medium->FailSector(10 + 2 * 8192 + 7);
  std::vector<BYTE> buf(3 * 8192 * 512);
  const UINT64 got = ReadRunData(device, extents, 100, buf.data(), buf.size() - 100);
  EXPECT_EQ(got, UINT64(2) * 8192 * 512 - 100);
  EXPECT_EQ(device.gaveUp, 1u);
  EXPECT_EQ(buf[0], Pattern(10 * 512 + 100));
}

}  // namespace
