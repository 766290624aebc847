#include "parsefilesystem/logreplay.h"

#include <algorithm>
#include <cstring>

#include "core/memory.h"
#include "parsefilesystem/parsentfs.h"
#include "parsefilesystem/runlist.h"

namespace {

constexpr DWORD kLastSystemRecord = 5;
constexpr DWORD kDirectoryAttribute = 0x10000000;
constexpr size_t kMaxReplayedRuns = 1023;
constexpr UINT64 kTimeFloor = 0xFFFFFF;  // smaller times are no times
constexpr DWORD kReplayRunsTag = 920;

using Facts = std::vector<const LogFileFact*>;

bool SameName(const FileInfo* f, const std::u16string& name) {
  return f && f->name && !name.empty() && std::u16string_view(f->name) == name;
}

class GroupReplay {
 public:
  GroupReplay(const PartInfo& part, DWORD number, std::vector<LogReplayed>& out)
      : part_(part), number_(number), out_(out) {
    Reset();
  }

  void Apply(const LogFileFact& g) {
    switch (g.kind) {
      case LogFileFact::kMftBitSet:  // allocated anew: whatever was named before is another file
        if (!cur_.name.empty()) Flush();
        break;
      case LogFileFact::kRecordImage:
        Image(g);
        break;
      case LogFileFact::kRunBytes:
        MergeRunBytes(g.runs, g.attributeOffset % 8, g.firstLba, cur_);
        break;
      case LogFileFact::kClustersSet:
      case LogFileFact::kClustersCleared:
        // One range is the whole file only when nothing better is known: a file that grows
        // takes a second range, which is no run list of the file.
        if (cur_.runs.empty()) MergeRunBytes(g.runs, g.attributeOffset % 8, g.firstLba, cur_);
        break;
      case LogFileFact::kEntryAdded:
      case LogFileFact::kEntryDeleted:
        Entry(g);
        break;
      case LogFileFact::kTimes:
        Times(g);
        break;
      case LogFileFact::kSize:
        cur_.size = g.size;
        break;
      case LogFileFact::kJournal:
        cur_.usn = g.usn;
        break;
      default:
        break;
    }
    if (cur_.firstLsn == 0) cur_.firstLsn = g.lsn;
    cur_.lsn = g.lsn;
  }

  void End() {
    if (!cur_.name.empty()) Flush();
  }

 private:
  void Reset() {
    cur_ = LogReplayed();
    cur_.record = number_;
  }

  // The image's own name, folder, size and runs (a resident file has no runs to give).
  void Image(const LogFileFact& g) {
    PartInfo blank;  // no geometry: the image's index blocks are not collected
    FileInfo parsed;
    const bool ok = g.image.size() >= MFT_RECORD_BYTES &&
                    ParseFileRecord(blank, g.image.data(), MFT_RECORD_BYTES, parsed) && parsed.name;
    std::vector<BYTE> runs;
    if (ok && !(parsed.flags & (FILE_RESIDENT | FILE_ATTRLIST)) && parsed.extra)
      runs.assign(parsed.extra, parsed.extra + parsed.extraLength);
    const std::u16string name = ok ? std::u16string(parsed.name) : std::u16string();
    if (!cur_.name.empty() && name == cur_.name) {
      if (cur_.runs.empty()) MergeRunBytes(runs, 0, 0, cur_);
    } else {
      if (!cur_.name.empty()) Flush();
      if (ok) {
        cur_.name = name;
        cur_.nameSpace = 0;
        cur_.parent = parsed.parent;
        cur_.size = parsed.size;
        cur_.folder = parsed.IsFolder();
        cur_.runs.clear();
        MergeRunBytes(runs, 0, 0, cur_);
      }
    }
    FreeFileInfo(&parsed);
  }

  void Entry(const LogFileFact& g) {
    if (cur_.parent == 0)
      cur_.parent = g.parent;
    else if (g.kind == LogFileFact::kEntryAdded && !g.name.empty() && g.name[0] == u'$')
      cur_.dollarParent = g.parent;
    if (!g.name.empty()) {
      // A Win32 name replaces a DOS or POSIX one, never the other way round.
      if (cur_.name.empty() || (g.name != cur_.name && !(cur_.nameSpace & 1) && (g.nameSpace & 1))) {
        cur_.name = g.name;
        cur_.nameSpace = g.nameSpace;
      }
      if (g.name != cur_.name && !HadName(cur_, g.name)) cur_.otherNames.push_back(g.name);
      if (g.size != 0) cur_.size = g.size;
      cur_.folder = (g.attributes & kDirectoryAttribute) != 0;
    }
    Times(g);
  }

  void Times(const LogFileFact& g) {
    if (g.created > kTimeFloor) cur_.created = g.created;
    if (g.modified > kTimeFloor) cur_.modified = g.modified;
  }

  void Emit(LogReplayed r) {
    if (r.record != 0 && r.record < part_.NextIndex() && SameName(PresentRecord(part_, r.record), r.name))
      return;  // the table lists this incarnation already
    out_.push_back(std::move(r));
  }

  void Flush() {
    if (cur_.dollarParent != 0) {
      LogReplayed copy = cur_;
      copy.parent = copy.dollarParent;
      Emit(cur_);
      Emit(std::move(copy));
    } else {
      Emit(cur_);
    }
    Reset();
  }

  const PartInfo& part_;
  DWORD number_;
  std::vector<LogReplayed>& out_;
  LogReplayed cur_;
};

bool IsUnderDollarFolder(const PartInfo& part, const FileInfo& f) {
  const FileInfo* at = &f;
  // A step limit: reused records can make parents name each other.
  for (DWORD steps = 0; at && at->name && steps < part.NextIndex(); ++steps) {
    if (at->parent == ROOT_FOLDER_INDEX) return at->name[0] == u'$';
    const FileInfo* up = PresentRecord(part, at->parent);
    if (!up || !up->IsFolder() || up == at) return false;
    at = up;
  }
  return false;
}

// Whether going up from index `from` meets index k: k's parent must not lie below k.
bool Reaches(const PartInfo& part, DWORD from, DWORD k) {
  for (DWORD at = from, steps = 0; steps <= part.NextIndex(); ++steps) {
    if (at == k) return true;
    const FileInfo* f = PresentRecord(part, at);
    if (!f || f->parent == at) return false;
    at = f->parent;
  }
  return true;  // a cycle of its own: not a place to hang k
}

class FolderResolver {
 public:
  FolderResolver(PartInfo& part, const LogReplay& replay)
      : part_(part), replay_(replay), added_(replay.records.size(), 0) {}

  // The folder incarnation of P in the log: the first after the child's own record, else the
  // last one; P itself when the log has nothing of it.
  DWORD ResolveParent(DWORD p, const LogReplayed* child) {
    const auto [first, end] = replay_.Of(p);
    if (p <= kLastSystemRecord || first == end) return p;
    size_t chosen = end;
    for (size_t j = first; j < end && child && chosen == end; ++j)
      if (replay_.records[j].folder && replay_.records[j].lsn > child->lsn) chosen = j;
    for (size_t j = end; j-- > first && chosen == end;)
      if (replay_.records[j].folder) chosen = j;
    return Ensure(p, chosen == end ? first : chosen);
  }

  // The folder for replayed record rec of number p, adding it and the folders above it that
  // only the log knows. Iterative: chains of log-only folders can be long or circular.
  DWORD Ensure(DWORD p, size_t rec) {
    std::vector<DWORD> addedChain;
    DWORD resolved = LOST_FOLDER_INDEX;
    for (;;) {
      const LogReplayed& r = replay_.records[rec];
      if (!r.folder) break;
      if (p != 0 && p < part_.NextIndex() && SameName(PresentRecord(part_, p), r.name)) {
        resolved = p;
        break;
      }
      if (added_[rec] != 0) {
        resolved = added_[rec];
        break;
      }
      added_[rec] = AddFolder(r);
      if (added_[rec] == 0) break;
      addedChain.push_back(added_[rec]);
      const size_t up = FirstFolderFrom(r.parent, r.lsn);
      if (r.parent <= kLastSystemRecord || up == SIZE_MAX) {
        resolved = r.parent == 0                   ? LOST_FOLDER_INDEX
                   : r.parent <= kLastSystemRecord ? r.parent
                                                   : ListedFolderOrLost(r.parent);
        break;
      }
      p = r.parent;
      rec = up;
    }
    // Folders that name each other as parents would hang below nothing: they go to lost files.
    if (std::find(addedChain.begin(), addedChain.end(), resolved) != addedChain.end())
      resolved = LOST_FOLDER_INDEX;
    for (size_t k = 0; k < addedChain.size(); ++k)
      part_.GetFile(addedChain[k], TRUE)->parent = k + 1 < addedChain.size() ? addedChain[k + 1] : resolved;
    return addedChain.empty() ? resolved : addedChain.front();
  }

 private:
  size_t FirstFolderFrom(DWORD p, UINT64 lsn) const {
    const auto [first, end] = replay_.Of(p);
    for (size_t j = first; j < end; ++j)
      if (replay_.records[j].folder && replay_.records[j].lsn >= lsn) return j;
    return SIZE_MAX;
  }

  DWORD ListedFolderOrLost(DWORD p) const {
    const FileInfo* f = PresentRecord(part_, p);
    return f && f->IsFolder() ? p : LOST_FOLDER_INDEX;
  }

  DWORD AddFolder(const LogReplayed& r) {
    FileInfo f;
    f.name = DuplicateFileName(r.name.c_str(), r.name.size());
    f.parent = LOST_FOLDER_INDEX;
    f.created = NtfsTimeToPacked(r.created);
    f.modified = NtfsTimeToPacked(r.modified);
    f.SetKind(KIND_DELETED_FOLDER);
    const DWORD index = part_.AddFile(f, FALSE);
    if (index == 0) FreeFileInfo(&f);
    return index;
  }

  PartInfo& part_;
  const LogReplay& replay_;
  std::vector<DWORD> added_;  // replayed record -> the index its folder was added at
};

}  // namespace

FileInfo* PresentRecord(const PartInfo& part, DWORD index) {
  if (index >= part.NextIndex()) return nullptr;
  FileInfo* f = part.GetFile(index, TRUE);
  return f && f->index == index && !(f->flags & FILE_HIDDEN) && f->name ? f : nullptr;
}

bool HadName(const LogReplayed& r, const std::u16string& name) {
  return r.name == name || std::find(r.otherNames.begin(), r.otherNames.end(), name) != r.otherNames.end();
}

void MergeRunBytes(const std::vector<BYTE>& runs, size_t offset, UINT64 firstLba, LogReplayed& target) {
  if (runs.empty()) return;
  if (target.runs.size() < runs.size() + offset) target.runs.resize(runs.size() + offset, 0);
  std::copy(runs.begin(), runs.end(), target.runs.begin() + ptrdiff_t(offset));
  if (firstLba != 0) target.firstLba = firstLba;
}

LogReplay ReplayLogFacts(const PartInfo& part, const std::vector<LogFileFact>& facts) {
  Facts sorted;
  for (const LogFileFact& f : facts)
    if (f.record > kLastSystemRecord) sorted.push_back(&f);
  std::stable_sort(sorted.begin(), sorted.end(), [](const LogFileFact* a, const LogFileFact* b) {
    return a->record != b->record ? a->record < b->record : a->lsn < b->lsn;
  });
  LogReplay replay;
  for (size_t i = 0; i < sorted.size();) {
    const DWORD number = sorted[i]->record;
    const size_t before = replay.records.size();
    GroupReplay group(part, number, replay.records);
    for (; i < sorted.size() && sorted[i]->record == number; ++i) group.Apply(*sorted[i]);
    group.End();
    if (replay.records.size() > before) replay.byNumber[number] = {before, replay.records.size()};
  }
  return replay;
}

bool TakeReplayedRuns(const PartInfo& part, const LogReplayed& r, FileInfo& file) {
  RunExtentList runs;
  if (r.runs.empty() || r.runs.size() > kMaxReplayedRuns ||
      !ResolveRunLbas(part, r.runs.data(), r.runs.size(), runs) || runs.empty())
    return false;
  const UINT64 end = part.firstSector + part.sectorCount;
  UINT64 sectors = 0;
  for (const RunExtent& e : runs) {
    if (e.clusterDelta != RUN_SPARSE_DELTA &&
        (e.firstSector < part.firstSector || e.firstSector >= end || end - e.firstSector < e.sectorCount))
      return false;  // runs outside the volume are no runs of this file
    sectors += e.sectorCount;
  }
  if (sectors * SECTOR_BYTES < file.size) return false;  // a torn run list would read other data
  MemFree(file.extra);
  file.extra = static_cast<BYTE*>(MemAlloc(DWORD(r.runs.size()), kReplayRunsTag));
  std::memcpy(file.extra, r.runs.data(), r.runs.size());
  file.extraLength = DWORD(r.runs.size());
  file.firstLba = runs[0].firstSector;
  file.flags = WORD(file.flags & ~(FILE_RESIDENT | FILE_RUNPAIRS | FILE_NO_DATA));
  return true;
}

DWORD ApplyLogSizes(PartInfo& part, const LogReplay& replay) {
  DWORD changed = 0;
  for (DWORD k = ROOT_FOLDER_INDEX; k < part.NextIndex(); ++k) {
    FileInfo* f = PresentRecord(part, k);
    if (!f || f->Kind() != KIND_DELETED_FILE || f->size != 0) continue;
    const auto [first, end] = replay.Of(k);
    const LogReplayed *sized = nullptr, *withRuns = nullptr;
    for (size_t j = first; j < end; ++j) {
      if (replay.records[j].size != 0) sized = &replay.records[j];
      if (!replay.records[j].runs.empty() && replay.records[j].runs.size() <= kMaxReplayedRuns)
        withRuns = &replay.records[j];
    }
    if (!sized || !withRuns) continue;
    // A size without runs that hold it would only read other data: both or nothing.
    f->size = sized->size;
    if (TakeReplayedRuns(part, *withRuns, *f))
      ++changed;
    else
      f->size = 0;
  }
  return changed;
}

DWORD ResolveLostParents(PartInfo& part, const LogReplay& replay) {
  FolderResolver folders(part, replay);
  DWORD changed = 0;
  const DWORD count = part.NextIndex();  // folders added on the way are not walked
  for (DWORD k = 1; k < count; ++k) {
    FileInfo* f = PresentRecord(part, k);
    if (!f || (f->Kind() != KIND_DELETED_FILE && f->Kind() != KIND_DELETED_FOLDER) ||
        IsUnderDollarFolder(part, *f))
      continue;
    const DWORD before = f->parent;
    const auto [first, end] = replay.Of(k);
    const LogReplayed* same = nullptr;
    for (size_t j = first; j < end && !same; ++j)
      if (replay.records[j].parent == f->parent && SameName(f, replay.records[j].name))
        same = &replay.records[j];
    DWORD parent = before;
    if (same) {
      parent = folders.ResolveParent(before, same);
    } else {
      const FileInfo* up = PresentRecord(part, before);
      if (before == 0 || !up || !up->IsFolder()) parent = folders.ResolveParent(before, nullptr);
    }
    // Adding folders may have moved the table: look the record up again.
    f = PresentRecord(part, k);
    if (f && parent != before && !Reaches(part, parent, k)) {
      f->parent = parent;
      ++changed;
    }
  }
  return changed;
}
