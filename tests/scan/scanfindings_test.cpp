#include "scan/scanfindings.h"

#include <gtest/gtest.h>

#include <cstring>

#include "scan/foundpayloads.h"
#include "scan/sectorinfo.h"
#include "sources/filetype.h"
#include "support/jobsource.h"

// The FAT rebuild below the scan reaches the matcher and the found records through the findings
// the scan hands it.
TEST(RunFindings, FatRebuildReachesTheScan) {
  RunFindings findings(testsupport::CurrentRun());

  BYTE jpeg[512] = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 'J', 'F', 'I', 'F', 0};
  EXPECT_NE(findings.MatchSignature(jpeg, 100), DWORD(FILE_TYPE_NONE));
  BYTE zeros[512] = {};
  EXPECT_EQ(findings.MatchSignature(zeros, 100), DWORD(FILE_TYPE_NONE));

  ASSERT_TRUE(MakeSectorInfoTable(testsupport::CurrentRun(), 3 * SECTORS_PER_BLOCK));
  SectorInfoVector records(2);
  records[0].kind = KEY_FAT_DIR;
  records[0].start = SECTORS_PER_BLOCK + 7;
  auto hit = std::make_shared<FatDirHitInfo>();
  hit->dotDotCluster = 1234;
  records[0].payload = hit;
  records[1].kind = 3;
  records[1].start = SECTORS_PER_BLOCK + 9;
  FileBlockRecords(testsupport::CurrentRun(), records, SECTORS_PER_BLOCK);

  std::vector<FatScanRecord> found;
  findings.CollectRecords(SECTORS_PER_BLOCK, SECTORS_PER_BLOCK + 8, found);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].startSector, SECTORS_PER_BLOCK + 7);
  DWORD dotDot = 0;
  EXPECT_TRUE(findings.FindFatDirHit(SECTORS_PER_BLOCK + 7, &dotDot));
  EXPECT_EQ(dotDot, 1234u);
  EXPECT_FALSE(findings.FindFatDirHit(SECTORS_PER_BLOCK + 9, &dotDot)) << "not a directory sector";
  EXPECT_FALSE(findings.FindFatDirHit(5 * SECTORS_PER_BLOCK, &dotDot)) << "past the table";
  ReleaseAllSectorInfo();
}

// Related types stand for a record's type while the current scan runs or is paused, whoever
// started it (the window or the headless tool), and not once it has ended.
TEST(RunFindings, TypeFamiliesFollowTheCurrentScan) {
  RunFindings findings(testsupport::CurrentRun());
  auto job = testsupport::UseJobSource(PartInfo());
  const struct {
    uint32_t state;
    bool apply;
  } cases[] = {{SCAN_RUNNING, true}, {SCAN_PAUSED, true}, {SCAN_FINISHED, false}, {SCAN_STOP, false}};
  for (const auto& c : cases) {
    job->state = c.state;
    EXPECT_EQ(findings.TypeFamiliesApply(), c.apply) << c.state;
  }
}
