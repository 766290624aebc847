/*
 * Keeps the deep scan's found records, which a ScanRun holds in two places: a table with one
 * optional list per 16384-sector block, and a flat list of video records. MakeSectorInfoTable
 * builds the table empty, and it is then filled one block at a time. The file-system code removes
 * and restores file-record hits in it, the collect functions copy records out, and each record is
 * saved in a fixed 22-byte little-endian form.
 */
#include "scan/sectorinfo.h"

#include <algorithm>

#include "parsefilesystem/fsdefs.h"
#include "scan/deepscanjob.h"
#include "scan/scanrun.h"
#include "sources/device.h"

// True for the key-info kinds, taken as the closed range from KEY_MBR to KEY_GPT.
bool IsKeyInfoKind(DWORD kind) { return kind >= KEY_MBR && kind <= KEY_GPT; }

// Assigning a fresh record drops this record's reference to the payload, whose memory is freed
// only if no other copy still holds it.
void FreeSectorInfo(SectorInfo& record) { record = SectorInfo{0, 0, 0, 0, nullptr, 0}; }

void ReleaseAllSectorInfo(ScanRun& run) {
  // Destroying each block's unique_ptr frees its list and the payload references in it;
  // shrink_to_fit after clear gives back the vectors' capacity too.
  run.records.blocks.clear();
  run.records.blocks.shrink_to_fit();
  run.videos.clear();
  run.videos.shrink_to_fit();
}

void ReleaseAllSectorInfo() {
  // Does nothing when there is no current deep scan job; the local shared_ptr keeps the job alive
  // while its run is released.
  if (const std::shared_ptr<DeepScanJob> job = CurrentDeepScanJob()) ReleaseAllSectorInfo(job->run);
}

bool MakeSectorInfoTable(ScanRun& run, UINT64 deviceSectors) {
  ReleaseAllSectorInfo(run);
  // Rounds up so a partial last block still gets a list: 20000 sectors give (20000 + 16383) /
  // 16384 = 2 blocks.
  UINT64 blocks = (deviceSectors + SECTORS_PER_BLOCK - 1) / SECTORS_PER_BLOCK;
  if (blocks == 0) return false;
  // Every block starts as a null list, which means it has no records.
  run.records.blocks.resize(blocks);
  return true;
}

void FileBlockRecords(ScanRun& run, SectorInfoVector& records, UINT64 blockFirstSector) {
  // A block outside the table is ignored; the records are copied, and any list the block already
  // had is replaced.
  UINT64 index = blockFirstSector >> BLOCK_SHIFT;
  if (index >= run.records.BlockCount()) return;
  run.records.blocks[index] = std::make_unique<SectorInfoVector>(records);
}

void AppendVideoRecords(ScanRun& run, SectorInfoVector& records) {
  // Moving each record hands its payload reference to the run without touching the count; the
  // caller's vector is then emptied.
  for (SectorInfo& r : records) run.videos.push_back(std::move(r));
  records.clear();
}

void RemoveFileRecordHits(ScanRun& run, UINT64 first, UINT64 count) {
  SectorInfoTableT& table = run.records;
  // With count 0 there is no sector to remove, and end - 1 would name the sector before first.
  if (count == 0) return;
  UINT64 end = first + count;  // exclusive
  // Only the blocks the range touches are visited: first 16380 and count 10 give end 16390, so
  // blocks 0 to 1.
  UINT64 firstBlock = first >> BLOCK_SHIFT;
  UINT64 lastBlock = (end - 1) >> BLOCK_SHIFT;
  for (UINT64 b = firstBlock; b <= lastBlock && b < table.BlockCount(); ++b) {
    auto& list = table.blocks[b];
    if (!list) continue;
    std::erase_if(*list, [&](const SectorInfo& r) {
      return r.kind == KEY_FILE_RECORD && r.start >= first && r.start < end;
    });
    // An emptied list is reset to null, so a block with no records again has no list.
    if (list->empty()) list.reset();
  }
}

void RestoreFileRecordHits(ScanRun& run, const SectorInfoVector& hits) {
  SectorInfoTableT& table = run.records;
  for (const SectorInfo& hit : hits) {
    if (hit.kind != KEY_FILE_RECORD) continue;
    const UINT64 b = hit.start >> BLOCK_SHIFT;
    if (b >= table.BlockCount()) continue;
    auto& list = table.blocks[b];
    if (!list) list = std::make_unique<SectorInfoVector>();
    // The block's list stays in sector order; a record still there is not added twice.
    auto at = std::lower_bound(list->begin(), list->end(), hit.start,
                               [](const SectorInfo& r, UINT64 s) { return r.start < s; });
    // lower_bound needs the list sorted by start; the loop then looks through every record sharing
    // hit.start for one of the file-record kind.
    bool present = false;
    for (auto it = at; it != list->end() && it->start == hit.start && !present; ++it)
      present = it->kind == KEY_FILE_RECORD;
    // Inserting at the lower bound keeps the list in sector order for the next lower_bound.
    if (!present) list->insert(at, hit);
  }
}

bool FileSortedRecords(ScanRun& run, const ScanState* state, const SectorInfoVector& records) {
  // Records must be sorted by start: a block that came back in two separate runs would keep only
  // the later group, since FileBlockRecords replaces the list.
  size_t i = 0;
  while (i < records.size()) {
    // The stop flag is polled once per block group; a stop returns false with the earlier blocks
    // already filed.
    if (state && state->load() == SCAN_STOP) return false;
    UINT64 block = records[i].start >> BLOCK_SHIFT;
    size_t j = i;
    while (j < records.size() && (records[j].start >> BLOCK_SHIFT) == block) ++j;
    SectorInfoVector group(records.begin() + i, records.begin() + j);
    // block << BLOCK_SHIFT turns the index back into the block's first sector, which
    // FileBlockRecords shifts down again.
    FileBlockRecords(run, group, block << BLOCK_SHIFT);
    i = j;
  }
  return true;
}

namespace {
template <class Out>
void Collect(const SectorInfoTableT& table, Out& out, bool keyInfoOnly, const PartInfo* inside) {
  out.clear();
  const UINT64 first = inside ? inside->firstSector : 0;
  // Without inside, first and end stay 0 and are never read, because the range test below is
  // skipped.
  const UINT64 end = inside ? inside->firstSector + inside->sectorCount : 0;
  for (const auto& list : table.blocks) {
    if (!list) continue;
    for (const SectorInfo& r : *list) {
      if (keyInfoOnly && r.kind <= 219) continue;
      if (inside && (r.start < first || r.start >= end)) continue;
      out.push_back(r);
    }
  }
}
}  // namespace

void CollectSectorInfo(const ScanRun& run, SectorInfoVector& out, bool keyInfoOnly, const PartInfo* inside) {
  Collect(run.records, out, keyInfoOnly, inside);
}

void CollectScanRecords(SectorInfoVector& out, const ScanRun& run, const PartInfo& source,
                        const DeepScanParam& param) {
  out.clear();
  // last is one past the source, yet the test below keeps a record starting exactly there.
  UINT64 first = source.firstSector, last = source.firstSector + source.sectorCount;
  DWORD cluster = run.clusterSectors.load();
  UINT64 dataStart = run.dataStart.load();
  bool aligned = param.options[OPT_CLUSTER_ALIGNED] != 0;
  for (const auto& list : run.records.blocks) {
    if (!list) continue;
    for (const SectorInfo& r : *list) {
      if (r.start < first || r.start > last) continue;
      // Only file-type kinds are filtered by alignment: with dataStart 100 and cluster 8, start
      // 116 is kept (16 % 8 = 0), while 118 and 96 are dropped.
      if (r.kind < FIRST_NON_FILE_KIND && aligned && cluster != 0) {
        if (r.start < dataStart || (r.start - dataStart) % cluster != 0) continue;
      }
      out.push_back(r);
    }
  }
}

// Bytes 0 and 1 hold kind and state, 2 to 9 start, 10 to 17 size, and 18 to 21 the payload word.
void WriteSectorInfoHead(const SectorInfo& record, BYTE out[SECTOR_INFO_BYTES]) {
  out[0] = record.kind;
  out[1] = record.state;
  PutLe64(out + 2, record.start);
  PutLe64(out + 10, record.size);
  // A pointer means nothing outside the process; kind 225 keeps its number.
  PutLe32(out + 18, record.kind == KEY_DIR_ENTRY ? record.payloadValue : 0);
}

// The inverse of WriteSectorInfoHead: the result never has a payload, and payloadValue is read
// only for KEY_DIR_ENTRY and is otherwise left 0.
SectorInfo ReadSectorInfoHead(const BYTE in[SECTOR_INFO_BYTES]) {
  SectorInfo r;
  r.kind = in[0];
  r.state = in[1];
  r.start = Le64(in + 2);
  r.size = Le64(in + 10);
  if (r.kind == KEY_DIR_ENTRY) r.payloadValue = Le32(in + 18);
  return r;
}
