// FAT32 layout from what the device holds: the copies of the table, the root folder at its
// cluster and the root's sub-folders at theirs.
#include "parsefilesystem/fat32layout.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "core/textutil.h"
#include "parsefilesystem/bootsector.h"
#include "parsefilesystem/fatlayoutparts.h"
#include "parsefilesystem/fsdefs.h"
#include "parsefilesystem/parsefat.h"

namespace {

constexpr DWORD TABLE_ENTRIES_PER_SECTOR = SECTOR_BYTES / 4;
constexpr DWORD ROOT_READ_SECTORS = 8;      // root sectors read for the folders and files it names
constexpr DWORD SEARCH_STEP_SECTORS = 256;  // read at a time while a table start is looked for
constexpr DWORD FOLDER_MISSES_MAX = 1;      // a damaged entry costs itself, not the layout

// The two copies open alike but for entry 1, whose upper bits flag a clean shutdown.
bool SameTableStart(const BYTE* a, const BYTE* b) {
  return std::memcmp(a, b, 4) == 0 && std::memcmp(a + 8, b + 8, SECTOR_BYTES - 8) == 0;
}

DWORD EntryCluster(const BYTE* e) {
  return ((DWORD(Le16(e + 20)) << 16) | Le16(e + 26)) & FAT32_CLUSTER_MASK;
}

using Listing = FolderListing;

// Adds the live 8.3 entries of a folder sector from entry first on; false at its end mark.
bool ListSector(const BYTE* s, DWORD first, Listing& out) {
  return ListFolderSector(s, first, true, FAT32_ROOT_FOLDERS_CHECKED, out);
}

// Whether the sector at `at` can be a root folder's first: folder entries, and no "." as a
// sub-folder opens with. An empty root (its end mark first) is one too.
bool RootLike(DeviceHandle& device, UINT64 at, Listing* listing) {
  std::vector<BYTE> s(size_t(ROOT_READ_SECTORS) * SECTOR_BYTES);
  if (!ReadSectors(device, s.data(), at, 1)) return false;
  if (!IsFatDirSector(s.data()) || IsFatSubDirStart(s.data())) return false;
  if (listing) {
    *listing = Listing{};
    const DWORD more =
        ReadSectors(device, s.data() + SECTOR_BYTES, at + 1, ROOT_READ_SECTORS - 1) ? ROOT_READ_SECTORS : 1;
    for (DWORD k = 0; k < more; ++k) {
      const BYTE* p = s.data() + size_t(k) * SECTOR_BYTES;
      if ((k > 0 && (!IsFatDirSector(p) || IsFatSubDirStart(p))) || !ListSector(p, 0, *listing)) break;
    }
  }
  return true;
}

// Whether the sector opens the sub-folder at cluster, whose ".." names the root (0 or its own).
bool OpensRootFolder(const BYTE* s, DWORD cluster, DWORD root) {
  if (!IsFatSubDirStart(s) || EntryCluster(s) != cluster) return false;
  const DWORD parent = EntryCluster(s + FAT_ENTRY_BYTES);
  return parent == 0 || parent == root;
}

// Whether the root's folders lie at their clusters when cluster 2 starts at dataStart.
bool FoldersConfirm(DeviceHandle& device, const std::vector<DWORD>& folders, UINT64 dataStart, DWORD spc,
                    DWORD root) {
  size_t misses = 0;
  BYTE s[SECTOR_BYTES];
  for (const DWORD c : folders) {
    if (ReadSectors(device, s, dataStart + UINT64(c - 2) * spc, 1) && OpensRootFolder(s, c, root)) continue;
    if (++misses > FOLDER_MISSES_MAX) return false;
  }
  return misses < folders.size();
}

// The one cluster size for which most of the root's files have chains as long as their sizes
// need; 0 when none stands out (small files alone fit any).
DWORD ClusterSizeFromChains(DeviceHandle& device, UINT64 firstFat, DWORD fatSectors, const Listing& root) {
  if (root.files.empty() || UINT64(fatSectors) * SECTOR_BYTES > FAT32_LAYOUT_TABLE_MAX_BYTES) return 0;
  DWORD highest = 0;
  for (const auto& f : root.files) highest = std::max(highest, f.first);
  // Only as much of the table as the files' chains can reach at the largest size is read.
  const DWORD sectors = std::min<DWORD>(fatSectors, highest / TABLE_ENTRIES_PER_SECTOR + 1 + 64);
  std::vector<BYTE> table(size_t(sectors) * SECTOR_BYTES);
  if (!ReadSectors(device, table.data(), firstFat, sectors)) return 0;
  return BestClusterSize(
      [&](DWORD spc) { return FilesChainedWhole(table.data(), table.size(), root.files, spc, true); });
}

// The first sector from `from` on (up to `count` of them) that passes `take`; 0 when none does.
template <typename Take>
UINT64 FirstSector(DeviceHandle& device, UINT64 from, DWORD count, Take take) {
  std::vector<BYTE> w(size_t(SEARCH_STEP_SECTORS) * SECTOR_BYTES);
  for (DWORD done = 0; done < count; done += SEARCH_STEP_SECTORS) {
    const DWORD n = std::min(SEARCH_STEP_SECTORS, count - done);
    if (!ReadSectors(device, w.data(), from + done, n)) return 0;
    for (DWORD k = 0; k < n; ++k)
      if (take(w.data() + size_t(k) * SECTOR_BYTES)) return from + done + k;
  }
  return 0;
}

}  // namespace

bool CorrectFat32Layout(DeviceHandle& device, BYTE* boot, UINT64 n, bool* confirmed) {
  if (confirmed) *confirmed = false;
  if (BootSectorScale(boot) != 1 || Le16(boot + 17) != 0 || Le16(boot + 22) != 0) return false;
  BYTE backup[SECTOR_BYTES];
  const bool haveBackup =
      ReadSectors(device, backup, n + FAT32_BACKUP_BOOT_SECTOR, 1) && IsFat32BootSector(backup) != FALSE;
  // A field's claims: the boot sector's, then the backup's.
  std::vector<const BYTE*> claims{boot};
  if (haveBackup) claims.push_back(backup);
  BYTE head[SECTOR_BYTES], s[SECTOR_BYTES];

  // The first table opens where the reserved sectors end, and its second copy a table's length
  // on: a pair of claims the device bears out, else the first table start and the first sector
  // after it that opens alike.
  UINT64 firstFat = 0;
  DWORD fatSectors = 0, fats = 2;
  for (const BYTE* rb : claims)
    for (const BYTE* kb : claims) {
      const UINT64 at = n + Le16(rb + 14);
      const DWORD k = Le32(kb + 36);
      if (fatSectors == 0 && at != n && k != 0 && ReadSectors(device, head, at, 1) &&
          IsFat32TableStart(head) && ReadSectors(device, s, at + k, 1) && SameTableStart(head, s))
        firstFat = at, fatSectors = k;
    }
  if (fatSectors == 0) {
    for (const BYTE* b : claims) {
      const UINT64 at = n + Le16(b + 14);
      if (at != n && ReadSectors(device, head, at, 1) && IsFat32TableStart(head)) {
        firstFat = at;
        break;
      }
    }
    if (firstFat == 0)
      firstFat = FirstSector(device, n + 1, FAT32_RESERVED_MAX_SECTORS,
                             [](const BYTE* p) { return IsFat32TableStart(p) != FALSE; });
    if (firstFat == 0 || !ReadSectors(device, head, firstFat, 1)) return false;
    const UINT64 second = FirstSector(device, firstFat + 1, FAT32_TABLE_SEARCH_SECTORS,
                                      [&](const BYTE* p) { return SameTableStart(head, p); });
    if (second != 0) fatSectors = DWORD(second - firstFat);
  }
  const bool copies = fatSectors != 0;
  if (fatSectors == 0) {
    // One copy, or the second gone: the claims stand where they can.
    fatSectors = Le32(boot + 36);
    fats = boot[16] == 1 || boot[16] == 2 ? boot[16] : 2;
    if (fatSectors == 0) return false;
  }
  const UINT64 dataStart = firstFat + UINT64(fats) * fatSectors;

  // The root folder at its cluster, and the root's sub-folders at theirs: they tell the cluster
  // size. Claimed sizes and roots first; any size then, which only folders or chains may choose.
  std::vector<DWORD> sizes, roots;
  for (const BYTE* b : claims) {
    if (IsPowerOfTwoByte(b[13]) && std::find(sizes.begin(), sizes.end(), b[13]) == sizes.end())
      sizes.push_back(b[13]);
    const DWORD r = Le32(b + 44) & FAT32_CLUSTER_MASK;
    if (r >= 2 && std::find(roots.begin(), roots.end(), r) == roots.end()) roots.push_back(r);
  }
  if (std::find(roots.begin(), roots.end(), 2u) == roots.end()) roots.push_back(2);
  const size_t claimedSizes = sizes.size();
  for (const DWORD spc : FAT_LAYOUT_CLUSTER_SIZES)
    if (std::find(sizes.begin(), sizes.end(), spc) == sizes.end()) sizes.push_back(spc);
  const bool sizesAgree = !haveBackup || backup[13] == boot[13];
  DWORD spc = 0, root = 0;
  for (size_t i = 0; i < sizes.size() && spc == 0; ++i) {
    for (const DWORD r : roots) {
      Listing listing;
      if (!RootLike(device, dataStart + UINT64(r - 2) * sizes[i], &listing)) continue;
      if (!listing.folders.empty()) {
        if (!FoldersConfirm(device, listing.folders, dataStart, sizes[i], r)) continue;
      } else if (!(sizesAgree && sizes[i] == boot[13])) {
        // Nothing places the folders: the files' chains choose among the sizes.
        const DWORD chained = ClusterSizeFromChains(device, firstFat, fatSectors, listing);
        if (chained != 0 ? chained != sizes[i] : i >= claimedSizes) continue;
      }
      spc = sizes[i], root = r;
      break;
    }
  }
  if (confirmed) *confirmed = spc != 0 && copies;
  if (spc == 0) {
    if (!IsPowerOfTwoByte(boot[13])) return false;
    spc = boot[13], root = Le32(boot + 44);
  }

  // The volume's clusters fit its table.
  const UINT64 head2data = dataStart - n;
  const UINT64 tableClusters = UINT64(fatSectors) * TABLE_ENTRIES_PER_SECTOR - 2;
  const auto fits = [&](UINT64 total) {
    return total > head2data && (total - head2data) / spc <= tableClusters;
  };
  UINT64 total = FatTotalSectors(boot);
  if (!fits(total)) {
    if (haveBackup && fits(FatTotalSectors(backup))) {
      total = FatTotalSectors(backup);
    } else {
      const UINT64 deviceEnd = GetDeviceLength(device) / SECTOR_BYTES;
      total = std::min<UINT64>(head2data + tableClusters * spc, deviceEnd > n ? deviceEnd - n : 0);
      if (total <= head2data) total = head2data + tableClusters * spc;
    }
  }

  const bool changed = firstFat - n != Le16(boot + 14) || fats != boot[16] || fatSectors != Le32(boot + 36) ||
                       spc != boot[13] || root != Le32(boot + 44) || total != FatTotalSectors(boot);
  if (!changed) return false;
  PutLe16(boot + 14, WORD(firstFat - n));
  boot[16] = BYTE(fats);
  PutLe32(boot + 36, fatSectors);
  boot[13] = BYTE(spc);
  PutLe32(boot + 44, root);
  PutLe16(boot + 19, 0);
  PutLe32(boot + 32, DWORD(std::min<UINT64>(total, 0xFFFFFFFF)));
  return true;
}

bool PlaceFat32FromTables(DeviceHandle& device, UINT64 firstFat, PartInfo& out, UINT64* secondCopy) {
  if (secondCopy) *secondCopy = 0;
  BYTE head[SECTOR_BYTES];
  if (!ReadSectors(device, head, firstFat, 1) || !IsFat32TableStart(head)) return false;
  const UINT64 second = FirstSector(device, firstFat + 1, FAT32_TABLE_SEARCH_SECTORS,
                                    [&](const BYTE* p) { return SameTableStart(head, p); });
  if (second == 0) return false;
  if (secondCopy) *secondCopy = second;
  // What formatters reserve in front of the table. Where the volume starts moves nothing: its
  // clusters count from the tables.
  const UINT64 start = firstFat > FAT32_FORMATTED_RESERVED ? firstFat - FAT32_FORMATTED_RESERVED : 0;
  // The fields any reader of a FAT32 volume expects; the cluster size is left for the folders and
  // chains to tell, the total for the table to.
  BYTE boot[SECTOR_BYTES] = {};
  boot[0] = 0xEB, boot[1] = 0x58, boot[2] = 0x90;
  std::memcpy(boot + 3, "MSWIN4.1", 8);
  PutLe16(boot + 11, SECTOR_BYTES);
  PutLe16(boot + 14, WORD(firstFat - start));
  boot[16] = 2;
  boot[21] = head[0];
  PutLe16(boot + 24, 63);
  PutLe16(boot + 26, 255);
  PutLe32(boot + 28, DWORD(start));
  PutLe32(boot + 36, DWORD(second - firstFat));
  PutLe32(boot + 44, 2);
  PutLe16(boot + 48, 1);
  PutLe16(boot + 50, FAT32_BACKUP_BOOT_SECTOR);
  boot[64] = 0x80, boot[66] = 0x29;
  std::memcpy(boot + 71, "NO NAME    FAT32   ", 19);
  boot[510] = 0x55, boot[511] = 0xAA;
  bool confirmed = false;
  CorrectFat32Layout(device, boot, start, &confirmed);
  if (!confirmed || !IsPowerOfTwoByte(boot[13])) return false;
  out.Reset();
  out.fsCode = FS_FAT32;
  out.kind = PART_KIND_RAWPART;  // found on the disk: named with where it starts
  out.devicePath = device.path;
  out.firstSector = start;
  out.sectorCount = FatTotalSectors(boot);
  std::memcpy(out.bootSector, boot, SECTOR_BYTES);
  return true;
}
