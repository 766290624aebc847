// NTFS master-file-table parser: lists every file and folder of an NTFS partition, existing
// and deleted, into the partition's file table, and the record-level routines the boot-sector
// checks and the deep scan share.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "core/scanshared.h"
#include "parsefilesystem/fsdefs.h"
#include "parsefilesystem/runlist.h"
#include "parsefilesystem/scanfindings.h"
#include "sources/device.h"
#include "sources/partinfo.h"

// Lists the partition's MFT into its file table, with the scan's index-record files when asked.
// The scan's findings (null outside a scan) drop the MFT-record hits the volume lists itself.
// False when it could not be listed or the job was stopped (state 2).
BOOL ParseNtfs(ScanState* state, PartInfo& part, IndexEntries indexEntries, ScanFindings* findings = nullptr);
// The same for a volume whose $MFT record is lost: its MFT runs come from elsewhere.
BOOL ParseNtfsWithMftRuns(ScanState* state, PartInfo& part, IndexEntries indexEntries,
                          const RunExtentList& mftRuns, ScanFindings* findings);
// What a volume formatted over an earlier one tells of it: the first record number that can be
// the earlier volume's only (its MFT's record count when the two MFTs begin at one byte), its
// cluster bitmap (empty when unread) and its own cluster size in 512-byte sectors, which the
// bitmap counts in.
struct EarlierNtfsLive {
  UINT64 records = 0;
  std::vector<BYTE> clusters;
  DWORD clusterSectors = 0;
};
// Lists the records an earlier volume left when a new one was formatted over it,
// as that volume's deleted files: walked holds those records, mftRuns the earlier MFT as it lay
// (for its attribute lists). Its files on clusters the live volume allocates are left out. False
// when none was listed or the job was stopped.
BOOL ParseEarlierNtfs(ScanState* state, PartInfo& part, const RunExtentList& walked,
                      const RunExtentList& mftRuns, const EarlierNtfsLive& live, ScanFindings* findings);

// The $MFT runs up to its data size: record 0 at the boot sector's $MFT cluster, else at its
// $MFTMirr cluster. A copy whose runs hold a hole, leave the volume, do not start at record 0,
// do not name the clusters of its VCNs or place records whose own numbers are not theirs is
// damaged and not taken; false when neither copy holds.
BOOL ReadMftRuns(DeviceHandle& device, const PartInfo& part, RunExtentList& out);
// Whether the volume's record 0 is there (in the MFT or its mirror) but the runs of neither copy
// hold, whatever is left of them: a volume seen whose file records can only come from elsewhere.
bool NtfsMftRunsRefused(const PartInfo& part);
// Base records' own $DATA runs of files that also have an attribute list, by record number.
using BaseDataRuns = std::map<DWORD, std::vector<BYTE>>;
// Walks the MFT runs and stores every record; false when stopped.
BOOL WalkMft(ScanState* state, DeviceHandle& device, PartInfo& part, const RunExtentList& runs);

// The $FILE_NAME an extension record holds for its base record (a base whose names moved out).
struct ExtensionName {
  DWORD base = 0;
  DWORD parent = 0;  // the folder
  std::u16string name;
};
// One MFT record (recordBytes at most MFT_RECORD_MAX_BYTES, fix-up applied) into out. True when
// out describes a named record, an extension record, or a base record with an attribute list
// (named or not); out then owns its buffers. baseRuns, when given, receives the record's own
// $DATA runs when it also has an attribute list; baseName, when given, the name an extension
// record holds for its base (name empty when none).
BOOL ParseFileRecord(const PartInfo& part, const BYTE* record, size_t recordBytes, FileInfo& out,
                     std::vector<BYTE>* baseRuns = nullptr, ExtensionName* baseName = nullptr);
// Fills the data fields of out from a $DATA attribute with bytesLeft bytes to the record's end.
BOOL SetFileInfoData(const BYTE* attribute, size_t bytesLeft, FileInfo& out);
// Offset of the first attribute of type at or after from (0: the first attribute) in a record of
// recordBytes; 0 when none.
size_t FindAttribute(const BYTE* record, DWORD type, size_t from = 0, size_t recordBytes = MFT_RECORD_BYTES);

// Reads n records of recordBytes each and applies the fix-up to each.
BOOL ReadMftRecords(DeviceHandle& device, BYTE* buffer, UINT64 sector, DWORD n,
                    size_t recordBytes = MFT_RECORD_BYTES);
BOOL ReadMftRecord(DeviceHandle& device, BYTE* buffer, UINT64 sector, size_t recordBytes = MFT_RECORD_BYTES);

// Reads up to bytes of the file's data (at most NTFS_FILE_READ_LIMIT) into out, which is sized
// to the bytes read; true when its runs were decoded (or its resident data read).
BOOL ReadNtfsFileData(ScanState* state, PartInfo& part, FileInfo& file, UINT64 bytes, std::vector<BYTE>& out);
// The resident $DATA value of the file's record (at most one record's bytes) into out.
BOOL ReadResidentFileData(PartInfo& part, const FileInfo& file, std::vector<BYTE>& out);

// Attribute lists and extension records.
// Names the listed bases that have none from the names their extension records hold; one of
// nameless left without a name is named by its record number ("File%08u") and has no folder.
void NameBasesFromExtensions(PartInfo& part, const std::vector<ExtensionName>& names,
                             const std::vector<DWORD>& nameless);
void ResolveAttributeLists(PartInfo& part, const BaseDataRuns& baseRuns);
BOOL ResolveNonResidentAttrList(PartInfo& part, FileInfo& file);
// The sector of MFT record n (of recordBytes each) through the $MFT runs.
BOOL MftRecordLba(const RunExtentList& runs, UINT64 n, UINT64& out, size_t recordBytes = MFT_RECORD_BYTES);
// Records the part's MFT runs hold, in the part's record size.
UINT64 MftRecordCount(const PartInfo& part, const RunExtentList& runs);
// The MFT runs a listed part keeps (mftRuns); empty when it keeps none.
RunExtentList PartMftRuns(const PartInfo& part);

// $MFT and $MFTMirr runs for the deep scan, whose findings in them are dropped.
void LoadMftMirrRuns(DeviceHandle& device, const PartInfo& part, const RunExtentList& runs,
                     ScanFindings* findings);
void AddMftMirrRuns(const RunExtentList& runs, ScanFindings* findings);
void CollectIndxLbas(const PartInfo& part, const BYTE* attribute, size_t bytesLeft);
// Whether the sector, or the whole extent, lies inside the part's volume (always, when its size
// is unknown).
bool StartsInVolume(const PartInfo& part, UINT64 sector);
bool ExtentInsideVolume(const PartInfo& part, const RunExtent& run);
// Lists the scan's index-record files whose record numbers lie in [firstRecord, endRecord), whose
// data the scan matched inside the part's volume (or nowhere) and that the part does not list
// already; the others are left for another volume.
void RecoverIndxEntries(PartInfo& part, UINT64 firstRecord, UINT64 endRecord);
void SummarizeFileTimes(PartInfo& part);
// The log's and the journal's evidence of deleted files whose MFT records were reused, added
// to the table.
void AnalyseLogFile(ScanState* state, PartInfo& part);

// NTFS time (100 ns since 1601, UTC) as a packed local time; 0 for 0 or out of range.
PackedTime NtfsTimeToPacked(UINT64 fileTime);

// Bit 4 of FileRecordHit::flags, kept in saved scans (older ones never set it).
constexpr BYTE FILE_RECORD_HIT_COMPRESSED = 0x10;
// A found MFT record in the deep scan, with owned members.
struct FileRecordHit {
  DWORD recordNumber = 0;
  DWORD parent = 0;
  PackedTime created = 0;
  PackedTime modified = 0;
  std::u16string name;
  std::vector<BYTE> runs;  // the $DATA run list, empty when none
  UINT64 size = 0;
  UINT64 allocated = 0;
  BYTE flags = 0;  // bits 0-1 record flags, 2 resident data, 3 has $INDEX_ALLOCATION, 4 compressed data
  DWORD recordBytes = MFT_RECORD_BYTES;  // the record's own size: 1024, 2048 or 4096
  DWORD indexCluster = 0;                // a folder's first index-allocation cluster; 0 for none

  // 512-byte sectors one record of its MFT takes: record n lies this many times n past record 0.
  UINT64 RecordSectors() const { return recordBytes / SECTOR_BYTES; }
};
// The hit of a found record of recordBytes (1024, 2048 or 4096, fix-up applied).
BOOL ParseFileRecordHit(FileRecordHit& hit, const BYTE* record, size_t recordBytes = MFT_RECORD_BYTES);
// out from a found record of kind KEY_FILE_RECORD at startSector.
BOOL BuildFileInfoFromHit(BYTE kind, UINT64 startSector, const FileRecordHit& hit, const PartInfo& part,
                          FileInfo& out);
