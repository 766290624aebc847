#include "sources/mediumprint.h"

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <iterator>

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

bool BlockIsSampled(uint64_t first, uint32_t count, uint64_t totalSectors) {
  if (count == 0) return false;
  const uint64_t spread =
      std::max<uint64_t>(1, (totalSectors + MEDIUM_DATA_SAMPLES_MAX - 1) / MEDIUM_DATA_SAMPLES_MAX);
  return first % spread == 0 || first / spread != (first + count - 1) / spread;
}

uint32_t SampleSectorOf(const uint8_t* data, uint32_t count) {
  for (uint32_t i = count; i-- > 0;) {
    const uint8_t* s = data + size_t(i) * 512;
    if (std::memcmp(s, s + 1, 511) != 0) return i;
  }
  return count ? count - 1 : 0;
}

void ReadTrail::Note(uint64_t first, uint64_t count) {
  if (count == 0) return;
  if (!m_spans.empty() && m_spans.back().second == first) {
    m_spans.back().second = first + count;
    return;
  }
  if (m_spans.size() >= READ_TRAIL_MAX_SPANS) m_spans.erase(m_spans.begin());
  m_spans.emplace_back(first, first + count);
}

std::vector<SectorPrint> SamplesToCheck(const std::vector<DataSample>& sorted, const ReadTrail& trail,
                                        size_t most) {
  // Every sample whose block a span touches, each once.
  std::vector<size_t> touched;
  for (const auto& [first, end] : trail.Spans()) {
    // Blocks start before the span's end; the first that can reach into it lies a block back.
    auto from = std::lower_bound(sorted.begin(), sorted.end(), first, [](const DataSample& s, uint64_t at) {
      return s.blockFirst + s.blockSectors <= at;
    });
    for (auto it = from; it != sorted.end() && it->blockFirst < end; ++it)
      if (it->blockFirst + it->blockSectors > first)
        touched.push_back(size_t(std::distance(sorted.begin(), it)));
  }
  std::sort(touched.begin(), touched.end());
  touched.erase(std::unique(touched.begin(), touched.end()), touched.end());
  std::vector<SectorPrint> out;
  const size_t n = std::min(most, touched.size());
  for (size_t k = 0; k < n; ++k) {
    const DataSample& s = sorted[touched[k * touched.size() / n]];
    out.push_back({s.blockFirst + s.offset, s.hash});
  }
  return out;
}
