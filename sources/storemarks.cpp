// Checks and places kept across a rebuild of the store: the end of a scan lists again what it
// listed while it ran, under new indexes, and the user's ticks and folder must not be lost.
#include <algorithm>
#include <map>
#include <set>

#include "sources/filestore.h"
#include "sources/filetable.h"

namespace {

bool SameSource(const EntryMark& mark, const PartInfo& s) {
  return s.fsCode == mark.fsCode && s.devicePath == mark.devicePath && s.firstSector == mark.firstSector &&
         s.fileTable.deletedSplit == mark.deletedSplit &&
         (s.fsCode != FS_FOUNDFILES || s.label == mark.label);
}

// Finds marked entries in one source, each folder's children by name gathered once.
class MarkFinder {
 public:
  explicit MarkFinder(const PartInfo& source) : m_source(source) {}

  DWORD Find(const EntryMark& mark) {
    DWORD at = ROOT_FOLDER_INDEX;
    for (size_t i = 0; i < mark.path.size(); ++i) {
      const bool last = i + 1 == mark.path.size();
      const auto [first, end] = Children(at).equal_range(mark.path[i]);
      DWORD next = 0;
      for (auto it = first; it != end && !next; ++it) {
        const FileInfo* r = m_source.GetFile(it->second);
        if (!r) continue;
        // Deleted files may share a name in one folder: a file is told by where its data starts.
        if (last && !mark.folder) {
          if (r->IsFile() && r->firstLba == mark.firstLba) next = it->second;
        } else if (r->IsFolder()) {
          next = it->second;
        }
      }
      if (!next) return 0;
      at = next;
    }
    return at;
  }

 private:
  const std::multimap<std::u16string, DWORD>& Children(DWORD folder) {
    auto [it, added] = m_children.try_emplace(folder);
    if (!added) return it->second;
    if (const FileInfo* r = m_source.GetFile(folder))
      for (DWORD k = 0; k < r->childCount; ++k) {
        const DWORD c = r->children[k];
        const FileInfo* child = c == folder || c == ROOT_FOLDER_INDEX ? nullptr : m_source.GetFile(c);
        if (child && child->name) it->second.emplace(child->name, c);
      }
    return it->second;
  }

  const PartInfo& m_source;
  std::map<DWORD, std::multimap<std::u16string, DWORD>> m_children;
};

}  // namespace

bool FileStore::MarkEntry(DWORD id, DWORD index, EntryMark& out) {
  auto guard = Lock();
  if (IsViewId(id) || id < FOUND_FILES_SOURCE || id >= m_sourceCount) return false;
  const PartInfo& s = m_sources[id];
  out = EntryMark();
  out.fsCode = s.fsCode;
  out.devicePath = s.devicePath;
  out.firstSector = s.firstSector;
  out.deletedSplit = s.fileTable.deletedSplit;
  out.label = s.label;
  const FileInfo* r = s.GetFile(index);
  if (!r) return false;
  out.folder = r->IsFolder();
  out.firstLba = r->firstLba;
  out.typeId = r->typeId;
  // Bounded by the table: a parent loop from damaged media ends.
  for (DWORD steps = s.fileTable.nextIndex + 1; index != ROOT_FOLDER_INDEX;) {
    if (steps-- == 0 || !r->name || r->parent == index) return false;
    out.path.emplace_back(r->name);
    index = r->parent;
    if (!(r = s.GetFile(index))) return false;
  }
  std::reverse(out.path.begin(), out.path.end());
  return true;
}

bool FileStore::FindMarkedEntry(const EntryMark& mark, DWORD* id, DWORD* index) {
  auto guard = Lock();
  for (DWORD s = FOUND_FILES_SOURCE; s < m_sourceCount; ++s) {
    if (!SameSource(mark, m_sources[s])) continue;
    if (const DWORD found = MarkFinder(m_sources[s]).Find(mark)) {
      *id = s;
      *index = found;
      return true;
    }
  }
  return false;
}

std::vector<EntryMark> FileStore::CheckedMarks() {
  auto guard = Lock();
  std::vector<EntryMark> marks;
  for (DWORD s = FOUND_FILES_SOURCE; s < m_sourceCount; ++s) {
    std::vector<std::pair<DWORD, DWORD>> stack{{ROOT_FOLDER_INDEX, 0}};
    while (!stack.empty()) {
      const auto [i, depth] = stack.back();
      stack.pop_back();
      const FileInfo* r = m_sources[s].GetFile(i);
      if (!r || r->CheckState() == CHECK_NONE) continue;
      if (r->CheckState() == CHECK_ALL || !r->IsFolder() || depth >= MAX_FOLDER_DEPTH) {
        EntryMark mark;
        if (MarkEntry(s, i, mark)) marks.push_back(std::move(mark));
        continue;
      }
      for (DWORD k = 0; k < r->childCount; ++k)
        if (r->children[k] != i && r->children[k] != ROOT_FOLDER_INDEX)
          stack.push_back({r->children[k], depth + 1});
    }
  }
  return marks;
}

void FileStore::RestoreCheckedMarks(const std::vector<EntryMark>& marks) {
  if (marks.empty()) return;
  auto guard = Lock();
  std::map<DWORD, MarkFinder> finders;
  std::set<std::pair<UINT64, BYTE>> carvedLeft;  // carved files not found among the found files
  for (const EntryMark& mark : marks) {
    bool found = false;
    for (DWORD s = FOUND_FILES_SOURCE; s < m_sourceCount && !found; ++s) {
      if (!SameSource(mark, m_sources[s])) continue;
      const DWORD index = finders.try_emplace(s, m_sources[s]).first->second.Find(mark);
      FileInfo* r = index ? m_sources[s].GetFile(index) : nullptr;
      if (!r) continue;
      r->SetCheckState(CHECK_ALL);
      if (r->IsFolder()) SetSubtreeCheck(s, index, CHECK_ALL);
      found = true;
    }
    if (!found && !mark.folder && mark.fsCode == FS_FOUNDFILES && mark.firstLba)
      carvedLeft.emplace(mark.firstLba, mark.typeId);
  }
  // A carved file the end of the scan no longer lists beside the volume that lists its data:
  // that volume's file is the same data.
  if (!carvedLeft.empty())
    for (DWORD s = FOUND_FILES_SOURCE; s < m_sourceCount; ++s)
      for (DWORD i = ROOT_FOLDER_INDEX + 1; i < m_sources[s].NextIndex(); ++i)
        if (FileInfo* r = m_sources[s].GetFile(i);
            r && r->IsFile() && carvedLeft.count({r->firstLba, r->typeId}))
          r->SetCheckState(CHECK_ALL);
  for (DWORD s = FOUND_FILES_SOURCE; s < m_sourceCount; ++s)
    UpdateFolderCheckState(s, ROOT_FOLDER_INDEX, nullptr);
}
