/*
 * Keeps the store's sources in one fixed-size array filled in a set order: Reset frees everything
 * and adds three fixed sources through AddFixedSources, then the found-files source at
 * FOUND_FILES_SOURCE. A scan's volumes follow from FIRST_PART_SOURCE, through AddPartSources or
 * AddSource. Every change runs under the recursive StoreMutex, so the building methods can call
 * one another with the lock already held, and each broadcast to windows is sent only after the
 * guard's scope has ended. CountShownFiles prunes a volume's tree to the shown types before
 * AddPartSource adopts it, and SlotSummary feeds the memory report without blocking.
 */
#include "sources/filestore.h"

#include "core/config.h"
#include "core/memory.h"
#include "platform/msgbus.h"
#include "sources/device.h"
#include "sources/filetable.h"
#include "sources/filetype.h"

namespace {

// The memory report's store summary: sources and each one's next file index. It runs inside an
// allocation, so it never waits for the store: a store busy on another thread gives no summary.
DWORD StoreSlots(DWORD* nextIndexes, DWORD capacity) {
  return TheFileStore().SlotSummary(nextIndexes, capacity);
}

// Any value other than exactly "1" leaves the type filter on.
bool ShowAllFiles() { return GetSoftCfg(u"ShowAllFile") == u"1"; }

}  // namespace

// m_depth is changed only while m_mutex is held, so it needs no atomic. The owner is recorded on a
// thread's first entry and cleared before the last unlock releases the mutex, which keeps
// HeldByCurrentThread true only while this thread holds the lock.
void StoreMutex::lock() {
  m_mutex.lock();
  if (m_depth++ == 0) m_owner.store(std::this_thread::get_id());
}

// A failed try_lock leaves depth and owner untouched, and a thread that already holds the lock
// only deepens it.
bool StoreMutex::try_lock() {
  if (!m_mutex.try_lock()) return false;
  if (m_depth++ == 0) m_owner.store(std::this_thread::get_id());
  return true;
}

void StoreMutex::unlock() {
  if (--m_depth == 0) m_owner.store(std::thread::id());
  m_mutex.unlock();
}

FileStore& TheFileStore() {
  // Built on the first call by a static initialiser, which also registers the memory-report hook
  // once; the hook can then reach the store at any later time.
  static FileStore* store = [] {
    auto* made = new FileStore();  // lives for the whole process
    SetStoreSlotsHook(&StoreSlots);
    return made;
  }();
  return *store;
}

DWORD FileStore::SlotSummary(DWORD* nextIndexes, DWORD capacity) {
  // If another thread holds the lock, this returns 0 at once. The count returned can exceed
  // capacity, but only capacity entries are written.
  std::unique_lock<StoreMutex> lock(m_lock, std::try_to_lock);
  if (!lock.owns_lock()) return 0;
  for (DWORD i = 0; i < m_sourceCount && i < capacity; ++i) nextIndexes[i] = m_sources[i].NextIndex();
  return m_sourceCount;
}

// All STORE_MAX_SOURCES records exist from the start, and m_sourceCount says how many are in use.
FileStore::FileStore() : m_sources(STORE_MAX_SOURCES) {}

FileStore::~FileStore() { Free(); }

bool FileStore::IsClassifyOn() const {
  // Classification needs both the configuration switch and the flag of the current listing, which
  // Reset sets.
  return GetSoftCfg(u"ClassifyFile") == u"1" && m_classifyWhileScanning.load();
}

bool FileStore::ShowsType(DWORD typeId) const {
  return ShowAllFiles() || IsShowFileType(typeId, m_videoKind.load());
}

// SendMessage waits until the main window has handled the message; the callers here send it after
// releasing the store lock.
void FileStore::SendToMain(UINT msg) {
  if (m_mainWindow && IsWindow(m_mainWindow)) SendMessage(m_mainWindow, msg, 0, 0);
}

void FileStore::Reset(const ScanState* stop, BOOL announce, const CString& foundOn,
                      const StoreListing& listing) {
  DWORD added;
  {
    auto guard = Lock();
    m_videoKind = listing.videoKind;
    m_classifyWhileScanning = listing.classifyWhileScanning;
    m_currentView = VIEW_BY_PATH;
    m_keptChecks.clear();
    m_scanMedium.reset();
    // ClearAllSources frees the tables of the sources in use, and the loop then resets every
    // record, including those past the count.
    ClearAllSources();
    for (PartInfo& s : m_sources) s.Reset();
    AddFixedSources(stop);
    if (IsClassifyOn())
      for (DWORD n = 0; n < STORE_VIEW_COUNT; ++n) InitClassifyView(m_views[n], n);
    AddFindFileSource(FALSE, foundOn);
    // With three fixed sources, the found-files source lands at index 3, so added is 3.
    added = m_sourceCount - 1;
  }
  if (announce) Broadcast(nullptr, WM_STORE_SOURCEADDED, added, 0);
}

void FileStore::SetScanMedium(ExpectedMediumRef medium) {
  auto guard = Lock();
  m_scanMedium = std::move(medium);
}

ExpectedMediumRef FileStore::ScanMedium() {
  auto guard = Lock();
  return m_scanMedium;
}

void FileStore::AddFindFileSource(BOOL announce, const CString& foundOn) {
  DWORD number;
  {
    auto guard = Lock();
    // The source takes the next free slot, which is index 3 after Reset's fixed sources.
    PartInfo& s = m_sources[m_sourceCount];
    s.Reset();
    s.label = s.caption = GetLangText(u"FindFile");
    s.fsCode = FS_FOUNDFILES;
    s.devicePath = foundOn;
    s.AddStandardFolders();
    s.fileTable.nextIndex = FIRST_FOUND_FILE_INDEX;
    number = m_sourceCount++;
  }
  if (announce) Broadcast(nullptr, WM_STORE_SOURCEADDED, number, 0);
}

void FileStore::AddFixedSources(const ScanState* stop) {
  auto guard = Lock();
  PartInfo byType;
  byType.AddStandardFolders();
  byType.AddTypeFolders();
  // While the store holds fewer than three sources, AddPartSource adopts each one whole, so these
  // folder skeletons are never pruned for having no files.
  AddPartSource(stop, byType, FALSE);
  const bool classify = IsClassifyOn();
  // Two date sources follow the type source, at indexes 1 and 2, and they get date folders only
  // when classification is on.
  for (int n = 1; n <= 2; ++n) {
    PartInfo byDate;
    byDate.AddStandardFolders();
    if (classify) AddDateFolders(byDate);
    AddPartSource(stop, byDate, FALSE);
  }
}

void FileStore::AddPartSources(const ScanState* stop, std::vector<PartInfo>& parts) {
  bool ready;
  {
    auto guard = Lock();
    // The results of the same scan: listed as it listed them while it ran, with what the user
    // checked meanwhile still checked.
    std::vector<EntryMark> checked = std::move(m_keptChecks);
    // Checks kept by ClearKeepingChecks come first, then what is checked in the store now. Both
    // lists are taken before Reset, which clears m_keptChecks and frees the sources the marks
    // name.
    for (EntryMark& mark : CheckedMarks()) checked.push_back(std::move(mark));
    // Reset drops the scan medium, so the medium is carried across the reset.
    ExpectedMediumRef medium = std::move(m_scanMedium);
    // Reset takes the recursive lock again from inside this guard, and it keeps the current
    // listing.
    Reset(stop, FALSE, CString(), Listing());
    m_scanMedium = std::move(medium);
    bool foundPlaced = false;
    for (PartInfo& part : parts) {
      if (part.fsCode == FS_FOUNDFILES && !foundPlaced) {
        // The scan's own found-files source replaces the empty one of Reset. A later one (the
        // rebuilt videos) is a source of its own: replacing would lose the carved files.
        m_sources[FOUND_FILES_SOURCE].FreeFiles();
        m_sources[FOUND_FILES_SOURCE] = part;
        foundPlaced = true;
      } else {
        AddPartSource(stop, part, FALSE);
      }
    }
    // Marks are matched by kind, device, start and names, so they are restored only after every
    // part has been added.
    RestoreCheckedMarks(checked);
    // This is true once at least one source beyond the found files is in use.
    ready = m_sourceCount > FIRST_PART_SOURCE - 1;
  }
  if (ready) Broadcast(nullptr, WM_STORE_SOURCESREADY, FIRST_PART_SOURCE, 0);
}

DWORD FileStore::AddPartSource(const ScanState* stop, PartInfo& source, BOOL announce) {
  {
    auto guard = Lock();
    // A count above 2 means the source will land at index 3 or later, so the fixed sources at 0 to
    // 2 are adopted without being counted.
    if (m_sourceCount > 2) {
      FileTotals totals;
      CountShownFiles(source, source.GetFile(ROOT_FOLDER_INDEX), totals);
      source.fileTable.shownCount = totals.files;
      if (totals.files == 0) {
        // Dropped, not adopted: nobody else frees its table.
        source.FreeFiles();
        // A return of 0 reports the drop; otherwise the caller gets AddSource's new source count.
        return 0;
      }
      // Compaction follows the pruning, so the freed records can let the table shrink to fewer
      // pages.
      source.CompactFileTable();
    }
  }
  return AddSource(stop, source, announce);
}

DWORD FileStore::AddSource(const ScanState* stop, PartInfo& source, BOOL announce) {
  DWORD i;
  bool firstPartition;
  {
    auto guard = Lock();
    // When the store is full, the source is not copied and the count is returned unchanged.
    if (m_sourceCount >= STORE_MAX_SOURCES) return m_sourceCount;
    i = m_sourceCount;
    m_sources[i] = source;
    ++m_sourceCount;
    // The first four sources get no caption and no classification.
    if (m_sourceCount <= 3) return m_sourceCount;
    PartInfo& added = m_sources[i];
    CString caption;
    if (const FileInfo* root = GetFile(i, ROOT_FOLDER_INDEX); root && GetSourceCaption(i, caption)) {
      CString name(caption);
      m_sources[i].GetFile(ROOT_FOLDER_INDEX)->SetName(name);
    }
    // An earlier volume of the same title now says where it starts, in its root's name too.
    for (DWORD j : SameTitleSources(i)) {
      FileInfo* root = m_sources[j].GetFile(ROOT_FOLDER_INDEX);
      if (root && GetSourceCaption(j, caption)) {
        CString name(caption);
        root->SetName(name);
      }
    }
    // Found files are never classified here.
    if (IsClassifyOn() && added.fsCode != FS_FOUNDFILES) {
      ClassifySourceFiles(stop, added, i, m_views);
      for (DWORD n = 0; n < STORE_VIEW_COUNT; ++n) {
        FileTotals totals;
        // A view's shown count is updated only when CountViewFiles succeeds.
        if (CountViewFiles(stop, VIEW_ID_BASE + n, ROOT_FOLDER_INDEX, totals))
          m_views[n].fileTable.shownCount = totals.files;
      }
    }
    // A count of 5 means this is the first source past the found files (index 4). The main window
    // is told only when the found files show none.
    firstPartition = m_sourceCount == 5 && m_sources[FOUND_FILES_SOURCE].fileTable.shownCount == 0;
  }
  if (announce) {
    Broadcast(nullptr, WM_STORE_SOURCEADDED, i, 0);
    if (firstPartition) SendToMain(WM_SHOW_RESULTS_PROGRESS);
  }
  return m_sourceCount;
}

bool FileStore::CountShownFiles(PartInfo& source, FileInfo* record, FileTotals& totals) {
  // The totals are reset first, so a null record reports zero and false.
  totals = FileTotals();
  if (!record) return false;
  if (record->IsFile()) {
    if (ShowsType(record->typeId)) {
      totals.files = 1;
      totals.bytes = record->size;
      return true;
    }
    // A file of an unshown type is freed, not just skipped, so the caller must not use it
    // afterwards.
    FreeFileInfo(record);
    return false;
  }
  // Iterative post-order walk: deep trees from damaged media must not exhaust the stack.
  struct Frame {
    // Each frame takes a copy of a folder's children and keeps a cursor into them. It gathers the
    // children kept and the count dropped, which SetChildren applies once the folder is finished.
    DWORD index;
    std::vector<DWORD> children;
    size_t next = 0;
    std::vector<DWORD> kept;
    DWORD dropped = 0;
  };
  const bool showAll = ShowAllFiles();
  std::vector<Frame> stack;
  auto push = [&](FileInfo* folder) {
    // A folder's counts are rebuilt from zero as its kept children report in.
    folder->filesBelow = 0;
    folder->size = 0;
    Frame f{folder->index, {}, 0, {}, 0};
    f.children.assign(folder->children, folder->children + folder->childCount);
    stack.push_back(std::move(f));
  };
  push(record);
  bool result = false;
  while (!stack.empty()) {
    // top is taken afresh on every turn, since push can reallocate the stack.
    Frame& top = stack.back();
    if (top.next < top.children.size()) {
      const DWORD c = top.children[top.next++];
      // Entries naming the root are skipped; they are neither kept nor counted as dropped.
      if (c == ROOT_FOLDER_INDEX) continue;
      FileInfo* child = source.GetFile(c);
      if (!child || child->index == top.index) {
        ++top.dropped;
        continue;
      }
      // At MAX_FOLDER_DEPTH a folder is not entered, but is judged like a file by its type.
      if (child->IsFolder() && stack.size() < MAX_FOLDER_DEPTH) {
        push(child);
        continue;
      }
      if (showAll || IsShowFileType(child->typeId, m_videoKind.load())) {
        FileInfo* folder = source.GetFile(top.index);
        ++folder->filesBelow;
        folder->size += child->size;
        top.kept.push_back(c);
      } else {
        FreeFileInfo(child);
        ++top.dropped;
      }
      continue;
    }
    FileInfo* folder = source.GetFile(top.index);
    Frame done = std::move(top);
    stack.pop_back();
    const DWORD files = folder->filesBelow;
    const UINT64 bytes = folder->size;
    // A folder left with no kept children is reported to its parent as dropped, though its record
    // is not freed here. For example, for a folder holding a shown 10-byte file and an unshown
    // one, kept is the one file and dropped is 1, so the parent gains 1 file and 10 bytes.
    const bool counted = !done.kept.empty();
    folder->SetChildren(done.kept.data(), DWORD(done.kept.size()), done.dropped);
    if (stack.empty()) {
      totals.files = files;
      totals.bytes = bytes;
      // The result is true when the top record keeps at least one child.
      result = counted;
    } else {
      Frame& parent = stack.back();
      if (counted) {
        FileInfo* p = source.GetFile(parent.index);
        p->filesBelow += files;
        p->size += bytes;
        parent.kept.push_back(done.index);
      } else {
        ++parent.dropped;
      }
    }
  }
  return result;
}

DWORD FileStore::AddFoundFile(FileInfo& record) {
  auto guard = Lock();
  // Before the found-files source exists, nothing is added and 0 is returned.
  if (m_sourceCount <= FOUND_FILES_SOURCE) return 0;
  PartInfo& found = m_sources[FOUND_FILES_SOURCE];
  // A file whose parent index equals its type id sits in that type's folder, so the folder is made
  // first.
  if (record.parent == record.typeId) found.AddTypeFolder(record.typeId);
  // TRUE links the file into its parent, carries its size upward and raises the source's shown
  // count.
  return found.AddFile(record, TRUE);
}

DWORD FileStore::ListedFileCount() {
  auto guard = Lock();
  DWORD total = 0;
  // Starting at FOUND_FILES_SOURCE leaves out the fixed sources.
  for (DWORD i = FOUND_FILES_SOURCE; i < m_sourceCount; ++i) total += m_sources[i].fileTable.shownCount;
  return total;
}

void FileStore::ClearAllSources() {
  auto guard = Lock();
  for (DWORD i = 0; i < m_sourceCount; ++i) m_sources[i].FreeFiles();
  m_sourceCount = 0;
  // The classification views are freed along with the sources.
  for (PartInfo& view : m_views) FreeClassifyView(view);
}

void FileStore::ClearKeepingChecks(std::vector<PartInfo>* volumes) {
  // Told before the emptying: a view that sees the store empty has the notice waiting already,
  // and drops its rows at its next turn.
  Broadcast(nullptr, WM_STORE_CLEARED, 0, 0);
  {
    auto guard = Lock();
    std::vector<EntryMark> checked = CheckedMarks();
    // Without volumes the loop is skipped, and ClearAllSources frees every table.
    for (DWORD i = FIRST_PART_SOURCE; volumes && i < m_sourceCount; ++i) {
      // The found-files source is never handed over; its table is freed.
      if (m_sources[i].fsCode == FS_FOUNDFILES) continue;
      volumes->push_back(m_sources[i]);
      m_sources[i].Reset();  // the table is the taker's now
    }
    ClearAllSources();
    // The marks are stored after the clear, which does not touch m_keptChecks, so the
    // AddPartSources that follows can restore them.
    m_keptChecks = std::move(checked);
  }
}

void FileStore::Free() {
  auto guard = Lock();
  ClearAllSources();
  m_windows.clear();
  for (PartInfo& s : m_sources) s.Free();
  for (PartInfo& v : m_views) v.Free();
}
