// What a parse found, summarised over a partition's files: the earliest and latest file time and
// the highest first sector. Each file system then sets the partition's summary by its own rule.
#pragma once

#include "sources/partinfo.h"

struct PartFileSummary {
  PackedTime earliest = 0;  // earliest created time that is set
  PackedTime latest = 0;    // latest created or modified time
  UINT64 highestLba = 0;    // highest first sector of a file
  bool anyFile = false;
};

PartFileSummary SummarizePartFiles(const PartInfo& part);
