// The entry functions of the file-system fuzz targets. The libFuzzer targets in this folder call
// them, and the normal test suite replays the seed corpora through the same functions.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "parsefilesystem/bootsector.h"
#include "parsefilesystem/indxhit.h"
#include "parsefilesystem/logfile.h"
#include "parsefilesystem/parsentfs.h"
#include "parsefilesystem/runlist.h"
#include "parsefilesystem/scanhooks.h"
#include "parsefilesystem/usnjournal.h"

namespace fsfuzz {

// Run lists: decoding and sector placement with the first byte as the cluster size.
inline int RunList(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const auto runs = DecodeDataRuns(data + 1, size - 1);
  if (runs.size() > size) __builtin_trap();  // at most one run per byte
  PartInfo part;
  part.bootSector[13] = data[0];
  part.firstSector = 2048;
  RunExtentList out;
  ResolveRunLbas(part, data + 1, size - 1, out);
  return 0;
}

// Boot sectors: the four tests, the classifier, and the confirmations over the input as a disk.
inline int BootSector(const uint8_t* data, size_t size) {
  std::vector<BYTE> sector(512, 0);
  std::memcpy(sector.data(), data, size < 512 ? size : 512);
  IsNtfsBootSector(sector.data());
  IsFat16BootSector(sector.data());
  IsFat32BootSector(sector.data());
  IsExfatBootSector(sector.data());
  BYTE kind;
  GetKeyInfoKind(sector.data(), &kind, 0, false);
  GetKeyInfoKind(sector.data(), &kind, 1, true);
  std::vector<uint8_t> disk(data, data + (size < (1u << 20) ? size : (1u << 20)));
  disk.resize(disk.size() < 65536 ? 65536 : disk.size());
  DeviceHandle device;
  OpenMemoryDevice(disk, u"fuzz", device);
  PartInfo part;
  FindPartFromBootSector(device, sector.data(), 0, part);
  PartInfo diskRecord;
  PartInfo probed;
  MakeNtfsPartInfo(diskRecord, device, sector.data(), 0, disk.size() / 512, probed);
  MakeFatPartInfo(diskRecord, device, sector.data(), 0, disk.size() / 512, probed);
  MakeExfatPartInfo(diskRecord, device, sector.data(), 0, disk.size() / 512, probed);
  CloseDevice(device);
  return 0;
}

// MFT records: the record parser with a record end taken from the input, and the scan payload.
inline int MftRecord(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const size_t end = 56 + (size_t(data[0]) << 2) % (1024 - 56 + 1);
  std::vector<BYTE> record(1024, 0);
  std::memcpy(record.data(), data + 1, size - 1 < 1024 ? size - 1 : 1024);
  // Only the bytes up to the record end exist: the parser must not look further.
  std::vector<BYTE> exact(record.begin(), record.begin() + end);
  PartInfo part;
  part.bootSector[13] = 8;
  FileInfo out;
  std::vector<BYTE> baseRuns;
  if (ParseFileRecord(part, exact.data(), exact.size(), out, &baseRuns)) FreeFileInfo(&out);
  FileRecordHit hit;
  if (ParseFileRecordHit(hit, record.data())) {
    FileInfo built;
    if (BuildFileInfoFromHit(KEY_FILE_RECORD, 100, hit, part, built)) FreeFileInfo(&built);
  }
  return 0;
}

// Index blocks the scan finds: the update-sequence check, then the entry and slack walks, with
// and without the fix-up.
inline int IndxBlock(const uint8_t* data, size_t size) {
  std::vector<BYTE> block(INDX_BLOCK_BYTES, 0), fixed(INDX_BLOCK_BYTES, 0);
  std::memcpy(block.data(), data, size < INDX_BLOCK_BYTES ? size : INDX_BLOCK_BYTES);
  if (FixupIndxBlock(block.data(), fixed.data())) ParseIndxHit(fixed.data());
  ParseIndxHit(block.data());
  ResetNtfsScanLists();
  return 0;
}

// Journal bytes: the record walk must end and read nothing past the input.
inline int UsnJournal(const uint8_t* data, size_t size) {
  std::vector<BYTE> bytes(data, data + size);
  std::vector<UsnDelete> out;
  ParseUsnDeletes(bytes.data(), bytes.size(), out);
  if (out.size() > size / 64) __builtin_trap();  // a record takes at least 64 bytes
  return 0;
}

// Log pages: the page walk (carried records, resynchronisation) and the decoding must end and
// stay inside the input, whatever the lengths say.
inline int LogPages(const uint8_t* data, size_t size) {
  std::vector<BYTE> log(data, data + size);
  const auto records = SplitLogPages(log.data(), log.size());
  for (const LogRecordCopy& r : records)
    if (r.bytes.size() > 2 * LOG_PAGE_BYTES) __builtin_trap();
  DecodeLogRecords(records, LogDecodeContext{4096, 0, {}});
  return 0;
}

}  // namespace fsfuzz
