// exFAT partition listing: FAT and bitmap load, the directory walk over entry sets, and the
// clusters of a listed file.
#include "parsefilesystem/parseexfat.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <set>

#include "core/memory.h"
#include "core/scanshared.h"
#include "parsefilesystem/analysiscounts.h"
#include "parsefilesystem/clusterowners.h"
#include "parsefilesystem/fsdefs.h"
#include "parsefilesystem/partsummary.h"
#include "sources/recyclebin.h"

namespace {
constexpr DWORD MEM_TAG_EXFAT_FAT = 301;
constexpr DWORD MEM_TAG_EXFAT_BITMAP = 302;
constexpr size_t ENTRY = 32;

bool Stopped(const ScanState* state) { return state && state->load() == SCAN_STOP; }

std::mutex& ParsedExfatLock = *new std::mutex;
ExfatWalkedSectors& ParsedExfatLbas = *new ExfatWalkedSectors;

DWORD FatEntry(const PartInfo& part, DWORD cluster, bool& inside) {
  const auto* table = static_cast<const BYTE*>(part.fileTable.fsTableBuffer);
  const auto entry = table ? Le32At({table, part.fileTable.fsTableBytes}, size_t(cluster) * 4) : std::nullopt;
  inside = entry.has_value();
  return entry.value_or(0);
}

PackedTime ExfatTime(WORD date, WORD time) {
  if (date == 0) return 0;
  return MakePackedTime(1980 + (date >> 9), (date >> 5) & 0x0F, date & 0x1F, time >> 11, (time >> 5) & 0x3F,
                        (time & 0x1F) * 2);
}

bool IsFileType(BYTE t) { return t == 0x85 || t == 0x05; }
bool IsStreamType(BYTE t) { return t == 0xC0 || t == 0x40; }
bool IsNameType(BYTE t) { return t == 0xC1 || t == 0x41; }

// A directory's clusters: through the FAT, or consecutive when its stream says so. Stops at the
// end of the chain, at a repeated cluster, at the size limit and at the volume's end.
std::vector<DWORD> DirClusters(const PartInfo& part, const ExfatGeometry& g, DWORD first, UINT64 sizeLimit,
                               bool contiguous) {
  std::vector<DWORD> chain;
  const UINT64 clusterBytes = UINT64(g.spc) * SECTOR_BYTES;
  const UINT64 limit = std::min(sizeLimit, EXFAT_DIR_BYTES_LIMIT);
  if (!g.ValidCluster(first)) return chain;
  if (contiguous) {
    const UINT64 wanted = std::max<UINT64>((limit + clusterBytes - 1) / clusterBytes, 1);
    for (UINT64 c = first; chain.size() < wanted && g.ValidCluster(c); ++c) chain.push_back(DWORD(c));
    return chain;
  }
  if (!part.fileTable.fsTableBuffer) return {first};
  std::set<DWORD> seen;
  DWORD c = first;
  while (g.ValidCluster(c) && UINT64(chain.size()) * clusterBytes < limit && seen.insert(c).second) {
    bool inside = false;
    const DWORD next = FatEntry(part, c, inside);
    if (!inside) break;
    chain.push_back(c);
    if (next == 0xFFFFFFFF || next == 0 || next == 1) break;
    c = next;
  }
  return chain;
}
}  // namespace

BOOL GetExfatGeometry(const PartInfo& part, ExfatGeometry& g) {
  const BYTE* b = part.bootSector;
  g = ExfatGeometry();
  // A volume formatted with larger sectors (the shift at 108) counts its offsets in those; a
  // rebuilt volume's boot copy may leave that byte 0.
  const DWORD scale = b[108] == 0 ? 0 : DWORD(b[108]) - EXFAT_MIN_SECTOR_SHIFT;
  if (b[108] != 0 && (b[108] < EXFAT_MIN_SECTOR_SHIFT || b[108] > EXFAT_MAX_SECTOR_SHIFT)) return FALSE;
  g.shift = DWORD(b[109]) + scale;
  // A shift from a damaged or unvalidated boot sector must not size reads or allocations.
  if (g.shift > EXFAT_MAX_CLUSTER_SHIFT) return FALSE;
  if (std::max({Le32(b + 80), Le32(b + 84), Le32(b + 88)}) > (0xFFFFFFFFu >> scale)) return FALSE;
  g.spc = 1u << g.shift;
  g.fatOffset = Le32(b + 80) << scale;
  g.fatLength = Le32(b + 84) << scale;
  g.heapOffset = Le32(b + 88) << scale;
  g.clusterCount = Le32(b + 92);
  // No cluster lies past the volume: a damaged count must not let a chain or a contiguous
  // file read (and a recovery write) more than the volume holds.
  const UINT64 span = VolumeSpanSectors(part);
  if (span > g.heapOffset)
    g.clusterCount = DWORD(std::min<UINT64>(g.clusterCount, (span - g.heapOffset) >> g.shift));
  g.rootCluster = Le32(b + 96);
  return TRUE;
}

void ResetParsedExfatLbas() {
  std::lock_guard<std::mutex> lock(ParsedExfatLock);
  ParsedExfatLbas.clear();
  ExfatUnconfirmedVolumes = 0;
}

BOOL IsExfatLbaParsed(UINT64 sector) {
  std::lock_guard<std::mutex> lock(ParsedExfatLock);
  auto it = ParsedExfatLbas.upper_bound(sector);
  if (it == ParsedExfatLbas.begin()) return FALSE;
  return sector < std::prev(it)->second ? TRUE : FALSE;
}

void AddParsedExfatLba(UINT64 sector) { AddParsedExfatRun(sector, 1); }

void AddParsedExfatRun(UINT64 first, UINT64 count) {
  if (count == 0) return;
  std::lock_guard<std::mutex> lock(ParsedExfatLock);
  UINT64 end = first + count;
  auto it = ParsedExfatLbas.upper_bound(first);
  if (it != ParsedExfatLbas.begin() && std::prev(it)->second >= first) {
    --it;
    first = it->first;
    end = std::max(end, it->second);
    it = ParsedExfatLbas.erase(it);
  }
  while (it != ParsedExfatLbas.end() && it->first <= end) {
    end = std::max(end, it->second);
    it = ParsedExfatLbas.erase(it);
  }
  ParsedExfatLbas.emplace(first, end);
}

ExfatWalkedSectors CopyParsedExfatLbas() {
  std::lock_guard<std::mutex> lock(ParsedExfatLock);
  return ParsedExfatLbas;
}

void RestoreParsedExfatLbas(ExfatWalkedSectors sectors) {
  std::lock_guard<std::mutex> lock(ParsedExfatLock);
  ParsedExfatLbas = std::move(sectors);
}

// ---- entry tests ----

BOOL IsExfatLabelEntry(const BYTE* e) {
  if (e[0] != 0x83 && e[0] != 0x03) return FALSE;
  const DWORD count = e[1];
  if (count >= 16) return FALSE;
  for (DWORD i = 0; i < count; ++i)
    if (Le16(e + 2 + 2 * i) == 0) return FALSE;
  for (DWORD at = 2 + 2 * count; at < ENTRY; ++at)
    if (e[at] != 0) return FALSE;
  return TRUE;
}

BOOL IsExfatRootDirSector(const BYTE* s) {
  if (IsExfatLabelEntry(s)) {
    if (s[ENTRY] != 0x81 || s[2 * ENTRY] != 0x82) return FALSE;
  } else if (s[0] != 0x81 || s[ENTRY] != 0x82) {
    return FALSE;
  }
  return CheckExfatEntrySets(s, 3);
}

BOOL CheckExfatEntrySets(const BYTE* s, DWORD first) {
  constexpr DWORD N = SECTOR_BYTES / ENTRY;
  if (first >= N) return FALSE;
  int state = 0;
  int remaining = 0;
  DWORD files = 0, streams = 0, complete = 0;
  for (DWORD i = first; i < N; ++i) {
    const BYTE t = s[i * ENTRY];
    if (t == 0) break;
    if ((t == 0x81 && i == 1) || (t == 0x82 && i == 2)) continue;
    if (!IsFileType(t) && !IsStreamType(t) && !IsNameType(t) && t != 0x83 && t != 0x03) return FALSE;
    if ((t == 0x83 || t == 0x03) && !IsExfatLabelEntry(s + i * ENTRY)) return FALSE;
    if (state == 0) {
      if (IsFileType(t)) {
        remaining = s[i * ENTRY + 1];
        state = 1;
        ++files;
      }
    } else if (state == 1) {
      if (!IsStreamType(t)) return FALSE;
      --remaining;
      state = 2;
      if (i != 0) ++streams;
    } else {
      if (!IsNameType(t)) return FALSE;
      if (--remaining == 0) {
        state = 0;
        ++complete;
      }
    }
  }
  if (complete >= 1) return TRUE;
  if (files != 1 || streams != 1) return FALSE;
  // One set running past the sector's end: nothing but its own entries may fill the sector.
  for (DWORD i = 0; i < N; ++i) {
    const BYTE t = s[i * ENTRY];
    if (IsFileType(t)) {
      if (i + 1 < N && !IsStreamType(s[(i + 1) * ENTRY])) return FALSE;
    } else if (IsStreamType(t)) {
      if (i != 0 && !IsFileType(s[(i - 1) * ENTRY])) return FALSE;
    } else if (!IsNameType(t)) {
      return FALSE;
    }
  }
  return TRUE;
}

// ---- directory entries ----

BOOL ParseExfatDirEntries(PartInfo& part, const BYTE* buffer, size_t bytes, DWORD parent, BOOL link,
                          std::vector<ExfatSubDir>* subDirs) {
  if (link && bytes >= SECTOR_BYTES && !IsExfatRootDirSector(buffer) && !CheckExfatEntrySets(buffer, 0))
    return FALSE;
  ExfatGeometry g;
  if (!GetExfatGeometry(part, g)) return FALSE;
  FileInfo pending;
  std::u16string name;
  bool inSet = false, deleted = false, folder = false;
  int remaining = 0;
  auto complete = [&]() {
    inSet = false;
    pending.parent = parent;
    pending.firstLba = pending.extraLength >= 2 ? g.ClusterSector(pending.extraLength) : 0;
    pending.SetKind(deleted ? (folder ? KIND_DELETED_FOLDER : KIND_DELETED_FILE)
                            : (folder ? KIND_FOLDER : KIND_FILE));
    pending.name = DuplicateFileName(name.c_str(), name.size());
    const UINT64 size = pending.size;
    const DWORD cluster = pending.extraLength;
    const BOOL contiguous = (pending.flags & FILE_FATCHAIN) ? FALSE : TRUE;
    const DWORD index = part.AddFile(pending, link);
    if (index == 0) {
      FreeFileInfo(&pending);
    } else if (const FileInfo* stored = part.GetFile(index, TRUE)) {
      CountListedEntry(*stored);
      if (folder && size != 0 && subDirs) subDirs->push_back({cluster, size, index, contiguous});
    }
    pending = FileInfo();
  };
  for (size_t pos = 0; InBuffer(pos, ENTRY, bytes); pos += ENTRY) {
    const BYTE* e = buffer + pos;
    const BYTE t = e[0];
    if (t == 0) break;
    if (IsFileType(t)) {
      pending = FileInfo();
      name.clear();
      inSet = true;
      remaining = e[1];
      deleted = t == 0x05;
      folder = (Le16(e + 4) & 0x10) != 0;
      pending.created = ExfatTime(Le16(e + 10), Le16(e + 8));
      pending.modified = ExfatTime(Le16(e + 14), Le16(e + 12));
      // The 10 ms steps of the time the entry was made; a value past two seconds is not one.
      const BYTE steps = pending.created ? e[20] : e[21];
      pending.made10ms = steps < 200 ? steps : 0;
    } else if (inSet && IsStreamType(t)) {
      pending.extraLength = Le32(e + 20);
      pending.size = Le64(e + 8);
      if (e[1] != 3) pending.flags |= FILE_FATCHAIN;
      if (remaining > 0) --remaining;
    } else if (inSet && IsNameType(t)) {
      std::u16string part15;
      for (size_t k = 0; k < 15; ++k) {
        const char16_t ch = char16_t(Le16(e + 2 + 2 * k));
        if (ch == 0) break;
        part15 += ch;
      }
      if (name.size() + part15.size() > EXFAT_NAME_CHARS) {
        if (name.empty()) break;
        complete();
        continue;
      }
      name += part15;
      if (remaining > 0 && --remaining == 0) complete();
    }
  }
  return TRUE;
}

// ---- walk ----

BOOL WalkExfatDir(ScanState* state, DeviceHandle& device, PartInfo& part, DWORD firstCluster,
                  UINT64 sizeLimit, DWORD parent, BOOL link, BOOL contiguous) {
  ExfatGeometry g;
  if (!GetExfatGeometry(part, g)) return FALSE;
  struct Pending {
    DWORD cluster;
    UINT64 size;
    DWORD parent;
    BOOL contiguous;
  };
  std::vector<Pending> stack{{firstCluster, sizeLimit, parent, contiguous}};
  bool top = true;
  DWORD walked = 0;
  while (!stack.empty() && walked < EXFAT_DIR_COUNT_LIMIT) {
    if (Stopped(state)) return FALSE;
    const Pending dir = stack.back();
    stack.pop_back();
    const bool wasTop = top;
    top = false;
    if (!g.ValidCluster(dir.cluster)) {
      if (wasTop) return FALSE;
      continue;
    }
    const UINT64 d = part.firstSector + g.ClusterSector(dir.cluster);
    if (IsExfatLbaParsed(d)) {
      if (wasTop) return FALSE;
      continue;
    }
    const std::vector<DWORD> chain = DirClusters(part, g, dir.cluster, dir.size, dir.contiguous != FALSE);
    if (chain.empty()) {
      if (wasTop) return FALSE;
      continue;
    }
    AddParsedExfatLba(d);
    ++walked;
    const size_t clusterBytes = size_t(g.spc) * SECTOR_BYTES;
    std::vector<BYTE> buffer(chain.size() * clusterBytes);
    for (size_t i = 0; i < chain.size(); ++i) {
      BYTE* at = buffer.data() + i * clusterBytes;
      const UINT64 first = part.firstSector + g.ClusterSector(chain[i]);
      // A cluster that fails is read sector by sector: only the sectors that really do not read
      // are lost, and counted. They are filled with unused entries, not zeros, which would end
      // the folder at the lost sector.
      if (!ReadSectors(device, at, first, g.spc))
        for (DWORD k = 0; k < g.spc; ++k)
          if (!ReadSectors(device, at + size_t(k) * SECTOR_BYTES, first + k, 1)) {
            ++DirSectorReadFails;
            std::memset(at + size_t(k) * SECTOR_BYTES, EXFAT_UNUSED_ENTRY_TYPE, SECTOR_BYTES);
          }
      if (Stopped(state)) return FALSE;
    }
    // Every cluster read counts as walked: entry sets the scan found inside them are listed here.
    for (DWORD c : chain) AddParsedExfatRun(part.firstSector + g.ClusterSector(c), g.spc);
    std::vector<ExfatSubDir> subDirs;
    ParseExfatDirEntries(part, buffer.data(), buffer.size(), dir.parent, link, &subDirs);
    for (auto it = subDirs.rbegin(); it != subDirs.rend(); ++it)
      stack.push_back({it->cluster, it->size, it->index, it->contiguous});
  }
  return TRUE;
}

BOOL FindExfatBitmapEntry(DeviceHandle& device, const PartInfo& part, const ExfatGeometry& g,
                          DWORD& firstCluster, UINT64& length) {
  if (!g.ValidCluster(g.rootCluster)) return FALSE;
  BYTE sector[SECTOR_BYTES];
  if (!ReadSectorsSkipUsbc(device, sector, part.firstSector + g.ClusterSector(g.rootCluster), 1))
    return FALSE;
  // With two FATs each has its own bitmap; the volume flags name the one in use.
  const BYTE active = part.bootSector[110] == 2 ? (part.bootSector[106] & 1) : 0;
  for (size_t i = 0; i < SECTOR_BYTES / ENTRY; ++i) {
    const BYTE* e = sector + i * ENTRY;
    if (e[0] != 0x81 || (e[1] & 1) != active) continue;
    firstCluster = Le32(e + 20);
    length = Le64(e + 24);
    return TRUE;
  }
  return FALSE;
}

LayoutCorrections CorrectExfatSizes(DeviceHandle& device, PartInfo& part) {
  LayoutCorrections corrected;
  ExfatGeometry g;
  if (!GetExfatGeometry(part, g)) return corrected;
  BYTE* b = part.bootSector;
  const DWORD scale = ExfatSectorScale(b);
  const UINT64 claimedCount = Le32(b + 92), claimedLength = Le64(b + 72) * scale;
  const UINT64 fatClusters = g.fatLength * (SECTOR_BYTES / 4) > 2 ? g.fatLength * (SECTOR_BYTES / 4) - 2 : 0;
  const UINT64 span = VolumeSpanSectors(part);
  const UINT64 spanClusters = span > g.heapOffset ? (span - g.heapOffset) >> g.shift : 0;
  const UINT64 deviceEnd = GetDeviceLength(device) / SECTOR_BYTES;
  const UINT64 deviceClusters = deviceEnd > part.firstSector + g.heapOffset
                                    ? (deviceEnd - part.firstSector - g.heapOffset) >> g.shift
                                    : 0;
  // A count or length too small to hold the root still lets the root be read for its bitmap
  // entry.
  if (!g.ValidCluster(g.rootCluster))
    g.clusterCount = DWORD(std::min<UINT64>({std::max(spanClusters, deviceClusters), 0xFFFFFFF5}));
  DWORD bitmapCluster = 0;
  UINT64 bitmapBytes = 0;
  if (!FindExfatBitmapEntry(device, part, g, bitmapCluster, bitmapBytes) || bitmapBytes == 0)
    return corrected;
  if ((claimedCount + 7) / 8 != bitmapBytes) {
    // The bitmap holds a bit for each of the volume's clusters: a count it contradicts is
    // damaged, and the bitmap's own length (within what the table and the volume hold) is taken.
    UINT64 count = std::min(bitmapBytes * 8, fatClusters);
    if (claimedLength > g.heapOffset) count = std::min(count, spanClusters);
    if (count == 0 || (count + 7) / 8 + 1 < bitmapBytes || count > 0xFFFFFFF5) return corrected;
    PutLe32(b + 92, DWORD(count));
    corrected.Note(FatField::ClusterCount, claimedCount, count, LayoutEvidence::Bitmap);
    return corrected;
  }
  // The count and the bitmap agree: a table or a volume length too short to hold that many
  // clusters is the damaged one, where the room before the heap and the device hold them.
  const UINT64 neededTable = ((claimedCount + 2) * 4 + SECTOR_BYTES - 1) / SECTOR_BYTES;
  if (g.fatLength < neededTable && g.fatOffset + neededTable <= g.heapOffset) {
    const DWORD said = Le32(b + 84), taken = DWORD((neededTable + scale - 1) / scale);
    PutLe32(b + 84, taken);
    corrected.Note(FatField::TableSectors, said, taken, LayoutEvidence::ClusterCount);
  }
  const UINT64 neededLength = g.heapOffset + (claimedCount << g.shift);
  if (claimedLength < neededLength && (deviceEnd == 0 || part.firstSector + neededLength <= deviceEnd)) {
    const UINT64 length = (neededLength + scale - 1) / scale;
    corrected.Note(FatField::TotalSectors, Le64(b + 72), length, LayoutEvidence::ClusterCount);
    PutLe64(b + 72, length);
    part.sectorCount = std::max(part.sectorCount, length * scale);
  }
  return corrected;
}

BOOL ParseExfatVolume(ScanState* state, DeviceHandle& device, PartInfo& part, const ScanFindings* findings) {
  ExfatGeometry g;
  // A cluster count that the allocation bitmap contradicts, or a table or volume length too short
  // for the count they agree on, is corrected in the volume's copy of its boot sector, never on
  // the source.
  KeepLayoutCorrections(part, CorrectExfatSizes(device, part));
  if (!GetExfatGeometry(part, g)) return FALSE;
  MemFree(part.fileTable.fsTableBuffer);
  part.fileTable.fsTableBuffer = nullptr;
  part.fileTable.fsTableBytes = 0;
  // No more of the table than the volume's clusters can use.
  const UINT64 needed = (UINT64(g.clusterCount) + 2) * 4 / SECTOR_BYTES + 1;
  const DWORD fatSectors = DWORD(std::min<UINT64>(g.fatLength, needed));
  if (g.fatLength >= 1 && g.fatLength <= EXFAT_FAT_LOAD_SECTORS && fatSectors >= 1) {
    part.fileTable.fsTableBuffer = MemAlloc(fatSectors * SECTOR_BYTES, MEM_TAG_EXFAT_FAT);
    part.fileTable.fsTableBytes = fatSectors * SECTOR_BYTES;
    ReadSectors(device, part.fileTable.fsTableBuffer, part.firstSector + g.fatOffset, fatSectors);
  }
  if (Stopped(state)) return FALSE;
  MemFree(part.fileTable.fsTableBuffer2);
  part.fileTable.fsTableBuffer2 = nullptr;
  part.fileTable.fsTableBytes2 = 0;
  DWORD bitmapCluster = 0;
  UINT64 bitmapBytes = 0;
  if (FindExfatBitmapEntry(device, part, g, bitmapCluster, bitmapBytes) && bitmapBytes >= 1 &&
      bitmapBytes <= (UINT64(g.clusterCount) + 7) / 8 + SECTOR_BYTES && g.ValidCluster(bitmapCluster)) {
    const UINT64 padded = (bitmapBytes + SECTOR_BYTES - 1) / SECTOR_BYTES * SECTOR_BYTES;
    if (padded <= EXFAT_BITMAP_LOAD_BYTES) {
      part.fileTable.fsTableBuffer2 = MemAlloc(DWORD(padded), MEM_TAG_EXFAT_BITMAP);
      part.fileTable.fsTableBytes2 = DWORD(bitmapBytes);
      ReadSectors(device, part.fileTable.fsTableBuffer2, part.firstSector + g.ClusterSector(bitmapCluster),
                  DWORD(padded / SECTOR_BYTES));
    }
  }
  // The root has no size of its own: its chain alone bounds it.
  WalkExfatDir(state, device, part, g.rootCluster, EXFAT_DIR_BYTES_LIMIT, ROOT_FOLDER_INDEX, FALSE);
  NoteClusterOwners(part, &device, findings);
  const PartFileSummary summary = SummarizePartFiles(part);
  part.earliestTime = summary.earliest;
  part.latestTime = summary.latest;
  part.summaryFirstSector = part.firstSector;
  part.summaryEndSector = part.fsCode == FS_EXFAT ? part.firstSector + part.sectorCount : summary.highestLba;
  return TRUE;
}

BOOL ParseExfat(ScanState* state, PartInfo& part, const ScanFindings* findings) {
  ExfatGeometry g;
  if (!GetExfatGeometry(part, g)) return FALSE;
  DeviceHandle device;
  if (!OpenDevice(part, device)) return FALSE;
  part.AddStandardFolders();
  ParseExfatVolume(state, device, part, findings);
  part.LinkFolders(TRUE);
  MergeRecycledFolders(part);
  CloseDevice(device);
  return TRUE;
}

// ---- file clusters ----

BOOL GetExfatFileClusters(PartInfo& part, const FileInfo& file, DWORD firstCluster,
                          std::vector<DWORD>& clusters, UINT64 size) {
  ExfatGeometry g;
  if (!GetExfatGeometry(part, g)) return TRUE;
  const UINT64 clusterBytes = UINT64(g.spc) * SECTOR_BYTES;
  // No file holds more clusters than the volume, whatever its size field says.
  const UINT64 wanted = std::min<UINT64>((size + clusterBytes - 1) / clusterBytes, g.clusterCount);
  if (file.flags & FILE_FATCHAIN) {
    const BYTE* bitmap = static_cast<const BYTE*>(part.fileTable.fsTableBuffer2);
    const UINT64 bitmapBits = UINT64(part.fileTable.fsTableBytes2) * 8;
    DWORD c = firstCluster;
    UINT64 taken = 0;
    while (c > 1 && g.ValidCluster(c) && taken < wanted) {
      bool inside = false;
      const DWORD entry = FatEntry(part, c, inside);
      if (!inside) break;
      clusters.push_back(c);
      ++taken;
      if (entry == 1) break;
      // Freed or broken links continue with the next cluster, as a deleted file's data does.
      const bool follow = entry != 0xFFFFFFFF && entry != 0 && bitmap && UINT64(entry) - 2 < bitmapBits;
      c = follow ? entry : c + 1;
    }
    return TRUE;
  }
  for (UINT64 n = 0, c = firstCluster; n < wanted && g.ValidCluster(c); ++n, ++c)
    clusters.push_back(DWORD(c));
  return TRUE;
}

BOOL GetExfatFileExtents(PartInfo& part, const FileInfo& file, RunExtentList& out) {
  out.clear();
  ExfatGeometry g;
  if (!GetExfatGeometry(part, g)) return FALSE;
  std::vector<DWORD> clusters;
  GetExfatFileClusters(part, file, file.extraLength, clusters, file.size);
  for (DWORD c : clusters) {
    const UINT64 sector = part.firstSector + g.ClusterSector(c);
    if (!out.empty() && out.back().firstSector + out.back().sectorCount == sector) {
      out.back().sectorCount += g.spc;
    } else {
      RunExtent run;
      run.firstSector = sector;
      run.sectorCount = g.spc;
      out.push_back(run);
    }
  }
  return out.empty() ? FALSE : TRUE;
}
