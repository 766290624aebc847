// Runs of found MFT records that lie where one MFT puts them (each record right after the one
// before it: two, four or eight sectors on, for records of 1024, 2048 or 4096 bytes), and the MFT runs such
// stretches lay out once the volume is placed.
#pragma once

#include <vector>

#include "parsefilesystem/ntfsrebuild.h"

struct MftStretch {
  UINT64 base = 0;  // where record 0 lay
  DWORD lowest = ~DWORD(0), highest = 0;
  DWORD recordBytes = MFT_RECORD_BYTES;  // every member's record size
  std::vector<size_t> members;           // into the found records

  UINT64 RecordSectors() const { return recordBytes / SECTOR_BYTES; }
};

// Stretches of at least two records, the largest first.
std::vector<MftStretch> FindMftStretches(const std::vector<NtfsFoundRecord>& found);
// The MFT's runs as the found records lay them out for the volume at first with spc sectors a
// cluster: the stretch at the MFT's start, then each later stretch whose lowest record follows
// the records before it, at a cluster boundary before end.
RunExtentList MftStretchRuns(const std::vector<MftStretch>& all, const MftStretch& mft, UINT64 first,
                             DWORD spc, UINT64 end);
