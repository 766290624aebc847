// What a deep scan found, as the file-system parsers read it while they list a volume during or
// after the scan. The scan, a layer above, passes its own findings to each parse it runs; outside
// a scan the parsers get null and go by the volume alone.
#pragma once

#include <vector>

#include "platform/wintypes.h"

struct DeviceHandle;   // sources/device.h
struct RunExtentList;  // parsefilesystem/runlist.h

// What a check of a file's guessed data (scan/chaincheck.h) found.
enum class GuessCheck : BYTE {
  None,     // nothing in the extents is a guess, or nothing checks it (no check, not of its type)
  Holds,    // the guess holds the type's structure: the data is the file's
  Refused,  // the structure breaks, or a cluster starts another file: the guess is not it
};

// A found structure of the deep scan as the FAT code reads it.
struct FatScanRecord {
  UINT64 startSector = 0;
  BYTE kind = 0;
};

class ScanFindings {
 public:
  virtual ~ScanFindings() = default;

  // The found records (all kinds) whose start lies in [first, last].
  virtual void CollectRecords(UINT64 first, UINT64 last, std::vector<FatScanRecord>& out) const = 0;
  // Type id the signature matcher gives a 512-byte sector; FILE_TYPE_NONE without a match.
  virtual DWORD MatchSignature(const BYTE* sector, UINT64 sectorNumber) const = 0;
  // Sector fill map: the file's last sector holds exactly the fill its size predicts.
  virtual bool MatchTailFill(UINT64 firstSector, UINT64 size) const = 0;
  // Sector fill map: no data after the file's end inside its last sector.
  virtual bool CheckTailFill(UINT64 firstSector, UINT64 size) const = 0;
  // The first found record starting at sector is a FAT directory sector; its ".." cluster.
  virtual bool FindFatDirHit(UINT64 sector, DWORD* dotDotCluster) const = 0;
  // Whether a cluster of a related type (office documents, camera raw pictures) may stand for a
  // record's type: while the user's scan runs.
  virtual bool TypeFamiliesApply() const = 0;
  // What the check of a deleted file's guessed data (read on from its first cluster) finds; on
  // Refused, *ownBytes gets where the file's own bytes end (the break its structure tells).
  virtual GuessCheck CheckGuess(DeviceHandle& device, DWORD typeId, const RunExtentList& extents, UINT64 size,
                                UINT64* ownBytes) const = 0;
  // Whether a file of the type can begin with the sector: it opens with the type's own header, or
  // the type has no header to look for.
  virtual bool OpensAsType(DWORD typeId, const BYTE* sector, UINT64 sectorNumber) const = 0;
  // Drops the found MFT-record hits whose start lies in [first, first + count): the parsed
  // volume lists those records itself.
  virtual void RemoveFileRecords(UINT64 first, UINT64 count) = 0;
};
