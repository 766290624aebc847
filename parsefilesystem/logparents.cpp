// Parents of deleted files from the replayed log: the folder incarnation a number had when the
// file was deleted, adding folders only the log (or the journal merged into it) still knows.
#include <algorithm>

#include "parsefilesystem/logreplay.h"
#include "parsefilesystem/parsentfs.h"
#include "parsefilesystem/usnjournal.h"

namespace {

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
      : part_(part), replay_(replay), added_(replay.addedFolders) {
    added_.resize(replay.records.size(), 0);
  }

  // The folder incarnation of P in the log: the first after the child's own record, else the
  // last one; P itself when the log has nothing of it.
  DWORD ResolveParent(DWORD p, const LogReplayed* child) {
    const auto [first, end] = replay_.Of(p);
    if (p <= ROOT_FOLDER_INDEX || first == end) return p;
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
      // The table's folder of that number, also when the log knew it under a name it had before.
      const FileInfo* listed = p != 0 ? PresentRecord(part_, p) : nullptr;
      if (listed && HadName(r, listed->name)) {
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
      if (r.parent <= ROOT_FOLDER_INDEX || up == SIZE_MAX) {
        resolved = r.parent == 0                   ? LOST_FOLDER_INDEX
                   : r.parent <= ROOT_FOLDER_INDEX ? r.parent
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
  std::vector<DWORD>& added_;  // replayed record -> the index its folder was added at
};

}  // namespace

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

DWORD AddJournalFiles(PartInfo& part, const LogReplay& replay) {
  std::vector<const LogReplayed*> latestFirst;
  for (const LogReplayed& r : replay.records)
    if (r.journal && !r.folder && !r.name.empty()) latestFirst.push_back(&r);
  std::stable_sort(latestFirst.begin(), latestFirst.end(),
                   [](const LogReplayed* a, const LogReplayed* b) { return a->usn > b->usn; });
  if (latestFirst.empty()) return 0;  // spares listing the whole table
  auto listed = ListedNames(part);
  FolderResolver folders(part, replay);
  DWORD added = 0;
  for (const LogReplayed* r : latestFirst) {
    if (SameName(PresentRecord(part, r->record), r->name)) continue;  // the MFT still has it
    // Listed by its folder as the journal names it, from the MFT or the log: not twice.
    if (listed.count({r->parent, r->name})) continue;
    const DWORD parent = folders.ResolveParent(r->parent, r);
    if (!listed.insert({parent, r->name}).second) continue;
    listed.insert({r->parent, r->name});
    if (AddJournalFile(part, r->name, parent, r->modified) != 0) ++added;
  }
  return added;
}
