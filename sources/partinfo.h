// PartInfo: the record of every source (disk, volume, partition, range, image file,
// folder, recycle bin, desktop, found files, classification view) with its file table.
#pragma once

#include <memory>
#include <vector>

#include "platform/cstring.h"
#include "platform/wintypes.h"
#include "sources/fileinfo.h"

struct SectorSpan;         // sources/imagemarks.h
class ClusterOwners;       // parsefilesystem/clusterowners.h
struct FatClaims;          // parsefilesystem/fatchain.h
struct LayoutCorrections;  // parsefilesystem/fatbootlayout.h

// Source kinds. The values persist in the saved-scan index.
enum : DWORD {
  PART_KIND_NONE = 0,
  PART_KIND_VOLUME = 1,    // mounted volume
  PART_KIND_RAWRANGE = 2,  // disk range without a boot signature
  PART_KIND_RAWPART = 3,   // partition with 0x55 0xAA, file system recognised or not
  PART_KIND_DISK = 4,      // whole disk
  PART_KIND_FOLDER = 7,    // folder chosen by the user
  PART_KIND_IMAGE = 8,     // disk-image file
  PART_KIND_RECYCLEBIN = 9,
  PART_KIND_DESKTOP = 10,
};

// File-system codes. The values persist in saved scans.
enum : DWORD {
  FS_NONE = 0,
  FS_EXFAT = 4,
  FS_FAT16 = 10,
  FS_FAT32 = 11,
  FS_NTFS = 12,
  FS_VIRTUAL = 13,        // a classification view
  FS_FOUNDFILES = 14,     // found files without a file system
  FS_FAT32_REBUILT = 15,  // FAT32 rebuilt from scan findings
  FS_EXFAT_REBUILT = 16,  // exFAT rebuilt from scan findings
};

constexpr DWORD IMAGE_DISK_NUMBER = 99;
constexpr UINT64 UNKNOWN_END_SECTORS = UINT64(1) << 48;  // sectorCount of a source without a known end
constexpr DWORD FILE_TABLE_PAGES = 64;
constexpr DWORD FILE_INDEX_LIMIT = 2000000;  // records live at 1 .. FILE_INDEX_LIMIT - 1

// The file table and the parsers' work buffers. Copies of a PartInfo share all of
// these pointers; only PartInfo::FreeFiles releases them.
struct FileTable {
  void* fsTableBuffer = nullptr;  // FAT parser: the loaded allocation table
  DWORD fsTableBytes = 0;
  void* fsTableBuffer2 = nullptr;  // second work block (exFAT)
  DWORD fsTableBytes2 = 0;
  void* fatCopyBuffer = nullptr;  // FAT parser: the table's other copy, kept where the two differ
  DWORD fatCopyBytes = 0;
  DWORD deletedSplit = 0;              // 0 ordinary; after the deleted split 1 normal files, 2 deleted files
  void* pages[FILE_TABLE_PAGES] = {};  // FileInfo pages, or ClassifyNode pages in a view
  DWORD nextIndex = 0;                 // one above the highest index ever stored
  DWORD shownCount = 0;                // number of shown files
  DWORD reserved = 0;
};

struct PartInfo {
  DWORD offered = 0;
  UINT64 firstSector = 0;      // first sector on the device devicePath opens
  UINT64 diskStartSector = 0;  // where the source starts on its physical disk
  UINT64 sectorCount = 0;      // 512-byte sectors; UNKNOWN_END_SECTORS when open-ended
  // Sectors of devicePath inside the volume that another volume holds now (an earlier volume that
  // a partition made smaller, or one made at another start, overlaps): its files are never read
  // there. Ascending and apart; shared by copies, null for every other source.
  std::shared_ptr<const std::vector<SectorSpan>> takenSectors;
  // FAT and exFAT: who holds each cluster, noted after the listing; shared by copies, null for
  // other volumes and before the listing.
  std::shared_ptr<const ClusterOwners> clusterOwners;
  // FAT: what the listing noted of the tables for the readers of its chains; shared by copies,
  // null before the listing.
  std::shared_ptr<const FatClaims> fatClaims;
  // FAT: the layout fields of bootSector the volume's own structures corrected, what each said and
  // on which evidence; null when the boot sector stood.
  std::shared_ptr<const LayoutCorrections> layoutCorrections;
  // A volume rebuilt from scan findings counts its records from where its data starts: its own
  // start on devicePath, when a found table entry tells it.
  UINT64 rebuiltStartSector = 0;
  DWORD rebuiltStartKnown = 0;
  CString caption;
  DWORD isUsb = 0;
  DWORD trimEnabled = 0;
  DWORD diskNumber = 0;  // IMAGE_DISK_NUMBER for an image file
  DWORD hasDriveLetter = 0;
  DWORD isActive = 0;
  DWORD entryKind = 0;    // 2 extended-partition entry, 3 any other table entry
  WCHAR driveLetter = 0;  // on Linux a synthetic non-zero letter, used for equality only
  DWORD fsCode = FS_NONE;
  UINT64 freeSectors = 0;
  DWORD freeUnknown = 0;  // the listing could not read the volume: freeSectors says nothing
  CString volumePath;
  CString label;
  CString fsName;
  DWORD volumeSerial = 0;
  BYTE bootSector[512] = {};
  FileTable fileTable;
  CString diskName;
  CString devicePath;
  UINT64 deviceSectors = 0;
  DWORD kind = PART_KIND_NONE;
  CString sourcePath;
  CString savedScanPath;
  PackedTime earliestTime = 0;
  PackedTime latestTime = 0;
  UINT64 summaryFirstSector = 0;
  UINT64 summaryEndSector = 0;
  void* mftRuns = nullptr;  // guarded block of 16-byte RunPair elements
  DWORD mftRunCount = 0;
  DWORD savedScanValue = 0;

  // Life cycle. Copies (copy constructor, assignment, CopyFrom, Assign) copy the
  // strings and share the file-table pointers; Free and the destructor never touch
  // the file table.
  void Init();
  void Free();
  void CopyFrom(const PartInfo& other) { *this = other; }
  void Assign(const PartInfo& other) {
    if (this != &other) *this = other;
  }
  // Every field 0 and every string empty; pages are dropped, not freed.
  void Reset();

  // Type and category folders of the found-files source and the type view.
  void AddTypeFolders();

  // File table (filetable.cpp).
  FileInfo* GetFile(DWORD index, BOOL includeHidden = FALSE) const;
  FileInfo* GetFileSlot(DWORD index);
  // Adds a record; it takes over the record's buffers. Returns its index, 0 when
  // nothing was stored (the caller then keeps the buffers).
  DWORD AddFile(FileInfo& record, BOOL link);
  void AddStandardFolders();
  DWORD CountFiles() const;
  void MoveFileRecord(DWORD from, DWORD to);
  void RenumberDense();
  void CompactFileTable();
  void FreeFiles();
  BOOL CloneWithFiles(PartInfo& target);

  // Folder building (folders.cpp).
  void AddFolder(DWORD parent, DWORD index, DWORD kind, BOOL link, const char16_t* name);
  void AddTypeFolder(DWORD typeId);
  DWORD AddLostDir(DWORD parent, DWORD number, UINT64 key);
  void LinkFolders(BOOL withLostFolders);
  void MergeLostDirs(const std::vector<std::pair<UINT64, DWORD>>& rows);
  void SplitLostFolder();
  void ReorderFoldersFirst(DWORD first, DWORD end);
  void MoveFolderContent(DWORD from, DWORD to);
  BOOL FindTopFolder(const FileInfo* record, DWORD* topIndex) const;
  void MergeFoldersSharingStart();

  // Recycle-bin rebuild (recyclebin.cpp).
  void RebuildRecycleBin();

  DWORD NextIndex() const { return fileTable.nextIndex; }
};

// Volume caption: "Data (sdb1 NTFS)", the place as SourcePlaceName tells it; '*' without one.
CString FormatVolumeCaption(const PartInfo& record);
// A FAT32 or exFAT volume rebuilt from scan findings.
bool IsRebuiltVolume(const PartInfo& record);
// Where the source starts on its device as a user reads it; false for a rebuilt volume whose
// own start is unknown (its first sector is where its data starts, not where it begins).
bool ShownStartSector(const PartInfo& record, UINT64& start);
// What a user calls a scan source: its caption; a disk or range, which has none, by its disk's
// name and device ("ATA Disk (sdb)").
CString SourceDisplayName(const PartInfo& record);
// A USB device, which a loose cable or port can fail: never an image file, which reads in a USB
// device's units below a size but has neither.
bool IsUsbDevice(const PartInfo& record);
// File-system name as the system reports it -> FsCode; exact spelling only.
DWORD FsCodeFromName(const CString& fsName);
// Volume serial from the boot-sector copy by file system; 0 for other codes.
DWORD VolumeSerialFromBootSector(const PartInfo& record);

using PartInfoVector = std::vector<PartInfo>;
void DestroyPartInfoRange(PartInfo* first, PartInfo* last);
