// FAT16 layout from what the device holds: the copies of the table, the fixed root behind them
// and the root's sub-folders at their clusters.
#include "parsefilesystem/fat16layout.h"

#include <algorithm>
#include <cstring>

#include "parsefilesystem/bootsector.h"
#include "parsefilesystem/fatbootlayout.h"
#include "parsefilesystem/fatlayoutparts.h"
#include "parsefilesystem/fsdefs.h"
#include "parsefilesystem/parsefat.h"

namespace {

constexpr DWORD ENTRIES_PER_SECTOR = SECTOR_BYTES / FAT_ENTRY_BYTES;

// The two copies open alike but for entry 1, whose upper bits flag a clean shutdown.
bool SameTableStart(const BYTE* a, const BYTE* b) {
  return std::memcmp(a, b, 2) == 0 && std::memcmp(a + 4, b + 4, SECTOR_BYTES - 4) == 0;
}

using Listing = FolderListing;

// Adds the live 8.3 entries of a folder sector from entry first on; false at its end mark.
bool ListSector(const BYTE* s, DWORD first, Listing& out) {
  return ListFolderSector(s, first, false, FAT16_ROOT_FOLDERS_CHECKED, out);
}

// The entries of the root at sector root, up to their end or the first sector that is no
// folder's (a smaller root than this read).
Listing ReadRoot(DeviceHandle& device, UINT64 root) {
  Listing out;
  BYTE s[SECTOR_BYTES];
  for (DWORD k = 0; k < FAT16_ROOT_READ_SECTORS; ++k)
    if (!ReadSectors(device, s, root + k, 1) || !IsFatDirSector(s) || IsFatSubDirStart(s) ||
        !ListSector(s, 0, out))
      break;
  return out;
}

// Whether the sector opens the root's sub-folder at cluster: its "." names the cluster, its ".."
// the root.
bool OpensRootFolder(const BYTE* s, DWORD cluster) {
  const BYTE* dotDot = s + FAT_ENTRY_BYTES;
  return IsFatSubDirStart(s) && Le16(s + 20) == 0 && Le16(s + 26) == cluster && Le16(dotDot + 20) == 0 &&
         Le16(dotDot + 26) == 0;
}

// Whether the root's folders lie at their clusters when cluster 2 starts at dataStart.
bool FoldersConfirm(DeviceHandle& device, const std::vector<DWORD>& folders, UINT64 dataStart, DWORD spc) {
  size_t misses = 0;
  BYTE s[SECTOR_BYTES];
  for (const DWORD c : folders) {
    if (ReadSectors(device, s, dataStart + UINT64(c - 2) * spc, 1) && OpensRootFolder(s, c)) continue;
    if (++misses > FAT16_ROOT_FOLDER_MISSES_MAX) return false;
  }
  return misses < folders.size();
}

// Where cluster 2 starts for a root at sector root and clusters of spc sectors: a folder's "."
// found within the largest root's reach, its place confirmed by the other folders.
bool FindDataStart(DeviceHandle& device, const std::vector<DWORD>& folders, UINT64 root, DWORD spc,
                   UINT64& dataStart) {
  const UINT64 deviceSectors = GetDeviceLength(device) / SECTOR_BYTES;
  // The first folder may be the damaged one: the next is tried too.
  for (size_t f = 0; f < folders.size() && f <= FAT16_ROOT_FOLDER_MISSES_MAX; ++f) {
    const UINT64 offset = UINT64(folders[f] - 2) * spc;
    const UINT64 from = root + 1 + offset;
    if (from >= deviceSectors) continue;
    const DWORD count = DWORD(std::min<UINT64>(FAT16_ROOT_MAX_SECTORS, deviceSectors - from));
    std::vector<BYTE> window(size_t(count) * SECTOR_BYTES);
    if (!ReadSectors(device, window.data(), from, count)) continue;
    for (DWORD k = 0; k < count; ++k) {
      const UINT64 start = from + k - offset;
      if (OpensRootFolder(window.data() + size_t(k) * SECTOR_BYTES, folders[f]) &&
          FoldersConfirm(device, folders, start, spc)) {
        dataStart = start;
        return true;
      }
    }
  }
  return false;
}

// The cluster size the volume agrees with where cluster 2 starts at dataStart: the root's
// sub-folders lie at their clusters, and each file's chain (the root's files and those in its
// folders' first sectors) holds as many clusters as its size needs. 0 when no size alone fits best:
// a folder at cluster 2 and small files alone fit any.
DWORD ClusterSizeFromChains(DeviceHandle& device, const BYTE* table, size_t bytes, const Listing& root,
                            UINT64 dataStart) {
  return BestClusterSize([&](DWORD spc) -> DWORD {
    if (!FoldersConfirm(device, root.folders, dataStart, spc)) return 0;
    Listing all = root;
    BYTE s[SECTOR_BYTES];
    for (const DWORD c : root.folders)
      if (ReadSectors(device, s, dataStart + UINT64(c - 2) * spc, 1) && OpensRootFolder(s, c))
        ListSector(s, 2, all);
    return FilesChainedWhole(table, bytes, all.files, spc, false);
  });
}

// Sectors from the first table's start to the second's: the claimed count where the second copy
// opens there, else the first sector that opens like the first table (none: the claim stands).
DWORD SecondCopyDistance(DeviceHandle& device, const BYTE* head, UINT64 firstFat, DWORD claimed) {
  BYTE s[SECTOR_BYTES];
  if (claimed != 0 && ReadSectors(device, s, firstFat + claimed, 1) && SameTableStart(head, s))
    return claimed;
  std::vector<BYTE> tables(size_t(FAT16_TABLE_MAX_SECTORS) * SECTOR_BYTES);
  if (!ReadSectors(device, tables.data(), firstFat + 1, FAT16_TABLE_MAX_SECTORS)) return claimed;
  for (DWORD k = 0; k < FAT16_TABLE_MAX_SECTORS; ++k)
    if (SameTableStart(head, tables.data() + size_t(k) * SECTOR_BYTES)) return k + 1;
  return claimed;
}

// A damaged boot sector in front of the first table (its signature gone) whose reserved count
// reaches the table, with its signature put back; false when none is there.
bool DamagedBootBefore(DeviceHandle& device, UINT64 firstFat, BYTE* boot, UINT64& start) {
  for (DWORD r = 1; r <= FAT16_RESERVED_MAX_SECTORS && r <= firstFat; ++r) {
    if (!ReadSectors(device, boot, firstFat - r, 1)) continue;
    boot[510] = 0x55;
    boot[511] = 0xAA;
    if (IsFat16BootSectorShape(boot) && Le16(boot + 14) == r) {
      start = firstFat - r;
      return true;
    }
  }
  return false;
}

// Where the volume whose first table is at firstFat starts: a damaged boot sector's place, a
// listed start within reach, the device's start, or the sector right before the table.
UINT64 VolumeStart(DeviceHandle& device, UINT64 firstFat, const std::vector<UINT64>& starts, BYTE* boot) {
  UINT64 start = 0;
  if (DamagedBootBefore(device, firstFat, boot, start)) return start;
  std::memset(boot, 0, SECTOR_BYTES);
  bool listed = false;
  for (const UINT64 s : starts) {
    if (s >= firstFat || firstFat - s > FAT16_RESERVED_MAX_SECTORS || (listed && s <= start)) continue;
    start = s;
    listed = true;
  }
  if (listed) return start;
  return firstFat <= FAT16_RESERVED_MAX_SECTORS ? 0 : firstFat - 1;
}

// The layout fields, in 512-byte sectors.
void PutLayout(BYTE* boot, UINT64 reserved, DWORD fatSectors, UINT64 rootSectors, DWORD spc) {
  PutLe16(boot + 11, SECTOR_BYTES);
  boot[13] = BYTE(spc);
  PutLe16(boot + 14, WORD(reserved));
  PutLe16(boot + 17, WORD(rootSectors * ENTRIES_PER_SECTOR));
  PutLe16(boot + 22, WORD(fatSectors));
}

// Whether the table at first is a copy of the one at second whose head was wiped (the boot area
// zeroed past the first table's start): blank from its start to its first sector that holds
// anything, and that sector as the second copy's at the same place.
template <typename At>
bool CopyWithHeadLost(const At& at, UINT64 first, UINT64 second) {
  UINT64 k = first;
  while (k < second && BlankSector(at(k))) ++k;
  return k > first && k < second && std::memcmp(at(k), at(second + (k - first)), SECTOR_BYTES) == 0;
}

UINT64 RootSectors(const BYTE* boot) {
  return (UINT64(Le16(boot + 17)) * FAT_ENTRY_BYTES + SECTOR_BYTES - 1) / SECTOR_BYTES;
}

}  // namespace

bool IsFat16TableStart(const BYTE* s) {
  if ((Le16(s) & 0xFF00) != 0xFF00 || !IsFatMediaByte(BYTE(Le16(s)))) return false;
  DWORD good = 0;
  for (DWORD i = 2; i < ENTRIES_PER_SECTOR * FAT_ENTRY_BYTES / 2; ++i) {
    const WORD e = Le16(s + 2 * i);
    // End-of-chain marks count too: a volume of one-cluster files and folders is full of them.
    if (e == 0 || e == i + 1 || e >= 0xFFF8) ++good;
  }
  return good > 192;
}

LayoutCorrections CorrectFat16Layout(DeviceHandle& device, BYTE* boot, UINT64 n) {
  if (FatBootSaysFat32(boot) || Le16(boot + 17) == 0 || (boot[16] != 1 && boot[16] != 2)) return {};
  const FatBootLayout said = ReadFatBootLayout(boot);
  const UINT64 firstFat = n + Le16(boot + 14);
  BYTE head[SECTOR_BYTES];
  if (!ReadSectors(device, head, firstFat, 1) || !IsFat16TableStart(head)) return {};
  // The table opens where 512-byte sectors put it: a larger sector size said is what is damaged
  // (with larger sectors that place lies inside the boot sector's own), and every place read
  // through it would be another file's.
  const DWORD scale = BootSectorScale(boot);
  const DWORD claimed = FatSectorsPerFat(boot);
  // One table said, and its copy right behind it: the count is what is damaged, and the root and
  // data read through it would be the copy's and other clusters'.
  BYTE tables = boot[16];
  BYTE copy[SECTOR_BYTES];
  if (tables == 1 && claimed != 0 && ReadSectors(device, copy, firstFat + claimed, 1) &&
      SameTableStart(head, copy))
    tables = 2;
  const DWORD fatSectors = tables == 2 ? SecondCopyDistance(device, head, firstFat, claimed) : claimed;
  if (fatSectors == 0 || fatSectors > FAT16_TABLE_MAX_SECTORS) return {};
  const UINT64 root = firstFat + UINT64(tables) * fatSectors;
  DWORD spc = boot[13];
  UINT64 dataStart = root + RootSectors(boot);
  const std::vector<DWORD> folders = ReadRoot(device, root).folders;
  LayoutEvidence sizeEvidence = LayoutEvidence::SubFolders;
  if (!folders.empty() && !FoldersConfirm(device, folders, dataStart, spc)) {
    // The claimed cluster size first: the root's size is what a damaged count gets wrong.
    bool found = spc != 0 && FindDataStart(device, folders, root, spc, dataStart);
    for (const DWORD size : FAT_LAYOUT_CLUSTER_SIZES) {
      if (found || size == spc || !FindDataStart(device, folders, root, size, dataStart)) continue;
      // Folders at cluster 2 alone lie there whatever the size: the chains tell it.
      std::vector<BYTE> table(size_t(fatSectors) * SECTOR_BYTES);
      if (!ReadSectors(device, table.data(), firstFat, fatSectors)) break;
      spc = ClusterSizeFromChains(device, table.data(), table.size(), ReadRoot(device, root), dataStart);
      found = spc != 0;
      sizeEvidence = LayoutEvidence::Chains;
      if (!found) spc = boot[13];
    }
    if (!found) dataStart = root + RootSectors(boot);
  }
  // No more clusters than the table has entries for: a total said beyond them would have every
  // map of the volume's clusters made that large, and name clusters no chain can reach.
  const UINT64 tableClusters = UINT64(fatSectors) * SECTOR_BYTES / 2 - 2;
  const UINT64 reach = dataStart - n + tableClusters * spc;
  UINT64 total = FatTotalSectors(boot);
  LayoutEvidence totalEvidence = LayoutEvidence::TableClusters;
  if (total > reach) {
    // Refuted: the volume ends with its table's clusters, or sooner with its device.
    total = reach;
    const UINT64 deviceEnd = GetDeviceLength(device) / SECTOR_BYTES;
    if (deviceEnd > dataStart && deviceEnd - n < total) {
      total = deviceEnd - n;
      totalEvidence = LayoutEvidence::DeviceEnd;
    }
  }
  LayoutCorrections out;
  out.Note(FatField::SectorSize, said.bytesPerSector, scale == 1 ? said.bytesPerSector : SECTOR_BYTES,
           LayoutEvidence::SectorSize);
  out.Note(FatField::TableCount, said.tableCount, tables, LayoutEvidence::TableCopies);
  out.Note(FatField::SmallTableSectors, said.smallTableSectors, fatSectors, LayoutEvidence::TableCopies);
  out.Note(FatField::ClusterSize, said.sectorsPerCluster, spc, sizeEvidence);
  const UINT64 rootSectors = dataStart - root;
  out.Note(FatField::RootEntries, said.rootEntries,
           rootSectors == RootSectors(boot) ? said.rootEntries : DWORD(rootSectors * ENTRIES_PER_SECTOR),
           LayoutEvidence::SubFolders);
  out.Note(FatField::TotalSectors, said.TotalSectors(), total, totalEvidence);
  if (!out.Changed()) return out;
  boot[16] = tables;
  PutLayout(boot, firstFat - n, fatSectors, rootSectors, spc);
  if (total != said.TotalSectors()) {
    PutLe16(boot + 19, total < 0x10000 ? WORD(total) : 0);
    PutLe32(boot + 32, total < 0x10000 ? 0 : DWORD(total));
  }
  return out;
}

Fat16Placing PlaceFat16FromTables(DeviceHandle& device, UINT64 dataStart, const std::vector<UINT64>& starts,
                                  PartInfo& out) {
  constexpr UINT64 reach = FAT16_ROOT_MAX_SECTORS + 2 * FAT16_TABLE_MAX_SECTORS;
  const UINT64 from = dataStart > reach ? dataStart - reach : 0;
  const DWORD count = DWORD(dataStart - from);
  if (count < 3) return Fat16Placing::None;
  std::vector<BYTE> w(size_t(count) * SECTOR_BYTES);
  if (!ReadSectors(device, w.data(), from, count)) return Fat16Placing::None;
  const auto at = [&](UINT64 k) { return w.data() + size_t(k) * SECTOR_BYTES; };
  // The second copy nearest the data first: its root lies between it and the data.
  // Sectors from the window's start on that are blank up to k (exclusive): blankRun[k].
  std::vector<DWORD> blankRun(count + 1, 0);
  for (DWORD k = 0; k < count; ++k) blankRun[k + 1] = BlankSector(at(k)) ? blankRun[k] + 1 : 0;
  UINT64 lone = 0;  // the first table of a copy seen behind a wiped one, nothing confirming it
  for (DWORD q = count; q-- > 1;) {
    if (!IsFat16TableStart(at(q))) continue;
    for (DWORD fatSectors = 1; fatSectors <= FAT16_TABLE_MAX_SECTORS && fatSectors <= q; ++fatSectors) {
      const bool headKept = SameTableStart(at(q - fatSectors), at(q));
      // A first copy wiped whole (a small volume's table fits in the sectors a wiped boot area
      // took) tells nothing of its length: only a root that its folders and chains confirm does.
      const bool firstBlank = !headKept && blankRun[q] >= fatSectors;
      if (!headKept && !firstBlank && !CopyWithHeadLost(at, q - fatSectors, q)) continue;
      const UINT64 root = from + q + fatSectors;
      if (root >= dataStart || dataStart - root > FAT16_ROOT_MAX_SECTORS) break;
      const UINT64 firstFat = from + q - fatSectors;
      const Listing listing = ReadRoot(device, root);
      const DWORD spc = listing.folders.empty()
                            ? 0
                            : ClusterSizeFromChains(device, at(headKept ? q - fatSectors : q),
                                                    size_t(fatSectors) * SECTOR_BYTES, listing, dataStart);
      if (spc == 0 && firstBlank) {
        if (lone == 0) lone = firstFat;
        continue;
      }
      if (spc == 0) {
        out.Reset();
        out.firstSector = firstFat;
        return Fat16Placing::Unconfirmed;
      }
      BYTE boot[SECTOR_BYTES];
      const UINT64 start = VolumeStart(device, firstFat, starts, boot);
      if (Le16(boot + 11) == 0) {
        // Nothing left of the boot sector: the fields any reader of a FAT16 volume expects.
        boot[0] = 0xEB, boot[1] = 0x3C, boot[2] = 0x90;
        std::memset(boot + 3, ' ', 8);
        boot[21] = at(q)[0];
        PutLe16(boot + 24, 63);
        PutLe16(boot + 26, 255);
        PutLe32(boot + 28, DWORD(start));
        boot[38] = 0x29;
        std::memcpy(boot + 43, "NO NAME    FAT16   ", 19);
        boot[510] = 0x55, boot[511] = 0xAA;
      }
      boot[16] = 2;
      PutLayout(boot, firstFat - start, fatSectors, dataStart - root, spc);
      // The volume ends where its table's clusters or its device end, unless its own count
      // says less and still holds its data.
      const UINT64 deviceEnd = GetDeviceLength(device) / SECTOR_BYTES;
      const UINT64 clusters = UINT64(fatSectors) * SECTOR_BYTES / 2 - 2;
      UINT64 end = std::min(dataStart + clusters * spc, std::max(deviceEnd, dataStart));
      const UINT64 claimed = FatTotalSectors(boot);
      if (claimed != 0 && start + claimed > dataStart && start + claimed < end) end = start + claimed;
      const UINT64 total = end - start;
      PutLe16(boot + 19, total < 0x10000 ? WORD(total) : 0);
      PutLe32(boot + 32, total < 0x10000 ? 0 : DWORD(std::min<UINT64>(total, 0xFFFFFFFF)));
      out.Reset();
      out.fsCode = FS_FAT16;
      out.devicePath = device.path;
      out.firstSector = start;
      out.sectorCount = total;
      std::memcpy(out.bootSector, boot, SECTOR_BYTES);
      return Fat16Placing::Placed;
    }
  }
  if (lone != 0) {
    // A volume was there: told as seen and not listed, never dropped unsaid.
    out.Reset();
    out.firstSector = lone;
    return Fat16Placing::Unconfirmed;
  }
  return Fat16Placing::None;
}
