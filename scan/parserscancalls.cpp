/*
 * Checks sectors and table pieces that the recogniser took for FAT structures.
 * ParseFatDirSectorHit walks the 16 entries of a directory sector, rejects impossible or repeated
 * clusters, and sums up counts, a time and a cluster range. ValidFat32Table follows a FAT32 table
 * until its second copy starts, and asks for more bytes until then. PrepareHeadlessEndOfScan sets
 * defaults for tools that run without the configuration.
 */
#include "scan/parserscancalls.h"

#include <cstring>
#include <unordered_set>

#include "core/cfgtable.h"
#include "core/config.h"
#include "core/timetext.h"
#include "parsefilesystem/bootsector.h"
#include "parsefilesystem/parsefat.h"
#include "parsefilesystem/parttable.h"
#include "scan/endscan.h"
#include "scan/foundpayloads.h"
#include "scan/sectorinfo.h"
#include "sources/deletedsplit.h"
#include "sources/filetype.h"

namespace {

// Values above this are the FAT32 reserved, bad and end-of-chain marks, not links.
constexpr DWORD FAT_LAST_LINK = 0x0FFFFFEF;

// A cluster named twice in one sector (the same low byte and the same value) is not a directory.
bool SeenCluster(DWORD (&slots)[256], DWORD cluster) {
  // One slot per low byte keeps only the last cluster seen with that byte.
  DWORD& slot = slots[cluster & 0xFF];
  if (slot == cluster) return true;
  slot = cluster;
  return false;
}

}  // namespace

bool ParseFatDirSectorHit(FatDirHitInfo& out, const BYTE* s) {
  FatDirHitInfo info;
  info.sectorKind = 3;
  DWORD slots[256] = {};
  bool label = false;
  DWORD i = 0;
  // The "." and ".." entries open a sub-folder's first sector; their clusters join the high word
  // at 20 and the low word at 26.
  if (std::memcmp(s, ".   ", 4) == 0 && std::memcmp(s + 32, "..  ", 4) == 0) {
    info.sectorKind = 2;
    info.dotCluster = DWORD(Le16(s + 20)) << 16 | Le16(s + 26);
    info.dotDotCluster = DWORD(Le16(s + 52)) << 16 | Le16(s + 58);
    for (DWORD c : {info.dotCluster, info.dotDotCluster})
      if (c >= 2 && c <= FAT_LAST_LINK && SeenCluster(slots, c)) return false;
    i = 2;
  }
  // A sub-folder's first sector stays one whatever one entry holds: that entry is left out, as
  // the folder's walk leaves it out. Any other sector with such an entry is no folder.
  const bool subDir = info.sectorKind == 2 && IsFatSubDirStart(s);
  // Sixteen 32-byte entries fill one 512-byte sector.
  for (; i < 16; ++i) {
    const BYTE* e = s + 32 * i;
    if (e[0] == 0) break;
    const BYTE attr = e[11];
    // A volume label is allowed only as the first entry, and a second label breaks the sector.
    if (attr == 0x08 || attr == 0x28) {
      if (i == 0) {
        info.sectorKind = 1;
      } else if (label || info.sectorKind == 2) {
        if (subDir) continue;
        return false;
      }
      label = true;
      continue;
    }
    if (attr == 0x0F) {
      ++info.longNameEntries;
      continue;
    }
    // An entry is live when it is not deleted and is a folder or has a nonzero size.
    const bool live = e[0] != 0xE5 && ((attr & 0x10) || Le32(e + 28) != 0);
    const DWORD cluster = DWORD(Le16(e + 20)) << 16 | Le16(e + 26);
    const bool linked = live && cluster <= FAT_LAST_LINK;
    if ((subDir && !IsValidFatShortEntry(e)) || (live && (cluster < 2 || cluster > 0x0FFFFFFF)) ||
        (linked && SeenCluster(slots, cluster))) {
      if (subDir) continue;
      return false;
    }
    ++info.entries;
    if (attr & 0x10) ++info.dirEntries;
    const WORD date = Le16(e + 16), time = Le16(e + 14);
    info.created = MakePackedTime(date >> 9, (date >> 5) & 0x0F, date & 0x1F, time >> 11, (time >> 5) & 0x3F,
                                  (time & 0x1F) * 2);
    if (!linked) continue;
    if (cluster > info.highestCluster) info.highestCluster = cluster;
    if (info.lowestCluster == 0 || cluster < info.lowestCluster) info.lowestCluster = cluster;
  }
  // A sector of only labels, long names or an early end is no directory.
  if (info.entries == 0) return false;
  out = info;
  return true;
}

DWORD ValidFat32Table(const BYTE* data, size_t length, UINT64* tableBytes) {
  constexpr size_t COMPARED = 8192;
  if (length < 512 || !IsFat32TableStart(data)) return VALID_FAILED;
  if (length < COMPARED) return VALID_GET_MORE;
  std::unordered_set<DWORD> jumps;
  DWORD previous = 0;
  // Entries 0 and 1 are reserved, so the walk starts at cluster 2.
  for (size_t index = 2; (index + 1) * 4 <= length; ++index) {
    const size_t at = index * 4;
    // The second copy of the table starts where its first 8 KiB repeat the first copy's.
    if (index % 128 == 0 && at > COMPARED && IsFat32TableStart(data + at)) {
      if (length - at < COMPARED) return VALID_GET_MORE;
      if (std::memcmp(data + at, data, COMPARED) == 0) {
        *tableBytes = at;
        return VALID_OK;
      }
    }
    // The top four bits are reserved.
    const DWORD e = Le32(data + at) & 0x0FFFFFFF;
    if (e == 0) continue;
    if (e == 1) return VALID_FAILED;
    if (e > FAT_LAST_LINK) continue;
    // A link is taken when it points to the next cluster, follows the previous link, or names a
    // jump target for the first time; a second jump to one target joins two chains, as in 7 -> 50
    // and later 20 -> 50.
    if (e != index + 1 && e != previous + 1 && !jumps.insert(e).second) return VALID_FAILED;
    previous = e;
  }
  return VALID_GET_MORE;
}

void PrepareHeadlessEndOfScan() {
  // Defaults are set only when no configuration was loaded.
  if (!SoftCfgLoaded.load()) {
    SoftCfgLoaded = TRUE;
    SetCfgValue(SoftCfgTable, u"Default-ParseFileSys:", u"1");
    SetCfgValue(SoftCfgTable, u"Default-ShowAllFile:", u"1");
  }
  InitTypeNameTable();
}
