// Orders two NTFS volumes that overlap from different starts by what each holds.
#include "parsefilesystem/ntfsorder.h"

#include <cstring>
#include <vector>

#include "parsefilesystem/ntfsbitmap.h"
#include "parsefilesystem/parsentfs.h"
#include "parsefilesystem/runlist.h"
#include "platform/byteorder.h"
#include "sources/imagemarks.h"

namespace {

constexpr DWORD kLogFileRecord = 2;
constexpr DWORD kVolumeRecord = 3;
constexpr DWORD kBitmapRecord = 6;
constexpr DWORD kStandardInformation = 0x10;

// What a volume holds that tells when it was made: the sectors (in the common sector space) of
// its $MFT, $LogFile and $Bitmap where their contents are its own, and its $Volume record's
// creation time (NTFS time; 0 when unread).
struct MadeFacts {
  std::vector<SectorSpan> own;
  UINT64 formatted = 0;
};

// Record n of the MFT, fix-up applied; false when what lies there is not that record.
bool ReadOwnRecord(DeviceHandle& device, const RunExtentList& mft, DWORD n, size_t recordBytes,
                   BYTE* record) {
  UINT64 sector = 0;
  // Headers with the update sequence at 48 carry their own record number at 44.
  return MftRecordLba(mft, n, sector, recordBytes) && ReadMftRecord(device, record, sector, recordBytes) &&
         std::memcmp(record, "FILE", 4) == 0 && (Le16(record + 4) != 48 || Le32(record + 44) == n);
}

// The extents of system file n's non-resident data.
bool SystemFileExtents(DeviceHandle& device, PartInfo& part, const RunExtentList& mft, DWORD n,
                       RunExtentList& out) {
  out.clear();
  const size_t recordBytes = NtfsRecordBytes(part.bootSector);
  BYTE record[MFT_RECORD_MAX_BYTES];
  FileInfo file;
  const bool read = ReadOwnRecord(device, mft, n, recordBytes, record) &&
                    ParseFileRecord(part, record, recordBytes, file) && file.index == n &&
                    !(file.flags & FILE_RESIDENT) && GetNtfsFileExtents(part, file, out);
  FreeFileInfo(&file);
  return read && !out.empty() && !IsSparseExtent(out[0]);
}

// The volume's structures as far as their contents show them its own, each counted only where
// it was checked: its first MFT records (each where the MFT puts it, numbered so), its log's
// restart pages, and its bitmap's first sector where it allocates the clusters those lie on.
class OwnStructures {
 public:
  OwnStructures(DeviceHandle& device, PartInfo& part, UINT64 start)
      : device_(device), part_(part), start_(start), recordBytes_(NtfsRecordBytes(part.bootSector)) {}

  MadeFacts Read() {
    MadeFacts facts;
    if (!ReadMftRuns(device_, part_, mft_) || mft_.empty()) return facts;
    BYTE record[MFT_RECORD_MAX_BYTES];
    UINT64 sector = 0;
    for (DWORD n = 0; n < NTFS_FIRST_USER_RECORD; ++n)
      if (ReadOwnRecord(device_, mft_, n, recordBytes_, record) &&
          MftRecordLba(mft_, n, sector, recordBytes_))
        Add(facts, sector, recordBytes_ / SECTOR_BYTES);
    RunExtentList log, bitmap;
    BYTE page[SECTOR_BYTES];
    if (SystemFileExtents(device_, part_, mft_, kLogFileRecord, log))
      for (UINT64 at = 0; at < kRestartPages * kLogPageSectors && at < log[0].sectorCount;
           at += kLogPageSectors)
        if (ReadSectors(device_, page, log[0].firstSector + at, 1) &&
            (std::memcmp(page, "RSTR", 4) == 0 || std::memcmp(page, "CHKD", 4) == 0))
          Add(facts, log[0].firstSector + at, kLogPageSectors);
    if (SystemFileExtents(device_, part_, mft_, kBitmapRecord, bitmap) &&
        ReadSectors(device_, page, bitmap[0].firstSector, 1) &&
        AllocatesOwn(page, {part_.firstSector, mft_[0].firstSector, bitmap[0].firstSector,
                            log.empty() ? part_.firstSector : log[0].firstSector}))
      Add(facts, bitmap[0].firstSector, 1);
    facts.formatted = FormattedTime();
    facts.own = MergeSectorSpans(std::move(facts.own));
    return facts;
  }

 private:
  static constexpr UINT64 kRestartPages = 2;
  static constexpr UINT64 kLogPageSectors = 4096 / SECTOR_BYTES;

  void Add(MadeFacts& facts, UINT64 sector, UINT64 count) const {
    if (sector >= part_.firstSector) facts.own.push_back({sector - part_.firstSector + start_, count});
  }

  // Whether the bitmap's first sector sets the bit of each cluster those sectors lie on (one it
  // does not reach counts as set): a bitmap overwritten by other data rarely does.
  bool AllocatesOwn(const BYTE* bits, std::initializer_list<UINT64> sectors) const {
    const DWORD spc = PartClusterSectors(part_);
    if (spc == 0) return false;
    for (const UINT64 s : sectors) {
      if (s < part_.firstSector) return false;
      const UINT64 c = (s - part_.firstSector) / spc;
      if (c < SECTOR_BYTES * 8 && !((bits[c >> 3] >> (c & 7)) & 1)) return false;
    }
    return true;
  }

  // The creation time of $Volume's $STANDARD_INFORMATION: when the volume was formatted.
  UINT64 FormattedTime() {
    BYTE record[MFT_RECORD_MAX_BYTES];
    if (!ReadOwnRecord(device_, mft_, kVolumeRecord, recordBytes_, record)) return 0;
    const size_t a = FindAttribute(record, kStandardInformation, 0, recordBytes_);
    if (a == 0 || !InBuffer(a, 24, recordBytes_) || record[a + 8] != 0) return 0;
    const size_t value = a + Le16(record + a + 20);
    return InBuffer(value, 8, recordBytes_) ? Le64(record + value) : 0;
  }

  DeviceHandle& device_;
  PartInfo& part_;
  const UINT64 start_;
  const size_t recordBytes_;
  RunExtentList mft_;
};

MadeFacts ReadMadeFacts(const PartInfo& source, UINT64 start) {
  PartInfo part = source;
  DeviceHandle device;
  if (!OpenDevice(part, device)) return {};
  MadeFacts facts = OwnStructures(device, part, start).Read();
  CloseDevice(device);
  return facts;
}

// Whether two ascending lists of spans share a sector.
bool Meet(const std::vector<SectorSpan>& a, const std::vector<SectorSpan>& b) {
  size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    if (a[i].first + a[i].count <= b[j].first)
      ++i;
    else if (b[j].first + b[j].count <= a[i].first)
      ++j;
    else
      return true;
  }
  return false;
}

}  // namespace

NtfsOverlap OrderOverlappingNtfs(ScanState* state, const PartInfo& a, UINT64 aStart, const PartInfo& b,
                                 UINT64 bStart) {
  const UINT64 aEnd = aStart + VolumeSpanSectors(a), bEnd = bStart + VolumeSpanSectors(b);
  if (aStart == bStart || aStart >= bEnd || bStart >= aEnd) return NtfsOverlap::Apart;
  // Each one's allocated sectors inside the other.
  std::vector<SectorSpan> aHeld, bHeld;
  if (!NtfsAllocatedSpans(state, a, aStart, bStart, bEnd, aHeld) ||
      !NtfsAllocatedSpans(state, b, bStart, aStart, aEnd, bHeld))
    return NtfsOverlap::Apart;
  if ((aStart > bStart && aEnd <= bEnd && SpansHoldSector(bHeld, aStart)) ||
      (bStart > aStart && bEnd <= aEnd && SpansHoldSector(aHeld, bStart)))
    return NtfsOverlap::Apart;
  const MadeFacts fa = ReadMadeFacts(a, aStart), fb = ReadMadeFacts(b, bStart);
  // A volume's structures intact over the other's allocated clusters were written after them.
  const bool aOver = Meet(fa.own, bHeld), bOver = Meet(fb.own, aHeld);
  if (aOver != bOver) return aOver ? NtfsOverlap::FirstLater : NtfsOverlap::SecondLater;
  if (aOver || fa.formatted == 0 || fb.formatted == 0 || fa.formatted == fb.formatted)
    return NtfsOverlap::Unordered;
  return fa.formatted > fb.formatted ? NtfsOverlap::FirstLater : NtfsOverlap::SecondLater;
}
