// The found-files source: the records of a finished scan that become carved files, their sizes
// when no validator gave one, the source itself with its type folders, the names lent by files
// of found NTFS index records, and the offer to keep the scan for later.
#pragma once

#include <atomic>
#include <memory>
#include <vector>

#include "platform/cstring.h"
#include "platform/wintypes.h"
#include "scan/filedetail.h"
#include "scan/scanrange.h"
#include "scan/sectorinfo.h"
#include "sources/partinfo.h"

constexpr DWORD SAVE_OFFER_MIN_SECONDS = 60;
constexpr UINT64 SAVE_OFFER_MIN_SECTORS = 0x32000;  // 204,800 handled sectors
constexpr DWORD SCAN_MINUTE_REPORT_SECONDS = 300;

// Drops the records of file systems the scan's parameters switch off (options 2, 3, 4) and of
// disabled file types.
void FilterRecordsByOptions(const DeepScanParam& param, SectorInfoVector& records);
// Bytes from record i to the next record that is not a video atom (or the source's end), at
// most the cap of its type; 0 when that end is not after the start.
UINT64 DistanceToNextRecord(const PartInfo& source, const SectorInfoVector& records, size_t i);
// Gives every carved file of size 0 but the last one the distance to the next record; in a
// deleted-files scan (mode) of NTFS the size stops at the first allocated cluster of the run's map.
void SizeUnsizedRecords(const ScanRun& run, const PartInfo& source, int mode, SectorInfoVector& records);
// Removes validated files that lie wholly inside a larger validated file of the same type.
void DropNestedCarvedFiles(SectorInfoVector& records);

// The first sector of the movie (mov) listed last; all ones when none was. The deep scan resets
// it at its start, the found-files source at the end of a scan when it lists afresh.
extern std::atomic<UINT64> LastCarvedSector;

// The folder a carved file of the type is filed under: Word files (doc, docx) under the Word
// group, spreadsheets (xlsx, xls) under the Excel group, presentations (pptx, ppt) under the
// PowerPoint group, every other type under its own folder.
DWORD FoundTypeFolder(DWORD type);
// "1a2b.jpg": the first sector in lower-case hexadecimal and the type's extension (none above
// the catalogue); documents and MP3s with a detail get its texts in front, each followed by
// "__" ("Writer1__2021-03-04__Report_ Q1 _ Sales__1a2b.doc"). False for types that are never
// listed (exe).
bool NameCarvedFile(DWORD type, const FileDetail* detail, UINT64 firstSector, CString& name);
// Lists one carved file in the found-files source; the index, or 0 when nothing was added.
// The payload of a document or an MP3 is its FileDetail (or null). A movie offered again at
// the first sector of the movie listed just before is a repeat and is passed over.
DWORD AddCarvedFile(PartInfo& source, UINT64 firstSector, UINT64 size, DWORD type,
                    const std::shared_ptr<void>& payload);
// The found-files source that videos rebuilt from fragments of the device at devicePath are
// listed in ("VideoFile").
PartInfo MakeVideoFileSource(const CString& devicePath);
// Lists a rebuilt video under its type's folder; false, with the record freed, when not stored.
bool AddRebuiltVideo(PartInfo& source, FileInfo& file, DWORD type);
// Lists every record below kind 177 that neither failed nor still waits for data.
void AddCarvedFiles(PartInfo& source, const SectorInfoVector& records);
// Type folders left without files stop showing; category folders without a shown child get
// the deleted-folder kind.
void TidyTypeFolders(PartInfo& source);
// Index-record files of the same size as a carved file of their type take its first sector;
// the list of index-record files keeps only those.
void MatchIndxFiles(PartInfo& found);
// Builds the found-files source from the records and appends it to out.
void MakeFindFileSource(const CString& devicePath, SectorInfoVector& records, std::vector<PartInfo>& out);

// Saving the scan is offered only when the save folder lies off the scanned device.
bool CanSaveScanDataTo(const CString& saveFolder, const PartInfo& source);
bool CanSaveScanData();
// The end-of-reading offer, which saves with SaveScanData. Tests replace the save (null restores it).
using SaveScanDataFn = BOOL (*)();
void SetSaveScanDataFn(SaveScanDataFn fn);
// SaveScanData, or what a test put in its place.
BOOL SaveScanDataNow();
// Blocks the run only picked are read again on resume. whole: the scan read its whole range (not
// stopped), so the offer is about opening its results again rather than going on with it.
void OfferToSaveScanData(ScanRun& run, bool whole);
