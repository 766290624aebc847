#include "sources/mediumprint.h"

#include <algorithm>
#include <cstring>
#include <initializer_list>

#include "platform/byteorder.h"

namespace {

struct ByteRange {
  uint16_t offset, length;
};

// Sectors whose bytes a mount rewrites, one row each: either the listed ranges are left out of the
// hash, or only they count. The rows recognise different structures, so at most one matches.
struct VolatileRule {
  const char* what;
  bool (*matches)(const uint8_t* s);
  bool keepOnly;
  std::initializer_list<ByteRange> ranges;
};

bool BootSignature(const uint8_t* s) { return s[510] == 0x55 && s[511] == 0xAA; }

const VolatileRule kVolatileRules[] = {
    // Linux marks a FAT volume dirty in the boot sector while it is mounted writable.
    {"FAT32 boot sector",
     [](const uint8_t* s) { return BootSignature(s) && std::memcmp(s + 0x52, "FAT32", 5) == 0; },
     false,
     {{0x41, 1}}},
    {"FAT12/16 boot sector",
     [](const uint8_t* s) { return BootSignature(s) && std::memcmp(s + 0x36, "FAT1", 4) == 0; },
     false,
     {{0x25, 1}}},
    // The free-cluster count and the next-free hint follow every write.
    {"FAT32 FSInfo",
     [](const uint8_t* s) { return Le32(s) == 0x41615252 && Le32(s + 484) == 0x61417272; },
     false,
     {{488, 8}}},
    // Volume flags and percent in use, left out of the boot checksum for the same reason.
    {"exFAT boot sector",
     [](const uint8_t* s) { return std::memcmp(s + 3, "EXFAT   ", 8) == 0; },
     false,
     {{0x6A, 2}, {0x70, 1}}},
    // An ext superblock changes with every mount (times, counts, state, the recovery flag): only its
    // geometry and UUID name the file system.
    {"ext superblock",
     [](const uint8_t* s) { return Le16(s + 0x38) == 0xEF53; },
     true,
     {{0x00, 8}, {0x18, 4}, {0x20, 4}, {0x28, 4}, {0x38, 2}, {0x68, 16}}},
};

uint64_t Fnv1a64(const uint8_t* data, size_t size) {
  uint64_t hash = 14695981039346656037ull;
  for (size_t i = 0; i < size; ++i) hash = (hash ^ data[i]) * 1099511628211ull;
  return hash;
}

}  // namespace

std::vector<uint64_t> MediumPrintPlaces(uint64_t lengthBytes, bool inWritableMount) {
  const uint64_t sectors = lengthBytes / 512;
  std::vector<uint64_t> places{0, 1, 2};
  if (sectors != 0 && !inWritableMount) {
    const uint64_t half = sectors / 2;
    // On a 4 KiB boundary, so a disk with 4 KiB sectors reads it in one block.
    places.push_back((half > MEDIUM_PRINT_MIDDLE_BACK ? half - MEDIUM_PRINT_MIDDLE_BACK : half) / 8 * 8);
    if (sectors >= 2) places.push_back(sectors - 2);
    places.push_back(sectors - 1);
  }
  std::vector<uint64_t> out;
  for (uint64_t p : places) {
    if (sectors != 0 && p >= sectors) continue;
    if (std::find(out.begin(), out.end(), p) == out.end()) out.push_back(p);
  }
  return out;
}

uint64_t SectorPrintHash(const uint8_t* sector) {
  uint8_t masked[512];
  std::memcpy(masked, sector, sizeof(masked));
  for (const VolatileRule& rule : kVolatileRules) {
    if (!rule.matches(sector)) continue;
    if (rule.keepOnly) {
      std::memset(masked, 0, sizeof(masked));
      for (const ByteRange& r : rule.ranges) std::memcpy(masked + r.offset, sector + r.offset, r.length);
    } else {
      for (const ByteRange& r : rule.ranges) std::memset(masked + r.offset, 0, r.length);
    }
    break;
  }
  return Fnv1a64(masked, sizeof(masked));
}
