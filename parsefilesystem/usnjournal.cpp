#include "parsefilesystem/usnjournal.h"

#include <algorithm>
#include <cstring>
#include <unordered_set>
#include <utility>

#include "parsefilesystem/analysiscounts.h"
#include "parsefilesystem/logreplay.h"
#include "parsefilesystem/parsentfs.h"
#include "sources/filetype.h"

namespace {

constexpr size_t kHeaderBytes = 60;     // fixed part; the name follows at 60
constexpr DWORD kMaxRecordBytes = 580;  // 60 + 255 UTF-16 characters, aligned
constexpr DWORD kMaxNameBytes = 510;
constexpr DWORD kExtendRecord = 11;
constexpr DWORD kDirectoryAttribute = 0x10;
constexpr DWORD kIndexDirectory = 0x10000000;  // the folder bit of index entries and log facts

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
  if (!OpenDevice(part, device)) return false;
  std::vector<BYTE> piece(size_t(std::min(USN_READ_PIECE, budget) + SECTOR_BYTES));
  bool whole = true;
  // The front of the journal is released as it wraps: its holes hold nothing and are passed
  // over however long; only what is stored counts toward the read cap and the volume's bound.
  ClipRunExtents(runs, journal->size / SECTOR_BYTES);
  std::erase_if(runs, IsSparseExtent);
  ClipExtentsToVolume(part, runs);
  for (const RunExtent& run : runs) {
    if (!ReadExtent(state, device, run, budget, piece, out)) {
      whole = false;
      break;
    }
  }
  CloseDevice(device);
  return whole;
}

void SortUsnDeletes(std::vector<UsnDelete>& deletes) {
  std::stable_sort(deletes.begin(), deletes.end(),
                   [](const UsnDelete& a, const UsnDelete& b) { return a.usn < b.usn; });
  deletes.erase(std::unique(deletes.begin(), deletes.end(),
                            [](const UsnDelete& a, const UsnDelete& b) { return a.usn == b.usn; }),
                deletes.end());
}

void MarkFolderDeletes(std::vector<UsnDelete>& deletes) {
  std::unordered_set<DWORD> parents;  // numbers named as parents and not deleted since
  for (UsnDelete& d : deletes) {
    parents.insert(d.parent);
    const bool wasParent = parents.erase(d.record) != 0;
    // The record's attributes are its own word; the guesses only serve records without any
    // (a file named "README" is no folder).
    if (d.attributes != 0)
      d.folder = (d.attributes & kDirectoryAttribute) != 0;
    else
      d.folder = wasParent || d.name.find(u'.') == std::u16string::npos;
  }
}

size_t MergeUsnDeletes(std::vector<UsnDelete>& deletes, std::vector<LogFileFact>& facts) {
  if (deletes.empty()) return 0;
  MarkFolderDeletes(deletes);
  std::vector<LogFileFact> out;
  out.reserve(facts.size() + deletes.size());
  size_t u = 0, merged = 0;
  for (LogFileFact& g : facts) {
    size_t v = u;
    if (g.kind == LogFileFact::kJournal)
      while (v < deletes.size() && deletes[v].usn <= g.usn) ++v;
    const UINT64 m = v - u;  // the deletes up to this journal write
    // The made-up LSNs count back from the write's own, which must leave room for them.
    for (size_t j = u; j < v && g.lsn >= m; ++j) {
      if (deletes[j].usn == g.usn) continue;  // the write itself: the log holds it as such
      LogFileFact f;
      f.kind = LogFileFact::kJournalDelete;
      f.lsn = g.lsn - m + (j - u);
      f.record = deletes[j].record;
      f.parent = deletes[j].parent;
      f.usn = deletes[j].usn;
      f.modified = deletes[j].time;
      f.attributes = deletes[j].folder ? kIndexDirectory : 0;
      f.name = deletes[j].name;
      out.push_back(std::move(f));
      deletes[j].merged = true;
      ++merged;
    }
    u = v;
    out.push_back(std::move(g));
  }
  facts = std::move(out);
  return merged;
}

DWORD AddJournalFile(PartInfo& part, const std::u16string& name, DWORD parent, UINT64 ntfsTime) {
  FileInfo f;
  f.name = DuplicateFileName(name.c_str(), name.size());
  f.parent = parent;
  f.modified = NtfsTimeToPacked(ntfsTime);
  f.typeId = BYTE(GetFileTypeByExt(f.name));
  f.SetKind(KIND_DELETED_FILE);
  // Where the data was is unknown: the file is listed, and recovering it fails.
  f.flags |= FILE_NO_DATA;
  CountListedEntry(f);
  const DWORD index = part.AddFile(f, FALSE);
  if (index == 0) FreeFileInfo(&f);
  return index;
}

DWORD AddUsnDeleteFiles(PartInfo& part, const std::vector<UsnDelete>& deletes) {
  // The latest record of a name wins; folders are left out (their children name them by a
  // record number that now belongs to another file). A name its folder lists already (from
  // the MFT or the log) is not listed twice.
  std::vector<const UsnDelete*> latestFirst;
  for (const UsnDelete& d : deletes)
    if (!d.merged && !(d.attributes & kDirectoryAttribute)) latestFirst.push_back(&d);
  if (latestFirst.empty()) return 0;  // spares listing the whole table
  std::stable_sort(latestFirst.begin(), latestFirst.end(),
                   [](const UsnDelete* a, const UsnDelete* b) { return a->usn > b->usn; });
  auto listed = ListedNames(part);
  DWORD added = 0;
  for (const UsnDelete* d : latestFirst) {
    if (!listed.insert({d->parent, d->name}).second) continue;
    const FileInfo* known = PresentRecord(part, d->record);
    if (known && std::u16string_view(known->name) == d->name) continue;
    if (AddJournalFile(part, d->name, d->parent, d->time) != 0) ++added;
  }
  return added;
}
