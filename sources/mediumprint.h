// A medium's fingerprint: hashes of single 512-byte sectors at fixed places and at the boot sectors
// the scan found. Size and serial cannot tell two cards of the same size in one reader apart, nor
// two image files attached in turn to one loop device; what the sectors hold can.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// Every open of an expected medium re-reads all of its print, so it stays a handful of sectors.
constexpr size_t MEDIUM_PRINT_MAX_SECTORS = 12;
// The place near the middle lies this far before it: the exact half of a volume made by mkntfs
// holds its MFT mirror and log file, which a mount rewrites.
constexpr uint64_t MEDIUM_PRINT_MIDDLE_BACK = 2048;

struct SectorPrint {
  uint64_t sector = 0;  // 512-byte units on the medium
  uint64_t hash = 0;
};

// The fixed places of a medium of lengthBytes (0: not known): sectors 0, 1, 2, one near the
// middle and the last two, each once, none past the end. A medium the system has mounted writable
// keeps only its head: the middle and the end may be file data the system rewrites.
std::vector<uint64_t> MediumPrintPlaces(uint64_t lengthBytes, bool inWritableMount);

// The hash of one 512-byte sector, leaving out the bytes that a mount or an unmount of the same
// volume rewrites (dirty flags, free counts, mount times), so the same medium keeps its print.
uint64_t SectorPrintHash(const uint8_t* sector);
