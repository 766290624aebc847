// The entry functions of the file-system fuzz targets. The libFuzzer targets in this folder call
// them, and the normal test suite replays the seed corpora through the same functions.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "parsefilesystem/bootsector.h"
#include "parsefilesystem/indxhit.h"
#include "parsefilesystem/logfile.h"
#include "parsefilesystem/lznt1.h"
#include "parsefilesystem/ntfscompression.h"
#include "parsefilesystem/ntfsscanlists.h"
#include "parsefilesystem/parsentfs.h"
#include "parsefilesystem/runlist.h"
#include "parsefilesystem/usnjournal.h"

namespace fsfuzz {

// Run lists: decoding and sector placement with the first byte as the cluster size, then the
// bound by an 8 MiB volume: what is kept is a prefix of the runs, its stored runs inside the
// volume and together no longer than it (holes are bounded by nothing here).
inline int RunList(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const auto runs = DecodeDataRuns(data + 1, size - 1);
  if (runs.size() > size) __builtin_trap();  // at most one run per byte
  PartInfo part;
  part.bootSector[13] = data[0];
  part.firstSector = 2048;
  part.sectorCount = 16384;
  part.fsCode = FS_NTFS;
  RunExtentList out;
  ResolveRunLbas(part, data + 1, size - 1, out);
  const RunExtentList resolved = out;
  const bool whole = ClipExtentsToVolume(part, out);
  if (out.size() > resolved.size() || (whole && out.size() != resolved.size())) __builtin_trap();
  UINT64 named = 0;
  for (size_t i = 0; i < out.size(); ++i) {
    const RunExtent& e = out[i];
    if (e.firstSector != resolved[i].firstSector || e.sectorCount > resolved[i].sectorCount) __builtin_trap();
    if (e.clusterDelta == RUN_SPARSE_DELTA || e.firstSector >= RUN_SPARSE_FIRST_SECTOR) continue;
    named += e.sectorCount;
    if (e.firstSector < part.firstSector ||
        e.firstSector + e.sectorCount > part.firstSector + part.sectorCount)
      __builtin_trap();
  }
  if (named > part.sectorCount) __builtin_trap();
  // As compression units: a cut never leaves part of a unit.
  RunExtentList units = resolved;
  units.unitSectors = NTFS_COMPRESSION_UNIT_CLUSTERS * PartClusterSectors(part);
  if (units.unitSectors && !ClipExtentsToVolume(part, units)) {
    UINT64 kept = 0;
    for (const RunExtent& e : units) kept += e.sectorCount;
    if (kept % units.unitSectors != 0 || units.size() > out.size()) __builtin_trap();
  }
  return 0;
}

// LZNT1 chunks: decompressed into a unit whose length the first two bytes give, with guard bytes
// after it that must stay; then the same bytes as one compressed unit's stored sectors.
inline int Lznt1(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const size_t unitBytes = (size_t(data[0]) | (size_t(data[1] & 0x7F) << 8)) + 1;  // up to 32 KiB
  constexpr size_t kGuard = 64;
  std::vector<BYTE> out(unitBytes + kGuard, 0xA5);
  Lznt1Decompress(data + 2, size - 2, out.data(), unitBytes);
  for (size_t i = unitBytes; i < out.size(); ++i)
    if (out[i] != 0xA5) __builtin_trap();
  CompressionUnit unit;
  unit.storage = UnitStorage::Compressed;
  unit.storedSectors = (size - 2) / SECTOR_BYTES;
  std::vector<BYTE> stored(data + 2, data + 2 + unit.storedSectors * SECTOR_BYTES);
  ExpandCompressionUnit(unit, stored.data(), out.data(), unitBytes);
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
  // The same bytes as a record of a volume with 2048- or 4096-byte records, in a buffer of
  // exactly that.
  for (const size_t bytes : {size_t(2048), size_t(MFT_RECORD_MAX_BYTES)}) {
    std::vector<BYTE> large(bytes, 0);
    std::memcpy(large.data(), data + 1, size - 1 < large.size() ? size - 1 : large.size());
    if (ParseFileRecordHit(hit, large.data(), large.size()) && hit.recordBytes != bytes) __builtin_trap();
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

// Log pages: the page walk (carried records, resynchronisation), the bitmap merge and the
// decoding must end and stay inside the input, whatever the lengths say; then the replay.
inline int LogPages(const uint8_t* data, size_t size) {
  std::vector<BYTE> log(data, data + size);
  auto records = SplitLogPages(log.data(), log.size());
  for (const LogRecordCopy& r : records)
    if (r.bytes.size() > 2 * LOG_PAGE_BYTES) __builtin_trap();
  LogDecodeContext context{size % 3 ? 4096u : 1024u, 2048, {{800, 8}}};
  if (size % 5 == 0) context.recordBytes = MFT_RECORD_MAX_BYTES;
  if (size % 7 == 0) context.recordBytes = 2048;
  MergeBitmapChanges(records, context.clusterBytes);
  const std::vector<LogFileFact> facts = DecodeLogRecords(records, context);
  for (const LogFileFact& f : facts)
    if (!f.runs.empty() && f.kind != LogFileFact::kRunBytes && f.runs.size() != 8 && f.runs.size() != 16)
      __builtin_trap();  // an encoded single run is 8 or 16 bytes
  PartInfo part;
  part.firstSector = 2048;
  part.sectorCount = 1 << 20;
  part.bootSector[13] = 8;
  part.AddStandardFolders();
  ApplyLogEvidence(part, facts);
  part.FreeFiles();
  return 0;
}

// Log replay over a small table, both made from the input: the first 64 bytes give the table
// (records 6-37: kind and parent), every following 16 bytes one fact or one journal delete,
// merged into the facts as the analysis does. Parent cycles, folders naming each other and runs
// of any shape must end, stay in bounds and leak nothing.
inline int LogReplay(const uint8_t* data, size_t size) {
  static const char16_t* const names[] = {u"a.txt", u"b.jpg", u"$Extend", u"Docs",
                                          u"A.TXT", u"$I30",  u"c",       u"x.doc"};
  PartInfo part;
  part.firstSector = 2048;
  part.sectorCount = 1 << 16;
  part.bootSector[13] = 8;
  part.AddStandardFolders();
  const size_t tableBytes = size < 64 ? size : 64;
  for (size_t i = 0; i + 1 < tableBytes; i += 2) {
    FileInfo f;
    f.index = DWORD(6 + i / 2);
    f.parent = data[i + 1] % 40;
    f.flags = WORD((data[i] & 3) << 3);  // deleted file, file, deleted folder, folder
    const char16_t* name = names[(data[i] >> 2) % 8];
    f.name = DuplicateFileName(name, FileNameLength(name));
    f.size = data[i] & 0x80 ? 0 : 5000;
    if (part.AddFile(f, FALSE) == 0) FreeFileInfo(&f);
  }
  std::vector<LogFileFact> facts;
  std::vector<UsnDelete> deletes;
  for (size_t at = 64; at + 16 <= size; at += 16) {
    const uint8_t* d = data + at;
    const unsigned pick = d[0] % 14;
    if (pick == 12) {
      UsnDelete u;
      u.record = d[3] % 48;
      u.parent = d[4] % 48;
      u.usn = d[13];
      u.attributes = (d[7] & 1 ? 0x10 : 0) | (d[7] & 2 ? 0x20 : 0);
      u.name = names[d[5] % 8];
      deletes.push_back(std::move(u));
      continue;
    }
    LogFileFact f;
    f.kind = LogFileFact::Kind(2 + (pick == 13 ? 12 : pick));
    f.lsn = d[1];
    f.previousLsn = d[2];
    f.record = d[3] % 48;
    f.parent = d[4] % 48;
    f.name = d[5] & 0x80 ? std::u16string() : std::u16string(names[d[5] % 8]);
    f.nameSpace = d[6] % 4;
    f.attributes = d[7] & 1 ? 0x10000000 : 0;
    f.size = d[8] * 1000;
    f.attributeOffset = d[9];
    f.firstLba = d[10] ? 2048 + d[10] * 8u : 0;
    f.runs.assign(d + 11, d + 11 + d[11] % 6);
    if (f.kind == LogFileFact::kRecordImage) f.image.assign(MFT_RECORD_BYTES, d[12]);
    f.usn = d[13];
    facts.push_back(std::move(f));
  }
  AssignRangeRecordNumbers(facts);
  SortUsnDeletes(deletes);
  const size_t merged = MergeUsnDeletes(deletes, facts);
  size_t flagged = 0;
  for (const UsnDelete& u : deletes) flagged += u.merged;
  if (merged != flagged) __builtin_trap();
  ApplyLogEvidence(part, facts);
  AddUsnDeleteFiles(part, deletes);
  for (DWORD i = 0; i < part.NextIndex(); ++i)
    if (const FileInfo* f = part.GetFile(i, TRUE);
        f && f->index == i && f->parent >= part.NextIndex() && f->parent >= 48)
      __builtin_trap();  // a parent out of nowhere
  part.FreeFiles();
  return 0;
}

}  // namespace fsfuzz
