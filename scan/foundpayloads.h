// Payloads of found-structure records that the deep scan files and the rebuilds read back; saved
// scans store them as they are.
#pragma once

#include <array>
#include <cstddef>

#include "platform/wintypes.h"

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
