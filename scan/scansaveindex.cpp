/*
 * Keeps the saved-scan index: an 8-byte magic followed by fixed 2184-byte entries, each packed
 * field by field at fixed offsets. Reads check the size and magic, then decode every entry; writes
 * rebuild the whole file from a vector and replace it in one step. Changes that read, edit and
 * rewrite the list hold the recursive index lock throughout, and call ReadIndexLocked instead of
 * the locking reader. Data-file paths are always rebuilt inside the ScanSave folder from the last
 * component of the stored name.
 */
#include "scan/scansaveindex.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "core/config.h"
#include "core/memory.h"
#include "core/pathutil.h"
#include "core/progress.h"
#include "core/scanshared.h"
#include "core/textutil.h"
#include "core/trace.h"
#include "core/wholefile.h"
#include "parsefilesystem/fsdefs.h"
#include "platform/msgdlg.h"
#include "scan/deepscanjob.h"
#include "scan/scanrange.h"
#include "scan/sectorinfo.h"
#include "sources/device.h"

namespace {

// Guards DirOverride, since the test seam may set it while another thread asks for the folder.
std::mutex OverrideLock;
CString DirOverride;

// Writes all N characters, including the zeros after the text, so every field has a fixed width of
// 2*N bytes: readSuccess[10] fills bytes 32 to 51, and scanned starts at 52.
template <size_t N>
void PutText(BYTE* out, const char16_t (&field)[N]) {
  for (size_t i = 0; i < N; ++i) PutLe16(out + 2 * i, field[i]);
}

template <size_t N>
void GetText(const BYTE* in, char16_t (&field)[N]) {
  for (size_t i = 0; i < N; ++i) field[i] = char16_t(Le16(in + 2 * i));
  field[N - 1] = 0;  // a text that fills its field must still end inside it
}

template <size_t N>
void SetText(char16_t (&field)[N], const CString& text) {
  CopyTextToBuf(text, field, DWORD(N));
}

// The text as a field of N characters would keep it.
template <size_t N>
CString AsStored(const CString& text) {
  // ScanSaveEntryIsSource compares against this, so a live name longer than a field still equals
  // its stored copy: a 200-character caption is matched on its first 127 characters.
  char16_t field[N] = {};
  SetText(field, text);
  return ScanSaveText(field);
}

// stat follows symbolic links, so a link to a regular file also counts.
bool IsRegularFile(const CString& path) {
  struct stat st {};
  return stat(path.ToUtf8().c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

CString ReadSuccessPercent(const ScanRun& run) {
  return FormatText(u"%u%%", DWORD(run.readCounts.Tally().SuccessPercent()));
}

// The caller holds ScanSaveIndexLock. entries is replaced only on success and is left as it was on
// any failure.
bool ReadIndexLocked(std::vector<ScanSaveEntry>& entries) {
  const CString path = GetScanSaveIndexPath();
  if (!CheckScanSaveIndex(path)) return false;
  BYTE* data = nullptr;
  DWORD size = 0;
  if (!ReadWholeFile(path, &data, &size)) return false;
  // The file may have changed since the check.
  const bool ok = size >= SCAN_SAVE_INDEX_MAGIC_BYTES &&
                  (size - SCAN_SAVE_INDEX_MAGIC_BYTES) % SCAN_SAVE_ENTRY_BYTES == 0 &&
                  std::memcmp(data, SCAN_SAVE_INDEX_MAGIC, SCAN_SAVE_INDEX_MAGIC_BYTES) == 0;
  // The file is checked again after reading, because it may have been rewritten between
  // CheckScanSaveIndex and the read.
  if (ok) {
    entries.clear();
    for (size_t at = SCAN_SAVE_INDEX_MAGIC_BYTES; at < size; at += SCAN_SAVE_ENTRY_BYTES)
      entries.push_back(ScanSaveEntryFromBytes(data + at));
  }
  if (data) MemFree(data);
  return ok;
}

}  // namespace

// Before the consumer has counted, the blocks from range start up to range end that the analysis
// handled.
CString ScannedPercent(const ScanRun& run) {
  // Once the consumer has a count to scan, that count gives the figure; the map is walked only
  // before then.
  if (const UINT64 toScan = run.countToScan.load())
    return FormatText(u"%u%%", DWORD(ScanDonePercent(run.countDone.load(), toScan)));
  const ScanBlockMapT& map = run.blockMap;
  // An empty map is traced as a pointer error and reported as done.
  if (!map.bytes || map.size == 0) {
    TracePointerError(u"Pointer error ********************************", u"scansave\\scansaveidx", 49);
    return u"100%";
  }
  // Range ends are shifted by BLOCK_SHIFT to block numbers. Blocks past the map's size are not
  // counted as handled.
  const UINT64 first = run.rangeStart.load() >> BLOCK_SHIFT, end = run.rangeEnd.load() >> BLOCK_SHIFT;
  // An empty or reversed range shows nothing done.
  if (end <= first) return u"0%";
  UINT64 handled = 0;
  for (UINT64 b = first; b < end && b < map.size; ++b)
    if (map.Get(b) == BLOCK_HANDLED) ++handled;
  // Integer division rounds down: 40 handled blocks out of 100 give "40%", and 399 out of 1000
  // give "39%".
  return FormatText(u"%u%%", DWORD(handled * 100 / (end - first)));
}

// The lock is recursive, so a holder can call ReadScanSaveIndex or WriteScanSaveIndex, which lock
// again.
std::recursive_mutex& ScanSaveIndexLock() {
  static std::recursive_mutex lock;
  return lock;
}

void ScanSaveEntryToBytes(const ScanSaveEntry& e, BYTE out[SCAN_SAVE_ENTRY_BYTES]) {
  // Each offset is the end of the field before it: caption[128] at 112 takes 256 bytes, so
  // deviceText starts at 368. videoKind's 4 bytes at 2180 end the entry at 2184.
  // ScanSaveEntryFromBytes must use the same offsets.
  std::memset(out, 0, SCAN_SAVE_ENTRY_BYTES);
  PutLe32(out + 0, e.mode);
  PutLe32(out + 4, e.deviceKey);
  PutLe64(out + 8, e.rangeStart);
  PutLe64(out + 16, e.rangeSectors);
  PutLe64(out + 24, e.deviceSectors);
  PutText(out + 32, e.readSuccess);
  PutText(out + 52, e.scanned);
  PutText(out + 72, e.saveTime);
  PutText(out + 112, e.caption);
  PutText(out + 368, e.deviceText);
  PutText(out + 624, e.volumePath);
  PutText(out + 880, e.devicePath);
  PutLe32(out + 1136, e.sourceKind);
  PutText(out + 1140, e.localPath);
  PutText(out + 1660, e.dataFile);
  PutLe32(out + 2180, e.videoKind);
}

ScanSaveEntry ScanSaveEntryFromBytes(const BYTE in[SCAN_SAVE_ENTRY_BYTES]) {
  ScanSaveEntry e;
  e.mode = Le32(in + 0);
  e.deviceKey = Le32(in + 4);
  e.rangeStart = Le64(in + 8);
  e.rangeSectors = Le64(in + 16);
  e.deviceSectors = Le64(in + 24);
  GetText(in + 32, e.readSuccess);
  GetText(in + 52, e.scanned);
  GetText(in + 72, e.saveTime);
  GetText(in + 112, e.caption);
  GetText(in + 368, e.deviceText);
  GetText(in + 624, e.volumePath);
  GetText(in + 880, e.devicePath);
  e.sourceKind = Le32(in + 1136);
  GetText(in + 1140, e.localPath);
  GetText(in + 1660, e.dataFile);
  e.videoKind = Le32(in + 2180);
  return e;
}

// A set override wins, read under its lock. Otherwise the program state folder is used.
CString GetScanSaveDir() {
  {
    std::lock_guard<std::mutex> g(OverrideLock);
    if (!DirOverride.IsEmpty()) return DirOverride;
  }
  return JoinPath(GetProgramStateDir(), u"ScanSave");
}

CString GetScanSaveIndexPath() { return JoinPath(GetScanSaveDir(), u"ScanSave.idx"); }

void SetScanSaveDirForTest(const CString& folder) {
  std::lock_guard<std::mutex> g(OverrideLock);
  DirOverride = folder;
}

// Requiring nine characters keeps "Save_" and ".dat" from overlapping, so "save_.dat" is the
// shortest name accepted.
bool IsScanSaveFileName(const CString& name) {
  const int n = name.GetLength();
  return n >= 9 && name.Left(5).CompareNoCase(u"save_") == 0 && name.Right(4).CompareNoCase(u".dat") == 0;
}

bool ScanSaveDataPath(const ScanSaveEntry& entry, CString& path) {
  path.Empty();
  const CString stored = ScanSaveText(entry.dataFile);
  // Both separator kinds are searched. With neither present, slash is -1 and the whole text is
  // taken as the name.
  const int slash = std::max(stored.ReverseFind(u'/'), stored.ReverseFind(u'\\'));
  const CString name = stored.Mid(slash + 1);
  if (!IsScanSaveFileName(name)) return false;
  path = JoinPath(GetScanSaveDir(), name);
  return true;
}

// Only the size and the first 8 bytes are checked, so an entry's contents can still be anything.
bool CheckScanSaveIndex(const CString& path) {
  const std::string p = path.ToUtf8();
  struct stat st {};
  if (stat(p.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < off_t(SCAN_SAVE_INDEX_MAGIC_BYTES))
    return false;
  // For example, 8 + 2 × 2184 = 4376 bytes passes, and 4377 fails.
  if ((UINT64(st.st_size) - SCAN_SAVE_INDEX_MAGIC_BYTES) % SCAN_SAVE_ENTRY_BYTES != 0) return false;
  BYTE magic[SCAN_SAVE_INDEX_MAGIC_BYTES];
  FILE* f = fopen(p.c_str(), "rbe");
  if (!f) return false;
  const bool read = fread(magic, 1, sizeof(magic), f) == sizeof(magic);
  fclose(f);
  return read && std::memcmp(magic, SCAN_SAVE_INDEX_MAGIC, SCAN_SAVE_INDEX_MAGIC_BYTES) == 0;
}

bool ReadScanSaveIndex(std::vector<ScanSaveEntry>& entries) {
  std::lock_guard<std::recursive_mutex> g(ScanSaveIndexLock());
  return ReadIndexLocked(entries);
}

bool WriteScanSaveIndex(const std::vector<ScanSaveEntry>& entries) {
  std::lock_guard<std::recursive_mutex> g(ScanSaveIndexLock());
  CString folder = GetScanSaveDir();
  // The folder is created when it is missing, before anything is written.
  if (!IsPathExist(folder) && !CreateDirFixName(folder)) return false;
  std::vector<BYTE> bytes(SCAN_SAVE_INDEX_MAGIC_BYTES + entries.size() * SCAN_SAVE_ENTRY_BYTES);
  std::memcpy(bytes.data(), SCAN_SAVE_INDEX_MAGIC, SCAN_SAVE_INDEX_MAGIC_BYTES);
  for (size_t i = 0; i < entries.size(); ++i)
    ScanSaveEntryToBytes(entries[i], bytes.data() + SCAN_SAVE_INDEX_MAGIC_BYTES + i * SCAN_SAVE_ENTRY_BYTES);
  // A list that ReadWholeFile would refuse is never written.
  if (bytes.size() > WHOLE_FILE_MAX_BYTES) return false;  // could never be read back
  return ReplaceWholeFile(GetScanSaveIndexPath(), bytes.data(), DWORD(bytes.size())) != FALSE;
}

void MakeScanSaveEntry(ScanSaveEntry& entry, const CString& dataPath, const CString& saveTime,
                       const CString& scanned) {
  // The entry is reset first, so fields left unset here stay zero.
  entry = ScanSaveEntry();
  const std::shared_ptr<DeepScanJob> job = CurrentDeepScanJob();
  // With no current job, an empty PartInfo and a default ScanRun fill the entry, and the mode
  // comes from RecoveryMode.
  const PartInfo part = job ? job->source : PartInfo();
  entry.mode = DWORD(job ? job->mode : RecoveryMode.load());
  const ScanRun none;
  const ScanRun& run = job ? job->run : none;
  const UINT64 start = run.rangeStart.load(), end = run.rangeEnd.load();
  entry.rangeStart = start;
  // A reversed range is stored as 0 sectors, not as a wrapped count.
  entry.rangeSectors = end >= start ? end - start : 0;
  entry.deviceSectors = part.deviceSectors;
  SetText(entry.readSuccess, ReadSuccessPercent(run));
  // A figure passed by the save is kept; an empty one means the figure is computed from the run
  // now.
  SetText(entry.scanned, scanned.IsEmpty() ? ScannedPercent(run) : scanned);
  SetText(entry.saveTime, saveTime);
  SetText(entry.caption, SourceDisplayName(part));  // a whole disk has no caption of its own
  SetText(entry.deviceText, part.diskName);
  SetText(entry.volumePath, part.volumePath);
  SetText(entry.devicePath, part.devicePath);
  entry.sourceKind = part.kind;
  SetText(entry.localPath, part.sourcePath);
  SetText(entry.dataFile, dataPath);
  entry.videoKind = DWORD(job ? job->videoKind : VIDEOSCAN_NONE);
  entry.deviceKey = SourceIdentityKey(part);
}

bool AddScanSaveEntry(const ScanSaveEntry& entry) {
  bool replaced = false;
  // An empty replaces never matches, so the entry is always appended.
  return PutScanSaveEntry(entry, CString(), &replaced);
}

bool PutScanSaveEntry(const ScanSaveEntry& entry, const CString& replaces, bool* replaced) {
  *replaced = false;
  std::lock_guard<std::recursive_mutex> g(ScanSaveIndexLock());
  std::vector<ScanSaveEntry> entries;
  // An index that fails the check is replaced; one that passes but cannot be read is kept.
  if (CheckScanSaveIndex(GetScanSaveIndexPath()) && !ReadIndexLocked(entries)) return false;
  // Entries match by the data path rebuilt inside the ScanSave folder, compared case-sensitively
  // with replaces.
  auto same = std::find_if(entries.begin(), entries.end(), [&](const ScanSaveEntry& e) {
    CString path;
    return !replaces.IsEmpty() && ScanSaveDataPath(e, path) && path == replaces;
  });
  const bool found = same != entries.end();
  if (found)
    *same = entry;
  else
    entries.push_back(entry);
  // *replaced is set only after the write succeeds, so a failed write reports false with *replaced
  // left false.
  if (!WriteScanSaveIndex(entries)) return false;
  *replaced = found;
  return true;
}

bool GetScanSaveList(std::vector<ScanSaveEntry>& entries) {
  entries.clear();
  std::vector<ScanSaveEntry> all;
  if (!ReadScanSaveIndex(all)) return false;
  for (const ScanSaveEntry& e : all) {
    CString path;
    // Entries whose data file is gone are dropped from the result only; the index keeps them.
    if (ScanSaveDataPath(e, path) && IsRegularFile(path)) entries.push_back(e);
  }
  return !entries.empty();
}

void SortScanSaveEntries(std::vector<ScanSaveEntry>& entries) {
  // The comparison is reversed to put the newest first. stable_sort keeps index order among
  // entries with equal times.
  std::stable_sort(entries.begin(), entries.end(), [](const ScanSaveEntry& a, const ScanSaveEntry& b) {
    return ScanSaveText(b.saveTime) < ScanSaveText(a.saveTime);
  });
}

bool ScanSaveEntryIsSource(const ScanSaveEntry& e, const PartInfo& source, DWORD sourceKey) {
  // When both sides have a key, the device size must also match. A key of 0 on either side falls
  // back to comparing the texts.
  if (e.deviceKey != 0 && sourceKey != 0)
    return e.deviceKey == sourceKey && e.deviceSectors == source.deviceSectors;
  return IsSameTextNoCase(ScanSaveText(e.caption), AsStored<128>(SourceDisplayName(source))) &&
         IsSameTextNoCase(ScanSaveText(e.deviceText), AsStored<128>(source.diskName)) &&
         IsSameTextNoCase(ScanSaveText(e.devicePath), AsStored<128>(source.devicePath));
}

bool FindScanSaveForSource(const std::vector<ScanSaveEntry>& entries, const PartInfo& source, int mode,
                           int videoKind, size_t* index) {
  const DWORD key = SourceIdentityKey(source);
  for (size_t i = 0; i < entries.size(); ++i) {
    const ScanSaveEntry& e = entries[i];
    if (!ScanSaveEntryIsSource(e, source, key)) continue;
    if (e.mode != DWORD(mode)) continue;
    // The video kind is compared only in video mode.
    if (mode == MODE_VIDEO && e.videoKind != DWORD(videoKind)) continue;
    if (index) *index = i;
    return true;
  }
  return false;
}

bool AskUseSaveData(const PartInfo& source, int mode, int videoKind, CString& dataPath) {
  dataPath.Empty();
  if (!source.savedScanPath.IsEmpty()) {
    // The user started from this saved scan. A path that names no saved-scan file stays empty,
    // so that its load fails and says so.
    ScanSaveEntry named;
    // Putting the path into an entry lets ScanSaveDataPath apply the same folder and name rules as
    // for listed saves.
    SetText(named.dataFile, source.savedScanPath);
    ScanSaveDataPath(named, dataPath);
    // Returns true even when dataPath stays empty, so the load is attempted and reports its
    // failure.
    return true;
  }
  if (!FindNewestScanSave(source, mode, videoKind, dataPath)) return false;
  // Any answer other than Yes clears the path, so nothing is loaded.
  if (ShowMessageDlg(GetLangText(u"UseSaveData"), GetLangText(u"Yes"), GetLangText(u"No"))) return true;
  dataPath.Empty();
  return false;
}

bool FindNewestScanSave(const PartInfo& source, int mode, int videoKind, CString& dataPath) {
  dataPath.Empty();
  std::vector<ScanSaveEntry> entries;
  if (!GetScanSaveList(entries)) return false;
  SortScanSaveEntries(entries);
  size_t i = 0;
  // After the newest-first sort, the first match is the newest save.
  return FindScanSaveForSource(entries, source, mode, videoKind, &i) &&
         ScanSaveDataPath(entries[i], dataPath);
}

CString ScanSaveTimeOf(const CString& path) {
  std::vector<ScanSaveEntry> entries;
  if (!ReadScanSaveIndex(entries)) return CString();
  for (const ScanSaveEntry& e : entries) {
    CString listed;
    // The match compares against the path exactly as ScanSaveDataPath builds it, so path must be
    // built the same way.
    if (ScanSaveDataPath(e, listed) && listed == path) return ScanSaveText(e.saveTime);
  }
  return CString();
}

bool DeleteScanSave(size_t position) {
  std::lock_guard<std::recursive_mutex> g(ScanSaveIndexLock());
  std::vector<ScanSaveEntry> entries;
  // position counts entries in the raw index, including those whose file is gone;
  // GetScanSaveList's filtered positions can differ.
  if (!ReadIndexLocked(entries) || position >= entries.size()) return false;
  CString path;
  if (!ScanSaveDataPath(entries[position], path)) return false;
  struct stat st {};
  // lstat lets a missing data file still have its entry removed, and a link is unlinked itself
  // rather than its target. A failed unlink leaves the index unchanged.
  if (lstat(path.ToUtf8().c_str(), &st) == 0 && unlink(path.ToUtf8().c_str()) != 0) return false;
  entries.erase(entries.begin() + std::ptrdiff_t(position));
  return WriteScanSaveIndex(entries);
}
