// NTFS partition listing: the MFT walk, attribute lists and extension records, file data.
#include "parsefilesystem/parsentfs.h"

#include <set>
#include <string_view>

#include "core/config.h"
#include "core/memory.h"
#include "core/progress.h"
#include "core/scanshared.h"
#include "parsefilesystem/analysiscounts.h"
#include "parsefilesystem/logfile.h"
#include "parsefilesystem/ntfsbitmap.h"
#include "parsefilesystem/ntfscompression.h"
#include "parsefilesystem/ntfsscanlists.h"
#include "parsefilesystem/partsummary.h"
#include "parsefilesystem/usnjournal.h"
#include "sources/ntfssystem.h"

namespace {
bool Stopped(const ScanState* state) { return state && state->load() == SCAN_STOP; }

UINT64 PartEnd(const PartInfo& part) { return part.firstSector + part.sectorCount; }

// An attribute-list entry's run source: the extension records (or the base record itself).
struct ListEntry {
  DWORD type;
  DWORD record;
  BYTE nameLength;
};

// Entries of an attribute list, walked by their own lengths.
std::vector<ListEntry> ListEntries(const BYTE* list, size_t length) {
  std::vector<ListEntry> out;
  size_t pos = 0;
  while (InBuffer(pos, 26, length) && out.size() < ATTRLIST_ENTRY_LIMIT) {
    const DWORD type = Le32(list + pos);
    const size_t entryLength = Le16(list + pos + 4);
    if (type == 0 || type == 0xFFFFFFFF || entryLength < 26) break;
    out.push_back({type, Le32(list + pos + 16), list[pos + 6]});
    pos += entryLength;
  }
  return out;
}

// Indexes of the entries of the file's unnamed $DATA, in order.
std::vector<DWORD> DataEntryRecords(const std::vector<ListEntry>& entries) {
  std::vector<DWORD> records;
  size_t i = 0;
  while (i < entries.size() && !(entries[i].type == 0x80 && entries[i].nameLength == 0)) ++i;
  for (; i < entries.size() && entries[i].type == 0x80 && entries[i].nameLength == 0; ++i)
    records.push_back(entries[i].record);
  return records;
}

void FreeAndClear(FileInfo* record) {
  FreeFileInfo(record);
  *record = FileInfo();
}

BOOL ResolveAttrListFromTable(PartInfo& part, FileInfo& file, const BaseDataRuns& baseRuns) {
  RunExtentList all;
  bool first = true;
  for (DWORD n : DataEntryRecords(ListEntries(file.extra, file.extraLength))) {
    RunExtentList runs;
    UINT64 size = 0;
    if (n == file.index) {
      auto it = baseRuns.find(n);
      if (it == baseRuns.end() || !ResolveRunLbas(part, it->second.data(), it->second.size(), runs)) continue;
      size = file.size;
    } else {
      if (n == 0 || n >= part.NextIndex()) continue;
      FileInfo* ext = part.GetFile(n, TRUE);
      // An extension record that names another base belongs to another file.
      if (!ext || !(ext->flags & FILE_HIDDEN) || ext->parent != file.index) continue;
      if (!ResolveRunLbas(part, ext->extra, ext->extraLength, runs)) continue;
      size = ext->size;
      // The first piece's header tells whether the data is kept in compression units.
      if (first) file.flags |= ext->flags & FILE_COMPRESSED;
    }
    if (first) {
      file.firstLba = runs[0].firstSector;
      file.size = size;
      first = false;
    }
    all.insert(all.end(), runs.begin(), runs.end());
  }
  if (all.empty()) return FALSE;
  RunExtentsToRunPairs(file, all);
  file.flags &= WORD(~FILE_ATTRLIST);
  return TRUE;
}
}  // namespace

BOOL ReadMftRecords(DeviceHandle& device, BYTE* buffer, UINT64 sector, DWORD n, size_t recordBytes) {
  const BOOL ok = ReadSectors(device, buffer, sector, DWORD(n * (recordBytes / SECTOR_BYTES)));
  for (DWORD i = 0; i < n; ++i) ApplyMftFixup(buffer + size_t(i) * recordBytes, recordBytes);
  return ok;
}

BOOL ReadMftRecord(DeviceHandle& device, BYTE* buffer, UINT64 sector, size_t recordBytes) {
  return ReadMftRecords(device, buffer, sector, 1, recordBytes);
}

namespace {
// Whether a copy of record 0 lies at sector: a FILE record whose own number, where its header
// keeps one (the update sequence at 48 puts it at 44), is 0.
bool Record0At(DeviceHandle& device, UINT64 sector, size_t recordBytes) {
  BYTE record[MFT_RECORD_MAX_BYTES];
  return ReadMftRecord(device, record, sector, recordBytes) && std::memcmp(record, "FILE", 4) == 0 &&
         (Le16(record + 4) != 48 || Le32(record + 44) == 0);
}

// Whether one copy of record 0 describes this volume's MFT: no hole (the MFT is never sparse, so
// a hole is a damaged list, and its length would be walked for nothing), every run inside the
// volume, and the first run where the boot sector puts the MFT, or else where record 0 itself
// lies (a boot sector whose own field is damaged).
bool MftRunsHold(DeviceHandle& device, const PartInfo& part, const RunExtentList& runs, UINT64 mftSector) {
  if (runs.empty()) return false;
  for (const RunExtent& run : runs)
    if (IsSparseExtent(run) || !ExtentInsideVolume(part, run)) return false;
  return runs[0].firstSector == mftSector ||
         Record0At(device, runs[0].firstSector, NtfsRecordBytes(part.bootSector));
}

// Whether the records the runs place carry their own numbers there, looked at where a wrong run
// shows: the first and the last record of each run. A run that points at another part of the
// MFT (or at anything else holding records) places records whose numbers are not theirs; a
// record that does not read or keeps no number tells nothing.
bool RunsPlaceTheirRecords(DeviceHandle& device, const RunExtentList& runs, size_t recordBytes) {
  const UINT64 recordSectors = recordBytes / SECTOR_BYTES;
  BYTE record[MFT_RECORD_MAX_BYTES];
  UINT64 number = 0;
  for (const RunExtent& run : runs) {
    const UINT64 records = run.sectorCount / recordSectors;
    for (const UINT64 k : {UINT64(0), records - 1}) {
      if (records == 0 || !ReadMftRecord(device, record, run.firstSector + k * recordSectors, recordBytes))
        continue;
      if (std::memcmp(record, "FILE", 4) == 0 && Le16(record + 4) == 48 && Le32(record + 44) != number + k)
        return false;
    }
    number += records;
  }
  return true;
}
}  // namespace

BOOL ReadMftRuns(DeviceHandle& device, const PartInfo& part, RunExtentList& out) {
  out.clear();
  const DWORD spc = PartClusterSectors(part);
  if (spc == 0) return FALSE;
  const UINT64 mft = part.firstSector + Le64(part.bootSector + 48) * spc;
  const UINT64 mirror = part.firstSector + Le64(part.bootSector + 56) * spc;
  const UINT64 recordBytes = NtfsRecordBytes(part.bootSector);
  // The mirror's copy of record 0 stands in for one whose runs are damaged, as for one lost.
  for (const UINT64 copy : {mft, mirror}) {
    RunExtentList runs;
    UINT64 bytes = 0;
    if (!ReadFileRecordRuns(device, part, copy, runs, &bytes) || !MftRunsHold(device, part, runs, mft))
      continue;
    // Records in the allocated tail past the data size were never written by this volume: after a
    // format with the same geometry they are the earlier volume's, in-use flags and all.
    const UINT64 records = (bytes + recordBytes - 1) / recordBytes;
    if (records > 0) ClipRunExtents(runs, records * (recordBytes / SECTOR_BYTES));
    if (runs.empty() || !RunsPlaceTheirRecords(device, runs, recordBytes)) continue;
    out = std::move(runs);
    return TRUE;
  }
  return FALSE;
}

bool NtfsMftRunsRefused(const PartInfo& part) {
  const DWORD spc = PartClusterSectors(part);
  DeviceHandle device;
  if (spc == 0 || !OpenDevice(part, device)) return false;
  RunExtentList runs;
  bool refused = false;
  // Whatever is left of the list (none, or one that does not decode), record 0 is there.
  if (!ReadMftRuns(device, part, runs))
    for (const UINT64 cluster : {Le64(part.bootSector + 48), Le64(part.bootSector + 56)})
      if (Record0At(device, part.firstSector + cluster * spc, NtfsRecordBytes(part.bootSector)))
        refused = true;
  CloseDevice(device);
  return refused;
}

BOOL WalkMft(ScanState* state, DeviceHandle& device, PartInfo& part, const RunExtentList& runs) {
  std::vector<BYTE> buffer(size_t(MFT_PIECE_SECTORS) * SECTOR_BYTES);
  const size_t recordBytes = NtfsRecordBytes(part.bootSector);
  const DWORD recordSectors = DWORD(recordBytes / SECTOR_BYTES);
  std::vector<FileInfo> setAside;
  BaseDataRuns baseRuns;
  std::vector<ExtensionName> baseNames;
  std::vector<DWORD> nameless;
  BOOL result = TRUE;
  const UINT64 sourceEnd = GetDeviceLength(device) / SECTOR_BYTES;
  const UINT64 end = sourceEnd ? std::min(PartEnd(part), sourceEnd) : PartEnd(part);
  for (const RunExtent& run : runs) {
    if (Stopped(state)) {
      result = FALSE;
      break;
    }
    // Records of the volume that lie past the source's end (an image cut short) are lost as
    // records that do not read are, and counted with them.
    if (sourceEnd && run.firstSector + run.sectorCount > sourceEnd && ExtentInsideVolume(part, run)) {
      const UINT64 whole = run.firstSector < sourceEnd ? (sourceEnd - run.firstSector) / recordSectors : 0;
      FileRecordReadFails += DWORD(run.sectorCount / recordSectors - whole);
    }
    // A corrupt run may claim far more than the partition holds: read only what lies inside it.
    if (run.firstSector < part.firstSector || run.firstSector >= end) continue;
    const UINT64 sectors = std::min(run.sectorCount, end - run.firstSector);
    for (UINT64 done = 0; done < sectors && result; done += MFT_PIECE_SECTORS) {
      if (Stopped(state)) {
        result = FALSE;
        break;
      }
      const DWORD piece = DWORD(std::min<UINT64>(MFT_PIECE_SECTORS, sectors - done));
      const DWORD records = piece / recordSectors;
      const UINT64 pieceStart = run.firstSector + done;
      // A piece that fails is read record by record: only the records that do not read are lost,
      // and they are counted.
      if (!ReadMftRecords(device, buffer.data(), pieceStart, records, recordBytes))
        for (DWORD i = 0; i < records; ++i)
          if (!ReadMftRecord(device, buffer.data() + size_t(i) * recordBytes,
                             pieceStart + UINT64(i) * recordSectors, recordBytes))
            ++FileRecordReadFails;
      for (DWORD i = 0; i < records; ++i) {
        FileInfo record;
        std::vector<BYTE> ownRuns;
        ExtensionName baseName;
        const BOOL parsed = ParseFileRecord(part, buffer.data() + size_t(i) * recordBytes, recordBytes,
                                            record, &ownRuns, &baseName);
        if (!baseName.name.empty()) baseNames.push_back(std::move(baseName));
        if (!parsed) continue;
        if (record.IsFile() && !(record.flags & (FILE_ATTRLIST | FILE_HIDDEN))) {
          RunExtentList fileRuns;
          if (record.flags & FILE_RESIDENT)
            record.firstLba = pieceStart + UINT64(i) * recordSectors;
          else if (ResolveRunLbas(part, record.extra, record.extraLength, fileRuns))
            record.firstLba = fileRuns[0].firstSector;
        }
        if (!ownRuns.empty()) baseRuns[record.index] = std::move(ownRuns);
        if (record.index == 3) {
          record.index = 0;
          setAside.push_back(record);
          continue;
        }
        CountListedEntry(record);
        if (!record.name && !(record.flags & FILE_HIDDEN)) nameless.push_back(record.index);
        if (part.AddFile(record, FALSE) == 0) FreeFileInfo(&record);
      }
    }
    if (!result) break;
  }
  for (FileInfo& record : setAside) {
    CountListedEntry(record);
    if (part.AddFile(record, FALSE) == 0) FreeFileInfo(&record);
  }
  NameBasesFromExtensions(part, baseNames, nameless);
  ResolveAttributeLists(part, baseRuns);
  return result;
}

void NameBasesFromExtensions(PartInfo& part, const std::vector<ExtensionName>& names,
                             const std::vector<DWORD>& nameless) {
  // A nameless record is stored but not handed out by GetFile: its slot is looked at directly.
  auto unnamed = [&](DWORD index) -> FileInfo* {
    if (index == 0 || index >= part.NextIndex()) return nullptr;
    FileInfo* f = part.GetFileSlot(index);
    return (f && f->index == index && !f->name && (f->flags & FILE_ATTRLIST)) ? f : nullptr;
  };
  for (const ExtensionName& n : names) {
    FileInfo* base = unnamed(n.base);
    if (!base) continue;
    base->name = DuplicateFileName(n.name.c_str(), n.name.size());
    base->parent = n.parent;
    if (base->IsFile()) base->typeId = BYTE(GetFileTypeByExt(base->name));
  }
  // Deleting a file takes its names out of its records; its runs stay. Such a base is listed by
  // its record number, in the lost-files folder (no folder is known).
  for (DWORD i : nameless) {
    FileInfo* f = unnamed(i);
    if (!f) continue;
    const CString name = FormatText(u"File%08u", i);
    f->name = DuplicateFileName(name.GetString(), size_t(name.GetLength()));
    f->parent = 0;
  }
}

void ResolveAttributeLists(PartInfo& part, const BaseDataRuns& baseRuns) {
  const DWORD n = part.NextIndex();
  for (DWORD i = 6; i < n; ++i) {
    FileInfo* f = part.GetFile(i, TRUE);
    if (!f || !(f->flags & FILE_ATTRLIST) || (f->flags & FILE_ATTRLIST_RUNS)) continue;
    if (ResolveAttrListFromTable(part, *f, baseRuns)) continue;
    // Data held in the base record itself still reads without the list.
    if (f->flags & FILE_RESIDENT) {
      MemFree(f->extra);
      f->extra = nullptr;
      f->extraLength = 0;
      f->flags &= WORD(~FILE_ATTRLIST);
      continue;
    }
    FreeAndClear(f);
  }
  for (DWORD i = 6; i < n; ++i) {
    FileInfo* h = part.GetFile(i, TRUE);
    if (!h || !(h->flags & FILE_HIDDEN)) continue;
    if (h->size != 0) {
      FileInfo* b = part.GetFile(h->parent, TRUE);
      if (b && b != h && (b->flags & FILE_ATTRLIST) && (b->flags & FILE_ATTRLIST_RUNS) && b->size == 0) {
        b->size = h->size;
        RunExtentList runs;
        if (ResolveRunLbas(part, h->extra, h->extraLength, runs)) b->firstLba = runs[0].firstSector;
        b->flags &= WORD(~FILE_ATTRLIST);
      }
    }
  }
  for (DWORD i = 6; i < n; ++i) {
    FileInfo* h = part.GetFile(i, TRUE);
    if (h && (h->flags & FILE_HIDDEN)) FreeAndClear(h);
  }
}

UINT64 MftRecordCount(const PartInfo& part, const RunExtentList& runs) {
  const UINT64 recordSectors = NtfsRecordBytes(part.bootSector) / SECTOR_BYTES;
  UINT64 records = 0;
  for (const RunExtent& run : runs) records += run.sectorCount / recordSectors;
  return records;
}

BOOL MftRecordLba(const RunExtentList& runs, UINT64 n, UINT64& out, size_t recordBytes) {
  const UINT64 recordSectors = recordBytes / SECTOR_BYTES;
  for (const RunExtent& run : runs) {
    const UINT64 c = run.sectorCount / recordSectors;
    if (n < c) {
      out = run.firstSector + recordSectors * n;
      return TRUE;
    }
    n -= c;
  }
  return FALSE;
}

RunExtentList PartMftRuns(const PartInfo& part) {
  RunExtentList mft;
  const auto* pairs = static_cast<const BYTE*>(part.mftRuns);
  for (DWORD i = 0; pairs && i < part.mftRunCount; ++i) {
    RunExtent e;
    e.firstSector = Le64(pairs + i * RUNPAIR_BYTES);
    e.sectorCount = Le64(pairs + i * RUNPAIR_BYTES + 8);
    mft.push_back(e);
  }
  return mft;
}

BOOL ResolveNonResidentAttrList(PartInfo& part, FileInfo& file) {
  if (!part.mftRuns || part.mftRunCount == 0) return FALSE;
  RunExtentList listRuns;
  if (!ResolveRunLbas(part, file.extra, file.extraLength, listRuns)) return FALSE;
  UINT64 total = 0;
  for (const RunExtent& e : listRuns) {
    total += e.sectorCount * SECTOR_BYTES;
    if (total > ATTRLIST_READ_LIMIT) return FALSE;
  }
  if (total < 33) return FALSE;
  DeviceHandle device;
  if (!OpenDevice(part, device)) return FALSE;
  std::vector<BYTE> list(total);
  size_t at = 0;
  for (const RunExtent& e : listRuns) {
    ReadSectors(device, list.data() + at, e.firstSector, DWORD(e.sectorCount));
    at += e.sectorCount * SECTOR_BYTES;
  }
  const RunExtentList mft = PartMftRuns(part);
  RunExtentList all;
  bool first = true;
  const size_t recordBytes = NtfsRecordBytes(part.bootSector);
  BYTE record[MFT_RECORD_MAX_BYTES];
  for (DWORD n : DataEntryRecords(ListEntries(list.data(), list.size()))) {
    UINT64 sector;
    if (!MftRecordLba(mft, n, sector, recordBytes) || !ReadMftRecord(device, record, sector, recordBytes))
      continue;
    if (std::memcmp(record, "FILE", 4) != 0 || Le32(record + 44) != n) continue;
    size_t pos = 0;
    // The unnamed $DATA of that record.
    for (size_t from = 0; (pos = FindAttribute(record, 0x80, from, recordBytes)) != 0; from = pos + 1)
      if (record[pos + 9] == 0) break;
    if (pos == 0 || record[pos + 8] == 0 || !InBuffer(pos, 64, recordBytes)) continue;
    const size_t length = Le32(record + pos + 4), r = Le16(record + pos + 32);
    if (r >= length || !InBuffer(pos, length, recordBytes) || length - r >= recordBytes) continue;
    RunExtentList runs;
    if (!ResolveRunLbas(part, record + pos + r, length - r, runs)) continue;
    // Runs that do not cover their record's VCNs are no piece of this file: what follows would
    // be placed where it does not belong.
    if (!NtfsRunsCoverVcns(record + pos, record + pos + r, length - r)) break;
    if (first) {
      file.firstLba = runs[0].firstSector;
      file.size = Le64(record + pos + 48);
      if (NtfsAttributeCompressed(record + pos)) file.flags |= FILE_COMPRESSED;
      first = false;
      // Sizes that disagree: the record is damaged and its runs name nothing of the file.
      if (!NtfsDataSizesAgree(Le64(record + pos + 40), file.size, Le64(record + pos + 56))) break;
    }
    all.insert(all.end(), runs.begin(), runs.end());
  }
  CloseDevice(device);
  if (all.empty()) return FALSE;
  RunExtentsToRunPairs(file, all);
  file.flags &= WORD(~FILE_ATTRLIST_RUNS);
  return TRUE;
}

void AddMftMirrRuns(const RunExtentList& given, ScanFindings* findings) {
  // A hole names no sectors: the records the scan found are never in one, and its length is no
  // measure of anything kept here.
  RunExtentList runs;
  for (const RunExtent& r : given)
    if (!IsSparseExtent(r)) runs.push_back(r);
  {
    std::lock_guard<std::mutex> lock(FsScanListsLock);
    for (const RunExtent& r : runs)
      for (const RunExtent& known : MftMirrRunList)
        if (known.firstSector == r.firstSector && known.sectorCount == r.sectorCount) return;
    MftMirrRunList.insert(MftMirrRunList.end(), runs.begin(), runs.end());
  }
  if (findings)
    for (const RunExtent& r : runs) findings->RemoveFileRecords(r.firstSector, r.sectorCount);
}

void LoadMftMirrRuns(DeviceHandle& device, const PartInfo& part, const RunExtentList& runs,
                     ScanFindings* findings) {
  AddMftMirrRuns(runs, findings);
  if (runs.empty()) return;
  RunExtentList mirror;
  const DWORD spc = PartClusterSectors(part);
  if (!ReadFileRecordRuns(device, part, runs[0].firstSector + NtfsRecordBytes(part.bootSector) / SECTOR_BYTES,
                          mirror) &&
      !ReadFileRecordRuns(device, part, part.firstSector + Le64(part.bootSector + 56) * spc + 2, mirror))
    return;
  AddMftMirrRuns(mirror, findings);
}

void SummarizeFileTimes(PartInfo& part) {
  const PartFileSummary summary = SummarizePartFiles(part);
  part.earliestTime = summary.earliest;
  part.latestTime = summary.latest;
  part.summaryFirstSector = summary.anyFile ? part.firstSector : 0;
  part.summaryEndSector = !summary.anyFile          ? 0
                          : part.fsCode == FS_FAT32 ? part.firstSector + part.sectorCount
                                                    : summary.highestLba;
}

bool StartsInVolume(const PartInfo& part, UINT64 sector) {
  const UINT64 span = VolumeSpanSectors(part);
  return span == 0 || (sector >= part.firstSector && sector - part.firstSector < span);
}

bool ExtentInsideVolume(const PartInfo& part, const RunExtent& run) {
  const UINT64 span = VolumeSpanSectors(part);
  return span == 0 || (StartsInVolume(part, run.firstSector) &&
                       run.sectorCount <= span - (run.firstSector - part.firstSector));
}

void RecoverIndxEntries(PartInfo& part, UINT64 firstRecord, UINT64 endRecord) {
  std::vector<FileInfo> entries;
  {
    std::lock_guard<std::mutex> lock(FsScanListsLock);
    for (const FileInfo& e : IndxFileList) {
      FileInfo copy;
      copy.CopyFrom(&e);
      copy.index = e.index;
      copy.parent = e.parent;
      copy.typeId = e.typeId;
      entries.push_back(copy);
    }
  }
  auto record = [&](const FileInfo& e) -> const FileInfo* {
    return (e.index > 0 && e.index < part.NextIndex()) ? part.GetFile(e.index) : nullptr;
  };
  // The entry of a record the part lists, by its name, folder, size and type: that file,
  // wherever the scan matched its data (a volume whose partition was made smaller has data in
  // the next partition).
  auto itsRecord = [&](const FileInfo& e) {
    const FileInfo* known = record(e);
    return known && known->parent == e.parent && known->size == e.size && known->typeId == e.typeId &&
           known->name && e.name && std::u16string_view(known->name) == std::u16string_view(e.name);
  };
  // Another volume's record: after a format, those past the new MFT are the earlier volume's.
  // An entry whose data the scan matched in another partition is that partition's.
  auto ours = [&](const FileInfo& e) {
    return e.index >= firstRecord && e.index < endRecord &&
           (e.firstLba == 0 || StartsInVolume(part, e.firstLba) || itsRecord(e));
  };
  // The files the part lists in the folders the entries name.
  std::set<DWORD> folders;
  for (const FileInfo& e : entries)
    if (ours(e)) folders.insert(e.parent);
  FolderFileKeys listed;
  for (DWORD i = 0; i < part.NextIndex() && !folders.empty(); ++i)
    if (const FileInfo* f = part.GetFile(i, TRUE); f && f->IsFile() && folders.count(f->parent))
      listed.Add(f->parent, f->name, f->size);
  std::vector<bool> consumed(entries.size(), false);
  bool any = false;
  for (size_t k = 0; k < entries.size(); ++k) {
    FileInfo& e = entries[k];
    if (!ours(e)) continue;
    const FileInfo* known = record(e);
    // Its record, or a file of the folder by its name and size (the entry a stale copy of it).
    if ((known && known->parent == e.parent && known->size == e.size && known->typeId == e.typeId) ||
        listed.Has(e.parent, e.name, e.size)) {
      consumed[k] = any = true;
      continue;
    }
    if (e.created < part.earliestTime || e.created > part.latestTime) continue;
    FileInfo copy;
    copy.CopyFrom(&e);
    copy.parent = e.parent;
    copy.created = e.created;
    copy.modified = e.modified;
    copy.size = e.size;
    copy.index = 0;
    copy.SetKind(KIND_DELETED_FILE);
    // An index entry tells where the data was only when the scan found its first sector;
    // without one the file is listed by name but has no data to read.
    RunExtent run;
    run.firstSector = e.firstLba;
    run.sectorCount = (e.size + SECTOR_BYTES - 1) / SECTOR_BYTES;
    if (e.firstLba != 0 && !ExtentInsideVolume(part, run)) {
      // Bytes past the volume's end are no part of its files: known by name only.
      copy.firstLba = 0;
      copy.flags |= FILE_NO_DATA;
    } else if (e.firstLba != 0) {
      RunExtentsToRunPairs(copy, RunExtentList{run});
    }
    listed.Add(e.parent, e.name, e.size);
    CountListedEntry(copy);
    if (part.AddFile(copy, FALSE) == 0) FreeFileInfo(&copy);
    consumed[k] = any = true;
  }
  for (FileInfo& e : entries) FreeFileInfo(&e);
  if (!any) return;
  std::lock_guard<std::mutex> lock(FsScanListsLock);
  std::vector<FileInfo> kept;
  for (size_t k = 0; k < IndxFileList.size(); ++k) {
    if (k < consumed.size() && consumed[k])
      FreeFileInfo(&IndxFileList[k]);
    else
      kept.push_back(IndxFileList[k]);
  }
  IndxFileList.swap(kept);
}

namespace {

// The cluster size and the $Bitmap's sectors (relative to the volume) that log decoding needs.
LogDecodeContext LogContext(PartInfo& part) {
  LogDecodeContext c;
  c.clusterBytes = PartClusterSectors(part) * SECTOR_BYTES;
  c.recordBytes = NtfsRecordBytes(part.bootSector);
  c.firstSector = part.firstSector;
  const FileInfo* bitmap = part.NextIndex() > 6 ? part.GetFile(6, TRUE) : nullptr;
  if (!bitmap || bitmap->index != 6 || !bitmap->name || std::u16string_view(bitmap->name) != u"$Bitmap")
    return c;
  FileInfo copy;
  copy.CopyFrom(bitmap);
  copy.index = 6;
  RunExtentList runs;
  if (GetNtfsFileExtents(part, copy, runs))
    for (const RunExtent& e : runs)
      if (e.clusterDelta != RUN_SPARSE_DELTA && e.firstSector >= part.firstSector)
        c.bitmapRuns.push_back({e.firstSector - part.firstSector, e.sectorCount});
  FreeFileInfo(&copy);
  return c;
}

}  // namespace

void AnalyseLogFile(ScanState* state, PartInfo& part) {
  std::vector<LogFileFact> facts;
  std::vector<BYTE> log;
  if (ReadLogFileData(state, part, log)) {
    auto records = SplitLogPages(log.data(), log.size(), state);
    log = {};
    const LogDecodeContext context = LogContext(part);
    MergeBitmapChanges(records, context.clusterBytes);
    if (!Stopped(state)) facts = DecodeLogRecords(records, context);
  }
  // Journal deletes the log's journal writes cover are replayed with the log, which knows the
  // folders they were in; the others are listed as the journal names them.
  std::vector<UsnDelete> deletes;
  ReadUsnJrnlDeletes(state, part, deletes);
  SortUsnDeletes(deletes);
  MergeUsnDeletes(deletes, facts);
  if (!facts.empty() && !Stopped(state)) ApplyLogEvidence(part, facts);
  if (!deletes.empty() && !Stopped(state)) AddUsnDeleteFiles(part, deletes);
}

BOOL ReadResidentFileData(PartInfo& part, const FileInfo& file, std::vector<BYTE>& out) {
  out.clear();
  const size_t recordBytes = NtfsRecordBytes(part.bootSector);
  if (file.size > recordBytes) return FALSE;
  DeviceHandle device;
  if (!OpenDevice(part, device)) return FALSE;
  BYTE record[MFT_RECORD_MAX_BYTES];
  const BOOL read = ReadMftRecord(device, record, file.firstLba, recordBytes);
  CloseDevice(device);
  if (!read || std::memcmp(record, "FILE", 4) != 0) return FALSE;
  const size_t pos = FindAttribute(record, 0x80, 0, recordBytes);
  if (pos == 0 || !InBuffer(pos, 24, recordBytes) || record[pos + 8] != 0) return FALSE;
  const size_t offset = pos + Le16(record + pos + 20), length = Le32(record + pos + 16);
  if (length == 0 || !InBuffer(offset, length, recordBytes)) return FALSE;
  out.assign(record + offset, record + offset + length);
  return TRUE;
}

BOOL ReadNtfsFileData(ScanState* state, PartInfo& part, FileInfo& file, UINT64 bytes,
                      std::vector<BYTE>& out) {
  out.clear();
  bytes = std::min({bytes, file.size, NTFS_FILE_READ_LIMIT});
  if (file.flags & FILE_RESIDENT) {
    if (!ReadResidentFileData(part, file, out)) return FALSE;
    if (out.size() > bytes) out.resize(bytes);
    return TRUE;
  }
  RunExtentList runs;
  if (!GetNtfsFileExtents(part, file, runs)) return FALSE;
  DeviceHandle device;
  if (!OpenDevice(part, device)) return TRUE;
  out.resize(bytes);
  UINT64 done = 0;
  std::vector<BYTE> piece(size_t(MFT_PIECE_SECTORS) * SECTOR_BYTES);
  bool failed = false;
  for (const RunExtent& run : runs) {
    for (UINT64 s = 0; s < run.sectorCount && done < bytes && !failed; s += MFT_PIECE_SECTORS) {
      if (Stopped(state)) failed = true;
      const UINT64 want = (bytes - done + SECTOR_BYTES - 1) / SECTOR_BYTES;
      const DWORD n = DWORD(std::min<UINT64>({want, run.sectorCount - s, MFT_PIECE_SECTORS}));
      if (failed || !ReadSectors(device, piece.data(), run.firstSector + s, n)) {
        failed = true;
        break;
      }
      const UINT64 take = std::min<UINT64>(UINT64(n) * SECTOR_BYTES, bytes - done);
      std::memcpy(out.data() + done, piece.data(), take);
      done += take;
    }
    if (done >= bytes || failed) break;
  }
  CloseDevice(device);
  out.resize(done);
  return TRUE;
}

namespace {

void SetPartMftRuns(PartInfo& part, const RunExtentList& runs) {
  MemFree(part.mftRuns);
  part.mftRuns = nullptr;
  part.mftRunCount = 0;
  FileInfo holder;
  RunExtentsToRunPairs(holder, runs);
  part.mftRuns = holder.extra;
  part.mftRunCount = DWORD(runs.size());
}

void FinishNtfsTable(PartInfo& part) {
  GroupNtfsSystemFiles(part);
  part.LinkFolders(TRUE);
  PostProgressText(GetLangText(u"WaitScanData"), GetLangText(u"RebuildDir"), CString());
  part.CompactFileTable();
}

// The $MFT's own entry reads its data through the runs the walk took: its record's own list may
// be the damaged one the mirror's copy stood in for.
void KeepWalkedMftRuns(PartInfo& part, const RunExtentList& runs) {
  for (DWORD i = part.NextIndex(); i-- > 0;) {
    FileInfo* f = part.GetFile(i, TRUE);
    if (!f || !f->IsFile() || f->parent != ROOT_FOLDER_INDEX || !f->name ||
        std::u16string_view(f->name) != u"$MFT")
      continue;
    // The walk took records up to the data size of the copy it trusted, and no further.
    UINT64 bytes = 0;
    for (const RunExtent& run : runs) bytes += run.sectorCount * SECTOR_BYTES;
    f->size = std::min(f->size, bytes);
    RunExtentsToRunPairs(*f, runs);
    f->firstLba = runs[0].firstSector;
    f->flags &= WORD(~(FILE_ATTRLIST | FILE_ATTRLIST_RUNS));
    return;
  }
}

BOOL ParseNtfsRuns(ScanState* state, DeviceHandle& device, PartInfo& part, IndexEntries indexEntries,
                   const RunExtentList& runs, ScanFindings* findings) {
  if (runs.empty() || !WalkMft(state, device, part, runs) || part.NextIndex() == 0) {
    CloseDevice(device);
    return FALSE;
  }
  KeepWalkedMftRuns(part, runs);
  SetPartMftRuns(part, runs);
  LoadMftMirrRuns(device, part, runs, findings);
  if (Stopped(state)) {
    CloseDevice(device);
    return FALSE;
  }
  AnalyseLogFile(state, part);
  part.AddStandardFolders();
  SummarizeFileTimes(part);
  if (indexEntries == IndexEntries::Place) RecoverIndxEntries(part, 0, MftRecordCount(part, runs));
  FinishNtfsTable(part);
  CloseDevice(device);
  return TRUE;
}

}  // namespace

BOOL ParseNtfs(ScanState* state, PartInfo& part, IndexEntries indexEntries, ScanFindings* findings) {
  DeviceHandle device;
  if (!OpenDevice(part, device)) return FALSE;
  RunExtentList runs;
  if (!ReadMftRuns(device, part, runs)) {
    CloseDevice(device);
    return FALSE;
  }
  return ParseNtfsRuns(state, device, part, indexEntries, runs, findings);
}

BOOL ParseNtfsWithMftRuns(ScanState* state, PartInfo& part, IndexEntries indexEntries,
                          const RunExtentList& mftRuns, ScanFindings* findings) {
  DeviceHandle device;
  if (!OpenDevice(part, device)) return FALSE;
  return ParseNtfsRuns(state, device, part, indexEntries, mftRuns, findings);
}

BOOL ParseEarlierNtfs(ScanState* state, PartInfo& part, const RunExtentList& walked,
                      const RunExtentList& mftRuns, const EarlierNtfsLive& live, ScanFindings* findings) {
  DeviceHandle device;
  if (walked.empty() || !OpenDevice(part, device)) return FALSE;
  const BOOL listed = WalkMft(state, device, part, walked);
  CloseDevice(device);
  if (!listed || part.NextIndex() == 0) return FALSE;
  SetPartMftRuns(part, mftRuns);
  // The scan's finds at these records are listed here and not again as found pieces. Nothing else
  // is read: the mirror, log and journal at this volume's places are the live volume's now.
  AddMftMirrRuns(walked, findings);
  // Whatever their in-use flags say, the format ended every one of them.
  for (DWORD i = 0; i < part.NextIndex(); ++i)
    if (FileInfo* f = part.GetFile(i, TRUE); f && f->name)
      f->SetKind(f->IsFolder() ? KIND_DELETED_FOLDER : KIND_DELETED_FILE);
  part.AddStandardFolders();
  SummarizeFileTimes(part);
  // The folders' index entries of this volume's records, which the live volume left alone; the
  // files on clusters the live volume uses now hold its bytes, not theirs.
  RecoverIndxEntries(part, live.records, ~UINT64(0));
  DropFilesOnAllocatedClusters(part, live.clusters, live.clusterSectors);
  FinishNtfsTable(part);
  return TRUE;
}
