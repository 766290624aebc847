/*
 * Reads raw folder sectors and tables to find a volume's cluster size: folder entries give the
 * files' first clusters and sizes, chains in the table are measured, and the size at which the
 * most chains match their files' sizes wins, but only if it stands alone.
 */
#include "parsefilesystem/fatlayoutparts.h"

#include <algorithm>

#include "parsefilesystem/fsdefs.h"
#include "parsefilesystem/parsefat.h"
#include "platform/byteorder.h"

bool ListFolderSector(const BYTE* s, DWORD first, bool wide, size_t maxFolders, FolderListing& out) {
  for (DWORD i = first; i < SECTOR_BYTES / FAT_ENTRY_BYTES; ++i) {
    const BYTE* e = s + i * FAT_ENTRY_BYTES;
    if (e[0] == 0) return false;
    // Bit 0x08 drops long-name pieces (attribute 0x0F) as well as volume labels.
    if (e[0] == 0xE5 || e[0] == '.' || (e[11] & 0x08) || !IsValidFatShortEntry(e)) continue;
    const DWORD cluster =
        wide ? ((DWORD(Le16(e + 20)) << 16) | Le16(e + 26)) & FAT32_CLUSTER_MASK : DWORD(Le16(e + 26));
    if (cluster < 2) continue;
    if (!(e[11] & 0x10))
      out.files.emplace_back(cluster, Le32(e + 28));
    else if (out.folders.size() < maxFolders)
      out.folders.push_back(cluster);
  }
  // No end mark in this sector, so the folder may go on in the next one.
  return true;
}

DWORD FatChainLength(const BYTE* table, size_t bytes, DWORD first, DWORD limit, bool wide) {
  const size_t width = wide ? 4 : 2;
  const DWORD end = wide ? 0x0FFFFFF8 : 0xFFF8;
  DWORD n = 0;
  // The bound on n stops a looping chain, and falling out of the loop returns limit + 1. For
  // example, with limit 3 the chain 5→6→end gives 2.
  for (DWORD c = first; n <= limit; ++n) {
    if (size_t(c) * width + width > bytes) return 0;
    const DWORD next = wide ? Le32(table + size_t(c) * 4) & FAT32_CLUSTER_MASK : Le16(table + size_t(c) * 2);
    if (next >= end) return n + 1;
    if (next < 2) return 0;
    c = next;
  }
  return n;
}

DWORD FilesChainedWhole(const BYTE* table, size_t bytes, const std::vector<std::pair<DWORD, DWORD>>& files,
                        DWORD spc, bool wide) {
  const UINT64 clusterBytes = UINT64(spc) * SECTOR_BYTES;
  DWORD score = 0;
  for (const auto& [first, size] : files) {
    // Rounds up: 5000 bytes at spc 8 (4096-byte clusters) need 2 clusters.
    const UINT64 need = (size + clusterBytes - 1) / clusterBytes;
    if (size != 0 && FatChainLength(table, bytes, first, DWORD(need), wide) == need) ++score;
  }
  return score;
}

DWORD BestClusterSize(const std::function<DWORD(DWORD spc)>& score) {
  DWORD best = 0, bestScore = 0;
  bool tie = false;
  for (const DWORD spc : FAT_LAYOUT_CLUSTER_SIZES) {
    const DWORD s = score(spc);
    if (s > bestScore) {
      best = spc, bestScore = s, tie = false;
    } else if (s == bestScore) {
      // A later equal score marks a tie, which only a higher score clears.
      tie = true;
    }
  }
  return tie || bestScore == 0 ? 0 : best;
}

bool BlankSector(const BYTE* s) {
  return std::all_of(s, s + SECTOR_BYTES, [](BYTE b) { return b == 0; });
}
