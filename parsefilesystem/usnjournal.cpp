#include "parsefilesystem/usnjournal.h"

#include <algorithm>
#include <cstring>
#include <set>
#include <utility>

#include "parsefilesystem/analysiscounts.h"
#include "parsefilesystem/parsentfs.h"
#include "sources/filetype.h"

namespace {

constexpr size_t kHeaderBytes = 60;     // fixed part; the name follows at 60
constexpr DWORD kMaxRecordBytes = 580;  // 60 + 255 UTF-16 characters, aligned
constexpr DWORD kMaxNameBytes = 510;
constexpr DWORD kExtendRecord = 11;
constexpr DWORD kDirectoryAttribute = 0x10;
constexpr UINT64 kSparseFrom = UINT64(1) << 48;

// The record number of a file reference; false when it is not one (bits 32-47 set, or a number
// the file table cannot hold).
bool ReferenceNumber(const BYTE* p, DWORD* number) {
  const UINT64 ref = Le64(p);
  if ((ref >> 32) & 0xFFFF) return false;
  *number = DWORD(ref);
  return *number < MFT_RECORD_LIMIT;
}

// The version-2 record at p with room bytes left in its page; its length, or 0 when it is none.
DWORD ReadRecord(const BYTE* p, size_t room, UsnDelete& out) {
  if (room < kHeaderBytes) return 0;
  const DWORD length = Le32(p);
  const WORD nameBytes = Le16(p + 56);
  if (length < kHeaderBytes || length > kMaxRecordBytes || length > room || length % 8 != 0) return 0;
  if (Le16(p + 4) != 2 || Le16(p + 58) != kHeaderBytes || nameBytes > kMaxNameBytes || nameBytes % 2 != 0 ||
      nameBytes == 0 || kHeaderBytes + nameBytes > length)
    return 0;
  if (!ReferenceNumber(p + 8, &out.record) || !ReferenceNumber(p + 16, &out.parent)) return 0;
  out.usn = Le64(p + 24);
  out.time = Le64(p + 32);
  out.attributes = Le32(p + 52);
  const DWORD reason = Le32(p + 40);
  out.name.clear();
  if (reason & USN_REASON_DELETE)
    for (size_t i = 0; i < nameBytes / 2u; ++i) out.name.push_back(char16_t(Le16(p + kHeaderBytes + 2 * i)));
  return length;
}

const FileInfo* FindUsnJrnl(PartInfo& part) {
  for (DWORD i = 0; i < part.NextIndex(); ++i) {
    const FileInfo* f = part.GetFile(i, TRUE);
    if (f && f->index == i && f->parent == kExtendRecord && f->name &&
        std::u16string_view(f->name) == u"$UsnJrnl")
      return f;
  }
  return nullptr;
}

bool Stopped(const ScanState* state) { return state && state->load() == SCAN_STOP; }

// Reads one allocated extent piece by piece into the walk; false when stopped.
bool ReadExtent(ScanState* state, DeviceHandle& device, const RunExtent& run, UINT64& budget,
                std::vector<BYTE>& piece, std::vector<UsnDelete>& out) {
  for (UINT64 done = 0; done < run.sectorCount && budget > 0;) {
    if (Stopped(state)) return false;
    const UINT64 sectors =
        std::min({run.sectorCount - done, USN_READ_PIECE / SECTOR_BYTES, budget / SECTOR_BYTES});
    if (sectors == 0) break;
    const size_t bytes = size_t(sectors * SECTOR_BYTES);
    // An unreadable piece is passed over: the pieces after it still hold records.
    if (ReadSectors(device, piece.data(), run.firstSector + done, DWORD(sectors)))
      ParseUsnDeletes(piece.data(), bytes, out);
    done += sectors;
    budget -= bytes;
  }
  return true;
}

}  // namespace

void ParseUsnDeletes(const BYTE* data, size_t size, std::vector<UsnDelete>& out) {
  size_t pos = 0;
  while (pos < size) {
    const size_t pageEnd = std::min(size, (pos / USN_PAGE_BYTES + 1) * USN_PAGE_BYTES);
    UsnDelete d;
    const DWORD length = ReadRecord(data + pos, pageEnd - pos, d);
    if (length == 0) {
      pos = pageEnd;
      continue;
    }
    if (!d.name.empty()) out.push_back(std::move(d));
    pos += length;
  }
}

bool ReadUsnJrnlDeletes(ScanState* state, PartInfo& part, std::vector<UsnDelete>& out) {
  const FileInfo* journal = FindUsnJrnl(part);
  if (!journal || (journal->flags & FILE_RESIDENT)) return false;
  FileInfo copy;
  copy.CopyFrom(journal);
  copy.index = journal->index;
  RunExtentList runs;
  const bool resolved = GetNtfsFileExtents(part, copy, runs) && !runs.empty();
  UINT64 budget = std::min(journal->size, USN_READ_LIMIT) / SECTOR_BYTES * SECTOR_BYTES;
  FreeFileInfo(&copy);
  if (!resolved) return false;
  DeviceHandle device;
  if (!OpenDevice(part.devicePath.IsEmpty() ? CopyCurScanPart() : part, device)) return false;
  std::vector<BYTE> piece(size_t(std::min(USN_READ_PIECE, budget) + SECTOR_BYTES));
  bool whole = true;
  const UINT64 end = part.firstSector + part.sectorCount;
  for (const RunExtent& run : runs) {
    // The front of the journal is released as it wraps: sparse runs read as zeros and hold nothing.
    if (run.clusterDelta == RUN_SPARSE_DELTA || run.firstSector >= kSparseFrom) {
      budget -= std::min(budget, run.sectorCount * SECTOR_BYTES);
      continue;
    }
    if (run.firstSector < part.firstSector || run.firstSector >= end) continue;
    if (!ReadExtent(state, device, run, budget, piece, out)) {
      whole = false;
      break;
    }
  }
  CloseDevice(device);
  return whole;
}

DWORD MergeUsnDeletes(PartInfo& part, std::vector<UsnDelete> deletes) {
  // The latest record of a name wins; folders are left out (their children name them by a
  // record number that now belongs to another file).
  std::stable_sort(deletes.begin(), deletes.end(),
                   [](const UsnDelete& a, const UsnDelete& b) { return a.usn > b.usn; });
  std::set<std::pair<DWORD, std::u16string>> seen;
  DWORD added = 0;
  for (const UsnDelete& d : deletes) {
    if (d.attributes & kDirectoryAttribute) continue;
    if (!seen.insert({d.parent, d.name}).second) continue;
    const FileInfo* known = d.record < part.NextIndex() ? part.GetFile(d.record, TRUE) : nullptr;
    if (known && known->index == d.record && known->name && std::u16string_view(known->name) == d.name)
      continue;
    FileInfo f;
    f.name = DuplicateFileName(d.name.c_str(), d.name.size());
    f.parent = d.parent;
    f.modified = NtfsTimeToPacked(d.time);
    f.typeId = BYTE(GetFileTypeByExt(f.name));
    f.SetKind(KIND_DELETED_FILE);
    // Where the data was is unknown: the file is listed, and recovering it fails.
    f.flags |= FILE_NO_DATA;
    CountListedEntry(f);
    if (part.AddFile(f, FALSE) == 0)
      FreeFileInfo(&f);
    else
      ++added;
  }
  return added;
}
