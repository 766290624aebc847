// Everything one deep scan keeps while it runs and after it: where it reads, what it has read,
// the records it filed and the carving state. It lives on the scan's job, so a new scan starts
// from nothing and two scans never share it.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/wintypes.h"
#include "scan/candidate.h"
#include "scan/scanrange.h"
#include "scan/sectorinfo.h"
#include "scan/signature.h"

// Per sector of the source, how far it is filled (0 empty; n = words up to the last non-zero
// 16-bit word, 256 stored as 255). Kept only for mid-sized sources.
struct SectorFillMapT {
  std::vector<BYTE> map;
  UINT64 firstSector = 0;
  UINT64 sectorCount = 0;
};

// The found MFT records of one scan block (copies sharing the scan's payloads).
struct FileHitChunk {
  UINT64 sector = 0;  // the block's first sector
  SectorInfoVector hits;
};

struct ScanRun {
  ScanBlockMapT blockMap;
  // Aligned to 16,384 sectors; a block is inside when start <= its first sector <= end.
  std::atomic<UINT64> rangeStart{0};
  std::atomic<UINT64> rangeEnd{0};
  // The first sector after the scanned source; 0 when not known (a loaded scan).
  std::atomic<UINT64> sourceEnd{0};
  std::atomic<UINT64> cursor{0};
  // Cluster geometry of a deleted-files scan; 0 when unknown (reset at every range set-up).
  std::vector<BYTE> clusterAllocMap;
  std::atomic<DWORD> clusterSectors{0};
  std::atomic<UINT64> dataStart{0};
  ReadRequests requests;
  // The eight-slot ring the reader fills and the consumer empties (scan/deepscan.cpp), and 1
  // once the reader loop has ended (also when it could not open the device).
  std::shared_ptr<class ReadRing> ring;
  std::atomic<DWORD> readerFinished{0};
  ScanReadCounts readCounts;
  // The count the status panel shows, sectors to scan and done, as the consumer last counted
  // them (0 to scan: not counted yet); a save lists the same figure.
  std::atomic<UINT64> countToScan{0};
  std::atomic<UINT64> countDone{0};
  void NoteCount(UINT64 toScan, UINT64 done) {
    countDone.store(done);
    countToScan.store(toScan);
  }

  // The records: one list per 8 MiB block of the device, and the video records in the order found.
  SectorInfoTableT records;
  SectorInfoVector videos;
  // Held by the scan's threads while they file a block's finds (records, videos, index-record
  // files, the block marked handled) or replay a loaded save's, and by a save while it copies
  // them: a pause stops the reads, not the analysis of blocks already read, so without it a save
  // could copy a block half filed.
  std::timed_mutex workLock;
  SectorFillMapT fillMap;
  // First sectors of the volumes parsed so far in this run.
  std::vector<UINT64> knownPartStarts;
  // MFT records of blocks whose run of neighbours with records is not complete yet, by block
  // first sector (scan/ntfsscanchunks.h); the consumer's alone.
  std::map<UINT64, FileHitChunk> fileHitChunks;
  // Whether this scan looks for FAT directory sectors.
  bool fatDirSearch = false;
  SignatureMatchState match;
  CarveState carve;
  // The walk of an MTS fragment scan (scan/mtsscan.cpp).
  std::shared_ptr<struct MtsScanState> mts;

  // The first sector after the scanned data: nothing past it will come in this scan.
  UINT64 DataEnd() const;
};
