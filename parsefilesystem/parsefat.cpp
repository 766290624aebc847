// FAT partition listing: geometry, the table load, the directory walk, the summary and the
// sectors of a listed file.
#include "parsefilesystem/parsefat.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
#include <set>

#include "core/memory.h"
#include "parsefilesystem/bootsector.h"
#include "parsefilesystem/fat16layout.h"
#include "parsefilesystem/fat32layout.h"
#include "parsefilesystem/fatbootlayout.h"
#include "parsefilesystem/fatchain.h"
#include "parsefilesystem/fatrelocate.h"
#include "parsefilesystem/fsdefs.h"
#include "parsefilesystem/partsummary.h"

namespace {
constexpr DWORD MEM_TAG_FAT_TABLE = 300;

bool Stopped(const ScanState* state) { return state && state->load() == SCAN_STOP; }

std::mutex& ParsedFatLock = *new std::mutex;
std::set<UINT64>& ParsedFatLbas = *new std::set<UINT64>;
// The directory sectors a walk read, as first sector -> end: a found directory sector inside one
// of them is listed already, whichever sector of its cluster it is.
std::map<UINT64, UINT64>& ReadFatDirRanges = *new std::map<UINT64, UINT64>;

void AddReadFatDirRange(UINT64 first, UINT64 count) {
  std::lock_guard<std::mutex> lock(ParsedFatLock);
  UINT64& end = ReadFatDirRanges[first];
  end = std::max(end, first + count);
}

// FOUND.000 in root cluster 2 of a FAT32 volume whose first sector fails the directory test:
// keep the plausible entries after it, zero the rest of the cluster.
bool CleanFoundRootCluster(BYTE* cluster, size_t bytes) {
  size_t start = SIZE_MAX;
  for (size_t k = 0; k < 2; ++k) {
    const BYTE* e = cluster + k * FAT_ENTRY_BYTES;
    if (std::memcmp(e, "FOUND", 5) == 0 && e[8] == '0' && e[9] == '0' && IsValidFatShortEntry(e)) {
      start = k + 1;
      break;
    }
  }
  if (start == SIZE_MAX) return false;
  for (size_t pos = start * FAT_ENTRY_BYTES; pos + FAT_ENTRY_BYTES <= bytes; pos += FAT_ENTRY_BYTES) {
    const BYTE* e = cluster + pos;
    bool ok;
    if (e[0] == 0)
      ok = std::all_of(e, e + FAT_ENTRY_BYTES, [](BYTE b) { return b == 0; });
    else if (e[11] == 0x08 || e[11] == 0x28)
      ok = IsValidFatLabelEntry(e);
    else if (e[11] == 0x0F && (e[0] == 0xE5 || e[0] <= 0x0F))
      ok = true;
    else
      ok = IsValidFatShortEntry(e);
    if (!ok) {
      std::memset(cluster + pos, 0, bytes - pos);
      break;
    }
  }
  return true;
}

}  // namespace

// ---- geometry and table ----

BOOL GetFatGeometry(const PartInfo& part, FatGeometry& g) {
  const BYTE* b = part.bootSector;
  const FatBootLayout said = ReadFatBootLayout(b);
  g = FatGeometry();
  // Every count below is in the volume's own sectors, which may be larger than 512 bytes.
  const DWORD scale = BootSectorScale(b);
  g.spc = said.sectorsPerCluster * scale;
  if (g.spc == 0) return FALSE;
  const DWORD reserved = said.reservedSectors * scale;
  g.fat16 = part.fsCode == FS_FAT16;
  g.fatCount = said.tableCount;
  // Only FAT16 has a fixed root: what a FAT32 boot sector holds there is no count.
  g.rootEntries = g.fat16 ? Le16(b + 17) : 0;
  g.fatSectors = UINT64(said.TableSectors()) * scale;
  g.firstFat = part.firstSector + reserved;
  g.rootStart = g.firstFat + UINT64(g.fatCount) * g.fatSectors;
  const UINT64 sectorBytes = UINT64(SECTOR_BYTES) * scale;
  g.rootSectors = g.fat16 ? (UINT64(g.rootEntries) * 32 + sectorBytes - 1) / sectorBytes * scale : 0;
  g.dataStart = g.rootStart + g.rootSectors;
  g.rootCluster = Le32(b + 44);
  // Small FAT16 volumes keep their total in the 16-bit field.
  UINT64 total = said.TotalSectors() * scale;
  if (total == 0 && part.sectorCount != UNKNOWN_END_SECTORS) total = part.sectorCount;
  const UINT64 dataOffset = g.dataStart - part.firstSector;
  g.clusterCount = total > dataOffset ? (total - dataOffset) / g.spc : 0;
  // No chain reaches past the entries of its table: a total said beyond them names clusters no
  // file can hold, and every map of the volume's clusters would be made that large.
  const UINT64 entries = g.fatSectors * SECTOR_BYTES / (g.fat16 ? 2 : 4);
  if (entries > 2) g.clusterCount = std::min(g.clusterCount, entries - 2);
  return TRUE;
}

UINT64 FatRecordFirstLba(const FatGeometry& g, DWORD cluster) {
  return cluster >= 2 ? g.ClusterSector(cluster) : 0;
}

void ResetParsedFatLbas() {
  std::lock_guard<std::mutex> lock(ParsedFatLock);
  ParsedFatLbas.clear();
  ReadFatDirRanges.clear();
  DirSectorReadFails = 0;
  FatVolumesNotRebuilt = 0;
  ResetFatNameTails();
}

void AddParsedFatLba(UINT64 sector) {
  std::lock_guard<std::mutex> lock(ParsedFatLock);
  ParsedFatLbas.insert(sector);
}

BOOL IsFatLbaParsed(BOOL add, UINT64 sector) {
  std::lock_guard<std::mutex> lock(ParsedFatLock);
  if (ParsedFatLbas.count(sector)) return TRUE;
  if (add) ParsedFatLbas.insert(sector);
  return FALSE;
}

BOOL IsFatDirSectorRead(UINT64 sector) {
  std::lock_guard<std::mutex> lock(ParsedFatLock);
  auto it = ReadFatDirRanges.upper_bound(sector);
  if (it == ReadFatDirRanges.begin()) return FALSE;
  --it;
  return sector < it->second ? TRUE : FALSE;
}

BOOL LoadFatTableForParse(ScanState* state, DeviceHandle& device, PartInfo& part) {
  FatGeometry g;
  if (!GetFatGeometry(part, g)) return FALSE;
  UINT64 sectors = g.fatSectors;
  if (sectors > FAT_TABLE_LOAD_SECTORS)
    sectors = std::min<UINT64>({sectors, (part.sectorCount / g.spc) / 8, FAT_TABLE_LOAD_SECTORS});
  // A table of no sectors is a damaged boot sector, not something to allocate for.
  if (sectors == 0) return FALSE;
  MemFree(part.fileTable.fsTableBuffer);
  const DWORD bytes = DWORD(sectors) * SECTOR_BYTES;
  BYTE* buffer = static_cast<BYTE*>(MemAlloc(bytes, MEM_TAG_FAT_TABLE));
  part.fileTable.fsTableBuffer = buffer;
  part.fileTable.fsTableBytes = bytes;
  const bool fat32 = part.fsCode == FS_FAT32;
  auto good = [&](BOOL read) { return read && (!fat32 || IsFat32TableStart(buffer)); };

  BOOL firstRead = ReadSectors(device, buffer, g.firstFat, DWORD(sectors));
  RepairUsbcFatSector(buffer, DWORD(sectors));
  bool ok = good(firstRead);
  const bool firstKept = ok;
  BOOL secondRead = FALSE;
  if (!ok && g.fatCount == 2) {
    secondRead = ReadSectors(device, buffer, g.firstFat + g.fatSectors, DWORD(sectors));
    RepairUsbcFatSector(buffer, DWORD(sectors));
    ok = good(secondRead);
  }
  if (!firstRead && !secondRead) {
    for (DWORD i = 0; i < sectors && !Stopped(state); ++i) {
      BYTE* at = buffer + size_t(i) * SECTOR_BYTES;
      if (!ReadSectors(device, at, g.firstFat + i, 1) && g.fatCount == 2)
        ReadSectors(device, at, g.firstFat + g.fatSectors + i, 1);
    }
  }
  LoadOtherFatCopy(device, part, g, DWORD(sectors), firstKept ? g.firstFat + g.fatSectors : g.firstFat,
                   firstKept || secondRead);
  if (!fat32 || IsFat32TableStart(buffer)) {
    AddParsedFatLba(g.firstFat);
    if (g.fatCount == 2) AddParsedFatLba(g.firstFat + g.fatSectors);
  }
  return TRUE;
}

// ---- directory walk ----

namespace {
// Reads one directory cluster; a cluster that fails is read sector by sector, and the sectors
// that do not read are marked in unread and counted.
void ReadDirCluster(DeviceHandle& device, BYTE* at, UINT64 sector, DWORD spc, std::vector<bool>* unread,
                    size_t firstIndex) {
  if (ReadSectorsSkipUsbc(device, at, sector, spc)) return;
  for (DWORD k = 0; k < spc; ++k) {
    if (ReadSectors(device, at + size_t(k) * SECTOR_BYTES, sector + k, 1)) continue;
    ++DirSectorReadFails;
    if (unread) (*unread)[firstIndex + k] = true;
  }
}
}  // namespace

DWORD ReadFatDirClusters(ScanState* state, DeviceHandle& device, const PartInfo& part, BYTE* buffer,
                         DWORD firstCluster, std::vector<UINT64>& dirSectors, FatChain kind,
                         std::vector<bool>* unread, BOOL* damaged) {
  FatGeometry g;
  if (!GetFatGeometry(part, g)) return 0;
  const size_t clusterBytes = size_t(g.spc) * SECTOR_BYTES;
  if (unread) unread->assign(size_t(g.spc) * FAT_DIR_CLUSTER_LIMIT, false);
  if (damaged) *damaged = FALSE;
  DWORD c = firstCluster;
  DWORD i = 0;
  while (g.ValidCluster(c) && !IsFatEndMark(g, c)) {
    const UINT64 sector = g.ClusterSector(c);
    // A cluster past the buffer is not read, so it is not noted as parsed either.
    if (i >= FAT_DIR_CLUSTER_LIMIT) break;
    dirSectors.push_back(sector);
    if (IsFatLbaParsed(TRUE, sector)) break;
    BYTE* at = buffer + i * clusterBytes;
    ReadDirCluster(device, at, sector, g.spc, unread, size_t(i) * g.spc);
    AddReadFatDirRange(sector, g.spc);
    if (Stopped(state)) break;
    const bool firstUnread = unread && (*unread)[0];
    if (i == 0 && !firstUnread && !IsFatDirSector(at, SECTOR_BYTES)) {
      // A directory reached through its own chain, or one that opens with its "." and ".."
      // entries, stays one when an entry is damaged: only the entries that fail the test are
      // left out. Any other found cluster must pass the test.
      if (kind == FatChain::Live || IsFatSubDirStart(at)) {
        if (damaged) *damaged = TRUE;
      } else if (c != 2 || g.fat16 || !CleanFoundRootCluster(at, clusterBytes)) {
        break;
      }
    }
    ++i;
    c = FatChainEntry(part, g, c, kind, true);
  }
  return i;
}

namespace {
// Parses the readable runs of a directory buffer: an unreadable sector (zeros) must not read
// as the end of the directory. A run that holds the end mark ends the walk.
void ParseReadableRuns(PartInfo& part, const BYTE* buffer, size_t bytes, const std::vector<bool>& unread,
                       DWORD parent, BOOL link, BOOL checkEntries, const FatNameLead& lead) {
  const size_t sectors = bytes / SECTOR_BYTES;
  size_t k = 0;
  while (k < sectors) {
    if (k < unread.size() && unread[k]) {
      ++k;
      continue;
    }
    size_t end = k;
    while (end < sectors && !(end < unread.size() && unread[end])) ++end;
    const BYTE* run = buffer + k * SECTOR_BYTES;
    const size_t runBytes = (end - k) * SECTOR_BYTES;
    ParseFatDirEntries(part, run, runBytes, parent, link, checkEntries, k == 0 ? lead : FatNameLead());
    for (size_t pos = 0; pos < runBytes; pos += FAT_ENTRY_BYTES)
      if (run[pos] == 0) return;
    k = end;
  }
}

// One directory: read, list its entries, reorder, relocate its deleted sub-folders. Returns
// the range of new records, or false when nothing was read.
bool ListOneDir(ScanState* state, DeviceHandle& device, ClusterTypeMap& map, PartInfo& part,
                const FatGeometry& g, DWORD firstCluster, DWORD parent, BOOL link, FatChain kind,
                std::vector<UINT64>& dirSectors, std::vector<BYTE>& buffer, DWORD& first, DWORD& end) {
  if (Stopped(state)) return false;
  size_t bytes = 0;
  std::vector<bool> unread;
  BOOL damaged = FALSE;
  if (firstCluster != 0) {
    bytes = size_t(ReadFatDirClusters(state, device, part, buffer.data(), firstCluster, dirSectors, kind,
                                      &unread, &damaged)) *
            g.spc * SECTOR_BYTES;
  } else if (part.fsCode == FS_FAT16) {
    if (!IsFatLbaParsed(TRUE, g.rootStart)) {
      // The root entry count comes from the disk; never parse more than was read.
      bytes = std::min<size_t>(size_t(g.rootEntries) * FAT_ENTRY_BYTES, buffer.size());
      bytes -= bytes % SECTOR_BYTES;
      dirSectors.push_back(g.rootStart);
      unread.assign(bytes / SECTOR_BYTES, false);
      ReadDirCluster(device, buffer.data(), g.rootStart, DWORD(bytes / SECTOR_BYTES), &unread, 0);
      AddReadFatDirRange(g.rootStart, bytes / SECTOR_BYTES);
    }
  } else if (part.fsCode == FS_FAT32 || part.fsCode == FS_FAT32_REBUILT) {
    bytes = size_t(ReadFatDirClusters(state, device, part, buffer.data(), g.rootCluster, dirSectors,
                                      FatChain::Live, &unread, &damaged)) *
            g.spc * SECTOR_BYTES;
  }
  if (Stopped(state) || bytes == 0) return false;
  // A deleted or found folder's cluster is read alone: a deleted long name may run over from the
  // cluster before it, or on into the next.
  FatNameLead lead;
  if (kind != FatChain::Live && firstCluster != 0) {
    // Only a cluster read alone is known to end where the next one on the disk begins.
    const UINT64 clusterBytes = UINT64(g.spc) * SECTOR_BYTES;
    NoteFatNameTail(g.ClusterSector(firstCluster),
                    bytes == clusterBytes ? g.ClusterSector(firstCluster) + g.spc : 0, buffer.data(), bytes);
    if (unread.empty() || !unread[0])
      lead = TakeFatNameTail(g.ClusterSector(firstCluster), buffer.data(), bytes);
  }
  first = part.NextIndex();
  ParseReadableRuns(part, buffer.data(), bytes, unread, parent, link, damaged, lead);
  end = part.NextIndex();
  part.ReorderFoldersFirst(first, end);
  map.RelocateFatFiles(state, device, part, first, end, FALSE);
  return true;
}
}  // namespace

BOOL WalkFatDir(ScanState* state, DeviceHandle& device, ClusterTypeMap& map, PartInfo& part,
                DWORD firstCluster, DWORD parent, BOOL link, std::vector<UINT64>& dirSectors) {
  FatGeometry g;
  if (!GetFatGeometry(part, g)) return FALSE;
  std::vector<BYTE> buffer(size_t(g.spc) * SECTOR_BYTES * FAT_DIR_CLUSTER_LIMIT);
  // Depth first without recursion: a folder's sub-folders are pushed in reverse so they are
  // walked, and their records numbered, in listing order.
  struct Pending {
    DWORD cluster;
    DWORD parent;
    FatChain kind;
  };
  std::vector<Pending> stack{{firstCluster, parent, FatFolderChainOf(part, firstCluster, parent)}};
  bool top = true;
  DWORD walked = 0;
  while (!stack.empty()) {
    if (Stopped(state)) return FALSE;
    const Pending dir = stack.back();
    stack.pop_back();
    DWORD first = 0, end = 0;
    const bool listed = ListOneDir(state, device, map, part, g, dir.cluster, dir.parent, link, dir.kind,
                                   dirSectors, buffer, first, end);
    if (top && !listed) return FALSE;
    top = false;
    if (!listed || end <= first || end <= ROOT_FOLDER_INDEX) continue;
    if (++walked >= FAT_DIR_COUNT_LIMIT) break;
    for (DWORD i = end; i-- > first;) {
      const FileInfo* r = part.GetFile(i);
      if (!r || !r->name || !r->IsFolder()) continue;
      // Cluster 0 or 1 would name the root again.
      if (r->extraLength < 2) continue;
      stack.push_back({r->extraLength, i, FatChainOf(part, *r)});
    }
  }
  return TRUE;
}

// ---- summary, extents, entry ----

void SetFatPartSummary(PartInfo& part) {
  const PartFileSummary summary = SummarizePartFiles(part);
  part.earliestTime = summary.earliest;
  part.latestTime = summary.latest;
  part.summaryFirstSector = part.firstSector;
  // A volume with its boot sector knows its end; a rebuilt one reaches only as far as its files.
  part.summaryEndSector =
      part.fsCode != FS_FAT32_REBUILT ? part.firstSector + part.sectorCount : summary.highestLba;
}

BOOL IsFatFs(const PartInfo& part) {
  return (part.fsCode == FS_FAT16 || part.fsCode == FS_FAT32 ||
          (part.fsCode == FS_FAT32_REBUILT && part.fileTable.fsTableBuffer != nullptr &&
           part.fileTable.fsTableBytes != 0))
             ? TRUE
             : FALSE;
}

BOOL ParseFat(ScanState* state, PartInfo& part, const ScanFindings* findings) {
  FatGeometry g;
  if (part.fsCode != FS_FAT16 && part.fsCode != FS_FAT32) return FALSE;
  DeviceHandle device;
  if (!OpenDevice(part, device)) return FALSE;
  // A boot sector whose layout fields the device contradicts would place every folder and file
  // wrongly: the tables and root folder behind it (and a FAT32 volume's backup) correct them. A
  // size the boot sector gave follows it (a sector size corrected changes it); a partition entry's
  // stands. The label read through the claimed layout is read again where it moved.
  const UINT64 claimedTotal = UINT64(FatTotalSectors(part.bootSector)) * BootSectorScale(part.bootSector);
  const LayoutCorrections corrected = part.fsCode == FS_FAT16
                                          ? CorrectFat16Layout(device, part.bootSector, part.firstSector)
                                          : CorrectFat32Layout(device, part.bootSector, part.firstSector);
  if (corrected.Changed()) {
    if (part.sectorCount == claimedTotal) part.sectorCount = FatTotalSectors(part.bootSector);
    FillFatPartInfo(device, part);
    KeepLayoutCorrections(part, corrected);
  }
  if (!GetFatGeometry(part, g)) {
    CloseDevice(device);
    return FALSE;
  }
  if (!LoadFatTableForParse(state, device, part) || Stopped(state)) {
    CloseDevice(device);
    return FALSE;
  }
  part.AddStandardFolders();
  ClusterTypeMap map(findings);
  map.Build(part);
  std::vector<UINT64> dirSectors;
  WalkFatDir(state, device, map, part, 0, ROOT_FOLDER_INDEX, FALSE, dirSectors);
  NoteFatClaims(part);
  map.RelocateFatFiles(state, device, part, ROOT_FOLDER_INDEX, part.NextIndex(), TRUE);
  NoteFatFirstClusters(part, device, findings);
  SetFatPartSummary(part);
  part.LinkFolders(TRUE);
  CloseDevice(device);
  return TRUE;
}
