/*
 * Folds a partition's named regular files, from index 6 on, into one summary: the earliest set
 * created time, the latest created or modified time and the highest first sector.
 */
#include "parsefilesystem/partsummary.h"

#include <algorithm>

PartFileSummary SummarizePartFiles(const PartInfo& part) {
  PartFileSummary s;
  for (DWORD i = 6; i < part.NextIndex(); ++i) {
    const FileInfo* f = part.GetFile(i);
    if (!f || !f->name || f->Kind() != KIND_FILE) continue;
    s.anyFile = true;
    if (f->created && (s.earliest == 0 || f->created < s.earliest)) s.earliest = f->created;
    s.latest = std::max({s.latest, f->created, f->modified});
    s.highestLba = std::max(s.highestLba, f->firstLba);
  }
  return s;
}
