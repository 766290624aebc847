#include "scan/scanfindings.h"

#include "scan/blockanalysis.h"
#include "scan/deepscanjob.h"
#include "scan/foundpayloads.h"
#include "scan/sectorinfo.h"
#include "scan/signature.h"

namespace {

class SectorInfoFindings : public ScanFindings {
 public:
  // The scan's records whose start lies in [first, last], in block order.
  void CollectRecords(UINT64 first, UINT64 last, std::vector<FatScanRecord>& out) const override {
    if (last < first) return;
    const UINT64 blocks = SectorInfoTable.BlockCount();
    for (UINT64 b = first >> BLOCK_SHIFT; b < blocks && b <= (last >> BLOCK_SHIFT); ++b) {
      const auto& list = SectorInfoTable.blocks[size_t(b)];
      if (!list) continue;
      for (const SectorInfo& r : *list)
        if (r.start >= first && r.start <= last) out.push_back({r.start, r.kind});
    }
  }

  DWORD MatchSignature(const BYTE* sector, UINT64 sectorNumber) const override {
    DWORD type = FILE_TYPE_NONE;
    return MatchFileSignature(sector, &type, sectorNumber) ? type : DWORD(FILE_TYPE_NONE);
  }

  bool MatchTailFill(UINT64 firstSector, UINT64 size) const override {
    return MatchFileTailFill(firstSector, size);
  }
  bool CheckTailFill(UINT64 firstSector, UINT64 size) const override {
    return CheckFileTailFill(firstSector, size);
  }

  // The first record filed at sector, when it is a found FAT directory sector: its ".." cluster.
  bool FindFatDirHit(UINT64 sector, DWORD* dotDotCluster) const override {
    const UINT64 block = sector >> BLOCK_SHIFT;
    if (block >= SectorInfoTable.BlockCount()) return false;
    const auto& list = SectorInfoTable.blocks[size_t(block)];
    if (!list) return false;
    for (const SectorInfo& r : *list) {
      if (r.start != sector) continue;
      const FatDirHitInfo* hit = r.kind == KEY_FAT_DIR ? r.Payload<FatDirHitInfo>() : nullptr;
      if (!hit) return false;
      if (dotDotCluster) *dotDotCluster = hit->dotDotCluster;
      return true;
    }
    return false;
  }

  // The scan's own word, whoever started it: the window and the headless tool relocate alike.
  bool TypeFamiliesApply() const override {
    const DWORD v = CurrentDeepScanState();
    return v == SCAN_RUNNING || v == SCAN_PAUSED;
  }

  void RemoveFileRecords(UINT64 first, UINT64 count) override { RemoveFileRecordHits(first, count); }
};

}  // namespace

ScanFindings& DeepScanFindings() {
  static auto* findings = new SectorInfoFindings();  // never destroyed: job threads may parse at exit
  return *findings;
}
