// A deep scan's findings as the file-system parsers read them: its record table, its signature
// matcher and its sector fill map. The scan hands them to every parse it runs.
#pragma once

#include "core/scanshared.h"
#include "parsefilesystem/scanfindings.h"

struct ScanRun;

// The findings of one run; lives no longer than the parse it is handed to.
class RunFindings : public ScanFindings {
 public:
  explicit RunFindings(ScanRun& run) : m_run(run) {}
  // The run's records whose start lies in [first, last], in block order.
  void CollectRecords(UINT64 first, UINT64 last, std::vector<FatScanRecord>& out) const override;
  DWORD MatchSignature(const BYTE* sector, UINT64 sectorNumber) const override;
  bool MatchTailFill(UINT64 firstSector, UINT64 size) const override;
  bool CheckTailFill(UINT64 firstSector, UINT64 size) const override;
  // The first record filed at sector, when it is a found FAT directory sector: its ".." cluster.
  bool FindFatDirHit(UINT64 sector, DWORD* dotDotCluster) const override;
  // The scan's own word, whoever started it: the window and the headless tool relocate alike.
  bool TypeFamiliesApply() const override;
  GuessCheck CheckGuess(DeviceHandle& device, DWORD typeId, const RunExtentList& extents, UINT64 size,
                        UINT64* ownBytes) const override;
  bool OpensAsType(DWORD typeId, const BYTE* sector, UINT64 sectorNumber) const override;
  void RemoveFileRecords(UINT64 first, UINT64 count) override;

 private:
  ScanRun& m_run;
};
