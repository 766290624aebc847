// The video-atom search of a video recovery: over every scan block it files the ftyp, moov and
// mdat atom headers it meets, the places that look like the start of a video sample (sample
// hits), and picture files at sector starts. The MP4/MOV reassembly rebuilds fragmented videos
// from these records at the end of the scan.
#pragma once

#include <future>
#include <memory>
#include <vector>

#include "platform/wintypes.h"
#include "scan/blockanalysis.h"
#include "scan/candidate.h"
#include "scan/sectorinfo.h"

constexpr DWORD VIDEO_SEARCH_END = 0x7FFFFD;      // offsets of a block the byte loop visits
constexpr DWORD SAMPLE_SIZE_READ = 0x1FFFE00;     // bytes a sample-size candidate reads
constexpr DWORD SAMPLE_CHAIN_STARTS = 0x1000000;  // offsets a length chain may start at
constexpr DWORD SAMPLE_VISITED_BYTES = 0x800000;  // offsets a found chain marks as taken
constexpr DWORD SAMPLE_UNIT_MIN = 8193;           // length prefixes a chain accepts
constexpr DWORD SAMPLE_UNIT_MAX = 2097151;
constexpr DWORD SAMPLE_CHAIN_MIN = 5;  // entries a chain needs to be kept

// The byte search of one block of an MP4/MOV recovery: the offsets that may hold an atom header
// or a start code, and those whose four bytes read a sample's length prefix. It runs on a thread
// of its own from when the block is read, beside the analysis of the blocks before it.
// The offsets of a block whose four bytes (all in the block) read a sample's length prefix,
// rising, and the lengths they read; one bit for every 64 bytes of the block that hold one of
// them, which answers most questions for an offset without a search.
struct UnitLengthList {
  std::vector<DWORD> offsets, lengths;
  std::vector<UINT64> lines;
  bool Find(DWORD offset, DWORD* length) const;
};

class VideoBlockSearch {
 public:
  // Null outside an MP4/MOV recovery or when no thread could be started (the atom search then
  // reads the block itself). The block's bytes must stay as they are until the search is waited
  // for or destroyed.
  static std::shared_ptr<VideoBlockSearch> Start(int videoKind, const BYTE* data);
  VideoBlockSearch(const VideoBlockSearch&) = delete;
  VideoBlockSearch& operator=(const VideoBlockSearch&) = delete;
  ~VideoBlockSearch() = default;  // the future's end waits for the search

  // Both wait for the search. Rising offsets; a hit below the block's last sector, which the
  // atom search walks byte by byte; a length prefix with its four bytes in the block.
  const std::vector<DWORD>& Pictures();  // sectors (their first offsets) a picture header starts
  const std::vector<DWORD>& Hits();
  const UnitLengthList& UnitLengths();

 private:
  VideoBlockSearch() = default;
  void Wait();
  std::vector<DWORD> pictures_, hits_;
  UnitLengthList units_;
  bool waited_ = false;
  std::future<void> done_;  // last: ends first, while the lists are still there
};

// Searches one scan block (8 MiB at data, first sector blockFirstSector) of a scan for videoKind
// and appends what it files to the run's video records. 0 at once outside a video recovery
// (VIDEOSCAN_NONE), else 1. search: the block's byte search when the reader started one; keep:
// what holds the block's buffer (with it, a search is started here when none was).
int FindVideoAtoms(ScanRun& run, int videoKind, const BYTE* data, UINT64 blockFirstSector,
                   DeepScanProgress* progress, const std::shared_ptr<BYTE>& keep = {},
                   std::shared_ptr<VideoBlockSearch> search = {});

// Whether the sample-size search has the unit lengths of the block at data (its first sector
// blockFirstSector), found when the atom search met the block.
bool BlockUnitLengthsKnown(const ScanRun& run, const BYTE* data, UINT64 blockFirstSector);

// The steps of the search; records collects what the block files.
void FindPictureAt(ScanRun& run, const BYTE* data, DWORD offset, UINT64 blockFirstSector,
                   SectorInfoVector& records);
void FindAtomAt(ScanRun& run, const BYTE* data, DWORD offset, UINT64 blockFirstSector,
                SectorInfoVector& records, DeepScanProgress* progress);
void AddSampleSizeCandidate(ScanRun& run, SectorInfoVector& records, UINT64 blockFirstSector);
void AddStartCodeRecords(SectorInfoVector& records, const std::vector<DWORD>& listA, UINT64 blockFirstSector,
                         const std::vector<DWORD>& listB, const std::vector<DWORD>& listS);

// Kind 203: chains of length-prefixed units (as H.264 samples are stored) in the 32 MiB from
// the block's first sector become a list of sample-hit tables (4), or 5 without any.
DWORD ValidSampleSize(Candidate& c, const CarveView& view);
