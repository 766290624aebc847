/*
 * Replays log facts for each MFT record number above the system records. Facts are sorted by
 * record, then LSN, and each record's run of facts goes to one GroupReplay. It folds them into a
 * current incarnation and flushes that into the shared output whenever a new name or a fresh
 * allocation starts another file. ReplayLogFacts notes the [first, end) slice each number
 * produced. ApplyLogSizes reads those slices to give zero-size deleted files a size and run list,
 * through TakeReplayedRuns, which accepts only runs that resolve inside the volume and cover the
 * size.
 */
#include "parsefilesystem/logreplay.h"

#include <algorithm>
#include <cstring>

#include "core/memory.h"
#include "parsefilesystem/parsentfs.h"
#include "parsefilesystem/runlist.h"

namespace {

constexpr DWORD kLastSystemRecord = 5;
constexpr DWORD kDirectoryAttribute = 0x10000000;
// Run lists longer than this many bytes are never taken by ApplyLogSizes or TakeReplayedRuns.
constexpr size_t kMaxReplayedRuns = 1023;
constexpr UINT64 kTimeFloor = 0xFFFFFF;  // smaller times are no times
constexpr DWORD kReplayRunsTag = 920;

using Facts = std::vector<const LogFileFact*>;

// Builds one record number's incarnation in cur_ and appends finished ones to out_, which the
// caller owns and shares across groups, so part_ and out_ must outlive it. End must follow the
// last Apply, or the last named incarnation is lost.
class GroupReplay {
 public:
  GroupReplay(const PartInfo& part, DWORD number, std::vector<LogReplayed>& out)
      : part_(part), number_(number), out_(out) {
    Reset();
  }

  // Facts must arrive in LSN order: firstLsn keeps the first fact's LSN and lsn the latest.
  void Apply(const LogFileFact& g) {
    if (g.kind == LogFileFact::kJournalDelete) {
      Journal(g);  // beside the incarnations: the state and its LSN stay as they are
      return;
    }
    switch (g.kind) {
      case LogFileFact::kMftBitSet:  // allocated anew: whatever was named before is another file
        if (!cur_.name.empty()) Flush();
        break;
      case LogFileFact::kRecordImage:
        Image(g);
        break;
      case LogFileFact::kRunBytes:
        // The bytes land at attributeOffset modulo 8 within the run list; offset 13, for example,
        // writes from byte 5.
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
    // Zero means unset, so a fact with LSN 0 leaves firstLsn to the next fact.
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
                    ParseFileRecord(blank, g.image.data(), g.image.size(), parsed) && parsed.name;
    std::vector<BYTE> runs;
    // Runs come only from a non-resident image without an attribute list.
    if (ok && !(parsed.flags & (FILE_RESIDENT | FILE_ATTRLIST)) && parsed.extra)
      runs.assign(parsed.extra, parsed.extra + parsed.extraLength);
    const std::u16string name = ok ? std::u16string(parsed.name) : std::u16string();
    // The same name continues the incarnation and fills runs only if none are known. A failed
    // parse flushes the old incarnation but starts none, so later facts build on a reset, nameless
    // cur_.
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
    // The first entry sets the parent. A later added "$" entry records a second parent, which
    // makes Flush emit the incarnation twice.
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
      // Names that are not adopted are kept in otherNames once each.
      if (g.name != cur_.name && !HadName(cur_, g.name)) cur_.otherNames.push_back(g.name);
      if (g.size != 0) cur_.size = g.size;
      // The folder flag follows the latest named entry's attributes.
      cur_.folder = (g.attributes & kDirectoryAttribute) != 0;
    }
    Times(g);
  }

  // A journal delete becomes an incarnation of its own at once, marked journal, and leaves cur_
  // untouched.
  void Journal(const LogFileFact& g) {
    LogReplayed r;
    r.record = number_;
    r.parent = g.parent;
    r.name = g.name;
    r.folder = (g.attributes & kDirectoryAttribute) != 0;
    r.modified = g.modified;
    r.firstLsn = r.lsn = g.lsn;
    r.usn = g.usn;
    r.journal = true;
    out_.push_back(std::move(r));
  }

  void Times(const LogFileFact& g) {
    // Times at or below the floor are ignored, so a zero time never overwrites a known one.
    if (g.created > kTimeFloor) cur_.created = g.created;
    if (g.modified > kTimeFloor) cur_.modified = g.modified;
  }

  void Emit(LogReplayed r) {
    // SameName is false for an empty name, so only named incarnations that the table already holds
    // at this index are dropped.
    if (r.record != 0 && r.record < part_.NextIndex() && SameName(PresentRecord(part_, r.record), r.name))
      return;  // the table lists this incarnation already
    out_.push_back(std::move(r));
  }

  void Flush() {
    if (cur_.dollarParent != 0) {
      // Both copies share record and name, so the table check keeps or drops them together.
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

}  // namespace

// False for a null file, an unnamed file, or an empty name.
bool SameName(const FileInfo* f, const std::u16string& name) {
  return f && f->name && !name.empty() && std::u16string_view(f->name) == name;
}

FileInfo* PresentRecord(const PartInfo& part, DWORD index) {
  if (index >= part.NextIndex()) return nullptr;
  FileInfo* f = part.GetFile(index, TRUE);
  return f && f->index == index && !(f->flags & FILE_HIDDEN) && f->name ? f : nullptr;
}

// Pairs of parent and name for every listed record; duplicates collapse into one entry.
std::set<std::pair<DWORD, std::u16string>> ListedNames(const PartInfo& part) {
  std::set<std::pair<DWORD, std::u16string>> listed;
  for (DWORD i = 0; i < part.NextIndex(); ++i)
    if (const FileInfo* f = PresentRecord(part, i)) listed.insert({f->parent, f->name});
  return listed;
}

bool HadName(const LogReplayed& r, const std::u16string& name) {
  return r.name == name || std::find(r.otherNames.begin(), r.otherNames.end(), name) != r.otherNames.end();
}

void MergeRunBytes(const std::vector<BYTE>& runs, size_t offset, UINT64 firstLba, LogReplayed& target) {
  if (runs.empty()) return;
  // Grows with zeros and never shrinks. A 4-byte list given 6 bytes at offset 2 becomes 8 bytes,
  // with bytes 2 to 7 overwritten. A zero firstLba keeps the earlier one.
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
    // Only numbers that produced incarnations get an entry; Of gives {0, 0} for the rest.
    if (replay.records.size() > before) replay.byNumber[number] = {before, replay.records.size()};
  }
  return replay;
}

bool TakeReplayedRuns(const PartInfo& part, const LogReplayed& r, FileInfo& file) {
  RunExtentList runs;
  if (r.runs.empty() || r.runs.size() > kMaxReplayedRuns ||
      !ResolveRunLbas(part, r.runs.data(), r.runs.size(), runs) || runs.empty())
    return false;
  // Runs the volume cannot hold are no runs of this file.
  if (!ClipExtentsToVolume(part, runs)) return false;
  UINT64 sectors = 0;
  for (const RunExtent& e : runs) sectors += e.sectorCount;
  // Runs covering 8 sectors hold 8 * SECTOR_BYTES bytes, and a file.size larger than that is
  // refused.
  if (sectors * SECTOR_BYTES < file.size) return false;  // a torn run list would read other data
  MemFree(file.extra);
  // The old extra buffer is freed and replaced by a copy of the run bytes. The cleared flags make
  // the file read as a non-resident run list.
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
    // Only deleted files whose size is still 0 are repaired.
    if (!f || f->Kind() != KIND_DELETED_FILE || f->size != 0) continue;
    const auto [first, end] = replay.Of(k);
    const LogReplayed *sized = nullptr, *withRuns = nullptr;
    // The last sized incarnation and the last one with usable runs may be different incarnations.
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
