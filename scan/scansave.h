// Saved scans: the data file of a deep scan (its block map and position, every found record with
// its payload, the files known from NTFS index records and the video records), written by the
// save job, read back by the scan set-up to resume or browse a scan, and copied with another
// device description to re-attach a saved scan to another device.
//
// Layout, little-endian, no padding: "QXD4"; u32 n and n bytes of UTF-16LE device text; u32 m and
// m bytes of block map; u64 reader position, u64 range start, u64 range end; u32 record count and
// the records (scan/scansaverecord.h); u32 file count and the files; u32 video count and the
// video records. Then tagged records to the end of the file, each a 4-byte tag, u32 n and n
// bytes: "TIME" holds the u64 scan seconds so far, pauses excluded. Readers skip tags they do
// not know; readers from before the tags stop after the videos and ignore the rest, and files
// saved before the scan time was kept end after the videos, so both load either way.
#pragma once

#include <time.h>

#include <cstdint>

#include "core/progress.h"
#include "core/scanshared.h"
#include "platform/cstring.h"
#include "platform/wintypes.h"
#include "scan/scanrange.h"
#include "scan/sectorinfo.h"
#include "sources/linuxblock.h"

constexpr char SCAN_SAVE_MAGIC[] = "QXD4";
constexpr DWORD SCAN_SAVE_DEVICE_TEXT_MAX_BYTES = 512;
constexpr int SCAN_SAVE_DEVICE_TEXT_MAX_CHARS = 256;    // a longer description is cut to this
constexpr UINT64 SCAN_SAVE_MAX_MAP_BYTES = 1ull << 27;  // the block map of a 1 PiB device
constexpr UINT64 SCAN_SAVE_RETARGET_MIN_BYTES = 512;
constexpr DWORD SCAN_SAVE_NAME_TRIES = 60;  // later seconds tried when a save's name is taken
constexpr char SCAN_SAVE_TIME_TAG[] = "TIME";
constexpr DWORD SCAN_SAVE_TAG_HEAD_BYTES = 8;  // tag and length
constexpr DWORD SCAN_SAVE_TIME_BYTES = 8;

// Progress of kinds 7 (loading) and 8 (saving): records or files done of count.
struct ScanSaveProgress {
  DWORD kind;
  DWORD reserved;
  DWORD done;
  DWORD count;
  BYTE unused[PROGRESS_RECORD_SIZE - 16];
};
static_assert(sizeof(ScanSaveProgress) == PROGRESS_RECORD_SIZE);

// Runs the save job under the progress dialog; TRUE when the scan was saved and listed.
BOOL SaveScanData();
// A scan run starts in `mode`: its saves are listed under that mode, whatever the menu shows by
// then, and each save replaces the run's save before it.
void BeginScanRunSaves(int mode);
// The file the current run saved to last (or the saved scan it resumed); empty before either.
CString LastScanRunSavePath();
// The run's offer to save is over. A run that resumed a save of a scan not yet whole and ran to
// its end (whole) without saving again drops that save: it would be offered to continue a scan
// that has since finished.
void EndScanRunSaves(bool whole);
// What the user is told of a save that went well: where it went.
CString ScanSavedText();
// The last save of the current run (the save it resumed counts): its save time, and whether the
// scan has done more since. False when the run has none.
bool LastScanRunSave(CString* saveTime, bool* progressSince);
// Why the last save failed: the system's error, else the language key of a reason of the
// program's own (a stop, no scan, no progress window), and the folder it was saved into.
struct ScanSaveFailure {
  int error = 0;
  CString folder;
  const char16_t* why = nullptr;
};
ScanSaveFailure LastScanSaveFailure();
// What the user is told of a failed save: the reason and the folder when one is known, else the
// language text of plainKey.
CString ScanSaveFailedText(const char16_t* plainKey);
// The job: writes a new data file and lists it in the index, then leaves 3 in the state word;
// 2 when nothing could be saved or the user stopped it (nothing is then left behind).
void SaveDiskScanDataThread(uint32_t* stateWord);
// "Save_%04u%02u%02u_%02u%02u%02u.dat" in the ScanSave folder for the local time of when, and
// the index's save-time text of the same moment.
void GetScanSavePath(time_t when, CString& path, CString& saveTime);
// As GetScanSavePath, a later second when a file has that name (up to SCAN_SAVE_NAME_TRIES).
void GetFreeScanSavePath(time_t when, CString& path, CString& saveTime);

class DeepScanJob;

// The scan's count at the moment a save copied it: the sectors done, and the figure the panel
// showed for them.
struct ScanSaveCount {
  UINT64 done = 0;
  CString scanned;
};
// Writes the current scan's data file. True without writing anything when the scan has no block map.
// A set stop word (2) abandons the file. *error: the system error that failed it (0 for a stop).
// *count: what the file holds of the scan's count, for its entry in the list.
bool WriteScanSaveFile(const CString& path, const uint32_t* stopWord = nullptr, int* error = nullptr,
                       ScanSaveCount* count = nullptr);
// Reads a data file into the job's scan (block map fitted to the job's device, position, records,
// index-record files, video records) and its scan seconds into ResumedScanSeconds (0 when the
// file has none). A damaged or truncated file changes nothing and gives false; so does a stop
// (2) of the job while the records are read. A stop while the files are read keeps those read
// and the rest of the file unread. Damage after the videos loses only the scan seconds.
// A medium present at the job's source that does not pass the saved-scan check
// (scan/scansavemedium.h) refuses the load the same way, with *refused set to why; the job keeps
// the saved medium (resumedMedium) when the file holds it whole.
enum class SavedMediumCheck;
bool ReadScanSaveFile(DeepScanJob& job, const CString& path, SavedMediumCheck* refused = nullptr);
struct SavedMedium;
// What a data file keeps of its medium (scan/scansavemedium.h), the findings to read again when it
// keeps no prints of them, and its block-map size. False for a damaged file.
bool ReadScanSaveMedium(const CString& path, SavedMedium& medium, SectorInfoVector& findings,
                        UINT64& mapBlocks);
// Whether the job's source still holds the medium the saved scan at path was made of, and has not
// been lost since: only then may that save be replaced or deleted.
bool SourceStillHoldsSave(const DeepScanJob& job, const CString& path);
// Copies a data file with another device description. The source stays as it was; the target
// appears only when complete (it may be the source itself).
// With identity, a save that keeps its medium keeps that device's identity in place of its own.
bool RetargetScanSave(const CString& source, const CString& target, const CString& deviceText,
                      const DeviceIdentity* identity = nullptr);

// The scan set-up's use of saved data: the save chosen on the device page (OfferSavedScan), else
// asks; loads it, and tells a refused load (Refused: no scan is to start in its place).
SavedScanLoad LoadSavedScanForSetup(DeepScanJob& job);
// On the device page, before a scan of job's source starts: the newest save of the source is
// offered ("UseSaveData") only when the medium check accepts it; a save of another medium or of an
// absent device is passed over; one that cannot be used is told (SavedScanRefusalText), the first
// time in the session, and then no scan is to start. The answer goes into the job (saveAsked, and
// source.savedScanPath names the save chosen). False: no scan now.
bool OfferSavedScan(DeepScanJob& job);
