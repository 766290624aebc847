// The found-file store: every source the result page shows, the classification views,
// the registered result windows and the current view.
//
// Locking: one store-wide lock (recursive, so a thread that holds it may call any store
// operation). Scan threads, the preview worker and the user-interface thread take it for
// every read and write; callers that keep a FileInfo* or ClassifyNode* beyond one call
// hold Lock() while they use it. Notifications are delivered with the lock released by
// the thread that made the change: a worker never waits for a window while it holds it.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/scanshared.h"
#include "platform/appmessages.h"
#include "sources/classify.h"
#include "sources/device.h"
#include "sources/filefilter.h"
#include "sources/partinfo.h"

constexpr DWORD STORE_MAX_SOURCES = 1024;
constexpr DWORD STORE_VIEW_COUNT = 3;
constexpr DWORD VIEW_ID_BASE = 0x10000;
constexpr DWORD FOUND_FILES_SOURCE = 3;
constexpr DWORD FIRST_PART_SOURCE = 4;

enum : int {
  VIEW_BY_PATH = -2,
  VIEW_SEARCH = -1,
  VIEW_BY_TYPE = 0,
  VIEW_BY_CREATE_TIME = 1,
  VIEW_BY_MODIFY_TIME = 2,
};

inline bool IsViewId(DWORD id) { return (id & VIEW_ID_BASE) != 0; }

struct FileTotals {
  DWORD files = 0;
  UINT64 bytes = 0;
};
// What one file adds to a sum's bytes in place of its size (a layer above tells what a file
// takes on a target); the store's lock is held while it is called.
using FileBytesFn = UINT64 (*)(const PartInfo& source, const FileInfo& file);

// A recursive mutex that knows whether the calling thread holds it.
class StoreMutex {
 public:
  void lock();
  void unlock();
  bool try_lock();
  bool HeldByCurrentThread() const { return m_owner.load() == std::this_thread::get_id(); }

 private:
  std::recursive_mutex m_mutex;
  std::atomic<std::thread::id> m_owner{};
  int m_depth = 0;
};

// Whether a name typed for a found file stays one path component when recovered: not empty,
// no '/', '\\' or NUL, not "." or "..".
bool IsSingleNameComponent(const CString& name);
// How a source is named to the user: its mount point, else its device or image-file name.
CString SourcePlaceName(const PartInfo& source);
// The title of a source's root (see FileStore::GetSourceTitle).
CString SourceTitle(const PartInfo& source);

// Who an entry of a source is, in words that outlive a rebuild of the store (its indexes do not):
// the source by kind, device, start and which list of a volume it is, the names from below the
// source's root down to the entry, and a file also by where its data starts.
struct EntryMark {
  DWORD fsCode = FS_NONE;
  CString devicePath;
  UINT64 firstSector = 0;
  DWORD deletedSplit = 0;
  CString label;
  std::vector<std::u16string> path;  // empty: the source's root
  bool folder = true;
  UINT64 firstLba = 0;
  BYTE typeId = 0;
};

// How the scan that fills the store lists its files.
struct StoreListing {
  int videoKind = VIDEOSCAN_NONE;      // a video recovery lists only videos
  BOOL classifyWhileScanning = FALSE;  // classified tabs while the scan runs
};

class FileStore {
 public:
  FileStore();
  ~FileStore();
  FileStore(const FileStore&) = delete;
  FileStore& operator=(const FileStore&) = delete;

  std::unique_lock<StoreMutex> Lock() { return std::unique_lock<StoreMutex>(m_lock); }

  // Building (filestore.cpp).
  // foundOn: the device the found files are read from (the scanned source); listing: how the
  // scan that fills the store lists its files, kept until the next reset.
  void Reset(const ScanState* stop, BOOL announce, const CString& foundOn = CString(),
             const StoreListing& listing = {});
  void AddFindFileSource(BOOL announce, const CString& foundOn);
  // The medium the scan that fills the store read (its job's own record, null when the files
  // were listed without a scan, until the next reset): what a recovery of these files expects
  // at the scanned source's path.
  void SetScanMedium(ExpectedMediumRef medium);
  ExpectedMediumRef ScanMedium();
  void AddPartSources(const ScanState* stop, std::vector<PartInfo>& parts);
  DWORD AddPartSource(const ScanState* stop, PartInfo& source, BOOL announce);
  DWORD AddSource(const ScanState* stop, PartInfo& source, BOOL announce);
  bool CountShownFiles(PartInfo& source, FileInfo* record, FileTotals& totals);
  // Adds one file to the found-files source under the lock (the scan's direct listing).
  DWORD AddFoundFile(FileInfo& record);
  // While a scan lists files it only notes that the found files changed; the result page's
  // periodic refresh takes the note and tells the windows once, so a scan never waits for a
  // window per file.
  void NoteFoundFilesChanged() { m_foundChanged.store(true); }
  bool TakeFoundFilesChanged() { return m_foundChanged.exchange(false); }
  // The files the sources list (the found files and every volume), as their roots count them.
  DWORD ListedFileCount();
  void ClearAllSources();
  // The end of a scan empties the store before it lists its results again: what is checked now
  // is checked again by the AddPartSources that follows (a new job's Reset forgets it).
  // volumes, when given, takes the volumes listed (their file tables with them) instead of their
  // being freed.
  void ClearKeepingChecks(std::vector<PartInfo>* volumes = nullptr);
  void Free();
  void AddFixedSources(const ScanState* stop);
  bool CountViewFiles(const ScanState* stop, DWORD viewId, DWORD node, FileTotals& totals);
  bool IsClassifyOn() const;
  StoreListing Listing() const { return {m_videoKind.load(), m_classifyWhileScanning.load()}; }
  // The type is listed: every type unless the scan is a video recovery (or all files are shown).
  bool ShowsType(DWORD typeId) const;

  // Notifications and check states (storecheck.cpp).
  void RegisterWindow(HWND window);
  void SetMainWindow(HWND window) { m_mainWindow = window; }
  void Broadcast(HWND sender, UINT msg, WPARAM wParam, LPARAM lParam);
  void PostToAll(UINT msg, WPARAM wParam, LPARAM lParam);
  bool ShowFolder(DWORD id, DWORD index);
  bool ToggleCheck(HWND sender, DWORD id, DWORD index);
  void UpdateCheckStates(int view);
  bool UpdateFolderCheckState(DWORD id, DWORD index, WORD* state);
  bool UpdateViewCheckState(DWORD viewId, DWORD node, WORD* state);
  void SetSubtreeCheck(DWORD id, DWORD index, WORD state);
  // Whether a file below, outside the system-files folders, is left unchecked.
  bool HasUncheckedBelow(DWORD id, DWORD index);
  void SetViewSubtreeCheck(DWORD viewId, DWORD node, WORD state);
  void PropagateCheckUp(DWORD id, DWORD index);
  void PropagateViewCheckUp(DWORD viewId, DWORD node);
  // bytesOf, when given, counts each file's bytes instead of its size; likewise below.
  void SumCheckedFiles(DWORD id, DWORD index, FileTotals& totals, FileBytesFn bytesOf = nullptr);
  bool GetCheckedSources(std::vector<DWORD>& out);
  void GetCheckedRootChildren(DWORD source, std::vector<DWORD>& out);

  // Checks and places kept across a rebuild of the store (storemarks.cpp).
  bool MarkEntry(DWORD id, DWORD index, EntryMark& out);
  bool FindMarkedEntry(const EntryMark& mark, DWORD* id, DWORD* index);
  // What is checked: a fully checked folder stands for everything below it.
  std::vector<EntryMark> CheckedMarks();
  // Checks the marked entries found again (a folder with all below it) and counts the folders
  // anew; a carved file no longer listed among the found files checks the file of a volume
  // that now lists its data.
  void RestoreCheckedMarks(const std::vector<EntryMark>& marks);

  // Lookups and captions (storelookup.cpp).
  bool IsValidId(DWORD id) const;
  PartInfo* SourceRecord(DWORD id);
  bool GetSource(DWORD id, PartInfo& out);
  // A source root's caption: its title, then its count of files.
  bool GetSourceCaption(DWORD id, CString& text);
  // "Existing files FAT32 (sdb1)": label or file-system word, existing/deleted, and the source
  // by mount point, device or image-file name. The recovered tree's top folders carry it.
  bool GetSourceTitle(DWORD id, CString& text);
  // The title, with where the volume starts when another source's title reads the same
  // (under the lock; id a source, not a view).
  CString DistinctSourceTitle(DWORD id);
  // The other sources whose title reads the same as this one's.
  std::vector<DWORD> SameTitleSources(DWORD id);
  FileInfo* GetFile(DWORD id, DWORD index, bool needsChildren = false);
  bool GetChildren(DWORD id, DWORD folder, std::vector<DWORD>& out, bool needsChildren = false);
  bool GetFilePath(DWORD id, DWORD index, std::vector<DWORD>& out);
  ClassifyNode* GetViewNode(DWORD viewId, DWORD node, bool needsChildren = false);
  bool GetViewChildren(DWORD viewId, DWORD node, std::vector<DWORD>& out, bool needsChildren = false);
  // The record an entry of a source or a view stands for.
  FileInfo* ResolveEntry(DWORD id, DWORD index);
  bool HasSubFolders(DWORD id, DWORD index);
  DWORD FindFirstPreviewFile(const std::vector<DWORD>& list, DWORD id);
  bool GetFileCaption(DWORD id, DWORD index, CString& text, WORD* state);
  bool GetFileCaptions(DWORD id, const std::vector<DWORD>& list, std::vector<CString>& texts,
                       std::vector<WORD>& states);
  void SumFiles(DWORD id, DWORD index, FileTotals& totals, FileBytesFn bytesOf = nullptr);
  void SumViewFiles(DWORD viewId, DWORD node, FileTotals& totals, FileBytesFn bytesOf = nullptr);
  bool GetFilteredSources(std::vector<DWORD>& out);
  // Refuses a name that is not one path component (see IsSingleNameComponent).
  bool RenameFile(DWORD id, DWORD index, const CString& name);
  void SetPreviewState(DWORD id, DWORD index, DWORD state);

  // Filter and sort (filefilter.cpp).
  BOOL ApplyFilter();
  BOOL MarkFilteredFolders(PartInfo& source, DWORD index);
  BOOL SortFiles(DWORD id, std::vector<DWORD>& list, DWORD kind, BOOL ascending);

  DWORD SourceCount() const { return m_sourceCount; }
  int CurrentView() const { return m_currentView.load(); }
  void SetCurrentView(int view) { m_currentView = view; }
  PartInfo& View(DWORD n) { return m_views[n]; }

  // For the memory report: the number of sources, and the next file index of each (at most
  // capacity); 0 when another thread holds the store.
  DWORD SlotSummary(DWORD* nextIndexes, DWORD capacity);

 private:
  std::vector<PartInfo> m_sources;  // STORE_MAX_SOURCES records
  DWORD m_sourceCount = 0;
  PartInfo m_views[STORE_VIEW_COUNT];
  std::vector<HWND> m_windows;
  HWND m_mainWindow = nullptr;
  std::atomic<int> m_currentView{VIEW_BY_PATH};
  std::atomic<bool> m_foundChanged{false};
  std::atomic<int> m_videoKind{VIDEOSCAN_NONE};
  std::atomic<BOOL> m_classifyWhileScanning{FALSE};
  mutable StoreMutex m_lock;
  std::vector<EntryMark> m_keptChecks;  // see ClearKeepingChecks
  ExpectedMediumRef m_scanMedium;       // see SetScanMedium

  bool IsVisible(const FileInfo* r) const;
  // A folder's count of files as its view lists them: `all` outside the search view.
  DWORD ListedFilesBelow(DWORD id, DWORD index, DWORD all);
  void SendToMain(UINT msg);
  WORD CountChildStates(DWORD id, const FileInfo* folder);
  WORD CountViewChildStates(DWORD viewId, const ClassifyNode* node);
  void SumCheckedFilesDepth(DWORD id, DWORD index, FileTotals& totals, DWORD depth, FileBytesFn bytesOf);
  // A file's size, or what bytesOf counts for it.
  UINT64 FileBytes(DWORD id, const FileInfo& file, FileBytesFn bytesOf);
};

// The store of the application object.
FileStore& TheFileStore();
