// Log records into facts about files, and those facts into the file table.
#include <algorithm>
#include <map>
#include <set>
#include <utility>

#include "core/config.h"
#include "core/memory.h"
#include "core/progress.h"
#include "parsefilesystem/analysiscounts.h"
#include "parsefilesystem/logfile.h"
#include "parsefilesystem/parsentfs.h"
#include "sources/filetype.h"

namespace {

constexpr size_t kEntryName = 82;
constexpr size_t kProgressStep = 367;  // records between two progress lines
constexpr DWORD kDirectoryAttribute = 0x10000000;
constexpr WORD kRecordInUseDirectory = 2;

// The client data [offset, offset + length) of a record, when it lies inside it.
bool DataRange(const LogRecordCopy& r, size_t offsetAt, size_t lengthAt, const BYTE** data, size_t* length) {
  const size_t offset = LOG_RECORD_HEADER + Le16(r.bytes.data() + offsetAt),
               n = Le16(r.bytes.data() + lengthAt);
  if (n == 0 || offset > r.bytes.size() || r.bytes.size() - offset < n) return false;
  *data = r.bytes.data() + offset;
  *length = n;
  return true;
}

bool EntryFact(const BYTE* e, size_t length, LogFileFact& f) {
  if (length < kEntryName) return false;
  const size_t chars = e[80];
  if (chars == 0 || kEntryName + 2 * chars > length) return false;
  f.record = Le32(e);
  f.parent = Le32(e + 16);
  f.created = Le64(e + 24);
  f.modified = Le64(e + 32);
  f.size = Le64(e + 64);
  f.attributes = Le32(e + 72);
  f.nameSpace = e[81];
  for (size_t i = 0; i < chars; ++i) f.name.push_back(char16_t(Le16(e + kEntryName + 2 * i)));
  return f.record != 0 && f.record < MFT_RECORD_LIMIT;
}

bool ImageFact(const BYTE* data, size_t length, const LogRecordCopy& r, DWORD clusterBytes, LogFileFact& f) {
  if (length < 56 || std::memcmp(data, "FILE", 4) != 0) return false;
  f.image.assign(MFT_RECORD_BYTES, 0);
  std::memcpy(f.image.data(), data, std::min<size_t>(length, MFT_RECORD_BYTES));
  BYTE* image = f.image.data();
  const size_t usa = Le16(image + 4);
  // An image as written to disk still has the sequence number at the sector ends.
  if (usa == 48 && Le16(image + 510) == Le16(image + 48) && Le16(image + 1022) == Le16(image + 48))
    ApplyMftFixup(image);
  if (usa == 48) {
    f.record = Le32(image + 44);
  } else {
    const DWORD block = Le16(r.bytes.data() + 68), vcn = Le32(r.bytes.data() + 72);
    f.record = DWORD(block * 512u / 1024u + DWORD(UINT64(vcn) * clusterBytes / 1024u));
  }
  return f.record < MFT_RECORD_LIMIT;
}

bool Listed(const FileInfo* f, DWORD index) {
  return f && f->index == index && !(f->flags & FILE_HIDDEN) && f->name;
}

// The runs of the file's last logged record image, when it names the file and is not a folder.
bool RunsFromImage(PartInfo& part, const LogFileFact* image, const LogFileFact& entry, FileInfo& out) {
  if (!image || (Le16(image->image.data() + 22) & kRecordInUseDirectory)) return false;
  FileInfo parsed;
  if (!ParseFileRecord(part, image->image.data(), MFT_RECORD_BYTES, parsed)) return false;
  const bool usable = parsed.name && std::u16string_view(parsed.name) == entry.name &&
                      !(parsed.flags & (FILE_RESIDENT | FILE_ATTRLIST)) && parsed.extra && parsed.extraLength;
  RunExtentList runs;
  if (usable && ResolveRunLbas(part, parsed.extra, parsed.extraLength, runs)) {
    out.extra = parsed.extra;
    out.extraLength = parsed.extraLength;
    parsed.extra = nullptr;
    parsed.extraLength = 0;
    out.firstLba = runs[0].firstSector;
    if (out.size == 0) out.size = parsed.size;
  }
  FreeFileInfo(&parsed);
  return out.extra != nullptr;
}

// Facts by record number, in LSN order.
using FactsByRecord = std::map<DWORD, std::vector<size_t>>;

// Whether the entry deleted by facts[i] was a rename or a move: the same record gets a name
// again later without being initialised for another file in between.
bool Renamed(const std::vector<LogFileFact>& facts, const FactsByRecord& byRecord, size_t i) {
  const auto it = byRecord.find(facts[i].record);
  if (it == byRecord.end()) return false;
  const std::vector<size_t>& list = it->second;
  for (auto k = std::upper_bound(list.begin(), list.end(), i); k != list.end(); ++k) {
    if (facts[*k].kind == LogFileFact::kRecordImage) return false;
    if (facts[*k].kind == LogFileFact::kEntryAdded) return true;
  }
  return false;
}

}  // namespace

std::vector<LogFileFact> DecodeLogRecords(const std::vector<LogRecordCopy>& records, DWORD clusterBytes) {
  std::vector<LogFileFact> out;
  for (size_t i = 0; i < records.size(); ++i) {
    const LogRecordCopy& r = records[i];
    if ((records.size() - i) % kProgressStep == 0)
      PostProgressText(
          GetLangText(u"WaitScanData"),
          FormatText(u"%s  %d%%", GetLangText(u"DepthAnalysis").GetString(), int(i * 100 / records.size())));
    if (r.bytes.size() < 88) continue;
    const WORD redo = Le16(r.bytes.data() + 48);
    const BYTE* data = nullptr;
    size_t length = 0;
    LogFileFact f;
    f.lsn = r.lsn;
    bool ok = false;
    if (redo == 2 && DataRange(r, 52, 54, &data, &length)) {
      f.kind = LogFileFact::kRecordImage;
      ok = ImageFact(data, length, r, clusterBytes, f);
    } else if ((redo == 12 || redo == 14) && DataRange(r, 52, 54, &data, &length)) {
      f.kind = LogFileFact::kEntryAdded;
      ok = EntryFact(data, length, f);
    } else if ((redo == 13 || redo == 15) && DataRange(r, 56, 58, &data, &length)) {
      f.kind = LogFileFact::kEntryDeleted;  // the undo data is the entry taken out
      ok = EntryFact(data, length, f);
    }
    if (ok) out.push_back(std::move(f));
  }
  return out;
}

DWORD ApplyLogEvidence(PartInfo& part, const std::vector<LogFileFact>& facts) {
  std::set<std::pair<DWORD, std::u16string>> listed;
  for (DWORD i = 0; i < part.NextIndex(); ++i)
    if (const FileInfo* f = part.GetFile(i, TRUE); Listed(f, i)) listed.insert({f->parent, f->name});
  // Facts come in LSN order: the last image of a record and the last word on a name win.
  std::map<DWORD, const LogFileFact*> images;
  std::map<std::pair<DWORD, std::u16string>, const LogFileFact*> entries;
  FactsByRecord byRecord;
  for (size_t i = 0; i < facts.size(); ++i) byRecord[facts[i].record].push_back(i);
  for (size_t i = 0; i < facts.size(); ++i) {
    const LogFileFact& f = facts[i];
    if (f.kind == LogFileFact::kRecordImage) {
      images[f.record] = &f;
    } else if (f.kind == LogFileFact::kEntryDeleted && f.nameSpace != 2 &&
               !(f.attributes & kDirectoryAttribute) && f.name[0] != u'$' && !Renamed(facts, byRecord, i)) {
      entries[{f.parent, f.name}] = &f;
    } else if (f.kind == LogFileFact::kEntryAdded) {
      entries.erase({f.parent, f.name});  // the name was given again later
    }
  }
  DWORD added = 0;
  for (const auto& [key, e] : entries) {
    if (listed.count(key)) continue;
    const FileInfo* now = e->record < part.NextIndex() ? part.GetFile(e->record, TRUE) : nullptr;
    if (Listed(now, e->record) && std::u16string_view(now->name) == e->name) continue;
    FileInfo f;
    f.name = DuplicateFileName(e->name.c_str(), e->name.size());
    f.parent = e->parent;
    f.size = e->size;
    f.created = NtfsTimeToPacked(e->created);
    f.modified = NtfsTimeToPacked(e->modified);
    f.typeId = BYTE(GetFileTypeByExt(f.name));
    f.SetKind(KIND_DELETED_FILE);
    auto image = images.find(e->record);
    // Without the runs of a logged image nothing says where the data was.
    if (!RunsFromImage(part, image == images.end() ? nullptr : image->second, *e, f)) f.flags |= FILE_NO_DATA;
    CountListedEntry(f);
    if (part.AddFile(f, FALSE) == 0)
      FreeFileInfo(&f);
    else
      ++added;
  }
  return added;
}
