#include "scan/compressedread.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "parsefilesystem/ntfscompression.h"

namespace {

// How much of one unit's stored sectors was read.
struct StoredRead {
  bool complete = true;     // every stored sector read
  bool anyRead = false;     // "ignore": some sector read
  bool deviceGone = false;  // the device went away meanwhile
  UINT64 unreadable = 0;    // sectors found unreadable ("ignore": left as zeros)
  UINT64 leadingRead = 0;   // "keep": sectors read before the first that did not
};

// Reads the unit's stored sectors into buffer one after the other, by the read-error mode:
// "ignore" reads a failed piece again sector by sector (the ones that do not read stay zeros),
// "keep" finds how far it read, "clear" stops at the failure (finding its bad sector when
// findBad is set, to count it).
StoredRead ReadStoredSectors(DeviceHandle& device, const CompressionUnit& unit, BYTE* buffer, DWORD mode,
                             bool findBad = false) {
  StoredRead r;
  UINT64 at = 0;
  for (const RunExtent& piece : unit.stored) {
    BYTE* into = buffer + at * SECTOR_BYTES;
    const DWORD n = DWORD(piece.sectorCount);
    const bool read = mode == READERR_IGNORE ? ReadSectors(device, into, piece.firstSector, n)
                                             : ReadSectorsRetry(device, into, piece.firstSector, n);
    if (read) {
      r.anyRead = true;
      if (r.complete) r.leadingRead += n;
      at += n;
      continue;
    }
    r.complete = false;
    if ((mode == READERR_CLEAR && !findBad) || device.gaveUp) {
      r.deviceGone = device.gaveUp != 0;
      return r;
    }
    const RereadOutcome again = RereadInPieces(device, into, piece.firstSector, n, mode != READERR_IGNORE);
    r.deviceGone = again.deviceGone;
    r.anyRead = r.anyRead || again.anyRead;
    r.unreadable += again.unreadable;
    if (mode != READERR_IGNORE || again.deviceGone) {
      r.leadingRead += again.leadingRead;
      return r;
    }
    at += n;
  }
  return r;
}

// Bytes of the file the unit holds as far as its extents name it: a compressed unit always
// decompresses to a whole unit.
UINT64 UnitBytesHeld(const CompressionUnit& unit, UINT64 unitBytes) {
  return unit.storage == UnitStorage::Compressed ? unitBytes : unit.coveredSectors * SECTOR_BYTES;
}

}  // namespace

UINT64 ReadCompressedData(DeviceHandle& device, const RunExtentList& extents, UINT64 size, UINT64 offset,
                          BYTE* dst, UINT64 count) {
  const UINT64 unitBytes = extents.unitSectors * SECTOR_BYTES;
  if (!dst || unitBytes == 0 || offset >= size) return 0;
  count = std::min(count, size - offset);
  CompressionUnitWalker walker(extents);
  if (!walker.Skip(offset / unitBytes)) return 0;
  std::vector<BYTE> stored(unitBytes), unit(unitBytes);
  UINT64 skip = offset % unitBytes, delivered = 0;
  CompressionUnit u;
  while (delivered < count && walker.Next(u)) {
    const StoredRead r = ReadStoredSectors(device, u, stored.data(), READERR_CLEAR);
    if (!r.complete) {
      device.gaveUp = 1;
      break;
    }
    if (!ExpandCompressionUnit(u, stored.data(), unit.data(), unitBytes)) break;
    const UINT64 held = UnitBytesHeld(u, unitBytes);
    if (held <= skip) break;
    const UINT64 take = std::min(held - skip, count - delivered);
    std::memcpy(dst + delivered, unit.data() + skip, take);
    delivered += take;
    skip = 0;
    if (held < unitBytes) break;  // the extents end inside this unit
  }
  return delivered;
}

BOOL CopyCompressedUnits(RecoverJob& job, DeviceHandle& device, CopyProgressRecord& progress, int fd,
                         const RunExtentList& extents, UINT64 size, DWORD readErrorMode, UINT64* written,
                         bool* sourceFailed) {
  const UINT64 unitBytes = extents.unitSectors * SECTOR_BYTES;
  std::vector<BYTE> stored(unitBytes), unit(unitBytes);
  CompressionUnitWalker walker(extents);
  UINT64 copied = 0;
  BOOL ok = TRUE;
  bool readFailed = false;
  bool anyRead = false;  // a file of nothing but zeros for unmade units holds nothing recovered
  CompressionUnit u;
  while (copied < size && unitBytes != 0) {
    if (job.Stopped()) {
      ok = FALSE;
      readFailed = true;
      break;
    }
    if (!walker.Next(u)) break;
    const UINT64 want = std::min(UnitBytesHeld(u, unitBytes), size - copied);
    if (u.storage == UnitStorage::Sparse) {
      anyRead = true;
      if (!SkipCopiedHole(fd, want, copied, progress)) {
        ok = FALSE;
        break;
      }
      if (want < unitBytes) break;
      continue;
    }
    const StoredRead r = ReadStoredSectors(device, u, stored.data(), readErrorMode, true);
    if (r.deviceGone) {
      device.gaveUp = 1;
      ok = FALSE;
      readFailed = true;
      break;
    }
    UINT64 take = want;
    if (r.complete && ExpandCompressionUnit(u, stored.data(), unit.data(), unitBytes)) {
      anyRead = true;
    } else if (readErrorMode == READERR_IGNORE) {
      if (u.storage == UnitStorage::Plain) {
        // Its bytes as they read, zeros for the sectors that did not.
        ExpandCompressionUnit(u, stored.data(), unit.data(), unitBytes);
        job.unreadableSectors += r.unreadable;
        anyRead = anyRead || r.anyRead;
      } else {
        std::fill(unit.begin(), unit.end(), BYTE(0));
        job.unreadableSectors += (want + SECTOR_BYTES - 1) / SECTOR_BYTES;
      }
    } else {
      ok = FALSE;
      readFailed = true;
      job.unreadableSectors += r.unreadable;
      // "Keep" saves what read before the first bad sector of a unit kept as it is; of a unit
      // that does not decompress nothing is the file's.
      if (readErrorMode != READERR_KEEP || u.storage != UnitStorage::Plain) break;
      take = std::min(want, r.leadingRead * SECTOR_BYTES);
      std::memcpy(unit.data(), stored.data(), take);
    }
    if (!WriteCopiedBytes(fd, unit.data(), take, copied, progress)) {
      ok = FALSE;
      readFailed = false;
      break;
    }
    if (!ok || take < unitBytes) break;
  }
  // Units whose runs were refused are missing from the extents: unreadable like any unit not made.
  if (ok && readErrorMode == READERR_IGNORE && anyRead)
    ok = PassUnreadableTail(job, fd, size, copied, progress);
  else if (ok && copied < size)
    job.unreadableSectors += (size - copied + SECTOR_BYTES - 1) / SECTOR_BYTES;
  return EndFileCopy(fd, size, readErrorMode, ok, readFailed, anyRead, copied, written, sourceFailed);
}
