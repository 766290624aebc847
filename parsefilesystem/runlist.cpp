// NTFS run lists.
#include "parsefilesystem/runlist.h"

#include <algorithm>

#include "core/memory.h"
#include "parsefilesystem/bootsector.h"
#include "parsefilesystem/parsentfs.h"
#include "sources/imagemarks.h"

namespace {
constexpr DWORD TAG_RUNPAIRS = 3103;
}  // namespace

// Each run starts with a header byte: its low nibble is the byte size of the cluster count and its
// high nibble the byte size of the signed delta. For example, the bytes 21 18 34 56 give 24
// clusters at delta 0x5634. A zero header ends the list.
std::vector<std::pair<INT64, UINT64>> DecodeDataRuns(const BYTE* bytes, size_t length) {
  std::vector<std::pair<INT64, UINT64>> runs;
  if (!bytes) return runs;
  size_t pos = 0;
  while (pos < length && runs.size() < MFT_RUN_LIMIT) {
    const BYTE header = bytes[pos];
    if (header == 0) break;
    DWORD lengthSize = header & 0x0F, offsetSize = header >> 4;
    if (lengthSize > 8) lengthSize = 8;
    if (offsetSize > 8) offsetSize = 8;
    // A field cut off by the end of the buffer ends the list there.
    if (!InBuffer(pos + 1, size_t(lengthSize) + offsetSize, length)) break;
    // Each field is clamped to 8 bytes above, and the count is kept to its low 32 bits.
    const UINT64 count = LeN(bytes + pos + 1, lengthSize) & 0xFFFFFFFFull;
    // A run with no offset field is sparse, and it gets the marker delta that ResolveSectors and
    // IsSparseExtent look for.
    INT64 delta = RUN_SPARSE_DELTA;
    if (offsetSize != 0) {
      UINT64 raw = LeN(bytes + pos + 1 + lengthSize, offsetSize);
      // The last byte of the offset field holds the sign. For example, offsetSize 2 with raw
      // 0xFF80 is extended with ones to become the delta -128.
      if (offsetSize < 8 && (bytes[pos + lengthSize + offsetSize] & 0x80))
        raw |= ~UINT64(0) << (8 * offsetSize);
      delta = INT64(raw);
    }
    runs.emplace_back(delta, count);
    pos += 1 + lengthSize + offsetSize;
  }
  return runs;
}

// The sector fields stay zero here. A null buffer or a list with no runs gives FALSE and an empty
// out.
BOOL MakeRunExtents(const BYTE* bytes, size_t length, RunExtentList& out) {
  out.clear();
  if (!bytes) return FALSE;
  for (const auto& [delta, count] : DecodeDataRuns(bytes, length)) {
    RunExtent e;
    e.clusterDelta = delta;
    e.clusterCount = count;
    out.push_back(e);
  }
  return out.empty() ? FALSE : TRUE;
}

DWORD PartClusterSectors(const PartInfo& part) {
  const BYTE spc = part.bootSector[13];
  // The count must be a nonzero power of two. For example, 8 passes because 8 & 7 == 0, 12 gives
  // 0, and 0 gives 0.
  return (spc != 0 && (spc & (spc - 1)) == 0) ? spc * BootSectorScale(part.bootSector) : 0;
}

DWORD NtfsRecordBytes(const BYTE* boot) {
  // For example, the byte 0xF6 is -10, giving 1 << 10 = 1024 bytes. The byte 1 with 512 bytes per
  // sector and 2 sectors per cluster also gives 1024.
  const BYTE v = boot[64];
  // Negative: 2^-v bytes; otherwise a count of clusters.
  const UINT64 bytes =
      (v & 0x80) ? ((BYTE(-v) < 32) ? UINT64(1) << BYTE(-v) : 0) : UINT64(v) * Le16(boot + 11) * boot[13];
  // Only a power of two from MFT_RECORD_BYTES up to MFT_RECORD_MAX_BYTES is accepted. A shift that
  // reached 32 or more gives 0, which matches none.
  for (DWORD size = MFT_RECORD_BYTES; size <= MFT_RECORD_MAX_BYTES; size *= 2)
    if (bytes == size) return size;
  return MFT_RECORD_BYTES;
}

namespace {
// Each stored run's delta is relative to the previous stored run's start, so running moves only on
// those runs. For example, with start 2048, spc 8 and deltas 100 then -20, the extents begin at
// 2848 and then 2688. A sparse run is pushed 2^48 clusters past running, so IsSparseExtent sees it
// as a hole.
void ResolveSectors(UINT64 start, DWORD spc, RunExtentList& runs) {
  UINT64 running = start;
  for (RunExtent& e : runs) {
    // Unsigned arithmetic: a corrupt delta wraps instead of overflowing.
    if (e.clusterDelta == RUN_SPARSE_DELTA) {
      e.firstSector = running + (UINT64(1) << 48) * spc;
    } else {
      e.firstSector = running + UINT64(e.clusterDelta) * spc;
      running = e.firstSector;
    }
    e.sectorCount = e.clusterCount * spc;
  }
}
}  // namespace

BOOL ResolveRunLbas(const PartInfo& part, const BYTE* bytes, size_t length, RunExtentList& out) {
  if (!MakeRunExtents(bytes, length, out)) return FALSE;
  // A cluster size of 0 would make every extent empty: such a boot copy cannot place runs.
  const DWORD spc = PartClusterSectors(part);
  if (spc == 0) {
    out.clear();
    return FALSE;
  }
  // The runs are counted from the partition's first sector.
  ResolveSectors(part.firstSector, spc, out);
  return TRUE;
}

// The word at 4 is the offset of the update sequence array and the word at 6 its entry count: one
// sequence number plus one saved pair per 512-byte stride. For example, a 1024-byte record needs 3
// entries.
void ApplyMftFixup(BYTE* record, size_t recordBytes) {
  const size_t strides = recordBytes / FIXUP_STRIDE_BYTES;
  const size_t at = Le16(record + 4), count = Le16(record + 6);
  // A header that does not describe this record's strides: the array where the formatting
  // tools put it for 1024-byte records.
  if (count != strides + 1 || at < 40 || at % 2 != 0 || at + 2 * count > FIXUP_STRIDE_BYTES) {
    record[510] = record[50];
    record[511] = record[51];
    record[1022] = record[52];
    record[1023] = record[53];
    return;
  }
  // Entry i goes back over the last two bytes of stride i. For example, with the array at 48,
  // bytes 50-51 go to 510-511 and bytes 52-53 go to 1022-1023.
  for (size_t i = 1; i <= strides; ++i) {
    record[i * FIXUP_STRIDE_BYTES - 2] = record[at + 2 * i];
    record[i * FIXUP_STRIDE_BYTES - 1] = record[at + 2 * i + 1];
  }
}

bool MftStridesCarrySequence(const BYTE* record, size_t bytes) {
  // The array offset must be 48, and each whole stride's last word must equal the sequence number
  // at 48.
  if (Le16(record + 4) != 48 || bytes < FIXUP_STRIDE_BYTES) return false;
  for (size_t end = FIXUP_STRIDE_BYTES; end <= bytes; end += FIXUP_STRIDE_BYTES)
    if (Le16(record + end - 2) != Le16(record + 48)) return false;
  return true;
}

BOOL ReadFileRecordRuns(DeviceHandle& device, const PartInfo& part, UINT64 sector, RunExtentList& out,
                        UINT64* dataBytes) {
  out.clear();
  const size_t recordBytes = NtfsRecordBytes(part.bootSector);
  BYTE record[MFT_RECORD_MAX_BYTES];
  // The stack buffer holds the largest record size, and only the declared size is read. The fix-up
  // runs before the signature check because it restores the strides' last bytes.
  if (!ReadSectors(device, record, sector, DWORD(recordBytes / SECTOR_BYTES))) return FALSE;
  ApplyMftFixup(record, recordBytes);
  if (std::memcmp(record, "FILE", 4) != 0) return FALSE;
  // The word at 20 gives the first attribute's offset. The walk then steps by each attribute's
  // length and stops at an end marker, which returns FALSE.
  size_t pos = Le16(record + 20);
  while (InBuffer(pos, 16, recordBytes)) {
    const DWORD type = Le32(record + pos);
    if (type == 0 || type == 0xFFFFFFFF) return FALSE;
    const DWORD length = Le32(record + pos + 4);
    if (type == 0x80) {
      // Only the first $DATA (0x80) attribute is used. If it is resident (flag byte 0), the result
      // is FALSE without looking further.
      if (record[pos + 8] == 0) return FALSE;
      const size_t rest = recordBytes - pos;
      if (!InBuffer(pos, 56, recordBytes)) return FALSE;
      if (dataBytes) *dataBytes = Le64(record + pos + 48);
      // The word at +32 is the run list's offset within the attribute. The run list runs to the
      // attribute's end, and more than 2 bytes are needed.
      const size_t r = Le16(record + pos + 32);
      if (r >= rest || r >= length) return FALSE;
      const size_t n = length - r;
      if (n <= 2 || !InBuffer(r, n, rest)) return FALSE;
      // A list that does not name the attribute's clusters (a length cut, a header changed) is
      // damaged, as it is for any file.
      if (!NtfsRunsCoverVcns(record + pos, record + pos + r, n)) return FALSE;
      return ResolveRunLbas(part, record + pos + r, n, out);
    }
    // A zero or oversized length would stall or leave the walk, so it ends the search.
    if (length == 0 || length > recordBytes) return FALSE;
    pos += length;
  }
  return FALSE;
}

// Whole extents are kept while they fit, and the extent that crosses the limit is shortened. For
// example, with extents of 16 sectors (2 clusters) each and a limit of 20, the first is kept. The
// second becomes 4 sectors and (4+7)/8 = 1 cluster, and any later extents are dropped. A limit of
// 0 drops them all.
void ClipRunExtents(RunExtentList& runs, UINT64 sectors) {
  size_t kept = 0;
  for (; kept < runs.size() && sectors > 0; ++kept) {
    RunExtent& e = runs[kept];
    if (e.sectorCount <= sectors) {
      sectors -= e.sectorCount;
      continue;
    }
    const UINT64 spc = e.clusterCount ? e.sectorCount / e.clusterCount : 0;
    if (spc) e.clusterCount = (sectors + spc - 1) / spc;
    e.sectorCount = sectors;
    sectors = 0;
  }
  runs.resize(kept);
}

BOOL RunPairsToExtents(const FileInfo& file, RunExtentList& out) {
  // The buffer must be a nonempty whole number of 16-byte pairs. On FALSE, out is left as it was.
  if (!file.extra || file.extraLength == 0 || file.extraLength % RUNPAIR_BYTES != 0) return FALSE;
  out.clear();
  for (DWORD off = 0; off < file.extraLength; off += RUNPAIR_BYTES) {
    RunExtent e;
    // The cluster fields stay zero, so a hole shows only through its first sector.
    e.firstSector = Le64(file.extra + off);
    e.sectorCount = Le64(file.extra + off + 8);
    out.push_back(e);
  }
  return TRUE;
}

void RunExtentsToRunPairs(FileInfo& file, const RunExtentList& extents) {
  BYTE* pairs = nullptr;
  // An empty list leaves extra null and its length 0 but still sets FILE_RUNPAIRS.
  // RunPairsToExtents then returns FALSE.
  const DWORD bytes = DWORD(extents.size()) * RUNPAIR_BYTES;
  if (bytes != 0) {
    pairs = static_cast<BYTE*>(MemAlloc(bytes, TAG_RUNPAIRS));
    for (size_t i = 0; i < extents.size(); ++i) {
      PutLe64(pairs + i * RUNPAIR_BYTES, extents[i].firstSector);
      PutLe64(pairs + i * RUNPAIR_BYTES + 8, extents[i].sectorCount);
    }
  }
  // The old buffer is freed, and the new one becomes the file's.
  MemFree(file.extra);
  file.extra = pairs;
  file.extraLength = bytes;
  file.flags = WORD((file.flags & ~FILE_RESIDENT) | FILE_RUNPAIRS);
}

BOOL GetNtfsFileExtents(PartInfo& part, FileInfo& file, RunExtentList& out) {
  out.clear();
  // The flags are tested in order. Attribute-list runs come first and are resolved with
  // ResolveNonResidentAttrList, then read back as RunPair elements. Stored pairs come next, then
  // resident data, whose extent is its record's sectors. Otherwise extra holds a raw run list.
  if (file.flags & FILE_ATTRLIST_RUNS) {
    if (!ResolveNonResidentAttrList(part, file)) return FALSE;
    return RunPairsToExtents(file, out);
  }
  if (file.flags & FILE_RUNPAIRS) return RunPairsToExtents(file, out);
  if (file.flags & FILE_RESIDENT) {
    RunExtent e;
    e.firstSector = file.firstLba;
    e.sectorCount = NtfsRecordBytes(part.bootSector) / SECTOR_BYTES;
    out.push_back(e);
    return TRUE;
  }
  return ResolveRunLbas(part, file.extra, file.extraLength, out);
}

UINT64 VolumeSpanSectors(const PartInfo& part) {
  const BYTE* boot = part.bootSector;
  UINT64 claimed = 0;
  if (part.fsCode == FS_NTFS) {
    // The total leaves out the backup boot sector at the volume's end; 0 says nothing.
    const UINT64 total = Le64(boot + 40);
    // For example, a total of 999 with a scale of 1 gives 1000 sectors.
    claimed = total ? (total + 1) * BootSectorScale(boot) : 0;
  } else if (part.fsCode == FS_EXFAT) {
    claimed = Le64(boot + 72) * ExfatSectorScale(boot);
  } else if (part.fsCode == FS_FAT16 || part.fsCode == FS_FAT32 || part.fsCode == FS_FAT32_REBUILT) {
    claimed = FatTotalSectors(boot) * BootSectorScale(boot);
  }
  // A damaged count could wrap the sums below.
  if (claimed >= RUN_SPARSE_FIRST_SECTOR) claimed = 0;
  // A partition entry whose count is UNKNOWN_END_SECTORS or more counts as unknown.
  const UINT64 own = part.sectorCount < UNKNOWN_END_SECTORS ? part.sectorCount : 0;
  return std::max(claimed, own);
}

bool IsSparseExtent(const RunExtent& e) {
  return e.clusterDelta == RUN_SPARSE_DELTA || e.firstSector >= RUN_SPARSE_FIRST_SECTOR;
}

namespace {
// Cuts the extents after their first sectors sectors; extents of compression units lose the
// whole unit the cut falls in, as its missing runs leave nothing of it that can be made.
void CutRefusedExtents(RunExtentList& runs, UINT64 sectors) {
  // For example, with units of 128 sectors, a cut at 300 moves back to 256.
  if (runs.unitSectors) sectors -= sectors % runs.unitSectors;
  ClipRunExtents(runs, sectors);
}
}  // namespace

bool ClipExtentsToVolume(const PartInfo& part, RunExtentList& runs) {
  const UINT64 span = VolumeSpanSectors(part);
  if (span == 0) return true;
  // Both counters leave out the extents from the current one onward. walked is the position in the
  // file, and stored counts only extents that are not holes.
  UINT64 walked = 0, stored = 0;  // sectors of the extents before this one; of those stored
  for (size_t i = 0; i < runs.size(); ++i) {
    const RunExtent& e = runs[i];
    if (IsSparseExtent(e)) {
      walked += e.sectorCount;
      continue;
    }
    // into wraps when the extent starts before the partition, and the first test of the next line
    // catches that case. Comparing the count with span - into avoids the sum overflowing.
    const UINT64 into = e.firstSector - part.firstSector;
    if (e.firstSector < part.firstSector || into > span || e.sectorCount > span - into) {
      CutRefusedExtents(runs, walked);
      return false;
    }
    // For example, with a span of 1000, 900 sectors already stored and a 200-sector extent, the
    // cut falls 100 sectors into it.
    if (e.sectorCount > span - stored) {
      CutRefusedExtents(runs, walked + (span - stored));
      return false;
    }
    walked += e.sectorCount;
    stored += e.sectorCount;
  }
  return true;
}

bool ClipExtentsOffTaken(const std::vector<SectorSpan>& taken, RunExtentList& runs) {
  UINT64 walked = 0;
  for (const RunExtent& e : runs) {
    if (!IsSparseExtent(e) && e.sectorCount != 0) {
      // The first span that ends past the extent's start; it is met if it begins before its end.
      auto it = std::upper_bound(taken.begin(), taken.end(), e.firstSector,
                                 [](UINT64 s, const SectorSpan& t) { return s < t.first + t.count; });
      if (it != taken.end() && it->first < e.firstSector + e.sectorCount) {
        // The cut is at the first taken sector inside the extent. For example, an extent over
        // sectors 100-149 at file sector 40 that meets a span starting at 120 is cut at 60. A span
        // starting at 90 gives a cut at 40.
        CutRefusedExtents(runs, walked + (std::max<UINT64>(it->first, e.firstSector) - e.firstSector));
        return false;
      }
    }
    walked += e.sectorCount;
  }
  return true;
}

bool NtfsDataSizesAgree(UINT64 allocated, UINT64 dataSize, UINT64 initialized) {
  return dataSize <= allocated && initialized <= dataSize;
}

bool NtfsRunsCoverVcns(const BYTE* a, const BYTE* runs, size_t length) {
  // The lowest VCN is at +16 and the highest at +24. For example, VCNs 0 to 9 need runs whose
  // counts add up to 10.
  const UINT64 lowest = Le64(a + 16), highest = Le64(a + 24);
  UINT64 clusters = 0;
  for (const auto& run : DecodeDataRuns(runs, length)) clusters += run.second;
  // An empty attribute's highest VCN is -1: no clusters.
  return highest + 1 >= lowest && clusters == highest + 1 - lowest;
}

DWORD RunFieldSize(UINT64 value) {
  if (value == 0) return 0;
  DWORD n = 0;
  while (n < 8 && (value >> (8 * n)) != 0) ++n;
  const BYTE top = BYTE(value >> (8 * (n - 1)));
  // If the top byte's high bit is set, an extra byte keeps the value positive. For example, 0x7F
  // needs 1 byte and 0x80 needs 2.
  return (top >= 0x80) ? n + 1 : n;
}
