/*
 * Checks that start-up wiring gives the FAT rebuild working scan hooks. After InstallEngineHooks,
 * the matcher tells a JPEG header from zeros, and the record and directory lookups read back what
 * FileBlockRecords filed into a three-block sector-info table.
 */
#include "scan/scaninstall.h"

#include <gtest/gtest.h>

#include <cstring>

#include "parsefilesystem/fatrelocate.h"
#include "scan/foundpayloads.h"
#include "scan/sectorinfo.h"

// The FAT rebuild below the scan reaches the matcher and the found records only through the
// hooks that start-up installs.
TEST(InstallEngineHooks, FatRebuildReachesTheScan) {
  InstallEngineHooks();
  const FatScanHooks& hooks = GetFatScanHooks();
  ASSERT_TRUE(hooks.matchFileSignature && hooks.collectSectorInfo && hooks.findFatDirHit);

  BYTE jpeg[512] = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 'J', 'F', 'I', 'F', 0};
  EXPECT_NE(hooks.matchFileSignature(jpeg, 100), DWORD(FILE_TYPE_NONE));
  BYTE zeros[512] = {};
  EXPECT_EQ(hooks.matchFileSignature(zeros, 100), DWORD(FILE_TYPE_NONE));

  // Three blocks of table, so sector 5 * SECTORS_PER_BLOCK further down falls outside it.
  ASSERT_TRUE(MakeSectorInfoTable(3 * SECTORS_PER_BLOCK));
  SectorInfoVector records(2);
  records[0].kind = KEY_FAT_DIR;
  records[0].start = SECTORS_PER_BLOCK + 7;
  auto hit = std::make_shared<FatDirHitInfo>();
  hit->dotDotCluster = 1234;
  records[0].payload = hit;
  records[1].kind = 3;
  records[1].start = SECTORS_PER_BLOCK + 9;
  FileBlockRecords(records, SECTORS_PER_BLOCK);

  std::vector<FatScanRecord> found;
  // This window stops before the kind-3 record at +9, and only the directory record at +7 comes
  // back.
  hooks.collectSectorInfo(SECTORS_PER_BLOCK, SECTORS_PER_BLOCK + 8, found);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].startSector, SECTORS_PER_BLOCK + 7);
  DWORD dotDot = 0;
  EXPECT_TRUE(hooks.findFatDirHit(SECTORS_PER_BLOCK + 7, &dotDot));
  EXPECT_EQ(dotDot, 1234u);
  EXPECT_FALSE(hooks.findFatDirHit(SECTORS_PER_BLOCK + 9, &dotDot)) << "not a directory sector";
  EXPECT_FALSE(hooks.findFatDirHit(5 * SECTORS_PER_BLOCK, &dotDot)) << "past the table";
  ReleaseAllSectorInfo();
}
