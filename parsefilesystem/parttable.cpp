// Partition tables and lost partitions.
#include "parsefilesystem/parttable.h"

#include <algorithm>
#include <list>

#include "core/config.h"
#include "parsefilesystem/bootsector.h"

// Only the types 0x05 and 0x0F count as extended containers; callers skip type 0, an unused entry,
// before asking.
bool IsExtendedType(BYTE type) { return type == 0x05 || type == 0x0F; }

namespace {
// The boot signature 0x55 0xAA sits in the last two bytes of a 512-byte sector, so s must hold at
// least 512 bytes.
bool HasSignature(const BYTE* s) { return s[510] == 0x55 && s[511] == 0xAA; }

// The region is appended only when ProbePartition succeeds; tableEntry tells the probe that the
// range came from a table entry rather than from a gap between entries.
void ProbeInto(const PartInfo& disk, DeviceHandle& device, UINT64 first, UINT64 count, PartInfoVector& found,
               BOOL tableEntry = FALSE) {
  PartInfo region;
  if (ProbePartition(disk, device, first, count, region, tableEntry)) found.push_back(region);
}

bool IsGptHeaderAt(DeviceHandle& device, UINT64 sector) {
  BYTE s[SECTOR_BYTES];
  // A failed read counts as no header.
  return ReadSectors(device, s, sector, 1) && std::memcmp(s, "EFI PART", 8) == 0;
}

// A boot sector that declares sectors of 2^shift bytes at the 512-byte sector.
bool BootDeclaringAt(DeviceHandle& device, UINT64 sector, int shift) {
  BYTE s[SECTOR_BYTES];
  if (!ReadSectors(device, s, sector, 1) || !HasSignature(s)) return false;
  const bool exfat = std::memcmp(s + 3, "EXFAT", 5) == 0;
  // exFAT stores the sector size as a power of two at byte 108, while FAT and NTFS give bytes per
  // sector at byte 11. With shift 12, exFAT needs 12 there and the others need 4096.
  return exfat ? s[108] == shift : Le16(s + 11) == 1u << shift;
}

// 512-byte sectors per table unit.
UINT64 TableUnit(DeviceHandle& device) { return TableSectorBytes(device) / SECTOR_BYTES; }
}  // namespace

DWORD TableSectorBytes(DeviceHandle& device, bool* settled) {
  bool own = false;
  // settled points at the caller's flag or at a local one, so every path below can set it without
  // a null check. It stays true unless the answer falls back on the MBR's entries.
  bool& sure = settled ? *settled : own;
  sure = true;
  if (device.sectorBytes > SECTOR_BYTES) return device.sectorBytes;
  // The GPT header sits in LBA 1 of the disk's own sectors.
  if (IsGptHeaderAt(device, 1)) return SECTOR_BYTES;
  // Sector 4 of 512 bytes is byte 2048, which is LBA 1 when sectors are 2048 bytes; sector 8 is
  // LBA 1 for 4096-byte sectors.
  if (IsGptHeaderAt(device, 4)) return 2048;
  if (IsGptHeaderAt(device, 8)) return 4096;
  sure = false;
  BYTE s[SECTOR_BYTES];
  // With no readable, signed MBR, 512 is returned as a guess.
  if (!ReadSectors(device, s, 0, 1) || !HasSignature(s)) return SECTOR_BYTES;
  DWORD large = SECTOR_BYTES;
  for (int k = 0; k < 4; ++k) {
    const BYTE* e = s + 446 + 16 * k;
    // Empty, extended and zero-start entries say nothing about the unit.
    if (e[4] == 0 || IsExtendedType(e[4]) || Le32(e + 8) == 0) continue;
    const UINT64 first = Le32(e + 8);
    BYTE b[SECTOR_BYTES];
    // An entry whose 512-byte reading holds a boot sector settles it.
    if (ReadSectors(device, b, first, 1) && HasSignature(b)) {
      sure = true;
      return SECTOR_BYTES;
    }
    // Entry start 100 read in 4096-byte units is 512-byte sector 800, where a boot sector must
    // declare 4096 bytes. 4096 wins over 2048, because 2048 is tried only while nothing larger was
    // found.
    if (BootDeclaringAt(device, first * 8, 12))
      large = 4096;
    else if (large == SECTOR_BYTES && BootDeclaringAt(device, first * 4, 11))
      large = 2048;
  }
  // Settled only when some entry led to a boot sector that declares large sectors.
  sure = large != SECTOR_BYTES;
  return large;
}

// Type and boot flag are checked against known values: types up to 0x1C or 0xEE, and a flag of
// 0x00 or 0x80. Start and length must be nonzero, with the length at least minSectors in the
// entry's own units.
BOOL PlausiblePartEntry(const BYTE* e, UINT64 minSectors) {
  const BYTE type = e[4];
  return type != 0 && Le32(e + 8) != 0 && Le32(e + 12) != 0 && Le32(e + 12) >= minSectors &&
         (type <= 0x1C || type == 0xEE) && (e[0] == 0x00 || e[0] == 0x80);
}

BOOL WalkPartTable(const PartInfo& disk, DeviceHandle& device, UINT64 tableSector, UINT64 extendedStart,
                   PartInfoVector& found, std::vector<UINT64>* visited) {
  std::vector<UINT64> own;
  // A null visited gets a local list, and that one list is passed through the whole recursion.
  if (!visited) visited = &own;
  // A chain that points back at a table already read, or runs on without end, stops here.
  if (visited->size() >= EBR_CHAIN_LIMIT ||
      std::find(visited->begin(), visited->end(), tableSector) != visited->end())
    return FALSE;
  visited->push_back(tableSector);
  BYTE s[SECTOR_BYTES];
  if (!ReadSectors(device, s, tableSector, 1) || !HasSignature(s)) return FALSE;
  const UINT64 unit = TableUnit(device);
  UINT64 end = tableSector;
  for (int k = 0; k < 4; ++k) {
    const BYTE* e = s + 446 + 16 * k;
    if (e[4] == 0) continue;
    const bool extended = IsExtendedType(e[4]);
    // Extended entries are relative to the extended partition's start, the others to the current
    // table. For example, with unit 8, table 1000 and entry start 2, the partition begins at 1016.
    const UINT64 first = (extended ? extendedStart : tableSector) + Le32(e + 8) * unit;
    const UINT64 count = Le32(e + 12) * unit;
    // A gap of more than MIN_PART_SECTORS between the previous entry's end and this start is
    // probed for a lost partition. end starts at the table sector, and an entry that starts before
    // end leaves no gap.
    if (end < first && first - end > MIN_PART_SECTORS) ProbeInto(disk, device, end, first - end, found);
    if (extended)
      WalkPartTable(disk, device, first, extendedStart, found, visited);
    else
      ProbeInto(disk, device, first, count, found, TRUE);
    end = first + count;
  }
  // TRUE once this table was read, whatever the chain below it yielded.
  return TRUE;
}

BOOL RangeInsideParts(const PartInfoVector& parts, UINT64 first, UINT64 count) {
  // The range must lie wholly inside a single part; one that spans two adjacent parts is not
  // inside.
  for (const PartInfo& p : parts)
    if (first >= p.firstSector && first + count <= p.firstSector + p.sectorCount) return TRUE;
  return FALSE;
}

void SubtractFoundParts(const PartInfo& disk, PartInfoVector& freeRanges, const PartInfoVector& found) {
  std::list<std::pair<UINT64, UINT64>> ranges;
  for (const PartInfo& r : freeRanges) ranges.emplace_back(r.firstSector, r.firstSector + r.sectorCount);
  // Each found part is cut out of the one free range that wholly holds it, and only leftovers
  // above MIN_PART_SECTORS are kept. For example, with a floor of 1000, free [0,10000) minus found
  // [2000,5000) leaves [0,2000) and [5000,10000). Leftovers go to the list's end, so later found
  // parts can split them again.
  for (const PartInfo& f : found) {
    const UINT64 F = f.firstSector, E = f.firstSector + f.sectorCount;
    auto it = std::find_if(ranges.begin(), ranges.end(),
                           [&](const auto& r) { return r.first <= F && E <= r.second; });
    if (it == ranges.end()) continue;
    const auto [S, T] = *it;
    ranges.erase(it);
    if (F - S > MIN_PART_SECTORS) ranges.emplace_back(S, F);
    if (T - E > MIN_PART_SECTORS) ranges.emplace_back(E, T);
  }
  // The old range records are released before they are rebuilt from the pairs.
  for (PartInfo& r : freeRanges) r.Free();
  freeRanges.clear();
  for (const auto& [S, T] : ranges) {
    PartInfo r = disk;
    // Each range copies the disk's details but starts with no file table and no MFT runs.
    r.fileTable = FileTable();
    r.mftRuns = nullptr;
    r.mftRunCount = 0;
    r.firstSector = S;
    // S is relative to the disk, so the disk's own start is added to place the range on the
    // device.
    r.diskStartSector = disk.diskStartSector + S;
    r.sectorCount = T - S;
    r.kind = PART_KIND_RAWRANGE;
    r.devicePath = disk.devicePath;
    freeRanges.push_back(r);
  }
}

void SortPartsByFirstSector(PartInfoVector& parts) {
  // An exchange sort, ascending by first sector and quadratic in count; parts with equal starts
  // may change order.
  for (size_t i = 0; i < parts.size(); ++i)
    for (size_t j = i + 1; j < parts.size(); ++j)
      if (parts[j].firstSector < parts[i].firstSector) std::swap(parts[i], parts[j]);
}

PartInfo& AddPartUnique(PartInfoVector& parts, const PartInfo& part) {
  // Parts match by first sector only. The returned reference holds only until the vector next
  // grows.
  for (PartInfo& p : parts)
    if (p.firstSector == part.firstSector) return p;
  parts.push_back(part);
  return parts.back();
}

void FindMbrLostParts(const PartInfo& disk, DeviceHandle& device, PartInfoVector& freeRanges,
                      PartInfoVector& out) {
  BYTE s[SECTOR_BYTES];
  if (!ReadSectors(device, s, 0, 1)) return;
  const UINT64 unit = TableUnit(device);
  PartInfoVector found;
  UINT64 end = 0;
  // A table with one entry of partition size is a table; its smaller entries count too.
  bool table = false;
  // MIN_PART_SECTORS is in 512-byte sectors, so it is divided by unit to compare with the entry's
  // own length.
  for (int k = 0; k < 4; ++k) table = table || PlausiblePartEntry(s + 446 + 16 * k, MIN_PART_SECTORS / unit);
  for (int k = 0; k < 4 && table; ++k) {
    const BYTE* e = s + 446 + 16 * k;
    if (!PlausiblePartEntry(e, 1)) continue;
    const UINT64 f = Le32(e + 8) * unit, c = Le32(e + 12) * unit;
    // A small entry counts only with a file system behind it; otherwise it is passed over.
    if (c < MIN_PART_SECTORS) {
      if (!IsExtendedType(e[4]) && end <= f) {
        const size_t before = found.size();
        ProbeInto(disk, device, f, c, found, TRUE);
        // end advances only when a file system was found, so an empty small entry does not hide
        // the gap around it.
        if (found.size() > before) end = f + c;
      }
      continue;
    }
    if (end < f && f - end > MIN_PART_SECTORS) ProbeInto(disk, device, end, f - end, found);
    if (IsExtendedType(e[4]))
      WalkPartTable(disk, device, f, f, found);
    else
      ProbeInto(disk, device, f, c, found, TRUE);
    end = f + c;
  }
  PartInfoVector lost;
  // Only regions wholly inside a free range are lost; the others are already known.
  for (const PartInfo& region : found)
    if (RangeInsideParts(freeRanges, region.firstSector, region.sectorCount)) {
      out.push_back(region);
      lost.push_back(region);
    }
  SubtractFoundParts(disk, freeRanges, lost);
  out.insert(out.end(), freeRanges.begin(), freeRanges.end());
  // out ends up holding the lost partitions and the remaining raw ranges, ordered by start.
  SortPartsByFirstSector(out);
}

void FindGptLostParts(const PartInfo& disk, DeviceHandle& device, PartInfoVector& freeRanges,
                      PartInfoVector& out) {
  // The entries follow the header's own sector: LBA 2 in the table's unit.
  const UINT64 unit = TableUnit(device);
  std::vector<BYTE> entries(size_t(GPT_ENTRY_SECTORS) * SECTOR_BYTES);
  if (!ReadSectors(device, entries.data(), 2 * unit, GPT_ENTRY_SECTORS)) return;
  PartInfoVector local;
  for (DWORD i = 0; i < GPT_ENTRY_COUNT; ++i) {
    // GPT entries are 128 bytes each.
    const BYTE* e = entries.data() + size_t(i) * 128;
    const UINT64 firstLba = Le64(e + 32), lastLba = Le64(e + 40);
    // A zero first LBA marks an unused entry. The cap keeps a 512-byte sector address under 2^48,
    // so the product below stays in range.
    if (firstLba == 0 || lastLba <= firstLba || lastLba > (UINT64(1) << 48) / unit) continue;
    // last is the final 512-byte sector of the last unit. With unit 8 and lastLba 1000, it is
    // 8007.
    const UINT64 s = firstLba * unit, last = (lastLba + 1) * unit - 1;
    if (last > device.lastSector) continue;
    const UINT64 count = last - s + 1;
    if (!RangeInsideParts(freeRanges, s, count)) continue;
    // GPT entries must pass the floor itself; under it, only with a confirmed file system.
    if (count != MIN_PART_SECTORS) ProbeInto(disk, device, s, count, local, TRUE);
  }
  out.insert(out.end(), local.begin(), local.end());
  SubtractFoundParts(disk, freeRanges, local);
  // Unlike the MBR path, out is not sorted here.
  out.insert(out.end(), freeRanges.begin(), freeRanges.end());
}

DWORD FsCodeFromTableEntry(BYTE type, const BYTE* boot) {
  const bool exfat = std::memcmp(boot + 3, "EXFAT", 5) == 0;
  // The order matters. Type 0x07 is NTFS unless the OEM name says EXFAT, and the NTFS name
  // outranks the type. For example, type 0x0C with an "NTFS" name yields FS_NTFS.
  if (type == 0x07 && !exfat) return FS_NTFS;
  if (type == 0x17) return FS_NTFS;
  if (std::memcmp(boot + 3, "NTFS", 4) == 0) return FS_NTFS;
  switch (type) {
    case 0x04:
    case 0x06:
    case 0x0E:
    case 0x14:
    case 0x16:
    case 0x1E:
      return FS_FAT16;
    case 0x0B:
    case 0x0C:
    case 0x1B:
    case 0x1C:
      return FS_FAT32;
    default:
      break;
  }
  return (type == 0x07 && exfat) ? FS_EXFAT : FS_NONE;
}

BOOL ReadPartBootSector(DeviceHandle& device, PartInfo& part) {
  return ReadSectors(device, part.bootSector, part.firstSector, 1);
}

BOOL PartInfoFromTableEntry(PartInfo& out, DeviceHandle& device, const BYTE* e, UINT64 baseSector) {
  // Boot flag 0x80 marks the active partition; entryKind is 2 for extended entries and 3 for
  // others.
  out.isActive = e[0] == 0x80 ? 1 : 0;
  out.entryKind = IsExtendedType(e[4]) ? 2 : 3;
  const UINT64 unit = TableUnit(device);
  // The start is baseSector plus the entry's start in table units; an extended entry's boot sector
  // is not read.
  out.firstSector = baseSector + Le32(e + 8) * unit;
  out.sectorCount = Le32(e + 12) * unit;
  if (!IsExtendedType(e[4]) && !ReadPartBootSector(device, out)) return FALSE;
  out.fsCode = FsCodeFromTableEntry(e[4], out.bootSector);
  if (out.fsCode == FS_NTFS)
    FillNtfsPartInfo(device, out);
  else if (out.fsCode == FS_FAT16 || out.fsCode == FS_FAT32)
    FillFatPartInfo(device, out);
  else if (out.fsCode == FS_EXFAT)
    FillExfatPartInfo(device, out);
  out.volumeSerial = VolumeSerialFromBootSector(out);
  // The language text for "LocalDisk" stands in when no fill step set a label.
  if (out.label.IsEmpty()) out.label = GetLangText(u"LocalDisk");
  return TRUE;
}

DWORD PartsFromTableHits(DeviceHandle& device, const std::vector<FoundStructure>& records,
                         PartInfoVector& out) {
  const UINT64 unit = TableUnit(device);
  for (const FoundStructure& r : records) {
    if (r.kind != KEY_EBR || !r.sector || r.sector->size() < SECTOR_BYTES) continue;
    const BYTE* s = r.sector->data();
    for (int k = 0; k < 4; ++k) {
      const BYTE* e = s + 446 + 16 * k;
      if (!PlausiblePartEntry(e, MIN_PART_SECTORS / unit) || IsExtendedType(e[4])) continue;
      // Entry starts are relative to the sector where the hit was found.
      const UINT64 first = r.startSector + Le32(e + 8) * unit;
      if (std::any_of(out.begin(), out.end(), [&](const PartInfo& p) { return p.firstSector == first; }))
        continue;
      PartInfo part;
      part.Reset();
      if (!PartInfoFromTableEntry(part, device, e, r.startSector)) continue;
      const BYTE* b = part.bootSector;
      DWORD code = FS_NONE;
      // A part is kept only when its boot sector is confirmed, and code is filled but not used
      // here.
      if (IsConfirmedBootSector(device, b, part.firstSector, &code)) out.push_back(part);
    }
  }
  // The count of records looked at, not of parts added.
  return DWORD(records.size());
}

DWORD PartsFromBootHits(DeviceHandle& device, const std::vector<FoundStructure>& records,
                        PartInfoVector& out) {
  for (const FoundStructure& r : records) {
    // Only the four boot-sector kinds are used; every other record is skipped.
    if (r.kind != KEY_NTFS_DBR && r.kind != KEY_FAT16_DBR && r.kind != KEY_FAT32_DBR &&
        r.kind != KEY_EXFAT_DBR)
      continue;
    if (!r.sector || r.sector->size() < SECTOR_BYTES) continue;
    // Starts already in out are skipped before the boot sector is parsed, and AddPartUnique keeps
    // the part it yields unique.
    if (std::any_of(out.begin(), out.end(),
                    [&](const PartInfo& p) { return p.firstSector == r.startSector; }))
      continue;
    PartInfo part;
    if (FindPartFromBootSector(device, r.sector->data(), r.startSector, part)) AddPartUnique(out, part);
  }
  return DWORD(records.size());
}
