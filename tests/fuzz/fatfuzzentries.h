// Entry functions of the FAT directory and exFAT entry-set fuzz targets. The libFuzzer targets
// call them, and the normal test suite replays their seed corpora through them.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "parsefilesystem/exfatrebuild.h"
#include "parsefilesystem/parseexfat.h"
#include "parsefilesystem/parsefat.h"

namespace fatfuzz {

// A FAT directory buffer: the sector test, the long-name reader at every entry, and the listing
// into a file table (FAT16 or FAT32 by the first byte).
inline int FatDirectory(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const size_t bytes = size - 1;
  std::vector<BYTE> buffer(data + 1, data + size);  // exactly the input: no slack to hide over-reads
  IsFatDirSector(buffer.data(), bytes);
  for (size_t at = 0; at + 32 <= bytes; at += 32) {
    std::u16string name;
    DWORD pieces = 0;
    ReadLongNameChain(buffer.data(), bytes, at, name, pieces);
  }
  PartInfo part;
  part.fsCode = (data[0] & 1) ? FS_FAT16 : FS_FAT32;
  part.bootSector[13] = BYTE(1u << (data[0] % 8));
  part.AddStandardFolders();
  ParseFatDirEntries(part, buffer.data(), bytes, ROOT_FOLDER_INDEX, data[0] & 2);
  part.FreeFiles();
  return 0;
}

// exFAT entry sets: the sector tests from a start entry taken from the input, and the listing of
// the whole buffer as a directory.
inline int ExfatEntrySets(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::vector<BYTE> sector(512, 0);
  std::memcpy(sector.data(), data + 1, size - 1 < 512 ? size - 1 : 512);
  CheckExfatEntrySets(sector.data(), data[0] % 17);
  IsExfatRootDirSector(sector.data());
  for (size_t at = 0; at < 512; at += 32) IsExfatLabelEntry(sector.data() + at);
  std::vector<BYTE> buffer(data + 1, data + size);
  PartInfo part;
  part.fsCode = FS_EXFAT;
  part.bootSector[109] = BYTE(data[0] % 20);
  PutLe32(part.bootSector + 88, 2048);
  PutLe32(part.bootSector + 92, 1000);
  part.AddStandardFolders();
  std::vector<ExfatSubDir> subDirs;
  ParseExfatDirEntries(part, buffer.data(), buffer.size(), ROOT_FOLDER_INDEX, data[0] & 1, &subDirs);
  part.FreeFiles();
  // The scan's summary of the same buffer, and its payload read back.
  ExfatEntrySet set;
  ParseExfatEntrySets(buffer.data(), buffer.size(), 0, set);
  BYTE packed[EXFAT_SET_BYTES];
  PackExfatEntrySet(set, packed);
  UnpackExfatEntrySet(packed, sizeof packed, set);
  return 0;
}

}  // namespace fatfuzz
