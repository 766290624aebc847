/*
 * Tests how SetScanRange turns a source partition and DeepScanParam into a block range on the
 * job's run, and the order in which PickNextBlock hands blocks out. It also covers the
 * request-list threshold and probe spacing, how a stored priority is trimmed to a new source, and
 * the cluster geometry deleted-file scans read for FAT32 and exFAT.
 */
#include "scan/scanrange.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "scan/deepscanjob.h"
#include "scan/sectorinfo.h"
#include "sources/device.h"
#include "sources/devicesource.h"

namespace {

constexpr UINT64 kBlock = SECTORS_PER_BLOCK;

// Places a partition on the in-memory device mem:range, whose total size is given separately from
// the partition's.
PartInfo Source(UINT64 first, UINT64 count, UINT64 device) {
  PartInfo p;
  p.firstSector = first;
  p.sectorCount = count;
  p.deviceSectors = device;
  p.devicePath = u"mem:range";
  return p;
}

class ScanRange : public testing::Test {
 protected:
  void Prepare(const PartInfo& src, const DeepScanParam& p, int mode = MODE_DEEP) {
    job_.run.blockMap.Free();
    // One map entry per block of the whole device, rounded up; freeing first lets Prepare run
    // twice on one job, as the exFAT test does.
    job_.run.blockMap.Allocate((src.deviceSectors + kBlock - 1) / kBlock);
    job_.source = src;
    job_.param = p;
    job_.mode = mode;
    SetScanRange(job_);
  }
  std::vector<UINT64> Picks(int mode = MODE_DEEP) {
    std::vector<UINT64> out;
    UINT64 s;
    bool followUp;
    while (PickNextBlock(job_.run, mode, &s, &followUp)) out.push_back(s);
    return out;
  }
  DeepScanJob job_;
};

TEST_F(ScanRange, ReadsThePriorityRangeFirstThenEveryBlockOnce) {
  PartInfo src = Source(100, 6 * kBlock, 8 * kBlock);
  DeepScanParam p = DefaultDeepScanParam(src, MODE_DEEP);
  p.priorityStart = 4 * kBlock + 7;
  p.priorityCount = kBlock;
  Prepare(src, p);
  EXPECT_EQ(job_.run.rangeStart.load(), 0u);
  EXPECT_EQ(job_.run.rangeEnd.load(), 6 * kBlock);  // (100 + 6 blocks) aligned down
  // The priority start of 4 blocks + 7 falls back to block 4, and its one-block count reaches into
  // block 5, so both go first. Block 6 is read last because the partition ends inside it.
  EXPECT_EQ(Picks(),
            (std::vector<UINT64>{4 * kBlock, 5 * kBlock, 0, kBlock, 2 * kBlock, 3 * kBlock, 6 * kBlock}));
}

TEST_F(ScanRange, AnEndOnABlockBoundaryStillReadsTheBlockThereWhenTheDeviceHasIt) {
  PartInfo src = Source(0, 2 * kBlock, 4 * kBlock);
  Prepare(src, DefaultDeepScanParam(src, MODE_DEEP));
  // The partition ends exactly where block 2 starts, yet block 2 is still handed out because the
  // 4-block device holds it.
  EXPECT_EQ(Picks(), (std::vector<UINT64>{0, kBlock, 2 * kBlock}));
}

TEST_F(ScanRange, FollowUpsGoFirstNewestFirstAndOnlyWhenEnabledAndInRange) {
  PartInfo src = Source(0, 8 * kBlock, 8 * kBlock);
  Prepare(src, DefaultDeepScanParam(src, MODE_DEEP));
  ScanRun& run = job_.run;
  AddReadRequest(run, 5 * kBlock);  // disabled: ignored
  run.requests.followUps = true;
  AddReadRequest(run, 3 * kBlock + 5);
  AddReadRequest(run, 6 * kBlock);
  AddReadRequest(run, 40 * kBlock);  // outside the range
  UINT64 s;
  bool followUp = false;
  ASSERT_TRUE(PickNextBlock(run, MODE_DEEP, &s, &followUp));
  // Newest request first: block 6 was added after the one at 3 blocks + 5.
  EXPECT_EQ(s, 6 * kBlock);
  EXPECT_TRUE(followUp);
  ASSERT_TRUE(PickNextBlock(run, MODE_DEEP, &s, &followUp));
  EXPECT_EQ(s, 3 * kBlock);
  ASSERT_TRUE(PickNextBlock(run, MODE_DEEP, &s, &followUp));
  // With the requests used up, the ordinary walk resumes at block 0 and followUp turns false.
  EXPECT_EQ(s, 0u);
  EXPECT_FALSE(followUp);
  // A request for a block already read is dropped.
  AddReadRequest(run, 6 * kBlock);
  ASSERT_TRUE(PickNextBlock(run, MODE_DEEP, &s, &followUp));
  EXPECT_EQ(s, kBlock);
}

TEST_F(ScanRange, TheRequestListNeedsAWholeDeviceAbove750GiB) {
  for (UINT64 n : {REQUEST_LIST_MIN_SECTORS, REQUEST_LIST_MIN_SECTORS + 1}) {
    const DeepScanJob job(Source(0, n, n), MODE_DEEP);
    // Exactly REQUEST_LIST_MIN_SECTORS gets no list; one sector more gets one.
    EXPECT_EQ(job.requestList, n > REQUEST_LIST_MIN_SECTORS ? 1u : 0u) << n;
  }
  // The partition starts at sector 2048, not 0, so there is no list even though it is larger than
  // the threshold.
  const DeepScanJob part(Source(2048, REQUEST_LIST_MIN_SECTORS + 1, REQUEST_LIST_MIN_SECTORS + 4096),
                         MODE_DEEP);
  EXPECT_EQ(part.requestList, 0u);
  ForgetStoredDeepScanParam();
}

TEST_F(ScanRange, ProbesOneBlockPerGiBOnLargeDevices) {
  job_.requestList = 1;
  PartInfo src = Source(0, 5 * PROBE_STEP_SECTORS + 10, 5 * PROBE_STEP_SECTORS + 10);
  job_.source = src;
  job_.param = DefaultDeepScanParam(src, MODE_DEEP);
  SetScanRange(job_);
  std::vector<UINT64> probes;
  for (const ReadRequest& r : job_.run.requests.list) probes.push_back(r.sector);
  // Five whole steps plus 10 sectors gives a probe at each step start from 0 through 5 steps: six
  // requests.
  EXPECT_EQ(probes,
            (std::vector<UINT64>{0, PROBE_STEP_SECTORS, 2 * PROBE_STEP_SECTORS, 3 * PROBE_STEP_SECTORS,
                                 4 * PROBE_STEP_SECTORS, 5 * PROBE_STEP_SECTORS}));
}

TEST_F(ScanRange, StoredPriorityIsDroppedWhenItLeavesTheSource) {
  ForgetStoredDeepScanParam();
  DeepScanParam p;
  GetDeepScanParam(Source(0, 1000000, 1000000), MODE_DELETED, &p);
  EXPECT_EQ(p.options[OPT_CLUSTER_ALIGNED], 1);
  EXPECT_EQ(p.options[OPT_SHOW_ALL], 2);
  p.priorityStart = 5000;
  p.priorityCount = 100;
  SetStoredDeepScanParam(p);
  GetDeepScanParam(Source(0, 1000000, 1000000), MODE_DEEP, &p);
  EXPECT_EQ(p.priorityCount, 100u);
  // This source starts at 6000, past the stored range at 5000, so the priority collapses to the
  // source start with a count of 0.
  GetDeepScanParam(Source(6000, 1000, 1000000), MODE_DEEP, &p);
  EXPECT_EQ(p.priorityStart, 6000u);
  EXPECT_EQ(p.priorityCount, 0u);
  ForgetStoredDeepScanParam();
}

TEST_F(ScanRange, DeletedFilesScansReadOnlyBlocksWithFreeClusters) {
  // FAT32: 32 reserved sectors and two FATs of 16 sectors, so the data area starts at sector 64;
  // 64 sectors per cluster.
  PartInfo src = Source(0, 8 * kBlock, 8 * kBlock);
  src.fsCode = FS_FAT32;
  BYTE* b = src.bootSector;
  b[13] = 64;
  b[14] = 32;  // reserved sectors
  b[16] = 2;   // FATs
  b[36] = 16;  // sectors per FAT (32-bit field)
  // The first FAT on the device: every cluster used except one in block 3; one entry in block 2
  // has only reserved high bits set, which is free too.
  std::vector<BYTE> disk(64 * 512, 0);
  BYTE* fat = disk.data() + 32 * 512;
  std::memset(fat, 0xFF, 16 * 512);
  // FAT32 entries are 4 bytes and cluster 2 begins at the data area, so sector s maps to byte ((s
  // - 64) / 64 + 2) * 4; for example, sector 64 is cluster 2 at byte 8.
  auto entry = [&](UINT64 sector) { return ((sector - 64) / 64 + 2) * 4; };
  std::memset(fat + entry(3 * kBlock + 100), 0, 4);
  const BYTE reservedOnly[4] = {0, 0, 0, 0xF0};
  std::memcpy(fat + entry(2 * kBlock + 100), reservedOnly, 4);
  RegisterMemoryDevice("mem:range", std::make_shared<MemoryDevice>(std::move(disk), "serial-range"));
  Prepare(src, DefaultDeepScanParam(src, MODE_DELETED), MODE_DELETED);
  // The device is unregistered only after Prepare, so the FAT is available while SetScanRange
  // reads it.
  RegisterMemoryDevice("mem:range", nullptr);
  EXPECT_EQ(job_.run.clusterSectors.load(), 64u);
  EXPECT_EQ(job_.run.dataStart.load(), 64u);
  // Block 0 holds the FAT area, the last block the partition's end: both always read. The
  // block past the partition is not.
  EXPECT_EQ(Picks(MODE_DELETED), (std::vector<UINT64>{0, 2 * kBlock, 3 * kBlock, 7 * kBlock}));
  EXPECT_EQ(job_.run.requests.asked.load(), 4u);
}

TEST_F(ScanRange, ExfatDeletedFilesScansReadEveryBlockWithTheirOwnGeometry) {
  PartInfo src = Source(2048, 3 * kBlock, 4 * kBlock);
  src.fsCode = FS_EXFAT;
  src.bootSector[109] = 6;  // 64 sectors per cluster
  src.bootSector[88] = 0x00;
  src.bootSector[89] = 0x08;  // heap at 2048 sectors into the volume
  Prepare(src, DefaultDeepScanParam(src, MODE_DELETED), MODE_DELETED);
  EXPECT_EQ(job_.run.clusterSectors.load(), 64u);
  // 2048 for the partition start plus the 2048-sector heap offset read little-endian from bytes 88
  // and 89 (0x0800).
  EXPECT_EQ(job_.run.dataStart.load(), 4096u);
  EXPECT_EQ(Picks(MODE_DELETED).size(), 4u);
  // A later ordinary scan knows no cluster size.
  Prepare(src, DefaultDeepScanParam(src, MODE_DEEP));
  EXPECT_EQ(job_.run.clusterSectors.load(), 0u);
}

}  // namespace
