// The saved-scan index: "ScanSave.idx" in the program's "ScanSave" folder lists every saved
// scan, one 2184-byte entry each (which source was scanned, in which mode, how far the scan got,
// when it was saved and where its data file lies), so that a scan of the same source can be
// offered for resuming and the saved scans can be listed, deleted and re-attached.
#pragma once

#include <cstddef>
#include <mutex>
#include <vector>

#include "platform/cstring.h"
#include "platform/wintypes.h"
#include "sources/partinfo.h"

constexpr size_t SCAN_SAVE_ENTRY_BYTES = 2184;
constexpr size_t SCAN_SAVE_INDEX_MAGIC_BYTES = 8;  // "KTIDX01" and a zero byte
constexpr char SCAN_SAVE_INDEX_MAGIC[] = "KTIDX01";

// One entry. Integers are little-endian and texts UTF-16LE, each ended by a zero inside its
// field; a text longer than its field is cut to the field's width less one character.
struct ScanSaveEntry {
  DWORD mode = 0;  // RecoveryMode at save time
  // SourceIdentityKey of the scanned source, so that it is found again whatever /dev name it has
  // then; 0 in entries written before it was kept, and for sources without a serial or by-id name.
  DWORD deviceKey = 0;
  UINT64 rangeStart = 0;    // sectors
  UINT64 rangeSectors = 0;  // the scan's range end less its start
  UINT64 deviceSectors = 0;
  char16_t readSuccess[10] = {};  // "98%"
  char16_t scanned[10] = {};      // "40%"
  char16_t saveTime[20] = {};     // "2024-05-06 07:08:09", local
  char16_t caption[128] = {};
  char16_t deviceText[128] = {};  // the source's device description
  char16_t volumePath[128] = {};
  char16_t devicePath[128] = {};
  DWORD sourceKind = 0;
  char16_t localPath[260] = {};  // image file or folder
  char16_t dataFile[260] = {};   // full path of the data file when it was saved
  DWORD videoKind = 0;           // the scan's video kind at save time
};

void ScanSaveEntryToBytes(const ScanSaveEntry& entry, BYTE out[SCAN_SAVE_ENTRY_BYTES]);
// Every text comes back ended by a zero inside its field, whatever the bytes held.
ScanSaveEntry ScanSaveEntryFromBytes(const BYTE in[SCAN_SAVE_ENTRY_BYTES]);

// A text field up to its first zero.
template <size_t N>
CString ScanSaveText(const char16_t (&field)[N]) {
  size_t n = 0;
  while (n < N && field[n] != 0) ++n;
  return CString(field, int(n));
}

// The "ScanSave" folder of the program folder, and the index in it.
CString GetScanSaveDir();
CString GetScanSaveIndexPath();
// Test seam: another folder in place of the program's "ScanSave"; empty restores it.
void SetScanSaveDirForTest(const CString& folder);

// A saved-scan data file name: "Save_" at the start and ".dat" at the end, either case.
bool IsScanSaveFileName(const CString& name);
// The data file an entry names, always inside the ScanSave folder: the last component of the
// stored path (the folder it was saved in may have moved, and the stored text is outside input
// that must not lead anywhere else). False when that component is no saved-scan file name.
bool ScanSaveDataPath(const ScanSaveEntry& entry, CString& path);

// At least 8 bytes, the length past the magic a whole number of entries, the magic text first.
bool CheckScanSaveIndex(const CString& path);
// The index's entries in file order; false when it is missing, fails the check or cannot be read.
bool ReadScanSaveIndex(std::vector<ScanSaveEntry>& entries);
// Replaces the index with the magic and these entries (a temporary file renamed over it, so a
// failure or a crash leaves the old index whole). The ScanSave folder is made when missing.
bool WriteScanSaveIndex(const std::vector<ScanSaveEntry>& entries);

// Fills the entry from the current job's source, the scan state and the save time; scanned,
// when given, is the figure the saved file holds (the scan may have gone on since its copy).
void MakeScanSaveEntry(ScanSaveEntry& entry, const CString& dataPath, const CString& saveTime,
                       const CString& scanned = CString());
struct ScanRun;
// "%u%%": the figure the status panel shows for the scan's count.
CString ScannedPercent(const ScanRun& run);
// Appends an entry; an index that fails the check is replaced by a new one.
bool AddScanSaveEntry(const ScanSaveEntry& entry);
// As AddScanSaveEntry, but in the place of the entry naming the data file `replaces` when there
// is one (*replaced tells): a later save of the same scan run is listed once.
bool PutScanSaveEntry(const ScanSaveEntry& entry, const CString& replaces, bool* replaced);
// The entries whose data file exists, in index order; true when there is at least one.
bool GetScanSaveList(std::vector<ScanSaveEntry>& entries);
// Newest first by the save-time text (which sorts like the time).
void SortScanSaveEntries(std::vector<ScanSaveEntry>& entries);
// Whether the entry was saved from this source (sourceKey is its SourceIdentityKey): the same
// device key and device size when both sides have a key, else the same caption, device
// description and device path (letter case aside).
bool ScanSaveEntryIsSource(const ScanSaveEntry& entry, const PartInfo& source, DWORD sourceKey);
// The first entry for the source (ScanSaveEntryIsSource), saved in the same mode and, in video
// mode, of the same video kind.
bool FindScanSaveForSource(const std::vector<ScanSaveEntry>& entries, const PartInfo& source, int mode,
                           int videoKind, size_t* index);
// The data file to load before a scan of the source in mode: the one the user started from, or,
// after a Yes to "UseSaveData", the newest saved scan of the source. False when there is none.
bool AskUseSaveData(const PartInfo& source, int mode, int videoKind, CString& dataPath);
// The data file of the newest saved scan of the source in mode (and video kind), asking nothing.
bool FindNewestScanSave(const PartInfo& source, int mode, int videoKind, CString& dataPath);
// The save time the index lists for the data file at path; empty when none names it.
CString ScanSaveTimeOf(const CString& path);
// Removes the entry at position (of the index file) together with its data file. Nothing
// changes when the entry names no saved-scan file or its data file cannot be deleted.
bool DeleteScanSave(size_t position);

// Held by every change of the index (the save job, the scan set-up and the manager run on
// different threads); a caller that reads, edits and rewrites the list holds it throughout.
std::recursive_mutex& ScanSaveIndexLock();
