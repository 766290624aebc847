// Entry functions of the whole-volume fuzz targets: the FAT, exFAT and NTFS parsers over an image,
// and the partition-table walk over a disk. An input is a sparse image, so a tool-made volume
// fits in a small seed:
//   u32 sectors of the image, then chunks { u32 first sector, u16 sector count, count x 512 bytes }
// (little-endian); sectors no chunk names are zero, a cut-short chunk keeps the bytes it has.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "core/cfgtable.h"
#include "core/config.h"
#include "parsefilesystem/fatchain.h"
#include "parsefilesystem/ntfsscanlists.h"
#include "parsefilesystem/parseexfat.h"
#include "parsefilesystem/parsentfs.h"
#include "parsefilesystem/parttable.h"
#include "sources/device.h"

namespace volumefuzz {

constexpr UINT64 kMaxVolumeSectors = UINT64(1) << 17;  // 64 MiB, sparse
constexpr UINT64 kMaxDiskSectors = UINT64(1) << 21;    // 1 GiB, sparse: tables only
constexpr size_t kMaxListedFiles = 64;                 // files whose extents are read back

struct SparseChunk {
  UINT64 first;
  std::vector<uint8_t> bytes;
};

// The image's sector count (at least 1, at most the cap) and its chunks.
inline UINT64 DecodeSparseImage(const uint8_t* data, size_t size, UINT64 maxSectors,
                                std::vector<SparseChunk>& chunks) {
  if (size < 4) return 0;
  UINT64 sectors = Le32(data);
  if (sectors == 0) sectors = 1;
  if (sectors > maxSectors) sectors = maxSectors;
  for (size_t at = 4; at + 6 <= size;) {
    const UINT64 first = Le32(data + at);
    const size_t bytes = std::min<size_t>(size_t(Le16(data + at + 4)) * 512, size - at - 6);
    at += 6;
    if (first < sectors) {
      const size_t room = size_t(std::min<UINT64>(bytes, (sectors - first) * 512));
      chunks.push_back({first, std::vector<uint8_t>(data + at, data + at + room)});
    }
    at += bytes;
  }
  return sectors;
}

// The image in an anonymous memory file (sparse, so large zero areas cost nothing), opened by
// path like an image file on disk.
class MemoryImage {
 public:
  MemoryImage(const uint8_t* data, size_t size, UINT64 maxSectors) {
    std::vector<SparseChunk> chunks;
    sectors_ = DecodeSparseImage(data, size, maxSectors, chunks);
    if (sectors_ == 0) return;
    fd_ = memfd_create("volumefuzz", 0);
    if (fd_ < 0 || ftruncate(fd_, off_t(sectors_ * 512)) != 0) return;
    for (const SparseChunk& c : chunks)
      if (pwrite(fd_, c.bytes.data(), c.bytes.size(), off_t(c.first * 512)) != ssize_t(c.bytes.size()))
        return;
    path_ = "/proc/self/fd/" + std::to_string(fd_);
  }
  ~MemoryImage() {
    if (fd_ >= 0) close(fd_);
  }
  MemoryImage(const MemoryImage&) = delete;
  MemoryImage& operator=(const MemoryImage&) = delete;
  bool Ok() const { return !path_.empty(); }
  UINT64 Sectors() const { return sectors_; }

  // A volume source over the whole image.
  PartInfo Volume(DWORD fsCode) const {
    PartInfo part;
    part.devicePath = CString::FromUtf8(path_);
    part.kind = PART_KIND_IMAGE;
    part.fsCode = fsCode;
    part.deviceSectors = sectors_;
    part.sectorCount = sectors_;
    if (pread(fd_, part.bootSector, 512, 0) != 512) std::memset(part.bootSector, 0, 512);
    return part;
  }

 private:
  int fd_ = -1;
  UINT64 sectors_ = 0;
  std::string path_;
};

// Lists the volume, reads the extents of the first files, frees the table.
template <typename Extents>
int ParseVolume(const uint8_t* data, size_t size, DWORD fsCode, BOOL (*parse)(ScanState*, PartInfo&),
                Extents extents) {
  MemoryImage image(data, size, kMaxVolumeSectors);
  if (!image.Ok()) return 0;
  SoftCfgLoaded = TRUE;
  SetCfgValue(SoftCfgTable, u"Default-ParseFileSys:", u"1");
  ResetParsedFatLbas();
  ResetNtfsScanLists();
  PartInfo part = image.Volume(fsCode);
  if (fsCode == FS_FAT16 && std::memcmp(part.bootSector + 82, "FAT32", 5) == 0) part.fsCode = FS_FAT32;
  ScanState state{SCAN_RUNNING};
  parse(&state, part);
  size_t read = 0;
  for (DWORD i = ROOT_FOLDER_INDEX + 1; i < part.NextIndex() && read < kMaxListedFiles; ++i) {
    const FileInfo* f = part.GetFile(i, TRUE);
    if (!f || !f->name || f->index != i || !f->IsFile()) continue;
    FileInfo copy;
    if (!copy.CopyFrom(f)) continue;
    extents(part, copy);
    FreeFileInfo(&copy);
    ++read;
  }
  part.FreeFiles();
  return 0;
}

// FAT16, or FAT32 when the boot sector says so.
inline int FatVolume(const uint8_t* data, size_t size) {
  auto parse = [](ScanState* state, PartInfo& part) { return ParseFat(state, part); };
  return ParseVolume(data, size, FS_FAT16, parse, [](PartInfo& part, FileInfo& f) {
    RunExtentList runs;
    GetFatFileExtents(part, f, runs);
  });
}

inline int ExfatVolume(const uint8_t* data, size_t size) {
  auto parse = [](ScanState* state, PartInfo& part) { return ParseExfat(state, part); };
  return ParseVolume(data, size, FS_EXFAT, parse, [](PartInfo& part, FileInfo& f) {
    RunExtentList runs;
    GetExfatFileExtents(part, f, runs);
  });
}

inline int NtfsVolume(const uint8_t* data, size_t size) {
  auto parse = [](ScanState* state, PartInfo& part) { return ParseNtfs(state, part, IndexEntries::Skip); };
  return ParseVolume(data, size, FS_NTFS, parse, [](PartInfo& part, FileInfo& f) {
    RunExtentList runs;
    GetNtfsFileExtents(part, f, runs);
    std::vector<BYTE> bytes;
    if (f.size <= 65536) ReadNtfsFileData(nullptr, part, f, f.size, bytes);
  });
}

// A disk: the MBR walk with its EBR chain and the GPT entries, each over the whole disk after
// sector 0 as free space, then the extended chain walked from every table entry.
inline int PartitionTables(const uint8_t* data, size_t size) {
  MemoryImage image(data, size, kMaxDiskSectors);
  if (!image.Ok()) return 0;
  PartInfo disk = image.Volume(0);
  disk.kind = PART_KIND_DISK;
  DeviceHandle device;
  if (!OpenDevice(disk, device)) return 0;
  // The disk may claim more than the image holds: sectors past it read as zeros.
  disk.sectorCount =
      std::max<UINT64>(image.Sectors(), Le32(disk.bootSector + 454) + UINT64(Le32(disk.bootSector + 458)));
  PartInfo range = disk;
  range.firstSector = 1;
  range.sectorCount = disk.sectorCount - 1;
  range.kind = PART_KIND_RAWRANGE;
  for (auto find : {FindMbrLostParts, FindGptLostParts}) {
    PartInfoVector freeRanges{range}, out;
    find(disk, device, freeRanges, out);
  }
  for (int k = 0; k < 4; ++k) {
    PartInfoVector found;
    WalkPartTable(disk, device, Le32(disk.bootSector + 446 + 16 * k + 8),
                  Le32(disk.bootSector + 446 + 16 * k + 8), found);
  }
  CloseDevice(device);
  return 0;
}

}  // namespace volumefuzz
