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
