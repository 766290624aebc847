/*
 * Walks every sector of a scan block and does three things with it. It records the sector's fill
 * value, tries the file signatures on it, and recognises file-system structures. Signature hits
 * are checked against the block at once, and those that need more data are queued as pending
 * candidates. Each structure is filed with a payload: a copied boot sector, a parsed MFT or FAT
 * directory record, an index parent, or GPT follow-up reads. HandReadBlock runs one block in a
 * fixed order: sector walk, pending candidates, filing, marking, follow-ups, then progress. The
 * run's fill map and its list of parsed volume starts live here too.
 */
#include "scan/blockanalysis.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string_view>

#include "parsefilesystem/analysiscounts.h"
#include "parsefilesystem/bootsector.h"
#include "parsefilesystem/fsdefs.h"
#include "parsefilesystem/indxhit.h"
#include "parsefilesystem/parsentfs.h"
#include "parsefilesystem/parttable.h"
#include "scan/candidate.h"
#include "scan/deepscanjob.h"
#include "scan/endscan.h"
#include "scan/foundpayloads.h"
#include "scan/ntfsscanchunks.h"
#include "scan/parserscancalls.h"
#include "scan/scanfindings.h"
#include "scan/scanrun.h"
#include "scan/signature.h"
#include "sources/deletedsplit.h"
#include "sources/device.h"
#include "sources/filestore.h"

// A file kind (below FIRST_NON_FILE_KIND) first takes the file-hit slot, and a matching case below
// can still replace it. Kinds with no slot leave every counter unchanged.
void CountRecordKind(DeepScanProgress& k2, DWORD kind) {
  int slot = -1;
  if (kind < FIRST_NON_FILE_KIND) slot = K2_FILE_HITS;
  switch (kind) {
    case KEY_EBR:
      slot = K2_EBR;
      break;
    case KEY_NTFS_DBR:
      slot = K2_NTFS_BOOT;
      break;
    case KEY_FAT16_DBR:
    case KEY_FAT32_DBR:
      slot = K2_FAT_BOOT;
      break;
    case KEY_EXFAT_DBR:
      slot = K2_EXFAT_BOOT;
      break;
    case KEY_FILE_RECORD:
      slot = K2_FILE_RECORDS;
      break;
    case KEY_FAT_DIR:
      slot = K2_FAT_DIRS;
      break;
    case KEY_DIR_ENTRY:
      slot = K2_INDEX_RECORDS;
      break;
    case KEY_EXFAT_DIR_ENTRY:
      slot = K2_EXFAT_ENTRIES;
      break;
    default:
      break;
  }
  if (slot >= 0) ++k2.counts[slot];
}

// ---- Sector fill map ----

void MakeSectorFillMap(ScanRun& run, const PartInfo& source) {
  SectorFillMapT& m = run.fillMap;
  // The map is reset first, so any size refused below leaves an empty map. RecordSectorFill and
  // TailFill read an empty map as "no map".
  m = SectorFillMapT();
  UINT64 n = source.sectorCount;
  // Worked bounds: the mask drops the low 21 bits. A size of 0x5100000 sectors masks to 0x5000000
  // and is kept, while 0x5200000 masks to itself and is refused. So maps are made from 0x100000
  // sectors up to just below 0x5200000.
  if (n >= (UINT64(1) << 32) || n < FILL_MAP_MIN_SECTORS || (n & 0xFFE00000u) > 0x5000000u) return;
  // One byte per sector, indexed by the sector number minus firstSector.
  m.map.assign(n, 0);
  m.firstSector = source.firstSector;
  m.sectorCount = n;
}

// Returns how many 16-bit words the sector uses, counted up to its last non-zero word, capped at
// 255; an all-zero sector gives 0. Example: if the last non-zero byte is at offset 100, chunk 12
// is the last non-zero chunk. w starts at 51, drops to 50, and the result is 51.
DWORD SectorFillValue(const BYTE* sector) {
  // From the end, eight bytes at a time: most sectors end in data, empty ones are all zero.
  for (int q = 63; q >= 0; --q) {
    uint64_t v;
    std::memcpy(&v, sector + q * 8, 8);
    if (v == 0) continue;
    // Because the 8-byte chunk is non-zero, one of its four words is non-zero, so the backward
    // walk stops inside the chunk.
    int w = q * 4 + 3;
    while (sector[w * 2] == 0 && sector[w * 2 + 1] == 0) --w;
    // A value of w at 254 or 255 both give 255, so 255 means the data reaches into the last four
    // bytes.
    return w >= 255 ? 255 : DWORD(w + 1);
  }
  return 0;
}

// Takes an absolute sector number. It returns 0 both outside the map and for an all-zero sector,
// so a caller cannot tell the two apart.
DWORD RecordSectorFill(ScanRun& run, const BYTE* sector, UINT64 s) {
  SectorFillMapT& m = run.fillMap;
  if (m.map.empty() || s < m.firstSector || s - m.firstSector >= m.sectorCount) return 0;
  DWORD v = SectorFillValue(sector);
  m.map[s - m.firstSector] = BYTE(v);
  return v;
}

namespace {
// The map value of the file's last sector and the value its size predicts; false outside the map.
bool TailFill(const SectorFillMapT& m, UINT64 first, UINT64 size, DWORD* have, DWORD* expected) {
  if (m.map.empty() || size == 0) return false;
  // The index of the file's last sector: size 1000 gives first + 1, and size 1024 also gives first
  // + 1.
  UINT64 last = first + size / 512 - (size % 512 == 0 ? 1 : 0);
  if (last < m.firstSector || last - m.firstSector >= m.sectorCount) return false;
  *have = m.map[last - m.firstSector];
  DWORD rest = DWORD(size % 512);
  *expected = rest == 0 ? 255 : std::min<DWORD>((rest + 1) / 2, 255);
  return true;
}
}  // namespace

// True only when the map covers the last sector and its value equals the predicted one exactly.
bool MatchFileTailFill(const ScanRun& run, UINT64 first, UINT64 size) {
  DWORD have, expected;
  return TailFill(run.fillMap, first, size, &have, &expected) && have == expected;
}

// Lenient where MatchFileTailFill is strict: with no map data it passes. It fails only when the
// last sector holds data past where the size says the file ends. Example: size 1000 with a map
// value of 250 exceeds 244 and fails.
bool CheckFileTailFill(const ScanRun& run, UINT64 first, UINT64 size) {
  DWORD have, expected;
  if (!TailFill(run.fillMap, first, size, &have, &expected)) return true;
  return have <= expected;
}

// ---- Known partitions ----

bool IsKnownPartStart(const ScanRun& run, UINT64 firstSector) {
  const std::vector<UINT64>& known = run.knownPartStarts;
  // A linear search; NoteKnownPartStart keeps duplicates out of the list.
  return std::find(known.begin(), known.end(), firstSector) != known.end();
}

bool NoteKnownPartStart(ScanRun& run, UINT64 firstSector) {
  if (IsKnownPartStart(run, firstSector)) return false;
  run.knownPartStarts.push_back(firstSector);
  return true;
}

bool IsSubFolderSource(const PartInfo& source) {
  if (source.kind != PART_KIND_FOLDER && source.kind != PART_KIND_DESKTOP) return false;
  // Trailing slashes are dropped but a lone "/" is kept, and an empty path becomes "/". So
  // "/mnt/x/" and "/mnt/x" compare equal. The comparison is byte for byte and case-sensitive.
  auto trimmed = [](const std::string& s) -> std::string_view {
    std::string_view v(s);
    while (v.size() > 1 && v.back() == '/') v.remove_suffix(1);
    return v.empty() ? std::string_view("/") : v;
  };
  const std::string pathText = source.sourcePath.ToUtf8(), rootText = source.volumePath.ToUtf8();
  std::string_view path = trimmed(pathText), root = trimmed(rootText);
  return path != root;
}

// ---- Key info ----

namespace {

bool FileRecordPayload(const PartInfo& source, SectorInfo& rec, DWORD i, const BYTE* sector, UINT64 s) {
  // The classifier let through records of 1024, 2048 and 4096 bytes only; the record says which.
  const size_t recordBytes = MftRecordSizeOr1024(Le32(sector + 28));
  BYTE record[MFT_RECORD_MAX_BYTES];
  // Example: a 4096-byte record at sector 16382 needs sectors up to 16389, past the block's 16384,
  // so it is read from the device.
  if (i + recordBytes / SECTOR_BYTES > SECTORS_PER_BLOCK) {
    // The record crosses the block end: read it whole from the device.
    DeviceHandle h;
    if (!OpenDevice(source, h)) return false;
    BOOL ok = ReadMftRecord(h, record, s, recordBytes);
    CloseDevice(h);
    if (!ok) return false;
  } else {
    // Fix up a copy: the block itself goes on to the carving window unchanged.
    std::memcpy(record, sector, recordBytes);
    if (MftStridesCarrySequence(record, recordBytes)) ApplyMftFixup(record, recordBytes);
  }
  auto hit = std::make_shared<FileRecordHit>();
  // A record that fails to parse gets no payload. AddPartKeyInfo then files nothing for it.
  if (!ParseFileRecordHit(*hit, record, recordBytes)) return false;
  rec.payload = hit;
  return true;
}

// The parent named by the first named entry of an index record; false when the walk finds none.
bool IndxParent(const BYTE* rec, const BYTE* blockEnd, DWORD* parent) {
  size_t avail = size_t(blockEnd - rec);
  // Needs at least the header word at offset 24, which gives where the entries start.
  if (avail < 28) return false;
  size_t pos = 24 + size_t(Le32(rec + 24));
  for (;;) {
    if (pos < 24 || !InBuffer(pos, 82, avail)) return false;
    const BYTE* e = rec + pos;
    WORD flags = Le16(e + 12), length = Le16(e + 8);
    // Any flags value other than 0 or 1, or a zero length, ends the walk with no parent. A zero
    // length would otherwise loop forever.
    if ((flags != 0 && flags != 1) || length == 0) return false;
    // The first entry whose byte 80 is non-zero and byte 81 at most 3 supplies the parent, read
    // from the 32-bit value at its offset 16.
    if (e[80] != 0 && e[81] <= 3) {
      *parent = Le32(e + 16);
      return true;
    }
    pos += length;
  }
}

void GptFollowUps(ScanRun& run, const PartInfo& source) {
  DeviceHandle h;
  if (!OpenDevice(source, h)) return;
  // The entries follow the header, in the disk's own sectors.
  const UINT64 unit = TableSectorBytes(h) / SECTOR_BYTES;
  std::vector<BYTE> entries(2048);
  if (ReadSectors(h, entries.data(), 2 * unit, 4)) {
    // The 2048-byte buffer holds 16 entries of 128 bytes. An entry whose first-sector value is
    // zero is skipped.
    for (size_t e = 0; e + 128 <= entries.size(); e += 128) {
      UINT64 first = Le64(entries.data() + e + 32);
      // The entry's first sector is in table units and is scaled to 512-byte sectors. Example:
      // with unit 8, a first sector of 256 requests sector 2048. The bound keeps the product below
      // 2^48.
      if (first && first < (UINT64(1) << 48) / unit) AddReadRequest(run, first * unit);
    }
  }
  CloseDevice(h);
}

}  // namespace

// On false, records is left untouched, so the caller neither counts the structure nor looks for a
// partition there.
bool AddPartKeyInfo(ScanRun& run, const PartInfo& source, SectorInfoVector& records, DWORD i,
                    const BYTE* sector, const BYTE* blockEnd, UINT64 s, DWORD kind) {
  SectorInfo rec;
  rec.kind = BYTE(kind);
  rec.start = s;
  switch (kind) {
    case KEY_MBR:
    case KEY_EBR:
    case KEY_NTFS_DBR:
    case KEY_FAT16_DBR:
    case KEY_FAT32_DBR:
    case KEY_EXFAT_DBR: {
      auto copy = std::make_shared<SectorCopy>();
      // The 512 bytes are copied because the block's buffer goes back to the pool and will be
      // reused.
      std::memcpy(copy->data(), sector, 512);
      rec.payload = copy;
      break;
    }
    case KEY_FILE_RECORD:
      if (!FileRecordPayload(source, rec, i, sector, s)) return false;
      break;
    case KEY_DIR_ENTRY: {
      DWORD parent = 0;
      if (!IndxParent(sector, blockEnd, &parent)) return false;
      rec.payloadValue = parent;
      // The block's entries, and those its slack still holds, become files known by name.
      if (size_t(blockEnd - sector) >= INDX_BLOCK_BYTES) {
        std::vector<BYTE> fixed(INDX_BLOCK_BYTES);
        if (FixupIndxBlock(sector, fixed.data())) ParseIndxHit(fixed.data());
      }
      break;
    }
    case KEY_FAT_DIR: {
      auto info = std::make_shared<FatDirHitInfo>();
      if (!ParseFatDirSectorHit(*info, sector)) return false;
      rec.payload = info;
      break;
    }
    case KEY_GPT:
      // The GPT record is filed with no payload; its work is the read requests it adds.
      GptFollowUps(run, source);
      break;
    default:
      break;
  }
  records.push_back(std::move(rec));
  return true;
}

bool AddPartitionFromBootSector(ScanRun& run, ScanState* state, const PartInfo& cur, const BYTE* sector,
                                UINT64 s, DWORD kind) {
  // Only NTFS, FAT32 and exFAT boot sectors are used here; FAT16 and the others return false.
  if (kind != KEY_NTFS_DBR && kind != KEY_FAT32_DBR && kind != KEY_EXFAT_DBR) return false;
  if (IsSubFolderSource(cur)) return false;
  PartInfo part;
  {
    DeviceHandle h;
    if (!OpenDevice(cur, h)) return false;
    BOOL found = FindPartFromBootSector(h, sector, s, part);
    CloseDevice(h);
    if (!found) return false;
  }
  part.devicePath = cur.devicePath;
  // A start already parsed counts as success without a second parse.
  if (IsKnownPartStart(run, part.firstSector)) return true;
  // The volume must start inside the source; its last sector plus one is also accepted.
  if (part.firstSector < cur.firstSector || part.firstSector > cur.firstSector + cur.sectorCount)
    return false;
  RunFindings findings(run);
  const BOOL parsed = ParsePartFileSys(state, part, IndexEntries::Skip, &findings);
  // What the parse listed goes to the store, or is dropped with a parse that failed.
  const AnalysisHandOver handOver;
  if (!parsed) {
    // A parse cut short (a stop) keeps what it had loaded: nobody else will free it.
    part.FreeFiles();
    return false;
  }
  // The start is noted only after a successful parse, so a failed parse leaves the place open for
  // a later find.
  NoteKnownPartStart(run, part.firstSector);
  ShowPartitionWhileScanning(run, state, part);
  return true;
}

void ShowPartitionWhileScanning(ScanRun& run, ScanState* state, PartInfo& part) {
  PartInfo deleted;
  // When deleted files are split off, they become a second source added beside the partition.
  bool split = PickDeletedFiles(part, deleted);
  TheFileStore().AddPartSource(state, part, TRUE);
  if (split) TheFileStore().AddPartSource(state, deleted, TRUE);
}

// ---- The block ----

void HandNewReadData(DeepScanJob& job, DeepScanProgress& kind2, ReadBlock& block, SectorInfoVector& records) {
  ScanState* state = &job.state;
  const PartInfo& source = job.source;
  const bool showWhileScanning = job.param.options[OPT_SHOW_WHILE_SCANNING] != 0;
  const UINT64 b = block.firstSector;
  const BYTE* blockEnd = block.data + SCAN_BLOCK_BYTES;
  const CarveView view = CarveView::OneBlock(block.data, b);
  ScanRun& run = job.run;
  // These are read once per block: the map's presence and the FAT-directory search switch.
  const bool fillMap = !run.fillMap.map.empty();
  const bool fatDirs = run.fatDirSearch;
  for (DWORD i = 0; i < SECTORS_PER_BLOCK; ++i) {
    const BYTE* sector = block.data + size_t(i) * 512;
    const UINT64 s = b + i;
    if (fillMap) RecordSectorFill(run, sector, s);
    DWORD type;
    // The same sector can give both a signature record and a structure record.
    if (MatchFileSignature(sector, &type, s, run.match)) {
      Candidate c;
      c.type = type;
      c.start = s;
      DWORD r = ValidFile(c, view);
      if (r == VALID_GET_MORE) AddPendingCandidate(run, c);
      // File kinds are filed whatever their validation result, with the result kept in state.
      // Other kinds are filed only when they validate.
      if (r == VALID_OK || c.type < FIRST_NON_FILE_KIND) {
        SectorInfo rec;
        rec.kind = BYTE(c.type);
        rec.state = BYTE(r);
        rec.start = s;
        rec.size = c.size;
        rec.payload = c.payload;
        if (c.type < FIRST_NON_FILE_KIND) ++kind2.counts[K2_FILE_HITS];
        records.push_back(std::move(rec));
      }
    }
    BYTE kind;
    if (!GetKeyInfoKind(sector, &kind, s, fatDirs)) continue;
    if (!AddPartKeyInfo(run, source, records, i, sector, blockEnd, s, kind)) continue;
    CountRecordKind(kind2, kind);
    // The result is not used; a boot sector that gives no volume still stays filed as a record.
    if (showWhileScanning) AddPartitionFromBootSector(run, state, source, sector, s, kind);
  }
}

bool HandReadBlock(DeepScanJob& job, ReadBlock& block, DeepScanProgress& kind2) {
  // A failed read (BLOCK_READ_FAILED) does nothing: no records, no progress, and the block is not
  // marked handled.
  if (block.result == 0) return false;
  const bool showWhileScanning = job.param.options[OPT_SHOW_WHILE_SCANNING] != 0;
  SectorInfoVector records;
  HandNewReadData(job, kind2, block, records);
  // This runs after the sector walk, so candidates queued in this block take part in this block's
  // pending pass.
  HandPendingCandidates(job.run, block.data, block.firstSector, block.followUp, block.keep);
  FileBlockRecords(job.run, records, block.firstSector);
  job.run.blockMap.Set(block.firstSector >> BLOCK_SHIFT, BLOCK_HANDLED);
  RequestBlockFollowUps(job.run, records);
  QueueMftReads(job.run, records);
  HandBlockFileHits(job, records, block.firstSector);
  if (showWhileScanning) ShowBlockFiles(records);
  // Progress grows by a whole block, even when part of it was unreadable.
  kind2.done += SECTORS_PER_BLOCK;
  job.run.NoteCount(kind2.toScan, kind2.done);
  PublishProgress(&kind2);
  return true;
}
