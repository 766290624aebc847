#include "scan/founddata.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "parsefilesystem/fatchain.h"
#include "parsefilesystem/ntfscompression.h"
#include "parsefilesystem/parseexfat.h"
#include "parsefilesystem/parsentfs.h"
#include "scan/compressedread.h"
#include "scan/volumedevices.h"
#include "sources/filestore.h"
#include "sources/recyclebin.h"

namespace {

UINT64 SectorsFor(UINT64 bytes) { return (bytes + 511) / 512; }

// A run list kept in a record may describe more than the file (older writers stored a byte
// size where a sector count belongs): trim to the file's sectors, and refuse a list that
// names sector 0, which no file's data can start at on a device we recover from.
BOOL TrimRunPairs(UINT64 size, RunExtentList& out) {
  UINT64 left = SectorsFor(size);
  RunExtentList kept;
  for (const RunExtent& e : out) {
    if (e.sectorCount != 0 && e.firstSector == 0) {
      out.clear();
      return FALSE;
    }
    if (left == 0) break;
    RunExtent k = e;
    k.sectorCount = std::min(k.sectorCount, left);
    left -= k.sectorCount;
    kept.push_back(k);
  }
  if (kept.empty() && !out.empty()) kept.push_back(RunExtent{0, 0, out.front().firstSector, 0});
  out.swap(kept);
  return out.empty() ? FALSE : TRUE;
}

BOOL SingleExtent(UINT64 first, UINT64 size, RunExtentList& out) {
  RunExtent e;
  e.firstSector = first;
  e.sectorCount = SectorsFor(size);
  out.push_back(e);
  return TRUE;
}

}  // namespace

BOOL ExfatClustersToExtents(const PartInfo& source, const std::vector<DWORD>& clusters, RunExtentList& out) {
  ExfatGeometry g;
  if (!GetExfatGeometry(source, g)) return FALSE;
  const UINT64 spc = g.spc;
  const UINT64 heap = g.heapOffset;
  for (DWORD c : clusters) {
    if (c < 2) {
      out.clear();
      return FALSE;
    }
    const UINT64 sector = source.firstSector + heap + UINT64(c - 2) * spc;
    if (!out.empty() && out.back().firstSector + out.back().sectorCount == sector) {
      out.back().sectorCount += spc;
    } else {
      RunExtent e;
      e.firstSector = sector;
      e.sectorCount = spc;
      out.push_back(e);
    }
  }
  return out.empty() ? FALSE : TRUE;
}

namespace {

BOOL FileDataRuns(PartInfo& source, DWORD index, RunExtentList& out) {
  if (index == 0 || index >= source.NextIndex()) return FALSE;
  FileInfo* file = source.GetFile(index, TRUE);
  // An empty name is a file's like any other (it is written as "_"); a record without one is no file.
  if (!file || file->index != index || (file->flags & FILE_HIDDEN) || !file->name) return FALSE;

  out.unitSectors = 0;
  out.bridgedFrom = 0;
  out.guessedFrom = 0;
  out.clusterSectors = 0;
  out.chainBroken = false;
  out.heldBy = ClusterHolder::Nobody;
  out.heldFrom = 0;
  if (file->flags & FILE_RUNPAIRS) {
    if (!RunPairsToExtents(*file, out)) return FALSE;
    // Compression units are read whole: a unit cut at the file's end would lose its sparse tail.
    out.unitSectors = NtfsCompressionUnitSectors(source, *file);
    const UINT64 unitBytes = out.unitSectors * SECTOR_BYTES;
    return TrimRunPairs(unitBytes ? (file->size + unitBytes - 1) / unitBytes * unitBytes : file->size, out);
  }
  if (source.fsCode == FS_NTFS) {
    // A resident file at sector 0 has no known record. Runs decoded from a record are placed
    // by it: cluster 0 of a volume at the device's start (the boot file) is sector 0.
    if ((file->flags & FILE_RESIDENT) && file->firstLba == 0) return FALSE;
    if (!GetNtfsFileExtents(source, *file, out)) return FALSE;
    out.unitSectors = NtfsCompressionUnitSectors(source, *file);
    return out.empty() ? FALSE : TRUE;
  }
  if (IsFatFs(source)) return GetFatFileExtents(source, *file, out);
  if (source.fsCode == FS_EXFAT) {
    std::vector<DWORD> clusters;
    if (!GetExfatFileClusters(source, *file, file->extraLength, clusters, file->size) || clusters.empty())
      return FALSE;
    // A deleted file ends at the first cluster another file holds now.
    ExfatGeometry g;
    if (file->IsDeleted() && GetExfatGeometry(source, g))
      CutAtHeldCluster(source, *file, false, UINT64(g.spc) * SECTOR_BYTES, clusters, out);
    if (clusters.empty()) return FALSE;
    return ExfatClustersToExtents(source, clusters, out);
  }
  // Found files and rebuilt FAT32 without a table keep device sectors; a rebuilt exFAT
  // volume keeps them relative to its first sector, as its parser lists them.
  if (source.fsCode == FS_FOUNDFILES || source.fsCode == FS_FAT32_REBUILT)
    return SingleExtent(file->firstLba, file->size, out);
  if (source.fsCode == FS_EXFAT_REBUILT)
    return SingleExtent(source.firstSector + file->firstLba, file->size, out);
  return FALSE;
}

}  // namespace

BOOL GetFileDataRuns(PartInfo& source, DWORD index, RunExtentList& out, bool* outside) {
  out.clear();
  if (outside) *outside = false;
  if (!FileDataRuns(source, index, out)) return FALSE;
  // A damaged record or chain may name clusters past its volume or more than it holds: nothing
  // of that is read, so no file is written longer than its volume whatever its size says.
  if (source.fsCode == FS_NTFS || source.fsCode == FS_EXFAT || IsFatFs(source) ||
      source.fsCode == FS_FAT32_REBUILT) {
    ClipExtentsToVolume(source, out);
    // Sectors another volume holds now have its bytes: the file stops before them.
    if (source.takenSectors && !ClipExtentsOffTaken(*source.takenSectors, out) && outside) *outside = true;
  }
  return out.empty() ? FALSE : TRUE;
}

BOOL GetFileExtents(DWORD id, DWORD index, RunExtentList& out, DWORD* sourceOut, bool* outside) {
  out.clear();
  FileStore& store = TheFileStore();
  auto guard = store.Lock();
  DWORD sourceId = id;
  DWORD fileIndex = index;
  if (IsViewId(id)) {
    if ((id & 0xFFFF) >= STORE_VIEW_COUNT || index == 0) return FALSE;
    const ClassifyNode* node = store.GetViewNode(id, index);
    if (!node) return FALSE;
    sourceId = node->sourceId;
    fileIndex = node->fileIndex;
  }
  if (sourceId >= store.SourceCount() || !store.GetFile(sourceId, fileIndex)) return FALSE;
  PartInfo* source = store.SourceRecord(sourceId);
  if (!source) return FALSE;
  if (sourceOut) *sourceOut = sourceId;
  // The copy shares the file table; the parsers may cache run lists in the record.
  PartInfo copy = *source;
  return GetFileDataRuns(copy, fileIndex, out, outside);
}

namespace {

// Bytes of the units that hold data, each counted whole as it decompresses, up to size.
UINT64 StoredUnitBytes(const RunExtentList& runs, UINT64 size) {
  const UINT64 unitBytes = runs.unitSectors * SECTOR_BYTES;
  CompressionUnitWalker walker(runs);
  CompressionUnit unit;
  UINT64 at = 0, stored = 0;
  for (; at < size && walker.Next(unit); at += unitBytes)
    if (unit.storage != UnitStorage::Sparse) stored += std::min(unitBytes, size - at);
  // Runs that end before the size name no holes after them: what is missing counts whole.
  return at < size ? stored + (size - at) : stored;
}

UINT64 StoredExtentBytes(const RunExtentList& runs, UINT64 size) {
  UINT64 at = 0, stored = 0;
  for (size_t i = 0; i < runs.size() && at < size; ++i) {
    const UINT64 n = std::min(runs[i].sectorCount * SECTOR_BYTES, size - at);
    if (!IsSparseExtent(runs[i])) stored += n;
    at += n;
  }
  return stored + (size - at);
}

}  // namespace

UINT64 FileTargetBytes(const PartInfo& source, const FileInfo& file) {
  RunExtentList runs;
  if (file.flags & FILE_RUNPAIRS) {
    if (!RunPairsToExtents(file, runs)) return file.size;
  } else if (source.fsCode != FS_NTFS || (file.flags & (FILE_RESIDENT | FILE_ATTRLIST_RUNS)) ||
             !ResolveRunLbas(source, file.extra, file.extraLength, runs)) {
    return file.size;
  }
  runs.unitSectors = NtfsCompressionUnitSectors(source, file);
  return runs.unitSectors ? StoredUnitBytes(runs, file.size) : StoredExtentBytes(runs, file.size);
}

UINT64 ReadResidentData(DeviceHandle& device, BYTE* dst, UINT64 recordSector, UINT64 offset, DWORD limit) {
  if (!dst) return 0;
  BYTE record[MFT_RECORD_MAX_BYTES];
  if (!ReadMftRecords(device, record, recordSector, 1)) return 0;
  if (std::memcmp(record, "FILE", 4) != 0) return 0;
  // A volume with larger sectors has records of 2048 or 4096 bytes; the record says how large it is.
  size_t recordBytes = MFT_RECORD_SIZE;
  const DWORD allocated = Le32(record + 28);
  if (allocated > MFT_RECORD_SIZE && IsMftRecordSize(allocated)) {
    recordBytes = allocated;
    if (!ReadMftRecords(device, record, recordSector, 1, recordBytes)) return 0;
  }
  size_t pos = Le16(record + 20);
  while (pos + 16 <= recordBytes) {
    const DWORD type = Le32(record + pos);
    if (type == 0 || type == 0xFFFFFFFF) return 0;
    if (type == 0x80) {
      // The value length and offset sit at 16 and 20: the header must hold 24 bytes.
      if (pos + 24 > recordBytes) return 0;
      const UINT64 length = Le32(record + pos + 16);
      const UINT64 valueOffset = Le16(record + pos + 20);
      if (length == 0 || pos + valueOffset + length > recordBytes) return 0;
      if (offset >= length) return 0;
      const UINT64 n = std::min<UINT64>(length - offset, limit);
      std::memcpy(dst, record + pos + valueOffset + offset, size_t(n));
      return n;
    }
    const DWORD length = Le32(record + pos + 4);
    if (length == 0 || length > recordBytes) return 0;
    pos += length;
  }
  return 0;
}

UINT64 ReadRunData(DeviceHandle& device, const RunExtentList& extents, UINT64 offset, BYTE* dst,
                   UINT64 count) {
  if (!dst || count == 0) return 0;
  std::vector<BYTE> piece(size_t(READ_PIECE_SECTORS) * 512);
  UINT64 delivered = 0;
  UINT64 extentStart = 0;
  bool first = true;
  for (const RunExtent& e : extents) {
    const UINT64 extentBytes = e.sectorCount * 512;
    if (extentStart + extentBytes <= offset) {
      extentStart += extentBytes;
      continue;
    }
    UINT64 sector = e.firstSector;
    UINT64 sectors = e.sectorCount;
    UINT64 skip = 0;
    if (first) {
      const UINT64 into = offset - extentStart;
      sector += into / 512;
      sectors -= into / 512;
      skip = offset % 512;
      sectors = std::min(sectors, (count + skip + 511) / 512);
      first = false;
    } else {
      sectors = std::min(sectors, (count - delivered + 511) / 512);
    }
    while (sectors > 0 && delivered < count) {
      const DWORD n = DWORD(std::min<UINT64>(sectors, READ_PIECE_SECTORS));
      if (!ReadSectorsRetry(device, piece.data(), sector, n)) {
        device.gaveUp = 1;
        return delivered;
      }
      const UINT64 avail = UINT64(n) * 512 - skip;
      const UINT64 take = std::min(avail, count - delivered);
      std::memcpy(dst + delivered, piece.data() + skip, size_t(take));
      delivered += take;
      skip = 0;
      sector += n;
      sectors -= n;
    }
    if (delivered >= count) break;
    extentStart += extentBytes;
  }
  return delivered;
}

UINT64 ReadFileData(DeviceHandle& device, const FileInfo& file, const RunExtentList& extents, UINT64 offset,
                    BYTE* dst, UINT64 count) {
  if (!dst || count > READ_FILE_DATA_MAX) return 0;
  if (file.flags & FILE_RESIDENT) return ReadResidentData(device, dst, file.firstLba, offset, DWORD(count));
  if (extents.unitSectors) return ReadCompressedData(device, extents, file.size, offset, dst, count);
  return ReadRunData(device, extents, offset, dst, count);
}

UINT64 ReadFoundFileData(DWORD id, DWORD index, BYTE* dst, UINT64 count) {
  if (!dst || count > READ_FILE_DATA_MAX) return 0;
  RunExtentList extents;
  DWORD sourceId = 0;
  if (!GetFileExtents(id, index, extents, &sourceId)) return 0;
  FileInfo copy;
  {
    FileStore& store = TheFileStore();
    auto guard = store.Lock();
    const FileInfo* file = store.ResolveEntry(id, index);
    if (!file) return 0;
    copy.flags = file->flags;
    copy.firstLba = file->firstLba;
    copy.size = file->size;
  }
  VolumeDevices devices(TheFileStore().ScanMedium(), false);
  DeviceHandle* device = devices.ForSource(sourceId);
  return device ? ReadFileData(*device, copy, extents, 0, dst, count) : 0;
}

bool FoundFileHeld(DWORD id, DWORD index, UINT64* ownBytes) {
  RunExtentList extents;
  // A file cut to nothing at a held first cluster has no extents: the holder is still noted.
  GetFileExtents(id, index, extents);
  if (extents.heldBy == ClusterHolder::Nobody) return false;
  if (ownBytes) *ownBytes = extents.heldFrom;
  return true;
}

DWORD ReadPartitionFileHead(const PartInfo& partition, const FileInfo& file, BYTE* buffer, DWORD size) {
  if (!buffer || size == 0) return 0;
  PartInfo copy = partition;
  RunExtentList extents;
  if (!GetFileDataRuns(copy, file.index, extents)) return 0;
  DeviceHandle device;
  if (!OpenDevice(partition, device)) return 0;
  const UINT64 want = std::min<UINT64>(size, file.size);
  const UINT64 n = ReadFileData(device, file, extents, 0, buffer, want);
  CloseDevice(device);
  return DWORD(n);
}

void InstallFoundDataReaders() { SetRecycleFileReader(&ReadPartitionFileHead); }
