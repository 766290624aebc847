// Which of two NTFS volumes that overlap from different starts was made last (a partition
// deleted and made again elsewhere, then formatted), by what each holds: the earlier one's
// files are no longer all its own where the later one's clusters lie.
#pragma once

#include "core/scanshared.h"
#include "sources/partinfo.h"

enum class NtfsOverlap {
  Apart,        // nothing to weigh (a bitmap unread), or one lies inside a file of the other
  FirstLater,   // the first was made over the second
  SecondLater,  // the second was made over the first
  Unordered,    // they overlap and nothing tells which came last
};

// Orders the volumes a and b, which begin at aStart and bStart in one sector space. A volume
// whose own $MFT, $LogFile or $Bitmap, still intact (its first MFT records numbered so, its log's
// restart pages, its bitmap's first sector setting the bits of those), sits on clusters the
// other one's $Bitmap allocates was written over them: it is the later one, unless the other's
// sit on its own allocated clusters too. Where neither does, the volume formatted last by its
// $Volume record's creation time is; Unordered where nothing tells.
// A volume inside the other whose boot sector lies on the other's allocated clusters is a file
// of it (an image): Apart.
NtfsOverlap OrderOverlappingNtfs(ScanState* state, const PartInfo& a, UINT64 aStart, const PartInfo& b,
                                 UINT64 bStart);
