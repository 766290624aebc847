// NTFS compressed data: a $DATA attribute flagged compressed keeps its data in compression units
// of 16 clusters. A unit whose runs end in a sparse run holds LZNT1 chunks (lznt1.h), a unit
// without one holds its bytes as they are, and an all-sparse unit is zeros.
#pragma once

#include "parsefilesystem/runlist.h"
#include "sources/fileinfo.h"
#include "sources/partinfo.h"

// The only unit size NTFS writes (a header's compression-unit byte 4: 2^4 clusters).
constexpr UINT64 NTFS_COMPRESSION_UNIT_CLUSTERS = 16;

// Whether the non-resident attribute header at a (56 bytes readable) says its data is compressed.
bool NtfsAttributeCompressed(const BYTE* a);
// 512-byte sectors of one compression unit of the file's data on part; 0 when the file is not
// compressed or the part gives no cluster size.
UINT64 NtfsCompressionUnitSectors(const PartInfo& part, const FileInfo& file);

enum class UnitStorage {
  Sparse,      // no clusters: zeros
  Plain,       // its bytes as they are
  Compressed,  // LZNT1 chunks in its clusters, a sparse tail after them
  Broken,      // clusters after a sparse run: no unit NTFS writes, nothing to decompress
};

// One compression unit of a file: where its stored sectors lie and how they hold it.
struct CompressionUnit {
  UnitStorage storage = UnitStorage::Sparse;
  RunExtentList stored;       // device sectors of its clusters, in order (sparse runs left out)
  UINT64 storedSectors = 0;   // their sum
  UINT64 coveredSectors = 0;  // sectors of the unit the extents name (fewer only at their end)
};

// Walks a file's extents one compression unit after the other.
class CompressionUnitWalker {
 public:
  explicit CompressionUnitWalker(const RunExtentList& extents) : extents_(extents) {}
  // The next unit; false when the extents are used up.
  bool Next(CompressionUnit& out);
  // Passes over units without looking at them; false when the extents end first.
  bool Skip(UINT64 units);

 private:
  const RunExtentList& extents_;
  size_t index_ = 0;
  UINT64 into_ = 0;  // sectors of extents_[index_] already walked
};

// The unit's bytes into out (unitBytes: the unit's sectors x 512) from its stored sectors' bytes.
// False when they cannot be made: a broken unit, or chunks that do not decompress.
bool ExpandCompressionUnit(const CompressionUnit& unit, const BYTE* stored, BYTE* out, size_t unitBytes);
