// Volume records made from boot sectors: labels, free space and the FAT load.
#include <algorithm>

#include "core/config.h"
#include "core/memory.h"
#include "core/textutil.h"
#include "parsefilesystem/bootsector.h"
#include "parsefilesystem/parseexfat.h"
#include "parsefilesystem/parsefat.h"
#include "parsefilesystem/parsentfs.h"

namespace {
constexpr DWORD TAG_FAT_TABLE = 3102;

// A record that starts as a copy of the disk record, without sharing its file table.
PartInfo FromDisk(const PartInfo& disk) {
  PartInfo out = disk;
  out.fileTable = FileTable();
  out.mftRuns = nullptr;
  out.mftRunCount = 0;
  return out;
}

void StartRecord(const PartInfo& disk, DeviceHandle& device, const BYTE* boot, UINT64 first, UINT64 own,
                 UINT64 regionCount, DWORD code, PartInfo& out) {
  out = FromDisk(disk);
  out.firstSector = first;
  out.diskStartSector = disk.diskStartSector + first;
  out.sectorCount = std::min(own, regionCount);
  std::memcpy(out.bootSector, boot, SECTOR_BYTES);
  out.fsCode = code;
  out.devicePath = device.path;
  out.kind = PART_KIND_RAWPART;
}

// Label (the program's name for a volume without one), device and where the volume starts.
void SetFoundCaption(PartInfo& out) {
  if (out.label.IsEmpty()) out.label = GetLangText(u"LocalDisk");
  out.caption = FormatVolumeCaption(out);
}
}  // namespace

BOOL MakeNtfsPartInfo(const PartInfo& disk, DeviceHandle& device, const BYTE* boot, UINT64 first,
                      UINT64 regionCount, PartInfo& out) {
  StartRecord(disk, device, boot, first, Le64(boot + 40) * BootSectorScale(boot), regionCount, FS_NTFS, out);
  out.fsName = u"NTFS";
  FillNtfsPartInfo(device, out);
  SetFoundCaption(out);
  if (!GetNtfsFreeSectors(device, out)) out.freeSectors = 0;
  return TRUE;
}

BOOL MakeFatPartInfo(const PartInfo& disk, DeviceHandle& device, const BYTE* boot, UINT64 first,
                     UINT64 regionCount, PartInfo& out) {
  StartRecord(disk, device, boot, first, FatTotalSectors(boot) * BootSectorScale(boot), regionCount,
              FatBootSaysFat32(boot) ? FS_FAT32 : FS_FAT16, out);
  FillFatPartInfo(device, out);
  SetFoundCaption(out);
  out.freeSectors = 0;
  out.freeUnknown = GetFatFreeSectors(device, out) ? 0 : 1;
  return TRUE;
}

BOOL MakeExfatPartInfo(const PartInfo& disk, DeviceHandle& device, const BYTE* boot, UINT64 first,
                       UINT64 regionCount, PartInfo& out) {
  StartRecord(disk, device, boot, first, Le64(boot + 72) * ExfatSectorScale(boot), regionCount, FS_EXFAT,
              out);
  FillExfatPartInfo(device, out);
  SetFoundCaption(out);
  out.freeSectors = 0;
  out.freeUnknown = GetExfatFreeSectors(device, out) ? 0 : 1;
  return TRUE;
}

namespace {
// Whether the structures behind a boot sector (the $MFT, the FAT, the exFAT root) are there.
bool ConfirmedByStructures(DeviceHandle& device, const BYTE* s, UINT64 first, DWORD code) {
  switch (code) {
    case FS_NTFS:
      return IsNtfsBootAt(device, s, first);
    case FS_FAT16:
    case FS_FAT32:
      return IsFatBootAt(device, s, first);
    case FS_EXFAT:
      return IsExfatBootAt(device, s, first);
    default:
      return false;
  }
}
}  // namespace

BOOL ProbePartition(const PartInfo& disk, DeviceHandle& device, UINT64 first, UINT64 count, PartInfo& out,
                    BOOL tableEntry) {
  if (count == 0 || (count < MIN_PART_SECTORS && !tableEntry)) return FALSE;
  BYTE s[SECTOR_BYTES];
  ReadSectors(device, s, first, 1);  // an unreadable sector stays zero: a raw range
  DWORD code = FS_NONE;
  IsConfirmedBootSector(device, s, first, &code);
  // A small table entry is a partition only when its file system is really there.
  if (count < MIN_PART_SECTORS && !ConfirmedByStructures(device, s, first, code)) return FALSE;
  if (code == FS_NTFS || code == FS_FAT16 || code == FS_FAT32 || code == FS_EXFAT) {
    if (code == FS_NTFS)
      MakeNtfsPartInfo(disk, device, s, first, count, out);
    else if (code == FS_EXFAT)
      MakeExfatPartInfo(disk, device, s, first, count, out);
    else
      MakeFatPartInfo(disk, device, s, first, count, out);
    // A table entry's partition ends where the entry says, not where its volume's own size ends
    // (NTFS leaves its backup boot sector out of that size): what follows it starts there.
    if (tableEntry) out.sectorCount = count;
    return TRUE;
  }
  out = FromDisk(disk);
  out.firstSector = first;
  out.diskStartSector = disk.diskStartSector + first;
  out.sectorCount = count;
  out.freeSectors = 0;
  // The signature of the disk's first sector is its partition table's, not a volume's: the area
  // ahead of the first partition is unallocated space.
  out.kind = (first != 0 && s[510] == 0x55 && s[511] == 0xAA) ? PART_KIND_RAWPART : PART_KIND_RAWRANGE;
  return TRUE;
}

BOOL FillNtfsPartInfo(DeviceHandle& device, PartInfo& part) {
  RunExtentList runs;
  if (!ReadMftRuns(device, part, runs)) return FALSE;
  return FillNtfsPartInfo(device, part, runs);
}

BOOL FillNtfsPartInfo(DeviceHandle& device, PartInfo& part, const RunExtentList& runs) {
  if (runs.empty()) return FALSE;
  const size_t recordBytes = NtfsRecordBytes(part.bootSector);
  UINT64 sector = 0;
  BYTE record[MFT_RECORD_MAX_BYTES];
  if (!MftRecordLba(runs, 3, sector, recordBytes) || !ReadMftRecord(device, record, sector, recordBytes) ||
      std::memcmp(record, "FILE", 4) != 0)
    return FALSE;
  const size_t pos = FindAttribute(record, 0x60, 0, recordBytes);
  if (pos == 0 || !InBuffer(pos, 24, recordBytes) || record[pos + 8] != 0) return FALSE;
  const size_t value = pos + Le16(record + pos + 20);
  size_t chars = Le32(record + pos + 16) / 2;
  if (value > recordBytes) return FALSE;
  chars = std::min({chars, size_t(NTFS_LABEL_CHARS), (recordBytes - value) / 2});
  std::u16string label;
  for (size_t i = 0; i < chars; ++i) {
    const char16_t c = char16_t(Le16(record + value + 2 * i));
    if (c == 0) break;
    label.push_back(c);
  }
  part.label = CString(label.c_str());
  return label.empty() ? FALSE : TRUE;
}

BOOL FillFatPartInfo(DeviceHandle& device, PartInfo& part) {
  const BYTE* b = part.bootSector;
  const DWORD scale = BootSectorScale(b);
  const UINT64 fats = UINT64(FatSectorsPerFat(b)) * b[16] * scale;
  UINT64 root = part.firstSector + UINT64(Le16(b + 14)) * scale + fats;
  if (FatBootSaysFat32(b)) {
    const DWORD rootCluster = Le32(b + 44);
    if (rootCluster < 2) return FALSE;
    root += UINT64(b[13]) * scale * (rootCluster - 2);
  }
  BYTE s[SECTOR_BYTES];
  if (!ReadSectorsSkipUsbc(device, s, root, 1)) return FALSE;
  // Only a live label entry names the volume (archive bit allowed): a long-name piece's 0x0F
  // also has the label bit.
  if ((s[11] != 0x08 && s[11] != 0x28) || s[0] == 0 || s[0] == 0xE5) return FALSE;
  size_t n = 11;
  while (n > 0 && s[n - 1] == ' ') --n;
  part.label = CString::FromUtf8(std::string_view(reinterpret_cast<const char*>(s), n));
  return TRUE;
}

BOOL FillExfatPartInfo(DeviceHandle& device, PartInfo& part) {
  // A boot copy reached through a table entry was never validated: an absurd cluster size
  // gives no label rather than a huge read.
  ExfatGeometry g;
  if (part.bootSector[108] < EXFAT_MIN_SECTOR_SHIFT || !GetExfatGeometry(part, g) || g.rootCluster < 2)
    return FALSE;
  const DWORD sectors = g.spc;
  std::vector<BYTE> cluster(size_t(sectors) * SECTOR_BYTES);
  const UINT64 root = part.firstSector + g.ClusterSector(g.rootCluster);
  if (!ReadSectors(device, cluster.data(), root, sectors)) return FALSE;
  return ExfatLabelIn(cluster.data(), cluster.size(), part.label) ? TRUE : FALSE;
}

bool ExfatLabelIn(const BYTE* entries, size_t bytes, CString& label) {
  for (size_t e = 0; e + 32 <= bytes; e += 32) {
    if (entries[e] != 0x83 || entries[e + 1] >= 16) continue;
    std::u16string text;
    for (DWORD i = 0; i < entries[e + 1]; ++i) text.push_back(char16_t(Le16(&entries[e + 2 + 2 * i])));
    label = CString(text.c_str());
    return true;
  }
  return false;
}

BOOL GetNtfsFreeSectors(DeviceHandle& device, PartInfo& part) {
  const DWORD spc = PartClusterSectors(part);
  if (spc == 0) return FALSE;
  const size_t recordBytes = NtfsRecordBytes(part.bootSector);
  BYTE record[MFT_RECORD_MAX_BYTES];
  ReadMftRecord(device, record,
                part.firstSector + UINT64(spc) * Le64(part.bootSector + 48) + 6 * recordBytes / SECTOR_BYTES,
                recordBytes);
  FileInfo bitmap;
  if (!ParseFileRecord(part, record, recordBytes, bitmap) || bitmap.size == 0) {
    FreeFileInfo(&bitmap);
    return FALSE;
  }
  // A stale or corrupt record 6 may claim any size: never more than the volume's clusters need.
  const UINT64 clusters = part.sectorCount / spc;
  const UINT64 bytes = bitmap.size;
  if (bytes > (clusters + 7) / 8 + 4096) {
    FreeFileInfo(&bitmap);
    part.freeSectors = 0;
    return TRUE;
  }
  UINT64 setBits = 0, done = 0;
  RunExtentList runs;
  const bool resident = (bitmap.flags & FILE_RESIDENT) != 0;
  if (!resident && !ResolveRunLbas(part, bitmap.extra, bitmap.extraLength, runs)) {
    FreeFileInfo(&bitmap);
    return FALSE;
  }
  FreeFileInfo(&bitmap);
  std::vector<BYTE> piece(size_t(MFT_PIECE_SECTORS) * SECTOR_BYTES);
  // Bits past the last cluster (the bitmap is kept in whole 8-byte words) are not clusters.
  UINT64 bitIndex = 0;
  auto count = [&](const BYTE* p, UINT64 n) {
    for (UINT64 i = 0; i < n && bitIndex < clusters; ++i, bitIndex += 8) {
      BYTE b = p[i];
      if (clusters - bitIndex < 8) b &= BYTE((1u << (clusters - bitIndex)) - 1);
      setBits += __builtin_popcount(b);
    }
  };
  if (resident) {
    const size_t pos = FindAttribute(record, 0x80, 0, recordBytes);
    if (pos == 0 || !InBuffer(pos, 24, recordBytes)) return FALSE;
    const size_t value = pos + Le16(record + pos + 20);
    if (!InBuffer(value, bytes, recordBytes)) return FALSE;
    count(record + value, bytes);
  } else {
    for (const RunExtent& run : runs) {
      for (UINT64 s = 0; s < run.sectorCount && done < bytes; s += MFT_PIECE_SECTORS) {
        const DWORD n = DWORD(std::min<UINT64>(MFT_PIECE_SECTORS, run.sectorCount - s));
        ReadSectors(device, piece.data(), run.firstSector + s, n);
        const UINT64 take = std::min<UINT64>(UINT64(n) * SECTOR_BYTES, bytes - done);
        count(piece.data(), take);
        done += take;
      }
    }
  }
  const UINT64 used = setBits * spc;
  part.freeSectors = used > part.sectorCount ? 0 : part.sectorCount - used;
  return TRUE;
}

BOOL LoadFatTable(const PartInfo& part, BYTE** buffer, DWORD* size) {
  *buffer = nullptr;
  *size = 0;
  DWORD sectors = FatSectorsPerFat(part.bootSector);
  // Both size fields 0 on a damaged boot sector: there is no table to load.
  if (sectors == 0) return FALSE;
  sectors = std::min(sectors, FAT_TABLE_LOAD_SECTORS);
  DeviceHandle device;
  if (!OpenDevice(part, device)) return FALSE;
  const DWORD bytes = sectors * SECTOR_BYTES;
  auto* table = static_cast<BYTE*>(MemAlloc(bytes + 4, TAG_FAT_TABLE));
  if (!ReadSectors(device, table, part.firstSector + Le16(part.bootSector + 14), sectors)) {
    MemFree(table);
    CloseDevice(device);
    return FALSE;
  }
  RepairUsbcFatSector(table, sectors);
  CloseDevice(device);
  *buffer = table;
  *size = bytes;
  return TRUE;
}

namespace {
// Whether sectors [first, first + count) lie on the device: ReadSectors reads what lies past its
// end as zeros, which would count as free clusters.
bool OnDevice(const DeviceHandle& device, UINT64 first, UINT64 count) {
  return count > 0 && first + count - 1 >= first && first + count - 1 <= device.lastSector;
}

// The free-cluster count of a FAT32 FSInfo sector; false when the sector is not one or keeps no
// count.
bool ReadFsInfoFreeCount(DeviceHandle& device, const PartInfo& part, UINT64& count) {
  const BYTE* b = part.bootSector;
  const WORD at = Le16(b + 48);
  if (at == 0 || at >= Le16(b + 14)) return false;
  const UINT64 sector = part.firstSector + UINT64(at) * BootSectorScale(b);
  BYTE s[SECTOR_BYTES];
  if (!OnDevice(device, sector, 1) || !ReadSectors(device, s, sector, 1)) return false;
  if (Le32(s) != 0x41615252 || Le32(s + 484) != 0x61417272 || Le32(s + 508) != 0xAA550000) return false;
  count = Le32(s + 488);
  return count != 0xFFFFFFFF;
}

}  // namespace

BOOL GetFatFreeSectors(DeviceHandle& device, PartInfo& part) {
  FatGeometry g;
  if (!GetFatGeometry(part, g) || g.clusterCount == 0) return FALSE;
  const UINT64 entryBytes = g.fat16 ? 2 : 4;
  // Clusters one FAT has no entries for cannot be given out.
  const UINT64 entries = g.fatSectors * SECTOR_BYTES / entryBytes;
  if (entries <= 2) return FALSE;
  const UINT64 clusters = std::min(g.clusterCount, entries - 2);
  // The FAT's own count, over as much of the first FAT as could be read.
  UINT64 seen = 0, freeSeen = 0;
  BYTE* table = nullptr;
  DWORD bytes = 0;
  const UINT64 neededSectors = ((clusters + 2) * entryBytes + SECTOR_BYTES - 1) / SECTOR_BYTES;
  if (OnDevice(device, g.firstFat, std::min<UINT64>(neededSectors, FAT_TABLE_LOAD_SECTORS)) &&
      LoadFatTable(part, &table, &bytes)) {
    seen = std::min<UINT64>(clusters, bytes / entryBytes - 2);
    for (UINT64 c = 2; c < seen + 2; ++c) {
      const DWORD e = g.fat16 ? Le16(table + c * 2) : (Le32(table + c * 4) & FAT32_CLUSTER_MASK);
      if (e == 0) ++freeSeen;
    }
    MemFree(table);
  }
  UINT64 freeClusters = freeSeen;
  if (seen < clusters) {
    // FSInfo's count is only a hint its writer may have left stale: it stands in for the part of
    // the FAT that could not be read, and only where it fits what was read.
    UINT64 hint = 0;
    if (g.fat16 || !ReadFsInfoFreeCount(device, part, hint) || hint < freeSeen ||
        hint > freeSeen + (clusters - seen))
      return FALSE;
    freeClusters = hint;
  }
  part.freeSectors = std::min(freeClusters * g.spc, part.sectorCount);
  return TRUE;
}

BOOL GetExfatFreeSectors(DeviceHandle& device, PartInfo& part) {
  ExfatGeometry g;
  const BYTE sectorShift = part.bootSector[108];
  if (sectorShift < EXFAT_MIN_SECTOR_SHIFT || !GetExfatGeometry(part, g) || g.clusterCount == 0) return FALSE;
  DWORD first = 0;
  UINT64 length = 0;
  if (!FindExfatBitmapEntry(device, part, g, first, length)) return FALSE;
  // One bit a cluster; a bitmap shorter than that, or reaching past the heap, is not the volume's.
  const UINT64 bytes = (UINT64(g.clusterCount) + 7) / 8;
  const UINT64 clusterBytes = UINT64(g.spc) * SECTOR_BYTES;
  if (length < bytes || bytes > EXFAT_BITMAP_LOAD_BYTES || !g.ValidCluster(first) ||
      first - 2 + (bytes + clusterBytes - 1) / clusterBytes > g.clusterCount)
    return FALSE;
  // The bitmap's clusters follow each other, as the kernel reads them too.
  const UINT64 start = part.firstSector + g.ClusterSector(first);
  if (!OnDevice(device, start, (bytes + SECTOR_BYTES - 1) / SECTOR_BYTES)) return FALSE;
  std::vector<BYTE> piece(size_t(FREE_COUNT_PIECE_SECTORS) * SECTOR_BYTES);
  UINT64 used = 0;
  for (UINT64 done = 0; done < bytes;) {
    const UINT64 take = std::min<UINT64>(piece.size(), bytes - done);
    if (!ReadSectors(device, piece.data(), start + done / SECTOR_BYTES,
                     DWORD((take + SECTOR_BYTES - 1) / SECTOR_BYTES)))
      return FALSE;
    // Bits past the last cluster are no clusters, whatever they hold.
    if (done + take == bytes && g.clusterCount % 8 != 0)
      piece[take - 1] &= BYTE((1u << (g.clusterCount % 8)) - 1);
    used += CountSetBits(piece.data(), DWORD(take));
    done += take;
  }
  part.freeSectors = std::min((UINT64(g.clusterCount) - used) * g.spc, part.sectorCount);
  return TRUE;
}
