// A medium's fingerprint: hashes of single 512-byte sectors at fixed places and at the boot sectors
// the scan found. Size and serial cannot tell two cards of the same size in one reader apart, nor
// two image files attached in turn to one loop device; what the sectors hold can.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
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

// Data samples. Two media of one layout (the same image made again with other files, rewritten in
// place) share their fixed places and boot sectors; their data tells them apart. The scan keeps
// the hash of one sector of every block it reads, and a look during recovery reads a few of those
// again, from the blocks the recovery read since the previous look.
//
// At most this many per medium: a bigger medium has them spread over it (one in every few blocks).
constexpr size_t MEDIUM_DATA_SAMPLES_MAX = size_t(1) << 18;
// Sectors one look reads again, spread over the blocks read since the previous look.
constexpr size_t MEDIUM_CHECK_DATA_SECTORS = 32;
// Which of n things the i-th of at most `most` looked at is: all of them when they are few, else
// spread evenly from the first to the last.
inline size_t SpreadPick(size_t i, size_t n, size_t most) {
  return n <= most || most < 2 ? i : i * (n - 1) / (most - 1);
}
// Separate spans of reads remembered between two looks; older ones are forgotten first.
constexpr size_t READ_TRAIL_MAX_SPANS = 64;

struct DataSample {
  uint64_t blockFirst = 0;  // 512-byte units on the medium
  uint32_t blockSectors = 0;
  uint32_t offset = 0;  // of the sampled sector in the block
  uint64_t hash = 0;
};

// Whether the scan block [first, first + count) of a medium of totalSectors (0: not known) keeps a
// sample: every block, or on a medium too big for MEDIUM_DATA_SAMPLES_MAX blocks, those that hold a
// multiple of the spread.
bool BlockIsSampled(uint64_t first, uint32_t count, uint64_t totalSectors);
// The sector that stands for a block of count sectors at data: the last one that is not one byte
// repeated (a volume puts its files after its tables, and free space is mostly uniform), or the
// block's last sector when all of them are.
uint32_t SampleSectorOf(const uint8_t* data, uint32_t count);

// The spans a job has read through a handle since its medium was last looked at.
class ReadTrail {
 public:
  // A read of count sectors at first; one that continues the last span extends it.
  void Note(uint64_t first, uint64_t count);
  void Clear() { m_spans.clear(); }
  bool Empty() const { return m_spans.empty(); }
  const std::vector<std::pair<uint64_t, uint64_t>>& Spans() const { return m_spans; }  // [first, end)

 private:
  std::vector<std::pair<uint64_t, uint64_t>> m_spans;
};

// Of the samples (sorted by block), at most `most` whose blocks the trail's spans touch, spread
// evenly over them, as sectors to read again.
std::vector<SectorPrint> SamplesToCheck(const std::vector<DataSample>& sorted, const ReadTrail& trail,
                                        size_t most);
