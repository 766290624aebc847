#include "scan/scaninstall.h"

#include "parsefilesystem/fatrelocate.h"
#include "scan/blockanalysis.h"
#include "scan/founddata.h"
#include "scan/foundpayloads.h"
#include "scan/sectorinfo.h"
#include "scan/signature.h"

namespace {

// The scan's records whose start lies in [first, last], in block order.
void CollectRecordsBetween(UINT64 first, UINT64 last, std::vector<FatScanRecord>& out) {
  if (last < first) return;
  const UINT64 blocks = SectorInfoTable.BlockCount();
  for (UINT64 b = first >> BLOCK_SHIFT; b < blocks && b <= (last >> BLOCK_SHIFT); ++b) {
    const auto& list = SectorInfoTable.blocks[size_t(b)];
    if (!list) continue;
    for (const SectorInfo& r : *list)
      if (r.start >= first && r.start <= last) out.push_back({r.start, r.kind});
  }
}

DWORD MatchSignature(const BYTE* sector, UINT64 sectorNumber) {
  DWORD type = FILE_TYPE_NONE;
  return MatchFileSignature(sector, &type, sectorNumber) ? type : DWORD(FILE_TYPE_NONE);
}

BOOL MatchTailFill(UINT64 firstSector, UINT64 size) {
  return MatchFileTailFill(firstSector, size) ? TRUE : FALSE;
}
BOOL CheckTailFill(UINT64 firstSector, UINT64 size) {
  return CheckFileTailFill(firstSector, size) ? TRUE : FALSE;
}

// The first record filed at sector, when it is a found FAT directory sector: its ".." cluster.
BOOL FindFatDirHit(UINT64 sector, DWORD* dotDotCluster) {
  const UINT64 block = sector >> BLOCK_SHIFT;
  if (block >= SectorInfoTable.BlockCount()) return FALSE;
  const auto& list = SectorInfoTable.blocks[size_t(block)];
  if (!list) return FALSE;
  for (const SectorInfo& r : *list) {
    if (r.start != sector) continue;
    const FatDirHitInfo* hit = r.kind == KEY_FAT_DIR ? r.Payload<FatDirHitInfo>() : nullptr;
    if (!hit) return FALSE;
    if (dotDotCluster) *dotDotCluster = hit->dotDotCluster;
    return TRUE;
  }
  return FALSE;
}

}  // namespace

void InstallEngineHooks() {
  InstallSectorInfoHooks();
  InstallFoundDataReaders();

  FatScanHooks fat = GetFatScanHooks();
  fat.collectSectorInfo = &CollectRecordsBetween;
  fat.matchFileSignature = &MatchSignature;
  fat.matchFileTailFill = &MatchTailFill;
  fat.checkFileTailFill = &CheckTailFill;
  fat.findFatDirHit = &FindFatDirHit;
  SetFatScanHooks(fat);
}
