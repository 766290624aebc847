// NTFS rebuild from the deep scan's findings: a volume whose boot sector and its backup are gone
// is placed again from its own found MFT records ($MFT, $MFTMirr, $UpCase, $AttrDef) and listed
// through a boot-sector copy made from what they confirm, whatever the volume's size.
#pragma once

#include <memory>
#include <vector>

#include "core/scanshared.h"
#include "parsefilesystem/parsentfs.h"
#include "sources/device.h"
#include "sources/partinfo.h"

// A found MFT record of the scan (kind KEY_FILE_RECORD); the hit is shared with the scan's record.
struct NtfsFoundRecord {
  UINT64 start = 0;
  std::shared_ptr<const FileRecordHit> hit;
};

// A found index block (kind KEY_DIR_ENTRY): where it starts and the folder record its entries
// name as their parent.
struct NtfsFoundIndx {
  UINT64 start = 0;
  DWORD owner = 0;
};

// Where a volume lies according to its found records.
struct NtfsVolumeGuess {
  UINT64 firstSector = 0;
  DWORD spc = 0;
  UINT64 mftCluster = 0;
  UINT64 mirrorCluster = 0;  // 0 when no $MFTMirr record was found
  UINT64 sectorCount = 0;
  int score = 0;          // checks the device confirmed; below NTFS_GUESS_MIN_SCORE nothing is built
  RunExtentList mftRuns;  // set when record 0 is lost: the MFT as its found records lay it out
  DWORD recordBytes = MFT_RECORD_BYTES;  // the found records' size
  DWORD sectorUnit = 1;                  // 512-byte sectors in one of the device's own
};
constexpr int NTFS_GUESS_MIN_SCORE = 2;
constexpr DWORD NTFS_MAX_SPC = 128;  // 64 KiB clusters: larger votes are not a cluster size

// The best placing of the volume whose $MFT record (record 0) was found at found[anchor], inside
// the sectors [sourceFirst, sourceEnd); false when no cluster size is confirmed by the device.
bool GuessNtfsVolume(DeviceHandle& device, const std::vector<NtfsFoundRecord>& found, size_t anchor,
                     UINT64 sourceFirst, UINT64 sourceEnd, NtfsVolumeGuess& out);
// The volumes whose $MFT record is lost from both copies, placed from their other found records;
// stretches that start at one of placedMftStarts belong to volumes placed already.
std::vector<NtfsVolumeGuess> GuessNtfsVolumesWithoutRecord0(ScanState* state, DeviceHandle& device,
                                                            const std::vector<NtfsFoundRecord>& found,
                                                            UINT64 sourceFirst, UINT64 sourceEnd,
                                                            const std::vector<UINT64>& placedMftStarts);
// The volumes whose MFT start, mirror and upper-case table are all lost, placed by the votes of
// their folders' found index blocks; stretches starting at one of placedMftStarts are skipped.
std::vector<NtfsVolumeGuess> GuessNtfsVolumesFromIndx(ScanState* state, DeviceHandle& device,
                                                      const std::vector<NtfsFoundRecord>& found,
                                                      const std::vector<NtfsFoundIndx>& indx,
                                                      UINT64 sourceFirst, UINT64 sourceEnd,
                                                      const std::vector<UINT64>& placedMftStarts);
// A boot-sector copy that places the volume as guessed (what the MFT parser reads of it).
void MakeNtfsBootCopy(const NtfsVolumeGuess& guess, BYTE* boot);
// A part that only resolves run lists: its first sector and cluster size.
PartInfo NtfsPlacing(UINT64 first, DWORD spc);
// An NTFS volume the scan placed on the device, before its boot sector and files are filled in.
PartInfo NewFoundNtfsPart(const CString& devicePath, UINT64 firstSector, UINT64 sectorCount);
// Whether a listed volume holds any file beside its system files.
bool ListsUserFiles(const PartInfo& part);
// Lists the guessed volume; false when it lists no file or the job was stopped.
bool BuildRebuiltNtfsPart(ScanState* state, DeviceHandle& device, const CString& devicePath,
                          const NtfsVolumeGuess& guess, PartInfo& out, ScanFindings* findings);
// Every volume the found records confirm whose first sector is not among knownStarts (the
// partitions already listed, in the source's sectors) goes into rebuilt; found and indx are in
// any order.
void RebuildNtfsFromScan(ScanState* state, DeviceHandle& device, const CString& devicePath,
                         const std::vector<NtfsFoundRecord>& found, const std::vector<NtfsFoundIndx>& indx,
                         UINT64 sourceFirst, UINT64 sourceEnd, std::vector<UINT64> knownStarts,
                         PartInfoVector& rebuilt, ScanFindings* findings);
