/*
 * Adapts one ScanRun to the parsers' ScanFindings interface: each method reads the run's record
 * table or match settings, or forwards to a scan helper with the run attached. Records are filed
 * in one list per block, indexed by sector >> BLOCK_SHIFT, so a lookup touches only the blocks its
 * sectors fall in.
 */
#include "scan/scanfindings.h"

#include "scan/blockanalysis.h"
#include "scan/chaincheck.h"
#include "scan/deepscanjob.h"
#include "scan/formattable.h"
#include "scan/foundpayloads.h"
#include "scan/scanrun.h"
#include "scan/sectorinfo.h"
#include "scan/signature.h"

void RunFindings::CollectRecords(UINT64 first, UINT64 last, std::vector<FatScanRecord>& out) const {
  if (last < first) return;
  const SectorInfoTableT& table = m_run.records;
  const UINT64 blocks = table.BlockCount();
  // Walks only the blocks from first's to last's and stops at the table's end; a record is kept
  // only when its own start lies in the range, so the edge blocks give just their matching
  // records.
  for (UINT64 b = first >> BLOCK_SHIFT; b < blocks && b <= (last >> BLOCK_SHIFT); ++b) {
    const auto& list = table.blocks[size_t(b)];
    if (!list) continue;
    for (const SectorInfo& r : *list)
      if (r.start >= first && r.start <= last) out.push_back({r.start, r.kind});
  }
}

DWORD RunFindings::MatchSignature(const BYTE* sector, UINT64 sectorNumber) const {
  DWORD type = FILE_TYPE_NONE;
  // The matched type is returned only when MatchFileSignature succeeds; otherwise FILE_TYPE_NONE.
  return MatchFileSignature(sector, &type, sectorNumber, m_run.match) ? type : DWORD(FILE_TYPE_NONE);
}

bool RunFindings::MatchTailFill(UINT64 firstSector, UINT64 size) const {
  return MatchFileTailFill(m_run, firstSector, size);
}

bool RunFindings::CheckTailFill(UINT64 firstSector, UINT64 size) const {
  return CheckFileTailFill(m_run, firstSector, size);
}

bool RunFindings::FindFatDirHit(UINT64 sector, DWORD* dotDotCluster) const {
  const UINT64 block = sector >> BLOCK_SHIFT;
  if (block >= m_run.records.BlockCount()) return false;
  const auto& list = m_run.records.blocks[size_t(block)];
  if (!list) return false;
  for (const SectorInfo& r : *list) {
    if (r.start != sector) continue;
    const FatDirHitInfo* hit = r.kind == KEY_FAT_DIR ? r.Payload<FatDirHitInfo>() : nullptr;
    // Only the first record starting at this sector is looked at: another kind or a missing
    // payload gives false, even if a later record there is a FAT directory hit.
    if (!hit) return false;
    if (dotDotCluster) *dotDotCluster = hit->dotDotCluster;
    return true;
  }
  return false;
}

GuessCheck RunFindings::CheckGuess(DeviceHandle& device, DWORD typeId, const RunExtentList& extents,
                                   UINT64 size, UINT64* ownBytes) const {
  return CheckGuessedData(device, typeId, extents, size, ownBytes);
}

bool RunFindings::OpensAsType(DWORD typeId, const BYTE* sector, UINT64 sectorNumber) const {
  const DWORD found = MatchSignature(sector, sectorNumber);
  if (found != FILE_TYPE_NONE) return found == typeId;
  // Nothing opens there: only a type the format table has no row for (a text) may begin so.
  for (size_t i = 0; i < FORMAT_ROW_COUNT; ++i)
    if (FORMAT_ROWS[i].type == typeId) return false;
  return true;
}

bool RunFindings::TypeFamiliesApply() const {
  const DWORD v = CurrentDeepScanState();
  return v == SCAN_RUNNING || v == SCAN_PAUSED;
}

void RunFindings::RemoveFileRecords(UINT64 first, UINT64 count) { RemoveFileRecordHits(m_run, first, count); }
