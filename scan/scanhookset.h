// Entry points the deep scan calls in other parts of the program that are not all written yet:
// the file-system recognisers and rebuild helpers below the scan, and the end-of-scan, video and
// saved-scan steps of the scan layer itself. Each is a function pointer; a null one means "not
// available", and the scan then behaves as with that feature switched off.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "core/progress.h"
#include "core/scanshared.h"
#include "platform/wintypes.h"
#include "sources/device.h"
#include "sources/partinfo.h"

struct SectorInfo;
struct ReadBlock;

// Payload of a kind-229 record (28 bytes as saved).
struct FatDirHitInfo {
  DWORD sectorKind = 0;  // 1 volume label first, 2 "." and ".." first, 3 other
  DWORD created = 0;     // PackedTime of the last ordinary entry
  DWORD dotCluster = 0;
  DWORD dotDotCluster = 0;
  DWORD lowestCluster = 0;
  DWORD highestCluster = 0;
  BYTE entries = 0;
  BYTE longNameEntries = 0;
  BYTE dirEntries = 0;
};
constexpr size_t FAT_DIR_HIT_BYTES = 28;
constexpr size_t EXFAT_ENTRY_SET_BYTES = 352;
// Payload of a kind-231 record: the packed 352-byte summary of the entry sets, held as these
// bytes so that saved scans store and restore it as it is.
using ExfatEntrySetBytes = std::array<BYTE, EXFAT_ENTRY_SET_BYTES>;

struct ScanFsCalls {
  // Structure recognition for every sector (kinds 221 .. 232).
  BOOL (*getKeyInfoKind)(const BYTE* sector, DWORD* kind, UINT64 sectorNo) = nullptr;
  BOOL (*isFat32TableStart)(const BYTE* sector) = nullptr;
  BOOL (*findMftMirrRun)(UINT64* first, UINT64* count, UINT64 sectorNo) = nullptr;
  void (*parseIndxHit)(const BYTE* record4096) = nullptr;
  BOOL (*parseFatDirSectorHit)(FatDirHitInfo& out, const PartInfo& source, const BYTE* sector) = nullptr;
  // FAT32 table: 3 more data, 4 valid with *tableBytes set, 5 failed.
  DWORD (*validFat32Table)(const BYTE* data, size_t length, UINT64 startSector, UINT64* tableBytes) = nullptr;
  // exFAT directory entry sets -> an ExfatEntrySetBytes payload, or null.
  std::shared_ptr<void> (*parseExfatEntrySets)(const BYTE* data, size_t length) = nullptr;
  // Partitions while scanning.
  using FindPartFromBootSectorFn = BOOL(DeviceHandle& device, const BYTE* sector, UINT64 sectorNo,
                                        PartInfo& out);
  FindPartFromBootSectorFn* findPartFromBootSector = nullptr;
  BOOL (*parsePartFileSys)(ScanState* state, PartInfo& part) = nullptr;
  BOOL (*pickDeletedFiles)(PartInfo& part, PartInfo& deleted) = nullptr;
  // NTFS file-record chunks.
  void (*addChunkFileHits)(DWORD hits, const std::vector<SectorInfo>& records,
                           UINT64 blockFirstSector) = nullptr;
  BOOL (*collectPrevChunkFileHits)(std::vector<SectorInfo>& out, UINT64 blockFirstSector) = nullptr;
  BOOL (*collectNextChunkFileHits)(std::vector<SectorInfo>& out, UINT64 blockFirstSector) = nullptr;
  void (*findNtfsPartsFromFileHits)(ScanState* state, std::vector<SectorInfo>& hits) = nullptr;
  void (*queueMftReads)(const std::vector<SectorInfo>& records) = nullptr;
  // Allocation maps of a deleted-files scan; the range is in sectors, both ends included.
  BOOL (*loadNtfsBitmap)(std::vector<BYTE>& map) = nullptr;
  BOOL (*loadFatTable)(const PartInfo& source, std::vector<BYTE>& map) = nullptr;
  using HasFreeClustersFn = BOOL(const PartInfo& source, const std::vector<BYTE>& map, UINT64 firstSector,
                                 UINT64 lastSector);
  HasFreeClustersFn* hasFreeClusters = nullptr;
};
void SetScanFsCalls(const ScanFsCalls& calls);
const ScanFsCalls& GetScanFsCalls();

// Steps of the scan layer that other work items provide.
struct ScanStepHooks {
  // End of scan: partitions from the found structures and the found-files source. True when
  // parts holds the sources to add to the store.
  bool (*diskFileScanHandEnd)(ScanState* state, std::vector<PartInfo>& parts) = nullptr;
  // The real-partition pass before reading (show while scanning).
  void (*addRealPartInfo)(ScanState* state) = nullptr;
  // Video-atom search over every analysed block.
  void (*findVideoAtoms)(const BYTE* data, UINT64 blockFirstSector, void* kind2) = nullptr;
  // Shows a block's carved files while scanning (sizing and listing are the found-files code's).
  void (*showBlockFiles)(std::vector<SectorInfo>& records, UINT64 blockFirstSector) = nullptr;
  // Lists one file finished by a later validation while scanning.
  void (*addCarvedFile)(UINT64 start, UINT64 size, DWORD type,
                        const std::shared_ptr<void>& payload) = nullptr;
  // Consumers of the video-fragment scan and the device image (null: the ordinary consumer).
  void (*videoFragmentConsumer)(ScanState* state) = nullptr;
  void (*deviceImageConsumer)(ScanState* state) = nullptr;
};
void SetScanStepHooks(const ScanStepHooks& hooks);
const ScanStepHooks& GetScanStepHooks();
