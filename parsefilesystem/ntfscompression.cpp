// Compression units of NTFS compressed data.
#include "parsefilesystem/ntfscompression.h"

#include <algorithm>
#include <cstring>

#include "parsefilesystem/lznt1.h"
#include "sources/device.h"

namespace {
constexpr WORD ATTR_COMPRESSION_MASK = 0x00FF;  // of a header's flags at 12: the compression method

// Sparse runs carry no device sector: their first sector is set at or above SPARSE_SECTOR_BASE.
bool IsSparse(const RunExtent& e) { return e.firstSector >= SPARSE_SECTOR_BASE; }
}  // namespace

bool NtfsAttributeCompressed(const BYTE* a) {
  // Byte 8 nonzero marks a non-resident header, so a resident attribute never counts as
  // compressed.
  return a[8] != 0 && (Le16(a + 12) & ATTR_COMPRESSION_MASK) != 0;
}

UINT64 NtfsCompressionUnitSectors(const PartInfo& part, const FileInfo& file) {
  // Resident data sits inside its record and has no units.
  if (part.fsCode != FS_NTFS || !(file.flags & FILE_COMPRESSED) || (file.flags & FILE_RESIDENT)) return 0;
  // For example, clusters of 8 sectors give 16 x 8 = 128 sectors per unit.
  return NTFS_COMPRESSION_UNIT_CLUSTERS * PartClusterSectors(part);
}

bool CompressionUnitWalker::Next(CompressionUnit& out) {
  out = CompressionUnit();
  const UINT64 unit = extents_.unitSectors;
  if (unit == 0) return false;
  bool sparseSeen = false, storedAfterSparse = false;
  while (out.coveredSectors < unit && index_ < extents_.size()) {
    const RunExtent& e = extents_[index_];
    // For example, with a 128-sector unit and a 200-sector run, one call takes 128 and the next
    // takes the remaining 72, with into_ keeping the place between calls.
    const UINT64 take = std::min(e.sectorCount - into_, unit - out.coveredSectors);
    if (take > 0) {
      if (IsSparse(e)) {
        sparseSeen = true;
      } else {
        // Stored sectors after a sparse piece of the same unit make it Broken.
        storedAfterSparse = storedAfterSparse || sparseSeen;
        RunExtent piece;
        piece.firstSector = e.firstSector + into_;
        piece.sectorCount = take;
        out.stored.push_back(piece);
        out.storedSectors += take;
      }
      out.coveredSectors += take;
      into_ += take;
    }
    // A zero-length extent takes nothing and is passed here.
    if (into_ >= e.sectorCount) {
      ++index_;
      into_ = 0;
    }
  }
  // A short last unit still returns true, with coveredSectors below the unit size.
  if (out.coveredSectors == 0) return false;
  out.storage = storedAfterSparse    ? UnitStorage::Broken
                : out.stored.empty() ? UnitStorage::Sparse
                : sparseSeen         ? UnitStorage::Compressed
                                     : UnitStorage::Plain;
  return true;
}

bool CompressionUnitWalker::Skip(UINT64 units) {
  CompressionUnit passed;
  for (UINT64 k = 0; k < units; ++k)
    if (!Next(passed)) return false;
  return true;
}

bool ExpandCompressionUnit(const CompressionUnit& unit, const BYTE* stored, BYTE* out, size_t unitBytes) {
  // The cap keeps the copy inside out when a unit stores more than unitBytes.
  const size_t storedBytes = std::min<UINT64>(unit.storedSectors * SECTOR_BYTES, unitBytes);
  switch (unit.storage) {
    case UnitStorage::Sparse:
      std::memset(out, 0, unitBytes);
      return true;
    case UnitStorage::Plain:
      std::memcpy(out, stored, storedBytes);
      std::memset(out + storedBytes, 0, unitBytes - storedBytes);
      return true;
    case UnitStorage::Compressed:
      return Lznt1Decompress(stored, storedBytes, out, unitBytes);
    case UnitStorage::Broken:
      break;
  }
  return false;
}
