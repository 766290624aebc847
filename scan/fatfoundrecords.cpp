/*
 * Copies each record of kind above 219 into a FatFoundRecord, attaching a directory summary only
 * to FAT directory hits that carry one, and returns them ordered by start sector.
 */
#include "scan/fatfoundrecords.h"

#include <algorithm>

#include "scan/foundpayloads.h"

std::vector<FatFoundRecord> ToFatFoundRecords(const SectorInfoVector& records) {
  std::vector<FatFoundRecord> out;
  for (const SectorInfo& r : records) {
    if (r.kind <= 219) continue;
    FatFoundRecord f;
    f.start = r.start;
    f.size = r.size;
    f.kind = r.kind;
    f.state = r.state;
    if (const FatDirHitInfo* hit = r.kind == KEY_FAT_DIR ? r.Payload<FatDirHitInfo>() : nullptr) {
      f.hasDir = true;
      f.dir = {hit->sectorKind,     hit->created, hit->dotCluster,      hit->dotDotCluster,
               hit->highestCluster, hit->entries, hit->longNameEntries, hit->dirEntries};
    }
    out.push_back(f);
  }
  // The stable sort keeps records that share a start in their scan order.
  std::stable_sort(out.begin(), out.end(),
                   [](const FatFoundRecord& a, const FatFoundRecord& b) { return a.start < b.start; });
  return out;
}
