// FAT32 layout from what the device holds: the copies of the table, the root folder at its
// cluster and the root's sub-folders at theirs.
#include "parsefilesystem/fat32layout.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "core/textutil.h"
#include "parsefilesystem/bootsector.h"
#include "parsefilesystem/fatbootlayout.h"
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

// Where the copies of the table lie, and what showed it.
struct TablePlace {
  UINT64 firstFat = 0;  // 0: not placed
  DWORD fatSectors = 0;
  DWORD fats = 2;
  LayoutEvidence evidence = LayoutEvidence::TableCopies;
  bool copies = false;  // two alike copies bear it out
};

// Where the root folder lies and the cluster size its folders or files agree with.
struct RootPlace {
  DWORD spc = 0;  // 0: no root found
  DWORD root = 0;
  LayoutEvidence evidence = LayoutEvidence::RootFolder;
};

bool SameLayout(const FatBootLayout& a, const FatBootLayout& b) {
  return a.bytesPerSector == b.bytesPerSector && a.sectorsPerCluster == b.sectorsPerCluster &&
         a.reservedSectors == b.reservedSectors && a.tableCount == b.tableCount &&
         a.largeTableSectors == b.largeTableSectors && a.rootCluster == b.rootCluster &&
         a.largeTotal == b.largeTotal;
}

// Whether the sector where the layout puts a copy of the table opens none and says nothing: zeros,
// or no read.
bool BlankOrUnreadable(DeviceHandle& device, UINT64 at) {
  BYTE s[SECTOR_BYTES];
  return !ReadSectors(device, s, at, 1) || BlankSector(s);
}

bool ClaimedCopiesBlank(DeviceHandle& device, UINT64 n, const FatBootLayout& said) {
  const DWORD k = said.largeTableSectors;
  if (said.reservedSectors == 0 || k == 0 || (said.tableCount != 1 && said.tableCount != 2)) return false;
  for (DWORD copy = 0; copy < said.tableCount; ++copy)
    if (!BlankOrUnreadable(device, n + said.reservedSectors + UINT64(copy) * k)) return false;
  return true;
}

// The table opening at firstFat and the first sector after it that opens alike, its second copy;
// without one, the table size and count said stand.
TablePlace WithSecondCopy(DeviceHandle& device, UINT64 firstFat, const FatBootLayout& said) {
  BYTE head[SECTOR_BYTES];
  if (!ReadSectors(device, head, firstFat, 1)) return {};
  const UINT64 second = FirstSector(device, firstFat + 1, FAT32_TABLE_SEARCH_SECTORS,
                                    [&](const BYTE* p) { return SameTableStart(head, p); });
  if (second != 0) return {firstFat, DWORD(second - firstFat), 2, LayoutEvidence::TableCopies, true};
  // One copy, or the second gone: the claims stand where they can.
  if (said.largeTableSectors == 0) return {};
  const DWORD fats = said.tableCount == 1 || said.tableCount == 2 ? said.tableCount : 2;
  return {firstFat, said.largeTableSectors, fats, LayoutEvidence::FirstTable, false};
}

// The tables where a pair of claims puts them and the device bears it out: both copies opening
// alike, else the second opening a table where the first is blank or overwritten, else the first
// opening one with its copy wherever it lies.
TablePlace PlaceTables(DeviceHandle& device, UINT64 n, const std::vector<const FatBootLayout*>& claims) {
  BYTE head[SECTOR_BYTES], s[SECTOR_BYTES];
  for (const FatBootLayout* rb : claims)
    for (const FatBootLayout* kb : claims) {
      const UINT64 at = n + rb->reservedSectors;
      const DWORD k = kb->largeTableSectors;
      if (at != n && k != 0 && ReadSectors(device, head, at, 1) && IsFat32TableStart(head) &&
          ReadSectors(device, s, at + k, 1) && SameTableStart(head, s))
        return {at, k, 2, LayoutEvidence::TableCopies, true};
    }
  for (const FatBootLayout* rb : claims)
    for (const FatBootLayout* kb : claims) {
      const UINT64 at = n + rb->reservedSectors;
      const DWORD k = kb->largeTableSectors;
      if (at != n && k != 0 && ReadSectors(device, s, at + k, 1) && IsFat32TableStart(s) &&
          !(ReadSectors(device, head, at, 1) && IsFat32TableStart(head)))
        return {at, k, 2, LayoutEvidence::SecondCopy, true};
    }
  for (const FatBootLayout* b : claims) {
    const UINT64 at = n + b->reservedSectors;
    if (at != n && ReadSectors(device, head, at, 1) && IsFat32TableStart(head))
      return WithSecondCopy(device, at, *claims.front());
  }
  return {};
}

// The first table start after the boot sector, and its copy.
TablePlace SearchTables(DeviceHandle& device, UINT64 n, const FatBootLayout& said) {
  const UINT64 firstFat = FirstSector(device, n + 1, FAT32_RESERVED_MAX_SECTORS,
                                      [](const BYTE* p) { return IsFat32TableStart(p) != FALSE; });
  return firstFat == 0 ? TablePlace{} : WithSecondCopy(device, firstFat, said);
}

// The root folder at its cluster, and the root's sub-folders at theirs: they tell the cluster
// size. Claimed sizes and roots first; any size then, which only folders or chains may choose.
RootPlace FindRoot(DeviceHandle& device, const TablePlace& place,
                   const std::vector<const FatBootLayout*>& claims, const FatBootLayout& said) {
  const UINT64 dataStart = place.firstFat + UINT64(place.fats) * place.fatSectors;
  std::vector<DWORD> sizes, roots;
  bool sizesAgree = true;
  for (const FatBootLayout* b : claims) {
    const DWORD spc = b->sectorsPerCluster;
    if (spc != said.sectorsPerCluster) sizesAgree = false;
    if (IsPowerOfTwoByte(BYTE(spc)) && std::find(sizes.begin(), sizes.end(), spc) == sizes.end())
      sizes.push_back(spc);
    const DWORD r = b->rootCluster & FAT32_CLUSTER_MASK;
    if (r >= 2 && std::find(roots.begin(), roots.end(), r) == roots.end()) roots.push_back(r);
  }
  if (std::find(roots.begin(), roots.end(), 2u) == roots.end()) roots.push_back(2);
  const size_t claimedSizes = sizes.size();
  for (const DWORD spc : FAT_LAYOUT_CLUSTER_SIZES)
    if (std::find(sizes.begin(), sizes.end(), spc) == sizes.end()) sizes.push_back(spc);
  for (size_t i = 0; i < sizes.size(); ++i) {
    for (const DWORD r : roots) {
      Listing listing;
      if (!RootLike(device, dataStart + UINT64(r - 2) * sizes[i], &listing)) continue;
      LayoutEvidence evidence = LayoutEvidence::RootFolder;
      if (!listing.folders.empty()) {
        if (!FoldersConfirm(device, listing.folders, dataStart, sizes[i], r)) continue;
        evidence = LayoutEvidence::SubFolders;
      } else if (!(sizesAgree && sizes[i] == said.sectorsPerCluster)) {
        // Nothing places the folders: the files' chains choose among the sizes.
        const DWORD chained = ClusterSizeFromChains(device, place.firstFat, place.fatSectors, listing);
        if (chained != 0 ? chained != sizes[i] : i >= claimedSizes) continue;
        if (chained != 0) evidence = LayoutEvidence::Chains;
      }
      return {sizes[i], r, evidence};
    }
  }
  return {};
}

}  // namespace

LayoutCorrections CorrectFat32Layout(DeviceHandle& device, BYTE* boot, UINT64 n, bool* confirmed) {
  if (confirmed) *confirmed = false;
  if (BootSectorScale(boot) != 1 || !FatBootSaysFat32(boot)) return {};
  // What FAT32 keeps at 0 is 0, whatever the sector holds there: a count read from it would
  // give the volume a fixed root or a table of another size, and every file other bytes.
  LayoutCorrections out = Fat32FormZeros(boot);
  const FatBootLayout said = ReadFatBootLayout(boot);
  PutFatBootLayout(said, boot);
  BYTE backup[SECTOR_BYTES];
  const bool haveBackup =
      ReadSectors(device, backup, n + FAT32_BACKUP_BOOT_SECTOR, 1) && IsFat32BootSector(backup) != FALSE;
  const FatBootLayout backupSaid = haveBackup ? ReadFatBootLayout(backup) : FatBootLayout{};
  // A field's claims: the boot sector's, then the backup's.
  std::vector<const FatBootLayout*> claims{&said};
  if (haveBackup) claims.push_back(&backupSaid);
  const bool agree = haveBackup && SameLayout(said, backupSaid);

  TablePlace place = PlaceTables(device, n, claims);
  bool blankStands = false;
  if (place.firstFat == 0 && agree && ClaimedCopiesBlank(device, n, said)) {
    blankStands = true;
    // Both boot sectors say it and no copy of the table holds anything that says otherwise: a
    // blank or unreadable table refutes nothing.
    place = {n + said.reservedSectors, said.TableSectors(), said.tableCount, LayoutEvidence::BackupBoot,
             false};
  }
  RootPlace found = place.firstFat ? FindRoot(device, place, claims, said) : RootPlace{};
  if (found.spc == 0 && (place.firstFat == 0 || blankStands)) {
    // Nothing placed the tables, or no root lies where the boot sectors put them: the first
    // table start on the device and its copy.
    const TablePlace searched = SearchTables(device, n, said);
    if (searched.firstFat != 0) {
      const RootPlace there = FindRoot(device, searched, claims, said);
      if (there.spc != 0 || place.firstFat == 0) place = searched, found = there;
    }
  }
  if (place.firstFat == 0) return out;
  if (confirmed) *confirmed = found.spc != 0 && place.copies;
  if (found.spc == 0) {
    if (!IsPowerOfTwoByte(BYTE(said.sectorsPerCluster))) return out;
    found = {said.sectorsPerCluster, said.rootCluster, LayoutEvidence::RootFolder};
  }

  // The volume's clusters fit its table.
  const UINT64 dataStart = place.firstFat + UINT64(place.fats) * place.fatSectors;
  const UINT64 head2data = dataStart - n;
  const UINT64 tableClusters = UINT64(place.fatSectors) * TABLE_ENTRIES_PER_SECTOR - 2;
  const auto fits = [&](UINT64 total) {
    return total > head2data && (total - head2data) / found.spc <= tableClusters;
  };
  UINT64 total = said.TotalSectors();
  LayoutEvidence totalEvidence = LayoutEvidence::TableClusters;
  if (!fits(total)) {
    if (haveBackup && fits(backupSaid.TotalSectors())) {
      total = backupSaid.TotalSectors();
      totalEvidence = LayoutEvidence::BackupBoot;
    } else {
      const UINT64 deviceEnd = GetDeviceLength(device) / SECTOR_BYTES;
      total = std::min<UINT64>(head2data + tableClusters * found.spc, deviceEnd > n ? deviceEnd - n : 0);
      if (total <= head2data) total = head2data + tableClusters * found.spc;
    }
  }

  FatBootLayout taken = said;
  taken.reservedSectors = DWORD(place.firstFat - n);
  taken.tableCount = place.fats;
  taken.largeTableSectors = place.fatSectors;
  taken.sectorsPerCluster = found.spc;
  taken.rootCluster = found.root;
  taken.largeTotal = DWORD(std::min<UINT64>(total, 0xFFFFFFFF));
  out.Note(FatField::ReservedSectors, said.reservedSectors, taken.reservedSectors, place.evidence);
  out.Note(FatField::TableCount, said.tableCount, taken.tableCount, place.evidence);
  out.Note(FatField::TableSectors, said.largeTableSectors, taken.largeTableSectors, place.evidence);
  out.Note(FatField::ClusterSize, said.sectorsPerCluster, taken.sectorsPerCluster, found.evidence);
  out.Note(FatField::RootCluster, said.rootCluster, taken.rootCluster, LayoutEvidence::RootFolder);
  out.Note(FatField::TotalSectors, said.TotalSectors(), taken.largeTotal, totalEvidence);
  PutFatBootLayout(taken, boot);
  return out;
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
