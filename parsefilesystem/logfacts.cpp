// Log records into facts about files, and those facts into the file table.
#include <algorithm>
#include <map>
#include <utility>

#include "core/memory.h"
#include "parsefilesystem/analysiscounts.h"
#include "parsefilesystem/logfile.h"
#include "parsefilesystem/logreplay.h"
#include "parsefilesystem/parsentfs.h"
#include "sources/filetype.h"

namespace {

constexpr DWORD kDirectoryAttribute = 0x10000000;
constexpr WORD kRecordInUseDirectory = 2;

// The runs of the file's last logged record image, when it names the file and is not a folder.
bool RunsFromImage(PartInfo& part, const LogFileFact* image, const LogFileFact& entry, FileInfo& out) {
  if (!image || (Le16(image->image.data() + 22) & kRecordInUseDirectory)) return false;
  FileInfo parsed;
  PartInfo blank;  // no geometry: the image's index blocks are not collected
  if (!ParseFileRecord(blank, image->image.data(), image->image.size(), parsed)) return false;
  const bool usable = parsed.name && std::u16string_view(parsed.name) == entry.name &&
                      !(parsed.flags & (FILE_RESIDENT | FILE_ATTRLIST)) && parsed.extra && parsed.extraLength;
  bool taken = false;
  if (usable) {
    const UINT64 size = out.size;
    if (out.size == 0) out.size = parsed.size;
    LogReplayed logged;
    logged.runs.assign(parsed.extra, parsed.extra + parsed.extraLength);
    taken = TakeReplayedRuns(part, logged, out);
    if (!taken) out.size = size;
  }
  FreeFileInfo(&parsed);
  return taken;
}

// The runs (and size, when the entry gave none) of the entry's file as the replayed log has
// them: the incarnation of its record that the entry's deletion belongs to, else the last one
// known under its name that holds runs.
bool RunsFromReplay(const PartInfo& part, const LogReplay& replay, const LogFileFact& entry, FileInfo& out) {
  const auto [first, end] = replay.Of(entry.record);
  auto take = [&](const LogReplayed& r) {
    if (out.size == 0) out.size = r.size;
    return TakeReplayedRuns(part, r, out);
  };
  for (size_t j = first; j < end; ++j) {
    const LogReplayed& r = replay.records[j];
    if (!r.folder && !r.journal && r.firstLsn <= entry.lsn && entry.lsn <= r.lsn && HadName(r, entry.name))
      return take(r);
  }
  for (size_t j = end; j-- > first;) {
    const LogReplayed& r = replay.records[j];
    if (!r.folder && !r.journal && HadName(r, entry.name) && take(r)) return true;
  }
  return false;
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
    const LogFileFact::Kind kind = facts[*k].kind;
    if (kind == LogFileFact::kRecordImage || kind == LogFileFact::kRecordFreed ||
        kind == LogFileFact::kMftBitSet || kind == LogFileFact::kMftBitCleared)
      return false;  // the record went to another file
    if (kind == LogFileFact::kEntryAdded) return true;
  }
  return false;
}

}  // namespace

DWORD ApplyLogEvidence(PartInfo& part, const std::vector<LogFileFact>& facts) {
  const LogReplay replay = ReplayLogFacts(part, facts);
  ApplyLogSizes(part, replay);
  const auto listed = ListedNames(part);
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
    const FileInfo* now = PresentRecord(part, e->record);
    if (now && std::u16string_view(now->name) == e->name) continue;
    FileInfo f;
    f.name = DuplicateFileName(e->name.c_str(), e->name.size());
    f.parent = e->parent;
    f.size = e->size;
    f.created = NtfsTimeToPacked(e->created);
    f.modified = NtfsTimeToPacked(e->modified);
    f.typeId = BYTE(GetFileTypeByExt(f.name));
    f.SetKind(KIND_DELETED_FILE);
    auto image = images.find(e->record);
    // Without runs from a logged image or the replayed log nothing says where the data was.
    if (!RunsFromImage(part, image == images.end() ? nullptr : image->second, *e, f) &&
        !RunsFromReplay(part, replay, *e, f))
      f.flags |= FILE_NO_DATA;
    CountListedEntry(f);
    if (part.AddFile(f, FALSE) == 0)
      FreeFileInfo(&f);
    else
      ++added;
  }
  ResolveLostParents(part, replay);
  return added + AddJournalFiles(part, replay);
}
