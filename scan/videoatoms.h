// The video-atom search of a video recovery: over every scan block it files the ftyp, moov and
// mdat atom headers it meets, the places that look like the start of a video sample (sample
// hits), and picture files at sector starts. The MP4/MOV reassembly rebuilds fragmented videos
// from these records at the end of the scan.
#pragma once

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

// Searches one scan block (8 MiB at data, first sector blockFirstSector) of a scan for videoKind
// and appends what it files to VideoInfoList. 0 at once outside a video recovery
// (VIDEOSCAN_NONE), else 1.
int FindVideoAtoms(int videoKind, const BYTE* data, UINT64 blockFirstSector, DeepScanProgress* progress,
                   const std::shared_ptr<BYTE>& keep = {});

// Whether the sample-size search has the unit lengths of the block at data (its first sector
// blockFirstSector), found when the atom search met the block.
bool BlockUnitLengthsKnown(const BYTE* data, UINT64 blockFirstSector);

// The steps of the search; records collects what the block files.
void FindPictureAt(const BYTE* data, DWORD offset, UINT64 blockFirstSector, SectorInfoVector& records);
void FindAtomAt(const BYTE* data, DWORD offset, UINT64 blockFirstSector, SectorInfoVector& records,
                DeepScanProgress* progress);
void AddSampleSizeCandidate(SectorInfoVector& records, UINT64 blockFirstSector);
void AddStartCodeRecords(SectorInfoVector& records, const std::vector<DWORD>& listA, UINT64 blockFirstSector,
                         const std::vector<DWORD>& listB, const std::vector<DWORD>& listS);

// Kind 203: chains of length-prefixed units (as H.264 samples are stored) in the 32 MiB from
// the block's first sector become a list of sample-hit tables (4), or 5 without any.
DWORD ValidSampleSize(Candidate& c, const CarveView& view);
